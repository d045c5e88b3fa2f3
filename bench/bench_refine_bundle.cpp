// Refine bundle V3, V2 and V1 (the point multiway) on the simulated job with its stations
// moved off a few centimetres and tenths of a degree, beside Open3D's pairwise ICP and pose
// graph (python3-open3d) on the same clouds; per station the error left (median and worst);
// V3's working memory per kept point; and the block adjustment to control points of 100
// clouds that Adjust to control points runs on the GUI thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "bench_open3d_multiway.h"
#include "bench_scan_job.h"
#include "platform/platform.h"
#include "registration/adjust/cp_adjust.h"
#include "registration/adjust/scan_refine.h"
#include "registration/adjust/surface_refine.h"
#include "registration/engines/multiway.h"
#include "registration/engines/point_support.h"

namespace {

// Compares several refinements on one simulated job whose right answer is known, and times a
// control point adjustment on a chain built by hand. The shared job is made once, with each cloud
// after the first moved by a known transform; a benchmark hands those clouds to its engine,
// collects one correction per cloud and gives them to the common error report. Cloud 0 is the
// fixed reference throughout, so it is left unmoved and out of the error figures. The corrections
// must stay in cloud order, since the report matches them to the truth by index.
struct RbJob {
    std::vector<std::vector<float>> clouds;  // placed where the moved poses put them
    std::vector<glm::dmat4> truth;           // the correction each station needs
    // Scanner positions after the move, so they are off by the same transform as their clouds.
    std::vector<glm::dvec3> stations;
};

// Built on the first call and kept for the whole run, so the engines see identical input. Each
// benchmark fetches it before its timed loop, which keeps the simulation out of the figures.
const RbJob& rbJob() {
    static RbJob m = [] {
        const benchjob::Job& j = benchjob::job(7, 1);
        RbJob out;
        std::mt19937 rng(23);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (size_t i = 0; i < j.clouds.size(); ++i) {
            glm::dmat4 off(1.0);
            // Cloud 0 keeps its true place because the engines hold it fixed. The others turn by
            // up to 0.4 degrees about z and 0.1 about x, then shift by up to 4 cm in x and y and 2
            // cm in z. The turn is about the world origin, so a station 10 m away moves up to
            // about 7 cm more from the 0.4 degrees alone.
            if (i > 0)
                off = glm::translate(glm::dmat4(1.0), glm::dvec3(0.04 * u(rng), 0.04 * u(rng), 0.02 * u(rng))) *
                      glm::rotate(glm::dmat4(1.0), glm::radians(0.4 * u(rng)), glm::dvec3(0, 0, 1)) *
                      glm::rotate(glm::dmat4(1.0), glm::radians(0.1 * u(rng)), glm::dvec3(1, 0, 0));
            // The offset multiplies from the left, so it acts in world coordinates, and so does
            // the correction that undoes it.
            const glm::dmat4 placed = off * j.stations[i].worldFromLocalTrue;
            std::vector<float> pts(j.clouds[i].size());
            for (size_t k = 0; k + 2 < pts.size(); k += 3) {
                const glm::dvec4 q = placed * glm::dvec4(j.clouds[i][k], j.clouds[i][k + 1], j.clouds[i][k + 2], 1.0);
                pts[k] = float(q.x), pts[k + 1] = float(q.y), pts[k + 2] = float(q.z);
            }
            out.clouds.push_back(std::move(pts));
            // A perfect correction times the offset gives the identity, hence the inverse.
            out.truth.push_back(glm::inverse(off));
            out.stations.push_back(glm::dvec3(placed[3]));
        }
        return out;
    }();
    return m;
}

// Median and worst error of the free stations after their corrections, at the scanner.
void rbReport(benchmark::State& st, const RbJob& m, const std::vector<glm::dmat4>& corrections) {
    std::vector<double> mm, deg;
    // Starts at 1 to leave out the fixed cloud. The second bound covers an engine that returned
    // too few corrections, for instance after a failure.
    for (size_t i = 1; i < m.truth.size() && i < corrections.size(); ++i) {
        // The inverse of the truth is the offset itself, so this is the motion still left: the
        // identity when the correction is exact.
        const glm::dmat4 e = corrections[i] * glm::inverse(m.truth[i]);
        const glm::dmat3 r(e);
        // The trace of a rotation is 1 + 2 cos(angle), so a trace of 3 gives 0 degrees. Rounding
        // can push the cosine just past 1, where acos would return NaN; the clamp prevents that.
        deg.push_back(std::acos(std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI);
        // Measured at the station because a leftover turn shifts points more the farther they lie
        // from the origin: 0.1 degrees is about 17 mm at 10 m.
        mm.push_back(1000.0 * glm::length(glm::dvec3(e * glm::dvec4(m.stations[i], 1.0)) - m.stations[i]));
    }
    // Takes a copy, so sorting does not disturb the caller's list. An even count gives the upper
    // of the two middle values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    st.counters["medianMm"] = median(mm);
    st.counters["worstMm"] = mm.empty() ? 0.0 : *std::max_element(mm.begin(), mm.end());
    st.counters["medianDeg"] = median(deg);
    st.counters["worstDeg"] = deg.empty() ? 0.0 : *std::max_element(deg.begin(), deg.end());
}

// Lists every index but i, making each cloud a neighbour of all the others: i = 1 of 4 gives 0, 2,
// 3. These are positions in the vector, not the ids, which start at 1.
std::vector<int32_t> rbOthers(size_t i, size_t n) {
    std::vector<int32_t> out;
    for (size_t k = 0; k < n; ++k)
        if (k != i) out.push_back(int32_t(k));
    return out;
}

void BM_RefineV3(benchmark::State& st) {
    const RbJob& m = rbJob();
    std::vector<glm::dmat4> corrections;
    tolm::sr::Result r;
    for (auto _ : st) {
        // The input is rebuilt in each pass, so its set-up counts in the time, as it does for V2
        // and V1.
        std::vector<tolm::sr::ScanIn> scans(m.clouds.size());
        for (size_t i = 0; i < scans.size(); ++i) {
            scans[i].id = i + 1;
            scans[i].fixed = i == 0;
            scans[i].hasStation = true;
            scans[i].station = m.stations[i];
            scans[i].xyz = m.clouds[i];
            scans[i].neighbours = rbOthers(i, scans.size());
        }
        if (!tolm::sr::refineScans(scans, tolm::sr::Options(), nullptr, &r, nullptr)) st.SkipWithError(r.error.c_str());
        // Emptied first, so the report sees the last pass only and not three sets in a row.
        corrections.clear();
        for (const auto& s : r.scans) corrections.push_back(s.correction);
    }
    st.counters["rmsAfterMm"] = 1000.0 * r.rmsAfter;
    rbReport(st, m, corrections);
}
// Wall-clock time, because the CPU time of the calling thread would miss work done on other
// threads.
BENCHMARK(BM_RefineV3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RefineV2(benchmark::State& st) {
    const RbJob& m = rbJob();
    std::vector<glm::dmat4> corrections;
    tolm::pr::Report r;
    for (auto _ : st) {
        std::vector<tolm::pr::CloudIn> clouds(m.clouds.size());
        for (size_t i = 0; i < clouds.size(); ++i) {
            clouds[i].id = i + 1;
            clouds[i].fixed = i == 0;
            clouds[i].hasStation = true;
            clouds[i].station = m.stations[i];
            clouds[i].xyz = m.clouds[i];
            for (int32_t k : rbOthers(i, clouds.size())) clouds[i].neighbours.push_back(k);
        }
        if (!tolm::pr::refineBundle(clouds, tolm::pr::Options(), nullptr, &r)) st.SkipWithError(r.message.c_str());
        corrections.clear();
        for (const auto& c : r.clouds) corrections.push_back(c.correction);
    }
    st.counters["rmsAfterMm"] = 1000.0 * r.rmsAfter;
    rbReport(st, m, corrections);
}
BENCHMARK(BM_RefineV2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RefineV1(benchmark::State& st) {
    const RbJob& m = rbJob();
    std::vector<glm::dmat4> corrections;
    tolm::MultiwayReport rep;
    for (auto _ : st) {
        tolm::MultiwayOptions o;
        std::vector<tolm::MultiwayCloud> clouds(m.clouds.size());
        for (size_t i = 0; i < clouds.size(); ++i) {
            tolm::MultiwayCloud& c = clouds[i];
            // The order matters: the hash and the normals are built from the thinned points, and
            // the normals must exist before they can be turned with the help of the station. All
            // of this preparation is timed.
            tolm::voxelDownsample(m.clouds[i], o.voxel, o.cap, c.xyz);
            c.hash.build(c.xyz, o.voxel);
            tolm::estimateNormals(c.xyz, c.hash, 2.5 * o.voxel, c.normals);
            tolm::orientNormals(c, m.stations[i]);
            c.fixed = i == 0;
            c.neighbours = rbOthers(i, clouds.size());
        }
        if (!tolm::refineMultiway(clouds, o, nullptr, nullptr, &rep)) st.SkipWithError(rep.error.c_str());
        corrections.clear();
        // Here the correction is the pose held in the cloud itself after the refinement, not a
        // field of the report.
        for (const auto& c : clouds) corrections.push_back(c.pose);
    }
    rbReport(st, m, corrections);
}
BENCHMARK(BM_RefineV1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RefineOpen3dMultiway(benchmark::State& st) {
    const RbJob& m = rbJob();
    std::vector<glm::dmat4> corrections;
    // The cloud files are written before the timed loop starts, so only the script's own seconds
    // count.
    const bool ok = benchjob::runOpen3dMultiway(st, m.clouds, "refine", "0.05", "0.2", corrections);
    // The pose graph holds node 0 where it was: its poses are the corrections.
    if (ok) rbReport(st, m, corrections);
}
// Manual time makes the benchmark use the seconds the script printed.
BENCHMARK(BM_RefineOpen3dMultiway)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The working data V3 keeps per scan after its range images are built, per kept point.
void BM_RefineV3MemoryPerPoint(benchmark::State& st) {
    const RbJob& m = rbJob();
    double bytesPerPoint = 0.0;
    for (auto _ : st) {
        tolm::sr::ScanWork w;
        tolm::sr::ScanResult res;
        glm::dvec3 centroid(0.0);
        tolm::sr::prepareScan(m.clouds[1], m.stations[1], tolm::sr::Options(), 3, w, res, centroid, {}, 0, 0);
        // Uses capacity rather than size, so memory the vectors reserved but did not fill is
        // counted too.
        size_t bytes = w.points.capacity() * sizeof(glm::vec3) + w.ranges.capacity() * 4 +
                       w.normals.capacity() * sizeof(glm::vec3) + w.weights.capacity() * 4 + w.lookup.capacity() * 4;
        for (const auto& im : w.images) bytes += im.cells.capacity() * 4;
        // The lower bound of 1 avoids dividing by zero when no point was kept.
        bytesPerPoint = double(bytes) / double(std::max<uint64_t>(res.kept, 1));
        st.counters["kept"] = double(res.kept);
    }
    st.counters["bytesPerPoint"] = bytesPerPoint;
}
BENCHMARK(BM_RefineV3MemoryPerPoint)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 100 clouds in a chain, drifting, with control points at both ends and every tenth cloud.
void BM_AdjustToControlPoints100(benchmark::State& st) {
    const int n = 100;
    for (auto _ : st) {
        std::vector<tolm::pg::Node> nodes(n);
        std::vector<tolm::pg::Edge> edges;
        std::vector<tolm::pg::CpObservation> obs;
        for (int i = 0; i < n; ++i) {
            // The error grows along the chain: the last cloud, 99, is off by 49.5 mm in both x and
            // y and turned by about 0.2 degrees.
            const double drift = 0.0005 * i;
            nodes[size_t(i)].pose = glm::translate(glm::dmat4(1.0), glm::dvec3(10.0 * i + drift, drift, 0.0)) *
                                    glm::rotate(glm::dmat4(1.0), glm::radians(0.002 * i), glm::dvec3(0, 0, 1));
            if (i > 0) {
                tolm::pg::Edge e;
                e.from = i - 1;
                e.to = i;
                // Taken from the drifted poses, so the connections agree with the drift exactly
                // and only the control points speak against it.
                e.relative = glm::inverse(nodes[size_t(i - 1)].pose) * nodes[size_t(i)].pose;
                edges.push_back(e);
            }
            // Picks clouds 0, 10 and so on to 90, plus 99: eleven clouds with two points each, 22
            // observations.
            if (i % 10 == 0 || i == n - 1)
                for (const glm::dvec3& local : {glm::dvec3(1, 2, 0), glm::dvec3(-3, 1, 1)}) {
                    tolm::pg::CpObservation o;
                    o.node = i;
                    o.local = local;
                    // The target is where the point would lie without drift or turn, 10 m per
                    // cloud along x.
                    o.target = glm::dvec3(10.0 * i, 0.0, 0.0) + local;
                    obs.push_back(o);
                }
        }
        tolm::pg::CpOptions o;
        o.levelled = true;
        o.connectionSigma = 0.01;
        tolm::pg::CpReport rep;
        if (!tolm::pg::adjustControlPoints(nodes, edges, obs, o, &rep)) st.SkipWithError(rep.message.c_str());
        st.counters["rmsMm"] = 1000.0 * rep.rms;
    }
}
BENCHMARK(BM_AdjustToControlPoints100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
