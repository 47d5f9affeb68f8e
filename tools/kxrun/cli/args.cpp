#include "cli/args.hpp"

#include "cli/part_options.hpp"
#include "cli/surface_options.hpp"
#include "cli/view_args.hpp"
#include "writers/formats.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <unordered_set>

namespace kxrun {
namespace {

// A whole positive decimal number with nothing around it; false otherwise.
bool parsePositive(std::string_view text, int max, int& out)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 1 && out <= max;
}

std::string quoted(std::string_view s)
{
    return "'" + std::string(s) + "'";
}

void setOnce(std::string& slot, const std::string& option, const std::string& value)
{
    if (!slot.empty())
        throw UsageError(option + ": given twice");
    if (value.empty())
        throw UsageError(option + ": expected a file name, got an empty one");
    slot = value;
}

// A PLY property name every reader takes, and not one of the others.
bool isPropertyName(std::string_view name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    for (std::string_view taken : {"x", "y", "z", "red", "green", "blue"}) {
        if (name == taken)
            return false;
    }
    return true;
}

enum class Takes { Nothing, Value };

struct KnownOption {
    std::string_view long_name;  // without "--"
    char short_name;             // 0 when none
    Takes takes;
};

constexpr KnownOption kOptions[] = {
    {"output", 'o', Takes::Value},    {"preview", 0, Takes::Value},
    {"size", 0, Takes::Value},        {"jobs", 0, Takes::Value},
    {"plugin-path", 0, Takes::Value}, {"quiet", 'q', Takes::Nothing},
    {"radius-name", 0, Takes::Value}, {"list", 0, Takes::Nothing},
    {"help", 'h', Takes::Nothing},    {"version", 0, Takes::Nothing},
    {"verbose", 'v', Takes::Nothing}, {"from", 0, Takes::Value},
    {"voxel", 0, Takes::Value},       {"shell", 0, Takes::Nothing},
    {"normals", 0, Takes::Nothing},   {"view", 0, Takes::Value},
    {"turntable", 0, Takes::Value},   {"html", 0, Takes::Value},
    {"part", 0, Takes::Value},        {"merge", 0, Takes::Nothing},
};

void addOutput(Options& o, const std::string& shown, const std::string& value)
{
    if (value.empty())
        throw UsageError(shown + ": expected a file name, got an empty one");
    if (formatFor(value) == nullptr) {
        throw UsageError(shown + ": expected a file name ending in " + knownExtensions() +
                         ", got " + quoted(value));
    }
    if (formatFor(value)->make == nullptr) {
        const OutputFormat& f = *formatFor(value);
        throw UsageError(shown + ": this kxrun was built without " + std::string(f.library) +
                         ", so it cannot write " + std::string(f.extension) + " (it writes " +
                         writableExtensions() + ")");
    }
    if (std::find(o.outputs.begin(), o.outputs.end(), value) != o.outputs.end())
        throw UsageError(shown + ": " + quoted(value) + " given twice");
    o.outputs.push_back(value);
}

// The options that aim and turn the preview's camera, and the viewer page.
bool applyViewOption(Options& o, std::string_view name, const std::string& shown,
                     const std::string& value)
{
    if (name == "view") {
        if (o.view)
            throw UsageError(shown + ": given twice");
        o.view = parseView(shown, value);
    } else if (name == "turntable") {
        if (o.turntable != 0)
            throw UsageError(shown + ": given twice");
        o.turntable = parseTurntable(shown, value);
    } else if (name == "html") {
        if (!hasExtension(value, ".html"))
            throw UsageError(shown + ": expected a file name ending in .html, got " +
                             quoted(value));
        addOutput(o, shown, value);
    } else {
        return false;
    }
    return true;
}

void apply(Options& o, std::string_view name, const std::string& shown, const std::string& value)
{
    if (applyViewOption(o, name, shown, value))
        return;
    if (name == "output") {
        addOutput(o, shown, value);
    } else if (name == "preview") {
        setOnce(o.preview, shown, value);
        if (!hasExtension(value, ".png")) {
            throw UsageError(shown + ": expected a file name ending in .png, got " + quoted(value));
        }
    } else if (name == "size") {
        std::size_t x = value.find_first_of("xX");
        int w = 0;
        int h = 0;
        if (x == std::string::npos ||
            !parsePositive(std::string_view(value).substr(0, x), kMaxImageSide, w) ||
            !parsePositive(std::string_view(value).substr(x + 1), kMaxImageSide, h)) {
            throw UsageError(shown + ": expected WIDTHxHEIGHT with each side from 1 to " +
                             std::to_string(kMaxImageSide) + ", e.g. 1024x768, got " +
                             quoted(value));
        }
        o.width = w;
        o.height = h;
        o.size_given = true;
    } else if (name == "jobs") {
        int n = 0;
        if (!parsePositive(value, kMaxJobs, n)) {
            throw UsageError(shown + ": expected a whole number from 1 to " +
                             std::to_string(kMaxJobs) + ", got " + quoted(value));
        }
        o.jobs = n;
    } else if (name == "radius-name") {
        if (!isPropertyName(value)) {
            throw UsageError(shown +
                             ": expected a name of letters, digits and '_' that starts with a "
                             "letter or '_' and is none of x, y, z, red, green, blue, got " +
                             quoted(value));
        }
        o.radius_name = value;
    } else if (name == "plugin-path") {
        if (value.empty())
            throw UsageError(shown + ": expected a file or folder, got an empty path");
        o.plugin_paths.push_back(value);
    } else if (name == "from") {
        setOnce(o.from, shown, value);
    } else if (name == "voxel") {
        o.voxel = parseVoxelSize(shown, value);
    } else if (name == "part") {
        if (o.part)
            throw UsageError(shown + ": given twice");
        o.part = parsePart(shown, value);
    } else if (name == "merge") {
        o.merge = true;
    } else if (name == "shell") {
        o.shell = true;
    } else if (name == "normals") {
        o.normals = true;
    } else if (name == "quiet") {
        o.quiet = true;
    } else if (name == "verbose") {
        o.verbose = true;
    } else if (name == "list") {
        o.list = true;
    } else if (name == "help") {
        o.help = true;
    } else if (name == "version") {
        o.version = true;
    }
}

// Reads the option at args[i] (and its value, advancing i past it).
void parseOption(const std::vector<std::string>& args, std::size_t& i, Options& o)
{
    const std::string& arg = args[i];
    const KnownOption* known = nullptr;
    std::string shown;
    std::string inline_value;
    bool has_inline = false;
    if (arg[1] == '-') {
        std::string_view body = std::string_view(arg).substr(2);
        std::size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        if (eq != std::string_view::npos) {
            has_inline = true;
            inline_value = std::string(body.substr(eq + 1));
        }
        for (const KnownOption& s : kOptions) {
            if (s.long_name == name)
                known = &s;
        }
        shown = "--" + std::string(name);
    } else {
        for (const KnownOption& s : kOptions) {
            if (arg.size() == 2 && s.short_name != 0 && s.short_name == arg[1])
                known = &s;
        }
        shown = arg;
    }
    if (known == nullptr)
        throw UsageError("unknown option " + quoted(shown) + " (kxrun --help lists the options)");
    std::string value;
    if (known->takes == Takes::Value) {
        if (has_inline)
            value = inline_value;
        else if (i + 1 < args.size())
            value = args[++i];
        else
            throw UsageError(shown + ": missing its value");
    } else if (has_inline) {
        throw UsageError(shown + ": takes no value, got " + quoted(inline_value));
    }
    apply(o, known->long_name, shown, value);
}

// The node type, then name=value assignments, each name at most once.
void parsePositional(const std::vector<std::string>& positional, Options& o)
{
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < positional.size(); ++i) {
        const std::string& arg = positional[i];
        if (i == 0 && o.from.empty()) {
            if (arg.find('=') != std::string::npos) {
                throw UsageError("expected NODE_TYPE before the name=value arguments, got " +
                                 quoted(arg));
            }
            o.node_type = arg;
            continue;
        }
        std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("expected name=value after the node type, got " + quoted(arg));
        std::string name = arg.substr(0, eq);
        if (!seen.insert(name).second)
            throw UsageError(quoted(arg) + ": parameter " + quoted(name) + " is given twice");
        o.assignments.push_back(Assignment{name, arg.substr(eq + 1), arg});
    }
}

}  // namespace

Options parseArgs(const std::vector<std::string>& args)
{
    Options o;
    std::vector<std::string> positional;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-')
            positional.push_back(arg);
        else if (arg == "--")
            options_done = true;
        else
            parseOption(args, i, o);
    }
    // With --merge every positional argument is a part file.
    if (o.merge)
        o.merge_inputs = positional;
    else
        parsePositional(positional, o);

    if (o.help || o.version)
        return o;
    if (o.merge) {
        checkMergeOptions(o);
        return o;
    }
    if (o.list) {
        if (!o.assignments.empty()) {
            throw UsageError("--list takes at most a node type, got " +
                             quoted(o.assignments.front().text));
        }
        return o;
    }
    if (!o.from.empty() && o.list)
        throw UsageError("--from repeats a run; it cannot be given with --list");
    if (o.node_type.empty() && o.from.empty())
        throw UsageError("missing NODE_TYPE (kxrun --list shows the node types)");
    checkPartOptions(o);
    checkSurfaceOptions(o);
    checkTurntable(o);
    return o;
}

std::string usageText()
{
    return "usage: kxrun [options] NODE_TYPE [name=value ...]\n"
           "       kxrun --from FILE [name=value ...] [options]\n"
           "       kxrun --merge PART.ply ... -o FILE.ply\n"
           "\n"
           "Expands one procedural node of type NODE_TYPE with the given parameter\n"
           "values and writes the points it produces.\n"
           "\n"
           "options:\n"
           "  -o, --output FILE       write an output, of the format its extension names\n"
           "                          (may repeat)\n"
           "      --preview FILE.png  write a shaded picture of the points\n"
           "      --radius-name NAME  name of the PLY's radius property (default radius;\n"
           "                          scalar_radius for CloudCompare, pscale for VFX tools)\n" +
           surfaceOptionsHelp() +
           "      --size WxH          size of the picture (default 1024x1024)\n"
           "      --jobs N            chunks expanded at once (default: the machine's\n"
           "                          cores; 1 expands them one after another)\n"
           "  -v, --verbose           show the plug-in's own output (hidden by default)\n"
           "  -q, --quiet             nothing on standard error but errors: no progress,\n"
           "                          summary or warnings\n"
           "      --from FILE         repeat the run recorded in FILE, a .ply or preview\n"
           "                          .png kxrun wrote: its node type and parameters, any\n"
           "                          name=value given replacing the recorded one\n"
           "      --part K/N          expand only the K-th of N shares of the node's chunks\n"
           "                          and write it as a part file (.ply only)\n"
           "      --merge PART...     join the part files of one run into the file the\n"
           "                          whole run writes (-o FILE.ply)\n"
           "      --plugin-path PATH  also load plug-ins from PATH, a file or a folder\n"
           "                          (may repeat)\n"
           "      --list [NODE_TYPE]  list node types with every parameter's type and\n"
           "                          default\n"
           "  -h, --help              show this text\n"
           "      --version           show the version\n"
           "\n"
           "Values: int (200), float (0.05), bool (true/false, 1/0, on/off),\n"
           "vector (x,y,z such as -0.2,1.0,0.2). A float too small for single precision\n"
           "(1e-50) is taken as the nearest float, 0; one too large is refused.\n"
           "\n"
           "Output formats:\n" +
           formatsHelp() +
           "\n"
           "Plug-ins are loaded from the folder kxrun is in and from ../lib/bulbscatter\n"
           "beside it. Exit status: 0 done, 1 run-time failure, 2 bad command line.\n";
}

}  // namespace kxrun
