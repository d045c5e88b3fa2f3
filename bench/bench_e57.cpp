// E57 decoding and conversion to LAS: points per second on a synthetic terrestrial scan (a
// room seen from one station: float coordinates, intensity, colour, row and column). No E57
// library is packaged for this system, so the reference figure is the one published for the
// reference library, about 5 million points per second on one core; "x_reference" is the
// measured rate divided by it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "../tests/formats/e57_test_writer.h"
#include "formats/e57_container.h"
#include "formats/e57_convert.h"
#include "formats/e57_decode.h"

namespace fs = std::filesystem;

namespace {

constexpr double kReferencePointsPerSecond = 5e6;

// Distance along (dx, dy, dz) from (0, 0, 1.5) to the walls of a 10 x 8 x 3 m room.
double roomHit(double dx, double dy, double dz) {
    // Starts beyond any wall, then keeps the nearest hit. From inside the room only the wall ahead
    // on each axis counts: direction (1, 0, 0) gives (5 - 0) / 1 = 5.
    double t = 1e9;
    auto wall = [&](double d, double lo, double hi, double from) {
        // A direction almost parallel to a wall pair is skipped, which avoids dividing by zero.
        if (d > 1e-12) t = std::min(t, (hi - from) / d);
        if (d < -1e-12) t = std::min(t, (lo - from) / d);
    };
    wall(dx, -5, 5, 0);
    wall(dy, -4, 4, 0);
    wall(dz, 0, 3, 1.5);
    return t;
}

// Scaled coordinates are stored as whole steps of 0.0001 m, so 1.5 m becomes 15000. The limits
// declared for the fields leave room for the walls: x reaches 50000 of 60000. A larger room would
// need wider limits.
e57test::Scan roomScan(int rows, int cols, bool scaled, bool gridded) {
    size_t n = static_cast<size_t>(rows) * cols;
    std::vector<double> x, y, z, in, r, g, b, ri, ci;
    for (auto* v : {&x, &y, &z, &in, &r, &g, &b, &ri, &ci}) v->reserve(n);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // Elevation runs from -1.2 to just under 1.2 radians, level at the middle row. Azimuth
            // stops one step short of a full turn, so the last column does not repeat the first.
            double el = -1.2 + 2.4 * i / rows, az = 2 * M_PI * j / cols;
            double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
            double t = roomHit(dx, dy, dz);
            double px = t * dx, py = t * dy, pz = t * dz + 1.5;
            x.push_back(scaled ? std::round(px / 0.0001) : px);
            y.push_back(scaled ? std::round(py / 0.0001) : py);
            z.push_back(scaled ? std::round(pz / 0.0001) : pz);
            // The modulo keeps the value within the 0 to 2047 declared for the field below: row
            // 1000, column 500 gives 8500 % 2048 = 308.
            in.push_back((i * 7 + j * 3) % 2048);
            r.push_back((i + j) % 256);
            g.push_back(i % 256);
            b.push_back(j % 256);
            ri.push_back(i);
            ci.push_back(j);
        }
    e57test::Scan s;
    s.name = "room";
    if (scaled)
        s.fields = {e57test::scaledField("cartesianX", 0.0001, 0, -60000, 60000, x),
                    e57test::scaledField("cartesianY", 0.0001, 0, -50000, 50000, y),
                    e57test::scaledField("cartesianZ", 0.0001, 0, -10000, 40000, z)};
    else
        s.fields = {e57test::floatField("cartesianX", x), e57test::floatField("cartesianY", y),
                    e57test::floatField("cartesianZ", z)};
    s.fields.push_back(e57test::intField("intensity", 0, 2047, in));
    s.fields.push_back(e57test::intField("colorRed", 0, 255, r));
    s.fields.push_back(e57test::intField("colorGreen", 0, 255, g));
    s.fields.push_back(e57test::intField("colorBlue", 0, 255, b));
    // Without these two fields the scan is a plain list of points, which is the case kFloatNoGrid
    // asks for.
    if (gridded) {
        s.fields.push_back(e57test::intField("rowIndex", 0, rows - 1, ri));
        s.fields.push_back(e57test::intField("columnIndex", 0, cols - 1, ci));
    }
    s.hasBounds = true;
    s.rowMax = rows - 1;
    s.colMax = cols - 1;
    s.recordsPerPacket = 4096;
    return s;
}

struct BenchFile {
    fs::path dir, path;
    uint64_t points = 0;
};

enum BenchKind { kFloatGridded = 0, kScaledGridded = 1, kFloatNoGrid = 2 };

// Written once per process: 2000 x 2000 = 4 million points.
const BenchFile& benchFile(int kind) {
    static BenchFile files[3];
    static const char* const names[3] = {"room_float.e57", "room_scaled.e57", "room_nogrid.e57"};
    BenchFile& f = files[kind];
    // A zero count marks a file not yet written. The count is set last, and later calls return the
    // same entry without writing again.
    if (f.points == 0) {
        // The process id keeps runs at the same time apart, and main builds the same name to
        // delete the folder, so the two must change together.
        f.dir = fs::temp_directory_path() / ("nirpo_bench_e57_" + std::to_string(::getpid()));
        fs::create_directories(f.dir);
        f.path = f.dir / names[kind];
        e57test::File file;
        // Only kScaledGridded stores scaled integers, and only kFloatNoGrid leaves out row and
        // column. The 4,000,000 set below must stay equal to rows times columns, as the decoder is
        // given it as the record count.
        file.scans = {roomScan(2000, 2000, kind == kScaledGridded, kind != kFloatNoGrid)};
        std::string bytes = e57test::buildE57(file).bytes;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a benchmark opens the file.
        std::ofstream(f.path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        f.points = 4000000;
    }
    return f;
}

void reportRates(benchmark::State& st, uint64_t points) {
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * points));
    // This counter type multiplies by the iterations and divides by the elapsed time. 4 million
    // points are 0.8 of the reference's second, so iterations of 400 ms show 2.0.
    st.counters["x_reference"] = benchmark::Counter(static_cast<double>(points) / kReferencePointsPerSecond,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Decodes the file's scan, handing every batch to each.
bool decodeBenchFile(const BenchFile& f, const e57::DecodeOptions& opt, const e57::PointBatchFn& each,
                     std::string* err) {
    e57::Reader r;
    e57::XmlNode root;
    // Opening the file and parsing its XML happen on every call, so they are part of the measured
    // decoding time.
    if (!e57::readHeaderAndXml(f.path, r, root, err)) return false;
    // Takes the first scan only; benchFile writes one per file.
    const e57::XmlNode& scan = e57::findData3D(root)->children[0];
    const e57::XmlNode* points = e57::findChild(&scan, "points");
    std::vector<e57::FieldDesc> fields;
    // Fills the field list that the decoder needs to interpret the packets, so it has to come
    // before the decoding call.
    e57::parsePrototype(*e57::findChild(points, "prototype"), fields, err);
    return e57::decodePointBatches(r, e57::attrCount(points, "fileOffset"), fields, f.points, e57::readLimits(scan),
                                   each, {}, err, nullptr, opt);
}

// A 32-bit digest of every decoded field of every point (untimed), to show two builds decode the
// same points.
uint32_t decodedDigest(const BenchFile& f, const e57::DecodeOptions& opt) {
    uint64_t h = 1469598103934665603ull;
    // Each byte is xored in and then multiplied, so the digest depends on the order of the points
    // as well as their values. Digests compare only between runs that deliver the batches in the
    // same order.
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    std::string err;
    decodeBenchFile(f, opt,
                    [&](const e57::Pt* p, size_t n) {
                        for (size_t i = 0; i < n; ++i) {
                            // Reads 24 bytes from x on, running into the members stored behind it.
                            // These lengths depend on the layout of Pt and must follow any change
                            // to its members.
                            mix(&p[i].x, 24);
                            mix(&p[i].red, 8);
                            mix(&p[i].valid, 1);
                            mix(&p[i].row, 8);
                        }
                    },
                    &err);
    // Folds the high half into the low one. A 32-bit value also fits exactly in the double that
    // holds a counter, which 64 bits would not.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Decoding alone: threads 1 is one core, 0 all of them (at most 8).
void BM_E57Decode(benchmark::State& st) {
    const BenchFile& f = benchFile(st.range(1) != 0 ? kScaledGridded : kFloatGridded);
    e57::DecodeOptions opt;
    opt.threads = static_cast<int>(st.range(0));
    for (auto _ : st) {
        // A plain sum without a lock, so it relies on the batches being handed over one call at a
        // time, even with several decoding threads.
        uint64_t valid = 0;
        std::string err;
        const bool ok = decodeBenchFile(
            f, opt,
            [&](const e57::Pt* p, size_t n) {
                for (size_t i = 0; i < n; ++i) valid += p[i].valid;
            },
            &err);
        if (!ok) st.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(valid);
    }
    reportRates(st, f.points);
    // Decodes the file once more after the timed loop, so hashing does not slow the figure.
    st.counters["digest"] = static_cast<double>(decodedDigest(f, opt));
}
// Wall time is used because work done on other threads would not show in the main thread's CPU
// time.
BENCHMARK(BM_E57Decode)
    ->ArgNames({"threads", "scaled"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole conversion: decoding, poses, LAS records, sidecars, the rename, and for the
// gridded scan its normals.
void BM_E57ConvertToLas(benchmark::State& st) {
    const BenchFile& f = benchFile(st.range(0) != 0 ? kFloatGridded : kFloatNoGrid);
    fs::path folder = f.path;
    // Appending with += adds to the file name, giving room_float.e57.octree beside the scan; the /
    // operator would make a path below it.
    folder += ".octree";
    for (auto _ : st) {
        st.PauseTiming();
        // Each conversion starts without the folder left by the one before, and the deletion is
        // not timed.
        fs::remove_all(folder);
        st.ResumeTiming();
        fs::path out;
        std::string err;
        if (!e57::convertToLas(f.path, &out, &err, {})) st.SkipWithError(err.c_str());
    }
    reportRates(st, f.points);
}
BENCHMARK(BM_E57ConvertToLas)
    ->ArgName("normals")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Crc32c(benchmark::State& st) {
    std::vector<uint8_t> page(1 << 20, 0x5A);
    // Argument 1 runs crc32c, 0 the portable version, both over the same 1 MiB buffer.
    bool hardware = st.range(0) != 0;
    for (auto _ : st) {
        uint32_t c =
            hardware ? e57::crc32c(page.data(), page.size()) : e57::crc32cPortable(page.data(), page.size());
        benchmark::DoNotOptimize(c);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * page.size()));
}
BENCHMARK(BM_Crc32c)->ArgName("instruction")->Arg(0)->Arg(1);

}  // namespace

// A main of its own in place of BENCHMARK_MAIN, so that the scans, shared by several benchmarks,
// are deleted once the last has run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing, and a folder that was never
    // made, as when only the checksum benchmark runs, is no error.
    fs::remove_all(fs::temp_directory_path() / ("nirpo_bench_e57_" + std::to_string(::getpid())), ec);
    return 0;
}
