// The spheres' surface between the expansion and the writers, in a run that
// builds one (a .vdb, .obj or .stl output, --shell or --normals).
//
// Each chunk is rasterised into the level set as it comes, in chunk order;
// where no writer takes points, the chunk can be freed right after. Once the
// last chunk is in, the level set is finished and given to the writers of
// the surface, and then every chunk goes to the writers of points: with
// --shell only its spheres that reach the surface, and always with the
// surface's outward normal at each centre.
#pragma once

#include "cli/args.hpp"
#include "cli/progress.hpp"
#include "point_block.hpp"
#include "writers/writer.hpp"

#include <memory>
#include <vector>

namespace kxrun {

class SurfaceStage {
public:
    virtual ~SurfaceStage() = default;

    // Each chunk with points, in chunk order. Its points must stay valid
    // until finish() when keepsChunks() says so.
    virtual void add(const PointBlock& chunk) = 0;

    // True when the chunks go to writers of points after the surface.
    virtual bool keepsChunks() const = 0;

    // Finishes the surface and feeds `writers` as described above; throws
    // RunFailure when a writer fails. Blocks given to writers that keep
    // them stay valid while the stage lives.
    virtual void finish(const std::vector<WriterPtr>& writers, RunSummary& summary) = 0;
};

// The stage `o` asks for, or null when the run builds no surface.
// `points_wanted`: some writer takes points.
std::unique_ptr<SurfaceStage> makeSurfaceStage(const Options& o, bool points_wanted);

}  // namespace kxrun
