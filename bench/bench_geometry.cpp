// The geometric analysis on noisy box rooms of known planes: PCA normals at 1 M and 10 M
// points (time and median angle error against the true faces), and at 10 M points the
// confidences, plane groups, fitted planes, complex surfaces and the plan boundary. Open3D's
// estimate_normals (python3-open3d) and PCL's NormalEstimationOMP (libpcl-dev) run beside the
// normals on the same points, with the same neighbour count, when they are present, and PCL's
// RegionGrowing beside the plane groups on the same points and normals. Run the
// program under `taskset -c N` for the one-core figures: all three follow the affinity.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis/geometry/boundary.h"
#include "analysis/geometry/complex_surfaces.h"
#include "analysis/geometry/confidence.h"
#include "analysis/geometry/fitted_planes.h"
#include "analysis/geometry/normals_pca.h"
#include "analysis/geometry/plane_groups.h"
#include "cloudstore/loaded_octree.h"
#include "platform/platform.h"

#ifdef NIRPO_HAVE_PCL
#include <pcl/features/normal_3d_omp.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/region_growing.h>
#endif

namespace {

namespace fs = std::filesystem;

// A room 12 x 8 x 3 m sampled uniformly over its six faces with 3 mm noise, and a column.
struct Room {
    std::vector<float> xyz, truth;  // truth: the face normal of every point
};

const Room& room(size_t n) {
    static Room cache[2];
    Room& r = cache[n > 2000000 ? 1 : 0];
    if (!r.xyz.empty()) return r;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    const float W = 12, D = 8, H = 3;
    const float area[6] = {W * D, W * D, D * H, D * H, W * H, W * H};
    float total = 0;
    for (float a : area) total += a;
    r.xyz.reserve(3 * n);
    r.truth.reserve(3 * n);
    for (size_t i = 0; i < n; ++i) {
        float pick = u(rng) * total;
        int f = 0;
        while (f < 5 && pick > area[f]) pick -= area[f++];
        const float a = u(rng), b = u(rng), e = noise(rng);
        float p[3], t[3] = {0, 0, 0};
        switch (f) {
            case 0: p[0] = a * W, p[1] = b * D, p[2] = e, t[2] = 1; break;
            case 1: p[0] = a * W, p[1] = b * D, p[2] = H + e, t[2] = -1; break;
            case 2: p[0] = e, p[1] = a * D, p[2] = b * H, t[0] = 1; break;
            case 3: p[0] = W + e, p[1] = a * D, p[2] = b * H, t[0] = -1; break;
            case 4: p[0] = a * W, p[1] = e, p[2] = b * H, t[1] = 1; break;
            default: p[0] = a * W, p[1] = D + e, p[2] = b * H, t[1] = -1; break;
        }
        r.xyz.insert(r.xyz.end(), p, p + 3);
        r.truth.insert(r.truth.end(), t, t + 3);
    }
    return r;
}

double medianAngleDeg(const std::vector<float>& n, const std::vector<float>& t) {
    std::vector<float> a(t.size() / 3);
    for (size_t i = 0; i < a.size(); ++i) {
        const float c = std::fabs(n[3 * i] * t[3 * i] + n[3 * i + 1] * t[3 * i + 1] + n[3 * i + 2] * t[3 * i + 2]);
        a[i] = std::acos(std::min(c, 1.0f)) * 57.2957795f;
    }
    std::nth_element(a.begin(), a.begin() + long(a.size() / 2), a.end());
    return a.empty() ? 0.0 : a[a.size() / 2];
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double gOurNormals[2] = {0, 0}, gOurAngle[2] = {0, 0};

void BM_NormalsPca(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    const Room& r = room(n);
    const double vp[3] = {6, 4, 1.5};  // inside the room: every normal faces in, as the truth
    std::vector<float> nrm;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        tolm::computeNormalsPca(r.xyz, 10, true, vp, nrm, nullptr, nullptr);
        gOurNormals[n > 2000000] = seconds(t0);
    }
    gOurAngle[n > 2000000] = medianAngleDeg(nrm, r.truth);
    st.counters["median_angle_deg"] = gOurAngle[n > 2000000];
}
BENCHMARK(BM_NormalsPca)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef NIRPO_HAVE_PCL
// PCL's NormalEstimationOMP with k = 11 (the point and its ten neighbours, as ours and
// Open3D's), turned to the same viewpoint; its k-d tree build is timed with it, as ours is.
void BM_NormalsPcl(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    const Room& r = room(n);
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->resize(n);
    for (size_t i = 0; i < n; ++i) (*cloud)[i] = pcl::PointXYZ(r.xyz[3 * i], r.xyz[3 * i + 1], r.xyz[3 * i + 2]);
    pcl::PointCloud<pcl::Normal> out;
    double secs = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> ne;  // threads: every core it may use
        ne.setInputCloud(cloud);
        ne.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
        ne.setKSearch(11);
        ne.setViewPoint(6.0f, 4.0f, 1.5f);
        ne.compute(out);
        secs = seconds(t0);
    }
    std::vector<float> nrm(3 * n);
    for (size_t i = 0; i < n; ++i) {
        const pcl::Normal& q = out[i];
        const bool ok = std::isfinite(q.normal_x) && std::isfinite(q.normal_y) && std::isfinite(q.normal_z);
        nrm[3 * i] = ok ? q.normal_x : 0.0f, nrm[3 * i + 1] = ok ? q.normal_y : 0.0f, nrm[3 * i + 2] = ok ? q.normal_z : 0.0f;
    }
    const int which = n > 2000000;
    const double angle = medianAngleDeg(nrm, r.truth);
    st.counters["median_angle_deg"] = angle;
    st.counters["pcl_over_ours"] = gOurNormals[which] > 0 ? secs / gOurNormals[which] : 0.0;
    std::printf("%s points: PCL %.3f s (median %.3f deg), ours %.3f s (median %.3f deg), PCL/ours %.2f\n",
                which ? "10 M" : "1 M", secs, angle, gOurNormals[which], gOurAngle[which],
                gOurNormals[which] > 0 ? secs / gOurNormals[which] : 0.0);
}
BENCHMARK(BM_NormalsPcl)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// Plane groups beside PCL's RegionGrowing on the same points and normals (ours), the same
// neighbour count (10), angle (10 degrees) and smallest group (1 % of the points). PCL grows
// smooth regions by normal angle alone (no curvature or residual test), the nearest it has to
// our direction-and-offset groups. Figures: seconds, groups found, and the share of points
// whose group's main face is their own (both tools' groups judged by the same truth).
double groupPurity(const std::vector<int32_t>& label, const std::vector<float>& truth, int groups) {
    // The main true face of each group, by votes; a face is its normal's axis and sign.
    auto faceOf = [&](size_t i) {
        for (int c = 0; c < 3; ++c)
            if (truth[3 * i + c] != 0.0f) return c * 2 + (truth[3 * i + c] > 0 ? 0 : 1);
        return 0;
    };
    std::vector<std::array<int64_t, 6>> votes(size_t(std::max(groups, 0)), std::array<int64_t, 6>{});
    for (size_t i = 0; i < label.size(); ++i)
        if (label[i] >= 0 && label[i] < groups) ++votes[size_t(label[i])][size_t(faceOf(i))];
    int64_t right = 0;
    for (const auto& v : votes) right += *std::max_element(v.begin(), v.end());
    return label.empty() ? 0.0 : double(right) / double(label.size());
}

double gOurGroups[2] = {0, 0};

void BM_GroupPlanes(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    const Room& r = room(n);
    const double vp[3] = {6, 4, 1.5};
    std::vector<float> nrm;
    tolm::computeNormalsPca(r.xyz, 10, true, vp, nrm, nullptr, nullptr);
    std::vector<uint8_t> labels;
    std::vector<tolm::PlaneGroup> groups;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        tolm::groupPlanes(r.xyz, nrm, 10, 0.05f, n / 100, 250, &labels, &groups, nullptr, nullptr, nullptr);
        gOurGroups[n > 2000000] = seconds(t0);
    }
    std::vector<int32_t> lab(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) lab[i] = labels[i] < 250 ? int32_t(labels[i]) : -1;
    st.counters["groups"] = double(groups.size());
    st.counters["right_share"] = groupPurity(lab, r.truth, int(groups.size()));
}
BENCHMARK(BM_GroupPlanes)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef NIRPO_HAVE_PCL
void BM_RegionGrowingPcl(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    const Room& r = room(n);
    const double vp[3] = {6, 4, 1.5};
    std::vector<float> nrm;
    tolm::computeNormalsPca(r.xyz, 10, true, vp, nrm, nullptr, nullptr);
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    pcl::PointCloud<pcl::Normal>::Ptr normals(new pcl::PointCloud<pcl::Normal>);
    cloud->resize(n);
    normals->resize(n);
    for (size_t i = 0; i < n; ++i) {
        (*cloud)[i] = pcl::PointXYZ(r.xyz[3 * i], r.xyz[3 * i + 1], r.xyz[3 * i + 2]);
        (*normals)[i] = pcl::Normal(nrm[3 * i], nrm[3 * i + 1], nrm[3 * i + 2]);
    }
    std::vector<pcl::PointIndices> clusters;
    double secs = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        pcl::RegionGrowing<pcl::PointXYZ, pcl::Normal> rg;  // its k-d tree build is timed with it, as ours
        rg.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
        rg.setNumberOfNeighbours(10);
        rg.setMinClusterSize(int(n / 100));
        rg.setMaxClusterSize(INT32_MAX);
        rg.setSmoothnessThreshold(float(10.0 / 57.29577951308232));
        rg.setCurvatureTestFlag(false);
        rg.setResidualTestFlag(false);
        rg.setInputCloud(cloud);
        rg.setInputNormals(normals);
        clusters.clear();
        rg.extract(clusters);
        secs = seconds(t0);
    }
    std::vector<int32_t> lab(n, -1);
    for (size_t g = 0; g < clusters.size(); ++g)
        for (int i : clusters[g].indices) lab[size_t(i)] = int32_t(g);
    const int which = n > 2000000;
    st.counters["groups"] = double(clusters.size());
    st.counters["right_share"] = groupPurity(lab, r.truth, int(clusters.size()));
    st.counters["pcl_over_ours"] = gOurGroups[which] > 0 ? secs / gOurGroups[which] : 0.0;
    std::printf("%s points: PCL RegionGrowing %.3f s (%zu groups), our plane groups %.3f s, PCL/ours %.2f\n",
                which ? "10 M" : "1 M", secs, clusters.size(), gOurGroups[which],
                gOurGroups[which] > 0 ? secs / gOurGroups[which] : 0.0);
}
BENCHMARK(BM_RegionGrowingPcl)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// The 10 M road: confidences, groups, planes, complex surfaces and the floor's boundary.
void BM_GeometricFeatures10M(benchmark::State& st) {
    const Room& r = room(10000000);
    const double vp[3] = {6, 4, 1.5};
    std::vector<float> nrm, dens, ncf;
    tolm::computeNormalsPca(r.xyz, 10, true, vp, nrm, nullptr, nullptr);
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        tolm::densityConfidence(r.xyz, 10, dens, nullptr, nullptr);
        st.counters["density_s"] = seconds(t0);
        t0 = std::chrono::steady_clock::now();
        tolm::normalConfidence(r.xyz, nrm, 10, ncf, nullptr, nullptr);
        st.counters["normal_conf_s"] = seconds(t0);
        std::vector<uint8_t> labels;
        std::vector<tolm::PlaneGroup> groups;
        t0 = std::chrono::steady_clock::now();
        tolm::groupPlanes(r.xyz, nrm, 10, 0.05f, 100000, 250, &labels, &groups, nullptr, nullptr, nullptr);
        st.counters["groups_s"] = seconds(t0);
        st.counters["groups"] = double(groups.size());
        std::vector<tolm::FittedPlane> planes;
        t0 = std::chrono::steady_clock::now();
        tolm::fitGroupPlanes(r.xyz, labels, groups, 0.98f, 0.05f, 0.03f, 0.01f, 50331648, &planes, nullptr, nullptr);
        st.counters["planes_s"] = seconds(t0);
        st.counters["planes"] = double(planes.size());
        std::vector<uint8_t> cl;
        std::vector<tolm::ComplexSurface> cs;
        t0 = std::chrono::steady_clock::now();
        tolm::findComplexSurfaces(r.xyz, nrm, 0.1f, 100, 0.1f, 250, &cl, &cs, nullptr, nullptr);
        st.counters["complex_s"] = seconds(t0);
        tolm::LoadedOctree floor;
        floor.points.reserve(r.xyz.size() / 3);
        for (size_t i = 0; i < r.xyz.size() / 3; ++i) {
            tolm::OctreePoint p;
            p.x = r.xyz[3 * i], p.y = r.xyz[3 * i + 1], p.z = r.xyz[3 * i + 2];
            floor.points.push_back(p);
        }
        tolm::BoundaryResult br;
        t0 = std::chrono::steady_clock::now();
        tolm::traceBoundary(floor, nullptr, nullptr, {0.05f, 0.0f}, &br, nullptr);
        st.counters["boundary_s"] = seconds(t0);
    }
}
BENCHMARK(BM_GeometricFeatures10M)->Unit(benchmark::kMillisecond)->Iterations(1);

// Open3D's estimate_normals (hybrid kNN, k = 10) on the same points, as a child process.
void runOpen3d() {
    if (std::getenv("NIRPO_BENCH_SKIP_OPEN3D")) return;
    const fs::path dir = fs::temp_directory_path() / ("nirpo_bench_geometry_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int which = 0; which < 2; ++which) {
        if (gOurNormals[which] <= 0) continue;  // that size was filtered out: no ratio to give
        const Room& r = room(which ? 10000000 : 1000000);
        const fs::path xyz = dir / "room.f32", truth = dir / "truth.f32", py = dir / "peer.py";
        std::FILE* f = std::fopen(xyz.c_str(), "wb");
        std::fwrite(r.xyz.data(), sizeof(float), r.xyz.size(), f);
        std::fclose(f);
        f = std::fopen(truth.c_str(), "wb");
        std::fwrite(r.truth.data(), sizeof(float), r.truth.size(), f);
        std::fclose(f);
        f = std::fopen(py.c_str(), "w");
        std::fputs(R"PY(
import sys, time, numpy as np, open3d as o3d
xyz = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 3).astype(np.float64)
tn = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, 3)
pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(xyz))
t = time.perf_counter(); pc.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(11)); t_n = time.perf_counter() - t
c = np.abs((np.asarray(pc.normals) * tn).sum(axis=1)).clip(0, 1)
print("normals %.3f median_angle_deg %.3f" % (t_n, np.median(np.degrees(np.arccos(c)))))
)PY",
                   f);
        std::fclose(f);
        tolm::platform::SpawnResult res =
            tolm::platform::spawnProcess({"/usr/bin/python3", py.string(), xyz.string(), truth.string()}, 1800000);
        if (res.exitCode != 0) {
            std::printf("Open3D not available (scripts/setup --bench): %s\n", res.output.substr(0, 120).c_str());
            break;
        }
        double t = 0, a = 0;
        std::sscanf(res.output.c_str(), "normals %lf median_angle_deg %lf", &t, &a);
        std::printf("%s points: Open3D %.3f s (median %.3f deg), ours %.3f s (median %.3f deg), Open3D/ours %.2f\n",
                    which ? "10 M" : "1 M", t, a, gOurNormals[which], gOurAngle[which],
                    gOurNormals[which] > 0 ? t / gOurNormals[which] : 0.0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    runOpen3d();
    benchmark::Shutdown();
    return 0;
}
