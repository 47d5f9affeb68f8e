#include "pipeline/skip_existing.hpp"

#include "cli/node_text.hpp"
#include "cli/run_source.hpp"
#include "cli/surface_options.hpp"
#include "pipeline/preview_outputs.hpp"
#include "pipeline/stages.hpp"
#include "preview/turntable.hpp"
#include "writers/formats.hpp"
#include "writers/preview_writer.hpp"

#include <array>
#include <fstream>
#include <sstream>

namespace kxrun {
namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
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

bool plyIsMade(const Options& f, const std::string& path, const std::vector<std::string>& run)
{
    std::vector<std::string> recorded;
    try {
        recorded = recordedLines(path);
    } catch (const UsageError&) {
        return false;  // not ours, or cut short: made again
    }
    // The radius is the node's own, so it follows from the values.
    std::vector<std::string> values;
    for (const std::string& line : recorded) {
        if (line.rfind("radius ", 0) != 0)
            values.push_back(line);
    }
    if (values != run)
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

bool previewIsMade(const Options& f, const std::vector<std::string>& run)
{
    std::vector<std::string> recorded;
    try {
        recorded = recordedLines(f.preview);
    } catch (const UsageError&) {
        return false;
    }
    const PreviewSettings camera = f.turntable > 0 ? sequenceTurntableCamera(f) : previewCamera(f);
    const PngText expected = previewText(RunDescription{run}, camera);
    int width = 0;
    int height = 0;
    return recorded == linesOf(expected.at(1).second) && pngSize(f.preview, width, height) &&
           width == f.width && height == f.height;
}

}  // namespace

bool frameIsMade(const Options& f, const kx::NodeType& type)
{
    const std::vector<std::string> run = nodeComments(*buildNodeStage(type, f.assignments));
    bool any = !f.preview.empty();
    for (const std::string& path : f.outputs) {
        if (formatFor(path)->whole_sequence)
            continue;  // made once for the whole sequence, not by the frame
        any = true;
        if (!hasExtension(path, ".ply") || !plyIsMade(f, path, run))
            return false;
    }
    // A frame with no file of its own has nothing to keep.
    return any && (f.preview.empty() || previewIsMade(f, run));
}

}  // namespace kxrun
