#include "cli/messages.hpp"

#include <gtest/gtest.h>

namespace kxrun {
namespace {

TEST(Messages, ControlCharactersAndEscapeSequencesAreShownEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain 'text' = 1", "plain 'text' = 1"},
        {"two\nlines\r\ttab", "two\\nlines\\r\\ttab"},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"del\x7f", "del\\x7f"},
        // C1 controls: encoded as UTF-8 (U+009B, the one-character CSI) and
        // as lone bytes, which an 8-bit terminal reads the same way.
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"},
        {"lone\x9b"
         "31m",
         "lone\\x9b31m"},
        // Other UTF-8 stays as it is, continuation bytes in 0x80-0x9f too.
        {"gr\xc3\xbc\xc3\x9f \xe2\x80\x9c\xe2\x82\xac\xe2\x80\x9d",
         "gr\xc3\xbc\xc3\x9f \xe2\x80\x9c\xe2\x82\xac\xe2\x80\x9d"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(escapeControls(text), shown);
    }
}

}  // namespace
}  // namespace kxrun
