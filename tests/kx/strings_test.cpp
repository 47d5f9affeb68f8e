// Interned names.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Strings, SameTextGivesTheSameHandleAndReadsBack)
{
    // Put together at run time, so that its characters lie elsewhere than those of the literal
    // "radius". Equal handles then prove that the text decides, not the pointer passed in.
    const std::string made_at_runtime = std::string("rad") + "ius";
    KtString a = KxCreateKtStringData_private("radius");
    KtString b = KxCreateKtStringData_private(made_at_runtime.c_str());
    KtString c = KxCreateKtStringData_private("radius_");
    KtString empty = KxCreateKtStringData_private("");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, a);
    EXPECT_EQ(kx::stringText(a), "radius");
    EXPECT_EQ(kx::stringText(c), "radius_");
    EXPECT_EQ(kx::stringText(empty), "");

    // Installed only now, so that the message can come from nothing but the null text.
    kxtest::Messages messages;
    // A null pointer is reported and gives a null handle, unlike an empty text, which gets a real
    // one.
    KtString none = KxCreateKtStringData_private(nullptr);
    const std::string err = messages.text();
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(err.empty());
}

TEST(Strings, ConcurrentInterningOfOverlappingTextsAgreesOnEveryHandle)
{
    // Thread t covers the texts t * 37 to t * 37 + 399: thread 0 has 0 to 399, thread 1 has 37 to
    // 436, so neighbours share 363 texts.
    constexpr int kThreads = 12;
    constexpr int kTexts = 400;
    constexpr int kShift = 37;  // thread t starts at text t * kShift, so ranges overlap
    auto text = [](int i) { return "intern-race-" + std::to_string(i); };

    // Sized before the threads start and never resized. Each thread appends only to its own inner
    // vector, so no lock is needed.
    std::vector<std::vector<KtString>> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::vector<std::string> mine;
            for (int k = 0; k < kTexts; ++k)
                mine.push_back(text(t * kShift + k));
            // A starting gate: each thread first builds its texts, then waits until all 12 are
            // ready. The interning calls thus run at the same time instead of one thread finishing
            // before the next begins.
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Every other thread walks its range backwards, so that the same
            // text is often new to two threads at once.
            for (int k = 0; k < kTexts; ++k) {
                // For odd threads k = 0 gives j = 399, so thread 1 begins with text 37 + 399 =
                // 436.
                const int j = t % 2 == 0 ? k : kTexts - 1 - k;
                seen[std::size_t(t)].push_back(
                    KxCreateKtStringData_private(mine[std::size_t(j)].c_str()));
            }
            // Brings the handles back into ascending order, so that seen[t][k] belongs to text t *
            // kShift + k for either direction.
            if (t % 2 != 0)
                std::reverse(seen[std::size_t(t)].begin(), seen[std::size_t(t)].end());
        });
    }
    for (std::thread& t : threads)
        t.join();

    // One slot per different text: 11 * 37 + 400 = 807. As the shift is smaller than a range, the
    // ranges leave no gap and every slot gets filled.
    std::vector<KtString> by_text(std::size_t((kThreads - 1) * kShift + kTexts), nullptr);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kTexts; ++k) {
            const int i = t * kShift + k;
            KtString h = seen[std::size_t(t)][std::size_t(k)];
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(kx::stringText(h), text(i));
            // The first thread that covers a text sets the handle to compare with. Text 79, for
            // example, is k = 79 in thread 0, k = 42 in thread 1 and k = 5 in thread 2.
            if (by_text[std::size_t(i)] == nullptr)
                by_text[std::size_t(i)] = h;
            EXPECT_EQ(h, by_text[std::size_t(i)]) << text(i) << " has two handles";
        }
    }
    // The reverse check: if two texts shared a handle, the set would have fewer than 807 entries.
    const std::set<KtString> distinct(by_text.begin(), by_text.end());
    EXPECT_EQ(distinct.size(), by_text.size());
    // Interning again after the race must still find the existing entry.
    EXPECT_EQ(KxCreateKtStringData_private(text(5).c_str()), by_text[5]);
}

}  // namespace
