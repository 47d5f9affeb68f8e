#include "pipeline/skip_existing.hpp"

#include "cli/run_source.hpp"
#include "cli/surface_options.hpp"
#include "core/run_record.hpp"
#include "pipeline/preview_outputs.hpp"
#include "pipeline/stages.hpp"
#include "preview/turntable.hpp"
#include "writers/formats.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

namespace kxrun {
namespace {

// Bit for bit: a value recorded is read back to the same bits, so any
// difference (even -0 against 0) is another run's.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameValue(const kx::Value& a, const kx::Value& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* f = std::get_if<float>(&a))
        return sameBits(*f, std::get<float>(b));
    if (const auto* v = std::get_if<KtVector>(&a)) {
        const KtVector& w = std::get<KtVector>(b);
        return sameBits(v->x, w.x) && sameBits(v->y, w.y) && sameBits(v->z, w.z);
    }
    if (const auto* i = std::get_if<std::int32_t>(&a))
        return *i == std::get<std::int32_t>(b);
    return std::get<bool>(a) == std::get<bool>(b);
}

bool sameParam(const RecordedParam& a, const RecordedParam& b)
{
    return a.name == b.name && a.type == b.type && a.value.has_value() == b.value.has_value() &&
           (!a.value || sameValue(*a.value, *b.value));
}

bool sameView(const std::optional<CameraView>& a, const std::optional<CameraView>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return sameBits(a->azimuth, b->azimuth) && sameBits(a->elevation, b->elevation) &&
           sameBits(a->zoom, b->zoom) && sameBits(a->fov, b->fov);
}

// Whether `recorded` is the run `expected` describes: the same producer,
// node type, every parameter's type and value in order, view and frame.
bool sameRun(const RunRecord& recorded, const RunRecord& expected)
{
    return recorded.generator == expected.generator && recorded.node_type == expected.node_type &&
           recorded.params.size() == expected.params.size() &&
           std::equal(recorded.params.begin(), recorded.params.end(), expected.params.begin(),
                      sameParam) &&
           sameView(recorded.view, expected.view) && recorded.frame == expected.frame;
}

// The run recorded in `path`; none for a file that is not ours, is cut
// short or holds no well-formed record, which is then made again.
std::optional<RunRecord> recordedRun(const std::string& path)
{
    try {
        return parseRunRecord(recordedLines(path));
    } catch (const UsageError&) {
    } catch (const RecordError&) {
    }
    return std::nullopt;
}

// The properties of a PLY's vertex, in order ("float x", "uchar red" ...).
std::vector<std::string> plyProperties(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line) && line != "end_header";) {
        if (line.rfind("property ", 0) == 0)
            out.push_back(line.substr(9));
        if (out.size() > 64)
            break;
    }
    return out;
}

bool plyIsMade(const Options& f, const std::string& path, const RunRecord& run)
{
    const std::optional<RunRecord> recorded = recordedRun(path);
    // A PLY records no view: one that does is not this run's.
    if (!recorded || !sameRun(*recorded, run))
        return false;
    const std::vector<std::string> properties = plyProperties(path);
    const bool normals = buildsSurface(f);
    return properties.size() >= 4 && properties[3] == "float " + f.radius_name &&
           (properties.size() >= 5 && properties[4] == "float nx") == normals;
}

// The picture's size from its header, without decoding it.
bool pngSize(const std::string& path, int& width, int& height)
{
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 24> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()))
        return false;
    const auto be32 = [&](std::size_t at) {
        return static_cast<int>((unsigned{head[at]} << 24) | (unsigned{head[at + 1]} << 16) |
                                (unsigned{head[at + 2]} << 8) | unsigned{head[at + 3]});
    };
    width = be32(16);
    height = be32(20);
    return true;
}

bool previewIsMade(const Options& f, const RunRecord& run)
{
    const std::optional<RunRecord> recorded = recordedRun(f.preview);
    if (!recorded)
        return false;
    const PreviewSettings camera = f.turntable > 0 ? sequenceTurntableCamera(f) : previewCamera(f);
    RunRecord expected = run;
    expected.view = CameraView{camera.azimuth, camera.elevation, camera.zoom, camera.fov};
    int width = 0;
    int height = 0;
    return sameRun(*recorded, expected) && pngSize(f.preview, width, height) && width == f.width &&
           height == f.height;
}

}  // namespace

bool frameIsMade(const Options& f, const kx::NodeType& type)
{
    // The record the frame's outputs would get, as Outputs gives it them.
    const RunRecord run = recordOf(*buildNodeStage(type, f.assignments));
    bool any = !f.preview.empty();
    for (const std::string& path : f.outputs) {
        if (formatFor(path)->whole_sequence)
            continue;  // made once for the whole sequence, not by the frame
        any = true;
        if (!hasExtension(path, ".ply") || hasExtension(path, ".mesh.ply") ||
            !plyIsMade(f, path, run))
            return false;
    }
    // A frame with no file of its own has nothing to keep.
    return any && (f.preview.empty() || previewIsMade(f, run));
}

}  // namespace kxrun
