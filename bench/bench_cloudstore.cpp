// The cloud store's hot paths on synthetic terrestrial scans of 10, 50 and 200 million points: LAS
// and LAZ to an octree folder end to end, LASzip's own decoding speed on one core, loading a
// built folder at a level and a cap, and the peak memory of a build (in a child process, so
// nothing else of the benchmark counts). The machine's floors are measured in the same run,
// since the machine may be shared: the source read once on every core and the folder's bytes
// written and flushed (a build's floor), the points copied into fresh memory on every core (a
// load's floor). Compare points/s with them, and CPU seconds per point, which others' load
// disturbs less than the wall clock.
//
// The scans are made once per run in a temporary folder ($NIRPO_BENCH_DIR or /tmp): a scanner
// in a yard with a building, poles and rolling ground, points in scan order (column by
// column), as a real terrestrial scan file has them.
//
// A billion points, where the disk allows (the LAZ file 1.4 GB, its folder 26 GB, and up to
// 45 GB on the disk at once while it is built): `--scan-file 1000 laz PATH`, then
// `--build-phases PATH DIR`, the build the program runs when it opens the file, with its
// phases, peak memory and the peak of its folder and temporary files on the disk, and the
// lanes of its streams of large nodes wave by wave (NIRPO_BENCH_BUILD_THREADS=N: the build's
// threads, to see its plan for N cores on fewer).
#include <benchmark/benchmark.h>

#include <laszip/laszip_api.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cloudstore/folder_commit.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/loader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/point_cap.h"
#include "platform/platform.h"
#include "platform/thread_budget.h"
#include "platform/writes_behind.h"
#include "shell/recent_files.h"

extern char** environ;

long peakResidentKiB();

namespace {

namespace fs = std::filesystem;

struct ScanPoint {
    double x, y, z;
    uint16_t intensity;
    uint8_t cls, r, g, b;
};

// One simulated scanner sweep: rays by column (azimuth) and row (elevation) against ground,
// a box building and poles; misses (sky, far) give no point.
class ScanSimulator {
public:
    explicit ScanSimulator(uint64_t points) : rows_(static_cast<int>(std::sqrt(points / 0.8))) {}

    // Calls fn(point) for the first `count` points.
    template <class Fn>
    void run(uint64_t count, Fn fn) {
        uint64_t made = 0;
        uint32_t noise = 12345;
        for (int col = 0; made < count; ++col) {
            const double az = col * (2 * M_PI) / (2.0 * rows_);
            for (int row = 0; row < rows_ && made < count; ++row) {
                const double el = -1.0 + row * (2.4 / rows_);
                ScanPoint p;
                if (!cast(az, el, p)) continue;
                noise = noise * 1664525u + 1013904223u;
                p.x += ((noise >> 8) % 600) * 1e-5 - 0.003;
                p.z += ((noise >> 16) % 600) * 1e-5 - 0.003;
                fn(p);
                ++made;
            }
        }
    }

private:
    bool cast(double az, double el, ScanPoint& p) const {
        const double o[3] = {0, 0, 1.6};
        const double d[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
        double best = 120.0;
        int what = -1;
        if (d[2] < -1e-6) {
            const double t = -o[2] / d[2];
            if (t < best) best = t, what = 0;
        }
        // The building: [12, 40] x [-15, 15] x [0, 11].
        const double lo[3] = {12, -15, 0}, hi[3] = {40, 15, 11};
        double t0 = 0, t1 = best;
        bool hit = true;
        for (int a = 0; a < 3 && hit; ++a) {
            if (std::fabs(d[a]) < 1e-12) {
                hit = o[a] >= lo[a] && o[a] <= hi[a];
                continue;
            }
            double u = (lo[a] - o[a]) / d[a], v = (hi[a] - o[a]) / d[a];
            if (u > v) std::swap(u, v);
            t0 = std::max(t0, u);
            t1 = std::min(t1, v);
            hit = t0 <= t1;
        }
        if (hit && t0 < best) best = t0, what = 1;
        // Poles on a ring.
        for (int k = 0; k < 12; ++k) {
            const double cx = 25 * std::cos(k * 0.52), cy = 25 * std::sin(k * 0.52) - 3, r = 0.25;
            const double a = d[0] * d[0] + d[1] * d[1];
            const double bq = 2 * (d[0] * (o[0] - cx) + d[1] * (o[1] - cy));
            const double c = (o[0] - cx) * (o[0] - cx) + (o[1] - cy) * (o[1] - cy) - r * r;
            const double disc = bq * bq - 4 * a * c;
            if (a < 1e-12 || disc < 0) continue;
            const double t = (-bq - std::sqrt(disc)) / (2 * a);
            if (t > 0 && t < best && o[2] + t * d[2] < 8) best = t, what = 2;
        }
        if (what < 0) return false;
        p.x = o[0] + best * d[0];
        p.y = o[1] + best * d[1];
        p.z = o[2] + best * d[2];
        if (what == 0) p.z += 0.4 * std::sin(p.x * 0.11) * std::cos(p.y * 0.07);
        const uint8_t shade = static_cast<uint8_t>(255 - std::min(200.0, best * 1.5));
        p.intensity = static_cast<uint16_t>(60000 / (1 + best * 0.1));
        p.cls = what == 0 ? 2 : what == 1 ? 6 : 5;
        p.r = what == 1 ? shade : shade / 2;
        p.g = what == 0 ? shade : shade / 2;
        p.b = what == 2 ? shade : shade / 3;
        return true;
    }
    int rows_;
};

const double kWorld[3] = {512000.0, 5402000.0, 230.0};

// Kept as a pointer that is never freed: the folder is removed at exit, after the statics.
const std::string* gBenchDir = nullptr;

std::string benchDir() {
    if (!gBenchDir) {
        const char* env = std::getenv("NIRPO_BENCH_DIR");
        fs::path p = fs::path(env && *env ? env : fs::temp_directory_path().string()) /
                     ("nirpo_bench_cloudstore_" + std::to_string(::getpid()));
        fs::create_directories(p);
        gBenchDir = new std::string(p.string());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*gBenchDir, ec);
        });
    }
    return *gBenchDir;
}

// A scan file of n points written with LASzip: uncompressed point format 3 (34-byte records,
// colours x 257 as a 16-bit colour scanner writes them) or compressed point format 2; compact,
// uncompressed point format 2 (26 bytes, no GPS time: a large case that fits the disk).
std::string scanFile(uint64_t n, bool compressed, bool compact = false) {
    static std::map<std::tuple<uint64_t, bool, bool>, std::string> made;
    auto it = made.find({n, compressed, compact});
    if (it != made.end()) return it->second;
    const std::string path = benchDir() + "/scan" + std::to_string(n) + (compact ? "c" : "") +
                             (compressed ? ".laz" : ".las");
    const bool format2 = compressed || compact;
    laszip_POINTER w = nullptr;
    laszip_create(&w);
    laszip_header_struct* h = nullptr;
    laszip_get_header_pointer(w, &h);
    h->version_major = 1;
    h->version_minor = 2;
    h->header_size = 227;
    h->offset_to_point_data = 227;
    h->point_data_format = format2 ? 2 : 3;
    h->point_data_record_length = format2 ? 26 : 34;
    h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.001;
    h->x_offset = kWorld[0];
    h->y_offset = kWorld[1];
    h->z_offset = kWorld[2];
    if (laszip_open_writer(w, path.c_str(), compressed ? 1 : 0) != 0) std::abort();
    laszip_point_struct* p = nullptr;
    laszip_get_point_pointer(w, &p);
    uint64_t k = 0;
    ScanSimulator(n).run(n, [&](const ScanPoint& q) {
        p->X = static_cast<int32_t>(std::llround(q.x / 0.001));
        p->Y = static_cast<int32_t>(std::llround(q.y / 0.001));
        p->Z = static_cast<int32_t>(std::llround(q.z / 0.001));
        p->intensity = q.intensity;
        p->return_number = 1;
        p->number_of_returns = 1;
        p->classification = q.cls;
        p->gps_time = 1000.0 + 1e-6 * static_cast<double>(k++);
        p->rgb[0] = static_cast<uint16_t>(q.r * 257);
        p->rgb[1] = static_cast<uint16_t>(q.g * 257);
        p->rgb[2] = static_cast<uint16_t>(q.b * 257);
        laszip_write_point(w);
        laszip_update_inventory(w);
    });
    if (laszip_close_writer(w) != 0) std::abort();
    laszip_destroy(w);
    return made[{n, compressed, compact}] = path;
}

std::string lasFile(uint64_t n) {
    return scanFile(n, false);
}

std::string lazFile(uint64_t n) {
    return scanFile(n, true);
}

std::string builtFolder(uint64_t n) {
    static std::map<uint64_t, std::string> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    const std::string dir = benchDir() + "/loaded" + std::to_string(n) + ".octree";
    std::string err;
    if (!tolm::buildOctree(lasFile(n), dir, nullptr, nullptr, &err, {})) std::abort();
    // Loads are timed on a folder at rest: on its way to the disk, its writes take processor
    // time on the same cores.
    tolm::awaitFolderOnDisk(dir);
    return made[n] = dir;
}

void dropFolder(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// CPU seconds (all threads, user and system) the process has used: on a shared machine the
// wall clock also counts everybody else.
double processCpuSeconds() {
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double loadAverage() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : 0.0;
}

// End to end: source file to a complete folder (files flushed to the disk), with the CPU time
// per point of each phase of the build.
void buildBench(benchmark::State& st, const std::string& source) {
    const std::string dir = benchDir() + "/build.octree";
    tolm::OctreeBuildStats stats;
    tolm::OctreeBuildPhases phases;
    tolm::OctreeBuildTuning tuning;
    tuning.phases = &phases;
    double cpu = 0, usable = 0;
    for (auto _ : st) {
        std::string err;
        const double c0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (!tolm::buildOctree(source, dir, nullptr, &stats, &err, {}, tuning)) st.SkipWithError(err.c_str());
        usable += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tolm::awaitFoldersOnDisk();  // timed to the disk, as a build that waited for it was
        cpu += processCpuSeconds() - c0;
        st.PauseTiming();
        dropFolder(dir);
        st.ResumeTiming();
    }
    const double runs = static_cast<double>(st.iterations());
    const double pts = static_cast<double>(stats.pointCount);
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(stats.pointCount));
    st.counters["nodes"] = static_cast<double>(stats.nodeCount);
    st.counters["threads"] = static_cast<double>(tolm::platform::usableCores());
    st.counters["cpu_s"] = cpu / runs;
    st.counters["Mpts_per_cpu_s"] = pts * runs / cpu / 1e6;
    st.counters["usable_ms"] = usable / runs * 1e3;  // the build returned, its folder on its way to the disk
    st.counters["peak_MiB"] = static_cast<double>(peakResidentKiB()) / 1024.0;  // of the process so far
    for (int p = 0; p < tolm::OctreeBuildPhases::Count; ++p) {
        const std::string name = tolm::kOctreeBuildPhaseNames[p];
        st.counters[name + "_cpu_ns_pt"] = phases.cpu[p] / runs / pts * 1e9;
        st.counters[name + "_wall_ms"] = phases.wall[p] / runs * 1e3;
    }
    st.counters["load_avg"] = loadAverage();
}

// ---- the machine's floors, measured in the same run --------------------------------------

int benchThreads() {
    return static_cast<int>(tolm::platform::usableCores());
}

constexpr uint64_t kFloorPiece = 8u << 20;

// Runs fn(piece) for pieces [0, pieces) on every core.
template <class Fn>
void onAllCores(uint64_t pieces, Fn fn) {
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < benchThreads(); ++t)
        pool.emplace_back([&] {
            for (uint64_t i; (i = next++) < pieces;) fn(i);
        });
    for (std::thread& t : pool) t.join();
}

uint64_t sizeOf(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

// Reads the first `bytes` of a file on every core in 8 MiB pieces, into `dest` (one buffer
// per thread when dest is null: only the reading counts).
bool readOnAllCores(const std::string& path, uint64_t bytes, uint8_t* dest) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::atomic<bool> ok{true};
    const uint64_t pieces = (bytes + kFloorPiece - 1) / kFloorPiece;
    thread_local std::vector<uint8_t> own;
    onAllCores(pieces, [&](uint64_t i) {
        const uint64_t at = i * kFloorPiece, n = std::min(kFloorPiece, bytes - at);
        uint8_t* to = dest ? dest + at : nullptr;
        if (!to) {
            if (own.size() < kFloorPiece) own.resize(kFloorPiece);
            to = own.data();
        }
        if (::pread(fd, to, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) ok = false;
    });
    ::close(fd);
    return ok;
}

// Floor of a build's input: the source read once from the page cache on every core.
void BM_FloorReadSource(benchmark::State& st) {
    const uint64_t n = static_cast<uint64_t>(st.range(0)) * 1000000;
    const std::string path = lasFile(n);
    const uint64_t bytes = sizeOf(path);
    readOnAllCores(path, bytes, nullptr);  // into the page cache
    double cpu = 0;
    for (auto _ : st) {
        const double c0 = processCpuSeconds();
        if (!readOnAllCores(path, bytes, nullptr)) st.SkipWithError("cannot read the source");
        cpu += processCpuSeconds() - c0;
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(n));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes));
    st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
    st.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_FloorReadSource)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// Floor of a build's output: as many bytes as the built folder holds, written on every core
// into one new file and flushed to the disk as the build flushes its files.
void BM_FloorWriteFolderBytes(benchmark::State& st) {
    const uint64_t n = static_cast<uint64_t>(st.range(0)) * 1000000;
    uint64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(builtFolder(n)))
        if (e.is_regular_file()) bytes += e.file_size();
    std::vector<uint8_t> block(kFloorPiece);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
    const std::string path = benchDir() + "/floor_write.bin";
    double cpu = 0;
    for (auto _ : st) {
        const double c0 = processCpuSeconds();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::atomic<bool> ok{fd >= 0};
        onAllCores((bytes + kFloorPiece - 1) / kFloorPiece, [&](uint64_t i) {
            const uint64_t at = i * kFloorPiece, k = std::min(kFloorPiece, bytes - at);
            if (::pwrite(fd, block.data(), k, static_cast<off_t>(at)) != static_cast<ssize_t>(k)) ok = false;
        });
        if (fd >= 0 && ::fdatasync(fd) != 0) ok = false;
        if (fd >= 0) ::close(fd);
        cpu += processCpuSeconds() - c0;
        if (!ok) st.SkipWithError("cannot write the floor file");
        st.PauseTiming();
        ::unlink(path.c_str());
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(n));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes));
    st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
    st.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_FloorWriteFolderBytes)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_BuildLas(benchmark::State& st) {
    buildBench(st, lasFile(static_cast<uint64_t>(st.range(0)) * 1000000));
}
BENCHMARK(BM_BuildLas)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_BuildLaz(benchmark::State& st) {
    buildBench(st, lazFile(static_cast<uint64_t>(st.range(0)) * 1000000));
}
// 200 M points: the LAZ case is the one that fits a disk beside its folder (0.3 GB and 5.4 GB).
BENCHMARK(BM_BuildLaz)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// LASzip's own decoding on one core, for comparison with the build's parallel decoding.
void BM_DecodeLazOneCore(benchmark::State& st) {
    const std::string path = lazFile(static_cast<uint64_t>(st.range(0)) * 1000000);
    uint64_t n = 0;
    for (auto _ : st) {
        tolm::LasReader r;
        std::string err;
        if (!r.open(path, &err)) st.SkipWithError(err.c_str());
        std::vector<tolm::LasPoint> b;
        n = 0;
        while (r.readBatch(b, 65536) > 0) n += b.size();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(n));
    st.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_DecodeLazOneCore)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Loading a built folder: level 20, caps of 5 million and of the whole cloud.
void BM_LoadOctree(benchmark::State& st) {
    const std::string dir = builtFolder(50000000);
    const uint64_t cap = static_cast<uint64_t>(st.range(0)) * 1000000;
    uint64_t n = 0;
    double cpu = 0;
    for (auto _ : st) {
        auto c = std::make_shared<tolm::LoadedOctree>();
        std::string err;
        const double c0 = processCpuSeconds();
        if (!tolm::loadOctree(dir, 20, cap, c.get(), &err)) st.SkipWithError(err.c_str());
        cpu += processCpuSeconds() - c0;
        n = c->points.size();
        st.PauseTiming();
        c.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(n));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(n) * 21);
    st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
    st.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_LoadOctree)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Floor of a load: the same points (and class bytes) of the built folder copied into fresh
// memory on every core, nothing else.
void BM_FloorLoadCopy(benchmark::State& st) {
    const std::string dir = builtFolder(50000000);
    const uint64_t cap = static_cast<uint64_t>(st.range(0)) * 1000000;
    const uint64_t n = std::min(cap, sizeOf(dir + "/points.bin") / 16);
    double cpu = 0;
    for (auto _ : st) {
        const double c0 = processCpuSeconds();
        std::unique_ptr<uint8_t[]> pts(new uint8_t[16 * n]), cls(new uint8_t[n]);
        if (!readOnAllCores(dir + "/points.bin", 16 * n, pts.get()) ||
            !readOnAllCores(dir + "/class.bin", n, cls.get()))
            st.SkipWithError("cannot read the folder");
        benchmark::DoNotOptimize(pts.get());
        cpu += processCpuSeconds() - c0;
        st.PauseTiming();
        pts.reset();
        cls.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(n));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(n) * 17);
    st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
    st.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_FloorLoadCopy)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Peak resident memory of a whole build, measured on a child process that does only that.
void BM_BuildPeakMemory(benchmark::State& st) {
    const std::string las = lasFile(static_cast<uint64_t>(st.range(0)) * 1000000);
    const std::string dir = benchDir() + "/peak.octree";
    double peakMiB = 0;
    for (auto _ : st) {
        const std::string self = "/proc/self/exe";
        const std::string report = benchDir() + "/peak.txt";
        std::vector<std::string> args = {self, "--build-child", las, dir, report};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            st.SkipWithError("cannot start the child build");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) st.SkipWithError("the child build failed");
        FILE* f = std::fopen(report.c_str(), "r");
        long kb = 0;
        if (f && std::fscanf(f, "%ld", &kb) == 1) peakMiB = static_cast<double>(kb) / 1024.0;
        if (f) std::fclose(f);
        dropFolder(dir);
    }
    st.counters["peak_rss_MiB"] = peakMiB;
}
BENCHMARK(BM_BuildPeakMemory)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The high-water mark of this process's own memory (VmHWM), in KiB. It is read inside the
// child: the resource usage its parent gets also counts memory the two shared before exec.
long peakResidentKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// One build of a kept source file with its phases, the process's peak memory and the cores it
// may use on one line, for profiling and for runs of two builds of the library compared turn
// about on the same file.
// Bytes the process has passed to read and write calls (through the page cache), from /proc.
void ioBytes(uint64_t& readBytes, uint64_t& writeBytes) {
    readBytes = writeBytes = 0;
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return;
    char key[64];
    unsigned long long v;
    while (std::fscanf(f, "%63s %llu", key, &v) == 2) {
        if (std::strcmp(key, "rchar:") == 0) readBytes = v;
        if (std::strcmp(key, "wchar:") == 0) writeBytes = v;
    }
    std::fclose(f);
}

// The bytes a folder takes on the disk (its temporary folder with it), sampled on a thread of
// its own while a build runs: the peak of its temporary files beside its own.
class DiskWatch {
public:
    explicit DiskWatch(std::string dir) : dir_(std::move(dir)), thread_([this] { run(); }) {}
    ~DiskWatch() { stop(); }
    DiskWatch(const DiskWatch&) = delete;
    DiskWatch& operator=(const DiskWatch&) = delete;
    uint64_t stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return peak_;
    }
    static uint64_t bytesOn(const std::string& dir) {
        uint64_t n = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                n += static_cast<uint64_t>(st.st_blocks) * 512;
        }
        return n;
    }

private:
    void run() {
        while (!stop_) {
            peak_ = std::max(peak_, bytesOn(dir_));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    std::string dir_;
    std::atomic<bool> stop_{false};
    uint64_t peak_ = 0;
    std::thread thread_;
};

// The streams of large nodes, wave by wave: each lane's nodes, points, threads and seconds
// (and its nodes whose children are read again from their files, where any are);
// the thread-seconds the wave's threads had nothing to do, the pieces a lane's threads streamed
// for the others; and the lanes' plan's imbalance, which the cores do not change: the most
// points a thread of a lane streams over the wave's points a thread (1: every lane's threads
// end together at equal speed, with no help).
void printLanes(const tolm::OctreeBuildPhases& phases, int threads) {
    for (size_t w = 0; w < phases.waves.size(); ++w) {
        const tolm::OctreeBuildPhases::Wave& wave = phases.waves[w];
        double worst = 0, points = 0;
        std::printf("wave %zu  %.0f ms  lanes", w, wave.seconds * 1e3);
        for (const tolm::OctreeBuildPhases::Lane& l : phases.lanes) {
            if (l.wave != static_cast<int>(w)) continue;
            std::printf("  [%d nodes %.1f M %d thr %.0f ms", l.nodes, static_cast<double>(l.points) / 1e6, l.threads,
                        l.seconds * 1e3);
            std::printf(l.readAgain > 0 ? " %d read again]" : "]", l.readAgain);
            points += static_cast<double>(l.points);
            worst = std::max(worst, static_cast<double>(l.points) / std::max(1, l.threads));
        }
        std::printf("  idle_thread_s %.1f  helped_pieces %llu  plan_imbalance %.2f\n", wave.idleThreadSeconds,
                    static_cast<unsigned long long>(wave.helpedPieces), points > 0 ? worst * threads / points : 0.0);
    }
}

// budgetMiB 0: the build's own; childFiles: a streamed root writes its children to files.
int buildWithPhases(const char* source, const char* dir, uint64_t budgetMiB, bool childFiles) {
    tolm::OctreeBuildPhases phases;
    tolm::OctreeBuildTuning tuning;
    tuning.phases = &phases;
    tuning.memoryBudget = budgetMiB << 20;
    tuning.childrenFromSource = !childFiles;
    // NIRPO_BENCH_BUILD_THREADS=N: the build's threads (its plan for N cores, on fewer).
    if (const char* n = std::getenv("NIRPO_BENCH_BUILD_THREADS")) tuning.threads = std::atoi(n);
    uint64_t r0, w0, r1, w1;
    ioBytes(r0, w0);
    tolm::OctreeBuildStats stats;
    std::string err;
    // The budget the build takes for itself, from the same facts, just before it.
    tolm::LasReader peek;
    const bool opened = peek.open(source);
    const uint64_t budget = budgetMiB ? budgetMiB << 20
                                      : tolm::autoBuildBudget(opened ? peek.availablePoints : 0,
                                                              tolm::platform::availableMemoryBytes(),
                                                              opened && peek.compressed);
    DiskWatch disk(dir);
    const double c0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!tolm::buildOctree(source, dir, nullptr, &stats, &err, {}, tuning)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const double wall = since();
    const double cpu = processCpuSeconds() - c0;
    const uint64_t folderBytes = DiskWatch::bytesOn(dir);
    const double diskPeak = static_cast<double>(std::max(disk.stop(), folderBytes));
    const double folder = static_cast<double>(folderBytes);
    ioBytes(r1, w1);
    // The App's road after it: the loader reads 5 M points of the new folder (while it goes to
    // the disk) and the cloud lands; the window then writes its recent files (behind the frame:
    // frame_ms is what the frame waits, list_ms when the synced list is on the disk).
    const bool stillGoing = tolm::folderGoingToDisk(dir);
    Loader loader;
    loader.start(std::string(dir) + "/metadata.json", 20, 5000000, tolm::kGuardOff, 0);
    while (loader.busy.load() || !loader.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double landed = since();
    const bool read = loader.takeResult() != nullptr;
    tolm::writeRecentList(std::string(dir) + ".recent.txt", {source});
    const double frameEnd = since();
    const bool goingAtLanding = tolm::folderGoingToDisk(dir);
    tolm::awaitWritesBehind();
    const double listed = since();
    tolm::awaitFoldersOnDisk();
    const double onDisk = since();
    loader.joinIfEnded();
    const double pts = static_cast<double>(stats.pointCount);
    // wall: the build returned (the folder usable, on its way to the disk); on_disk: there
    // (at most wall when it was there as the build returned).
    std::printf("wall_ms %.0f  Mpts_s %.2f  on_disk_ms %s%.0f  landed_ms %.0f (load %.0f%s%s)  frame_ms %.1f  "
                "list_ms %.0f  cpu_ns_pt %.0f ",
                wall * 1e3, pts / wall / 1e6, stillGoing ? "" : "<=", (stillGoing ? onDisk : wall) * 1e3,
                landed * 1e3, (landed - wall) * 1e3, read ? "" : " failed",
                goingAtLanding ? ", before the disk" : "", (frameEnd - landed) * 1e3, listed * 1e3, cpu / pts * 1e9);
    for (int p = 0; p < tolm::OctreeBuildPhases::Count; ++p)
        std::printf(" | %s %.0f ms %.0f ns", tolm::kOctreeBuildPhaseNames[p], phases.wall[p] * 1e3,
                    phases.cpu[p] / pts * 1e9);
    std::printf("  read_B_pt %.1f  written_B_pt %.1f", static_cast<double>(r1 - r0) / pts,
                static_cast<double>(w1 - w0) / pts);
    std::printf("  disk_peak_MiB %.0f  folder_MiB %.0f", diskPeak / 1048576.0, folder / 1048576.0);
    std::printf("  budget_MiB %.0f", static_cast<double>(budget) / 1048576.0);
    std::printf("  peak_MiB %.0f  threads %u  load %.1f\n", static_cast<double>(peakResidentKiB()) / 1024.0,
                static_cast<unsigned>(tolm::platform::usableCores()), loadAverage());
    printLanes(phases, tuning.threads > 0 ? tuning.threads : static_cast<int>(tolm::platform::usableCores()));
    std::remove((std::string(dir) + ".recent.txt").c_str());
    // NIRPO_BENCH_KEEP_FOLDER=1 leaves the folder, to compare two builds' files.
    const char* keep = std::getenv("NIRPO_BENCH_KEEP_FOLDER");
    if (!(keep && std::strcmp(keep, "1") == 0)) dropFolder(dir);
    return 0;
}

int main(int argc, char** argv) {
    // --scan-file N las|laz|compact PATH: writes the benchmark's scan of N million points and
    // keeps it.
    if (argc == 5 && std::strcmp(argv[1], "--scan-file") == 0) {
        const std::string made = scanFile(std::strtoull(argv[2], nullptr, 10) * 1000000,
                                          std::strcmp(argv[3], "laz") == 0, std::strcmp(argv[3], "compact") == 0);
        std::error_code ec;
        fs::rename(made, argv[4], ec);
        if (ec) fs::copy_file(made, argv[4], fs::copy_options::overwrite_existing, ec);
        return ec ? 1 : 0;
    }
    // --build-phases FILE DIR [BUDGET_MiB [files]]: one build with its phases and bytes (the
    // folder removed after, unless NIRPO_BENCH_KEEP_FOLDER=1).
    if (argc >= 4 && argc <= 6 && std::strcmp(argv[1], "--build-phases") == 0)
        return buildWithPhases(argv[2], argv[3], argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0,
                               argc > 5 && std::strcmp(argv[5], "files") == 0);
    if (argc == 5 && std::strcmp(argv[1], "--build-child") == 0) {
        std::string err;
        if (!tolm::buildOctree(argv[2], argv[3], nullptr, nullptr, &err, {})) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        FILE* f = std::fopen(argv[4], "w");
        if (f) std::fprintf(f, "%ld\n", peakResidentKiB());
        if (f) std::fclose(f);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
