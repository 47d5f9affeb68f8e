#include "io/png_io.hpp"

#include "base/worker_pool.hpp"
#include "io/atomic_file.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kxrun {

using Piece = PngPieceCompressor::Piece;

namespace {

// libpng reports errors by longjmp; everything that must be released on
// that path is owned outside the function that calls setjmp.
struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteState() { png_destroy_write_struct(&png, &info); }
};

// libpng's own handlers print every error and warning on standard error,
// and the caller reports the failure once more in its own words: these
// only end the call, silently.
[[noreturn]] void quietError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void quietWarning(png_structp, png_const_charp) {}

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    ~ReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Rows [row0, row1) with the "sub" filter (each byte minus the byte of the
// same channel one pixel to the left), which packs the flat background and
// smooth shading well, as raw deflate data. A piece that is not the last
// ends on a byte boundary without closing the stream (Z_SYNC_FLUSH), so
// the pieces concatenated are one deflate stream.
void compressPiece(const Image& image, std::size_t row0, std::size_t row1, bool last,
                   PngPieceCompressor::Piece& piece)
{
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    std::vector<unsigned char> filtered((row1 - row0) * (stride + 1));
    for (std::size_t y = row0; y < row1; ++y) {
        const std::uint8_t* in = image.rgb.data() + y * stride;
        unsigned char* out = filtered.data() + (y - row0) * (stride + 1);
        out[0] = 1;  // PNG filter type "sub"
        for (std::size_t i = 0; i < stride; ++i) {
            out[1 + i] = static_cast<unsigned char>(in[i] - (i >= 3 ? in[i - 3] : 0));
        }
    }
    piece.adler = adler32_z(1, filtered.data(), filtered.size());

    // zlib counts in uInt (32 bits): a piece beyond that fails the write.
    if (filtered.size() > std::numeric_limits<uInt>::max())
        return;
    z_stream z{};
    // Level 1 with run-length matching: a preview is written once and
    // looked at, and stronger settings cost more than drawing it.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
        return;
    piece.deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = piece.deflated.data();
    z.avail_out = static_cast<uInt>(piece.deflated.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    piece.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    piece.deflated.resize(z.total_out);
    deflateEnd(&z);
}

// Each tEXt chunk's data: keyword, NUL, text, written as given (libpng's
// own text calls would reword what they find unusual). Built before libpng
// is set up: nothing that owns memory may live where its longjmp can go.
std::vector<std::vector<png_byte>> textChunks(const PngText& text)
{
    std::vector<std::vector<png_byte>> chunks;
    for (const auto& [keyword, words] : text) {
        std::vector<png_byte> chunk(keyword.begin(), keyword.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), words.begin(), words.end());
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

bool encode(std::FILE* out, const Image& image, const std::vector<std::vector<png_byte>>& text,
            const std::vector<unsigned char>& zdata)
{
    WriteState s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (s.png == nullptr)
        return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        return false;
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, out);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    static constexpr png_byte kText[5] = {'t', 'E', 'X', 't', '\0'};
    for (const std::vector<png_byte>& chunk : text)
        png_write_chunk(s.png, kText, chunk.data(), chunk.size());
    // The image data was compressed above, in pieces on several threads;
    // libpng frames it as IDAT chunks (with their CRCs) and ends the file.
    constexpr std::size_t kChunk = 1 << 20;
    static constexpr png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
    static constexpr png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};
    for (std::size_t at = 0; at < zdata.size(); at += kChunk) {
        png_write_chunk(s.png, kIdat, zdata.data() + at, std::min(kChunk, zdata.size() - at));
    }
    png_write_chunk(s.png, kIend, nullptr, 0);
    png_write_flush(s.png);
    return true;
}

// Deflate never packs more than 1032 bytes into one (a run of 258-byte
// matches at about two bits each), so a file of `file_bytes` bytes holds
// at most this many bytes of filtered image data.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Whether a picture of `rows` rows of `row_bytes` bytes each (as stored,
// before any conversion) fits in a file of `file_bytes` bytes. A header is
// otherwise free to declare sizes far beyond what the file could fill.
bool fitsInFile(std::uint64_t row_bytes, std::uint64_t rows, std::uint64_t file_bytes)
{
    const std::uint64_t limit = (file_bytes + 1) * kMaxDeflateRatio;
    // Each row also has its filter byte; no product is formed that wraps.
    return rows != 0 && row_bytes + 1 <= limit / rows;
}

bool decode(std::FILE* in, std::uint64_t file_bytes, Image& image)
{
    ReadState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (s.png == nullptr)
        return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        return false;
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, in);
    png_read_info(s.png, s.info);
    if (!fitsInFile(png_get_rowbytes(s.png, s.info), png_get_image_height(s.png, s.info),
                    file_bytes)) {
        return false;
    }
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_strip_alpha(s.png);
    png_set_gray_to_rgb(s.png);
    png_read_update_info(s.png, s.info);
    const png_uint_32 w = png_get_image_width(s.png, s.info);
    const png_uint_32 h = png_get_image_height(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != static_cast<std::size_t>(w) * 3)
        return false;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    s.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        s.rows[y] = image.rgb.data() + static_cast<std::size_t>(y) * w * 3;
    png_read_image(s.png, s.rows.data());
    png_read_end(s.png, nullptr);
    return true;
}

}  // namespace

bool writePng(std::FILE* out, const Image& image, int threads, const PngText& text)
{
    // No more threads than pieces.
    const std::size_t pieces = (static_cast<std::size_t>(std::max(0, image.height)) +
                                PngPieceCompressor::kRowsPerPiece - 1) /
                               PngPieceCompressor::kRowsPerPiece;
    WorkerPool pool(static_cast<int>(std::min(std::max<std::size_t>(pieces, 1),
                                              static_cast<std::size_t>(std::max(1, threads)))));
    return writePng(out, image, pool, text);
}

bool writePng(std::FILE* out, const Image& image, WorkerPool& pool, const PngText& text)
{
    PngPieceCompressor compressor(image);
    pool.run(compressor.pieces(), [&](std::size_t p) { compressor.compress(p); });
    return compressor.write(out, text);
}

PngPieceCompressor::PngPieceCompressor(const Image& image)
    : image_(image),
      rows_(static_cast<std::size_t>(std::max(0, image.height))),
      pieces_((rows_ + kRowsPerPiece - 1) / kRowsPerPiece)
{
    pending_.reset(new std::atomic<std::size_t>[pieces_.size()]);
    for (std::size_t p = 0; p < pieces_.size(); ++p)
        pending_[p].store(pieceEnd(p) - p * kRowsPerPiece, std::memory_order_relaxed);
}

PngPieceCompressor::~PngPieceCompressor() = default;

std::size_t PngPieceCompressor::pieceEnd(std::size_t p) const
{
    return std::min(rows_, (p + 1) * kRowsPerPiece);
}

void PngPieceCompressor::compress(std::size_t p)
{
    if (image_.width > 0 && image_.rgb.size() == static_cast<std::size_t>(image_.width) * rows_ * 3)
        compressPiece(image_, p * kRowsPerPiece, pieceEnd(p), p + 1 == pieces_.size(), pieces_[p]);
}

void PngPieceCompressor::rowsFinished(std::size_t row0, std::size_t row1)
{
    row1 = std::min(row1, rows_);
    for (std::size_t p = row0 / kRowsPerPiece; row0 < row1 && p < pieces_.size(); ++p) {
        const std::size_t first = std::max(row0, p * kRowsPerPiece);
        const std::size_t end = std::min(row1, pieceEnd(p));
        if (first >= end)
            break;
        // The thread that finishes a piece's last rows compresses it; the
        // release and acquire of the count make every row's pixels visible.
        if (pending_[p].fetch_sub(end - first, std::memory_order_acq_rel) == end - first)
            compress(p);
    }
}

bool PngPieceCompressor::write(std::FILE* out, const PngText& text)
{
    if (!pngTextProblem(text).empty())
        return false;
    if (image_.width <= 0 || image_.height <= 0 ||
        image_.rgb.size() !=
            static_cast<std::size_t>(image_.width) * static_cast<std::size_t>(image_.height) * 3) {
        return false;
    }
    // The zlib stream: header (deflate, 32K window, fastest), the pieces,
    // then the Adler-32 of all the filtered data, most significant byte first.
    std::size_t zsize = 2 + 4;
    for (const Piece& p : pieces_) {
        if (!p.ok)
            return false;
        zsize += p.deflated.size();
    }
    std::vector<unsigned char> zdata;
    zdata.reserve(zsize);  // one allocation, each piece copied once
    zdata.push_back(0x78);
    zdata.push_back(0x01);
    uLong adler = 1;
    for (const Piece& p : pieces_)
        zdata.insert(zdata.end(), p.deflated.begin(), p.deflated.end());
    const std::size_t stride = static_cast<std::size_t>(image_.width) * 3 + 1;
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
        const std::size_t piece_rows = pieceEnd(p) - p * kRowsPerPiece;
        adler = adler32_combine(adler, pieces_[p].adler, static_cast<z_off_t>(piece_rows * stride));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        zdata.push_back(static_cast<unsigned char>(adler >> shift));
    return encode(out, image_, textChunks(text), zdata);
}

namespace {

template <typename Threads>
bool writePngFileWith(const std::string& path, const Image& image, std::string& error,
                      Threads&& threads, const PngText& text)
{
    if (const std::string problem = pngTextProblem(text); !problem.empty()) {
        error = "cannot write " + path + ": " + problem;
        return false;
    }
    AtomicFile file;
    if (!file.open(path, error))
        return false;
    if (!writePng(file.stream(), image, threads, text)) {
        error = "cannot write " + path + ": the PNG encoder failed";
        file.discard();
        return false;
    }
    return file.commit(error);
}

}  // namespace

bool writePngFile(const std::string& path, const Image& image, std::string& error, int threads,
                  const PngText& text)
{
    return writePngFileWith(path, image, error, threads, text);
}

bool writePngFile(const std::string& path, const Image& image, std::string& error, WorkerPool& pool,
                  const PngText& text)
{
    return writePngFileWith(path, image, error, pool, text);
}

bool readPngFile(const std::string& path, Image& image, std::string& error)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::error_code ec;
    const std::uintmax_t file_bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
        return false;
    }
    try {
        if (!decode(in.get(), file_bytes, image)) {
            error = path + ": not a readable PNG";
            return false;
        }
    } catch (const std::bad_alloc&) {
        // Sizes that fit the file can still be more than memory holds.
        error = path + ": out of memory for its pixels";
        return false;
    } catch (const std::length_error&) {
        error = path + ": more pixels than this machine can address";
        return false;
    }
    return true;
}

}  // namespace kxrun
