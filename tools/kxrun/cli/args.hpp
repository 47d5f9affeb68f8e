// The kxrun command line: `kxrun [options] NODE_TYPE [name=value ...]`.
// Options may come before or after the node type and the assignments;
// `--` ends the options.
#pragma once

#include "cli/frames.hpp"
#include "cli/keys.hpp"
#include "core/camera_view.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kxrun {

// A `name=value` argument as typed; the value is checked later against the
// node type's declarations.
struct Assignment {
    std::string name;
    std::string value;
    std::string text;  // the whole argument, for messages
};

// The viewer page's point budget: above it a page holds an evenly spread
// subset (about 12 bytes a point, so the default is a page of some 24 MB
// that a browser opens in seconds), and the most --html-points allows.
inline constexpr std::size_t kDefaultHtmlPoints = 2'000'000;
inline constexpr int kMaxHtmlPoints = 1'000'000'000;

// --part K/N: the K-th (from 1) of N shares of the node's chunks.
struct PartChoice {
    int index = 0;
    int count = 0;
};

struct Options {
    std::vector<std::string> outputs;    // -o/--output FILE, in the order given
    std::string preview;                 // --preview FILE.png; empty: no picture
    std::string radius_name = "radius";  // --radius-name NAME: the PLY radius property
    int width = 1024;                    // --size WxH
    int height = 1024;
    bool size_given = false;                 // --size was on the command line
    float voxel = 0.0f;                      // --voxel SIZE; 0: derived from the radius
    bool shell = false;                      // --shell: only the spheres that can be seen
    bool normals = false;                    // --normals: the PLY gets normals
    int smooth = -1;                         // --smooth N; -1 until set: kDefaultSmooth
    float adaptivity = -1.0f;                // --adaptivity A; -1 until set: kDefaultAdaptivity
    float min_part = -1.0f;                  // --min-part VOXELS; -1 until set: kDefaultMinPart
    bool z_up = false;                       // --up z: the OBJ keeps the scene's z up
    bool up_given = false;                   // --up was on the command line
    int jobs = 0;                            // --jobs N; 0 until set: the machine's cores
    bool quiet = false;                      // -q/--quiet: nothing on stderr but errors
    bool verbose = false;                    // -v/--verbose: the plug-in's own output shown
    bool list = false;                       // --list
    bool help = false;                       // --help
    bool version = false;                    // --version
    std::vector<std::string> plugin_paths;   // --plugin-path, in the order given
    std::string from;                        // --from FILE: repeat the run it records
    std::optional<CameraView> view;          // --view; none: the preview's own default
    std::optional<Keys> view_keys;           // --view given as keys: the view moves over frames
    int turntable = 0;                       // --turntable N: frames of a turn; 0: one picture
    std::optional<std::size_t> html_points;  // --html-points N: the viewer page's point budget
    std::optional<FrameRange> frames;        // --frames; none: one run of the node, unnumbered
    int frame = 0;                           // the frame these options make; 0: not a sequence
    bool skip_existing = false;              // --skip-existing: frames already made are kept
    int fps = 24;                            // --fps N: the movie's frame rate
    bool fps_given = false;
    std::optional<PartChoice> part;         // --part K/N; none: the whole run
    bool merge = false;                     // --merge: the positional arguments are part files
    std::vector<std::string> merge_inputs;  // the part files, with --merge
    std::string node_type;  // empty only with --list/--help/--version/--from/--merge
    std::vector<Assignment> assignments;
};

// A bad command line. what() is one line naming the argument and what was
// expected, without a program-name prefix.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether an option is followed by its value ("--jobs 4", "--jobs=4").
enum class Takes { Nothing, Value };

// One option of the command line. The parser and --help read these rows,
// and a test holds the README's table of options to them.
struct OptionRow {
    std::string_view name;      // without "--"
    char short_name;            // 0 when none
    std::string_view argument;  // as --help shows it; empty when none
    Takes takes;
    std::string_view help;  // --help's description, '\n' between its lines
    // Sets the option in `o`; throws UsageError naming `shown` (the option
    // as typed) for a value it cannot take.
    void (*apply)(Options& o, const std::string& shown, const std::string& value);
};

// Every option, in --help's order.
const std::vector<OptionRow>& optionTable();

// `args` excludes the program name. Throws UsageError.
Options parseArgs(const std::vector<std::string>& args);

// The text of --help.
std::string usageText();

// Largest accepted --size side and --jobs.
inline constexpr int kMaxImageSide = 16384;
inline constexpr int kMaxJobs = 4096;
// Highest --fps.
inline constexpr int kMaxFps = 240;
// Largest N of --part K/N.
inline constexpr int kMaxParts = 100000;

}  // namespace kxrun
