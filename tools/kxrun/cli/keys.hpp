// Keyed values: a parameter (or the view) given a value at some frames and
// moving between them, `power=2@1,12@120` or `power=2@1,12@120~smooth`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kxrun {

// The suffix that eases every span between two keys in and out.
inline constexpr const char* kSmoothSuffix = "~smooth";

struct Keys {
    std::vector<int> frames;                  // rising, each at least 1
    std::vector<std::vector<double>> values;  // one per frame, as many components each
    bool smooth = false;                      // eased (smoothstep) rather than linear
};

// Whether `text` is written as keys rather than as one value.
bool isKeyed(const std::string& text);

// Reads one key's value as its components, or nothing when it is not one.
using KeyValueParser = std::function<std::optional<std::vector<double>>(const std::string&)>;

// `text` is VALUE@FRAME[,VALUE@FRAME...] with an optional ~smooth at the
// end; a VALUE may itself hold commas (a vector). Throws UsageError
// starting with `shown` for frames that do not rise, a frame keyed twice, a
// value `parse` refuses (`expected` says what one looks like) or anything
// else.
Keys parseKeys(const std::string& shown, const std::string& text, const KeyValueParser& parse,
               const std::string& expected);

// The value at `frame`: the first key's before it, the last key's after
// it, and in between moved from one key to the next, per component.
std::vector<double> valueAt(const Keys& keys, int frame);

}  // namespace kxrun
