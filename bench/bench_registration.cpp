// Registering one 1-million-point station of the simulated scan job onto another: the
// Levelled ICP (and the whole pairwise job on its Levelled-ICP road) against PCL's
// point-to-plane ICP (IterativeClosestPointWithNormals) on the same pair, from the same start
// (the stations' written, perturbed poses), as time and as error against the true pose. PCL
// runs only when scripts/setup --bench installed it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench_scan_job.h"
#include "registration/engines/icp.h"
#include "registration/engines/reg_job.h"

#if NIRPO_HAVE_PCL
#include <pcl/features/normal_3d_omp.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>
#endif

namespace {

const benchjob::Job& jobOf(const benchjob::Case& c) {
    return benchjob::job(c.seed);
}

void reportError(benchmark::State& st, const glm::dmat4& pose, const benchjob::Case& c, bool ok) {
    const auto& j = jobOf(c);
    const glm::dmat4 truth = benchjob::truePair(j, c.ref, c.src);
    st.counters["points"] = double(j.clouds[c.src].size() / 3);
    st.counters["ok"] = ok ? 1.0 : 0.0;
    st.counters["err_deg"] = benchjob::angleErrorDeg(pose, truth);
    st.counters["err_mm"] = benchjob::shiftErrorM(pose, truth) * 1000.0;
    st.counters["start_deg"] = benchjob::angleErrorDeg(glm::dmat4(1.0), truth);
    st.counters["start_mm"] = benchjob::shiftErrorM(glm::dmat4(1.0), truth) * 1000.0;
}

void BM_LevelledIcp(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = jobOf(c);
    tolm::IcpOptions o;
    o.referenceStation = benchjob::station(j, c.ref);
    o.sourceStation = benchjob::station(j, c.src);
    tolm::IcpResult r;
    for (auto _ : st) tolm::icpRegister(j.clouds[c.ref], j.clouds[c.src], o, &r, nullptr);
    reportError(st, r.pose, c, r.ok);
    st.counters["fitness"] = r.matchedShare;
}
BENCHMARK(BM_LevelledIcp)->DenseRange(0, 3)->ArgName("pair")->Unit(benchmark::kMillisecond)->UseRealTime();

// The pairwise job end to end: thinning to the points-used count, the ICP and the
// free-space test both ways.
void BM_RegJobLevelledRoad(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = jobOf(c);
    tolm::RegParams params;
    params.levelledIcp = true;
    params.hasStationRef = params.hasStationSrc = true;
    params.stationRef = benchjob::station(j, c.ref);
    params.stationSrc = benchjob::station(j, c.src);
    const auto& a = j.clouds[c.ref];
    const auto& b = j.clouds[c.src];
    const tolm::PointRecords ref{a.data(), a.size() / 3, 12}, src{b.data(), b.size() / 3, 12};
    tolm::RegResult r;
    for (auto _ : st) {
        tolm::RegJob job;
        job.start(ref, src, params);
        while (!job.resultReady) std::this_thread::sleep_for(std::chrono::microseconds(200));
        r = job.takeResult();
        job.joinIfDone();
    }
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = r.rotation[size_t(row * 3 + col)];
        pose[3][row] = r.translation[size_t(row)];
    }
    reportError(st, pose, c, r.ok);
    st.counters["confident"] = r.confident ? 1.0 : 0.0;
    st.counters["freeSpace"] = r.violation;
}
BENCHMARK(BM_RegJobLevelledRoad)
    ->DenseRange(0, 3)
    ->ArgName("pair")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if NIRPO_HAVE_PCL

using PclCloud = pcl::PointCloud<pcl::PointNormal>;

// The usual PCL recipe: a 0.1 m voxel grid, normals from 15 neighbours turned to the
// scanner, then point-to-plane ICP with a shrinking correspondence distance (2.0, 1.0, 0.5,
// 0.15 m, the Levelled ICP's own gates), 40 iterations each.
PclCloud::Ptr pclPrepare(const std::vector<float>& pts, const glm::dvec3& station) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr raw(new pcl::PointCloud<pcl::PointXYZ>);
    raw->resize(pts.size() / 3);
    for (size_t i = 0; i < raw->size(); ++i)
        (*raw)[i] = pcl::PointXYZ(pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2]);
    pcl::PointCloud<pcl::PointXYZ>::Ptr thin(new pcl::PointCloud<pcl::PointXYZ>);
    pcl::VoxelGrid<pcl::PointXYZ> grid;
    grid.setInputCloud(raw);
    grid.setLeafSize(0.1f, 0.1f, 0.1f);
    grid.filter(*thin);
    pcl::PointCloud<pcl::Normal> normals;
    pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> ne;
    ne.setInputCloud(thin);
    ne.setKSearch(15);
    ne.setViewPoint(float(station.x), float(station.y), float(station.z));
    ne.compute(normals);
    PclCloud::Ptr out(new PclCloud);
    pcl::concatenateFields(*thin, normals, *out);
    // Points whose normal could not be estimated would poison the solve.
    PclCloud::Ptr clean(new PclCloud);
    for (const auto& q : *out)
        if (std::isfinite(q.normal_x)) clean->push_back(q);
    return clean;
}

void BM_PclPointToPlaneIcp(benchmark::State& st) {
    const auto& c = benchjob::cases()[size_t(st.range(0))];
    const auto& j = jobOf(c);
    Eigen::Matrix4f T = Eigen::Matrix4f::Identity();
    bool converged = false;
    for (auto _ : st) {
        PclCloud::Ptr ref = pclPrepare(j.clouds[c.ref], benchjob::station(j, c.ref));
        PclCloud::Ptr src = pclPrepare(j.clouds[c.src], benchjob::station(j, c.src));
        T = Eigen::Matrix4f::Identity();
        for (double gate : {2.0, 1.0, 0.5, 0.15}) {
            pcl::IterativeClosestPointWithNormals<pcl::PointNormal, pcl::PointNormal> icp;
            icp.setInputSource(src);
            icp.setInputTarget(ref);
            icp.setMaxCorrespondenceDistance(gate);
            icp.setMaximumIterations(40);
            icp.setTransformationEpsilon(1e-10);
            icp.setEuclideanFitnessEpsilon(1e-10);
            PclCloud aligned;
            icp.align(aligned, T);
            converged = icp.hasConverged();
            T = icp.getFinalTransformation();
        }
    }
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) pose[col][row] = T(row, col);
    reportError(st, pose, c, converged);
}
BENCHMARK(BM_PclPointToPlaneIcp)
    ->DenseRange(0, 3)
    ->ArgName("pair")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
