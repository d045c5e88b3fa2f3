// Converting text clouds to LAS: PTS, PTX and delimited text (number parsing is the hot
// path), and binary PLY for comparison. Points per second are the items processed. The
// stream-extraction parse of the same PTS lines shows what std::from_chars saves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ascii_convert.h"
#include "formats/ply_convert.h"
#include "formats/pts_convert.h"
#include "formats/text_lines.h"
#include "formats/text_numbers.h"

namespace fs = std::filesystem;

namespace {

// Times whole-file conversions to LAS and, apart from them, number parsing on its own. A
// conversion benchmark makes its million-point source on first request, in a folder the process
// shares, then passes it with the expected LAS path to one timing loop. The parsing pair touches
// no files and runs over lines held in memory. Text and PLY sources use the same coordinate
// formulas, so the formats carry the same geometry.
constexpr int kBenchPoints = 1000000;

// A folder of its own for the generated files, removed at exit.
struct BenchDir {
    fs::path path;
    BenchDir() {
        // The process id keeps two runs at the same time out of each other's folder.
        path = fs::temp_directory_path() / ("nirpo_bench_text_" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~BenchDir() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& benchDir() {
    // Made on the first call and destroyed at normal exit, so the files outlast every benchmark
    // that shares them.
    static BenchDir dir;
    return dir.path;
}

// A terrestrial-scan-like line: millimetre coordinates, a fractional intensity, colour.
std::string benchLine(int i, char sep) {
    char b[160];
    // Points lie in rows of 1000: i = 1234 is column 234 of row 1, so x = 512348.2058, y =
    // 6234567.0211 and z = 45.2170.
    double x = 512345.0 + (i % 1000) * 0.0137, y = 6234567.0 + (i / 1000) * 0.0211,
           z = 45.0 + (i % 97) * 0.0031;
    // The longest line for these indices is 54 characters, well inside the buffer. Dividing by
    // 1000.0 keeps the intensity fractional; an integer division would give 0 throughout.
    std::snprintf(b, sizeof b, "%.4f%c%.4f%c%.4f%c%.6f%c%d%c%d%c%d\n", x, sep, y, sep, z, sep,
                  (i % 1000) / 1000.0, sep, i % 256, sep, (i * 7) % 256, sep, (i * 13) % 256);
    return b;
}

fs::path benchFile(const char* name, const std::string& head, char sep) {
    fs::path p = benchDir() / name;
    // The library may call a benchmark function several times while settling its iteration count,
    // so an existing file is reused. Only the name is checked: a different head or separator needs
    // a different name.
    if (fs::exists(p)) return p;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs(head.c_str(), f);
    for (int i = 0; i < kBenchPoints; ++i) std::fputs(benchLine(i, sep).c_str(), f);
    std::fclose(f);
    return p;
}

fs::path benchPly() {
    fs::path p = benchDir() / "cloud.ply";
    if (fs::exists(p)) return p;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fprintf(
        f,
        "ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty double x\nproperty double y\n"
        "property double z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property uchar intensity\nend_header\n",
        kBenchPoints);
    for (int i = 0; i < kBenchPoints; ++i) {
        // Doubles go out in the host's byte order, so the header's little-endian claim holds on
        // little-endian machines only.
        double v[3] = {512345.0 + (i % 1000) * 0.0137, 6234567.0 + (i / 1000) * 0.0211,
                       45.0 + (i % 97) * 0.0031};
        // The casts keep the low eight bits, matching the text lines' % 256: i = 300 gives red 44.
        unsigned char c[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i * 7),
                              static_cast<unsigned char>(i * 13), static_cast<unsigned char>(i * 3)};
        // Two separate writes give 28 bytes a vertex, exactly the header's properties, with no
        // struct padding between them.
        std::fwrite(v, sizeof v, 1, f);
        std::fwrite(c, sizeof c, 1, f);
    }
    std::fclose(f);
    return p;
}

// Each run converts again: the earlier LAS is removed outside the timing.
template <class Convert>
void runConversion(benchmark::State& st, const fs::path& src, const fs::path& target, Convert convert) {
    for (auto _ : st) {
        st.PauseTiming();
        fs::remove(target);
        st.ResumeTiming();
        fs::path out;
        std::string err;
        if (!convert(src, &out, &err)) st.SkipWithError(err.c_str());
    }
    st.SetItemsProcessed(st.iterations() * kBenchPoints);
    // Bytes are those of the source, not of the LAS written.
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(fs::file_size(src)));
}

void BM_PtsToLas(benchmark::State& st) {
    fs::path src = benchFile("cloud.pts", std::to_string(kBenchPoints) + "\n", ' ');
    runConversion(st, src, pts::convertedTarget(src), [](const fs::path& s, fs::path* out, std::string* err) {
        return pts::convertToLas(s, out, err, {});
    });
}
BENCHMARK(BM_PtsToLas)->Unit(benchmark::kMillisecond);

void BM_PtxToLas(benchmark::State& st) {
    // The first two numbers, columns and rows, must multiply to the point count: 1000 x 1000 here.
    // The last four lines are the transform, a quarter turn about z with the shift 10 20 30 in its
    // bottom row.
    std::string head = "1000\n" + std::to_string(kBenchPoints / 1000) +
                       "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 1 0 0\n-1 0 0 0\n0 0 1 0\n10 20 30 1\n";
    fs::path src = benchFile("cloud.ptx", head, ' ');
    runConversion(st, src, pts::convertedTarget(src), [](const fs::path& s, fs::path* out, std::string* err) {
        return pts::convertToLas(s, out, err, {});
    });
}
BENCHMARK(BM_PtxToLas)->Unit(benchmark::kMillisecond);

void BM_CsvToLas(benchmark::State& st) {
    fs::path src = benchFile("cloud.csv", "X,Y,Z,Intensity,R,G,B\n", ',');
    ascii::DecoderSettings s;
    s.sep = ',';
    s.skip = 1;
    // One entry per column, in the header's order: Intensity comes fourth and takes 7, ahead of
    // the colours' 4 to 6.
    s.roles = {1, 2, 3, 7, 4, 5, 6};
    runConversion(st, src, ascii::convertedTarget(src),
                  [&](const fs::path& p, fs::path* out, std::string* err) {
                      return ascii::convertToLas(p, s, out, err, {});
                  });
}
BENCHMARK(BM_CsvToLas)->Unit(benchmark::kMillisecond);

void BM_PlyBinaryToLas(benchmark::State& st) {
    fs::path src = benchPly();
    runConversion(st, src, ply::convertedTarget(src), [](const fs::path& s, fs::path* out, std::string* err) {
        return ply::convertToLas(s, out, err, {});
    });
}
BENCHMARK(BM_PlyBinaryToLas)->Unit(benchmark::kMillisecond);

// Parsing alone, from the file's lines held in memory: std::from_chars against a fresh string
// stream per line.
std::vector<std::string> benchLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 200000; ++i) lines.push_back(benchLine(i, ' '));
    return lines;
}

void BM_ParsePtsLinesFromChars(benchmark::State& st) {
    std::vector<std::string> lines = benchLines();
    for (auto _ : st) {
        double sum = 0, v[8];
        for (const std::string& l : lines) {
            int k = tolm::readLeadingNumbers(l, v, 8);
            // Using both the value and the count makes the sum depend on the parse, and
            // DoNotOptimize below keeps the sum alive.
            sum += v[0] * k;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParsePtsLinesFromChars)->Unit(benchmark::kMillisecond);

void BM_ParsePtsLinesStringStream(benchmark::State& st) {
    std::vector<std::string> lines = benchLines();
    for (auto _ : st) {
        double sum = 0, v[8];
        for (const std::string& l : lines) {
            std::istringstream in(l);
            // Each line holds seven numbers, so the eighth extraction fails and k stays 7; testing
            // k first keeps writes inside v.
            int k = 0;
            while (k < 8 && (in >> v[k])) ++k;
            sum += v[0] * k;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParsePtsLinesStringStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
