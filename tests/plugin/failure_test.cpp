// Failures reach the host through the plug-in's only channels: a worker
// entry's result, a thread whose entry returns 1, and ProceduralInit's 0.
// This program stands between the plug-in's linked objects and the host
// library: it defines the host functions the failures come from, passing
// every call on to the host unless a test asks the call to fail, and
// records what the thread entries return.
#include "loaded_plugin.h"
#include "plugin_methods.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_fail_thread_at{-1};  // the n-th KxThreadCreate from now gives null
std::atomic<int> g_thread_calls{0};
std::atomic<bool> g_fail_arrays{false};
std::mutex g_names_mutex;
std::string g_refused_name;
std::atomic<int> g_nonzero_entries{0};

// While a thread failure is armed, the threads started before it wait to
// run their entries until the plug-in first waits for one of them. Without
// this hold, a busy machine may deschedule the creating thread long enough
// for an early worker to finish its few slices, and return 0, before the
// failing start abandons the chunk: then the count of failed entries
// depends on the scheduler.
std::mutex g_gate_mutex;
std::condition_variable g_gate;
bool g_gate_open = true;

void holdAtGate()
{
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_gate.wait(lock, [] { return g_gate_open; });
}

void setGate(bool open)
{
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        g_gate_open = open;
    }
    g_gate.notify_all();
}

template <typename Fn>
Fn realHost(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Recorded {
    KtThreadEntryFn entry;
    void* data;
};

uint32_t recordingEntry(void* data)
{
    Recorded* r = static_cast<Recorded*>(data);
    holdAtGate();
    const uint32_t result = r->entry(r->data);
    if (result != 0)
        ++g_nonzero_entries;
    delete r;
    return result;
}

}  // namespace

extern "C" {

void* KxThreadCreate(KtThreadEntryFn entry, void* data, int priority)
{
    static const auto real = realHost<void* (*)(KtThreadEntryFn, void*, int)>("KxThreadCreate");
    const int fail_at = g_fail_thread_at.load();
    if (fail_at >= 0 && g_thread_calls == 0)
        setGate(false);
    if (g_thread_calls++ == fail_at)
        return nullptr;
    Recorded* r = new Recorded{entry, data};
    void* thread = real(recordingEntry, r, priority);
    if (thread == nullptr)
        delete r;
    return thread;
}

void KxThreadWait(void* thread)
{
    static const auto real = realHost<void (*)(void*)>("KxThreadWait");
    setGate(true);
    real(thread);
}

KtString KxCreateKtStringData_private(const char* text)
{
    static const auto real = realHost<KtString (*)(const char*)>("KxCreateKtStringData_private");
    {
        std::lock_guard<std::mutex> lock(g_names_mutex);
        if (!g_refused_name.empty() && g_refused_name == text)
            return nullptr;
    }
    return real(text);
}

KtArray* KxArrayConvert(uint32_t count, uint8_t keys, uint8_t type, const void* data)
{
    static const auto real =
        realHost<KtArray* (*)(uint32_t, uint8_t, uint8_t, const void*)>("KxArrayConvert");
    return g_fail_arrays ? nullptr : real(count, keys, type, data);
}
}

namespace {

// The failures armed above hold for the whole test program: every test of
// the fixture starts with none and leaves none behind, whether it passed
// or an assertion ended it, so the program's other tests see the real host.
void disarmFailures()
{
    g_fail_thread_at = -1;
    g_thread_calls = 0;
    g_fail_arrays = false;
    g_nonzero_entries = 0;
    setGate(true);
    std::lock_guard<std::mutex> lock(g_names_mutex);
    g_refused_name.clear();
}

class Failures : public testing::Test {
protected:
    void SetUp() override
    {
        disarmFailures();
        node_ = kx::createNode(mandelbulbType().name());
        node_->setInt("gridsize", 40);
        node_->setInt("chunks", 2);
    }
    void TearDown() override { disarmFailures(); }

    // Expands chunk 0; returns whether it gave a node (freed here).
    bool expandFirstChunk()
    {
        void* data = nullptr;
        if (ProceduralInit(node_->handle(), &data) != 1)
            return false;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        KtNode* out = ProceduralGetNode(node_->handle(), data, 0);
        testing::internal::GetCapturedStdout();
        stderr_ = testing::internal::GetCapturedStderr();
        ProceduralCleanup(node_->handle(), data);
        const kx::NodePtr owned(out != nullptr ? kx::Node::fromHandle(out) : nullptr);
        return out != nullptr;
    }

    kx::NodePtr node_;
    std::string stderr_;
};

TEST_F(Failures, NoneReportedWhenNothingFails)
{
    EXPECT_TRUE(expandFirstChunk());
    EXPECT_EQ(g_nonzero_entries.load(), 0);
    EXPECT_EQ(stderr_, "");
}

TEST_F(Failures, CallingThreadFailuresGiveNullAndAThreadReturningOne)
{
    struct Case {
        const char* label;
        int failing_thread;  // -1: none
        bool failing_array;
        int failed_entries;  // entries that returned 1
        const char* message;
    };
    // Chunk 0 of gridsize 40 in 2 chunks runs 8 workers, all with slices.
    const Case cases[] = {
        {"array", -1, true, 1, "could not make an array"},
        {"third worker thread", 2, false, 2 + 1,
         "could not start a worker thread; the chunk gives no node"},
        {"first worker thread", 0, false, 1,
         "could not start a worker thread; the chunk gives no node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_nonzero_entries = 0;
        g_thread_calls = 0;
        g_fail_thread_at = c.failing_thread;
        g_fail_arrays = c.failing_array;
        EXPECT_FALSE(expandFirstChunk());
        // Started workers of an abandoned chunk report failure too.
        EXPECT_EQ(g_nonzero_entries.load(), c.failed_entries);
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
    }
}

TEST_F(Failures, InitFailsWhenAParameterNameCannotBeMade)
{
    for (const char* name : {"gridsize", "orbitthresh", "julia", "Cval", "step_size"}) {
        {
            std::lock_guard<std::mutex> lock(g_names_mutex);
            g_refused_name = name;
        }
        void* data = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ProceduralInit(node_->handle(), &data), 0) << name;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("not set up"), std::string::npos);
        // No record was left for the node: it gives no chunks.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ProceduralNumNodes(node_->handle(), data), 0);
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
