// Where a preview PNG keeps the run that drew it, shared by the writer of
// the picture and the reader of --from.
#pragma once

namespace kxrun {

// The keyword of the preview's text chunk that holds the recorded lines.
inline constexpr const char* kRunTextKeyword = "Comment";

}  // namespace kxrun
