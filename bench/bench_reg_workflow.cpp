// The registration workflow on simulated scan jobs (a two-room house and a six-room house):
// Register and solve as the App runs it (a pool of four pairwise jobs over the stations'
// pairs, the gates, the pose-graph solve), timed with its worst error against the true poses,
// beside Open3D's multiway registration from the same starts; and residual colouring's
// distances beside Open3D's compute_point_cloud_distance on the same two stations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench_peer.h"
#include "bench_scan_job.h"
#include "platform/platform.h"
#include "registration/adjust/pose_graph.h"
#include "registration/engines/pair_candidates.h"
#include "registration/engines/reg_job.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/residual_colours.h"

namespace {

// Runs pairwise registration, gating and the pose-graph solve on simulated houses and compares the
// resulting poses with the known truth, then times residual distances and the search for candidate
// pairs. Jobs are simulated once and cached, outside the timed loops. Pairs, result rows and graph
// edges refer to stations by index, so the order of the stations must not change once a job is
// built. The Open3D peers get the same clouds as text files and report their own seconds.
struct WfJob : benchjob::Job {
    std::vector<std::pair<size_t, size_t>> pairs;  // stations within 15 m of each other
};

glm::dvec3 wfStation(const WfJob& j, size_t i) { return benchjob::station(j, i); }

// House 0: two rooms; house 1: three by two rooms. 300000 points a station.
const WfJob& wfJob(int house) {
    // One cached job per house. References into a std::map stay valid when another key is added,
    // so a caller may keep house 0 while house 1 is built.
    static std::map<int, WfJob> jobs;
    WfJob& j = jobs[house];
    // An empty station list marks a job that has not been made yet.
    if (!j.stations.empty()) return j;
    tolm::ScanJobParams p;
    p.roomsX = house ? 3 : 2;
    p.roomsY = house ? 2 : 1;
    p.stationsOutside = false;
    p.pointsPerScan = 300000;
    p.writeReference = false;
    p.writeObj = false;
    // Assigns the base part only; the pairs belong to the derived type and are filled below.
    static_cast<benchjob::Job&>(j) = benchjob::makeJob(p, "wf-" + std::to_string(house));
    // Starting b at a + 1 lists each pair once, lower index first: four stations give at most six
    // pairs.
    for (size_t a = 0; a < j.stations.size(); ++a)
        for (size_t b = a + 1; b < j.stations.size(); ++b)
            if (glm::length(wfStation(j, a) - wfStation(j, b)) < 15.0) j.pairs.push_back({a, b});
    return j;
}

// Worst error of the poses against the truth, relative to cloud 0, at each station.
void wfReportError(benchmark::State& st, const WfJob& j, const std::vector<glm::dmat4>& poses, bool ok) {
    double deg = 0.0, mm = 0.0;
    for (size_t i = 1; i < poses.size(); ++i) {
        // Both sides are taken relative to cloud 0, so a shift or turn common to all the clouds
        // does not count as an error.
        const glm::dmat4 want = glm::inverse(j.stations[0].correction()) * j.stations[i].correction();
        const glm::dmat4 got = glm::inverse(poses[0]) * poses[i];
        deg = std::max(deg, benchjob::angleErrorDeg(got, want));
        // The two poses are compared at the scanner's position, where a small angle error is not
        // magnified by a distant origin.
        const glm::dvec4 s(wfStation(j, i), 1.0);
        mm = std::max(mm, glm::length(glm::dvec3(got * s) - glm::dvec3(want * s)) * 1000.0);
    }
    st.counters["ok"] = ok ? 1.0 : 0.0;
    st.counters["worst_deg"] = deg;
    st.counters["worst_mm"] = mm;
    st.counters["clouds"] = double(poses.size());
    st.counters["pairs"] = double(j.pairs.size());
}

// One pass of Register and solve: the pool registers every pair, the gates pick the edges,
// the pose graph places the clouds with cloud 0 fixed.
std::vector<glm::dmat4> wfRegisterAndSolve(const WfJob& j, int* edgesOut) {
    // Row i always belongs to j.pairs[i], whatever order the jobs finish in.
    std::vector<tolm::RegPair> rows(j.pairs.size());
    std::vector<std::unique_ptr<tolm::RegJob>> pool;
    // The row each job is working on, or -1 when it has none.
    std::vector<int> busy;
    for (int k = 0; k < 4; ++k) {
        pool.push_back(std::make_unique<tolm::RegJob>());
        busy.push_back(-1);
    }
    // next is the first pair not yet started; done counts finished pairs, failed ones included, so
    // a failed registration does not keep the loop waiting.
    size_t next = 0, done = 0;
    while (done < rows.size()) {
        for (size_t k = 0; k < pool.size(); ++k) {
            tolm::RegJob& job = *pool[k];
            job.takeLog();
            // The result is taken before this slot can start another pair, further down in the
            // same round.
            if (busy[k] >= 0 && job.resultReady.load()) {
                tolm::RegPair& r = rows[size_t(busy[k])];
                r.result = job.takeResult();
                // A result counts as a pose only if it is ok and carries no error text; anything
                // else marks the row as failed.
                r.state = r.result.ok && r.result.error.empty() ? tolm::kPairPose : tolm::kPairFailed;
                if (r.state == tolm::kPairPose) {
                    tolm::RowStationFacts f;
                    f.hasStation = true;
                    // The second cloud of the pair is the one being placed, so its station goes
                    // here and all the rest into otherStations. For pair (0, 2) of four stations
                    // that is station 2, with 0, 1 and 3 as the others.
                    f.station = wfStation(j, j.pairs[size_t(busy[k])].second);
                    for (size_t s = 0; s < j.stations.size(); ++s)
                        if (s != j.pairs[size_t(busy[k])].second) f.otherStations.push_back(wfStation(j, s));
                    tolm::landRowPose(r, tolm::resultMatrix(r.result), f);
                }
                busy[k] = -1;
                ++done;
            }
            job.joinIfDone();
            // A slot needs both no row and a job that has stopped running; a job that has
            // delivered its result but still runs waits for a later round.
            if (busy[k] < 0 && !job.running.load() && next < rows.size()) {
                const auto [a, b] = j.pairs[next];
                tolm::RegParams p;
                p.levelledIcp = true;
                p.icpIterations = 60;
                p.hasStationRef = p.hasStationSrc = true;
                p.stationRef = wfStation(j, a);
                p.stationSrc = wfStation(j, b);
                // Points at the cached cloud's own floats: three per point, hence the division by
                // 3 and the 12 bytes. The job's clouds must stay unchanged while a registration
                // runs.
                const tolm::PointRecords ra{j.clouds[a].data(), j.clouds[a].size() / 3, 12};
                const tolm::PointRecords rb{j.clouds[b].data(), j.clouds[b].size() / 3, 12};
                // next moves on only if the job accepted the pair; otherwise the same pair is
                // offered to the next free slot.
                if (job.start(ra, rb, p)) busy[k] = int(next++);
            }
        }
        // Keeps the polling from using a full core beside the registrations, at the price of up to
        // about a millisecond before a finished job is noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<tolm::pg::Node> nodes(j.stations.size());
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i].pivot = wfStation(j, i);
    nodes[0].fixed = true;
    std::vector<tolm::pg::Edge> edges;
    std::vector<double> rmses;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A pair that fails the gates adds neither an edge nor an rmse, so the thresholds below
        // rest on accepted pairs only.
        if (!tolm::pairPassesGates(rows[i], tolm::RegGateSettings{}, tolm::RegGateContext{})) continue;
        rmses.push_back(rows[i].result.rmse);
        tolm::pg::Edge e;
        e.from = int32_t(j.pairs[i].first);
        e.to = int32_t(j.pairs[i].second);
        e.relative = rows[i].measured;
        e.weight = tolm::pairEdgeWeight(rows[i].result);
        edges.push_back(e);
    }
    // Runs after the loop because it works on the whole set of edges.
    tolm::capEdgeWeights(edges);
    // Four times the median rmse of the accepted pairs, used below with a minimum of 0.05: a
    // median of 0.01 gives 0.04 and so 0.05, while 0.02 gives 0.08. Noisier jobs thus get wider
    // limits.
    const double floor = tolm::upperMedian(rmses) * 4.0;
    tolm::pg::Options o;
    o.levelled = true;
    o.robustThreshold = std::max(0.05, floor);
    o.rotationScale = 5.0;
    o.rejectResidual = std::max(0.05, floor);
    o.consensus = true;
    tolm::pg::Report report;
    tolm::pg::solve(nodes, edges, o, &report);
    *edgesOut = int(edges.size());
    std::vector<glm::dmat4> poses;
    for (const auto& n : nodes) poses.push_back(n.pose);
    return poses;
}

void BM_RegisterAndSolve(benchmark::State& st) {
    const WfJob& j = wfJob(int(st.range(0)));
    std::vector<glm::dmat4> poses;
    int edges = 0;
    for (auto _ : st) poses = wfRegisterAndSolve(j, &edges);
    st.counters["edges"] = edges;
    // The ok counter says only that at least one pair passed the gates; the quality is in the
    // worst errors.
    wfReportError(st, j, poses, edges > 0);
}
BENCHMARK(BM_RegisterAndSolve)->DenseRange(0, 1)->ArgName("house")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void wfWriteXyz(const std::vector<float>& pts, const std::filesystem::path& path) {
    std::ofstream out(path);
    out.imbue(std::locale::classic());
    char line[96];
    // Reads whole triples only, so one or two leftover floats at the end are not written.
    for (size_t i = 0; i + 2 < pts.size(); i += 3) {
        std::snprintf(line, sizeof line, "%.5f %.5f %.5f\n", pts[i], pts[i + 1], pts[i + 2]);
        out << line;
    }
}

const std::filesystem::path wfScript() { return std::filesystem::path(NIRPO_BENCH_DIR) / "reg_workflow_open3d.py"; }

// Open3D's multiway registration (pairwise point-to-plane ICP, then its pose graph) from the
// same starts: the clouds where their files put them.
void BM_Open3dMultiway(benchmark::State& st) {
    const WfJob& j = wfJob(int(st.range(0)));
    const auto dir = std::filesystem::temp_directory_path() / ("nirpo-bench-wf-o3d-" + std::to_string(st.range(0)));
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < j.clouds.size(); ++i) wfWriteXyz(j.clouds[i], dir / ("c" + std::to_string(i) + ".xyz"));
    std::string pairs;
    // Gives the script a list such as "0-1,0-2," with a comma after the last pair too.
    for (const auto& [a, b] : j.pairs) pairs += std::to_string(a) + "-" + std::to_string(b) + ",";
    // The size tells timePeer how many poses to read. If the output breaks off, the remaining
    // poses stay the identity and ok becomes 0.
    std::vector<glm::dmat4> poses(j.clouds.size(), glm::dmat4(1.0));
    const bool ok = benchpeer::timePeer(
        st, {"/usr/bin/python3", wfScript().string(), "multiway", dir.string(), std::to_string(j.clouds.size()), pairs},
        poses);
    // Must come after timePeer, since the script reads the clouds from this folder.
    std::filesystem::remove_all(dir);
    wfReportError(st, j, poses, ok);
}
BENCHMARK(BM_Open3dMultiway)->DenseRange(0, 1)->ArgName("house")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Two stations placed at their true poses, each measured against the other.
std::vector<std::vector<float>> wfPlacedPair() {
    const WfJob& j = wfJob(0);
    std::vector<std::vector<float>> out;
    // House 0 must have at least three stations for index 2 to exist.
    for (size_t s : {size_t(0), size_t(2)}) {
        // The true correction takes the place of a registration, so the distances do not depend on
        // how well one went.
        const glm::dmat4 c = j.stations[s].correction();
        std::vector<float> p(j.clouds[s].size());
        for (size_t i = 0; i + 2 < p.size(); i += 3) {
            const glm::dvec3 q(c * glm::dvec4(j.clouds[s][i], j.clouds[s][i + 1], j.clouds[s][i + 2], 1.0));
            p[i] = float(q.x), p[i + 1] = float(q.y), p[i + 2] = float(q.z);
        }
        out.push_back(std::move(p));
    }
    return out;
}

void BM_ResidualDistances(benchmark::State& st) {
    const auto placed = wfPlacedPair();
    std::vector<tolm::ResidualItem> items(2);
    std::vector<std::vector<float>> samples(2);
    for (int k = 0; k < 2; ++k) {
        items[size_t(k)].id = uint64_t(k + 1);
        items[size_t(k)].points = placed[size_t(k)];
        // With two items, 1 - k is the index of the other one.
        items[size_t(k)].neighbours = {1 - k};
        // Thins larger clouds towards 300000 samples. The division rounds down, so a cloud below
        // 600000 points is used whole and one of 600000 takes every second point.
        const size_t step = std::max<size_t>(1, placed[size_t(k)].size() / 3 / 300000);
        // Steps by 3 * step floats to land on the x of a point each time.
        for (size_t i = 0; i + 2 < placed[size_t(k)].size(); i += 3 * step)
            samples[size_t(k)].insert(samples[size_t(k)].end(), placed[size_t(k)].begin() + long(i),
                                      placed[size_t(k)].begin() + long(i) + 3);
    }
    tolm::ResidualOutput out;
    for (auto _ : st) tolm::measureResiduals(items, samples, 0.1, nullptr, nullptr, out);
    st.counters["points"] = double((placed[0].size() + placed[1].size()) / 3);
}
BENCHMARK(BM_ResidualDistances)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Open3dPointCloudDistance(benchmark::State& st) {
    const auto placed = wfPlacedPair();
    const auto dir = std::filesystem::temp_directory_path() / "nirpo-bench-wf-dist";
    std::filesystem::create_directories(dir);
    wfWriteXyz(placed[0], dir / "a.xyz");
    wfWriteXyz(placed[1], dir / "b.xyz");
    for (auto _ : st) {
        // The script gets half an hour. Of its output only the leading seconds are read; the
        // distances themselves are not compared here.
        const tolm::platform::SpawnResult r = tolm::platform::spawnProcess(
            {"/usr/bin/python3", wfScript().string(), "distance", (dir / "a.xyz").string(), (dir / "b.xyz").string()},
            1800000);
        std::istringstream in(r.output);
        in.imbue(std::locale::classic());
        double seconds = 0.0;
        if (r.exitCode != 0 || !(in >> seconds)) st.SkipWithError(("open3d peer: " + r.output.substr(0, 300) + r.error).c_str());
        st.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(dir);
    st.counters["points"] = double((placed[0].size() + placed[1].size()) / 3);
}
// Manual time leaves out Python's start-up, which the script's own seconds do not include.
BENCHMARK(BM_Open3dPointCloudDistance)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

// Find pairs on the default scan job (48 stations, 80000 points each, as Find pairs thins
// them): the candidate pairs from the shared voxels and the stations, no registration.
void BM_FindPairs(benchmark::State& st) {
    // Kept between calls, since the benchmark library may run this function more than once and the
    // 48 clouds need simulating only once.
    static std::vector<tolm::PairCloud> clouds;
    if (clouds.empty()) {
        tolm::ScanJobParams p;
        p.pointsPerScan = 80000;
        p.writeReference = false;
        p.writeObj = false;
        benchjob::Job made = benchjob::makeJob(p, "wf-pairs");
        for (std::vector<float>& xyz : made.clouds) {
            clouds.emplace_back();
            // Taken after the new element is added, so the ids start at 1.
            clouds.back().id = clouds.size();
            // Moves the points out of the temporary job, so there is no second copy of all the
            // clouds.
            clouds.back().xyz = std::move(xyz);
        }
    }
    std::vector<tolm::PairCandidate> out;
    std::vector<glm::dvec3> stations;
    double limit = 0.0;
    for (auto _ : st) tolm::findPairCandidates(clouds, tolm::PairSearchParams(), out, &stations, &limit);
    st.counters["clouds"] = double(clouds.size());
    // The number of candidates from the last pass.
    st.counters["pairs"] = double(out.size());
}
BENCHMARK(BM_FindPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
