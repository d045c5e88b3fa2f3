// The point-editing hot paths on synthetic terrain scans: one pick on 20 M points (cold, with
// the node rectangles computed, and cached), the point hash grid's build and 0.3 m radius
// queries on 10 M points beside nanoflann's k-d tree doing the same (when installed by
// scripts/setup --bench), polygon select, crop, delete and their undo on 20 M points, object
// select on 5 M (a cropped site with a crate) and a class recolour of 10 M.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

#include "edit/class_colours.h"
#include "edit/object_select.h"
#include "edit/point_edits.h"
#include "edit/point_grid.h"
#include "edit/point_pick.h"
#include "edit/point_selection.h"
#include "shell/vr_shared.h"

#if NIRPO_HAVE_NANOFLANN
#include <nanoflann.hpp>
#endif

namespace {

float terrain(float x, float y) { return 1.5f * std::sin(0.05f * x) * std::cos(0.04f * y) + 0.2f * std::sin(0.7f * x); }

// n points on a 200 x 200 m terrain, filed by 16 x 16 columns of nodes (as an octree load
// gives them: each node's points contiguous), with boxes standing on it.
struct Scan {
    std::vector<tolm::OctreePoint> points;
    std::vector<tolm::LoadedNode> nodes;
    std::vector<uint8_t> classes;
};

const Scan& scan(size_t n) {
    static std::map<size_t, Scan> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    Scan& s = cache[n];
    std::mt19937 rng{static_cast<unsigned>(n)};
    std::uniform_real_distribution<float> u(0.0f, 12.5f);
    s.points.reserve(n);
    const size_t perNode = n / 256;
    for (int node = 0; node < 256; ++node) {
        tolm::LoadedNode nd;
        nd.first = uint32_t(s.points.size());
        nd.minX = -100.0f + 12.5f * float(node % 16);
        nd.minY = -100.0f + 12.5f * float(node / 16);
        nd.minZ = -5.0f;
        nd.edge = 12.5f;
        for (size_t k = 0; k < perNode; ++k) {
            tolm::OctreePoint p;
            p.x = nd.minX + u(rng), p.y = nd.minY + u(rng);
            p.z = terrain(p.x, p.y);
            // Every 20th point belongs to a 2 m box on the ground at the node's middle.
            if (k % 20 == 0 && std::fabs(p.x - nd.minX - 6) < 1 && std::fabs(p.y - nd.minY - 6) < 1) p.z += u(rng) * 0.16f;
            p.r = 120, p.g = 110, p.b = 100;
            s.points.push_back(p);
        }
        nd.count = uint32_t(s.points.size()) - nd.first;
        s.nodes.push_back(nd);
    }
    s.classes.resize(s.points.size());
    for (size_t i = 0; i < s.classes.size(); ++i) s.classes[i] = uint8_t(i % 7);
    return s;
}

glm::mat4 obliqueCamera(glm::vec3* eye) {
    *eye = glm::vec3(0, -160, 90);
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.6f, 0.1f, 1000.0f);
    return proj * glm::lookAt(*eye, glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
}

void BM_Pick(benchmark::State& st) {
    const Scan& s = scan(20000000);
    tolm::PickView v;
    v.M = obliqueCamera(&v.eye);
    v.width = 1600, v.height = 1000;
    tolm::NodeRectCache cache;
    const bool cold = st.range(0) == 0;
    glm::vec3 out;
    size_t hits = 0;
    for (auto _ : st) {
        if (cold) cache = tolm::NodeRectCache();
        hits += tolm::pickPoint(s.points, s.nodes, v, tolm::SectionFilter(), 800, 520, 14, cache, out);
    }
    st.counters["hit"] = double(hits) / double(st.iterations());
}
BENCHMARK(BM_Pick)->Arg(0)->Arg(1)->ArgName("cached")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PickWholeCloudNoNodes(benchmark::State& st) {
    const Scan& s = scan(20000000);
    tolm::PickView v;
    v.M = obliqueCamera(&v.eye);
    v.width = 1600, v.height = 1000;
    tolm::NodeRectCache cache;
    glm::vec3 out;
    for (auto _ : st) benchmark::DoNotOptimize(tolm::pickPoint(s.points, {}, v, tolm::SectionFilter(), 800, 520, 14, cache, out));
}
BENCHMARK(BM_PickWholeCloudNoNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2000 query positions on the terrain.
std::vector<glm::vec3> queries(const Scan& s) {
    std::vector<glm::vec3> q;
    for (size_t i = 0; i < s.points.size(); i += s.points.size() / 2000) q.emplace_back(s.points[i].x, s.points[i].y, s.points[i].z);
    return q;
}

void BM_GridBuild(benchmark::State& st) {
    const Scan& s = scan(10000000);
    for (auto _ : st) {
        tolm::PointGrid g;
        g.build(s.points, tolm::gridCellForBounds({-100, -100, -5}, {100, 100, 5}));
        benchmark::DoNotOptimize(g.cells.size());
    }
    st.counters["points/s"] = benchmark::Counter(double(s.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GridBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GridRadius(benchmark::State& st) {
    const Scan& s = scan(10000000);
    static tolm::PointGrid g;
    if (!g.points) g.build(s.points, tolm::gridCellForBounds({-100, -100, -5}, {100, 100, 5}));
    const std::vector<glm::vec3> q = queries(s);
    std::vector<uint32_t> out;
    size_t found = 0;
    for (auto _ : st)
        for (const glm::vec3& p : q) found += size_t(g.indicesInRadius(p, 0.3f, out, tolm::kGridQueryMax));
    st.counters["queries/s"] = benchmark::Counter(double(q.size()), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["found/query"] = double(found) / double(st.iterations() * q.size());
}
BENCHMARK(BM_GridRadius)->Unit(benchmark::kMillisecond)->UseRealTime();

#if NIRPO_HAVE_NANOFLANN

struct Adaptor {
    const std::vector<tolm::OctreePoint>& pts;
    size_t kdtree_get_point_count() const { return pts.size(); }
    float kdtree_get_pt(size_t i, size_t dim) const { return (&pts[i].x)[dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Adaptor>, Adaptor, 3, uint32_t>;

// Ours and nanoflann's in every iteration, so a busy machine slows both alike: build, then the
// same 0.3 m radius queries; the counters give each time and ours over nanoflann's (below 1:
// we are faster). The result counts are checked equal.
void BM_GridPairedWithNanoflann(benchmark::State& st) {
    using Clock = std::chrono::steady_clock;
    const Scan& s = scan(10000000);
    const std::vector<glm::vec3> q = queries(s);
    Adaptor adaptor{s.points};
    double oursBuild = 0, nanoBuild = 0, oursQuery = 0, nanoQuery = 0;
    size_t mismatches = 0;
    auto sec = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    for (auto _ : st) {
        auto t0 = Clock::now();
        tolm::PointGrid g;
        g.build(s.points, tolm::gridCellForBounds({-100, -100, -5}, {100, 100, 5}));
        auto t1 = Clock::now();
        NanoTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(12));
        tree.buildIndex();
        auto t2 = Clock::now();
        std::vector<size_t> ours(q.size()), theirs(q.size());
        std::vector<uint32_t> out;
        std::vector<std::pair<uint32_t, float>> matches;
        nanoflann::SearchParams params;
        params.sorted = false;
        auto oursPass = [&] {
            for (size_t k = 0; k < q.size(); ++k) ours[k] = size_t(g.indicesInRadius(q[k], 0.3f, out, tolm::kGridQueryMax));
        };
        auto theirPass = [&] {
            for (size_t k = 0; k < q.size(); ++k) theirs[k] = tree.radiusSearch(&q[k].x, 0.3f * 0.3f, matches, params);
        };
        // One untimed pass each first: the structure built last is still in the caches, which
        // would favour whichever side is timed second.
        oursPass();
        theirPass();
        auto t2q = Clock::now();
        oursPass();
        auto t3 = Clock::now();
        theirPass();
        auto t4 = Clock::now();
        for (size_t k = 0; k < q.size(); ++k) mismatches += ours[k] != theirs[k];
        oursBuild += sec(t0, t1), nanoBuild += sec(t1, t2), oursQuery += sec(t2q, t3), nanoQuery += sec(t3, t4);
    }
    const double it = double(st.iterations());
    st.counters["ours_build_ms"] = oursBuild / it * 1e3;
    st.counters["nano_build_ms"] = nanoBuild / it * 1e3;
    st.counters["build_ratio"] = oursBuild / nanoBuild;
    st.counters["ours_query_ms"] = oursQuery / it * 1e3;
    st.counters["nano_query_ms"] = nanoQuery / it * 1e3;
    st.counters["query_ratio"] = oursQuery / nanoQuery;
    st.counters["mismatches"] = double(mismatches);
}
BENCHMARK(BM_GridPairedWithNanoflann)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#endif

void BM_PolygonSelect(benchmark::State& st) {
    const Scan& s = scan(20000000);
    tolm::VrShared shared;
    glm::vec3 eye;
    tolm::ScreenView v{obliqueCamera(&eye), 1600, 1000};
    const std::vector<glm::vec2> poly = {{300, 200}, {1300, 260}, {1100, 900}, {700, 600}, {250, 820}};
    for (auto _ : st) benchmark::DoNotOptimize(tolm::selectInPolygon(shared, s.points, v, poly, 0, tolm::SectionFilter()));
    st.counters["points/s"] = benchmark::Counter(double(s.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PolygonSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

// A crop that keeps the middle of the view, then its undo (each iteration leaves the cloud as
// it was).
void BM_CropAndUndo(benchmark::State& st) {
    Scan s = scan(20000000);
    glm::vec3 eye;
    const glm::mat4 M = obliqueCamera(&eye);
    const std::vector<glm::vec2> box = {{400, 250}, {1200, 250}, {1200, 750}, {400, 750}};
    tolm::PointEdits e;
    double crop = 0, undo = 0;
    size_t hidden = 0;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        hidden = tolm::cropByOutline(e, s.points, M, 1600, 1000, box, false, glm::dmat4(1.0));
        auto t1 = std::chrono::steady_clock::now();
        tolm::undoCrop(e, s.points);
        auto t2 = std::chrono::steady_clock::now();
        crop += std::chrono::duration<double>(t1 - t0).count();
        undo += std::chrono::duration<double>(t2 - t1).count();
    }
    st.counters["crop_ms"] = crop / double(st.iterations()) * 1e3;
    st.counters["undo_ms"] = undo / double(st.iterations()) * 1e3;
    st.counters["hidden"] = double(hidden);
}
BENCHMARK(BM_CropAndUndo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Deleting every fourth point, then the undo.
void BM_DeleteAndUndo(benchmark::State& st) {
    Scan s = scan(20000000);
    tolm::PointEdits e;
    std::vector<uint8_t> flags(s.points.size());
    double del = 0, undo = 0;
    for (auto _ : st) {
        for (size_t i = 0; i < flags.size(); ++i) flags[i] = i % 4 == 0;
        auto t0 = std::chrono::steady_clock::now();
        tolm::deleteFlagged(e, s.points, flags);
        auto t1 = std::chrono::steady_clock::now();
        tolm::undoDelete(e, s.points);
        auto t2 = std::chrono::steady_clock::now();
        del += std::chrono::duration<double>(t1 - t0).count();
        undo += std::chrono::duration<double>(t2 - t1).count();
    }
    st.counters["delete_ms"] = del / double(st.iterations()) * 1e3;
    st.counters["undo_ms"] = undo / double(st.iterations()) * 1e3;
}
BENCHMARK(BM_DeleteAndUndo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// n points of a cropped site as object select is used on it: 40 x 40 m of gently sloping
// ground with 2 cm noise, and a 2 x 2 x 1.5 m crate on it (4 % of the points, on its sides and
// top). The scan's terrain above has ripples no ground band can follow.
std::vector<tolm::OctreePoint> crateSite(size_t n) {
    std::mt19937 rng{7};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<tolm::OctreePoint> pts(n);
    auto ground = [](float x, float y) { return 0.03f * x + 0.01f * y; };
    for (size_t i = 0; i < n; ++i) {
        tolm::OctreePoint& p = pts[i];
        p.r = 120, p.g = 110, p.b = 100;
        if (u(rng) < 0.04f) {
            const float a = u(rng) * 2.0f, b = u(rng) * 1.5f;
            const int face = int(u(rng) * 5.0f);
            float x = 0, y = 0, h = 1.5f;
            if (face == 0) x = a, y = u(rng) * 2.0f;
            else if (face == 1) x = a, y = 0.0f, h = b;
            else if (face == 2) x = a, y = 2.0f, h = b;
            else if (face == 3) x = 0.0f, y = a, h = b;
            else x = 2.0f, y = a, h = b;
            p.x = 10 + x, p.y = 10 + y, p.z = ground(10, 10) + h;
        } else {
            p.x = u(rng) * 40.0f - 20.0f, p.y = u(rng) * 40.0f - 20.0f;
            p.z = ground(p.x, p.y) + noise(rng);
        }
    }
    return pts;
}

void BM_ObjectSelect(benchmark::State& st) {
    static const std::vector<tolm::OctreePoint> site = crateSite(5000000);
    tolm::ObjectSelectResult r;
    for (auto _ : st) benchmark::DoNotOptimize(tolm::findObjectAboveGround(site, tolm::SectionFilter(), {}, r));
    st.counters["object"] = double(r.object.size());
    if (!r.error.empty()) st.SetLabel(r.error);  // a failed search is no figure
}
BENCHMARK(BM_ObjectSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassRecolour(benchmark::State& st) {
    tolm::LoadedOctree cloud;
    cloud.points = scan(10000000).points;
    cloud.classes = scan(10000000).classes;
    tolm::ClassState cs;
    cs.mix = 0.5f;
    for (auto _ : st) {
        cs.mix = cs.mix > 0.5f ? 0.4f : 0.6f;
        tolm::showClassColours(cs, cloud);
    }
    st.counters["points/s"] = benchmark::Counter(double(cloud.points.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ClassRecolour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
