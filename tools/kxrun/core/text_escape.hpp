// Control characters shown escaped, so that a text from a user, a file or
// a plug-in stays one plain line that no terminal acts on. The one escaping
// of kxrun: its messages, its --list and the run record's quoted names.
#pragma once

#include <string>
#include <string_view>

namespace kxrun {

// Calls put(piece) for the pieces of `text`, control characters escaped:
// C0 controls and DEL as \xNN (with \n, \r and \t by name), the C1 controls
// U+0080 to U+009F as \u00NN when encoded in UTF-8, and as \xNN when they
// stand alone as bytes (an 8-bit terminal reads 0x9b as CSI).
template <typename Put>
void escapeInto(std::string_view text, Put&& put)
{
    static const char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;
    auto escape = [&](std::size_t at, std::size_t len, const char* prefix, unsigned code) {
        put(text.substr(plain, at - plain));
        char buf[8];
        std::size_t n = 0;
        for (const char* p = prefix; *p != '\0'; ++p)
            buf[n++] = *p;
        buf[n++] = kHex[(code >> 4) & 15];
        buf[n++] = kHex[code & 15];
        put(std::string_view(buf, n));
        plain = at + len;
    };
    int continuation = 0;  // bytes still expected of a UTF-8 sequence
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        const bool stray = c >= 0x80 && c < 0xc0 && continuation == 0;
        continuation = c >= 0xc0 ? (c >= 0xf0   ? 3
                                    : c >= 0xe0 ? 2
                                                : 1)
                                 : (c >= 0x80 && continuation > 0 ? continuation - 1 : 0);
        if (c == '\n' || c == '\r' || c == '\t') {
            put(text.substr(plain, i - plain));
            put(c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
            plain = i + 1;
        } else if (c < 0x20 || c == 0x7f || (stray && c <= 0x9f)) {
            escape(i, 1, "\\x", c);
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            escape(i, 2, "\\u00", next);
            continuation = 0;
            ++i;
        }
    }
    put(text.substr(plain));
}

// `text` with every control character escaped.
inline std::string escapeControls(std::string_view text)
{
    std::string out;
    escapeInto(text, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace kxrun
