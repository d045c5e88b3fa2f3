// The feature-based match from no start on station pairs of the simulated scan job written in
// scanner-local frames (1 million points each): the pairwise job's road against Open3D's
// FPFH + RANSAC + point-to-plane ICP at the same coarse voxel (a Python child process on the
// same pair, when Debian's python3-open3d is installed), as time and error against the true pose; and
// the FPFH descriptor rate of one cloud's keypoints.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "analysis/kd_tree.h"
#include "bench_scan_job.h"
#include "platform/platform.h"
#include "registration/engines/match_features.h"
#include "registration/engines/match_support.h"
#include "registration/engines/reg_job.h"

namespace {

constexpr int32_t kLocalFrame = 1;

glm::dmat4 truthOf(const benchjob::Job& j, size_t ref, size_t src) {
    return glm::inverse(j.stations[ref].worldFromLocalTrue) * j.stations[src].worldFromLocalTrue;
}

void reportError(benchmark::State& st, const glm::dmat4& pose, const glm::dmat4& truth, bool ok) {
    const double deg = benchjob::angleErrorDeg(pose, truth), mm = benchjob::shiftErrorM(pose, truth) * 1000.0;
    st.counters["ok"] = ok ? 1.0 : 0.0;
    st.counters["err_deg"] = deg;
    st.counters["err_mm"] = mm;
    st.counters["solved"] = ok && deg < 1.0 && mm < 50.0 ? 1.0 : 0.0;
}

// The coarse voxel the last road run chose, read from its log (mm), for the peer.
std::map<size_t, double>& voxelUsed() {
    static std::map<size_t, double> v;
    return v;
}

void BM_CloudMatchRoad(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = benchjob::job(c.seed, kLocalFrame);
    const auto& a = j.clouds[c.ref];
    const auto& b = j.clouds[c.src];
    const tolm::PointRecords ref{a.data(), a.size() / 3, 12}, src{b.data(), b.size() / 3, 12};
    tolm::RegResult r;
    for (auto _ : st) {
        tolm::RegJob job;
        job.start(ref, src, tolm::RegParams());
        while (!job.resultReady) std::this_thread::sleep_for(std::chrono::microseconds(500));
        r = job.takeResult();
        job.joinIfDone();
        for (const std::string& line : job.takeLog()) {
            double mm = 0.0;
            if (std::sscanf(line.c_str(), "  coarse voxel %lf mm, inlier", &mm) == 1) voxelUsed()[size_t(st.range(0))] = mm;
        }
    }
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = r.rotation[size_t(row * 3 + col)];
        pose[3][row] = r.translation[size_t(row)];
    }
    reportError(st, pose, truthOf(j, c.ref, c.src), r.ok);
    st.counters["confident"] = r.confident ? 1.0 : 0.0;
}
BENCHMARK(BM_CloudMatchRoad)->DenseRange(0, 3)->ArgName("pair")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void writeXyz(const std::vector<float>& pts, const std::filesystem::path& path) {
    std::ofstream out(path);
    out.imbue(std::locale::classic());
    char line[96];
    for (size_t i = 0; i + 2 < pts.size(); i += 3) {
        std::snprintf(line, sizeof line, "%.5f %.5f %.5f\n", pts[i], pts[i + 1], pts[i + 2]);
        out << line;
    }
}

// Open3D 0.16 on the same pair: its own timing (loading excluded) and pose.
void BM_Open3dPeer(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = benchjob::job(c.seed, kLocalFrame);
    const auto script = std::filesystem::path(NIRPO_BENCH_DIR) / "cloud_match_open3d.py";
    const auto dir = std::filesystem::temp_directory_path() / ("nirpo-bench-o3d-" + std::to_string(st.range(0)));
    std::filesystem::create_directories(dir);
    writeXyz(j.clouds[c.ref], dir / "ref.xyz");
    writeXyz(j.clouds[c.src], dir / "src.xyz");
    const double voxelMm = voxelUsed().count(size_t(st.range(0))) ? voxelUsed()[size_t(st.range(0))] : 250.0;
    glm::dmat4 pose(1.0);
    bool ok = false;
    double seconds = 0.0;
    for (auto _ : st) {
        const tolm::platform::SpawnResult r = tolm::platform::spawnProcess(
            {"/usr/bin/python3", script.string(), (dir / "ref.xyz").string(), (dir / "src.xyz").string(),
             std::to_string(voxelMm / 1000.0)},
            1800000);
        std::istringstream in(r.output);
        in.imbue(std::locale::classic());
        ok = r.exitCode == 0 && bool(in >> seconds);
        for (int row = 0; row < 4 && ok; ++row)
            for (int col = 0; col < 4 && ok; ++col) ok = bool(in >> pose[col][row]);
        if (!ok) st.SkipWithError(("open3d peer: " + r.output.substr(0, 300) + r.error).c_str());
        st.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(dir);
    reportError(st, pose, truthOf(j, c.ref, c.src), ok);
}
BENCHMARK(BM_Open3dPeer)->DenseRange(0, 3)->ArgName("pair")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Descriptors per second on the keypoints (0.1 m voxel centroids) of one station.
void BM_ComputeFpfh(benchmark::State& st) {
    const auto& j = benchjob::job(7, kLocalFrame);
    std::vector<float> keys, normals, desc;
    tolm::voxelCentroids(j.clouds[0], 0.1, keys);
    tolm::KdTree tree;
    tolm::kdTreeBuild(tree, keys.data(), int32_t(keys.size() / 3));
    tolm::kdNormals(keys, tree, 24, glm::dvec3(0.0), normals);
    for (auto _ : st) tolm::computeFpfh(keys, normals, tree, 40, desc);
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(keys.size() / 3));
    st.counters["keypoints"] = double(keys.size() / 3);
}
BENCHMARK(BM_ComputeFpfh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
