// Threads started for plug-ins.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

struct Work {
    int input = 0;
    int output = 0;  // plain int: only a proper wait makes reading it safe
    std::atomic<int> runs{0};
};

uint32_t doubleInput(void* data)
{
    auto* w = static_cast<Work*>(data);
    w->output = w->input * 2;
    ++w->runs;
    return 7;
}

TEST(Threads, EntryRunsOnceWithItsDataAndWaitReturnsAfterIt)
{
    Work w;
    w.input = 21;
    void* t = KxThreadCreate(doubleInput, &w, 0);
    ASSERT_NE(t, nullptr);
    KxThreadWait(t);
    EXPECT_EQ(w.output, 42);
    // A second wait returns at once, and the entry did not run again.
    KxThreadWait(t);
    KxThreadClose(t);
    EXPECT_EQ(w.runs.load(), 1);
}

TEST(Threads, CloseWithoutWaitJoinsFirst)
{
    std::vector<Work> work(16);
    std::vector<void*> handles;
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i].input = int(i);
        handles.push_back(KxThreadCreate(doubleInput, &work[i], 0));
        ASSERT_NE(handles.back(), nullptr);
    }
    for (void* h : handles)
        KxThreadClose(h);
    for (std::size_t i = 0; i < work.size(); ++i) {
        EXPECT_EQ(work[i].output, 2 * int(i));
        EXPECT_EQ(work[i].runs.load(), 1);
    }
}

TEST(Threads, TwoThreadsWaitingOnOneHandleBothReturnAfterTheEntry)
{
    Work w;
    w.input = 5;
    void* t = KxThreadCreate(doubleInput, &w, 0);
    ASSERT_NE(t, nullptr);
    int seen_by_other = 0;
    std::thread other([&] {
        KxThreadWait(t);
        seen_by_other = w.output;
    });
    KxThreadWait(t);
    const int seen_here = w.output;
    other.join();
    KxThreadClose(t);
    EXPECT_EQ(seen_here, 10);
    EXPECT_EQ(seen_by_other, 10);
}

// An entry that waits for and closes its own handle: the wait cannot
// block, and the handle is freed once the entry returns (the leak checker
// of the sanitizer build would see it otherwise).
struct SelfClosing {
    std::atomic<void*> handle{nullptr};
    std::atomic<bool> closed{false};
};

uint32_t closeOwnHandle(void* data)
{
    auto* s = static_cast<SelfClosing*>(data);
    void* self = nullptr;
    while ((self = s->handle.load()) == nullptr)
        std::this_thread::yield();
    KxThreadWait(self);
    KxThreadClose(self);
    s->closed = true;
    return 0;
}

TEST(Threads, AnEntryMayWaitForAndCloseItsOwnHandle)
{
    SelfClosing s;
    kxtest::Messages messages;
    s.handle = KxThreadCreate(closeOwnHandle, &s, 0);
    ASSERT_NE(s.handle.load(), nullptr);
    while (!s.closed.load())
        std::this_thread::yield();
    const std::string err = messages.text();
    EXPECT_NE(err.find("cannot wait for itself"), std::string::npos) << err;
}

// Handles are reused threads underneath: many short entries in a row, some
// overlapping, each runs exactly once and is seen finished by its wait.
TEST(Threads, ManyShortEntriesEachRunOnce)
{
    std::vector<Work> work(200);
    for (std::size_t round = 0; round < work.size(); round += 8) {
        void* handles[8];
        for (std::size_t k = 0; k < 8; ++k) {
            work[round + k].input = int(round + k);
            handles[k] = KxThreadCreate(doubleInput, &work[round + k], 0);
            ASSERT_NE(handles[k], nullptr);
        }
        for (void* h : handles) {
            KxThreadWait(h);
            KxThreadClose(h);
        }
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        EXPECT_EQ(work[i].output, 2 * int(i));
        EXPECT_EQ(work[i].runs.load(), 1);
    }
}

// Threads are reused underneath, but an entry starts with the floating-point
// environment of the thread that started it, whatever the previous entry on
// that thread left behind.
uint32_t roundUpwardAndReport(void* data)
{
    *static_cast<int*>(data) = std::fegetround();
    std::fesetround(FE_UPWARD);
    return 0;
}

TEST(Threads, AnEntryStartsWithItsStartersRoundingMode)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    for (int k = 0; k < 20; ++k) {
        int seen = -1;
        void* t = KxThreadCreate(roundUpwardAndReport, &seen, 0);
        ASSERT_NE(t, nullptr);
        KxThreadClose(t);
        EXPECT_EQ(seen, FE_TONEAREST) << "entry " << k;
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(Threads, NullHandlesAreIgnoredAndNoEntryGivesNoThread)
{
    kxtest::Messages messages;
    KxThreadWait(nullptr);
    KxThreadClose(nullptr);
    EXPECT_EQ(messages.text(), "");

    void* t = KxThreadCreate(nullptr, nullptr, 0);
    const std::string err = messages.text();
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(err.find("KxThreadCreate"), std::string::npos) << err;
}

unsigned cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

struct Overlap {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    std::atomic<int> started{0};
};

void enter(Overlap& o)
{
    ++o.started;
    const int n = ++o.now;
    int most = o.most.load();
    while (n > most && !o.most.compare_exchange_weak(most, n)) {
    }
}

// The first `cores` entries hold their places until all of them have
// started, so that the pool shows how many it runs at once; the rest pass
// straight through. They hold for less than the queue's stall limit, after
// which the queue may start one over the bound on purpose.
struct Filling {
    Overlap overlap;
    std::atomic<int> started{0};
    int places = 0;
};

uint32_t holdUntilEveryPlaceIsTaken(void* data)
{
    auto* f = static_cast<Filling*>(data);
    enter(f->overlap);
    ++f->started;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    while (f->started.load() < f->places && std::chrono::steady_clock::now() < until) {
    }
    --f->overlap.now;
    return 0;
}

// (That every place fills is checked below, by entries that keep them
// longer.)
TEST(Threads, SeveralEntriesRunAtOnceButNoMoreThanCores)
{
    Filling f;
    f.places = int(cores());
    std::vector<void*> handles(3 * cores());
    for (void*& h : handles) {
        h = KxThreadCreate(holdUntilEveryPlaceIsTaken, &f, 0);
        ASSERT_NE(h, nullptr);
    }
    for (void* h : handles)
        KxThreadClose(h);
    EXPECT_EQ(f.started.load(), int(handles.size()));
    EXPECT_GE(f.overlap.most.load(), std::min(2, int(cores())));
    EXPECT_LE(f.overlap.most.load(), int(cores()));
}

// The processor time this process has used, on every thread.
double processCpuSeconds()
{
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0.0;
    auto seconds = [](const FILETIME& t) {
        return double((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#else
    return double(std::clock()) / CLOCKS_PER_SEC;
#endif
}

uint32_t overlapBusily(void* data)
{
    auto* o = static_cast<Overlap*>(data);
    enter(*o);
    // Keeps its core busy for several times the queue's stall limit, and
    // on until a core's worth of entries has started (a pooled thread can
    // take long to wake on a loaded machine), though never near the
    // queue's long-stall limit.
    const auto begun = std::chrono::steady_clock::now();
    const auto least = begun + std::chrono::milliseconds(250);
    const auto most = begun + std::chrono::milliseconds(800);
    for (auto now = begun; now < most; now = std::chrono::steady_clock::now()) {
        if (now >= least && o->started.load() >= int(cores()))
            break;
    }
    --o->now;
    return 0;
}

// Entries that work, not wait, keep every place for longer than the queue
// may stand still: the ones queued behind them still wait for a place.
TEST(Threads, LongEntriesThatKeepTheCoresBusyGetNoCompanyOverTheBound)
{
    Overlap o;
    std::vector<void*> handles(cores() + 2);
    const double cpu_before = processCpuSeconds();
    for (void*& h : handles) {
        h = KxThreadCreate(overlapBusily, &o, 0);
        ASSERT_NE(h, nullptr);
    }
    // Not waited for in turn: a wait would run a queued entry here, on one
    // more thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (void* h : handles)
        KxThreadClose(h);
    // Every place was taken.
    EXPECT_GE(o.most.load(), int(cores()));
    // The queue tells entries that work from entries that wait by the
    // processor time they get (a quarter of a core each, over its windows):
    // on a machine whose cores other processes hold, working entries look
    // like waiting ones, and one more may start on purpose. Whatever the
    // load, one over the bound while the entries had nearly all the
    // processor time they asked for is the fault this test is for.
    const double share = (processCpuSeconds() - cpu_before) / (double(handles.size()) * 0.25);
    if (share >= 0.9) {
        EXPECT_EQ(o.most.load(), int(cores()))
            << "with " << share * 100.0 << "% of the processor time the entries asked for";
    }
}

struct Gate {
    std::atomic<int> started{0};
    std::atomic<bool> open{false};
};

uint32_t holdUntilOpen(void* data)
{
    auto* g = static_cast<Gate*>(data);
    ++g->started;
    while (!g->open.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 0;
}

struct Seen {
    std::thread::id thread;
    int rounding = -1;
};

uint32_t noteThreadAndRoundUpward(void* data)
{
    auto* s = static_cast<Seen*>(data);
    s->thread = std::this_thread::get_id();
    s->rounding = std::fegetround();
    std::fesetround(FE_UPWARD);
    return 0;
}

// With every core taken, a new entry waits to start; whoever waits for it
// runs it, with the starter's floating-point environment, and gets its own
// back afterwards.
TEST(Threads, WaitingForAnEntryThatHasNotStartedRunsItOnTheWaitingThread)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    Gate gate;
    std::vector<void*> holders(cores());
    for (void*& h : holders) {
        h = KxThreadCreate(holdUntilOpen, &gate, 0);
        ASSERT_NE(h, nullptr);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gate.started.load() < int(cores()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gate.started.load(), int(cores()));

    Seen seen;
    void* queued = KxThreadCreate(noteThreadAndRoundUpward, &seen, 0);
    ASSERT_NE(queued, nullptr);
    KxThreadWait(queued);
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.rounding, FE_TONEAREST);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    KxThreadClose(queued);

    gate.open = true;
    for (void* h : holders)
        KxThreadClose(h);
}

uint32_t startAndWaitForAChild(void* data)
{
    auto* done = static_cast<std::atomic<int>*>(data);
    void* child = KxThreadCreate(
        [](void* d) -> uint32_t {
            ++*static_cast<std::atomic<int>*>(d);
            return 0;
        },
        done, 0);
    if (child == nullptr)
        return 1;
    KxThreadWait(child);
    KxThreadClose(child);
    ++*done;
    return 0;
}

// Twice as many entries as cores, each waiting for one it starts itself:
// none waits forever on a queue that the waiting entries fill.
TEST(Threads, EntriesWaitingForTheirOwnEntriesAllFinish)
{
    std::atomic<int> done{0};
    std::vector<void*> handles(2 * cores());
    for (void*& h : handles) {
        h = KxThreadCreate(startAndWaitForAChild, &done, 0);
        ASSERT_NE(h, nullptr);
    }
    for (void* h : handles)
        KxThreadClose(h);
    EXPECT_EQ(done.load(), 2 * int(2 * cores()));
}

uint32_t openTheGate(void* data)
{
    static_cast<Gate*>(data)->open = true;
    return 0;
}

// Every place taken by entries that wait, by a flag and not through
// KxThreadWait, for one that is still queued: the queue stands still, so
// that entry starts anyway and all of them finish.
TEST(Threads, EntriesWaitingByOtherMeansForAQueuedEntryStillFinish)
{
    Gate gate;
    std::vector<void*> holders(cores());
    for (void*& h : holders) {
        h = KxThreadCreate(holdUntilOpen, &gate, 0);
        ASSERT_NE(h, nullptr);
    }
    void* opener = KxThreadCreate(openTheGate, &gate, 0);
    ASSERT_NE(opener, nullptr);
    // Opened by the queued entry alone; a deadline keeps a failure from
    // hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate.open.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool opened_by_entry = gate.open.load();
    gate.open = true;
    EXPECT_TRUE(opened_by_entry);
    KxThreadClose(opener);
    for (void* h : holders)
        KxThreadClose(h);
}

}  // namespace
