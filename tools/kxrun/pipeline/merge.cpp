#include "pipeline/merge.hpp"

#include "cli/messages.hpp"
#include "cli/progress.hpp"
#include "pipeline/stages.hpp"
#include "platform.hpp"
#include "writers/ply_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace kxrun {
namespace {

// A header far longer than any kxrun writes is not one of ours.
constexpr std::size_t kMaxHeader = std::size_t{1} << 20;
constexpr std::size_t kRecordBytes = 19;  // x y z radius as floats, red green blue
// Points read and handed to the writers at a time; every few blocks the
// writers catch up, so that no more than a few blocks are held at once.
constexpr std::size_t kBlockPoints = std::size_t{1} << 20;
constexpr int kBlocksInFlight = 4;

[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw UsageError("--merge: " + path + ": " + why);
}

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
    for (int c; (c = std::fgetc(in)) != EOF;) {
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
    static const char* const kExpected[] = {
        "property float x",   "property float y",     "property float z",    nullptr,
        "property uchar red", "property uchar green", "property uchar blue", "end_header"};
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
    if (!record || comments.end() - line != 2 || comments.back().rfind("radius ", 0) != 0)
        refuse(path, "not a part file kxrun wrote (its part record is malformed)");
    part.record = *record;
    part.run_comments.assign(comments.begin(), line);
    if (runIdentity(part.run_comments, part.radius_name, record->total_chunks) != record->run)
        refuse(path, "not a part file kxrun wrote (its record does not match its run)");
    const ChunkRange share = chunkShare(record->total_chunks, record->part);
    if (share.first != record->chunks.first || share.count != record->chunks.count)
        refuse(path, "not a part file kxrun wrote (its chunks are not its share)");
}

std::string partName(const PartRecord& r)
{
    return "part " + std::to_string(r.part.index) + "/" + std::to_string(r.part.count);
}

// Reads the little-endian float at `p`, on any machine.
inline float getFloat(const unsigned char* p)
{
    const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                            std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The points of one read, as blocks of one radius each (a run's chunks
// keep one radius each; a change of radius starts another block).
struct ReadPoints {
    std::vector<KtVector> points;
    std::vector<std::pair<std::size_t, float>> radius_starts;  // first point, its radius
};

void decode(const unsigned char* records, std::size_t n, ReadPoints& out)
{
    out.points.resize(n);
    out.radius_starts.clear();
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < n; ++i, records += kRecordBytes) {
        out.points[i] = KtVector{getFloat(records), getFloat(records + 4), getFloat(records + 8)};
        std::uint32_t bits = 0;
        std::memcpy(&bits, records + 12, sizeof bits);  // compared as bits only
        if (i == 0 || bits != last)
            out.radius_starts.emplace_back(i, getFloat(records + 12));
        last = bits;
    }
}

class Merge {
public:
    Merge(const Options& o, std::vector<PartFile> parts) : o_(o), parts_(std::move(parts)) {}

    // Writes every output through its temporary file, then commits them.
    void run(RunSummary& summary)
    {
        OutputSettings settings;
        settings.radius_name = parts_.front().radius_name;
        RunDescription run;
        run.comments = parts_.front().run_comments;
        for (const std::string& path : o_.outputs) {
            writers_.push_back(makePlyWriter(path, settings));
            beginOutput(*writers_.back(), run);
        }
        std::uint64_t total = 0;
        for (const PartFile& p : parts_)
            total += p.points;
        std::optional<ProgressReporter> progress;
        if (!o_.quiet)
            progress.emplace(stderr, isTerminal(stderr), "kxrun: merging", terminalColumns(stderr));
        const int blocks = static_cast<int>((total + kBlockPoints - 1) / kBlockPoints);
        if (progress)
            progress->setUnit("blocks");
        int done = 0;
        for (const PartFile& p : parts_)
            copyPart(p, [&] {
                if (progress)
                    progress->update(++done, blocks);
            });
        if (progress)
            progress->finish();
        summary.points = static_cast<std::size_t>(total);
        std::string error;
        for (WriterPtr& w : writers_) {
            if (!w->finish(error))
                throw RunFailure(kExitRuntime, error);
        }
        std::fflush(stdout);
        for (WriterPtr& w : writers_) {
            if (!w->commit(error))
                throw RunFailure(kExitRuntime, error);
        }
        committed_ = true;
    }

    ~Merge()
    {
        if (committed_)
            return;
        for (WriterPtr& w : writers_)
            w->abandon();
    }

    Merge(const Merge&) = delete;
    Merge& operator=(const Merge&) = delete;

private:
    static void beginOutput(Writer& writer, const RunDescription& run)
    {
        std::error_code ec;
        if (std::filesystem::is_directory(writer.target(), ec))
            throw RunFailure(kExitRuntime, "cannot write " + writer.target() + ": it is a folder");
        std::string error;
        if (!writer.begin(run, error))
            throw RunFailure(kExitRuntime, error);
    }

    template <class Step>
    void copyPart(const PartFile& part, Step&& step)
    {
        FilePtr in(std::fopen(part.path.c_str(), "rb"));
        if (!in || std::fseek(in.get(), static_cast<long>(part.header_bytes), SEEK_SET) != 0)
            throw RunFailure(kExitRuntime, "cannot read " + part.path + ": " +
                                               std::strerror(errno != 0 ? errno : EIO));
        std::vector<unsigned char> bytes(kBlockPoints * kRecordBytes);
        for (std::uint64_t left = part.points; left > 0;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockPoints));
            if (std::fread(bytes.data(), kRecordBytes, n, in.get()) != n)
                throw RunFailure(kExitRuntime,
                                 "cannot read " + part.path + ": it was cut short while merging");
            auto read = std::make_shared<ReadPoints>();
            decode(bytes.data(), n, *read);
            hand(read);
            left -= n;
            step();
        }
    }

    // Gives the writers every block of `read`; they release it once written.
    void hand(const std::shared_ptr<ReadPoints>& read)
    {
        const bool catch_up = ++in_flight_ % kBlocksInFlight == 0;
        std::string error;
        for (std::size_t k = 0; k < read->radius_starts.size(); ++k) {
            const std::size_t first = read->radius_starts[k].first;
            const std::size_t end = k + 1 < read->radius_starts.size()
                                        ? read->radius_starts[k + 1].first
                                        : read->points.size();
            const PointBlock block{read->points.data() + first, end - first,
                                   read->radius_starts[k].second, nullptr};
            const bool last = k + 1 == read->radius_starts.size();
            for (WriterPtr& w : writers_) {
                const bool ok =
                    catch_up && last ? w->add(block, error) : w->addShared(block, read, error);
                if (!ok)
                    throw RunFailure(kExitRuntime, error);
            }
        }
    }

    const Options& o_;
    std::vector<PartFile> parts_;
    std::vector<WriterPtr> writers_;
    int in_flight_ = 0;
    bool committed_ = false;
};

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
    if (!in || std::filesystem::is_directory(path, ec))
        refuse(path, "cannot be read");
    std::size_t header = 0;
    readHeader(headerLines(in.get(), path, header), part);
    part.header_bytes = header;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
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

std::vector<PartFile> checkedParts(const std::vector<std::string>& paths)
{
    std::vector<PartFile> parts;
    for (const std::string& path : paths)
        parts.push_back(readPartFile(path));
    const PartFile& first = parts.front();
    std::vector<const PartFile*> slot(std::size_t(first.record.part.count), nullptr);
    for (const PartFile& p : parts) {
        if (p.record.run != first.record.run || p.record.part.count != first.record.part.count) {
            refuse(p.path, partName(p.record) + " of run " + p.record.run + ", but " + first.path +
                               " is " + partName(first.record) + " of run " + first.record.run +
                               ": parts of different runs");
        }
        const PartFile*& taken = slot[std::size_t(p.record.part.index - 1)];
        if (taken != nullptr)
            refuse(p.path, partName(p.record) + " given twice (also as " + taken->path + ")");
        taken = &p;
    }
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

int mergeParts(const Options& o)
{
    std::vector<PartFile> parts;
    try {
        parts = checkedParts(o.merge_inputs);
    } catch (const UsageError& e) {
        return fail(kExitUsage, e.what());
    }
    const auto t0 = std::chrono::steady_clock::now();
    RunSummary summary;
    {
        Merge merge(o, std::move(parts));
        merge.run(summary);
    }
    if (!o.quiet) {
        char line[256];
        std::snprintf(line, sizeof line, "kxrun: merged %zu parts, %zu points, in %.3f s",
                      o.merge_inputs.size(), summary.points, secondsSince(t0));
        std::fprintf(stderr, "%s\n", line);
    }
    return 0;
}

}  // namespace kxrun
