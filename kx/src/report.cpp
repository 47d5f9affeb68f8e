#include "report.hpp"

#include "failures.hpp"
#include "immortal.hpp"
#include "kx/host.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace kx {
namespace detail {
namespace {

// The installed handler. Messages take a copy of the pointer, which
// allocates nothing, so a handler can be replaced while others report.
struct Sink {
    std::mutex mutex;
    std::shared_ptr<const MessageHandler> handler;
};

Sink& sink() noexcept
{
    // Nothing allocated: the first message may be that memory ran out.
    return immortal<Sink>();
}

void writeDefault(std::string_view line) noexcept
{
    // One write for the whole line when it fits the buffer, so that
    // concurrent lines do not interleave.
    char buffer[1024];
    const int n = std::snprintf(buffer, sizeof buffer, "kx: %.*s\n", static_cast<int>(line.size()),
                                line.data());
    if (n > 0 && std::size_t(n) < sizeof buffer) {
        std::fwrite(buffer, 1, std::size_t(n), stderr);
        return;
    }
    std::fprintf(stderr, "kx: %.*s\n", static_cast<int>(line.size()), line.data());
}

void deliver(std::string_view line) noexcept
{
    std::shared_ptr<const MessageHandler> handler;
    {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        handler = s.handler;
    }
    if (handler == nullptr) {
        writeDefault(line);
        return;
    }
    try {
        (*handler)(line);
    } catch (...) {
        // A handler that fails must not lose the message, nor throw into
        // a plug-in.
        writeDefault(line);
    }
}

}  // namespace

void report(const std::string& line, bool out_of_memory)
{
    deliver(line);
    if (Failures* f = currentFailures())
        f->record(line, out_of_memory);
}

void reportOutOfMemory(const char* function) noexcept
{
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, "%s: out of memory", function);
    deliver(std::string_view(buffer, n > 0 ? std::min(std::size_t(n), sizeof buffer - 1) : 0));
    if (Failures* f = currentFailures())
        f->recordOutOfMemory(function);
}

void note(std::string_view line) noexcept
{
    deliver(line);
}

std::string quoted(const std::string& text)
{
    // Control characters escaped, so that a message stays one plain line
    // whatever a plug-in or a caller named.
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(u));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace detail

void setMessageHandler(MessageHandler handler)
{
    std::shared_ptr<const MessageHandler> made;
    if (handler)
        made = std::make_shared<const MessageHandler>(std::move(handler));
    detail::Sink& s = detail::sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.handler = std::move(made);
}

}  // namespace kx
