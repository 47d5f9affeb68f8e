// The spheres' surface between the expansion and the writers, in a run that
// builds one (a .vdb, .obj or .stl output, --shell or --normals).
//
// The chunks are kept as they come, in chunk order. Once the last chunk is
// in, the surface is built slab by slab across x: each slab's mesh goes to
// the writers of meshes, and each chunk goes to the writers of points as
// soon as the slabs holding its points are built: with --shell only its
// spheres that reach the surface, and always with the surface's outward
// normal at each centre. The whole level set, for the writers that read
// it, comes last.
#pragma once

#include "base/point_block.hpp"
#include "cli/args.hpp"
#include "cli/progress.hpp"
#include "writers/writer.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace kxrun {

class SurfaceStage {
public:
    virtual ~SurfaceStage() = default;

    // Each chunk with points, in chunk order. Its points must stay valid
    // until finish().
    virtual void add(const PointBlock& chunk) = 0;

    // True: the surface reads the chunks again while it is built.
    virtual bool keepsChunks() const = 0;

    // Finishes the surface and feeds `writers` as described above; throws
    // RunFailure when a writer fails. Blocks given to writers that keep
    // them stay valid while the stage lives.
    // `on_progress` (may be empty) hears of the steps done of the total.
    virtual void finish(const std::vector<WriterPtr>& writers, RunSummary& summary,
                        const std::function<void(int done, int total)>& on_progress) = 0;
};

// The stage `o` asks for, or null when the run builds no surface. The
// outputs that keep the run's record get `run`'s. Throws RunFailure when
// the surface module is not there to build it.
std::unique_ptr<SurfaceStage> makeSurfaceStage(const Options& o, const RunDescription& run);

}  // namespace kxrun
