// A build without the surface library: the command line has already refused
// every option and output that would need a surface.
#include "pipeline/surface_stage.hpp"

namespace kxrun {

std::unique_ptr<SurfaceStage> makeSurfaceStage(const Options&, const RunDescription&)
{
    return nullptr;
}

}  // namespace kxrun
