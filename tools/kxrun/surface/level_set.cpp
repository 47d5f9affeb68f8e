#include "level_set.hpp"

#include "union_distance.hpp"

#include <openvdb/tools/ParticlesToLevelSet.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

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

// One block as OpenVDB's particle list: positions only, the radius is the
// block's.
class BlockParticles {
public:
    using PosType = openvdb::Vec3R;

    explicit BlockParticles(const PointBlock& block) : block_(block) {}
    std::size_t size() const { return block_.count; }
    void getPos(std::size_t n, openvdb::Vec3R& xyz) const
    {
        const KtVector& p = block_.points[n];
        xyz = openvdb::Vec3R(p.x, p.y, p.z);
    }
    void getPosRad(std::size_t n, openvdb::Vec3R& xyz, openvdb::Real& radius) const
    {
        getPos(n, xyz);
        radius = block_.radius;
    }

private:
    const PointBlock& block_;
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

LevelSetBuilder::LevelSetBuilder(float voxel)
{
    initialiseOpenVdb();
    if (voxel != 0.0f && !validVoxelSize(voxel))
        throw std::invalid_argument("the voxel size must be positive and finite");
    requested_ = voxel;
}

void LevelSetBuilder::start(float voxel)
{
    voxel_ = voxel;
    raster_ = openvdb::createLevelSet<openvdb::FloatGrid>(voxel, kExteriorBand);
}

void LevelSetBuilder::add(const PointBlock& block)
{
    if (block.count == 0 || !(block.radius > 0.0f) || !std::isfinite(block.radius))
        return;
    if (!raster_) {
        const float voxel = requested_ != 0.0f ? requested_ : defaultVoxelSize(block.radius);
        if (!validVoxelSize(voxel))
            throw std::invalid_argument("no voxel size follows from the radius");
        start(voxel);
    }
    if (block.radius > maxRadius_)
        maxRadius_ = block.radius;
    openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*raster_);
    // Spheres of any size are drawn: a coarse voxel asked for gives a coarse
    // surface, never a missing one.
    raster.setRmin(0.0);
    raster.setRmax(std::numeric_limits<openvdb::Real>::max());
    raster.rasterizeSpheres(BlockParticles(block), block.radius);
    raster.finalize(true);
}

openvdb::FloatGrid::Ptr LevelSetBuilder::finish()
{
    openvdb::FloatGrid::Ptr grid;
    if (!raster_ || raster_->empty()) {
        const float voxel = requested_ != 0.0f ? requested_ : 1.0f;
        grid = openvdb::createLevelSet<openvdb::FloatGrid>(voxel, kExteriorBand);
    } else {
        grid = unionDistance(*raster_, kExteriorBand, interiorBandVoxels(maxRadius_, voxel_));
    }
    grid->setName("surface");
    grid->setGridClass(openvdb::GRID_LEVEL_SET);
    raster_.reset();
    voxel_ = 0.0f;
    maxRadius_ = 0.0f;
    return grid;
}

}  // namespace kxrun::surface
