// Straight rays against a set of spheres, exactly: which sphere a ray meets
// first. The spheres are binned in a uniform grid that each ray walks cell by
// cell, so a cloud of a few hundred thousand spheres takes millions of rays in
// seconds. Written for the tests alone, in double precision, sharing nothing
// with kxrun's preview, so that it can judge what the preview shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxrun_test {

using Vec3 = std::array<double, 3>;

struct Sphere {
    Vec3 centre;
    double radius;
};

class SphereScene {
public:
    // Index of no sphere: a ray that meets none.
    static constexpr std::size_t kMiss = ~std::size_t(0);

    explicit SphereScene(std::vector<Sphere> spheres);

    // The sphere the ray from `origin` along the unit vector `direction` meets
    // first (the least distance t >= 0 to its surface; of equal ones the
    // lowest index), or kMiss; `distance`, where given, gets that t.
    std::size_t firstHit(const Vec3& origin, const Vec3& direction,
                         double* distance = nullptr) const;

    // Corners of the box the spheres fill.
    const Vec3& low() const { return low_; }
    const Vec3& high() const { return high_; }

private:
    const std::vector<std::uint32_t>& cell(int x, int y, int z) const;
    std::size_t index(int x, int y, int z) const;  // of a cell within the grid

    std::vector<Sphere> spheres_;
    Vec3 low_{}, high_{};
    double cell_ = 1.0;
    std::array<int, 3> dims_{};
    std::vector<std::vector<std::uint32_t>> cells_;
};

// A square grid of parallel rays along `direction` (a unit vector), `spacing`
// apart, covering everything the scene's box casts a shadow over, each ray
// starting outside the box.
std::vector<std::pair<Vec3, Vec3>> parallelRays(const SphereScene& scene, const Vec3& direction,
                                                double spacing);

}  // namespace kxrun_test
