#include "shell.hpp"

#include <openvdb/tools/Interpolation.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kxrun::surface {

namespace {

using Sampler =
    openvdb::tools::GridSampler<openvdb::FloatGrid::ConstAccessor, openvdb::tools::BoxSampler>;

openvdb::Vec3R world(const KtVector& p)
{
    return openvdb::Vec3R(p.x, p.y, p.z);
}

openvdb::Vec3f gradientAt(const Sampler& sample, const openvdb::Vec3R& c, double h)
{
    const openvdb::Vec3R dx(h, 0, 0), dy(0, h, 0), dz(0, 0, h);
    openvdb::Vec3f g(sample.wsSample(c + dx) - sample.wsSample(c - dx),
                     sample.wsSample(c + dy) - sample.wsSample(c - dy),
                     sample.wsSample(c + dz) - sample.wsSample(c - dz));
    const float length = g.length();
    return length > 0.0f ? g / length : openvdb::Vec3f(0.0f);
}

}  // namespace

std::vector<KtVector> shellPoints(const openvdb::FloatGrid& surface, const PointBlock& block)
{
    // Flags first, in parallel; the kept points are then gathered in order,
    // so the result does not depend on scheduling.
    std::vector<unsigned char> keep(block.count);
    const double limit = -(double(block.radius) + surface.voxelSize()[0]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, block.count, 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          // The sampler keeps a reference to the accessor, so
                          // the accessor must outlive it.
                          const auto accessor = surface.getConstAccessor();
                          const Sampler sample(accessor, surface.transform());
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              keep[i] = sample.wsSample(world(block.points[i])) >= limit;
                      });
    std::vector<KtVector> kept;
    for (std::size_t i = 0; i < block.count; ++i)
        if (keep[i])
            kept.push_back(block.points[i]);
    return kept;
}

std::vector<openvdb::Vec3f> surfaceNormals(const openvdb::FloatGrid& surface,
                                           const KtVector* points, std::size_t count)
{
    std::vector<openvdb::Vec3f> normals(count);
    const double h = surface.voxelSize()[0];
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          // The sampler keeps a reference to the accessor, so
                          // the accessor must outlive it.
                          const auto accessor = surface.getConstAccessor();
                          const Sampler sample(accessor, surface.transform());
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              normals[i] = gradientAt(sample, world(points[i]), h);
                      });
    return normals;
}

}  // namespace kxrun::surface
