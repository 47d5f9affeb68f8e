#include "native_thread.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kx::detail {
namespace {

using Body = std::function<void()>;

#if defined(_WIN32)
unsigned __stdcall trampoline(void* arg)
#else
void* trampoline(void* arg)
#endif
{
    std::unique_ptr<Body> body(static_cast<Body*>(arg));
    (*body)();  // the bodies kx runs catch everything themselves
#if defined(_WIN32)
    return 0;
#else
    return nullptr;
#endif
}

// The reason stays empty when there is no memory for it either.
void setReason(std::string& why, const char* reason) noexcept
{
    try {
        why = reason;
    } catch (...) {
        why.clear();
    }
}

}  // namespace

bool startNativeThread(Body body, std::string& why) noexcept
{
    std::unique_ptr<Body> owned;
    try {
        owned = std::make_unique<Body>(std::move(body));
    } catch (...) {
        setReason(why, "out of memory");
        return false;
    }
#if defined(_WIN32)
    // A reservation, not a commitment: the stack's pages are committed as
    // they are touched, as for every Windows thread.
    const uintptr_t handle =
        _beginthreadex(nullptr, static_cast<unsigned>(kThreadStackSize), trampoline, owned.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        setReason(why, std::strerror(errno));
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, kThreadStackSize);
        if (rc == 0)
            rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        if (rc == 0)
            rc = pthread_create(&thread, &attr, trampoline, owned.get());
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        setReason(why, std::strerror(rc));
        return false;
    }
#endif
    owned.release();  // the thread frees it
    return true;
}

}  // namespace kx::detail
