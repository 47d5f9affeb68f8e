// Text in PNG files: written as tEXt chunks that another program reads,
// and read back by our reader, which must fail cleanly on damaged files.
#include "io/png_io.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace kxrun {
namespace {

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty string, not
// an error, so the tests assert that the write succeeded before they call this.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader opens it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The chunk at `at` (its length field) given a valid CRC again, so that a
// damaged field is found by what reads it rather than by the checksum.
void fixCrc(std::string& bytes, std::size_t at)
{
    // Read as unsigned, since a plain char of 0x80 or more may be negative and would spoil the
    // shifts. The length field itself must be undamaged: it decides where the data ends and where
    // the new CRC goes.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                 (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    // The CRC covers the four type bytes and the data but not the length. It is stored directly
    // after the data, at `at` + 8 + length, high byte first.
    const uLong crc = crc32(0, p + 4, 4 + length);
    for (int i = 0; i < 4; ++i)
        bytes[at + 8 + length + static_cast<std::size_t>(i)] =
            static_cast<char>(crc >> (24 - 8 * i));
}

Image smallImage()
{
    Image img;
    img.width = 5;
    img.height = 3;
    // The cast wraps past 255, so 16 * 17 = 272 becomes 16. As 17 is odd, the 45 bytes all differ,
    // and a swapped channel or row cannot go unnoticed.
    for (int i = 0; i < 5 * 3 * 3; ++i)
        img.rgb.push_back(static_cast<std::uint8_t>(i * 17));
    return img;
}

// The values hold what a keyword may not: doubled spaces, a line break, or nothing at all.
const PngText kRunText = {
    {"node_type", "mandelbulb"},
    {"gridsize", "200"},
    {"Cval", "-0.161224,1.04,0.183673"},
    {"view", "40,28,1"},
    {"Comment", "two  spaces,\na second line and Latin-1 \xe9"},
    {"empty", ""},
};

TEST(PngText, WrittenTextReadsBackInOrderBesideThePicture)
{
    kxrun_test::TestDir dir;
    const Image img = smallImage();
    std::string error;
    ASSERT_TRUE(writePngFile(dir.file("t.png"), img, error, 2, kRunText)) << error;
    PngText back;
    ASSERT_TRUE(readPngText(dir.file("t.png"), back, error)) << error;
    EXPECT_EQ(back, kRunText);
    Image pixels;
    ASSERT_TRUE(readPngFile(dir.file("t.png"), pixels, error)) << error;
    EXPECT_EQ(pixels.rgb, img.rgb);

    // Without text, no tEXt chunk and the file of before.
    ASSERT_TRUE(writePngFile(dir.file("plain.png"), img, error)) << error;
    // `back` still holds the entries of the first file here, so finding it empty also shows that
    // the reader clears what it is given.
    ASSERT_TRUE(readPngText(dir.file("plain.png"), back, error)) << error;
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(slurp(dir.file("plain.png")).find("tEXt"), std::string::npos);
}

TEST(PngText, ChunkBytesAreTheFormats)
{
    kxrun_test::TestDir dir;
    std::string error;
    ASSERT_TRUE(writePngFile(dir.file("k.png"), smallImage(), error, 1, {{"k", "v"}})) << error;
    const std::string bytes = slurp(dir.file("k.png"));
    // Length 3, type, "k" NUL "v", then the CRC-32 of type and data.
    const std::string chunk("\0\0\0\x03tEXtk\0v\xcb\x04\xf3\x90", 15);
    // 4 length + 4 type + 3 data + 4 CRC bytes make 15. The count is passed explicitly because the
    // literal starts with a NUL and would otherwise give an empty string, which is found anywhere.
    const std::size_t at = bytes.find(chunk);
    ASSERT_NE(at, std::string::npos);
    // IHDR takes 25 bytes: 13 of data plus 12 for length, type and CRC.
    EXPECT_EQ(at, 8u + 25u);  // right after the signature and IHDR
    EXPECT_LT(at, bytes.find("IDAT"));
}

#ifdef PNGCHECK_EXE
// pngcheck checks every chunk's CRC and layout and prints the text.
TEST(PngText, AnotherReaderAgrees)
{
    kxrun_test::TestDir dir;
    std::string error;
    ASSERT_TRUE(writePngFile(dir.file("c.png"), smallImage(), error, 1, kRunText)) << error;
    const std::string command = std::string(PNGCHECK_EXE) + " -t '" + dir.file("c.png") + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    // Reads to the end of the output before pclose, so that the child is not left blocked on a
    // full pipe. Lines longer than 511 characters arrive in pieces and are joined again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_NE(out.find("OK:"), std::string::npos) << out;
    for (const char* expected : {"node_type:", "mandelbulb", "Cval:", "-0.161224,1.04,0.183673",
                                 "view:", "40,28,1", "a second line"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << " in\n" << out;
    }
}
#endif

TEST(PngText, TextThatCannotBeWrittenIsRefusedAndNothingWritten)
{
    kxrun_test::TestDir dir;
    // Each entry breaks one rule. The keyword of 80 characters is one more than the 79 accepted at
    // the end of the test, and the last case puts a good entry first, so checking just the first
    // entry would not be enough.
    const PngText bad[] = {
        {{"", "x"}},
        {{std::string(80, 'k'), "x"}},
        {{" lead", "x"}},
        {{"trail ", "x"}},
        {{"two  spaces", "x"}},
        {{"tab\there", "x"}},
        {{std::string("nul\0k", 5), "x"}},
        {{"fine", std::string("nul\0text", 8)}},
        {{"fine", "x"}, {"big", std::string(kMaxPngText, 'x')}},
    };
    for (const PngText& text : bad) {
        std::string error;
        EXPECT_FALSE(writePngFile(dir.file("bad.png"), smallImage(), error, 1, text))
            << text.back().first;
        EXPECT_NE(error.find("bad.png"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // No file at all may remain, neither a partial picture nor a temporary one.
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_TRUE(pngTextProblem({{std::string(79, 'k'), ""}, {"a b", "x"}}).empty());
}

TEST(PngText, DamagedFilesFailCleanly)
{
    kxrun_test::TestDir dir;
    std::string error;
    ASSERT_TRUE(writePngFile(dir.file("good.png"), smallImage(), error, 1, kRunText)) << error;
    const std::string good = slurp(dir.file("good.png"));
    // find gives the offset of the type, and the length field is the four bytes before it. From
    // text_at, the type is at +4 and the data at +8.
    const std::size_t text_at = good.find("tEXt") - 4;  // the first text chunk's length
    auto expectRefused = [&](const std::string& bytes, const std::string& why) {
        spit(dir.file("bad.png"), bytes);
        PngText text;
        std::string err;
        EXPECT_FALSE(readPngText(dir.file("bad.png"), text, err)) << why;
        EXPECT_NE(err.find("bad.png"), std::string::npos) << why << ": " << err;
    };
    // Every cut, down to nothing.
    for (std::size_t size = 0; size < good.size(); ++size)
        expectRefused(good.substr(0, size), "cut to " + std::to_string(size));

    // Each case overwrites bytes.size() bytes from offset `at`. The first keyword, node_type, has
    // 9 characters, so its NUL is at text_at + 8 + 9; offset 12 is the IHDR type, after the 8-byte
    // signature and a 4-byte length.
    const struct {
        std::size_t at;
        std::string bytes;
        const char* why;
        // Set just where the length field is intact, because fixCrc relies on it.
        bool fix_crc = false;
    } damage[] = {
        {0, "\x89PNG\r\n\x1a\r", "another signature"},
        {text_at, std::string("\x7f\xff\xff\xff", 4), "a text chunk claiming 2 GiB"},
        {text_at, std::string("\xff\xff\xff\xff", 4), "a length past the format's limit"},
        {text_at, std::string("\x00\xff\xff\xff", 4), "a text chunk claiming 16 MiB"},
        {text_at + 8, "X", "a keyword byte changed under its checksum"},
        {text_at + 8 + 9, "=", "the keyword's NUL replaced", true},
        {text_at + 8, std::string(1, '\0'), "an empty keyword", true},
        {12, "IHDX", "no IHDR first"},
    };
    for (const auto& d : damage) {
        std::string bytes = good;
        // As many bytes go in as come out, so the offsets of all later chunks stay valid.
        bytes.replace(d.at, d.bytes.size(), d.bytes);
        if (d.fix_crc)
            fixCrc(bytes, text_at);
        expectRefused(bytes, d.why);
    }
    PngText text;
    EXPECT_FALSE(readPngText(dir.file("missing.png"), text, error));
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
}

}  // namespace
}  // namespace kxrun
