/*
 * Converts between an Image of packed 8-bit RGB rows and PNG streams through libpng. Writing goes
 * from writePngFile, which commits or discards the AtomicFile, through writePng, which checks the
 * picture and builds row pointers, to encode, which talks to libpng. Reading goes from readPngFile
 * to decode, which has libpng reduce the file's pixel format to RGB before any row is read.
 */
#include "png_io.hpp"

#include "atomic_file.hpp"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace kxrun {
namespace {

// libpng reports errors by longjmp; everything that must be released on
// that path is owned outside the function that calls setjmp.
struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng accepts null pointers here, so this also works when creating either struct failed.
    ~WriteState() { png_destroy_write_struct(&png, &info); }
};

// The last argument of the destroy call is for a second info struct, which decode never creates.
struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

// `rows` belongs to the caller, and `s` is filled before setjmp and not reassigned after it, so
// both are intact when an error jumps back and the destructor frees the structs.
bool encode(std::FILE* out, const Image& image, const std::vector<png_bytep>& rows) {
    WriteState s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return false;
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, out);
    // Fast compression: a preview is written once and looked at. The
    // default adaptive filtering and level would cost more than rendering
    // the picture; the "sub" filter alone already packs the flat background
    // and the smooth shading well.
    png_set_compression_level(s.png, 1);
    // "Sub" stores the difference from the pixel to the left, so a run of one colour turns into
    // zeros. Z_RLE looks only for repeats of the preceding byte, which is all such runs need.
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(s.png, Z_RLE);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    png_write_image(s.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(s.png, nullptr);
    return true;
}

bool decode(std::FILE* in, Image& image) {
    ReadState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return false;
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, in);
    png_read_info(s.png, s.info);
    // Expanding turns palette and low-bit grey into 8-bit samples and transparency into alpha; the
    // next calls drop the low byte of 16-bit samples, drop alpha and triple grey. All must be set
    // before png_read_update_info, which makes the row size below reflect them.
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_strip_alpha(s.png);
    png_set_gray_to_rgb(s.png);
    png_read_update_info(s.png, s.info);
    const png_uint_32 w = png_get_image_width(s.png, s.info);
    const png_uint_32 h = png_get_image_height(s.png, s.info);
    // The row pointers are spaced w * 3 bytes apart, so a 100-pixel row must come to exactly 300
    // bytes or libpng would write past it.
    if (png_get_rowbytes(s.png, s.info) != static_cast<std::size_t>(w) * 3) return false;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.rgb.data() + static_cast<std::size_t>(y) * w * 3;
    png_read_image(s.png, rows.data());
    png_read_end(s.png, nullptr);
    return true;
}

}  // namespace

bool writePng(std::FILE* out, const Image& image) {
    // encode passes libpng bare row pointers without lengths, so the buffer must match the
    // dimensions: a 2 x 2 picture needs 12 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // libpng's row type is not const, but writing only reads the rows.
        rows[y] = const_cast<png_bytep>(image.rgb.data() + y * static_cast<std::size_t>(image.width) * 3);
    }
    return encode(out, image, rows);
}

bool writePngFile(const std::string& path, const Image& image, std::string& error) {
    AtomicFile file;
    if (!file.open(path, error)) return false;
    if (!writePng(file.stream(), image)) {
        error = "cannot write " + path + ": the PNG encoder failed";
        file.discard();
        return false;
    }
    return file.commit(error);
}

bool readPngFile(const std::string& path, Image& image, std::string& error) {
    // Closes the stream on every return; the deleter is not called when fopen gave null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    if (!decode(in.get(), image)) {
        error = path + ": not a readable PNG";
        return false;
    }
    return true;
}

}  // namespace kxrun
