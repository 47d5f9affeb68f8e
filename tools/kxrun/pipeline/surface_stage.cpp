#include "pipeline/surface_stage.hpp"

#include "cli/surface_options.hpp"
#include "level_set.hpp"
#include "pipeline/stages.hpp"
#include "shell.hpp"
#include "writers/surface_data.hpp"

#include <stdexcept>

namespace kxrun {
namespace {

// A chunk as the writers of points get it: the points kept and a normal
// for each. Points are a copy only when --shell dropped some.
struct SurfacedBlock {
    std::vector<KtVector> kept;
    std::vector<KtVector> normals;
    PointBlock block;
};

SurfacedBlock surfaced(const openvdb::FloatGrid& grid, const PointBlock& chunk, bool shell)
{
    SurfacedBlock out;
    out.block = chunk;
    if (shell) {
        out.kept = surface::shellPoints(grid, chunk);
        out.block.points = out.kept.data();
        out.block.count = out.kept.size();
    }
    const std::vector<openvdb::Vec3f> n =
        surface::surfaceNormals(grid, out.block.points, out.block.count);
    out.normals.reserve(n.size());
    for (const openvdb::Vec3f& v : n)
        out.normals.push_back(KtVector{v.x(), v.y(), v.z()});
    out.block.normals = out.normals.data();
    return out;
}

class LevelSetStage : public SurfaceStage {
public:
    LevelSetStage(float voxel, bool shell, bool keep) : builder_(voxel), shell_(shell), keep_(keep)
    {
    }

    void add(const PointBlock& chunk) override
    {
        builder_.add(chunk);
        if (keep_)
            chunks_.push_back(chunk);
    }

    bool keepsChunks() const override { return keep_; }

    void finish(const std::vector<WriterPtr>& writers, RunSummary& summary) override
    {
        const SurfaceData surface(builder_.finish());
        std::string error;
        for (const WriterPtr& w : writers) {
            if (w->needsSurface() && !w->addSurface(surface, error))
                throw RunFailure(kExitRuntime, error);
        }
        feedPoints(*surface.grid, writers, summary);
    }

private:
    void feedPoints(const openvdb::FloatGrid& grid, const std::vector<WriterPtr>& writers,
                    RunSummary& summary)
    {
        bool hold = false;  // some writer reads its blocks again at the end
        for (const WriterPtr& w : writers)
            hold = hold || (w->takesPoints() && w->keepsChunks());
        std::size_t kept = 0;
        std::string error;
        for (const PointBlock& chunk : chunks_) {
            SurfacedBlock s = surfaced(grid, chunk, shell_);
            kept += s.block.count;
            for (const WriterPtr& w : writers) {
                if (w->takesPoints() && s.block.count > 0 && !w->add(s.block, error))
                    throw RunFailure(kExitRuntime, error);
            }
            if (hold)
                held_.push_back(std::move(s));  // moving the vectors keeps their buffers
        }
        if (shell_)
            summary.shell_kept = kept;
    }

    surface::LevelSetBuilder builder_;
    const bool shell_;
    const bool keep_;
    PointCloud chunks_;
    std::vector<SurfacedBlock> held_;
};

}  // namespace

std::unique_ptr<SurfaceStage> makeSurfaceStage(const Options& o, bool points_wanted)
{
    if (!buildsSurface(o))
        return nullptr;
    return std::make_unique<LevelSetStage>(o.voxel, o.shell, points_wanted);
}

}  // namespace kxrun
