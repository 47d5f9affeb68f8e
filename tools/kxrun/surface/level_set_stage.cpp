#include "pipeline/surface_stage.hpp"

#include "cli/surface_options.hpp"
#include "loose_parts.hpp"
#include "mesh.hpp"
#include "mesh_join.hpp"
#include "pipeline/stages.hpp"
#include "shell.hpp"
#include "slab_surface.hpp"
#include "surface_data.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace kxrun {
namespace {

// A chunk on its way to the writers of points: which of its spheres reach
// the surface and the surface's normal at each, filled in slab by slab.
struct PendingChunk {
    PointBlock chunk;
    int first = 0;  // the voxel columns its points lie in, [first, last]
    int last = 0;
    std::size_t done = 0;             // points classified so far
    std::vector<unsigned char> keep;  // 1 kept, 0 dropped, kUnclassified
    std::vector<KtVector> normals;
};

constexpr unsigned char kUnclassified = 2;

void startClassifying(PendingChunk& c)
{
    if (c.keep.empty()) {
        c.keep.assign(c.chunk.count, kUnclassified);
        c.normals.assign(c.chunk.count, KtVector{});
    }
}

// Points no slab reached lie beyond every sphere's reach: outside, where the
// level set is flat.
void classifyTheRest(PendingChunk& c)
{
    startClassifying(c);
    for (unsigned char& k : c.keep)
        k = k == kUnclassified ? 1 : k;
    c.done = c.chunk.count;
}

// A chunk as the writers of points get it: the points kept and a normal
// for each. Points are a copy only when --shell dropped some.
struct SurfacedBlock {
    std::vector<KtVector> kept;
    std::vector<KtVector> normals;
    PointBlock block;
};

int columnOf(const KtVector& p, double dx)
{
    return surface::vertexColumn(openvdb::Vec3s(p.x, p.y, p.z), dx);
}

void findColumns(PendingChunk& c, double dx)
{
    using Range = std::pair<int, int>;
    const Range r = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, c.chunk.count, 1 << 14),
        Range{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
        [&](const tbb::blocked_range<std::size_t>& range, Range acc) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const int column = columnOf(c.chunk.points[i], dx);
                acc = {std::min(acc.first, column), std::max(acc.second, column)};
            }
            return acc;
        },
        [](Range a, Range b) {
            return Range{std::min(a.first, b.first), std::max(a.second, b.second)};
        });
    c.first = r.first;
    c.last = r.second;
}

// Classifies the chunk's points that lie in the slab: with --shell whether
// each reaches the surface, and the normal of those kept.
void classify(PendingChunk& c, const surface::SurfaceSlab& slab, double dx, bool shell)
{
    startClassifying(c);
    const std::size_t done = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, c.chunk.count, 4096), std::size_t(0),
        [&](const tbb::blocked_range<std::size_t>& range, std::size_t n) {
            const surface::SurfaceProbe probe(*slab.grid, slab.openings);
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const KtVector& p = c.chunk.points[i];
                const int column = columnOf(p, dx);
                if (column < slab.x0 || column >= slab.x1)
                    continue;
                c.keep[i] = !shell || probe.reachesSurface(p, c.chunk.radius);
                if (c.keep[i]) {
                    const openvdb::Vec3f g = probe.normalAt(p);
                    c.normals[i] = KtVector{g.x(), g.y(), g.z()};
                }
                ++n;
            }
            return n;
        },
        std::plus<>());
    c.done += done;
}

SurfacedBlock surfaced(PendingChunk& c, bool shell)
{
    SurfacedBlock out;
    out.block = c.chunk;
    if (shell) {
        for (std::size_t i = 0; i < c.chunk.count; ++i) {
            if (c.keep[i]) {
                out.kept.push_back(c.chunk.points[i]);
                out.normals.push_back(c.normals[i]);
            }
        }
        out.block.points = out.kept.data();
        out.block.count = out.kept.size();
    } else {
        out.normals = std::move(c.normals);
    }
    out.block.normals = out.normals.data();
    c.keep = {};
    c.normals = {};
    return out;
}

class LevelSetStage : public SurfaceStage {
public:
    LevelSetStage(float voxel, bool shell, int smooth, float adaptivity, float min_part)
        : surface_(voxel),
          shell_(shell),
          smooth_(smooth),
          adaptivity_(adaptivity),
          min_part_(min_part)
    {
    }

    void add(const PointBlock& chunk) override
    {
        surface_.add(chunk);
        PendingChunk c;
        c.chunk = chunk;
        pending_.push_back(std::move(c));
    }

    // The surface reads every chunk's points again while it is built.
    bool keepsChunks() const override { return true; }

    void finish(const std::vector<WriterPtr>& writers, RunSummary& summary,
                const std::function<void(int, int)>& on_progress) override
    {
        surface::SlabOptions options;
        options.on_progress = on_progress;
        options.smooth = smooth_;
        options.adaptivity = adaptivity_;
        bool points = false;
        for (const WriterPtr& w : writers) {
            options.mesh = options.mesh || w->needsMesh();
            options.whole = options.whole || w->needsLevelSet();
            points = points || w->takesPoints();
            // The writers that read the blocks again at the end.
            hold_ = hold_ || (w->takesPoints() && w->keepsChunks());
        }
        const double dx = surface_.voxelSize();
        if (points && dx > 0.0) {
            for (PendingChunk& c : pending_)
                findColumns(c, dx);
        }
        std::string error;
        const CloudColouring colouring = colouringOf(cloud());
        // Whether a part is loose is known only once the whole mesh is:
        // then the slabs' meshes are put together first and given as one.
        const bool join = options.mesh && min_part_ > 0.0f;
        surface::MeshJoiner joined;
        const openvdb::FloatGrid::Ptr whole =
            surface_.build(options, [&](const surface::SurfaceSlab& slab) {
                if (join)
                    joined.add(slab.mesh, dx, slab.x0);
                else
                    giveMesh(SurfacePart{slab, dx, colouring}, writers);
                if (points)
                    feedPoints(slab, dx, writers);
            });
        if (join)
            giveJoinedMesh(joined, dx, colouring, writers, summary);
        if (points) {
            for (std::size_t i = next_; i < pending_.size(); ++i)
                classifyTheRest(pending_[i]);
            handOn(writers);
        }
        if (whole) {
            const SurfaceData data(whole);
            for (const WriterPtr& w : writers) {
                if (w->needsLevelSet() && !w->addSurface(data, error))
                    throw RunFailure(kExitRuntime, error);
            }
        }
        if (shell_)
            summary.shell_kept = kept_;
    }

private:
    static void giveMesh(const SurfacePart& part, const std::vector<WriterPtr>& writers)
    {
        std::string error;
        for (const WriterPtr& w : writers) {
            if (w->needsMesh() && !w->addSurfacePart(part, error))
                throw RunFailure(kExitRuntime, error);
        }
    }

    // The whole mesh without its small loose parts, as one part.
    void giveJoinedMesh(surface::MeshJoiner& joined, double dx, const CloudColouring& colouring,
                        const std::vector<WriterPtr>& writers, RunSummary& summary) const
    {
        if (!joined.fits())
            throw RunFailure(kExitRuntime, "the mesh has more vertices than 32-bit indices reach");
        surface::SurfaceSlab all;
        all.x0 = std::numeric_limits<int>::min();
        all.x1 = std::numeric_limits<int>::max();
        all.mesh = std::move(joined.mesh());
        const surface::LooseParts parts =
            surface::dropLooseParts(all.mesh, double(min_part_) * dx * dx * dx);
        summary.parts_dropped = std::pair{parts.dropped, parts.parts};
        giveMesh(SurfacePart{all, dx, colouring}, writers);
    }

    // Every chunk's points, as they came.
    PointCloud cloud() const
    {
        PointCloud all;
        for (const PendingChunk& c : pending_)
            all.push_back(c.chunk);
        return all;
    }

    // Classifies the points in the slab.
    void feedPoints(const surface::SurfaceSlab& slab, double dx,
                    const std::vector<WriterPtr>& writers)
    {
        for (std::size_t i = next_; i < pending_.size(); ++i) {
            PendingChunk& c = pending_[i];
            if (c.chunk.count > 0 && c.first < slab.x1 && c.last >= slab.x0)
                classify(c, slab, dx, shell_);
        }
        handOn(writers);
    }

    // Hands on, in chunk order, every chunk whose points are all classified.
    void handOn(const std::vector<WriterPtr>& writers)
    {
        std::string error;
        while (next_ < pending_.size() && pending_[next_].done == pending_[next_].chunk.count) {
            SurfacedBlock s = surfaced(pending_[next_], shell_);
            ++next_;
            kept_ += s.block.count;
            for (const WriterPtr& w : writers) {
                if (w->takesPoints() && s.block.count > 0 && !w->add(s.block, error))
                    throw RunFailure(kExitRuntime, error);
            }
            if (hold_)
                held_.push_back(std::move(s));  // moving the vectors keeps their buffers
        }
    }

    surface::SlabSurface surface_;
    const bool shell_;
    const int smooth_;
    const float adaptivity_;
    const float min_part_;  // in voxels
    bool hold_ = false;
    std::vector<PendingChunk> pending_;
    std::size_t next_ = 0;  // the first chunk not handed on yet
    std::size_t kept_ = 0;
    std::vector<SurfacedBlock> held_;
};

}  // namespace

std::unique_ptr<SurfaceStage> makeSurfaceStage(const Options& o)
{
    if (!buildsSurface(o))
        return nullptr;
    return std::make_unique<LevelSetStage>(o.voxel, o.shell, smoothingPasses(o), meshAdaptivity(o),
                                           minPartVoxels(o));
}

}  // namespace kxrun
