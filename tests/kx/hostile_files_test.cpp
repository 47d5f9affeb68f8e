// Files on the plug-in path that are no loadable plug-in: each is refused
// with a message naming it, and none crashes the process or blocks it.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const std::string kSuffix = ".dll";
#elif defined(__APPLE__)
const std::string kSuffix = ".dylib";
#else
const std::string kSuffix = ".so";
#endif

std::string plugInBytes()
{
    std::ifstream in(KX_TEST_COUNTING_PLUGIN, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same library marked as built for another machine (32-bit ARM in an
// ELF file, i386 in a PE file).
std::string forAnotherMachine(std::string bytes)
{
    if (bytes.compare(0, 4,
                      "\x7f"
                      "ELF") == 0) {
        bytes[18] = 40;
        bytes[19] = 0;
    } else if (bytes.compare(0, 2, "MZ") == 0) {
        const auto pe = std::size_t(static_cast<unsigned char>(bytes[0x3C])) |
                        std::size_t(static_cast<unsigned char>(bytes[0x3D])) << 8;
        bytes[pe + 4] = 0x4C;
        bytes[pe + 5] = 0x01;
    }
    return bytes;
}

// The lengths to cut the library to: every small one around its headers,
// then evenly spread over the rest.
std::set<std::size_t> cutLengths(std::size_t size)
{
    std::set<std::size_t> lengths;
    for (std::size_t n = 0; n <= 256 && n < size; n += 4)
        lengths.insert(n);
    for (std::size_t k = 1; k < 80; ++k)
        lengths.insert(size * k / 80);
    lengths.insert(size - 1);
    return lengths;
}

TEST(HostileFiles, EveryTruncatedCopyOfAPlugInIsRefusedOrLoadedWithoutHarm)
{
    // A copy that still loads brings a type of a name taken already: one
    // error line then too, and nothing registered.
    kxtest::countingType();
    const std::string bytes = plugInBytes();
    ASSERT_GT(bytes.size(), 4096u);
    kxtest::TempFolder folder;
    kxtest::Messages messages;
    // Refused up to some length, loaded from there on: a copy that keeps
    // every segment but lacks the tail (debug sections, section headers)
    // is a working library.
    std::size_t shortest_loaded = bytes.size();
    std::size_t longest_refused = 0;
    for (const std::size_t length : cutLengths(bytes.size())) {
        SCOPED_TRACE(testing::Message() << "cut to " << length << " of " << bytes.size());
        const std::string name = "cut_" + std::to_string(length) + kSuffix;
        const fs::path file = folder.write(name, bytes.substr(0, length));
        const kx::LoadResult r = kx::loadPlugins({file.string()});
        EXPECT_EQ(r.types_registered, 0);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].find(name), std::string::npos) << r.errors[0];
        if (r.errors[0].find("not loaded") != std::string::npos)
            longest_refused = length;
        else
            shortest_loaded = std::min(shortest_loaded, length);
    }
    EXPECT_LT(longest_refused, shortest_loaded);
    EXPECT_GT(shortest_loaded, 4096u) << "a copy without its code loaded";
}

struct Hostile {
    const char* label;
    std::function<fs::path(const kxtest::TempFolder&)> make;
    const char* reason;  // a part of the one error line
};

TEST(HostileFiles, FilesThatAreNoPlugInForThisMachineAreRefusedNamingTheFile)
{
    const std::string bytes = plugInBytes();
    std::string huge_table = bytes;  // a program header table far past the end
    if (huge_table.compare(0, 4,
                           "\x7f"
                           "ELF") == 0)
        huge_table[39] = 0x7F;
    std::vector<Hostile> cases = {
        {"an empty file", [](const auto& f) { return f.write("empty" + kSuffix, ""); },
         "not loaded"},
        {"garbage", [](const auto& f) { return f.write("junk" + kSuffix, std::string(300, 'j')); },
         "not loaded"},
        {"a library header then garbage",
         [](const auto& f) {
             return f.write("header" + kSuffix, "\x7f"
                                                "ELF\x02\x01\x01" +
                                                    std::string(200, '\xff'));
         },
         "not loaded"},
        {"another machine's library",
         [&](const auto& f) { return f.write("arm" + kSuffix, forAnotherMachine(bytes)); },
         "another machine"},
#if !defined(_WIN32)
        {"a header table past the end",
         [&](const auto& f) { return f.write("table" + kSuffix, huge_table); }, "not loaded"},
        {"a FIFO",
         [](const auto& f) {
             const fs::path p = f.path() / ("fifo" + kSuffix);
             EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         "not a regular file"},
#endif
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.label);
        kxtest::TempFolder folder;
        const fs::path file = c.make(folder);
        kxtest::Messages messages;
        const kx::LoadResult r = kx::loadPlugins({file.string()});
        EXPECT_EQ(r.types_registered, 0);
        ASSERT_EQ(r.errors.size(), 1u) << messages.text();
        EXPECT_NE(r.errors[0].find(file.filename().string()), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find(c.reason), std::string::npos) << r.errors[0];
        EXPECT_EQ(messages.lines().size(), 1u) << messages.text();
    }
}

#if !defined(_WIN32)
TEST(HostileFiles, AFolderSkipsAFifoAndAFolderNamedLikeALibrary)
{
    kxtest::TempFolder folder;
    ASSERT_EQ(mkfifo((folder.path() / ("fifo" + kSuffix)).c_str(), 0600), 0);
    fs::create_directory(folder.path() / ("sub" + kSuffix));
    kxtest::Messages messages;
    const kx::LoadResult r = kx::loadPlugins({folder.path().string()});
    EXPECT_EQ(r.types_registered, 0);
    EXPECT_TRUE(r.errors.empty()) << messages.text();
}
#endif

TEST(HostileFiles, TypeNamesACommandLineCannotReachAreRefusedAndTheRestRegistered)
{
    kxtest::Messages messages;
    const kx::LoadResult r = kx::loadPlugins({KX_TEST_UNREACHABLE_PLUGIN});
    EXPECT_EQ(r.types_registered, 1);
    EXPECT_NE(kx::findNodeType("unreachable_ok"), nullptr);
    ASSERT_EQ(r.errors.size(), 5u) << messages.text();
    for (const char* name : {"a=b", "-q", "two words", "tab\tname", "bell\a"})
        EXPECT_EQ(kx::findNodeType(name), nullptr) << name;
    // In the messages, control characters are shown escaped: each is one
    // plain line.
    const std::vector<std::string> shown = {"\"a=b\"", "\"-q\"", "\"two words\"",
                                            "\"tab\\x09name\"", "\"bell\\x07\""};
    for (std::size_t k = 0; k < shown.size(); ++k) {
        EXPECT_NE(r.errors[k].find(shown[k] + " is refused"), std::string::npos) << r.errors[k];
        for (const char c : r.errors[k])
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << r.errors[k];
    }
}

}  // namespace
