// Process-wide objects built on first use without allocating, for code
// that may not throw (destructors, message delivery when memory has run
// out), and never destroyed, since threads may still use them while
// static objects go away.
#pragma once

#include <new>

namespace kx::detail {

// T's default constructor must not allocate either.
template <class T>
T& immortal() noexcept
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const instance = new (storage) T;
    return *instance;
}

}  // namespace kx::detail
