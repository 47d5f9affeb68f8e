// The --preview outputs of a run: one picture from the asked view, or one
// per frame of a --turntable, each frame an output of its own so that all
// of them replace their targets together with the other outputs.
#pragma once

#include "cli/args.hpp"
#include "preview/preview.hpp"
#include "writers/writer.hpp"

#include <vector>

namespace kxrun {

// The camera of the picture: the preview's default view, or --view's.
PreviewSettings previewCamera(const Options& o);

// Nothing without --preview. Throws RunFailure for frame names that cannot
// be made.
std::vector<WriterPtr> previewWriters(const Options& o, const OutputSettings& settings);

}  // namespace kxrun
