// Cleaning a terrain scan, on the same files as the reference tools: noise detection on a
// 10-million-point ground sheet with planted air and low points (found, ground taken; also
// with the ground model reused), Spatial subsampling (kept points, spacing kept, coverage) and
// normals of the synthetic dam (angle to the surface's truth). CloudCompare (-SOR, -SS
// SPATIAL; timed with and without the filter) and Open3D (remove_statistical_outlier,
// voxel_down_sample, estimate_normals) run as child processes on the same files when
// scripts/setup --bench installed them; their times are printed beside ours with the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "cloudstore/las_reader.h"
#include "cloudstore/point_filters.h"
#include "edit/noise_job.h"
#include "edit/subsample_job.h"
#include "platform/platform.h"
#include "registration/engines/voxel_hash.h"
#include "synth/dam.h"
#include "synth/ground_sheet.h"
#include "synth/synth_las.h"

#include <glm/common.hpp>

namespace fs = std::filesystem;

namespace {

// Puts terrain cleaning and normal estimation on two synthetic scenes up against two external
// tools and prints the time ratios. The sheet and the dam are built once, on first use, and shared
// by the benchmarks and the peer run, so both sides see the same points. Each benchmark leaves its
// last wall time in a file-level variable. runPeers divides the child processes' times by those
// variables, so it has to come after the benchmarks and before main deletes the temporary
// directory.
struct SheetData {
    fs::path dir, las;
    tolm::LoadedOctree cloud;
    std::vector<uint8_t> classes;
};

// The ground sheet: 3163 x 3163 points 1.9 cm apart (10 M), 4000 air and 2000 low points.
const SheetData& sheet() {
    // Built on the first call and kept until exit. The benchmarks call this before their timed
    // loops, so the build never counts in a measured time.
    static SheetData d = [] {
        SheetData s;
        // The process id in the name keeps two runs at the same time from overwriting or deleting
        // each other's files.
        s.dir = fs::temp_directory_path() / ("nirpo_bench_cleaning_" + std::to_string(::getpid()));
        fs::create_directories(s.dir);
        s.las = s.dir / "sheet.las";
        tolm::GroundSheetParams gp;
        // 3163 points on a side leave 3162 gaps, so a 60-unit side gives a step of 60 / 3162 =
        // 0.01898.
        gp.spacing = 60.0 / 3162.0;
        gp.air = 4000;
        gp.low = 2000;
        std::string error;
        if (!tolm::synthGroundSheet(s.las.string(), gp, nullptr, nullptr, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        tolm::LasReader r;
        r.open(s.las.string());
        std::vector<tolm::LasPoint> batch;
        // The box starts inside out, so the first point read sets both corners.
        glm::vec3 lo(1e30f), hi(-1e30f);
        while (r.readBatch(batch, 1 << 20) > 0)
            for (const tolm::LasPoint& p : batch) {
                tolm::OctreePoint q;
                q.x = float(p.x), q.y = float(p.y), q.z = float(p.z);
                // Point and class are pushed together, so classes[i] always belongs to points[i];
                // score() depends on that. The class is not copied into q, which keeps the answer
                // out of the cloud handed to the filter.
                s.cloud.points.push_back(q);
                s.classes.push_back(p.classification);
                lo = glm::min(lo, glm::vec3(q.x, q.y, q.z));
                hi = glm::max(hi, glm::vec3(q.x, q.y, q.z));
            }
        s.cloud.boundsMin = lo, s.cloud.boundsMax = hi;
        return s;
    }();
    return d;
}

struct Found {
    size_t planted = 0, found = 0, groundTaken = 0;
};
// Compares flagged indices with the planted truth; class 2 is ground and every other class counts
// as planted. With classes {2, 7, 2} and flagged {1, 1, 2, 9}, the result is planted 1, found 1,
// groundTaken 1.
Found score(const std::vector<uint8_t>& classes, const std::vector<uint32_t>& flagged) {
    Found f;
    // One mark per point makes a repeated index count once, and the bound check below drops an
    // index past the end.
    std::vector<uint8_t> mark(classes.size(), 0);
    for (uint32_t i : flagged)
        if (i < mark.size()) mark[i] = 1;
    for (size_t i = 0; i < classes.size(); ++i) {
        const bool planted = classes[i] != 2;
        f.planted += planted;
        if (planted) f.found += mark[i];
        else f.groundTaken += mark[i];
    }
    return f;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Wall times handed from the benchmarks to runPeers. A value stays 0 when its benchmark was
// filtered out on the command line, and ratio() relies on that.
double ourNoiseSeconds = 0, ourReusedSeconds = 0, ourSubsampleSeconds = 0, ourNormalsSeconds = 0;

void BM_NoiseGroundSheet(benchmark::State& st) {
    const SheetData& d = sheet();
    const bool reuse = st.range(0) != 0;
    tolm::NoiseParams p;
    p.cellSize = 1.0f;
    std::atomic<int32_t> cancel{0};
    std::atomic<float> progress{0};
    tolm::NoiseGround cache;
    tolm::NoiseResult r;
    // An untimed first run fills the cache, so the timed run below measures only the work left
    // once the ground model exists.
    if (reuse) tolm::NoiseJob::run(d.cloud, {}, p, 0, cancel, progress, &cache, r);
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        tolm::NoiseJob::run(d.cloud, {}, p, 0, cancel, progress, reuse ? &cache : nullptr, r);
        (reuse ? ourReusedSeconds : ourNoiseSeconds) = seconds(t0);
    }
    const Found f = score(d.classes, r.indices);
    st.counters["points"] = double(d.cloud.points.size());
    st.counters["planted"] = double(f.planted);
    st.counters["found"] = double(f.found);
    st.counters["ground_taken"] = double(f.groundTaken);
    st.counters["reused"] = r.reused ? 1 : 0;
}
// Arg 0 computes the ground afresh, Arg 1 reuses it. With a single iteration, the stored time is
// that of the one run.
BENCHMARK(BM_NoiseGroundSheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SubsampleSpatial(benchmark::State& st) {
    const SheetData& d = sheet();
    tolm::SubsampleParams p;
    // The same 0.05 is given to both peers. It is about 2.6 grid steps of the sheet, so the
    // thinning has real work to do.
    p.minDistance = 0.05f;
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0};
    tolm::SubsampleResult r;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        tolm::SubsampleJob::run(d.cloud, p, cancel, progress, r);
        ourSubsampleSeconds = seconds(t0);
    }
    st.counters["kept"] = double(r.kept);
    st.counters["visible"] = double(r.visible);
}
BENCHMARK(BM_SubsampleSpatial)->Unit(benchmark::kMillisecond)->Iterations(1);

struct DamData {
    std::vector<tolm::Pt> pts;
    std::vector<tolm::DamTruth> truth;
    fs::path file;
};
const DamData& dam() {
    static DamData d = [] {
        DamData x;
        tolm::DamParams dp;
        dp.spacing = 0.05;
        dp.defects = false;
        std::string error;
        tolm::sampleDam(dp, x.pts, x.truth, &error);
        // Asking for the sheet's directory builds the sheet first if needed, so the folder exists
        // before the file is opened.
        x.file = sheet().dir / "dam.xyz";
        std::FILE* f = std::fopen(x.file.c_str(), "w");
        for (const tolm::Pt& p : x.pts) std::fprintf(f, "%.4f %.4f %.4f\n", p.x, p.y, p.z);
        std::fclose(f);
        return x;
    }();
    return d;
}

// Mean angle in degrees between unit normals and the truth, sign ignored, over the points
// that have a truth row.
double meanAngle(const std::vector<double>& n, const DamData& d) {
    double sum = 0;
    size_t k = 0;
    for (size_t i = 0; i < std::min(d.truth.size(), n.size() / 3); ++i) {
        // A normal and its opposite describe the same surface, hence the absolute value. A cosine
        // of 0.5 gives 60 degrees.
        const double c = std::fabs(n[3 * i] * d.truth[i].nx + n[3 * i + 1] * d.truth[i].ny + n[3 * i + 2] * d.truth[i].nz);
        // Rounding can push the cosine of two unit vectors just above 1, where acos would return
        // NaN.
        sum += std::acos(std::min(c, 1.0)) * 180.0 / M_PI;
        ++k;
    }
    // -1 cannot be a real mean angle, so it marks that nothing was compared.
    return k ? sum / double(k) : -1;
}

double ourAngle = -1;
void BM_NormalsDam(benchmark::State& st) {
    const DamData& d = dam();
    tolm::LoadedOctree c;
    for (const tolm::Pt& p : d.pts) {
        tolm::OctreePoint q;
        q.x = float(p.x), q.y = float(p.y), q.z = float(p.z);
        c.points.push_back(q);
    }
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        // The radius is three times the dam's 0.05 spacing, and the Open3D script searches with
        // the same 0.15.
        tolm::estimatePackedNormals(c, 0.15, nullptr);
        ourNormalsSeconds = seconds(t0);
    }
    std::vector<double> n(3 * c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
        const auto& q = c.normals[i];
        const double l = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
        // Dividing by the length removes the packed scale. A zero normal stays zero, so its cosine
        // is 0 and it adds 90 degrees to the mean instead of being left out.
        if (l > 0) n[3 * i] = q.x / l, n[3 * i + 1] = q.y / l, n[3 * i + 2] = q.z / l;
    }
    ourAngle = meanAngle(n, d);
    st.counters["points"] = double(c.points.size());
    st.counters["mean_angle_deg"] = ourAngle;
}
BENCHMARK(BM_NormalsDam)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peers, one run each, timed as child processes; Open3D reports its own operation times.
void runPeers() {
    const SheetData& d = sheet();
    const DamData& dm = dam();
    // Above 1 means the peer was slower: 6 s against our 2 s gives 3. Without a time of ours it
    // gives 0 rather than dividing by zero.
    auto ratio = [](double peer, double ours) { return ours > 0 ? peer / ours : 0.0; };
    if (fs::exists("/usr/bin/CloudCompare")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Debian's CloudCompare reads no LAS: it gets the same points as a binary PLY.
        const fs::path ply = d.dir / "sheet.ply";
        {
            std::FILE* f = std::fopen(ply.c_str(), "wb");
            std::fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float "
                            "y\nproperty float z\nend_header\n",
                         d.cloud.points.size());
            // Writes three floats starting at x, so x, y and z must stay adjacent floats in
            // OctreePoint. The bytes go out in host order, which has to match the little-endian
            // header.
            for (const tolm::OctreePoint& p : d.cloud.points) std::fwrite(&p.x, sizeof(float), 3, f);
            std::fclose(f);
        }
        // Times one whole child process, startup and file loading included; a non-zero exit code
        // yields -1.
        auto cc = [&](std::vector<std::string> extra) {
            std::vector<std::string> argv = {"/usr/bin/CloudCompare", "-SILENT", "-NO_TIMESTAMP", "-AUTO_SAVE", "OFF",
                                             "-O", ply.string()};
            argv.insert(argv.end(), extra.begin(), extra.end());
            const auto t0 = std::chrono::steady_clock::now();
            tolm::platform::SpawnResult r = tolm::platform::spawnProcess(argv, 1800000);
            return r.exitCode == 0 ? seconds(t0) : -1.0;
        };
        // Loading alone is the baseline subtracted below: a 3 s load and a 10 s run with the
        // filter print as 7 s for the filter.
        const double base = cc({});
        const double sor = cc({"-SOR", "6", "1.0"});
        const double ss = cc({"-SS", "SPATIAL", "0.05"});
        std::printf("CloudCompare: load %.2f s, -SOR %.2f s (ratio to our noise %.2f), -SS SPATIAL 0.05 %.2f s (ratio to our "
                    "subsample %.2f)\n",
                    base, sor - base, ratio(sor - base, ourNoiseSeconds), ss - base, ratio(ss - base, ourSubsampleSeconds));
    } else {
        std::printf("CloudCompare not installed (scripts/setup --bench)\n");
    }
    // Any value, even an empty one, ends the function here, so the closing summary of our own
    // times is not printed either.
    if (std::getenv("NIRPO_BENCH_SKIP_OPEN3D")) return;
    // The arguments are, in order, the sheet's points, its classes, the dam's points and the dam's
    // true normals. Open3D returns the indices it keeps, so the script starts with every point
    // flagged and clears those. The first word of each printed line is what the parsing below
    // looks for; change the two together.
    const std::string script = R"PY(
import sys, time, numpy as np, open3d as o3d
sheet, cls, dam = sys.argv[1], sys.argv[2], sys.argv[3]
xyz = np.fromfile(sheet, dtype=np.float32).reshape(-1, 3).astype(np.float64)
c = np.fromfile(cls, dtype=np.uint8)
pc = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(xyz))
t = time.perf_counter(); _, keep = pc.remove_statistical_outlier(nb_neighbors=6, std_ratio=1.0); t_sor = time.perf_counter() - t
flag = np.ones(len(xyz), bool); flag[np.asarray(keep)] = False
planted = c != 2
print("sor %.3f found %d of %d ground_taken %d" % (t_sor, (flag & planted).sum(), planted.sum(), (flag & ~planted).sum()))
t = time.perf_counter(); ds = pc.voxel_down_sample(0.05); t_vox = time.perf_counter() - t
print("voxel %.3f kept %d" % (t_vox, len(ds.points)))
d = o3d.io.read_point_cloud(dam, format="xyz")
t = time.perf_counter(); d.estimate_normals(o3d.geometry.KDTreeSearchParamRadius(0.15)); t_n = time.perf_counter() - t
tn = np.fromfile(sys.argv[4], dtype=np.float32).reshape(-1, 3)
m = min(len(tn), len(d.points))
cosang = np.abs((np.asarray(d.normals)[:m] * tn[:m]).sum(axis=1)).clip(0, 1)
print("normals %.3f mean_angle_deg %.2f" % (t_n, np.degrees(np.arccos(cosang)).mean()))
)PY";
    const fs::path xyzFile = d.dir / "sheet.f32", clsFile = d.dir / "sheet.cls", py = d.dir / "peer.py",
                   truthFile = d.dir / "dam_truth.f32";
    {
        std::FILE* t = std::fopen(truthFile.c_str(), "wb");
        for (const tolm::DamTruth& row : dm.truth) {
            // Narrowed to float because the script reads this file as rows of three float32.
            const float n[3] = {float(row.nx), float(row.ny), float(row.nz)};
            std::fwrite(n, sizeof(float), 3, t);
        }
        std::fclose(t);
        std::FILE* f = std::fopen(xyzFile.c_str(), "wb");
        for (const tolm::OctreePoint& p : d.cloud.points) std::fwrite(&p.x, sizeof(float), 3, f);
        std::fclose(f);
        f = std::fopen(clsFile.c_str(), "wb");
        std::fwrite(d.classes.data(), 1, d.classes.size(), f);
        std::fclose(f);
        f = std::fopen(py.c_str(), "w");
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    tolm::platform::SpawnResult r =
        tolm::platform::spawnProcess({"/usr/bin/python3", py.string(), xyzFile.string(), clsFile.string(), dm.file.string(), truthFile.string()}, 1800000);
    if (r.exitCode != 0) {
        std::printf("Open3D not available (scripts/setup --bench): %s\n", r.output.substr(0, 200).c_str());
        return;
    }
    double sor = 0, vox = 0, nrm = 0;
    // Reads the number after each label, so "sor 12.345 found ..." gives 12.345. These are times
    // the script took around the operation alone, without Python's startup or file reading.
    std::sscanf(r.output.c_str() + r.output.find("sor "), "sor %lf", &sor);
    std::sscanf(r.output.c_str() + r.output.find("voxel "), "voxel %lf", &vox);
    std::sscanf(r.output.c_str() + r.output.find("normals "), "normals %lf", &nrm);
    std::printf("Open3D: %s", r.output.c_str());
    // Open3D has one noise time, and it is divided by both of ours, the full run and the one with
    // the ground reused.
    std::printf("Open3D/ours time ratios: noise %.2f (reused ground %.2f), subsample %.2f, normals %.2f\n",
                ratio(sor, ourNoiseSeconds), ratio(sor, ourReusedSeconds), ratio(vox, ourSubsampleSeconds),
                ratio(nrm, ourNormalsSeconds));
    std::printf("ours: noise %.3f s, reused %.3f s, subsample %.3f s, normals %.3f s (mean angle %.2f deg)\n",
                ourNoiseSeconds, ourReusedSeconds, ourSubsampleSeconds, ourNormalsSeconds, ourAngle);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Builds the sheet and the dam itself if the command line filtered out the benchmarks that use
    // them.
    runPeers();
    std::error_code ec;
    // The error code overload keeps a failed deletion from throwing at the end of the run.
    fs::remove_all(sheet().dir, ec);
    benchmark::Shutdown();
    return 0;
}
