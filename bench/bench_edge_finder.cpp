// The Edge Finder's steps, each of which must fit in one VR frame: step 2 on 5 and 20 million
// cloud points, steps 3 to 5 on a million projected points at shape sizes 0.05 and 0.02 m, and
// the precise alpha shape beside CGAL's 2D alpha shape on the same thinned points and alpha,
// with their edge sets compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>

#include "vr/edgefinder/edge_finder.h"

#ifdef NIRPO_BENCH_CGAL
#include <CGAL/Alpha_shape_2.h>
#include <CGAL/Alpha_shape_face_base_2.h>
#include <CGAL/Alpha_shape_vertex_base_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#endif

namespace {

using tolm::PointVertex;

// A room of 20 x 20 x 5 m: half the points on its floor (z = 0, with 1 cm of noise), the rest
// spread through the volume.
const std::vector<PointVertex>& efRoom(size_t n) {
    static std::vector<PointVertex> room;
    if (room.size() != n) {
        room.clear();
        room.reserve(n);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (size_t i = 0; i < n; ++i) {
            PointVertex p;
            p.x = 20.0f * u(rng);
            p.y = 20.0f * u(rng);
            p.z = i % 2 ? 0.01f * (u(rng) - 0.5f) : 5.0f * u(rng);
            room.push_back(p);
        }
    }
    return room;
}

// A million points on a 10 x 10 m wall (z = 0) with a 1 x 2 m door cut out.
const std::vector<PointVertex>& efWall() {
    static std::vector<PointVertex> wall;
    if (wall.empty()) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0.0f, 10.0f);
        while (wall.size() < 1000000) {
            PointVertex p;
            p.x = u(rng);
            p.y = u(rng);
            if (p.x > 6.0f && p.x < 7.0f && p.y < 2.0f) continue;
            p.r = p.g = p.b = 255;
            wall.push_back(p);
        }
    }
    return wall;
}

tolm::EdgeFinder efLocked(const glm::vec3& point) {
    tolm::EdgeFinder ef;
    ef.workPlaneLocked = true;
    ef.workPlanePoint = point;
    ef.workPlaneNormal = {0, 0, 1};
    return ef;
}

// Range 0: millions of points; range 1: the floor (stops at the preview's million points) or a
// plane at mid height (every point read, few projected).
void BM_EdgeStep2Project(benchmark::State& state) {
    const auto& room = efRoom(size_t(state.range(0)) * 1000000);
    for (auto _ : state) {
        tolm::EdgeFinder ef = efLocked({10, 10, state.range(1) ? 2.5f : 0.0f});
        tolm::edgeProjectSlab(ef, {room.data(), room.size()}, 0.05f);
        benchmark::DoNotOptimize(ef.edgePoints.data());
        state.counters["projected"] = double(ef.edgePoints.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(room.size()));
}
BENCHMARK(BM_EdgeStep2Project)->Args({5, 0})->Args({5, 1})->Args({20, 0})->Args({20, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EdgeStep3Island(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        tolm::EdgeFinder ef = efLocked({3, 5, 0});
        ef.edgePoints = efWall();
        state.ResumeTiming();
        tolm::edgeKeepIsland(ef, 0.1f);
        benchmark::DoNotOptimize(ef.edgePoints.data());
    }
}
BENCHMARK(BM_EdgeStep3Island)->Unit(benchmark::kMillisecond)->Iterations(3);

// Step 4 (range 0: shape size in mm; range 1: algorithm), and step 5 after it.
void BM_EdgeStep4Trace(benchmark::State& state) {
    tolm::EdgeSettings s;
    s.shapeSize = float(state.range(0)) / 1000.0f;
    s.algorithm = int32_t(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        tolm::EdgeFinder ef = efLocked({3, 5, 0});
        ef.edgePoints = efWall();
        state.ResumeTiming();
        tolm::edgeTrace(ef, s);
        state.counters["segments"] = double(ef.edgeSegments.size());
    }
}
BENCHMARK(BM_EdgeStep4Trace)
    ->Args({50, 0})->Args({20, 0})->Args({50, 1})->Args({20, 1})->Args({50, 2})
    ->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EdgeStep5Simplify(benchmark::State& state) {
    tolm::EdgeSettings s;
    s.shapeSize = float(state.range(0)) / 1000.0f;
    s.rightAngleSnap = true;
    tolm::EdgeFinder traced = efLocked({3, 5, 0});
    traced.edgePoints = efWall();
    tolm::edgeTrace(traced, s);
    for (auto _ : state) {
        state.PauseTiming();
        tolm::EdgeFinder ef = traced;
        state.ResumeTiming();
        tolm::edgeSimplify(ef, s);
        state.counters["in"] = double(traced.edgeSegments.size());
        state.counters["out"] = double(ef.edgeSegments.size());
    }
}
BENCHMARK(BM_EdgeStep5Simplify)->Arg(50)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

// The wall's plane coordinates thinned for the probe of the shape size (range 0, mm).
std::vector<glm::vec2> efThinned(float shapeSize, float& r) {
    r = std::max(0.5f * shapeSize, 0.001f);
    std::vector<glm::vec2> flat, thin;
    for (const PointVertex& p : efWall()) flat.push_back({p.x, p.y});
    tolm::alphaShapeThin(flat, r, thin);
    return thin;
}

void BM_AlphaShapeOurs(benchmark::State& state) {
    float r = 0;
    const std::vector<glm::vec2> pts = efThinned(float(state.range(0)) / 1000.0f, r);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (auto _ : state) {
        tolm::alphaShapeRawEdges(pts, r, edges);
        benchmark::DoNotOptimize(edges.data());
    }
    state.counters["points"] = double(pts.size());
    state.counters["edges"] = double(edges.size());
}
BENCHMARK(BM_AlphaShapeOurs)->Arg(50)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef NIRPO_BENCH_CGAL
using EfK = CGAL::Exact_predicates_inexact_constructions_kernel;
using EfVbi = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, EfK>;
using EfVb = CGAL::Alpha_shape_vertex_base_2<EfK, EfVbi>;
using EfFb = CGAL::Alpha_shape_face_base_2<EfK>;
using EfTds = CGAL::Triangulation_data_structure_2<EfVb, EfFb>;
using EfDt = CGAL::Delaunay_triangulation_2<EfK, EfTds>;
using EfAlpha = CGAL::Alpha_shape_2<EfDt>;

// CGAL's boundary edges (regular and singular) of the alpha shape with alpha = r squared.
void efCgalEdges(const std::vector<glm::vec2>& pts, float r, std::vector<std::pair<uint32_t, uint32_t>>& out) {
    std::vector<std::pair<EfK::Point_2, uint32_t>> in;
    in.reserve(pts.size());
    for (uint32_t i = 0; i < pts.size(); ++i) in.push_back({EfK::Point_2(pts[i].x, pts[i].y), i});
    EfDt dt(in.begin(), in.end());
    EfAlpha shape(dt, EfK::FT(double(r) * double(r)), EfAlpha::GENERAL);
    out.clear();
    for (auto it = shape.alpha_shape_edges_begin(); it != shape.alpha_shape_edges_end(); ++it) {
        const auto f = it->first;
        const int i = it->second;
        uint32_t a = f->vertex(f->cw(i))->info(), b = f->vertex(f->ccw(i))->info();
        out.push_back({std::min(a, b), std::max(a, b)});
    }
}

void BM_AlphaShapeCgal(benchmark::State& state) {
    float r = 0;
    const std::vector<glm::vec2> pts = efThinned(float(state.range(0)) / 1000.0f, r);
    std::vector<std::pair<uint32_t, uint32_t>> cgal, ours;
    for (auto _ : state) {
        efCgalEdges(pts, r, cgal);
        benchmark::DoNotOptimize(cgal.data());
    }
    tolm::alphaShapeRawEdges(pts, r, ours);
    const std::set<std::pair<uint32_t, uint32_t>> a(ours.begin(), ours.end()), b(cgal.begin(), cgal.end());
    size_t common = 0;
    for (const auto& e : a) common += b.count(e);
    state.counters["points"] = double(pts.size());
    state.counters["edges"] = double(b.size());
    state.counters["ours"] = double(a.size());
    state.counters["common"] = double(common);
}
BENCHMARK(BM_AlphaShapeCgal)->Arg(50)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
