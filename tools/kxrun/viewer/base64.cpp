#include "base64.hpp"

#include <array>

namespace kxrun {

void writeBase64(std::ostream& out, const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Encoded a few kilobytes at a time: one stream call per piece, not per
    // character, and no copy of the whole text in memory.
    std::array<char, 4096> piece{};
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t left = count - i;
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0u) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0u);
        piece[used++] = kAlphabet[(group >> 18) & 63u];
        piece[used++] = kAlphabet[(group >> 12) & 63u];
        piece[used++] = left > 1 ? kAlphabet[(group >> 6) & 63u] : '=';
        piece[used++] = left > 2 ? kAlphabet[group & 63u] : '=';
        if (used == piece.size()) {
            out.write(piece.data(), static_cast<std::streamsize>(used));
            used = 0;
        }
    }
    out.write(piece.data(), static_cast<std::streamsize>(used));
}

}  // namespace kxrun
