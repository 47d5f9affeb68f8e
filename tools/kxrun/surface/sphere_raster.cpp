#include "sphere_raster.hpp"

#include <openvdb/tools/ParticlesToLevelSet.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kxrun::surface {

namespace {

struct Sphere {
    openvdb::Vec3R at;
    openvdb::Real radius;
};

class SphereList {
public:
    using PosType = openvdb::Vec3R;
    explicit SphereList(const std::vector<Sphere>& s) : s_(s) {}
    std::size_t size() const { return s_.size(); }
    void getPos(std::size_t n, openvdb::Vec3R& xyz) const { xyz = s_[n].at; }
    void getPosRad(std::size_t n, openvdb::Vec3R& xyz, openvdb::Real& r) const
    {
        xyz = s_[n].at;
        r = s_[n].radius;
    }

private:
    const std::vector<Sphere>& s_;
};

}  // namespace

openvdb::FloatTree::Ptr rasteriseSpheres(const PointCloud& cloud, double dx, float band, int x0,
                                         int x1)
{
    const float background = float(band * dx);
    auto grid = openvdb::createLevelSet<openvdb::FloatGrid>(dx, band);
    std::vector<Sphere> spheres;
    for (const PointBlock& b : cloud) {
        if (!(b.radius > 0.0f) || !std::isfinite(b.radius))
            continue;
        const double reach = double(b.radius) / dx + band + 2.0;
        for (std::size_t i = 0; i < b.count; ++i) {
            const double x = double(b.points[i].x) / dx;
            if (x + reach >= x0 && x - reach < x1)
                spheres.push_back({{b.points[i].x, b.points[i].y, b.points[i].z}, b.radius});
        }
    }
    auto out = std::make_shared<openvdb::FloatTree>(background);
    if (spheres.empty())
        return out;
    openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*grid);
    raster.setRmin(0.0);
    raster.setRmax(std::numeric_limits<openvdb::Real>::max());
    raster.rasterizeSpheres(SphereList(spheres));
    raster.finalize(true);
    // Tiles deep inside become leaves, so that the range holds every voxel
    // inside as a leaf.
    for (auto it = grid->tree().cbeginValueAll(); it; ++it) {
        if (!it.isTileValue() || *it >= 0.0f)
            continue;
        const openvdb::CoordBBox box = it.getBoundingBox();
        for (int x = box.min().x() & ~7; x <= box.max().x(); x += 8) {
            if (x < x0 || x >= x1)
                continue;
            for (int y = box.min().y() & ~7; y <= box.max().y(); y += 8)
                for (int z = box.min().z() & ~7; z <= box.max().z(); z += 8)
                    out->addLeaf(
                        new openvdb::FloatTree::LeafNodeType(openvdb::Coord(x, y, z), *it, true));
        }
    }
    std::vector<openvdb::FloatTree::LeafNodeType*> leaves;
    grid->tree().getNodes(leaves);
    for (auto* leaf : leaves) {
        const int x = leaf->origin().x();
        if (x < x0 || x >= x1 || leaf->isEmpty())
            continue;
        out->addLeaf(new openvdb::FloatTree::LeafNodeType(*leaf));
    }
    return out;
}

}  // namespace kxrun::surface
