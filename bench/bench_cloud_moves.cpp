// Moving clouds at scale: the frame-origin move over three 10 M-point clouds with their hidden
// (stashed) positions, and the re-transforms one grouped Undo of a ten-cloud bundle move runs.
// Both split their scans over the cores the way re-transform does.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_retransform.h"
#include "cloudstore/frame_origin.h"
#include "cloudstore/loaded_octree.h"

namespace {

std::unique_ptr<tolm::LoadedOctree> benchCloud(size_t n, size_t hidden) {
    auto c = std::make_unique<tolm::LoadedOctree>();
    c->points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        tolm::OctreePoint& p = c->points[i];
        p.x = static_cast<float>(i % 4096) * 0.01f;
        p.y = static_cast<float>((i / 4096) % 4096) * 0.01f;
        p.z = static_cast<float>(i % 97) * 0.05f;
    }
    c->horizontalSaved.assign(hidden * 3, 1.5f);
    c->nodes.resize(n / 20000 + 1);
    c->boundsMax = glm::vec3(41.0f, 41.0f, 5.0f);
    return c;
}

// Three 10 M-point clouds, each with 1 M hidden positions, moved by kilometres and back.
void BM_FrameOriginShift(benchmark::State& state) {
    std::vector<std::unique_ptr<tolm::LoadedOctree>> clouds;
    for (int k = 0; k < 3; ++k) clouds.push_back(benchCloud(10'000'000, 1'000'000));
    std::vector<float> stash(3 * 2'000'000, 2.0f);  // the active cloud's crop and delete stacks
    double sign = 1.0;
    for (auto _ : state) {
        const glm::dvec3 d(sign * 1500.25, sign * -12.5, 0.0);
        for (auto& c : clouds) tolm::shiftCloudFrame(*c, d);
        tolm::shiftFloatTriples(stash, d);
        sign = -sign;
        benchmark::DoNotOptimize(clouds[0]->points.data());
    }
    state.SetItemsProcessed(state.iterations() * 30'000'000);
}
BENCHMARK(BM_FrameOriginShift)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bundle of ten 1 M-point clouds moved back by one Undo: one re-transform per cloud.
void BM_GroupedUndoOfTenCloudBundle(benchmark::State& state) {
    std::vector<std::unique_ptr<tolm::LoadedOctree>> clouds;
    for (int k = 0; k < 10; ++k) clouds.push_back(benchCloud(1'000'000, 0));
    bool back = false;
    const glm::dmat4 turn = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(3.0, -2.0, 0.5)), 0.2,
                                        glm::dvec3(0.0, 0.0, 1.0));
    const glm::dmat4 inverse = glm::inverse(turn);
    for (auto _ : state) {
        for (auto& c : clouds) tolm::retransformCloudPositions(*c, back ? inverse : turn);
        back = !back;
        benchmark::DoNotOptimize(clouds[0]->points.data());
    }
    state.SetItemsProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(BM_GroupedUndoOfTenCloudBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
