// A plug-in's description file: what its node types say of their
// parameters, for a plug-in that does not make the description calls
// itself. It lies beside the plug-in with the same name and the extension
// ".kxdesc" (bulbscatter.so, bulbscatter.kxdesc) and means exactly what
// the calls mean.
//
// The format is read strictly, so that a mistake is found rather than
// half-applied. UTF-8 text, at most 65536 bytes, lines of at most 1024
// bytes ending in a line feed, no other control characters (no tabs, no
// carriage returns). Blank lines and lines starting with '#' are ignored.
// Fields are separated by exactly one space; the last field of a line is
// the rest of it.
//
//   kxdesc 1                       first line: the format and its version
//   type NAME                      the statements below describe node type NAME
//   text PARAM ONE LINE            what PARAM does (KxNodeParamDescribe's text)
//   range PARAM SENSIBLE VALUES    e.g. "16 to 1000" (its range)
//   limits PARAM MIN MAX WHY       hard limits (KxNodeParamLimits); MIN and MAX
//                                  are decimal numbers, or -inf and inf
//   work UNIT PARAM [PARAM ...]    the work of a node (KxNodeWork)
//
// A parameter is described once per file, each of its statements at most
// once; a range needs a text. A file that breaks a rule is reported and
// its node types show types and defaults only; a missing file is no fault.
#pragma once

#include "param_list.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx::detail {

struct DescriptionStatement {
    int line = 0;
    std::string keyword;  // "text", "range", "limits" or "work"
    std::string param;    // the parameter, or for "work" the unit
    std::string text;     // text, range or why
    double min = 0.0;
    double max = 0.0;
    std::vector<std::string> factors;
};

struct TypeDescription {
    int line = 0;  // of its "type" statement
    std::string type;
    std::vector<DescriptionStatement> statements;
};

// Why a file, or one node type's part of it, is not used; `line` is 0 when
// the fault is the file's as a whole.
struct DescriptionFault {
    int line = 0;
    std::string why;
};

struct DescriptionFile {
    std::filesystem::path path;
    bool present = false;
    std::optional<DescriptionFault> fault;  // malformed: `types` is then empty
    std::vector<TypeDescription> types;
};

// "PATH:LINE: why" (or "PATH: why"), for messages.
std::string faultLine(const std::filesystem::path& path, const DescriptionFault& fault);

// The description file of the plug-in `module`.
std::filesystem::path descriptionPathFor(const std::filesystem::path& module);

// Reads and checks the syntax of `path`; not present when there is none.
DescriptionFile readDescriptionFile(const std::filesystem::path& path);

// The description of `type` in `file`, or null.
const TypeDescription* findDescription(const DescriptionFile& file, const std::string& type);

// Applies `description` to the declarations in `list`: all of it, or with
// the reason nothing at all.
std::optional<DescriptionFault> applyDescription(const TypeDescription& description, KtList& list);

}  // namespace kx::detail
