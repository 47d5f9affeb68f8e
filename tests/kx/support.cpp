/*
 * Gives the tests access to the host's process-wide state and cleans up after them. Messages
 * routes the host's message handler into a list guarded by a mutex, and its destructor sets the
 * default handler again. There is one handler per process, so two collectors must not overlap.
 * TempFolder does the same for files: created in the constructor, deleted in the destructor.
 */
#include "support.hpp"

#include "loaded_type.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

namespace kxtest {

KtString ktString(const char* text)
{
    return KxCreateKtStringData_private(text);
}

const kx::NodeType& countingType()
{
    // A function-local static is set up once, even if several threads arrive together.
    static const kx::NodeType& type = loadNodeTypeOrAbort(KX_TEST_COUNTING_PLUGIN, "counting");
    return type;
}

Messages::Messages()
{
    // The handler keeps a pointer to this object, which is why Messages cannot be copied.
    kx::setMessageHandler([this](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    });
}

Messages::~Messages()
{
    kx::setMessageHandler({});
}

std::string Messages::text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& l : lines_)
        all += l + "\n";
    return all;
}

std::vector<std::string> Messages::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

TempFolder::TempFolder()
{
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Null when no test is running; the name then uses "any".
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("kx_tests_") + (test ? test->name() : "any") + "_" +
                             std::to_string(stamp) + "_" + std::to_string(serial++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempFolder::write(const std::string& name, const std::string& text) const
{
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

}  // namespace kxtest
