// The feature-based match from no start on station pairs of the simulated scan job written in
// scanner-local frames (1 million points each): the pairwise job's road against Open3D's
// FPFH + RANSAC + point-to-plane ICP at the same coarse voxel (a Python child process on the
// same pair, when Debian's python3-open3d is installed), as time and error against the true
// pose and against the rigid pose that best fits the two scans as measured; and the FPFH
// descriptor rate of one cloud's keypoints.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "analysis/kd_tree.h"
#include "bench_peer.h"
#include "bench_scan_job.h"
#include "platform/platform.h"
#include "registration/engines/match_features.h"
#include "registration/engines/match_support.h"
#include "registration/engines/reg_job.h"

#if NIRPO_HAVE_PCL
#include <pcl/common/io.h>
#include <pcl/features/fpfh_omp.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/sample_consensus_prerejective.h>
#endif

namespace {

constexpr int32_t kLocalFrame = 1;

glm::dmat4 truthOf(const benchjob::Job& j, size_t ref, size_t src) {
    return glm::inverse(j.stations[ref].worldFromLocalTrue) * j.stations[src].worldFromLocalTrue;
}

// The error against the true pose (err_) and against the rigid pose that best fits the two
// scans as measured (fit_err_; fit_off_ is how far that pose lies from the true one, 0 with
// exact ranges).
void reportError(benchmark::State& st, const glm::dmat4& pose, const benchjob::Job& j,
                 const benchjob::Case& c, bool ok) {
    const glm::dmat4 truth = truthOf(j, c.ref, c.src);
    size_t pairs = 0;
    const glm::dmat4 fit = benchjob::bestRigidFit(j, c.ref, c.src, &pairs);
    const double deg = benchjob::angleErrorDeg(pose, truth), mm = benchjob::shiftErrorM(pose, truth) * 1000.0;
    st.counters["ok"] = ok ? 1.0 : 0.0;
    st.counters["err_deg"] = deg;
    st.counters["err_mm"] = mm;
    st.counters["solved"] = ok && deg < 1.0 && mm < 50.0 ? 1.0 : 0.0;
    st.counters["fit_err_deg"] = benchjob::angleErrorDeg(pose, fit);
    st.counters["fit_err_mm"] = benchjob::shiftErrorM(pose, fit) * 1000.0;
    st.counters["fit_off_deg"] = benchjob::angleErrorDeg(fit, truth);
    st.counters["fit_off_mm"] = benchjob::shiftErrorM(fit, truth) * 1000.0;
    st.counters["fit_pairs"] = double(pairs);
}

// Processor time of the whole process, every thread, in milliseconds.
double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The coarse voxel the last road run chose, read from its log (mm), for the peer.
std::map<size_t, double>& voxelUsed() {
    static std::map<size_t, double> v;
    return v;
}

// Timed from both clouds in memory to the pose: the job's copy out of the records, its thread
// and the road. road_ms is the road alone (the job's own clock); cpu_ms the processor time of
// every thread of the run, steadier than the wall time on a busy machine. The peers' times
// start, like the whole figure, with the points in memory.
void BM_CloudMatchRoad(benchmark::State& st) {
    auto c = benchjob::cases()[size_t(st.range(0))];
    // NIRPO_BENCH_SWAP=1: the doorway's scan as the reference, the room's as the source.
    if (std::getenv("NIRPO_BENCH_SWAP")) std::swap(c.ref, c.src);
    const auto& j = benchjob::job(c.seed, kLocalFrame);
    const auto& a = j.clouds[c.ref];
    const auto& b = j.clouds[c.src];
    const tolm::PointRecords ref{a.data(), a.size() / 3, 12}, src{b.data(), b.size() / 3, 12};
    tolm::RegResult r;
    double cpuMs = 0.0;
    for (auto _ : st) {
        const double cpu0 = processCpuMs();
        tolm::RegJob job;
        job.start(ref, src, tolm::RegParams());
        while (!job.resultReady) std::this_thread::sleep_for(std::chrono::microseconds(500));
        r = job.takeResult();
        job.joinIfDone();
        cpuMs += processCpuMs() - cpu0;
        for (const std::string& line : job.takeLog()) {
            if (std::getenv("NIRPO_BENCH_LOG")) std::fprintf(stderr, "%s\n", line.c_str());
            double mm = 0.0;
            if (std::sscanf(line.c_str(), "  coarse voxel %lf mm, inlier", &mm) == 1) voxelUsed()[size_t(st.range(0))] = mm;
        }
    }
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = r.rotation[size_t(row * 3 + col)];
        pose[3][row] = r.translation[size_t(row)];
    }
    reportError(st, pose, j, c, r.ok);
    st.counters["confident"] = r.confident ? 1.0 : 0.0;
    st.counters["road_ms"] = r.seconds * 1000.0;
    st.counters["cpu_ms"] = cpuMs / double(st.iterations());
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

// Open3D 0.16 on the same pair: its own timing (reading the text files excluded, taking the
// arrays into its clouds included) and pose.
void BM_Open3dPeer(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = benchjob::job(c.seed, kLocalFrame);
    const auto script = std::filesystem::path(NIRPO_BENCH_DIR) / "cloud_match_open3d.py";
    const auto dir = std::filesystem::temp_directory_path() / ("nirpo-bench-o3d-" + std::to_string(st.range(0)));
    std::filesystem::create_directories(dir);
    writeXyz(j.clouds[c.ref], dir / "ref.xyz");
    writeXyz(j.clouds[c.src], dir / "src.xyz");
    const double voxelMm = voxelUsed().count(size_t(st.range(0))) ? voxelUsed()[size_t(st.range(0))] : 250.0;
    std::vector<glm::dmat4> poses(1, glm::dmat4(1.0));
    const bool ok = benchpeer::timePeer(st,
                                        {"/usr/bin/python3", script.string(), (dir / "ref.xyz").string(),
                                         (dir / "src.xyz").string(), std::to_string(voxelMm / 1000.0)},
                                        poses, 1800000);
    const glm::dmat4& pose = poses[0];
    std::filesystem::remove_all(dir);
    reportError(st, pose, j, c, ok);
}
BENCHMARK(BM_Open3dPeer)->DenseRange(0, 3)->ArgName("pair")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The thinning of the coarse stages (scale search, keypoints, evaluation set):
// voxel centroids of one station at the edge given in millimetres, and the denoise pass.
void BM_VoxelCentroids(benchmark::State& st) {
    const std::vector<float>& pts = benchjob::job(7, kLocalFrame).clouds[0];
    std::vector<float> out;
    for (auto _ : st) tolm::voxelCentroids(pts, double(st.range(0)) / 1000.0, out);
    st.counters["centroids"] = double(out.size() / 3);
    st.counters["points/s"] = benchmark::Counter(double(pts.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VoxelCentroids)->Arg(18)->Arg(51)->Arg(255)->ArgName("mm")->Unit(benchmark::kMillisecond)->UseRealTime();

// The fine levels' thinning: the same on the oblique grid (one more pass to turn the points).
void BM_ObliqueVoxelCentroids(benchmark::State& st) {
    const std::vector<float>& pts = benchjob::job(7, kLocalFrame).clouds[0];
    std::vector<float> out;
    for (auto _ : st) tolm::obliqueVoxelCentroids(pts, double(st.range(0)) / 1000.0, out);
    st.counters["centroids"] = double(out.size() / 3);
    st.counters["points/s"] =
        benchmark::Counter(double(pts.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ObliqueVoxelCentroids)
    ->Arg(18)
    ->Arg(51)
    ->ArgName("mm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DropSparseVoxels(benchmark::State& st) {
    const std::vector<float>& pts = benchjob::job(7, kLocalFrame).clouds[0];
    std::vector<float> out;
    size_t kept = 0;
    for (auto _ : st) kept = tolm::dropSparseVoxels(pts, 0.09, 5, out);
    st.counters["kept"] = double(kept);
    st.counters["points/s"] = benchmark::Counter(double(pts.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DropSparseVoxels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The keypoints (0.1 m voxel centroids) of one station with their normals.
struct FpfhInput {
    std::vector<float> keys, normals;
    tolm::KdTree tree;
};
const FpfhInput& fpfhInput() {
    static FpfhInput in = [] {
        FpfhInput f;
        tolm::voxelCentroids(benchjob::job(7, kLocalFrame).clouds[0], 0.1, f.keys);
        tolm::kdTreeBuild(f.tree, f.keys.data(), int32_t(f.keys.size() / 3));
        tolm::kdNormals(f.keys, f.tree, 24, glm::dvec3(0.0), f.normals);
        return f;
    }();
    return in;
}

// Descriptors per second, all cores.
void BM_ComputeFpfh(benchmark::State& st) {
    const FpfhInput& f = fpfhInput();
    std::vector<float> desc;
    for (auto _ : st) tolm::computeFpfh(f.keys, f.normals, f.tree, 40, desc);
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(f.keys.size() / 3));
    st.counters["keypoints"] = double(f.keys.size() / 3);
}
BENCHMARK(BM_ComputeFpfh)->Unit(benchmark::kMillisecond)->UseRealTime();

#if NIRPO_HAVE_PCL
using PclPoints = pcl::PointCloud<pcl::PointXYZ>;
using PclNormals = pcl::PointCloud<pcl::Normal>;
using PclFeatures = pcl::PointCloud<pcl::FPFHSignature33>;

PclPoints::Ptr pclPoints(const std::vector<float>& pts) {
    PclPoints::Ptr c(new PclPoints);
    c->resize(pts.size() / 3);
    for (size_t i = 0; i < c->size(); ++i) (*c)[i] = pcl::PointXYZ(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2]);
    return c;
}

// PCL's FPFHEstimationOMP on the same keypoints, normals and 40 neighbours; range(0) threads
// (0 = all cores).
void BM_PclFpfhOmp(benchmark::State& st) {
    const FpfhInput& f = fpfhInput();
    PclPoints::Ptr pts = pclPoints(f.keys);
    PclNormals::Ptr nrm(new PclNormals);
    nrm->resize(pts->size());
    for (size_t i = 0; i < nrm->size(); ++i)
        (*nrm)[i] = pcl::Normal(f.normals[i * 3], f.normals[i * 3 + 1], f.normals[i * 3 + 2]);
    PclFeatures out;
    for (auto _ : st) {
        pcl::FPFHEstimationOMP<pcl::PointXYZ, pcl::Normal, pcl::FPFHSignature33> fe;
        fe.setNumberOfThreads(unsigned(st.range(0)));
        fe.setInputCloud(pts);
        fe.setInputNormals(nrm);
        fe.setKSearch(40);
        fe.compute(out);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(pts->size()));
}
BENCHMARK(BM_PclFpfhOmp)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

PclPoints::Ptr pclThin(const std::vector<float>& pts, double voxel) {
    PclPoints::Ptr thin(new PclPoints);
    pcl::VoxelGrid<pcl::PointXYZ> grid;
    grid.setInputCloud(pclPoints(pts));
    grid.setLeafSize(float(voxel), float(voxel), float(voxel));
    grid.filter(*thin);
    return thin;
}

PclNormals::Ptr pclNormals(const PclPoints::Ptr& pts) {
    PclNormals::Ptr n(new PclNormals);
    pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> ne;
    ne.setInputCloud(pts);
    ne.setKSearch(24);
    ne.setViewPoint(0.0f, 0.0f, 0.0f);
    ne.compute(*n);
    return n;
}

// PCL's usual coarse-to-fine recipe at the road's coarse voxel: FPFH, prerejective RANSAC,
// then point-to-plane ICP on a 0.2 x voxel grid.
void BM_PclPeer(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = benchjob::job(c.seed, kLocalFrame);
    const double v = (voxelUsed().count(size_t(st.range(0))) ? voxelUsed()[size_t(st.range(0))] : 250.0) / 1000.0;
    Eigen::Matrix4f T = Eigen::Matrix4f::Identity();
    bool ok = false;
    for (auto _ : st) {
        PclPoints::Ptr ref = pclThin(j.clouds[c.ref], v), src = pclThin(j.clouds[c.src], v);
        PclNormals::Ptr refN = pclNormals(ref), srcN = pclNormals(src);
        PclFeatures::Ptr refF(new PclFeatures), srcF(new PclFeatures);
        for (int k = 0; k < 2; ++k) {
            pcl::FPFHEstimationOMP<pcl::PointXYZ, pcl::Normal, pcl::FPFHSignature33> fe;
            fe.setInputCloud(k ? src : ref);
            fe.setInputNormals(k ? srcN : refN);
            fe.setKSearch(40);
            fe.compute(k ? *srcF : *refF);
        }
        pcl::SampleConsensusPrerejective<pcl::PointXYZ, pcl::PointXYZ, pcl::FPFHSignature33> ransac;
        ransac.setInputSource(src);
        ransac.setSourceFeatures(srcF);
        ransac.setInputTarget(ref);
        ransac.setTargetFeatures(refF);
        ransac.setMaximumIterations(250000);
        ransac.setNumberOfSamples(3);
        ransac.setCorrespondenceRandomness(2);
        ransac.setSimilarityThreshold(0.9f);
        ransac.setMaxCorrespondenceDistance(float(1.5 * v));
        ransac.setInlierFraction(0.25f);
        PclPoints coarse;
        ransac.align(coarse);
        T = ransac.getFinalTransformation();
        PclPoints::Ptr refFine = pclThin(j.clouds[c.ref], 0.2 * v), srcFine = pclThin(j.clouds[c.src], 0.2 * v);
        pcl::PointCloud<pcl::PointNormal>::Ptr refPN(new pcl::PointCloud<pcl::PointNormal>),
            srcPN(new pcl::PointCloud<pcl::PointNormal>);
        pcl::concatenateFields(*refFine, *pclNormals(refFine), *refPN);
        pcl::concatenateFields(*srcFine, *pclNormals(srcFine), *srcPN);
        pcl::IterativeClosestPointWithNormals<pcl::PointNormal, pcl::PointNormal> icp;
        icp.setInputSource(srcPN);
        icp.setInputTarget(refPN);
        icp.setMaxCorrespondenceDistance(3.0 * 0.2 * v);
        icp.setMaximumIterations(40);
        pcl::PointCloud<pcl::PointNormal> aligned;
        icp.align(aligned, T);
        T = icp.getFinalTransformation();
        ok = ransac.hasConverged() && icp.hasConverged();
    }
    glm::dmat4 pose(1.0);
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) pose[col][r] = double(T(r, col));
    reportError(st, pose, j, c, ok);
}
BENCHMARK(BM_PclPeer)->DenseRange(0, 3)->ArgName("pair")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
