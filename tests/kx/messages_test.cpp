// kx's messages reach the installed handler, one whole line per message,
// from any thread.
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Messages, EachRefusalIsOneLineWithoutPrefixOrNewline)
{
    // A get without a node is refused, which makes it a simple way to cause exactly one message.
    kxtest::Messages messages;
    (void)KxNodeGetInt(nullptr, kxtest::ktString("radius"));
    const std::vector<std::string> lines = messages.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the very start, so this fails if anything stands
    // before the function's name.
    EXPECT_EQ(lines[0].rfind("KxNodeGetInt: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"radius\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
}

TEST(Messages, LinesFromManyThreadsArriveWholeAndEachOnce)
{
    // At most 10 threads: the count below reads the thread's number as a single digit.
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    kxtest::Messages messages;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The refusal quotes the parameter's name, so the name carries the thread's number
            // into the message.
            const std::string param = "param_of_thread_" + std::to_string(t);
            for (int k = 0; k < kEach; ++k)
                KxNodeSetInt(nullptr, kxtest::ktString(param.c_str()), k);
        });
    // All threads must have ended before the lines are read; only then can the total be 8 * 200 =
    // 1600.
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> lines = messages.lines();
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kEach));
    std::vector<int> per_thread(kThreads, 0);
    for (const std::string& l : lines) {
        const auto at = l.find("param_of_thread_");
        ASSERT_NE(at, std::string::npos) << l;
        // "param_of_thread_" is 16 characters long, so the digit stands at at + 16; for thread 3
        // that is '3' - '0' = 3. A line torn or mixed with another would fail this search, the
        // text check below or the counts at the end.
        ++per_thread[std::size_t(l[at + 16] - '0')];
        EXPECT_NE(l.find("nothing changed"), std::string::npos) << l;
    }
    for (int n : per_thread)
        EXPECT_EQ(n, kEach);
}

TEST(Messages, AThrowingHandlerDoesNotReachThePlugIn)
{
    // Any exception that left the call below would end this test as a failure. The scope sets the
    // default handler again before the next test runs.
    const kxtest::HandlerScope throwing(
        [](std::string_view) { throw std::runtime_error("handler failed"); });
    // The call returns its neutral result; the message goes to stderr.
    EXPECT_EQ(KxNodeGetFlt(nullptr, kxtest::ktString("radius")), 0.0f);
}

}  // namespace
