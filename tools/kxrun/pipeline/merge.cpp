/*
 * Joins the part files of one run into complete PLY files, one for each target asked for. The
 * parts' headers are checked against their own records, their file sizes and each other, and the
 * parts are put in order, before any target is opened; what fails there ends as a usage error. For
 * each target the records are then copied in pieces by a worker pool, which also gathers boxes and
 * the radius range. Colours and header follow, since both depend on the whole cloud. Targets are
 * committed only once every one of them has been written.
 */
#include "pipeline/merge.hpp"

#include "base/little_endian.hpp"
#include "base/worker_pool.hpp"
#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "io/positioned_io.hpp"
#include "pipeline/stages.hpp"
#include "platform/platform.hpp"
#include "writers/ply_colours.hpp"
#include "writers/ply_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace kxrun {
namespace {

// A header far longer than any kxrun writes is not one of ours.
constexpr std::size_t kMaxHeader = std::size_t{1} << 20;
constexpr std::size_t kRecordBytes = 19;  // x y z radius as floats, red green blue
// The colours follow four floats of 4 bytes each, so they start at byte 16 and end at 19, the
// record's size.
constexpr std::size_t kColourAt = 16;
// Records copied at a time by one thread (5 MB), and records whose box is
// kept for the colours' farthest-point search, as the streamed PLY keeps.
constexpr std::size_t kPieceRecords = std::size_t{1} << 18;
// A full piece divides evenly into 128 spans (262144 / 2048), so only the last piece of a part can
// end in a shorter one.
constexpr std::size_t kSpanRecords = 2048;
// The copy is bound by memory and the disk, which a few threads fill.
constexpr int kCopyThreads = 8;

// Used only while the parts are being checked. mergeParts catches the UsageError and turns it into
// the usage exit status, whereas failures during the copy throw RunFailure.
[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw UsageError("--merge: " + path + ": " + why);
}

// unique_ptr does not call its deleter for a null pointer, so the result of a failed fopen can be
// held in a FilePtr and tested afterwards.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The header's lines, up to and including end_header; `bytes` its length.
std::vector<std::string> headerLines(std::FILE* in, const std::string& path, std::size_t& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    bytes = 0;
    // An int, not a char: EOF must stay distinct from a byte of value 0xFF, which binary data may
    // hold.
    for (int c; (c = std::fgetc(in)) != EOF;) {
        // Newlines are counted too ("ply" and its newline make 4), so on return `bytes` is the
        // offset of the first record.
        if (++bytes > kMaxHeader)
            break;
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        lines.push_back(line);
        if (line == "end_header")
            return lines;
        line.clear();
    }
    refuse(path, "not a PLY file kxrun wrote, or its header is cut short");
}

// The property lines a part has, the radius's name at `radius_at`.
bool ownProperties(const std::vector<std::string>& lines, std::size_t at, std::string& radius)
{
    // The null entry marks the one line whose name may vary, the radius; every other line must
    // match exactly and in this order.
    static const char* const kExpected[] = {
        "property float x",   "property float y",     "property float z",    nullptr,
        "property uchar red", "property uchar green", "property uchar blue", "end_header"};
    // The caller passes at most lines.size(), so the subtraction cannot wrap. An extra or absent
    // property changes the count and is refused before any line is indexed.
    if (lines.size() - at != std::size(kExpected))
        return false;
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        if (kExpected[i] == nullptr) {
            const std::string prefix = "property float ";
            if (lines[at + i].rfind(prefix, 0) != 0)
                return false;
            radius = lines[at + i].substr(prefix.size());
        } else if (lines[at + i] != kExpected[i]) {
            return false;
        }
    }
    return !radius.empty();
}

// The comments and vertex count of a part's header lines.
void readHeader(const std::vector<std::string>& lines, PartFile& part)
{
    const std::string& path = part.path;
    if (lines.size() < 2 || lines[0] != "ply" || lines[1] != "format binary_little_endian 1.0")
        refuse(path, "not a PLY file kxrun wrote");
    std::vector<std::string> comments;
    std::size_t at = 2;
    for (; at < lines.size() && lines[at].rfind("comment ", 0) == 0; ++at)
        comments.push_back(lines[at].substr(8));
    const std::string vertex = "element vertex ";
    if (comments.empty() || comments.front().rfind("generator kxrun ", 0) != 0 ||
        at >= lines.size() || lines[at].rfind(vertex, 0) != 0)
        refuse(path, "not a PLY file kxrun wrote");
    const std::string count = lines[at].substr(vertex.size());
    // Digits alone, and at most 18 of them, stay below 2^64, so stoull can neither throw nor stop
    // early at a sign or a letter.
    if (count.empty() || count.size() > 18 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        refuse(path, "not a PLY file kxrun wrote");
    part.points = std::stoull(count);
    if (!ownProperties(lines, at + 1, part.radius_name))
        refuse(path, "not a part file kxrun wrote (its points have other properties)");

    // The run's comments, then the part line, then the part's radius.
    const auto line = std::find_if(comments.begin(), comments.end(),
                                   [](const std::string& c) { return c.rfind("part ", 0) == 0; });
    if (line == comments.end())
        refuse(path, "holds a whole run, not a part (kxrun --part K/N writes parts)");
    const std::optional<PartRecord> record = parsePartComment(*line);
    // The part line must be the last comment but one and the radius line the last: of 10 comments,
    // they are those at index 8 and 9.
    if (!record || comments.end() - line != 2 || comments.back().rfind("radius ", 0) != 0)
        refuse(path, "not a part file kxrun wrote (its part record is malformed)");
    part.record = *record;
    // The part and radius lines are left out: these comments go into the merged header, which gets
    // a radius range of its own.
    part.run_comments.assign(comments.begin(), line);
    // The identity is computed again from the comments, radius name and chunk total, so a header
    // whose run lines were edited no longer matches its record.
    if (runIdentity(part.run_comments, part.radius_name, record->total_chunks) != record->run)
        refuse(path, "not a part file kxrun wrote (its record does not match its run)");
    // The merge places records by part number alone, so the chunks a part claims must be exactly
    // those its number entitles it to.
    const ChunkRange share = chunkShare(record->total_chunks, record->part);
    if (share.first != record->chunks.first || share.count != record->chunks.count)
        refuse(path, "not a part file kxrun wrote (its chunks are not its share)");
}

std::string partName(const PartRecord& r)
{
    return "part " + std::to_string(r.part.index) + "/" + std::to_string(r.part.count);
}

// A stretch of one part's records and where they go in the merged file.
struct Piece {
    std::size_t part = 0;
    std::uint64_t from = 0;    // byte in the part file
    std::uint64_t record = 0;  // index of its first record in the merged file
    std::size_t count = 0;
};

// What a piece's records tell about the cloud: the boxes of short runs of
// them (for the colours, see paintColours) and the radii's range.
struct PieceFacts {
    std::vector<RecordSpan> spans;
    // False while no radius has been seen; lo and hi mean nothing until then.
    bool any = false;
    float lo = 0.0f;
    float hi = 0.0f;
};

// Cuts the piece into spans of kSpanRecords: 5000 records give spans of 2048, 2048 and 904. It
// writes only to `facts`, which belongs to this piece, so workers need no lock here.
void factsOf(const unsigned char* records, const Piece& piece, PieceFacts& facts)
{
    for (std::size_t s = 0; s < piece.count; s += kSpanRecords) {
        RecordSpan span;
        // Counted in the merged file, not in the part: for a piece starting at record 262144, the
        // second span starts at 264192.
        span.first = piece.record + s;
        span.count = std::min(kSpanRecords, piece.count - s);
        const unsigned char* r = records + s * kRecordBytes;
        for (std::size_t i = 0; i < span.count; ++i, r += kRecordBytes) {
            span.box.add(KtVector{getFloat(r), getFloat(r + 4), getFloat(r + 8)});
            const float radius = getFloat(r + 12);
            // The first radius replaces the initial 0, which would otherwise pass for the minimum
            // of a cloud whose radii are all positive.
            facts.lo = facts.any ? std::min(facts.lo, radius) : radius;
            facts.hi = facts.any ? std::max(facts.hi, radius) : radius;
            facts.any = true;
        }
        facts.spans.push_back(span);
    }
}

// The merged file: the parts' records copied side by side on every core
// (each piece read and written at its own place), then the whole cloud's
// colours painted over them and the header written in front, exactly as
// the whole run's streamed PLY is finished.
class MergedFile {
public:
    // Keeps references only: both vectors must outlive this object, and inputs[k] must be the open
    // file of parts[k].
    MergedFile(const std::vector<PartFile>& parts, const std::vector<FilePtr>& inputs)
        : parts_(parts), inputs_(inputs)
    {
    }

    void write(const std::string& target, const std::function<void()>& step)
    {
        std::error_code ec;
        if (std::filesystem::is_directory(target, ec))
            throw RunFailure(kExitRuntime, "cannot write " + target + ": it is a folder");
        std::string error;
        if (!file_.open(target, error))
            throw RunFailure(kExitRuntime, error);
        // Any part would serve for the comments and the radius name: checkedParts lets through
        // only parts of the same run.
        const PartFile& first = parts_.front();
        // The header's room is fixed before copying because every record's place is counted from
        // it, while the radius range the header needs is known only after the copy.
        const std::size_t room =
            streamedPlyHeaderRoom(first.run_comments, first.radius_name, false);
        const std::vector<Piece> pieces = piecesOf();
        // One slot per piece, made before the workers start: each fills its own, and the vector
        // never moves under them.
        std::vector<PieceFacts> facts(pieces.size());
        copy(pieces, room, facts, step);

        std::vector<RecordSpan> spans;
        PieceFacts whole;
        // Taken in piece order, not in the order the workers finished, so the spans come out
        // sorted by record index.
        for (PieceFacts& f : facts) {
            spans.insert(spans.end(), f.spans.begin(), f.spans.end());
            if (f.any) {
                whole.lo = whole.any ? std::min(whole.lo, f.lo) : f.lo;
                whole.hi = whole.any ? std::max(whole.hi, f.hi) : f.hi;
                whole.any = true;
            }
        }
        const std::string header =
            streamedPlyHeader(first.run_comments, static_cast<std::size_t>(records_),
                              first.radius_name, false, whole.any, whole.lo, whole.hi, room);
        std::FILE* out = file_.stream();
        const PlyRecords records{room, static_cast<std::size_t>(records_), kRecordBytes, kColourAt,
                                 reserved_};
        // The seek comes after the painting, so the header goes to byte 0 wherever the painting
        // left the stream. The flush brings out a write error here, while the target can still be
        // abandoned.
        if (!paintColours(out, records, spans) || std::fseek(out, 0, SEEK_SET) != 0 ||
            std::fwrite(header.data(), 1, header.size(), out) != header.size() ||
            std::fflush(out) != 0)
            throw RunFailure(kExitRuntime, "cannot write " + target + ": " +
                                               std::strerror(errno != 0 ? errno : EIO));
    }

    bool commit(std::string& error) { return file_.commit(error); }
    void abandon() { file_.discard(); }

private:
    // Also sets records_, which the reservation, the header and the painting rely on, so it must
    // run before copy(). Parts of 300000 and 10 points give pieces of 262144, 37856 and 10
    // records, starting at records 0, 262144 and 300000. A part without points gives none.
    std::vector<Piece> piecesOf()
    {
        std::vector<Piece> pieces;
        records_ = 0;
        for (std::size_t k = 0; k < parts_.size(); ++k) {
            for (std::uint64_t done = 0; done < parts_[k].points; done += kPieceRecords) {
                Piece piece;
                piece.part = k;
                piece.from = parts_[k].header_bytes + done * kRecordBytes;
                piece.record = records_ + done;
                piece.count = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kPieceRecords, parts_[k].points - done));
                pieces.push_back(piece);
            }
            records_ += parts_[k].points;
        }
        return pieces;
    }

    void copy(const std::vector<Piece>& pieces, std::size_t room, std::vector<PieceFacts>& facts,
              const std::function<void()>& step)
    {
        std::FILE* out = file_.stream();
        // With the file's blocks allocated ahead, each piece is read
        // straight into its place through a mapping, side by side with the
        // others; a file written with plain writes takes them one at a time.
        reserved_ = reserveFileSpace(out, room, room + records_ * kRecordBytes);
#if defined(_WIN32)
        // One stream position per file: one read or write after another.
        WorkerPool pool(1);
#else
        WorkerPool pool(std::min(hardwareThreads(), kCopyThreads));
#endif
        // The workers finish pieces at the same time, but step() changes a plain counter and the
        // progress line, so the calls are made one by one.
        std::mutex step_mutex;
        pool.run(pieces.size(), [&](std::size_t i) {
            // The target offset follows from the piece's record index alone: record 262144 goes to
            // room + 4980736. Pieces never overlap, so they can be copied in any order.
            copyPiece(pieces[i], room + pieces[i].record * kRecordBytes, facts[i]);
            std::lock_guard<std::mutex> lock(step_mutex);
            step();
        });
    }

    // Reads a piece into the mapped target itself or, failing that, into a buffer that is written
    // out afterwards. An empty buffer is what marks the mapped case at the end.
    void copyPiece(const Piece& piece, std::uint64_t to, PieceFacts& facts)
    {
        const std::size_t bytes = piece.count * kRecordBytes;
        FileWindow window;
        std::vector<unsigned char> buffer;
        unsigned char* at = nullptr;
        // A mapping that fails is no error: this piece alone falls back to the buffer. Windows of
        // neighbouring pieces may overlap, as map() widens them to whole huge pages, but each
        // worker writes only its own bytes.
        if (reserved_ && window.map(file_.stream(), to, bytes)) {
            at = window.data();
            prepareToWrite(at, bytes);
        } else {
            buffer.resize(bytes);
            at = buffer.data();
        }
        if (!readAt(inputs_[piece.part].get(), at, bytes, piece.from))
            throw RunFailure(kExitRuntime, "cannot read " + parts_[piece.part].path + ": " +
                                               std::strerror(errno != 0 ? errno : EIO));
        // Must run before returning, since `at` points into the window or the buffer and both go
        // away with this call.
        factsOf(at, piece, facts);
        if (!buffer.empty() && !writeAt(file_.stream(), at, bytes, to))
            throw RunFailure(kExitRuntime, "cannot write " + file_.target() + ": " +
                                               std::strerror(errno != 0 ? errno : EIO));
    }

    const std::vector<PartFile>& parts_;
    const std::vector<FilePtr>& inputs_;
    AtomicFile file_;
    std::uint64_t records_ = 0;
    bool reserved_ = false;  // the records' blocks are allocated: written in place
};

// Writes every output of the merge and, once all are complete, commits
// them; returns the points written. Throws RunFailure.
std::uint64_t writeMerged(const Options& o, const std::vector<PartFile>& parts)
{
    std::vector<FilePtr> inputs;
    std::uint64_t points = 0;
    for (const PartFile& p : parts) {
        inputs.emplace_back(std::fopen(p.path.c_str(), "rb"));
        if (!inputs.back())
            throw RunFailure(kExitRuntime, "cannot read " + p.path + ": " +
                                               std::strerror(errno != 0 ? errno : EIO));
        points += p.points;
    }
    std::optional<ProgressReporter> progress;
    if (!o.quiet) {
        progress.emplace(stderr, isTerminal(stderr), "kxrun: merging", terminalColumns(stderr));
        progress->setUnit("pieces");
    }
    std::size_t pieces = 0;
    // Rounded up per part to match piecesOf(): 300000 points count as 2 pieces and 10 points as 1.
    // Otherwise the progress would not end at its total.
    for (const PartFile& p : parts)
        pieces += static_cast<std::size_t>((p.points + kPieceRecords - 1) / kPieceRecords);
    const int total = static_cast<int>(pieces * o.outputs.size());
    int done = 0;
    const std::function<void()> step = [&] {
        if (progress)
            progress->update(++done, total);
    };
    std::vector<std::unique_ptr<MergedFile>> outputs;
    // Abandons every output not committed, whatever ends the merge.
    struct Abandon {
        std::vector<std::unique_ptr<MergedFile>>& outputs;
        bool committed = false;
        // The guard is declared after `outputs` and so destroyed before it: when an exception
        // passes through, the files it abandons still exist.
        ~Abandon()
        {
            if (!committed)
                for (auto& f : outputs)
                    f->abandon();
        }
    } abandon{outputs};
    for (const std::string& target : o.outputs) {
        // Added to the list before it is written, so that a write that fails halfway is abandoned
        // too.
        outputs.push_back(std::make_unique<MergedFile>(parts, inputs));
        outputs.back()->write(target, step);
    }
    if (progress)
        progress->finish();
    std::fflush(stdout);
    std::string error;
    // A separate loop after all the writing: a failure while writing the last target leaves the
    // earlier ones uncommitted as well.
    for (auto& f : outputs) {
        if (!f->commit(error))
            throw RunFailure(kExitRuntime, error);
    }
    abandon.committed = true;
    return points;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

PartFile readPartFile(const std::string& path)
{
    PartFile part;
    part.path = path;
    FilePtr in(std::fopen(path.c_str(), "rb"));
    std::error_code ec;
    // On some systems, Linux among them, fopen opens a folder for reading without complaint, so
    // that is asked separately.
    if (!in || std::filesystem::is_directory(path, ec))
        refuse(path, "cannot be read");
    std::size_t header = 0;
    readHeader(headerLines(in.get(), path, header), part);
    part.header_bytes = header;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The size must match exactly: a 400-byte header and 10 points make 590 bytes, and one more or
    // less is refused.
    const std::uint64_t want = part.header_bytes + part.points * kRecordBytes;
    if (ec)
        refuse(path, "cannot be read");
    if (size < want)
        refuse(path, "cut short: " + std::to_string(size) + " bytes of the " +
                         std::to_string(want) + " its header promises");
    if (size > want)
        refuse(path, "has bytes beyond its points: not a part file kxrun wrote");
    return part;
}

// Needs at least one path, as the first part sets the run and the part count the others are held
// to. Returns the parts by number, whatever order they were given in.
std::vector<PartFile> checkedParts(const std::vector<std::string>& paths)
{
    std::vector<PartFile> parts;
    for (const std::string& path : paths)
        parts.push_back(readPartFile(path));
    const PartFile& first = parts.front();
    // Points into `parts`, which must not grow from here on.
    std::vector<const PartFile*> slot(std::size_t(first.record.part.count), nullptr);
    for (const PartFile& p : parts) {
        if (p.record.run != first.record.run || p.record.part.count != first.record.part.count) {
            refuse(p.path, partName(p.record) + " of run " + p.record.run + ", but " + first.path +
                               " is " + partName(first.record) + " of run " + first.record.run +
                               ": parts of different runs");
        }
        // A reference to the slot itself, so the assignment below fills it. Part 2/3 takes slot 1,
        // and finding it filled means the same part came twice.
        const PartFile*& taken = slot[std::size_t(p.record.part.index - 1)];
        if (taken != nullptr)
            refuse(p.path, partName(p.record) + " given twice (also as " + taken->path + ")");
        taken = &p;
    }
    // Names the first gap only: with 1/3 and 3/3 given, it reports part 2/3 missing and 2 of 3
    // parts given.
    for (std::size_t k = 0; k < slot.size(); ++k) {
        if (slot[k] == nullptr) {
            throw UsageError("--merge: part " + std::to_string(k + 1) + "/" +
                             std::to_string(slot.size()) + " of run " + first.record.run +
                             " is missing (" + std::to_string(parts.size()) + " of " +
                             std::to_string(slot.size()) + " parts given)");
        }
    }
    std::vector<PartFile> ordered;
    for (const PartFile* p : slot)
        ordered.push_back(*p);
    return ordered;
}

// Only the checks' UsageError is turned into an exit status here; a RunFailure from the writing
// passes on to the caller.
int mergeParts(const Options& o)
{
    std::vector<PartFile> parts;
    try {
        parts = checkedParts(o.merge_inputs);
    } catch (const UsageError& e) {
        return fail(kExitUsage, e.what());
    }
    // Started after the checks, so the time reported covers the writing and the commits, not the
    // reading of headers.
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t points = writeMerged(o, parts);
    if (!o.quiet) {
        char line[256];
        std::snprintf(line, sizeof line, "kxrun: merged %zu parts, %zu points, in %.3f s",
                      o.merge_inputs.size(), static_cast<std::size_t>(points), secondsSince(t0));
        std::fprintf(stderr, "%s\n", line);
    }
    return 0;
}

}  // namespace kxrun
