// 8-bit RGB PNG files through libpng and zlib.
#pragma once

#include "base/image.hpp"
#include "base/worker_pool.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kxrun {

// tEXt chunks, in order: (keyword, text). A keyword is 1 to 79 printable
// Latin-1 characters without a space at either end or two in a row; a
// text holds no NUL byte.
using PngText = std::vector<std::pair<std::string, std::string>>;

// Empty when `text` can be written; otherwise why not, in a few words.
std::string pngTextProblem(const PngText& text);

// Encodes to an open stream, compressing pieces of the picture on up to
// `threads` threads; the bytes are the same for any thread count. `text`
// goes into tEXt chunks before the image data. False if the text cannot be
// written, or compression, libpng or a write failed.
bool writePng(std::FILE* out, const Image& image, int threads = 1, const PngText& text = {});
bool writePng(std::FILE* out, const Image& image, WorkerPool& pool, const PngText& text = {});

// Written through a temporary beside `path` (see AtomicFile). On failure
// `error` is one line naming the file.
bool writePngFile(const std::string& path, const Image& image, std::string& error, int threads = 1,
                  const PngText& text = {});
bool writePngFile(const std::string& path, const Image& image, std::string& error, WorkerPool& pool,
                  const PngText& text = {});

// The image data of a picture compressed piece by piece, so that pieces
// can be compressed while the rest of the picture is still being drawn:
// each piece as soon as its rows are final, on the thread that finished
// them. The file is the same as writePng's.
class PngPieceCompressor {
public:
    // Rows per independently compressed piece. The cut depends only on the
    // picture's height, so the file is the same whatever the thread count.
    static constexpr std::size_t kRowsPerPiece = 64;

    // `image` is sized already; its rows may be filled in later.
    explicit PngPieceCompressor(const Image& image);
    ~PngPieceCompressor();
    PngPieceCompressor(const PngPieceCompressor&) = delete;
    PngPieceCompressor& operator=(const PngPieceCompressor&) = delete;

    std::size_t pieces() const { return pieces_.size(); }
    // Compresses piece p now (its rows must be final).
    void compress(std::size_t p);
    // Rows [row0, row1) are final; compresses every piece they complete.
    // Safe to call from several threads at once, each row once.
    void rowsFinished(std::size_t row0, std::size_t row1);
    // Once every piece is compressed: the PNG file. False as writePng.
    bool write(std::FILE* out, const PngText& text);

    struct Piece {
        std::vector<unsigned char> deflated;
        unsigned long adler = 1;
        bool ok = false;
    };

private:
    std::size_t pieceEnd(std::size_t p) const;

    const Image& image_;
    const std::size_t rows_;
    std::vector<Piece> pieces_;
    std::unique_ptr<std::atomic<std::size_t>[]> pending_;  // rows not yet final, per piece
};

// Reads any PNG libpng understands, converted to 8-bit RGB.
bool readPngFile(const std::string& path, Image& image, std::string& error);

// The tEXt chunks of a PNG file, in order, without decoding its image. Sizes
// are checked before anything is read into memory: a file cut short, with
// a chunk that fails its checksum or claims more than the file can hold, or
// more text than kMaxPngText, fails with `error` naming the file.
inline constexpr std::size_t kMaxPngText = std::size_t{16} << 20;
bool readPngText(const std::string& path, PngText& text, std::string& error);

}  // namespace kxrun
