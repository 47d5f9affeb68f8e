/*
 * Turns the words of a command line into one Options value, or throws a UsageError whose text
 * names the argument at fault. parseArgs walks the words once: parseOption looks an option up in
 * kOptionTable and calls that row's apply function, while the other words are set aside. They are
 * interpreted only after the walk, because --merge and --from change what they mean and may come
 * last. Checks that compare options with each other run at the very end, on the filled Options, so
 * the order of the options does not matter to them. The same table is printed by usageText, which
 * keeps the parser and the help text in step.
 */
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
    // from_chars accepts a leading minus for an int, so the first character has to be a digit. The
    // cast matters because isdigit is undefined for negative char values, which bytes above 127
    // can be.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    const char* end = text.data() + text.size();
    // With max 240, "24" gives 24; "24x" stops before the end, "0" is below 1, "241" is above max,
    // and "99999999999" overflows int and sets ec. The number is stored before the range test, so
    // `out` may be changed even when the result is false.
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 1 && out <= max;
}

std::string quoted(std::string_view s)
{
    return "'" + std::string(s) + "'";
}

// For options held in a plain string, where an empty slot means "not given yet". That is why an
// empty value is refused: once stored, it would look like an absent option, and a second use would
// go unnoticed.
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
    // ASCII letters, digits and underscore pass in the default C locale. A blank inside the name
    // would split the property line of the PLY header into too many words.
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    // The normals are named whether or not this run writes them: a run
    // repeated with --from may build the surface, and a property twice is
    // a file no reader takes.
    for (std::string_view taken : {"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue"}) {
        if (name == taken)
            return false;
    }
    return true;
}

// Shared by -o and --html, so a file named through both is caught as a duplicate. The checks run
// from the general to the particular: a known extension first, then a format this build can write,
// then a name not used before.
void addOutput(Options& o, const std::string& shown, const std::string& value)
{
    if (value.empty())
        throw UsageError(shown + ": expected a file name, got an empty one");
    if (formatFor(value) == nullptr) {
        throw UsageError(shown + ": expected a file name ending in " + knownExtensions() +
                         ", got " + quoted(value));
    }
    // A format can be known and yet have no `make`, when its library was left out of the build.
    // The null test above has to come first, since this line dereferences the row.
    if (formatFor(value)->make == nullptr) {
        const OutputFormat& f = *formatFor(value);
        throw UsageError(shown + ": this kxrun was built without " + std::string(f.library) +
                         ", so it cannot write " + std::string(f.extension) + " (it writes " +
                         writableExtensions() + ")");
    }
    // Names are compared as typed, without resolving paths. Two equal names would have one output
    // write over the other.
    if (std::find(o.outputs.begin(), o.outputs.end(), value) != o.outputs.end())
        throw UsageError(shown + ": " + quoted(value) + " given twice");
    o.outputs.push_back(value);
}

void applyPreview(Options& o, const std::string& shown, const std::string& value)
{
    // The name is stored before its extension is checked. A refusal still leaves nothing behind,
    // because the exception leaves parseArgs and its local Options goes with it.
    setOnce(o.preview, shown, value);
    if (!hasExtension(value, ".png"))
        throw UsageError(shown + ": expected a file name ending in .png, got " + quoted(value));
}

// One view, or keys of views that move over the frames; o.view holds the
// first key's, for the checks that only ask whether a view was given.
void applyView(Options& o, const std::string& shown, const std::string& value)
{
    // o.view is set for a single view and for keys alike, so this one test catches a repeat of
    // either form.
    if (o.view)
        throw UsageError(shown + ": given twice");
    if (!isKeyed(value)) {
        o.view = parseView(shown, value);
        return;
    }
    // parseKeys gets a callback that reads the view at one key, and the wording of what a key
    // should look like. Each view becomes four numbers in the fixed order azimuth, elevation,
    // zoom, field of view, including those the user left out, so the keys have equal length and
    // can be blended number by number.
    o.view_keys = parseKeys(
        shown, value,
        [&shown](const std::string& text) -> std::optional<std::vector<double>> {
            try {
                const CameraView v = parseView(shown, text);
                return std::vector<double>{v.azimuth, v.elevation, v.zoom, v.fov};
            } catch (const UsageError&) {
                // A view that parseView refuses is handed back as an empty optional, so its
                // UsageError, worded for a single view, does not escape from here.
                return std::nullopt;
            }
        },
        "AZIMUTH,ELEVATION[,ZOOM[,FOV]] as --view takes it");
    // The indices follow the order in which the callback above packs the numbers; a change to one
    // needs the same change to the other.
    const std::vector<double>& first = o.view_keys->values.front();
    o.view = CameraView{static_cast<float>(first[0]), static_cast<float>(first[1]),
                        static_cast<float>(first[2]), static_cast<float>(first[3])};
}

void applyFrames(Options& o, const std::string& shown, const std::string& value)
{
    if (o.frames)
        throw UsageError(shown + ": given twice");
    o.frames = parseFrames(shown, value);
}

void applyFps(Options& o, const std::string& shown, const std::string& value)
{
    // o.fps is written directly, so its default of 24 stays only while --fps is absent. A repeated
    // --fps is allowed and the last one counts.
    if (!parsePositive(value, kMaxFps, o.fps)) {
        throw UsageError(shown + ": expected a whole number of frames a second from 1 to " +
                         std::to_string(kMaxFps) + ", got " + quoted(value));
    }
    // The value alone cannot tell "--fps 24" from the default, hence the separate flag.
    o.fps_given = true;
}

void applyTurntable(Options& o, const std::string& shown, const std::string& value)
{
    // 0 stands for "no turntable", so the test for a repeat works only as long as parseTurntable
    // never returns 0 for an accepted value.
    if (o.turntable != 0)
        throw UsageError(shown + ": given twice");
    o.turntable = parseTurntable(shown, value);
}

void applyHtml(Options& o, const std::string& shown, const std::string& value)
{
    // addOutput would accept other known extensions too, so the narrower rule for --html has to be
    // applied before it.
    if (!hasExtension(value, ".html"))
        throw UsageError(shown + ": expected a file name ending in .html, got " + quoted(value));
    addOutput(o, shown, value);
}

void applyHtmlPoints(Options& o, const std::string& shown, const std::string& value)
{
    // Parsed into a local int because the option is an optional size_t. While the optional stays
    // empty, a later reader can tell that no budget was asked for, even though the default is also
    // a number one could type.
    int n = 0;
    if (o.html_points)
        throw UsageError(shown + ": given twice");
    if (!parsePositive(value, kMaxHtmlPoints, n)) {
        throw UsageError(shown +
                         ": expected the most points the viewer page holds, a whole number from "
                         "1 to " +
                         std::to_string(kMaxHtmlPoints) + ", got " + quoted(value));
    }
    o.html_points = static_cast<std::size_t>(n);
}

void applyRadiusName(Options& o, const std::string& shown, const std::string& value)
{
    // The name goes into the PLY header next to the other properties, so a bad one is refused
    // here, before a run is spent on it.
    if (!isPropertyName(value)) {
        throw UsageError(
            shown +
            ": expected a name of letters, digits and '_' that starts with a "
            "letter or '_' and is none of x, y, z, nx, ny, nz, red, green, blue, got " +
            quoted(value));
    }
    o.radius_name = value;
}

void applySize(Options& o, const std::string& shown, const std::string& value)
{
    // Splits at the first x of either case: "1024x768" gives "1024" and "768". In "1x2x3" the
    // second piece is "2x3", which parsePositive refuses, and "x768" fails on its empty first
    // piece.
    std::size_t x = value.find_first_of("xX");
    int w = 0;
    int h = 0;
    // The npos test must stay first: with npos, x + 1 wraps to 0 and the second piece would be the
    // whole text.
    if (x == std::string::npos ||
        !parsePositive(std::string_view(value).substr(0, x), kMaxImageSide, w) ||
        !parsePositive(std::string_view(value).substr(x + 1), kMaxImageSide, h)) {
        throw UsageError(shown + ": expected WIDTHxHEIGHT with each side from 1 to " +
                         std::to_string(kMaxImageSide) + ", e.g. 1024x768, got " + quoted(value));
    }
    // Width and height are set together, only after both sides have passed.
    o.width = w;
    o.height = h;
    o.size_given = true;
}

void applyJobs(Options& o, const std::string& shown, const std::string& value)
{
    // Only numbers from 1 up are accepted, so o.jobs == 0 keeps its meaning of "not given". A
    // repeated --jobs replaces the earlier one.
    int n = 0;
    if (!parsePositive(value, kMaxJobs, n)) {
        throw UsageError(shown + ": expected a whole number from 1 to " + std::to_string(kMaxJobs) +
                         ", got " + quoted(value));
    }
    o.jobs = n;
}

void applyPluginPath(Options& o, const std::string& shown, const std::string& value)
{
    // Only emptiness is checked here; whether the path exists is not looked at while parsing.
    if (value.empty())
        throw UsageError(shown + ": expected a file or folder, got an empty path");
    o.plugin_paths.push_back(value);
}

using Unused = const std::string&;

// Every option, in the order --help and the README list them. A new option
// is one row here (and its field in Options): the parser, --help and the
// test against the README's table all read this.
const std::vector<OptionRow> kOptionTable = {
    {"output", 'o', "FILE", Takes::Value,
     "write an output, of the format its extension names\n(may repeat)", addOutput},
    {"shell", 0, "", Takes::Nothing,
     "keep only the spheres that can be seen from outside\n(in every output of spheres, the "
     "picture too)",
     [](Options& o, Unused, Unused) { o.shell = true; }},
    {"normals", 0, "", Takes::Nothing,
     "give the PLY outward normals nx ny nz (as every run\nthat builds the surface does)",
     [](Options& o, Unused, Unused) { o.normals = true; }},
    // The default voxel size is the surface library's (defaultVoxelSize).
    {"voxel", 0, "SIZE", Takes::Value,
     "voxel size of the surface in scene units (default: a\nthird of the spheres' diameter, "
     "radius / 1.5)",
     [](Options& o, const std::string& shown, const std::string& value) {
         o.voxel = parseVoxelSize(shown, value);
     }},
    // The defaults are those of cli/surface_options.hpp.
    {"smooth", 0, "N", Takes::Value,
     "passes of the filter that smooths the mesh (0 to 16,\ndefault 2; 0 meshes the spheres "
     "themselves)",
     [](Options& o, const std::string& shown, const std::string& value) {
         o.smooth = parseSmoothing(shown, value);
     }},
    {"adaptivity", 0, "A", Takes::Value,
     "how far the mesher merges flat cells into larger\nfaces, 0 (none) to 1 (default 0.1)",
     [](Options& o, const std::string& shown, const std::string& value) {
         o.adaptivity = parseAdaptivity(shown, value);
     }},
    {"min-part", 0, "VOXELS", Takes::Value,
     "drop loose parts of the mesh enclosing fewer voxels\n(default 27; 0 keeps every part)",
     [](Options& o, const std::string& shown, const std::string& value) {
         o.min_part = parseMinPart(shown, value);
     }},
    {"up", 0, "AXIS", Takes::Value,
     "up axis of the OBJ, y or z (default y, as OBJ readers\nexpect; z keeps the scene's own "
     "axes)",
     [](Options& o, const std::string& shown, const std::string& value) {
         // z_up is false both for "--up y" and without --up, so up_given records that the option
         // was typed.
         o.z_up = parseUpAxis(shown, value);
         o.up_given = true;
     }},
    {"preview", 0, "FILE.png", Takes::Value, "write a shaded picture of the points", applyPreview},
    {"view", 0, "AZ,EL[,ZOOM[,FOV]]", Takes::Value,
     "aim the picture's camera: degrees about the vertical\naxis from +x, degrees above the "
     "horizon (-90 to 90),\na zoom above 0 (default 40,28,1) and a perspective\ncamera's "
     "field of view in degrees (0, the default:\northographic)",
     applyView},
    {"turntable", 0, "N", Takes::Value,
     "N pictures (1 to 360) turning once about the\nvertical axis; the last run of # in the "
     "--preview\nname becomes the frame number (turn.####.png)",
     applyTurntable},
    {"frames", 0, "A-B[:STEP]", Takes::Value,
     "run the node once per frame, A to B (every STEP-th),\nor one frame N (frames 1 to 100000); "
     "the last run\nof # in each name becomes the frame number; a\nparameter or --view given as "
     "keys moves over the\nframes: power=2@1,12@120, eased with ~smooth at\nthe end",
     applyFrames},
    {"skip-existing", 0, "", Takes::Nothing,
     "with --frames: keep every frame whose outputs all\nexist and record exactly that frame's run",
     [](Options& o, Unused, Unused) { o.skip_existing = true; }},
    {"fps", 0, "N", Takes::Value, "frames a second of a movie (.mp4, .webm; default 24)", applyFps},
    {"html", 0, "FILE.html", Takes::Value, "write the viewer page, the same as -o FILE.html",
     applyHtml},
    {"html-points", 0, "N", Takes::Value,
     "the most points the viewer page holds (default\n2000000); a larger cloud's page holds an "
     "evenly\nspread subset of N",
     applyHtmlPoints},
    {"radius-name", 0, "NAME", Takes::Value,
     "name of the PLY's radius property (default radius;\nscalar_radius for CloudCompare, "
     "pscale for VFX tools)",
     applyRadiusName},
    {"size", 0, "WxH", Takes::Value, "size of the picture and of a movie's (default\n1024x1024)",
     applySize},
    {"jobs", 0, "N", Takes::Value,
     "chunks expanded at once (default: the machine's\ncores; 1 expands them one after "
     "another)",
     applyJobs},
    {"verbose", 'v', "", Takes::Nothing, "show the plug-in's own output (hidden by default)",
     [](Options& o, Unused, Unused) { o.verbose = true; }},
    {"quiet", 'q', "", Takes::Nothing,
     "nothing on standard error but errors: no progress,\nsummary or warnings",
     [](Options& o, Unused, Unused) { o.quiet = true; }},
    {"from", 0, "FILE", Takes::Value,
     "repeat the run recorded in FILE, a .ply or preview\n.png kxrun wrote: its node type and "
     "parameters, any\nname=value given replacing the recorded one",
     [](Options& o, const std::string& shown, const std::string& value) {
         setOnce(o.from, shown, value);
     }},
    {"part", 0, "K/N", Takes::Value,
     "expand only the K-th of N shares of the node's\nchunks, written as a part file (.ply only)",
     [](Options& o, const std::string& shown, const std::string& value) {
         // PartChoice sits in an optional, so its presence marks the first use and no special K or
         // N is needed.
         if (o.part)
             throw UsageError(shown + ": given twice");
         o.part = parsePart(shown, value);
     }},
    {"merge", 0, "PART...", Takes::Nothing,
     "join the part files of one run into the file the\nwhole run writes (-o FILE.ply)",
     [](Options& o, Unused, Unused) { o.merge = true; }},
    {"plugin-path", 0, "PATH", Takes::Value,
     "also load plug-ins from PATH, a file or a folder\n(may repeat)", applyPluginPath},
    // The node type after --list is an ordinary positional argument.
    {"list", 0, "[NODE_TYPE]", Takes::Nothing,
     "list node types with every parameter's type and\ndefault",
     [](Options& o, Unused, Unused) { o.list = true; }},
    {"help", 'h', "", Takes::Nothing, "show this text",
     [](Options& o, Unused, Unused) { o.help = true; }},
    {"version", 0, "", Takes::Nothing, "show the version",
     [](Options& o, Unused, Unused) { o.version = true; }},
};

// Where --help's descriptions start.
constexpr std::size_t kHelpColumn = 26;

// --help's lines for the rows of the table: "  -o, --output FILE", padded to
// the description's column (or on a line of its own when longer), and each
// further line of the description indented to that column.
std::string optionsHelp()
{
    std::string out;
    for (const OptionRow& row : kOptionTable) {
        // Rows without a short name start with six blanks, the width of "  -o, ", so the long
        // names line up in one column.
        std::string head = row.short_name != 0 ? std::string("  -") + row.short_name + ", --"
                                               : std::string("      --");
        head += row.name;
        if (!row.argument.empty())
            head += " " + std::string(row.argument);
        // The 2 keeps at least two blanks before the description. "      --radius-name NAME" is 24
        // long and just fits in 26; "      --view AZ,EL[,ZOOM[,FOV]]" is 31, so its description
        // starts on the next line.
        if (head.size() + 2 > kHelpColumn)
            head += "\n" + std::string(kHelpColumn, ' ');
        else
            head.resize(kHelpColumn, ' ');
        out += head;
        std::string_view help = row.help;
        // Each round emits the text up to a newline and cuts it off the view, leaving the last
        // line, which has no newline of its own, for the append after the loop. A '\n' at the end
        // of a row's help would therefore print an extra, blank-looking line.
        for (std::size_t nl; (nl = help.find('\n')) != std::string_view::npos;) {
            out += std::string(help.substr(0, nl)) + "\n" + std::string(kHelpColumn, ' ');
            help.remove_prefix(nl + 1);
        }
        out += std::string(help) + "\n";
    }
    return out;
}

// Reads the option at args[i] (and its value, advancing i past it).
void parseOption(const std::vector<std::string>& args, std::size_t& i, Options& o)
{
    const std::string& arg = args[i];
    const OptionRow* known = nullptr;
    std::string shown;
    std::string inline_value;
    bool has_inline = false;
    if (arg[1] == '-') {
        std::string_view body = std::string_view(arg).substr(2);
        // Only the first '=' splits: "--size=800x600" gives the name "size" and the value
        // "800x600". Without one, eq is npos and substr(0, npos) takes the whole body as the name.
        std::size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        if (eq != std::string_view::npos) {
            // Kept apart from the text because "--from=" does carry a value, an empty one. It must
            // reach the row's own check and not swallow the next argument.
            has_inline = true;
            inline_value = std::string(body.substr(eq + 1));
        }
        for (const OptionRow& s : kOptionTable) {
            // Long names have to match in full; abbreviations are not looked for.
            if (s.name == name)
                known = &s;
        }
        shown = "--" + std::string(name);
    } else {
        for (const OptionRow& s : kOptionTable) {
            // A short option stands alone: "-qv" and "-j4" are longer than two characters, match
            // no row and are reported as unknown.
            if (arg.size() == 2 && s.short_name != 0 && s.short_name == arg[1])
                known = &s;
        }
        shown = arg;
    }
    if (known == nullptr)
        throw UsageError("unknown option " + quoted(shown) + " (kxrun --help lists the options)");
    std::string value;
    if (known->takes == Takes::Value) {
        // The next argument is taken whatever it looks like, so "--view -30,10" works although the
        // value starts with a dash. Advancing i here makes the loop in parseArgs skip that value.
        if (has_inline)
            value = inline_value;
        else if (i + 1 < args.size())
            value = args[++i];
        else
            throw UsageError(shown + ": missing its value");
    } else if (has_inline) {
        throw UsageError(shown + ": takes no value, got " + quoted(inline_value));
    }
    // `shown` holds the option as typed, without its value, so messages from the apply functions
    // name "-o" or "--output" as the user wrote it.
    known->apply(o, shown, value);
}

// The node type, then name=value assignments, each name at most once.
void parsePositional(const std::vector<std::string>& positional, Options& o)
{
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < positional.size(); ++i) {
        const std::string& arg = positional[i];
        // With --from the recorded run supplies the node type, so even the first argument has to
        // be an assignment. This needs o.from to be final, which is why parsePositional runs after
        // the option loop.
        if (i == 0 && o.from.empty()) {
            if (arg.find('=') != std::string::npos) {
                throw UsageError("expected NODE_TYPE before the name=value arguments, got " +
                                 quoted(arg));
            }
            o.node_type = arg;
            continue;
        }
        // Splits at the first '=', so a value may contain more of them: "a=b=c" is parameter "a"
        // with value "b=c". An empty value passes here, an empty name does not.
        std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("expected name=value after the node type, got " + quoted(arg));
        std::string name = arg.substr(0, eq);
        if (!seen.insert(name).second)
            throw UsageError(quoted(arg) + ": parameter " + quoted(name) + " is given twice");
        o.assignments.push_back(Assignment{name, arg.substr(eq + 1), arg});
    }
}

// With more than one frame every name needs a run of '#' for the frame
// number, or the frames would overwrite each other; keys need frames.
void checkFrames(const Options& o)
{
    // Without --frames there is one run. The count comes from the expanded list, so a range that
    // holds a single frame needs no '#' either.
    const std::size_t count = o.frames ? framesOf(*o.frames).size() : 1;
    std::vector<std::pair<std::string, std::string>> names;  // option, name
    for (const std::string& path : o.outputs)
        names.push_back({"-o", path});
    if (!o.preview.empty())
        names.push_back({"--preview", o.preview});
    for (const auto& [option, name] : names) {
        // formatFor can return null, so both loops test the pointer before reading whole_sequence.
        // Formats with that flag put all frames in one file and are exempt from the '#' rule.
        const OutputFormat* format = formatFor(name);
        if (count > 1 && name.find('#') == std::string::npos &&
            !(format != nullptr && format->whole_sequence)) {
            throw UsageError(option +
                             ": with more than one frame the name needs a run of '#' for "
                             "the frame number, such as bulb.####.ply, got " +
                             quoted(name));
        }
    }
    // Applies with or without --frames. A separate loop, so a missing '#' in one name is reported
    // before an odd picture size for another.
    for (const auto& [option, name] : names) {
        const OutputFormat* format = formatFor(name);
        if (format != nullptr && format->whole_sequence && (o.width % 2 != 0 || o.height % 2 != 0))
            throw UsageError(option + " " + quoted(name) +
                             ": a movie's pictures need an even width and height (its colour "
                             "has half their resolution), got --size " +
                             std::to_string(o.width) + "x" + std::to_string(o.height));
    }
    // From here on the checks are for runs without frames, where keys have nothing to move over.
    if (o.frames)
        return;
    for (const Assignment& a : o.assignments) {
        if (isKeyed(a.value)) {
            throw UsageError(quoted(a.text) +
                             ": keyed values move over frames, so they need --frames "
                             "(e.g. --frames 1-120)");
        }
    }
    if (o.view_keys)
        throw UsageError("--view: keyed views move over frames, so they need --frames (e.g. "
                         "--frames 1-120)");
    if (o.skip_existing)
        throw UsageError("--skip-existing: keeps frames already made, so it needs --frames");
}

}  // namespace

const std::vector<OptionRow>& optionTable()
{
    // The table is filled during start-up, so initialisers of globals in other source files must
    // not rely on it.
    return kOptionTable;
}

Options parseArgs(const std::vector<std::string>& args)
{
    Options o;
    std::vector<std::string> positional;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and counts as positional. After "--" the rest
        // does too, even words that start with a dash.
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

    // Asking for help or the version skips the checks below, so "kxrun --help" needs no node type.
    // Errors found while reading the words, such as an unknown option, have already been thrown by
    // now.
    if (o.help || o.version)
        return o;
    // A merge has part files in place of a node type, so it gets its own check and must return
    // before the test for a missing NODE_TYPE.
    if (o.merge) {
        checkMergeOptions(o);
        return o;
    }
    if (o.list) {
        // The node type after --list is already in o.node_type, so whatever landed in the
        // assignments is one argument too many.
        if (!o.assignments.empty()) {
            throw UsageError("--list takes at most a node type, got " +
                             quoted(o.assignments.front().text));
        }
        return o;
    }
    if (!o.from.empty() && o.list)
        throw UsageError("--from repeats a run; it cannot be given with --list");
    // Either source will do. With --from alone, node_type is still empty when the Options are
    // returned.
    if (o.node_type.empty() && o.from.empty())
        throw UsageError("missing NODE_TYPE (kxrun --list shows the node types)");
    // The first check to throw decides which message the user sees, so the order of these calls is
    // also the order in which conflicts are reported.
    checkPartOptions(o);
    checkSurfaceOptions(o);
    checkTurntable(o);
    checkFrames(o);
    return o;
}

std::string usageText()
{
    // The option and format lists are generated; the synopsis, the value rules and the exit codes
    // are plain text here and have to be edited by hand when the behaviour changes.
    return "usage: kxrun [options] NODE_TYPE [name=value ...]\n"
           "       kxrun --from FILE [name=value ...] [options]\n"
           "       kxrun --merge PART.ply ... -o FILE.ply\n"
           "\n"
           "Expands one procedural node of type NODE_TYPE with the given parameter\n"
           "values and writes the points it produces.\n"
           "\n"
           "options:\n" +
           optionsHelp() +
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
