// The surface of a point cloud built slab by slab across x, so that the
// raster, the level set and the mesh are never held whole: a surface of
// tens of millions of spheres fits in a few gigabytes. The spheres' points
// are read twice (once for the voids the far field cannot reach, which need
// the whole raster as bits, then for the distances), so they must stay
// valid until build() returns. The slabs lie at fixed places in the voxel
// grid, so the result does not depend on how the points were split into
// blocks, on their order, or on the number of threads.
#pragma once

#include "base/point_block.hpp"
#include "mesh.hpp"

#include <openvdb/openvdb.h>

#include <functional>

namespace kxrun::surface {

// One slab of the surface across x.
struct SurfaceSlab {
    int x0 = 0;  // its voxel columns [x0, x1)
    int x1 = 0;
    // The level set, exact from one leaf before the slab to one leaf after:
    // enough to sample it, and its gradient, at points in the slab.
    openvdb::FloatGrid::ConstPtr grid;
    Mesh mesh;  // the slab's polygons, where they were asked for
    // The voxels, of the whole, of channels the level set shows closed but a
    // ray passes (VoidMap::openings), for the shell test; valid while the
    // slab is visited.
    const openvdb::BoolTree* openings = nullptr;
};

struct SlabOptions {
    bool mesh = false;    // give each slab its polygons (meshSlab)
    bool whole = false;   // put together and return the whole level set
    int slab_leaves = 8;  // width of a slab in leaves of 8 voxels
    // Passes of a Gaussian filter over the level set the mesh is made of
    // (smoothingReach), so that the mesh shows the cloud's form rather than
    // each sphere; 0 meshes the spheres' own surface. The grids handed to
    // the visitor and the whole level set stay unfiltered.
    int smooth = 0;
    double adaptivity = 0.0;  // the mesher's, 0 to 1 (meshSlab)
    // Slabs worked on at once; 0 takes a count that suits the machine. The
    // result is the same for every count.
    int in_flight = 0;
    // Called as the work goes on: steps done of the total (each slab is
    // passed twice).
    std::function<void(int done, int total)> on_progress;
};

// The voxel size used when none is given: a third of the sphere diameter
// (radius / 1.5), so every sphere spans three voxels across. That is the
// finest sampling that still resolves the gap between neighbouring samples of
// the plug-in's grid (its spacing is 1.25 radii) and the coarsest at which the
// spheres' outline survives rasterisation.
float defaultVoxelSize(float radius);

// True for a voxel size the builder accepts: finite and positive.
bool validVoxelSize(float voxel);

// Voxels of the level set's band inside the surface: enough for a depth of
// `radius` plus two voxels, so the shell test reads true depths around it.
float interiorBandVoxels(float radius, float voxel);

// Voxels along each axis that `passes` of the mesh's filter read on either
// side of a voxel. Throws std::invalid_argument for a negative count.
int smoothingReach(int passes);

class SlabSurface {
public:
    // `voxel` in scene units; zero takes defaultVoxelSize of the first block
    // with a positive radius. Throws std::invalid_argument for a negative or
    // non-finite size.
    explicit SlabSurface(float voxel = 0.0f);

    // Blocks whose radius is not positive have no volume and add nothing.
    void add(const PointBlock& block);

    // Zero until the voxel size is known.
    float voxelSize() const { return voxel_; }

    // Calls `visit` for each slab the spheres reach, in order along x. Returns the whole level set
    // when `options.whole` (grid class level set, named "surface": exact distances outside, and
    // inside deep enough that the centre of the largest sphere added still reads its depth; empty
    // when no sphere had a volume), else null.
    openvdb::FloatGrid::Ptr build(const SlabOptions& options,
                                  const std::function<void(const SurfaceSlab&)>& visit);

    // The openings the last build found (SurfaceSlab::openings), or null.
    openvdb::BoolTree::ConstPtr openings() const { return openings_; }

private:
    float requested_ = 0.0f;
    float voxel_ = 0.0f;
    float maxRadius_ = 0.0f;
    PointCloud cloud_;
    openvdb::BoolTree::ConstPtr openings_;
};

}  // namespace kxrun::surface
