// The PNG reader against headers that declare more than their file holds:
// it must refuse them before allocating, never throw, and still read a
// file that compresses as well as deflate allows.
#include "io/png_io.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kxrun {
namespace {

void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A PNG with the given header and, unless `rows` is null, one IDAT of the
// filtered rows compressed at the strongest level.
std::string png(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                const std::string* rows)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr += {static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, 0};
    chunk(out, "IHDR", ihdr);
    if (rows != nullptr) {
        uLongf size = compressBound(uLong(rows->size()));
        std::string z(size, '\0');
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&z[0]), &size,
                            reinterpret_cast<const Bytef*>(rows->data()), uLong(rows->size()), 9),
                  Z_OK);
        z.resize(size);
        chunk(out, "IDAT", z);
    }
    chunk(out, "IEND", "");
    return out;
}

TEST(PngRead, HeadersDeclaringMoreThanTheFileHoldsAreRefusedCleanly)
{
    kxrun_test::TestDir dir;
    const std::string one_rgb_row = std::string(1, '\0') + std::string(3, '\x7F');
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases{
        // Within libpng's own limits, but 3 TB of pixels from a few bytes.
        {"1000000x1000000 RGB with one row of data", png(1000000, 1000000, 8, 2, &one_rgb_row)},
        {"1000000x1000000 RGB without image data", png(1000000, 1000000, 8, 2, nullptr)},
        {"a width past the format's limit", png(0x80000000u, 1, 8, 2, &one_rgb_row)},
        {"a zero height", png(1, 0, 8, 2, &one_rgb_row)},
        {"16-bit RGBA, 1000000 rows of 1000000", png(1000000, 1000000, 16, 6, &one_rgb_row)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("h.png");
        std::ofstream(path, std::ios::binary) << c.bytes;
        Image image;
        std::string error;
        EXPECT_FALSE(readPngFile(path, image, error));
        EXPECT_NE(error.find("h.png"), std::string::npos) << error;
    }
}

// A picture of one colour compresses close to deflate's limit; the bound
// on what a file can hold must not refuse it.
TEST(PngRead, AFileCompressedAsFarAsDeflateGoesIsRead)
{
    kxrun_test::TestDir dir;
    const std::uint32_t width = 2000;
    const std::uint32_t height = 1000;
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y)
        rows += std::string(1 + width / 8, '\0');  // filter byte, then 1-bit black pixels
    const std::string bytes = png(width, height, 1, 0, &rows);
    ASSERT_GT(rows.size() / bytes.size(), 500u) << "the fixture should be near the limit";
    const std::string path = dir.file("flat.png");
    std::ofstream(path, std::ios::binary) << bytes;
    Image image;
    std::string error;
    ASSERT_TRUE(readPngFile(path, image, error)) << error;
    EXPECT_EQ(image.width, int(width));
    EXPECT_EQ(image.height, int(height));
    ASSERT_EQ(image.rgb.size(), std::size_t(width) * height * 3);
    EXPECT_EQ(std::count(image.rgb.begin(), image.rgb.end(), 0), std::ptrdiff_t(image.rgb.size()));
}

}  // namespace
}  // namespace kxrun
