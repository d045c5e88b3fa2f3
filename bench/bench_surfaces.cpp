// Surfaces: Delaunay triangulation in points per second, side by side with CGAL's 2D
// Delaunay triangulation when it is installed (scripts/setup --bench), the surface build,
// cut/fill volumes over TINs of millions of triangles, the surface jobs of the 3D view
// (Transform to 3D surface, a live-preview pass after a setting change, a cancel) and the
// surface pick, the live contour cache during a drag and the surface exports (contour DXF,
// baking, surface points as LAS). No Debian package contours a TIN, so those have no peer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "surfaces/delaunay.h"
#include "surfaces/delaunay_blocks.h"
#include "surfaces/quantities.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_contour_cache.h"
#include "surfaces/surface_exports.h"
#include "surfaces/surface_jobs.h"
#include "surfaces/surface_picking.h"
#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_undo.h"
#include "shell/vr_shared.h"

#include <chrono>
#include <thread>

#ifdef NIRPO_BENCH_CGAL
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#endif

namespace {

// Uniform random points over a square of 1 point per square metre.
const std::vector<glm::dvec2>& benchPoints(size_t n) {
    static std::vector<glm::dvec2> cache;
    if (cache.size() != n) {
        std::mt19937_64 rng(12345);
        double side = std::sqrt(double(n));
        std::uniform_real_distribution<double> d(0.0, side);
        cache.resize(n);
        for (auto& p : cache) p = {d(rng), d(rng)};
    }
    return cache;
}

void BM_Delaunay2d(benchmark::State& st) {
    const auto& pts = benchPoints(size_t(st.range(0)));
    size_t tris = 0;
    for (auto _ : st) {
        auto t = tolm::delaunay2d(pts);
        tris = t.size() / 3;
        benchmark::DoNotOptimize(t.data());
    }
    st.counters["points/s"] =
        benchmark::Counter(double(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["triangles"] = double(tris);
}
BENCHMARK(BM_Delaunay2d)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same points in one sweep on one thread (what delaunay2d did before it worked in blocks).
void BM_Delaunay2dOneSweep(benchmark::State& st) {
    const auto& pts = benchPoints(size_t(st.range(0)));
    for (auto _ : st) {
        auto t = tolm::sweepDelaunay(&pts[0].x, uint32_t(pts.size()), nullptr);
        benchmark::DoNotOptimize(t.data());
    }
    st.counters["points/s"] =
        benchmark::Counter(double(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Delaunay2dOneSweep)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef NIRPO_BENCH_CGAL
void BM_CgalDelaunay2(benchmark::State& st) {
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using DT = CGAL::Delaunay_triangulation_2<K>;
    const auto& src = benchPoints(size_t(st.range(0)));
    std::vector<K::Point_2> pts;
    pts.reserve(src.size());
    for (const auto& p : src) pts.emplace_back(p.x, p.y);
    size_t faces = 0;
    for (auto _ : st) {
        DT dt;
        dt.insert(pts.begin(), pts.end());
        faces = dt.number_of_faces();
        benchmark::DoNotOptimize(faces);
    }
    st.counters["points/s"] =
        benchmark::Counter(double(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["triangles"] = double(faces);
}
BENCHMARK(BM_CgalDelaunay2)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each triangle as its corners' indices, smallest first (rotation kept), sorted.
using Corners = std::array<uint32_t, 3>;
std::vector<Corners> canonical(std::vector<Corners> t) {
    for (Corners& c : t) std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    std::sort(t.begin(), t.end());
    return t;
}

// --check-cgal N: delaunay2d's triangles on the bench's N points against CGAL's, as sets.
int checkAgainstCgal(size_t n) {
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
    using DT = CGAL::Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<Vb>>;
    const auto& src = benchPoints(n);
    std::vector<std::pair<K::Point_2, uint32_t>> pts;
    for (size_t i = 0; i < src.size(); ++i) pts.emplace_back(K::Point_2(src[i].x, src[i].y), uint32_t(i));
    DT dt;
    dt.insert(pts.begin(), pts.end());
    std::vector<Corners> theirs;
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        theirs.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
    tolm::BlockRunInfo info;
    const std::vector<uint32_t> t = tolm::delaunay2dInBlocks(src, 0, &info);
    std::vector<Corners> ours(t.size() / 3);
    for (size_t k = 0; k < ours.size(); ++k) ours[k] = {t[3 * k], t[3 * k + 1], t[3 * k + 2]};
    theirs = canonical(std::move(theirs));
    ours = canonical(std::move(ours));
    std::vector<Corners> onlyOurs, onlyTheirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
    std::printf("points %zu cells %zu seam_points %zu fell_back %d triangles ours %zu cgal %zu "
                "only_ours %zu only_cgal %zu\n",
                n, info.cells, info.seamPoints, int(info.fellBack), ours.size(), theirs.size(), onlyOurs.size(),
                onlyTheirs.size());
    return onlyOurs.empty() && onlyTheirs.empty() ? 0 : 1;
}
#endif

// A rolling terrain of nx x nx samples at 1 m as a TIN (two triangles a cell).
void terrain(int nx, double z0, std::vector<double>& v, std::vector<uint32_t>& t) {
    v.clear();
    t.clear();
    for (int j = 0; j < nx; ++j)
        for (int i = 0; i < nx; ++i)
            v.insert(v.end(), {double(i), double(j), z0 + 3.0 * std::sin(i * 0.01) * std::cos(j * 0.013)});
    for (int j = 0; j + 1 < nx; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            uint32_t a = uint32_t(j * nx + i), b = a + 1, c = a + uint32_t(nx) + 1, d = a + uint32_t(nx);
            t.insert(t.end(), {a, b, c, a, c, d});
        }
}

// range(0): samples along each side of the 1 m terrain grid; range(1): grid spacing in cm
// (0 = automatic, a four-hundredth of the region).
void BM_VolumeBetweenSurfaces(benchmark::State& st) {
    const int nx = int(st.range(0));
    const double spacing = double(st.range(1)) / 100.0;
    std::vector<double> v;
    std::vector<uint32_t> t;
    tolm::SurfaceIndex existing, proposed;
    terrain(nx, 0.0, v, t);
    tolm::buildSurfaceIndex(existing, v, t);
    for (size_t k = 0; k < v.size(); k += 3) v[k + 2] = 1.0 + 0.001 * v[k];
    tolm::buildSurfaceIndex(proposed, v, t);
    tolm::VolumeResult r;
    for (auto _ : st) {
        tolm::volumeBetweenSurfaces(existing, proposed, spacing, &r);
        benchmark::DoNotOptimize(r.cut);
    }
    st.counters["triangles"] = double(t.size() / 3);
    st.counters["samples/s"] =
        benchmark::Counter(double(r.samples), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["spacing_m"] = r.spacing;
}
BENCHMARK(BM_VolumeBetweenSurfaces)
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({1000, 50})
    ->Args({2000, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SurfaceIndexBuild(benchmark::State& st) {
    std::vector<double> v;
    std::vector<uint32_t> t;
    terrain(int(st.range(0)), 0.0, v, t);
    tolm::SurfaceIndex idx;
    for (auto _ : st) {
        tolm::buildSurfaceIndex(idx, v, t);
        benchmark::DoNotOptimize(idx.planArea);
    }
    st.counters["triangles/s"] =
        benchmark::Counter(double(t.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SurfaceIndexBuild)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole rebuild of a surface of a million grid samples with one long break line.
void BM_BuildSurface(benchmark::State& st) {
    const int nx = int(st.range(0));
    tolm::Surface3D base;
    std::vector<glm::dvec2> p2;
    for (int j = 0; j < nx; ++j)
        for (int i = 0; i < nx; ++i) {
            base.vertices.insert(base.vertices.end(), {i * 0.5, j * 0.5, std::sin(i * 0.05) + 0.01 * j});
            p2.push_back({-j * 0.5, i * 0.5});
        }
    base.triangles = tolm::delaunay2d(p2);
    base.gridSpacing = 0.5;
    tolm::surfaceBoundaryEdges(base);
    double len = (nx - 1) * 0.5;
    base.breakLines = {0.3, 0.3, 0.0, len - 0.3, len - 0.4, 2.0};
    for (auto _ : st) {
        tolm::Surface3D s = base;
        bool ok = tolm::buildSurface(s, 0.5);
        benchmark::DoNotOptimize(ok);
    }
    st.counters["samples/s"] =
        benchmark::Counter(double(nx) * nx, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildSurface)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A rolling ground sheet of n points (a point every 5 cm), every point selected.
struct BenchJobRig {
    tolm::VrShared shared;
    tolm::DrawingUndo undo;
    tolm::SurfaceJobs jobs;
    std::shared_ptr<tolm::LoadedOctree> cloud = std::make_shared<tolm::LoadedOctree>();
    explicit BenchJobRig(size_t n) {
        const size_t side = size_t(std::ceil(std::sqrt(double(n))));
        cloud->points.reserve(n);
        for (size_t k = 0; k < n; ++k) {
            tolm::OctreePoint p;
            p.x = float(k % side) * 0.05f;
            p.y = float(k / side) * 0.05f;
            p.z = 2.0f * std::sin(p.x * 0.05f) + 0.5f * std::cos(p.y * 0.08f);
            cloud->points.push_back(p);
        }
        shared.pointFlags.replace(std::vector<uint8_t>(n, 1));
    }
    void waitMain() {
        while (tolm::surfaceJobRunning(jobs)) {
            tolm::finishSurfaceJob(jobs, shared, undo);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

tolm::ResampleSettings benchResample(float spacing) {
    tolm::ResampleSettings s;
    s.resSpacing = spacing;
    return s;
}

void BM_TransformToSurface(benchmark::State& st) {
    BenchJobRig rig(size_t(st.range(0)));
    size_t tris = 0;
    for (auto _ : st) {
        tolm::startSurfaceJob(rig.jobs, rig.shared, rig.cloud, benchResample(0.25f), false);
        rig.waitMain();
        st.PauseTiming();
        auto list = rig.shared.surfaces.copy();
        tris = list.empty() ? 0 : list.back().triangles.size() / 3;
        rig.shared.surfaces.replace({});
        rig.undo = tolm::DrawingUndo{};
        st.ResumeTiming();
    }
    st.counters["triangles"] = double(tris);
    st.counters["points/s"] = benchmark::Counter(double(st.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TransformToSurface)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// From a changed spacing to the new preview points in the pump (the previous pass abandoned).
void BM_PreviewAfterSettingChange(benchmark::State& st) {
    BenchJobRig rig(size_t(st.range(0)));
    float spacing = 0.25f;
    for (auto _ : st) {
        spacing = spacing == 0.25f ? 0.3f : 0.25f;
        bool shown = false;
        while (!shown) {
            auto r = tolm::resamplePreviewPump(rig.jobs, rig.shared, rig.cloud, benchResample(spacing), true, false,
                                               nullptr);
            shown = r.collected;
            if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}
BENCHMARK(BM_PreviewAfterSettingChange)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Cancel of a running Transform: what the GUI thread spends (stop) and when the run has ended.
void BM_CancelToJobEnd(benchmark::State& st) {
    BenchJobRig rig(size_t(st.range(0)));
    double guiUs = 0.0;
    for (auto _ : st) {
        st.PauseTiming();
        tolm::startSurfaceJob(rig.jobs, rig.shared, rig.cloud, benchResample(0.1f), false);
        while (tolm::surfaceJobProgress(rig.jobs) < 0.3f && tolm::surfaceJobRunning(rig.jobs))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        st.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        tolm::stopSurfaceJob(rig.jobs);
        guiUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        while (!rig.jobs.main.retired.empty()) {
            tolm::reapSurfaceThreads(rig.jobs);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    st.counters["gui_us"] = guiUs / double(st.iterations());
}
BENCHMARK(BM_CancelToJobEnd)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// pickSurface over a TIN of about 2 million triangles, cursor in the middle of the image.
void BM_PickSurface(benchmark::State& st) {
    std::vector<tolm::Surface3D> list(1);
    terrain(int(st.range(0)), 0.0, list[0].vertices, list[0].triangles);
    tolm::SurfacePickView view;
    view.vm.width = view.vm.height = 1000;
    const float side = float(st.range(0));
    view.vm.viewProj = glm::mat4(2.0f / side);  // the terrain fills the image
    view.vm.viewProj[3] = glm::vec4(-1.0f, -1.0f, 0.0f, 1.0f);
    view.vm.viewProj[2][2] = 0.001f;
    int hit = -1;
    for (auto _ : st) {
        hit = tolm::pickSurface(list, view, 500.0f, 500.0f);
        benchmark::DoNotOptimize(hit);
    }
    st.counters["triangles"] = double(list[0].triangles.size() / 3);
    st.counters["hit"] = double(hit);
}
BENCHMARK(BM_PickSurface)->Arg(1001)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Live contours and the surface exports ---

// A 1-million-triangle terrain with contours every 0.25 m, in a shared list.
struct ContourRig {
    tolm::VrShared shared;
    tolm::SurfaceContourCache cache;
    ContourRig() {
        shared.surfaces.items.resize(1);
        tolm::Surface3D& s = shared.surfaces.items[0];
        terrain(708, 0.0, s.vertices, s.triangles);
        s.showContours = true;
        s.majorStep = 1.0;
        s.minorStep = 0.25;
        s.contourSmoothPasses = 0;
        tolm::syncSurfaceCache(cache, shared);
    }
};

// One frame of a drag: one vertex moves, the shared revision moves, the cache refreshes.
// range(0) 0: the cache's own partial rebuild by z band; 1: a full rebuild every frame.
void BM_ContourCacheDrag(benchmark::State& st) {
    ContourRig rig;
    const size_t v = 354 * 708 + 354;
    double dz = 0.3;
    for (auto _ : st) {
        rig.shared.surfaces.items[0].vertices[3 * v + 2] += dz;
        dz = -dz;
        rig.shared.surfaces.revision.fetch_add(1);
        if (st.range(0) == 1) rig.cache.signed_[0] = 0;  // as if the triangles had changed
        tolm::syncSurfaceCache(rig.cache, rig.shared);
        benchmark::DoNotOptimize(rig.cache.lines[0].data());
    }
    st.counters["triangles"] = double(rig.shared.surfaces.items[0].triangles.size() / 3);
    st.counters["contours"] = double(rig.cache.lines[0].size());
}
BENCHMARK(BM_ContourCacheDrag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContourDxfExport(benchmark::State& st) {
    ContourRig rig;
    const std::string path = "/tmp/nirpo_bench_contours_" + std::to_string(::getpid()) + ".dxf";
    int n = 0;
    for (auto _ : st) {
        std::string err;
        n = tolm::exportContoursDxf(rig.shared, {0}, rig.cache.lines, path, true, 0.5, &err);
        if (n == 0) st.SkipWithError(err.c_str());
    }
    std::remove(path.c_str());
    st.counters["polylines"] = double(n);
}
BENCHMARK(BM_ContourDxfExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BakeContours(benchmark::State& st) {
    ContourRig rig;
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        tolm::DrawingUndo undo;
        rig.shared.lines.items.clear();
        st.ResumeTiming();
        std::string err;
        n = tolm::bakeContours(undo, rig.shared, {0}, rig.cache.lines, nullptr, &err);
        if (n == 0) st.SkipWithError(err.c_str());
    }
    st.counters["lines"] = double(n);
}
BENCHMARK(BM_BakeContours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The LAS export of 5 million surface points (one surface, no triangles needed).
void BM_SurfacePointsLas(benchmark::State& st) {
    tolm::VrShared shared;
    shared.surfaces.items.resize(1);
    std::vector<uint32_t> unused;
    terrain(int(st.range(0)), 100.0, shared.surfaces.items[0].vertices, unused);
    const std::string path = "/tmp/nirpo_bench_surface_points_" + std::to_string(::getpid()) + ".las";
    size_t n = 0;
    for (auto _ : st) {
        std::string err;
        n = tolm::exportSurfacePointsLas(shared, {0}, path, &err);
        if (n == 0) st.SkipWithError(err.c_str());
    }
    std::remove(path.c_str());
    st.counters["points"] = double(n);
}
BENCHMARK(BM_SurfacePointsLas)->Arg(2237)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
#ifdef NIRPO_BENCH_CGAL
    if (argc == 3 && std::strcmp(argv[1], "--check-cgal") == 0)
        return checkAgainstCgal(std::strtoull(argv[2], nullptr, 10));
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
