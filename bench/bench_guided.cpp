// Guided registration's two searches per pair of a simulated scan job: the pose search (the
// global block search on the two clouds) and the refinement from the pose it found, their
// errors against job.json, and how a refinement fares while the next pair is searched ahead;
// beside Open3D's FPFH + RANSAC global registration with ICP (python3-open3d, when installed)
// on the same pairs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <thread>

#include "bench_peer.h"
#include "bench_scan_job.h"
#include "platform/platform.h"
#include "registration/workflow/guided_search.h"
#include "platform/thread_budget.h"

namespace {

double gbSeconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int gbThreads() { return std::max(1, int(tolm::platform::usableCores()) - 1); }

void gbFill(tolm::GuidedSearchJob& job, const benchjob::Job& j, size_t a, size_t b, uint32_t mode) {
    job.mode = mode;
    job.pointsA = j.clouds[a];
    job.pointsB = j.clouds[b];
    job.greyA.clear();
    job.greyB.clear();
    job.stationA = benchjob::station(j, a);
    job.stationB = benchjob::station(j, b);
    job.poses.clear();
    job.ok = false;
    job.text.clear();
    job.cancel.store(false);
    job.running.store(true);
    job.done.store(false);
}

std::vector<float> gbMoved(const std::vector<float>& pts, const glm::dmat4& m) {
    std::vector<float> out(pts.size());
    for (size_t k = 0; k + 2 < pts.size(); k += 3) {
        const glm::dvec4 p = m * glm::dvec4(pts[k], pts[k + 1], pts[k + 2], 1.0);
        out[k] = float(p.x), out[k + 1] = float(p.y), out[k + 2] = float(p.z);
    }
    return out;
}

void gbErrors(benchmark::State& st, const benchjob::Job& j, size_t a, size_t b, const glm::dmat4& pose,
              const char* prefix) {
    const glm::dmat4 truth = benchjob::truePair(j, a, b);
    const glm::dvec4 s(benchjob::station(j, b), 1.0);
    st.counters[std::string(prefix) + "ErrDeg"] = benchjob::angleErrorDeg(pose, truth);
    st.counters[std::string(prefix) + "ErrMm"] = 1000.0 * glm::length(glm::dvec3(pose * s - truth * s));
}

// One pair: the pose search, then the refinement from its best pose.
void BM_GuidedPair(benchmark::State& st) {
    const benchjob::Case& c = benchjob::cases()[size_t(st.range(0))];
    const benchjob::Job& j = benchjob::job(c.seed);
    double searchS = 0.0, refineS = 0.0;
    int rightRank = 0, poseCount = 0;
    glm::dmat4 found(1.0), refined(1.0);
    bool ok = false;
    for (auto _ : st) {
        tolm::GuidedSearchJob search;
        gbFill(search, j, c.ref, c.src, 0);
        auto t0 = std::chrono::steady_clock::now();
        tolm::guidedAlignWorker(&search, gbThreads());
        searchS = gbSeconds(t0);
        ok = search.ok && !search.poses.empty();
        if (!ok) {
            st.SkipWithError(("no pose: " + search.text).c_str());
            break;
        }
        found = search.poses[0].delta;
        // Where the true pose stands in the list the user cycles with Next pose (0: absent).
        rightRank = 0;
        for (size_t k = 0; k < search.poses.size() && rightRank == 0; ++k)
            if (benchjob::angleErrorDeg(search.poses[k].delta, benchjob::truePair(j, c.ref, c.src)) < 1.0)
                rightRank = int(k) + 1;
        poseCount = int(search.poses.size());
        tolm::GuidedSearchJob refine;
        gbFill(refine, j, c.ref, c.src, 1);
        refine.pointsB = gbMoved(j.clouds[c.src], found);
        refine.stationB = glm::dvec3(found * glm::dvec4(refine.stationB, 1.0));
        t0 = std::chrono::steady_clock::now();
        tolm::guidedAlignWorker(&refine, gbThreads());
        refineS = gbSeconds(t0);
        refined = refine.ok && !refine.poses.empty() ? refine.poses[0].delta * found : found;
    }
    st.counters["searchS"] = searchS;
    st.counters["refineS"] = refineS;
    st.counters["poses"] = poseCount;
    st.counters["rightPoseRank"] = rightRank;
    if (ok) {
        gbErrors(st, j, c.ref, c.src, found, "search");
        gbErrors(st, j, c.ref, c.src, refined, "refined");
    }
}
BENCHMARK(BM_GuidedPair)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// While the user judges one pair (here: refines it), the next pair is searched ahead. The
// refinement's time with the search beside it, and the share of the next search done by the
// time the refinement ends: Accept and next then waits only for the rest.
void BM_GuidedSearchAhead(benchmark::State& st) {
    const benchjob::Job& j = benchjob::job(7);
    const benchjob::Case& now = benchjob::cases()[0];
    const benchjob::Case& next = benchjob::cases()[1];
    double refineAloneS = 0.0, refineBesideS = 0.0, aheadS = 0.0;
    for (auto _ : st) {
        tolm::GuidedSearchJob refine;
        gbFill(refine, j, now.ref, now.src, 1);
        auto t0 = std::chrono::steady_clock::now();
        tolm::guidedAlignWorker(&refine, gbThreads());
        refineAloneS = gbSeconds(t0);
        tolm::GuidedSearchJob ahead;
        gbFill(ahead, j, next.ref, next.src, 0);
        ahead.running.store(false);
        const auto a0 = std::chrono::steady_clock::now();
        tolm::startGuidedThread(ahead, nullptr, gbThreads());
        gbFill(refine, j, now.ref, now.src, 1);
        t0 = std::chrono::steady_clock::now();
        tolm::guidedAlignWorker(&refine, gbThreads());
        refineBesideS = gbSeconds(t0);
        ahead.join();
        aheadS = gbSeconds(a0);
    }
    st.counters["refineAloneS"] = refineAloneS;
    st.counters["refineBesideS"] = refineBesideS;
    st.counters["aheadSearchS"] = aheadS;
    // Waiting after Accept for a user who judged as long as the refinement took.
    st.counters["waitAfterAcceptS"] = std::max(0.0, aheadS - refineBesideS);
}
BENCHMARK(BM_GuidedSearchAhead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_GuidedOpen3dPeer(benchmark::State& st) {
    const benchjob::Case& c = benchjob::cases()[size_t(st.range(0))];
    const benchjob::Job& j = benchjob::job(c.seed);
    const auto script = std::filesystem::path(NIRPO_BENCH_DIR) / "guided_open3d.py";
    const auto dir = std::filesystem::temp_directory_path() / "nirpo-bench-o3d-guided";
    std::filesystem::create_directories(dir);
    auto write = [&](size_t i, const char* name) {
        std::ofstream out(dir / name);
        out.imbue(std::locale::classic());
        char line[96];
        // Every second point: Open3D thins to its voxel anyway; the text stays quick to load.
        for (size_t k = 0; k + 2 < j.clouds[i].size(); k += 6) {
            std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", j.clouds[i][k], j.clouds[i][k + 1], j.clouds[i][k + 2]);
            out << line;
        }
    };
    write(c.ref, "a.xyz");
    write(c.src, "b.xyz");
    std::vector<std::string> argv{"/usr/bin/python3", script.string(), (dir / "a.xyz").string(),
                                  (dir / "b.xyz").string(), "0.1"};
    std::vector<glm::dmat4> pose(1, glm::dmat4(1.0));
    double seconds = 0.0;
    const bool ok = benchpeer::timePeer(st, argv, pose, 3600000, &seconds);
    st.counters["searchS"] = seconds;
    std::filesystem::remove_all(dir);
    if (ok) gbErrors(st, j, c.ref, c.src, pose[0], "refined");
}
BENCHMARK(BM_GuidedOpen3dPeer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
