// One run as every output records it and --from reads it back: the node
// type, each parameter's typed value, the preview's view and the frame.
// The PLY keeps it as comments, the preview PNG as a text chunk and the
// viewer page in its panel, all through formatRunRecord; --from reads the
// lines back through parseRunRecord, so a value is formatted in one place
// and reads back to the same bits.
//
//   generator kxrun 1.2.0
//   node_type NAME
//   param count int 200              (one per parameter, in declaration order)
//   param "two words" float 0.5      (a name that is no plain word is quoted)
//   view 40,28,1                     (a preview's camera, when there is one)
//   frame 3                          (a frame of a sequence, when there is one)
#pragma once

#include "core/camera_view.hpp"
#include "core/run_text.hpp"
#include "core/value_parse.hpp"

#include <kx/host.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kxrun {

struct RecordedParam {
    std::string name;
    kx::ParamType type;
    std::optional<kx::Value> value;  // none for an array: no value to repeat
};

struct RunRecord {
    std::string generator;  // "kxrun VERSION" for a run of this kxrun
    std::string node_type;
    std::vector<RecordedParam> params;
    std::optional<CameraView> view;
    std::optional<long long> frame;
};

// A record's lines that do not describe a run; what() is the reason, one
// line, with anything it quotes escaped.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record of `node` as it is about to be expanded, without view or frame.
RunRecord recordOf(const kx::Node& node);

// One line per entry, in the order above.
// Null for types a command line cannot set (arrays).
std::optional<ValueKind> valueKindOf(kx::ParamType type);

std::vector<std::string> formatRunRecord(const RunRecord& record);

// The value of a parameter as its line shows it: "200", "(array)".
std::string recordedValueText(const RecordedParam& param);

// The record in `lines`; lines of other kinds (a PLY's radius) are passed
// over. Throws RecordError when they hold no record of a kxrun run or a
// line of one is malformed.
RunRecord parseRunRecord(const std::vector<std::string>& lines);

// A name as one word of a line: as it is when it is a plain word, else in
// double quotes with '"' and '\' escaped by '\' and control characters as
// escapeControls shows them (\n, \x1b, \u009b ...). Never holds a space
// outside its quotes or a control character.
std::string nameToken(std::string_view name);

// Reads a nameToken from the start of `text` and takes it off (with the
// space after it); null when there is none.
std::optional<std::string> takeNameToken(std::string_view& text);

// A parameter name as a user gives it: a quoted nameToken (as --list and
// the viewer's panel show a name that is no plain word) stands for the name
// it quotes; anything else for itself.
std::string givenName(const std::string& text);

// `text` with control characters escaped (escapeControls) and nothing
// quoted, for texts a plug-in gave (descriptions) and lines of
// files kxrun read, shown on one line.
std::string escapedText(std::string_view text);

}  // namespace kxrun
