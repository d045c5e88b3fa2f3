#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "registration/engines/parallel_loops.h"
#include "registration/engines/point_support.h"
#include "registration/engines/range_panorama.h"
#include "registration/engines/voxel_hash.h"

using namespace tolm;

namespace {

// The nearest point within radius by brute force (-1 for none), and its squared distance
// (radius squared where none): what VoxelHash::nearest must return.
std::pair<int, float> bruteNearest(const std::vector<float>& pts, float x, float y, float z, double radius) {
    int best = -1;
    float bd = float(radius * radius);
    for (int i = 0; i < int(pts.size() / 3); ++i) {
        const float dx = pts[size_t(i) * 3] - x, dy = pts[size_t(i) * 3 + 1] - y, dz = pts[size_t(i) * 3 + 2] - z;
        const float dd = dx * dx + dy * dy + dz * dz;
        if (dd < bd) bd = dd, best = i;
    }
    return {best, bd};
}

}  // namespace

TEST(VoxelHash, TableSize) {
    struct Case {
        size_t points, table;
    };
    for (const Case& c :
         {Case{0, 1024}, Case{682, 1024}, Case{683, 1024}, Case{684, 2048}, Case{700, 2048}}) {
        std::vector<float> p(c.points * 3, 0.0f);
        for (size_t i = 0; i < c.points; ++i) p[i * 3] = float(i);
        VoxelHash h;
        h.build(p, 1.0);
        EXPECT_EQ(h.keys.size(), c.table) << c.points;
        EXPECT_EQ(h.order.size(), c.points);
    }
    VoxelHash empty;
    std::vector<float> none;
    empty.build(none, 0.0);
    EXPECT_EQ(empty.cell, 1e-4);
    EXPECT_EQ(empty.nearest(0, 0, 0, 1.0), -1);
    std::vector<uint32_t> out;
    empty.radiusSearch(0, 0, 0, 1.0, out);
    EXPECT_TRUE(out.empty());
}

TEST(VoxelHash, KeyRangeAndNan) {
    // Cell 1: a coordinate of 1048575 is inside the key range, 1048576 outside.
    std::vector<float> p{1048575.5f, 0, 0, 1048576.5f, 0, 0, std::nanf(""), 0, 0, 0, std::nanf(""), 0};
    VoxelHash h;
    h.build(p, 1.0);
    EXPECT_EQ(h.order.size(), 1u);
    EXPECT_EQ(h.nearest(1048575.5f, 0, 0, 0.5), 0);
    EXPECT_EQ(h.nearest(1048576.5f, 0, 0, 0.5), -1);
    // Far and NaN queries find nothing and do not misbehave.
    EXPECT_EQ(h.nearest(1e30f, 0, 0, 1.0), -1);
    EXPECT_EQ(h.nearest(std::nanf(""), 0, 0, 1.0), -1);
    EXPECT_EQ(h.nearest(0, 0, 0, std::nan("")), -1);
}

TEST(VoxelHash, NearestAndRadius) {
    // Two points at the same distance: the one in the voxel visited first (dz, dy, dx order).
    std::vector<float> p{0.5f, 0.5f, 1.5f, 0.5f, 0.5f, -0.5f, 0.5f, 1.5f, 0.5f};
    VoxelHash h;
    h.build(p, 1.0);
    float d2 = 0;
    EXPECT_EQ(h.nearest(0.5f, 0.5f, 0.5f, 1.5, &d2), 1);  // dz = -1 comes first
    EXPECT_FLOAT_EQ(d2, 1.0f);
    // Exactly at the radius: found by the radius search, not by nearest.
    EXPECT_EQ(h.nearest(0.5f, 0.5f, 0.5f, 1.0, &d2), -1);
    EXPECT_FLOAT_EQ(d2, 1.0f);
    std::vector<uint32_t> out;
    h.radiusSearch(0.5f, 0.5f, 0.5f, 1.0, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 2, 0}));

    // Against brute force: a random cloud with the radius one voxel, and points on a floor and a
    // wall with the radius many voxels and the queries mostly in the empty room, where the search
    // reaches out far from the query's own voxel.
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    std::vector<float> cloud(3000 * 3), room;
    for (auto& v : cloud) v = u(rng);
    for (int i = 0; i < 3000; ++i) {
        const float a = u(rng), b = u(rng);
        if (i % 2)
            room.insert(room.end(), {a, b, -3.0f});
        else
            room.insert(room.end(), {3.0f, a, b});
    }
    struct Case {
        const std::vector<float>* points;
        double cell, radius;
    };
    for (const Case& k : {Case{&cloud, 0.5, 0.5}, Case{&cloud, 0.25, 0.5}, Case{&cloud, 0.2, 0.55},
                          Case{&room, 0.1, 0.8}, Case{&room, 0.1, 2.5}}) {
        const std::vector<float>& c = *k.points;
        VoxelHash hc;
        hc.build(c, k.cell);
        for (int q = 0; q < 200; ++q) {
            const float x = u(rng), y = u(rng), z = u(rng);
            int best = -1;
            float bd = float(k.radius * k.radius);
            std::vector<uint32_t> within;
            for (int i = 0; i < int(c.size() / 3); ++i) {
                const float dx = c[i * 3] - x, dy = c[i * 3 + 1] - y, dz = c[i * 3 + 2] - z;
                const float dd = dx * dx + dy * dy + dz * dz;
                if (dd < bd) bd = dd, best = i;
                if (dd <= float(k.radius * k.radius)) within.push_back(uint32_t(i));
            }
            EXPECT_EQ(hc.nearest(x, y, z, k.radius), best) << k.cell << " " << k.radius;
            std::vector<uint32_t> found;
            hc.radiusSearch(x, y, z, k.radius, found);
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, within) << k.cell << " " << k.radius;
        }
    }
}

// Points on a lattice, queries on the lattice too: many points at one distance, in the query's
// own voxel and in its neighbours. The nearest is the first by the documented order (voxel dz,
// dy, dx, then index), for rings of one to four voxels either side.
TEST(VoxelHash, NearestTiesOnALattice) {
    std::mt19937 rng(7);
    std::vector<float> p;
    std::vector<int> idx(343);
    for (int n = 0; n < 343; ++n) idx[size_t(n)] = n;
    std::shuffle(idx.begin(), idx.end(), rng);
    for (int n : idx) p.insert(p.end(), {0.25f * float(n / 49), 0.25f * float(n / 7 % 7), 0.25f * float(n % 7)});
    for (double cell : {0.3, 0.2, 0.13, 0.1, 0.07}) {
        VoxelHash h;
        h.build(p, cell);
        for (int q = 0; q < 300; ++q) {
            const float x = 0.125f * float(rng() % 13), y = 0.125f * float(rng() % 13), z = 0.125f * float(rng() % 13);
            const double radius = 0.3;
            int best = -1;
            float bd = float(radius * radius);
            auto rank = [&](int i) {
                const auto v = [&](int a) {
                    return int64_t(std::floor(double(p[size_t(i) * 3 + size_t(a)]) * (1.0 / h.cell)));
                };
                return std::make_tuple(v(2), v(1), v(0), i);
            };
            for (int i = 0; i < int(p.size() / 3); ++i) {
                const float dx = p[size_t(i) * 3] - x, dy = p[size_t(i) * 3 + 1] - y, dz = p[size_t(i) * 3 + 2] - z;
                const float dd = dx * dx + dy * dy + dz * dz;
                if (dd < bd || (dd == bd && best >= 0 && rank(i) < rank(best))) bd = dd, best = i;
            }
            EXPECT_EQ(h.nearest(x, y, z, radius), best) << cell << " " << x << " " << y << " " << z;
        }
    }
}

// The occupied bits over the voxels' box tell empty voxels without the table: queries about the
// box's faces and corners (negative voxels too) and beyond it find what brute force finds, with
// the bits kept and with a box too large for them (two clusters far apart).
TEST(VoxelHash, NearestAboutTheOccupiedBoxAgreesWithBruteForce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> near, far;
    for (int i = 0; i < 2000; ++i) {
        const float x = u(rng), y = u(rng), z = u(rng);
        near.insert(near.end(), {x, y, z});
        far.insert(far.end(), {i % 2 ? x : x + 5000.0f, y, z});
    }
    struct Case {
        const std::vector<float>* points;
        double cell, radius;
        bool bits;
    };
    for (const Case& k :
         {Case{&near, 0.2, 0.2, true}, Case{&near, 0.1, 0.25, true}, Case{&far, 0.2, 0.2, false}}) {
        const std::vector<float>& c = *k.points;
        VoxelHash h;
        h.build(c, k.cell);
        EXPECT_EQ(!h.occupied.empty(), k.bits) << k.cell;
        for (int q = 0; q < 400; ++q) {
            const float x = 1.6f * u(rng), y = 1.6f * u(rng), z = 1.6f * u(rng);
            const auto [best, bd] = bruteNearest(c, x, y, z, k.radius);
            float d2 = 0.0f;
            EXPECT_EQ(h.nearest(x, y, z, k.radius, &d2), best) << k.cell << " " << x << " " << y << " " << z;
            EXPECT_EQ(d2, bd);
        }
    }
}

// Where the radius stays within a voxel the voxels around the query tell that nothing lies near
// without a walk: sparse clusters with empty voxels between them, queries among them, about
// the box's faces and far outside it, find what brute force finds (index and distance), for
// radii within a voxel, of a voxel (the walk), and beyond one.
TEST(VoxelHash, NearestWithNothingNearAgreesWithBruteForce) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> sparse;
    for (int c = 0; c < 12; ++c) {
        const float cx = 4.0f * u(rng), cy = 4.0f * u(rng), cz = u(rng);
        for (int i = 0; i < 40; ++i) sparse.insert(sparse.end(), {cx + 0.1f * u(rng), cy + 0.1f * u(rng), cz + 0.1f * u(rng)});
    }
    for (double share : {0.99, 1.0, 0.5, 1.5}) {
        const double cell = 0.3, radius = share * cell;
        VoxelHash h;
        h.build(sparse, cell);
        EXPECT_FALSE(h.nearOccupied.empty());
        int found = 0;
        for (int q = 0; q < 3000; ++q) {
            const float s = q % 3 == 0 ? 6.0f : 4.5f;
            float x = s * u(rng), y = s * u(rng), z = 1.5f * u(rng);
            if (q % 4 == 1) {  // about a cluster's point
                const size_t at = size_t(rng() % (sparse.size() / 3)) * 3;
                x = sparse[at] + 0.3f * u(rng), y = sparse[at + 1] + 0.3f * u(rng), z = sparse[at + 2] + 0.3f * u(rng);
            }
            const auto [best, bd] = bruteNearest(sparse, x, y, z, radius);
            float d2 = 0.0f;
            EXPECT_EQ(h.nearest(x, y, z, radius, &d2), best) << share << " " << x << " " << y << " " << z;
            EXPECT_EQ(d2, bd);
            found += best >= 0;
        }
        EXPECT_GT(found, 100) << share;  // the queries meet the clusters too
    }
}

// Whether the occupied bits are kept (over a box of at most 64 cells a slot, of up to 256 within
// their memory cap, or not at all), the runs found by rank must be the voxels' own: clouds whose
// boxes fall each way, lattice points among random ones (ties), find what brute force finds,
// nearest by the documented order and the radius search in visiting order (voxel dz, dy, dx,
// then index), for radii within a voxel, of a few and of many.
TEST(VoxelHash, RunsFoundByRankAgreeWithBruteForce) {
    struct Case {
        const char* name;
        float span;  // the points' cube, m (cells of 2 cm; 2000 points, a table of 4096 slots)
        bool bits;
    };
    const Case cases[] = {{"a box of 30 cells a slot", 0.99f, true},
                          {"a box of 240 cells a slot", 1.98f, true},
                          {"a box too large for the bits", 3.9f, false}};
    const double cell = 0.02;
    for (const Case& c : cases) {
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> u(0.0f, c.span);
        std::vector<float> p;
        for (int i = 0; i < 1500; ++i) p.insert(p.end(), {u(rng), u(rng), u(rng)});
        for (int i = 0; i < 500; ++i)
            p.insert(p.end(), {0.125f * float(i % 8), 0.125f * float(i / 8 % 8), 0.125f * float(i / 64)});
        VoxelHash h;
        h.build(p, cell);
        ASSERT_EQ(h.keys.size(), 4096u) << c.name;
        EXPECT_EQ(!h.occupied.empty(), c.bits) << c.name;
        EXPECT_EQ(h.boxRuns.size(), c.bits ? h.voxels : 0u) << c.name;
        auto rank = [&](uint32_t i) {
            const auto v = [&](int a) { return int64_t(std::floor(double(p[size_t(i) * 3 + size_t(a)]) / cell)); };
            return std::make_tuple(v(2), v(1), v(0), i);
        };
        for (const double radius : {0.019, 0.05, 0.3}) {
            for (int q = 0; q < 300; ++q) {
                const bool onLattice = q % 2 == 0;
                const float x = onLattice ? 0.0625f * float(rng() % 16) : u(rng);
                const float y = onLattice ? 0.0625f * float(rng() % 16) : u(rng);
                const float z = onLattice ? 0.0625f * float(rng() % 16) : u(rng);
                const float r2 = float(radius * radius);
                int best = -1;
                float bd = r2;
                std::vector<uint32_t> within;
                for (uint32_t i = 0; i < p.size() / 3; ++i) {
                    const float dx = p[i * 3] - x, dy = p[i * 3 + 1] - y, dz = p[i * 3 + 2] - z;
                    const float dd = dx * dx + dy * dy + dz * dz;
                    if (dd < bd || (dd == bd && best >= 0 && rank(i) < rank(uint32_t(best)))) bd = dd, best = int(i);
                    if (dd <= r2) within.push_back(i);
                }
                std::sort(within.begin(), within.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
                float d2 = 0.0f;
                EXPECT_EQ(h.nearest(x, y, z, radius, &d2), best) << c.name << " " << radius << " " << x << " " << y << " " << z;
                EXPECT_EQ(d2, bd) << c.name;
                std::vector<uint32_t> found;
                h.radiusSearch(x, y, z, radius, found);
                EXPECT_EQ(found, within) << c.name << " " << radius << " " << x << " " << y << " " << z;
            }
        }
    }
}

TEST(PointSupport, NormalsOfAPlane) {
    std::vector<float> p;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) p.insert(p.end(), {i * 0.05f, j * 0.05f, 0.0f});
    p.insert(p.end(), {5.0f, 5.0f, 5.0f});  // a lone point: too few neighbours
    VoxelHash h;
    h.build(p, 0.12);
    std::vector<float> n;
    estimateNormals(p, h, 0.12, n);
    ASSERT_EQ(n.size(), p.size());
    for (size_t i = 0; i < 400; ++i) EXPECT_NEAR(n[i * 3 + 2], 1.0f, 1e-4);
    EXPECT_EQ(n[400 * 3 + 2], 1.0f);
}

// A wall far from its scanner holds a point every 30 cm: within the 25 cm radius a point has
// too few neighbours for a plane and gets no normal; with the reach it looks further and finds
// the wall's. A lone point still has none, however far it looks, nor do points a widened patch
// finds on no plane: a scan line's (a robot scanner's far points, 30 cm apart along it) or a
// bush's.
TEST(PointSupport, ASparseWallKeepsItsNormalsWithinTheReach) {
    std::vector<float> p;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) p.insert(p.end(), {5.0f, i * 0.3f, j * 0.3f});
    p.insert(p.end(), {50.0f, 50.0f, 50.0f});
    for (int i = 0; i < 12; ++i)
        p.insert(p.end(), {20.0f + i * 0.3f, 20.0f + (i % 2) * 0.01f, 20.0f + i * 0.05f + ((i / 2) % 2) * 0.01f});
    uint32_t draw = 7;  // a bush: 16 points strewn through a 1.2 m box
    auto next = [&draw] { return float((draw = draw * 1664525u + 1013904223u) >> 8) / float(1u << 24); };
    for (int i = 0; i < 16; ++i) p.insert(p.end(), {30.0f + 1.2f * next(), 30.0f + 1.2f * next(), 30.0f + 1.2f * next()});
    VoxelHash h;
    h.build(p, 0.25);
    struct Case {
        double reach;
        int wallNormals;  // the wall's corners find 3 neighbours within twice the radius
    };
    auto none = [](const std::vector<float>& n, size_t i) {
        return n[i * 3] == 0.0f && n[i * 3 + 1] == 0.0f && n[i * 3 + 2] == 0.0f;
    };
    for (const Case c : {Case{1.0, 0}, Case{2.0, 140}, Case{4.0, 144}}) {
        std::vector<float> n;
        std::vector<uint8_t> doublings;
        estimateNormals(p, h, 0.25, n, true, c.reach, &doublings);
        ASSERT_EQ(n.size(), p.size());
        int wall = 0;
        for (size_t i = 0; i < 144; ++i) wall += std::fabs(n[i * 3]) > 0.999f;
        EXPECT_EQ(wall, c.wallNormals) << c.reach;
        EXPECT_TRUE(none(n, 144)) << c.reach;
        int lineOrBush = 0;
        for (size_t i = 145; i < p.size() / 3; ++i) lineOrBush += doublings[i] != 0;  // none widened
        EXPECT_EQ(lineOrBush, 0) << c.reach;
        for (size_t i = 0; i < 144 && c.reach > 1.0; ++i)
            EXPECT_EQ(doublings[i] > 0, std::fabs(n[i * 3]) > 0.999f) << i;
    }
}

TEST(PointSupport, NearestDistances) {
    std::vector<float> ref{0, 0, 0, 1, 0, 0};
    VoxelHash h;
    h.build(ref, 0.5);
    std::vector<float> q{0.1f, 0, 0, 5, 5, 5, std::nanf(""), 0, 0};
    std::vector<float> d;
    nearestDistances(q, h, 0.5, d, nullptr);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0], 0.1f, 1e-6);
    EXPECT_EQ(d[1], -1.0f);
    EXPECT_EQ(d[2], -1.0f);
    std::atomic<bool> cancel{true};
    nearestDistances(q, h, 0.5, d, &cancel);
    EXPECT_EQ(d[0], -1.0f);
}

// The thinning and the panorama see a cloud's points, not their order: the same cloud in file,
// sorted, reversed and shuffled order gives the same picks in the same order, under the cap,
// trimmed to it and drawn from many more points than it asks for.
TEST(PointSupport, ThinningDoesNotDependOnPointOrder) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    std::vector<float> file;
    std::vector<uint8_t> tags;
    for (int i = 0; i < 30000; ++i) {
        file.insert(file.end(), {u(rng), u(rng), 0.25f * u(rng)});
        tags.push_back(uint8_t(i % 251));
    }
    // Points repeated with other tags: the smaller tag stands for them whatever comes first.
    for (int i = 0; i < 500; ++i) {
        file.insert(file.end(), {file[size_t(3 * i)], file[size_t(3 * i + 1)], file[size_t(3 * i + 2)]});
        tags.push_back(uint8_t(255 - tags[size_t(i)]));
    }
    const size_t n = tags.size();
    std::vector<size_t> sorted(n), reversed(n), shuffled(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = reversed[n - 1 - i] = shuffled[i] = i;
    std::sort(sorted.begin(), sorted.end(), [&](size_t x, size_t y) {
        return std::lexicographical_compare(&file[3 * x], &file[3 * x] + 3, &file[3 * y], &file[3 * y] + 3);
    });
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    struct Order {
        const char* name;
        const std::vector<size_t>* at;
    };
    struct Case {
        const char* name;
        double voxel;
        uint64_t cap;
    };
    const Case cases[] = {{"every voxel under the cap", 0.5, 100000},
                          {"voxels trimmed to the cap", 0.2, 2000},
                          {"a draw of many more points", 0.05, 1000}};
    for (const Case& c : cases) {
        std::vector<float> want, got;
        std::vector<uint8_t> wantTags, gotTags;
        voxelDownsampleTagged(file, tags, c.voxel, c.cap, want, wantTags);
        ASSERT_FALSE(want.empty()) << c.name;
        EXPECT_LE(want.size() / 3, c.cap) << c.name;
        for (const Order& o : {Order{"sorted", &sorted}, Order{"reversed", &reversed}, Order{"shuffled", &shuffled}}) {
            std::vector<float> pts;
            std::vector<uint8_t> t;
            for (size_t i : *o.at) {
                pts.insert(pts.end(), &file[3 * i], &file[3 * i] + 3);
                t.push_back(tags[i]);
            }
            voxelDownsampleTagged(pts, t, c.voxel, c.cap, got, gotTags);
            EXPECT_EQ(got, want) << c.name << ", " << o.name;
            EXPECT_EQ(gotTags, wantTags) << c.name << ", " << o.name;
        }
    }
    // A voxel's twin points keep their smaller tag.
    std::vector<float> out;
    std::vector<uint8_t> outTags;
    voxelDownsampleTagged({1.1f, 0, 0, 1.1f, 0, 0}, {6, 3}, 1.0, 100, out, outTags);
    EXPECT_EQ(out, (std::vector<float>{1.1f, 0, 0}));
    EXPECT_EQ(outTags, (std::vector<uint8_t>{3}));
    // A short tag array reads 0 past its end; a cap of 0 picks nothing.
    voxelDownsampleTagged({0.5f, 0, 0, 1.5f, 0, 0}, {7}, 1.0, 100, out, outTags);
    EXPECT_EQ(outTags, (std::vector<uint8_t>{7, 0}));
    std::vector<uint32_t> idx;
    voxelDownsampleIndices(file, 0.5, 0, idx);
    EXPECT_TRUE(idx.empty());

    // The panorama's sample of many more points than it keeps.
    RangePanorama want, got;
    const glm::dvec3 station(0.0, 0.0, 0.0);
    want.buildFromPoints(file, &station, 1.0, 5000);
    for (const std::vector<size_t>* at : {&sorted, &reversed, &shuffled}) {
        std::vector<float> pts;
        for (size_t i : *at) pts.insert(pts.end(), &file[3 * i], &file[3 * i] + 3);
        got.buildFromPoints(pts, &station, 1.0, 5000);
        EXPECT_EQ(got.range, want.range);
    }
    EXPECT_GT(want.filled, 1000);
}

TEST(ParallelLoops, Partitions) {
    std::vector<int> hits(100000, 0);
    parallelForEven(100000, [&](int64_t b, int64_t e, unsigned) {
        for (int64_t i = b; i < e; ++i) ++hits[size_t(i)];
    });
    for (int h : hits) ASSERT_EQ(h, 1);
    int calls = 0;
    parallelForBlocks(4095, [&](uint64_t b, uint64_t e, unsigned w) {
        ++calls;
        EXPECT_EQ(b, 0u);
        EXPECT_EQ(e, 4095u);
        EXPECT_EQ(w, 0u);
    });
    EXPECT_EQ(calls, 1);
    calls = 0;
    parallelForEven(4095, [&](int64_t, int64_t, unsigned) { ++calls; });
    EXPECT_EQ(calls, 1);
}

// A scanned surface thinned stays on the surface: the sample neither stands off it nor turns
// against it, wherever the voxels cut it. A pick by where a point lies in its voxel prefers the
// points whose noise moved them towards the centres: a floor's sample then stood up to a few
// millimetres off, and a wall a little off the grid turned, as a pair fitted on it did.
TEST(PointSupport, ThinnedSurfaceStaysOnItsSurface) {
    struct Case {
        const char* name;
        double offset;  // where the surface crosses the grid, m
        double turnDeg; // about z, off the grid's x axis
        bool floor;
    };
    const Case cases[] = {{"a floor between voxel centres", 0.03, 0.0, true},
                          {"a wall along the grid", 0.27, 0.0, false},
                          {"a wall turned 3 deg off the grid", 0.21, 3.0, false},
                          {"a wall turned 0.5 deg", 0.33, 0.5, false}};
    const double voxel = 0.1, noise = 0.003;
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> along(0.0, 20.0), up(0.0, 3.0);
        std::normal_distribution<double> n(0.0, noise);
        const double a = c.turnDeg * M_PI / 180.0;
        const glm::dvec3 u(std::cos(a), std::sin(a), 0.0), v = c.floor ? glm::dvec3(-u.y, u.x, 0.0) : glm::dvec3(0, 0, 1);
        const glm::dvec3 normal = glm::normalize(glm::cross(u, v));
        const glm::dvec3 origin = normal * c.offset;
        std::vector<float> pts;
        for (int i = 0; i < 600000; ++i) {
            const glm::dvec3 p = origin + u * along(rng) + v * up(rng) + normal * n(rng);
            pts.insert(pts.end(), {float(p.x), float(p.y), float(p.z)});
        }
        std::vector<float> thin;
        voxelDownsample(pts, voxel, 1000000, thin);
        // The sample's offset from the surface, and the turn of the line fitted to its offsets
        // along the surface.
        double s = 0, st = 0, stt = 0, sd = 0, std_ = 0;
        const size_t m = thin.size() / 3;
        for (size_t i = 0; i < m; ++i) {
            const glm::dvec3 p(thin[3 * i], thin[3 * i + 1], thin[3 * i + 2]);
            const double t = glm::dot(p, u), d = glm::dot(p, normal) - c.offset;
            s += 1, st += t, stt += t * t, sd += d, std_ += t * d;
        }
        const double slope = (s * std_ - st * sd) / (s * stt - st * st);
        EXPECT_LT(std::fabs(sd / s), 0.1 * noise) << c.name << ": stands " << sd / s * 1000 << " mm off";
        EXPECT_LT(std::fabs(std::atan(slope)) * 180.0 / M_PI, 0.002) << c.name;
    }
}

// A large scan is thinned for the global search, and the search draws its own samples again from
// the points kept (its free-space sample, its ICP's voxels, its panorama). Each keeps about the
// share it asks for, as it does from a scan that needed no thinning: with one draw for both, the
// 20,000-point free-space sample of a 20 M-point scan's 600,000 search points took them all.
TEST(PointDraw, ASampleDrawnFromAThinnedScanKeepsTheShareItAsks) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    const uint64_t n = 2000000;
    std::vector<float> scan(3 * n);
    for (float& v : scan) v = u(rng);
    struct Case {
        uint64_t thinTo, sample;
    };
    for (const Case c : {Case{600000, 20000}, Case{50000, 20000}, Case{n, 20000}}) {
        const uint64_t thin = pointDrawLimit(n, c.thinTo);
        std::vector<float> kept;
        for (uint64_t k = 0; k < n; ++k)
            if (thin == ~uint64_t(0) || thinningDraw(scan[3 * k], scan[3 * k + 1], scan[3 * k + 2]) <= thin)
                kept.insert(kept.end(), &scan[3 * k], &scan[3 * k] + 3);
        const uint64_t m = kept.size() / 3;
        EXPECT_NEAR(double(m), double(std::min(n, c.thinTo)), 0.02 * double(std::min(n, c.thinTo))) << c.thinTo;
        const uint64_t limit = pointDrawLimit(m, c.sample);
        uint64_t drawn = 0;
        for (uint64_t k = 0; k < m; ++k) drawn += pointDraw(kept[3 * k], kept[3 * k + 1], kept[3 * k + 2]) <= limit;
        EXPECT_NEAR(double(drawn), double(c.sample), 0.05 * double(c.sample)) << c.thinTo;
    }
}
