// Helpers shared by the host library's tests.
#pragma once

#include "kx/host.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

// The host's interned handle for a text, as a plug-in passes a name.
KtString ktString(const char* text);

// The "counting" type from the test plug-in, loaded once per process.
const kx::NodeType& countingType();

// Sets kx's message handler for the object's life, and the default one
// back at its end, however the test ends.
class HandlerScope {
public:
    explicit HandlerScope(kx::MessageHandler handler) { kx::setMessageHandler(std::move(handler)); }
    ~HandlerScope() { kx::setMessageHandler({}); }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

// Collects kx's messages while it lives (from any thread), instead of
// letting them go to stderr; restores the default handler at the end.
class Messages {
public:
    Messages();
    ~Messages();
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;
    // The lines so far, each ended by a newline.
    std::string text() const;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A fresh empty folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `text` into a file of the folder and gives its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

}  // namespace kxtest
