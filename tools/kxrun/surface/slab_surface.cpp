#include "slab_surface.hpp"

#include "sealed_voids.hpp"
#include "slab_raster.hpp"
#include "smoothing.hpp"
#include "sphere_raster.hpp"
#include "union_distance.hpp"

#include <openvdb/tools/Prune.h>
#include <openvdb/tools/SignedFloodFill.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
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

void initialiseOpenVdb()
{
    static std::once_flag once;
    std::call_once(once, [] { openvdb::initialize(); });
}

int floorTo(int v, int step)
{
    return (v >= 0 ? v / step : -((-v + step - 1) / step)) * step;
}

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
    // The map's leaves with origin x in [x0, x1).
    std::size_t count(int x0, int x1) const
    {
        std::size_t n = 0;
        forEach(x0, x1, [&n](std::size_t) { ++n; });
        return n;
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

// How many slabs are worked on at once: each step of a slab runs on many
// threads, but has serial parts (building trees, the mesher's set-up, the
// writers), so several slabs keep every core busy.
int slabsInFlight(const SlabOptions& options)
{
    if (options.in_flight > 0)
        return options.in_flight;
    return std::clamp(tbb::this_task_arena::max_concurrency() / 3, 1, 6);
}

// What the slabs in flight may hold together, about: beyond it fewer are
// built at once (never fewer than two, so that one is written while the
// next is built).
constexpr double kInFlightBytes = 2.0 * (1u << 30);

// A leaf of raster or level set: the node and its voxels, which it holds
// apart.
constexpr double kLeafBytes = double(sizeof(FloatLeaf) + sizeof(float) * FloatLeaf::SIZE);

// The same for the level sets and meshes, where a slab holds about three
// and a half times its raster window of `windowLeaves` leaves at most (the
// window, its level set, the filtered copy the mesher reads and the
// mesher's own), as measured on the default node's large grids.
int slabsInFlight(const SlabOptions& options, std::size_t windowLeaves)
{
    const int most = slabsInFlight(options);
    if (options.in_flight > 0)
        return most;
    const double slab = 3.5 * kLeafBytes * double(std::max<std::size_t>(1, windowLeaves));
    const int fits = int(std::min(kInFlightBytes / slab, double(most)));
    return std::clamp(fits, std::min(2, most), most);
}

// Runs `f` where the pipeline's cancellation does not reach: when one stage
// throws, the pipeline cancels the work of the others, and OpenVDB's
// parallel steps (the mesher's) leak what they built when cancelled. Each
// stage's own work is left to finish instead; the failure is then reported.
template <class F>
void uncancelled(F&& f)
{
    tbb::task_group_context context(tbb::task_group_context::isolated);
    tbb::task_group group(context);
    group.run_and_wait(std::forward<F>(f));
}

// The slabs' numbers in turn, for the head of a pipeline (which calls it on
// one thread at a time); `next` holds the place. What the pipeline carries
// between its stages is the number alone: the pipeline does not destroy the
// items it holds when a stage throws, so each slab's work lives in storage
// of the caller's.
auto slabNumbers(int slabs, int& next)
{
    next = 0;
    return [slabs, &next](tbb::flow_control& control) {
        if (next >= slabs) {
            control.stop();
            return 0;
        }
        return next++;
    };
}

VoidMap voidMap(const SpannedCloud& cloud, const Geometry& g, const SlabOptions& options)
{
    VoidMap map;
    const int slabs = (g.last - g.first) / g.width;
    int next = 0;
    std::vector<openvdb::FloatTree::Ptr> rasters(std::size_t(slabs), nullptr);
    // Slabs are rasterised side by side and added to the map in order, so
    // the map is the same whatever the schedule.
    tbb::parallel_pipeline(
        std::size_t(slabsInFlight(options)),
        tbb::make_filter<void, int>(tbb::filter_mode::serial_in_order, slabNumbers(slabs, next)) &
            tbb::make_filter<int, int>(tbb::filter_mode::parallel,
                                       [&](int i) {
                                           const int x = g.first + i * g.width;
                                           uncancelled([&] {
                                               rasters[std::size_t(i)] = rasteriseSpheres(
                                                   cloud.near(x, x + g.width), g.dx, kExteriorBand,
                                                   x, x + g.width);
                                           });
                                           return i;
                                       }) &
            tbb::make_filter<int, void>(tbb::filter_mode::serial_in_order, [&](int i) {
                std::vector<const FloatLeaf*> leaves;
                rasters[std::size_t(i)]->getNodes(leaves);
                map.add(leaves, farFieldPassage(float(g.dx)));
                rasters[std::size_t(i)].reset();
                if (options.on_progress)
                    options.on_progress(i + 1, 2 * slabs);
            }));
    findSealedVoids(map);
    return map;
}

// The level set over the slab [x0, x1) and one leaf either side, from a
// raster window that covers it and its halo.
openvdb::FloatTree::Ptr slabTree(const openvdb::FloatTree& window, const VoidMap& map,
                                 const Geometry& g, int x0, int x1)
{
    const float dx = float(g.dx);
    auto tree = std::make_shared<openvdb::FloatTree>(kExteriorBand * dx);
    for (FloatLeaf* leaf : unionDistanceLeaves(window, map, dx, kExteriorBand, g.interior,
                                               x0 - kLeafDim, x1 + kLeafDim))
        tree->addLeaf(leaf);
    return tree;
}

// The columns of raster a slab's level set over [x0, x1) reads.
std::pair<int, int> windowOf(const Geometry& g, int x0, int x1)
{
    const int halo = kLeafDim * rasterHaloLeaves(g.interior);
    return {x0 - kLeafDim - halo, x1 + kLeafDim + halo};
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

// Copies of the slab's own leaves, for the whole level set.
std::vector<std::unique_ptr<FloatLeaf>> ownLeaves(const openvdb::FloatTree& slab, int x0, int x1)
{
    std::vector<const FloatLeaf*> leaves;
    slab.getNodes(leaves);
    std::vector<std::unique_ptr<FloatLeaf>> own;
    for (const FloatLeaf* leaf : leaves)
        if (leaf->origin().x() >= x0 && leaf->origin().x() < x1)
            own.push_back(std::make_unique<FloatLeaf>(*leaf));
    return own;
}

// Leaves of `grid` with origin x in [x0, x1), moved into a tree of their
// own; the rest are let go with `grid`.
openvdb::FloatGrid::Ptr clipped(openvdb::FloatGrid::Ptr grid, int x0, int x1)
{
    auto tree = std::make_shared<openvdb::FloatTree>(grid->background());
    openvdb::FloatTree& from = grid->tree();
    std::vector<openvdb::Coord> origins;
    for (auto leaf = from.cbeginLeaf(); leaf; ++leaf)
        if (leaf->origin().x() >= x0 && leaf->origin().x() < x1)
            origins.push_back(leaf->origin());
    for (const openvdb::Coord& o : origins)
        tree->addLeaf(from.stealNode<FloatLeaf>(o, from.background(), false));
    const double dx = grid->voxelSize()[0];
    grid.reset();
    return levelSetGrid(tree, dx);
}

// Leaves beyond the slab, on either side, that its mesh is made from. The
// mesher reads one leaf past the slab; when it merges cells it also reads
// the gradient one voxel past that leaf, so it needs one more.
int meshMargin(const SlabOptions& options)
{
    return kLeafDim * (options.adaptivity > 0.0 ? 2 : 1);
}

// The level set the slab's mesh is made of: filtered `options.smooth`
// times, then cut back to meshMargin beyond the slab. `grid` must be exact
// smoothingReach voxels further out than that, so that every value kept
// reads the same as in a filter of the whole.
Mesh slabMesh(const openvdb::FloatGrid& grid, const SlabOptions& options, int x0, int x1)
{
    if (options.smooth == 0 && options.adaptivity == 0.0)
        return meshSlab(grid, x0, x1);
    openvdb::FloatGrid::Ptr copy = grid.deepCopy();
    if (options.smooth > 0)
        smoothLevelSet(copy->tree(), options.smooth);
    const int margin = meshMargin(options);
    const auto cut = clipped(std::move(copy), x0 - margin, x1 + margin);
    return meshSlab(*cut, x0, x1, options.adaptivity);
}

// How much further out than one leaf each slab's level set is built for
// its mesh: the filter's reach and the mesh's margin, in whole leaves.
int meshHalo(const SlabOptions& options)
{
    if (!options.mesh || (options.smooth == 0 && options.adaptivity == 0.0))
        return 0;
    const int reach = smoothingReach(options.smooth) + meshMargin(options) - kLeafDim;
    return kLeafDim * ((reach + kLeafDim - 1) / kLeafDim);
}

// A slab on its way through the pipeline.
struct SlabWork {
    std::shared_ptr<const openvdb::FloatTree> window;  // the raster it reads
    std::unique_ptr<SurfaceSlab> slab;
    std::vector<std::unique_ptr<FloatLeaf>> own;  // for the whole level set
};

// The level set, and the mesh where asked for, of the slab whose window is
// already rasterised.
void buildSlab(SlabWork& work, const VoidMap& map, const MapColumns& columns, const Geometry& g,
               const SlabOptions& options, bool whole)
{
    SurfaceSlab& slab = *work.slab;
    const int halo = meshHalo(options);
    const auto tree = slabTree(*work.window, map, g, slab.x0 - halo, slab.x1 + halo);
    work.window.reset();
    if (whole)
        work.own = ownLeaves(*tree, slab.x0, slab.x1);
    fillInside(*tree, map, columns, float(g.dx), slab.x0 - halo, slab.x1 + halo);
    auto grid = levelSetGrid(tree, g.dx);
    if (options.mesh)
        slab.mesh = slabMesh(*grid, options, slab.x0, slab.x1);
    slab.grid = std::move(grid);
}

// The second pass: the slabs' rasters in order (each window copies what it
// shares with the one before), their level sets and meshes side by side,
// and each handed to `visit` (and into `whole`) in order. Every slab's
// result depends only on its own columns, so the schedule changes nothing.
void buildSlabs(const SpannedCloud& cloud, const VoidMap& map, const Geometry& g,
                const SlabOptions& options, const std::function<void(const SurfaceSlab&)>& visit,
                openvdb::FloatTree* whole)
{
    const int slabs = (g.last - g.first) / g.width;
    const MapColumns byColumn(map, g.first);
    RasterWindow raster(cloud, g.dx);
    const int halo = meshHalo(options);
    std::size_t widest = 0;  // leaves of the largest slab's window
    for (int x = g.first; x < g.last; x += g.width) {
        const auto [from, to] = windowOf(g, x - halo, x + g.width + halo);
        widest = std::max(widest, byColumn.count(from, to));
    }
    int next = 0;
    std::vector<SlabWork> works(static_cast<std::size_t>(slabs));
    auto rasterise = [&](int i) {
        SlabWork& work = works[std::size_t(i)];
        work.slab = std::make_unique<SurfaceSlab>();
        work.slab->x0 = g.first + i * g.width;
        work.slab->x1 = work.slab->x0 + g.width;
        work.slab->openings = map.openings.get();
        const auto [from, to] = windowOf(g, work.slab->x0 - halo, work.slab->x1 + halo);
        uncancelled([&, from = from, to = to] { work.window = raster.over(from, to); });
        return i;
    };
    auto build = [&](int i) {
        uncancelled(
            [&] { buildSlab(works[std::size_t(i)], map, byColumn, g, options, whole != nullptr); });
        return i;
    };
    auto hand = [&](int i) {
        SlabWork& work = works[std::size_t(i)];
        if (whole) {
            for (auto& leaf : work.own)
                whole->addLeaf(leaf.release());
            work.own.clear();
        }
        visit(*work.slab);
        work.slab.reset();  // its mesh and level set are let go as soon as they are written
        if (options.on_progress)
            options.on_progress(slabs + i + 1, 2 * slabs);
    };
    tbb::parallel_pipeline(
        std::size_t(slabsInFlight(options, widest)),
        tbb::make_filter<void, int>(tbb::filter_mode::serial_in_order, slabNumbers(slabs, next)) &
            tbb::make_filter<int, int>(tbb::filter_mode::serial_in_order, rasterise) &
            tbb::make_filter<int, int>(tbb::filter_mode::parallel, build) &
            tbb::make_filter<int, void>(tbb::filter_mode::serial_in_order, hand));
    if (options.on_progress)
        options.on_progress(2 * slabs, 2 * slabs);
}

}  // namespace

int smoothingReach(int passes)
{
    if (passes < 0)
        throw std::invalid_argument("the smoothing passes must not be negative");
    return kSmoothingReachPerPass * passes;
}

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
        buildSlabs(cloud, map, g, options, visit, whole.get());
        openings_ = map.openings;
    }
    if (!whole)
        return nullptr;
    openvdb::tools::signedFloodFill(*whole);
    openvdb::tools::pruneLevelSet(*whole);
    return levelSetGrid(whole, dx);
}

}  // namespace kxrun::surface
