// kxrun: expands one procedural node from the command line and writes the
// points it produces as a PLY file and a PNG preview.
//
// Exit status: 0 done; 2 the command line is wrong (nothing was expanded
// or written); 1 something failed at run time (no plug-in, an output that
// cannot be written, an expansion that failed).

#include "args.hpp"
#include "atomic_file.hpp"
#include "node_text.hpp"
#include "param_limits.hpp"
#include "platform.hpp"
#include "plugin_paths.hpp"
#include "ply_writer.hpp"
#include "png_io.hpp"
#include "preview.hpp"
#include "progress.hpp"

#include <kx/host.hpp>

#include "fast_kernel_name.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace kxrun;

constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;

// The PLY comments, with the kernel that sampled a mandelbulb node: the
// bulbscatter built with this kxrun keeps slightly different points with
// each kernel.
std::vector<std::string> outputComments(const kx::Node& node, const PointCloud& cloud)
{
    std::vector<std::string> comments = plyComments(node, cloud);
    const kx::NodeType& type = node.type();
    const int power = type.findParam("power");
    if (type.name() == "mandelbulb" && power >= 0 &&
        type.params()[static_cast<std::size_t>(power)].type == kx::ParamType::Float) {
        comments.push_back(std::string("kernel ") + bulbscatterKernelName(node.getFlt("power")));
    }
    return comments;
}

int fail(int status, const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kxrun: %s\n", message.c_str());
    return status;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string proceduralTypeNames()
{
    std::string names;
    for (const kx::NodeType* t : kx::nodeTypes()) {
        if (t->kind() != KX_NODE_PROCEDURAL)
            continue;
        if (!names.empty())
            names += ", ";
        names += t->name();
    }
    return names.empty() ? "none" : names;
}

// An output opened before the expansion starts, so that an unwritable
// path is reported at once rather than after minutes of work.
bool openOutput(AtomicFile& file, const std::string& path, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    return file.open(path, error);
}

int run(const Options& o)
{
    // Plug-ins.
    for (const std::string& p : o.plugin_paths) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) {
            return fail(kExitUsage,
                        "--plugin-path: expected an existing file or folder, got '" + p + "'");
        }
    }
    const std::vector<std::string> search = pluginSearchPaths(executableDir(), o.plugin_paths);
    const kx::LoadResult loaded = kx::loadPlugins(search);
    if (loaded.types_registered == 0) {
        std::string where;
        for (const std::string& p : search)
            where += (where.empty() ? "" : ", ") + p;
        return fail(kExitRuntime, "no plug-in found (looked in " +
                                      (where.empty() ? std::string("nothing") : where) +
                                      "; --plugin-path adds a file or folder)");
    }

    // The node type.
    if (o.list && o.node_type.empty()) {
        std::fputs(listText(kx::nodeTypes()).c_str(), stdout);
        return 0;
    }
    const kx::NodeType* type = kx::findNodeType(o.node_type);
    if (type == nullptr || (!o.list && type->kind() != KX_NODE_PROCEDURAL)) {
        return fail(kExitUsage, std::string(type == nullptr ? "unknown node type '"
                                                            : "not a procedural node type '") +
                                    o.node_type + "' (known: " + proceduralTypeNames() + ")");
    }
    if (o.list) {
        std::fputs(listText({type}).c_str(), stdout);
        return 0;
    }

    // Its parameters: every value is checked before anything is expanded.
    kx::NodePtr node = kx::createNode(type->name());
    if (!node)
        return fail(kExitRuntime, "cannot create a node of type '" + type->name() + "'");
    for (const Assignment& a : o.assignments) {
        const int index = type->findParam(a.name);
        if (index < 0) {
            return fail(kExitUsage, "'" + a.text + "': " + type->name() + " has no parameter '" +
                                        a.name + "' (valid: " + paramNames(*type) + ")");
        }
        const kx::ParamDecl& decl = type->params()[static_cast<std::size_t>(index)];
        const std::optional<ValueKind> kind = valueKindOf(decl.type);
        if (!kind) {
            return fail(kExitUsage, "'" + a.text + "': " + a.name + " is an " +
                                        kx::typeName(decl.type) +
                                        " and cannot be set from the command line");
        }
        const ValueParse parsed = parseValue(*kind, a.value);
        if (!parsed.value)
            return fail(kExitUsage, "'" + a.text + "': " + parsed.error);
        if (std::optional<std::string> why = checkLimits(type->name(), a.name, *parsed.value)) {
            return fail(kExitUsage, "'" + a.text + "': " + *why);
        }
        if (!setValue(*node, a.name, *parsed.value)) {
            return fail(kExitUsage, "'" + a.text + "': refused by the node type");
        }
    }

    // Outputs.
    AtomicFile ply;
    AtomicFile png;
    std::string error;
    if (!o.output.empty() && !openOutput(ply, o.output, error))
        return fail(kExitRuntime, error);
    if (!o.preview.empty() && !openOutput(png, o.preview, error))
        return fail(kExitRuntime, error);

    // Expansion.
    const int jobs = o.jobs > 0 ? o.jobs : hardwareThreads();
    ProgressReporter progress(stderr, isTerminal(stderr), "kxrun: expanding " + type->name());
    kx::ExpandOptions options;
    options.jobs = jobs;
    options.on_progress = [&progress](int done, int total) { progress.update(done, total); };
    const auto t_expand = std::chrono::steady_clock::now();
    kx::ExpandResult result;
    {
        StdoutSilencer silence(o.quiet);
        result = kx::expand(*node, options);
    }
    RunSummary summary;
    summary.expand_seconds = secondsSince(t_expand);
    progress.finish();
    if (!result.ok)
        return fail(kExitRuntime, "expanding " + type->name() + " failed: " + result.error);

    // The cloud, in index order of the output nodes.
    PointCloud cloud;
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        const kx::NodePtr& out = result.nodes[i];
        if (!out)
            continue;
        ++summary.output_nodes;
        const kx::NodeType& t = out->type();
        const int points_index = t.findParam("points");
        if (points_index < 0 ||
            t.params()[static_cast<std::size_t>(points_index)].type != kx::ParamType::Array) {
            std::fprintf(stderr,
                         "kxrun: output node %zu is a '%s' without a points array; skipped\n", i,
                         t.name().c_str());
            continue;
        }
        const kx::Array* array = out->getArray("points");
        if (array == nullptr || array->elementType() != KX_TYPE_VECTOR)
            continue;
        PointBlock block;
        block.points = array->vectors();
        block.count = static_cast<std::size_t>(array->count()) * array->keys();
        const int radius_index = t.findParam("radius");
        if (radius_index >= 0 &&
            t.params()[static_cast<std::size_t>(radius_index)].type == kx::ParamType::Float) {
            block.radius = out->getFlt("radius");
        }
        cloud.push_back(block);
    }
    summary.points = pointCount(cloud);
    summary.chunks = result.num_nodes;
    const int grid_index = type->findParam("gridsize");
    if (grid_index >= 0 &&
        type->params()[static_cast<std::size_t>(grid_index)].type == kx::ParamType::Int) {
        const double g = node->getInt("gridsize");
        summary.samples = g * g * g;
    }

    if (!o.output.empty()) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!writePly(ply.stream(), outputComments(*node, cloud), cloud)) {
            ply.discard();
            return fail(kExitRuntime, "cannot write " + o.output + ": write failed");
        }
        if (!ply.commit(error))
            return fail(kExitRuntime, error);
        summary.ply_seconds = secondsSince(t0);
    }
    if (!o.preview.empty()) {
        const auto t0 = std::chrono::steady_clock::now();
        PreviewSettings settings;
        settings.width = o.width;
        settings.height = o.height;
        // One set of threads for drawing and for compressing.
        WorkerPool pool(hardwareThreads());
        Image image;
        try {
            image = renderPreview(cloud, settings, pool);
        } catch (const std::exception& e) {
            return fail(kExitRuntime, "cannot draw " + o.preview + ": " + e.what());
        }
        if (!writePng(png.stream(), image, pool)) {
            png.discard();
            return fail(kExitRuntime, "cannot write " + o.preview + ": write failed");
        }
        if (!png.commit(error))
            return fail(kExitRuntime, error);
        summary.preview_seconds = secondsSince(t0);
    }

    summary.peak_memory_bytes = peakMemoryBytes();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", summaryLine(summary).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Options options;
    try {
        options = parseArgs(args);
    } catch (const UsageError& e) {
        return fail(kExitUsage, e.what());
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kxrun %s (host interface %s)\n", KXRUN_VERSION, KX_VERSION);
        return 0;
    }
    return run(options);
}
