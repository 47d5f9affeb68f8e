#include "slab_surface.hpp"

#include "sealed_voids.hpp"
#include "sphere_raster.hpp"
#include "union_distance.hpp"

#include <openvdb/tools/Prune.h>
#include <openvdb/tools/SignedFloodFill.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kxrun::surface {

namespace {

// Band outside the surface in the finished level set, in voxels. The
// spheres are rasterised into a band of this half-width: outside, the
// minimum over the spheres is then already the exact distance to the union.
constexpr float kExteriorBand = 3.0f;

void initialiseOpenVdb()
{
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });
}

int floorTo(int v, int step)
{
    return (v >= 0 ? v / step : -((-v + step - 1) / step)) * step;
}

// The cloud's blocks with the span of their points along x, so that each
// slab's raster is handed only the blocks that can reach it.
class SpannedCloud {
public:
    SpannedCloud(const PointCloud& cloud, double dx, float maxRadius)
        : cloud_(cloud),
          spans_(cloud.size()),
          dx_(dx),
          reach_(double(maxRadius) / dx + kExteriorBand + 1.0)
    {
        tbb::parallel_for(std::size_t(0), cloud.size(), [&](std::size_t b) {
            Span s{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), 0.0f,
                   true};
            for (std::size_t i = 0; i < cloud[b].count; ++i) {
                const KtVector& p = cloud[b].points[i];
                s.lo = std::min(s.lo, p.x);
                s.hi = std::max(s.hi, p.x);
                s.far = std::max({s.far, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
                s.finite =
                    s.finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
            }
            spans_[b] = s;
        });
        checkExtent();
    }

    // The columns of voxels the spheres' raster can reach, [first, last).
    std::pair<int, int> columns() const
    {
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        for (const Span& s : spans_) {
            lo = std::min(lo, s.lo);
            hi = std::max(hi, s.hi);
        }
        return {int(std::floor(double(lo) / dx_ - reach_)),
                int(std::ceil(double(hi) / dx_ + reach_)) + 1};
    }

    // The blocks with a sphere that can reach a voxel of columns [x0, x1).
    PointCloud near(int x0, int x1) const
    {
        PointCloud out;
        for (std::size_t b = 0; b < cloud_.size(); ++b)
            if (double(spans_[b].hi) / dx_ + reach_ >= x0 &&
                double(spans_[b].lo) / dx_ - reach_ < x1)
                out.push_back(cloud_[b]);
        return out;
    }

private:
    struct Span {
        float lo, hi;
        float far;    // the largest coordinate's size
        bool finite;  // every coordinate is finite
    };

    // Leaves are found by their coordinates packed in 21 bits each (in
    // leaves of 8 voxels), so the grid must lie within 2^23 voxels of the
    // origin every way.
    void checkExtent() const
    {
        constexpr double kLimit = double(1 << 23) - 1024.0;
        for (const Span& s : spans_) {
            if (!s.finite)
                throw std::invalid_argument("a sphere's centre is not a finite point");
            if (double(s.far) / dx_ + reach_ > kLimit)
                throw std::length_error(
                    "the surface's voxels are too small for the spheres' extent: their grid "
                    "would reach " +
                    std::to_string((long long)std::ceil(double(s.far) / dx_)) +
                    " voxels from the centre (a larger --voxel fits)");
        }
    }
    const PointCloud& cloud_;
    std::vector<Span> spans_;
    double dx_;
    double reach_;
};

// The leaves of the void map by column of leaves, each list in map order.
class MapColumns {
public:
    MapColumns(const VoidMap& map, int first) : first_(first)
    {
        for (std::size_t i = 0; i < map.origins.size(); ++i) {
            const std::size_t c = std::size_t((map.origins[i].x() - first_) / kLeafDim);
            if (c >= columns_.size())
                columns_.resize(c + 1);
            columns_[c].push_back(i);
        }
    }
    // Calls f(i) for the map's leaves with origin x in [x0, x1).
    template <class F>
    void forEach(int x0, int x1, F&& f) const
    {
        for (int x = std::max(x0, first_); x < x1; x += kLeafDim) {
            const std::size_t c = std::size_t((x - first_) / kLeafDim);
            if (c >= columns_.size())
                break;
            for (std::size_t i : columns_[c])
                f(i);
        }
    }

private:
    int first_;
    std::vector<std::vector<std::size_t>> columns_;
};

// Whether a leaf of the raster that holds no leaf of the level set lies
// inside: such a leaf is all of one kind, or a crossing would be near it.
bool insideLeaf(const VoidMap& map, std::size_t i)
{
    return map.firstInside[i] != 0;
}

struct Geometry {
    double dx = 0.0;
    float interior = 0.0f;
    int width = 0;  // of a slab, in voxels
    int first = 0;  // the first slab's first column
    int last = 0;   // past the last slab
};

VoidMap voidMap(const SpannedCloud& cloud, const Geometry& g, const SlabOptions& options)
{
    VoidMap map;
    const int slabs = (g.last - g.first) / g.width;
    for (int x = g.first; x < g.last; x += g.width) {
        const auto raster =
            rasteriseSpheres(cloud.near(x, x + g.width), g.dx, kExteriorBand, x, x + g.width);
        std::vector<const FloatLeaf*> leaves;
        raster->getNodes(leaves);
        map.add(leaves, farFieldPassage(float(g.dx)));
        if (options.on_progress)
            options.on_progress((x - g.first) / g.width + 1, 2 * slabs);
    }
    findSealedVoids(map);
    return map;
}

// The raster over a window of columns that moves along x with the slabs.
// Neighbouring slabs need the same columns of raster around their seam; a
// leaf reads the same in every range, so the columns already built are kept
// rather than built again.
class RasterWindow {
public:
    RasterWindow(const SpannedCloud& cloud, double dx) : cloud_(cloud), dx_(dx) {}

    // The raster over the columns [from, to); `from` never goes back.
    const openvdb::FloatTree& over(int from, int to)
    {
        auto next = std::make_shared<openvdb::FloatTree>(kExteriorBand * float(dx_));
        int start = from;
        if (tree_ && from < to_ && from >= from_) {
            move(*tree_, from, to_, *next);
            start = to_;
        }
        tree_.reset();
        if (start < to) {
            auto fresh = rasteriseSpheres(cloud_.near(start, to), dx_, kExteriorBand, start, to);
            move(*fresh, start, to, *next);
        }
        tree_ = std::move(next);
        from_ = from;
        to_ = to;
        return *tree_;
    }

private:
    // Moves the leaves of `from` with origin x in [x0, x1) into `to`.
    static void move(openvdb::FloatTree& from, int x0, int x1, openvdb::FloatTree& to)
    {
        std::vector<openvdb::Coord> origins;
        for (auto leaf = from.cbeginLeaf(); leaf; ++leaf)
            if (leaf->origin().x() >= x0 && leaf->origin().x() < x1)
                origins.push_back(leaf->origin());
        for (const openvdb::Coord& o : origins)
            to.addLeaf(from.stealNode<FloatLeaf>(o, from.background(), false));
    }

    const SpannedCloud& cloud_;
    double dx_;
    openvdb::FloatTree::Ptr tree_;
    int from_ = 0;
    int to_ = 0;
};

// The level set over the slab [x0, x1) and one leaf either side.
openvdb::FloatTree::Ptr slabTree(RasterWindow& raster, const VoidMap& map, const Geometry& g,
                                 int x0, int x1)
{
    const int halo = kLeafDim * rasterHaloLeaves(g.interior);
    const openvdb::FloatTree& window = raster.over(x0 - kLeafDim - halo, x1 + kLeafDim + halo);
    const float dx = float(g.dx);
    auto tree = std::make_shared<openvdb::FloatTree>(kExteriorBand * dx);
    for (FloatLeaf* leaf : unionDistanceLeaves(window, map, dx, kExteriorBand, g.interior,
                                               x0 - kLeafDim, x1 + kLeafDim))
        tree->addLeaf(leaf);
    return tree;
}

// Leaves of the raster deep inside, which hold no leaf of the level set, are
// filled with the inside value, so the slab reads true signs without a flood
// fill (which would need the whole).
void fillInside(openvdb::FloatTree& tree, const VoidMap& map, const MapColumns& columns, float dx,
                int x0, int x1)
{
    columns.forEach(x0 - kLeafDim, x1 + kLeafDim, [&](std::size_t i) {
        if (tree.probeConstLeaf(map.origins[i]) == nullptr && insideLeaf(map, i))
            tree.addLeaf(new FloatLeaf(map.origins[i], -kExteriorBand * dx, false));
    });
}

openvdb::FloatGrid::Ptr levelSetGrid(openvdb::FloatTree::Ptr tree, double dx)
{
    auto grid = openvdb::FloatGrid::create(std::move(tree));
    grid->setTransform(openvdb::math::Transform::createLinearTransform(dx));
    grid->setName("surface");
    grid->setGridClass(openvdb::GRID_LEVEL_SET);
    return grid;
}

// The slab's own leaves, copied into the whole level set.
void addOwnLeaves(const openvdb::FloatTree& slab, int x0, int x1, openvdb::FloatTree& whole)
{
    std::vector<const FloatLeaf*> leaves;
    slab.getNodes(leaves);
    for (const FloatLeaf* leaf : leaves)
        if (leaf->origin().x() >= x0 && leaf->origin().x() < x1)
            whole.addLeaf(new FloatLeaf(*leaf));
}

// The slabs handed to the caller one at a time, in order, each while the
// next one's level set is built: writing a slab's mesh and points overlaps
// the work on the next.
class SlabVisits {
public:
    explicit SlabVisits(const std::function<void(const SurfaceSlab&)>& visit) : visit_(visit) {}
    SlabVisits(const SlabVisits&) = delete;
    SlabVisits& operator=(const SlabVisits&) = delete;

    // Waits for the visit of the slab before, rethrowing what it threw.
    void waitForLast()
    {
        running_.wait();
        current_.reset();
    }

    // Starts the visit of this one, once the last is over.
    void start(std::unique_ptr<SurfaceSlab> slab)
    {
        waitForLast();
        current_ = std::move(slab);
        running_.run([this] { visit_(*current_); });
    }

    // Work that failed before finish() still waits for the visit under way.
    ~SlabVisits()
    {
        try {
            running_.cancel();
            running_.wait();
        } catch (...) {  // the failure on its way out is the one reported
        }
    }

private:
    const std::function<void(const SurfaceSlab&)>& visit_;
    tbb::task_group running_;
    std::unique_ptr<SurfaceSlab> current_;
};

}  // namespace

float defaultVoxelSize(float radius)
{
    return radius / 1.5f;
}

bool validVoxelSize(float voxel)
{
    return std::isfinite(voxel) && voxel > 0.0f;
}

float interiorBandVoxels(float radius, float voxel)
{
    return std::ceil(radius / voxel) + 2.0f;
}

SlabSurface::SlabSurface(float voxel)
{
    initialiseOpenVdb();
    if (voxel != 0.0f && !validVoxelSize(voxel))
        throw std::invalid_argument("the voxel size must be positive and finite");
    requested_ = voxel;
}

void SlabSurface::add(const PointBlock& block)
{
    if (block.count == 0 || !(block.radius > 0.0f) || !std::isfinite(block.radius))
        return;
    if (voxel_ == 0.0f) {
        const float voxel = requested_ != 0.0f ? requested_ : defaultVoxelSize(block.radius);
        if (!validVoxelSize(voxel))
            throw std::invalid_argument("no voxel size follows from the radius");
        voxel_ = voxel;
    }
    maxRadius_ = std::max(maxRadius_, block.radius);
    cloud_.push_back(block);
}

openvdb::FloatGrid::Ptr SlabSurface::build(const SlabOptions& options,
                                           const std::function<void(const SurfaceSlab&)>& visit)
{
    const double dx = voxel_ != 0.0f ? voxel_ : (requested_ != 0.0f ? requested_ : 1.0f);
    auto whole =
        options.whole ? std::make_shared<openvdb::FloatTree>(kExteriorBand * float(dx)) : nullptr;
    if (!cloud_.empty()) {
        Geometry g;
        g.dx = dx;
        g.interior = interiorBandVoxels(maxRadius_, voxel_);
        g.width = kLeafDim * std::max(1, options.slab_leaves);
        const SpannedCloud cloud(cloud_, dx, maxRadius_);
        const auto columns = cloud.columns();
        g.first = floorTo(columns.first, g.width);
        g.last = floorTo(columns.second, g.width) + g.width;
        const VoidMap map = voidMap(cloud, g, options);
        const int slabs = (g.last - g.first) / g.width;
        const MapColumns byColumn(map, g.first);
        SlabVisits visits(visit);
        RasterWindow raster(cloud, dx);
        for (int x = g.first; x < g.last; x += g.width) {
            const auto tree = slabTree(raster, map, g, x, x + g.width);
            if (whole)
                addOwnLeaves(*tree, x, x + g.width, *whole);
            fillInside(*tree, map, byColumn, float(dx), x, x + g.width);
            auto slab = std::make_unique<SurfaceSlab>();
            slab->x0 = x;
            slab->x1 = x + g.width;
            auto grid = levelSetGrid(tree, dx);
            // Meshing is the step that needs most memory: the slab before
            // is let go first.
            visits.waitForLast();
            if (options.mesh)
                slab->mesh = meshSlab(*grid, slab->x0, slab->x1);
            slab->grid = std::move(grid);
            visits.start(std::move(slab));
            if (options.on_progress)
                options.on_progress(slabs + (x - g.first) / g.width, 2 * slabs);
        }
        visits.waitForLast();
        if (options.on_progress)
            options.on_progress(2 * slabs, 2 * slabs);
    }
    if (!whole)
        return nullptr;
    openvdb::tools::signedFloodFill(*whole);
    openvdb::tools::pruneLevelSet(*whole);
    return levelSetGrid(whole, dx);
}

}  // namespace kxrun::surface
