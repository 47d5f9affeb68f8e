// What --shell promises, checked the way a camera would: straight rays at
// the full cloud must never meet first a sphere the shell run left out.
#include "kxrun_exe.hpp"
#include "ply_reader.hpp"
#include "sphere_rays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxrun_test::kxrun;
using kxrun_test::Outcome;
using kxrun_test::PlyCloud;
using kxrun_test::SphereScene;
using kxrun_test::TestDir;
using kxrun_test::Vec3;

PlyCloud readOrFail(const std::string& path)
{
    PlyCloud cloud;
    std::string error;
    EXPECT_TRUE(kxrun_test::readPly(path, cloud, error)) << error;
    return cloud;
}

std::vector<kxrun_test::Sphere> spheres(const PlyCloud& c)
{
    std::vector<kxrun_test::Sphere> out(c.vertex_count);
    const std::size_t n = c.properties.size();
    for (std::size_t i = 0; i < c.vertex_count; ++i)
        out[i] = {{c.values[i * n], c.values[i * n + 1], c.values[i * n + 2]}, c.values[i * n + 3]};
    return out;
}

// For each sphere of `all`, whether `kept` (a subsequence of it, as --shell
// writes) left it out. Empty when `kept` is not such a subsequence.
std::vector<char> droppedFrom(const PlyCloud& all, const PlyCloud& kept)
{
    std::vector<char> dropped(all.vertex_count, 1);
    const std::size_t na = all.properties.size(), nk = kept.properties.size();
    std::size_t j = 0;
    for (std::size_t i = 0; i < all.vertex_count && j < kept.vertex_count; ++i) {
        if (std::equal(&all.values[i * na], &all.values[i * na + 4], &kept.values[j * nk])) {
            dropped[i] = 0;
            ++j;
        }
    }
    return j == kept.vertex_count ? dropped : std::vector<char>{};
}

// The six axes, the eight diagonals and a few directions drawn from a seeded
// sequence (uniform on the sphere, the same on every platform).
std::vector<Vec3> directions()
{
    std::vector<Vec3> out;
    for (int a = 0; a < 3; ++a)
        for (double s : {1.0, -1.0}) {
            Vec3 d{0, 0, 0};
            d[std::size_t(a)] = s;
            out.push_back(d);
        }
    const double k = 1.0 / std::sqrt(3.0);
    for (int m = 0; m < 8; ++m)
        out.push_back({m & 1 ? -k : k, m & 2 ? -k : k, m & 4 ? -k : k});
    std::mt19937 bits(20270102u);
    const double pi = std::acos(-1.0);
    for (int n = 0; n < 4; ++n) {
        const double z = 2.0 * (double(bits()) / 4294967296.0) - 1.0;
        const double phi = 2.0 * pi * (double(bits()) / 4294967296.0);
        const double s = std::sqrt(1.0 - z * z);
        out.push_back({s * std::cos(phi), s * std::sin(phi), z});
    }
    return out;
}

struct Tally {
    std::size_t hits = 0;    // rays that meet the full cloud
    std::size_t hidden = 0;  // of those, rays whose first sphere --shell dropped
    // For each of those, how far behind it the ray meets the shell's cloud.
    std::vector<double> behind;
};

// The full cloud and what --shell kept of it.
struct Clouds {
    const SphereScene& full;
    const SphereScene& shell;
    const std::vector<char>& dropped;
};

Tally castFrom(const Clouds& clouds, const Vec3& d, double spacing)
{
    const auto rays = kxrun_test::parallelRays(clouds.full, d, spacing);
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<Tally> part(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (std::size_t r = t; r < rays.size(); r += threads) {
                double near = 0.0, far = 0.0;
                const std::size_t hit = clouds.full.firstHit(rays[r].first, rays[r].second, &near);
                if (hit == SphereScene::kMiss)
                    continue;
                ++part[t].hits;
                if (clouds.dropped[hit] == 0)
                    continue;
                ++part[t].hidden;
                clouds.shell.firstHit(rays[r].first, rays[r].second, &far);
                part[t].behind.push_back(far - near);
            }
        });
    for (std::thread& t : pool)
        t.join();
    Tally total;
    for (const Tally& p : part) {
        total.hits += p.hits;
        total.hidden += p.hidden;
        total.behind.insert(total.behind.end(), p.behind.begin(), p.behind.end());
    }
    return total;
}

// The caster itself, on spheres whose answers are plain: a row along x seen
// end on meets its nearest sphere, a ray between two spheres meets neither,
// the sphere behind, and a sphere behind a larger one is never first.
TEST(SphereRays, FirstHitIsTheNearestSphereAlongTheRay)
{
    const SphereScene scene({{{0, 0, 0}, 1.0},
                             {{3, 0, 0}, 1.0},
                             {{-3, 0, 0}, 1.0},
                             {{0, 5, 0}, 2.0},
                             {{0, 5, 3}, 0.5}});
    struct Case {
        Vec3 origin, direction;
        std::size_t first;
    };
    const Case cases[] = {
        {{10, 0, 0}, {-1, 0, 0}, 1},
        {{-10, 0, 0}, {1, 0, 0}, 2},
        {{10, 0.99, 0}, {-1, 0, 0}, 1},
        {{10, 1.01, 0}, {-1, 0, 0}, SphereScene::kMiss},
        {{1.5, 0, 10}, {0, 0, -1}, SphereScene::kMiss},
        {{0, 5, -10}, {0, 0, 1}, 3},
        {{0, 5, 10}, {0, 0, -1}, 4},
        {{0, 6.9, 10}, {0, 0, -1}, 3},
        {{1.5, -10, 0}, {0, 1, 0}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scene.firstHit(c.origin, c.direction), c.first)
            << "from " << c.origin[0] << " " << c.origin[1] << " " << c.origin[2];
    // A grid of rays down z covers the scene's shadow: every sphere is met.
    std::vector<char> met(5, 0);
    for (const auto& ray : kxrun_test::parallelRays(scene, {0, 0, -1}, 0.1)) {
        const std::size_t hit = scene.firstHit(ray.first, ray.second);
        if (hit != SphereScene::kMiss)
            met[hit] = 1;
    }
    EXPECT_EQ(met, (std::vector<char>{1, 1, 1, 1, 1}));
}

// Rays half a radius apart from each direction at the default node: at most
// one in ten thousand of those that meet the cloud meets first a sphere
// --shell dropped (through a channel too narrow for any voxel's centre).
TEST(KxrunShell, NoStraightRayFirstMeetsADroppedSphere)
{
    TestDir dir;
    const Outcome full = kxrun({"-q", "mandelbulb", "-o", dir.file("full.ply")}, dir);
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const Outcome shell = kxrun({"-q", "mandelbulb", "--shell", "-o", dir.file("shell.ply")}, dir);
    ASSERT_EQ(shell.exit_code, 0) << shell.err;
    const PlyCloud all = readOrFail(dir.file("full.ply"));
    const PlyCloud kept = readOrFail(dir.file("shell.ply"));
    ASSERT_GT(all.vertex_count, 0u);
    const std::vector<char> dropped = droppedFrom(all, kept);
    ASSERT_EQ(dropped.size(), all.vertex_count) << "the shell run's spheres are not the full run's";
    const std::size_t count = std::size_t(std::count(dropped.begin(), dropped.end(), 1));
    // --shell must still drop a good part of the interior (here about a
    // third of the cloud), or keeping everything would pass.
    EXPECT_GT(count, all.vertex_count / 4);

    const SphereScene whole(spheres(all)), shelled(spheres(kept));
    const double radius = all.values[3];
    std::ostringstream report;
    std::size_t hits = 0, hidden = 0;
    std::vector<double> behind;
    for (const Vec3& d : directions()) {
        const Tally t = castFrom({whole, shelled, dropped}, d, 0.5 * radius);
        EXPECT_GT(t.hits, 10000u);
        hits += t.hits;
        hidden += t.hidden;
        behind.insert(behind.end(), t.behind.begin(), t.behind.end());
        report << "(" << d[0] << ", " << d[1] << ", " << d[2] << "): " << t.hidden << " of "
               << t.hits << "\n";
    }
    if (!behind.empty()) {
        std::sort(behind.begin(), behind.end());
        report << "the shell's cloud met a median " << behind[behind.size() / 2] / radius
               << " radii behind them, at most " << behind.back() / radius << "\n";
    }
    // The bound the manual states: one ray in ten thousand.
    EXPECT_LE(hidden, hits / 10000)
        << hidden << " of " << hits << " rays first meet a dropped sphere\n"
        << report.str();
    std::cout << "[ rays     ] " << hits << " rays meet the cloud, " << hidden
              << " first meet a dropped sphere; " << count << " of " << all.vertex_count
              << " spheres dropped\n";
}

}  // namespace
