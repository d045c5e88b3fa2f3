// Exports and the DXF import on drawings and meshes of a realistic size.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>

#include "exchange/dxf_reader.h"
#include "exchange/dxf_writer.h"
#include "exchange/mesh_export.h"

namespace {

// Times DXF writing, DXF line reading and mesh writing on synthetic data that is built before the
// timed loops start. The benchmarks take a per-process path in the temp directory, work on that
// one file in every iteration and delete it afterwards. Throughput counts lines for DXF and
// triangles for meshes.
tolm::CadDrawing benchDrawing(int lines) {
    tolm::CadDrawing d;
    d.lines.resize(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        tolm::LineSeg& l = d.lines[static_cast<size_t>(i)];
        l.a[0] = 500000.0 + i * 0.01, l.a[1] = 7000000.0 + (i % 977) * 0.1, l.a[2] = 12.5;
        l.b[0] = l.a[0] + 0.5, l.b[1] = l.a[1] - 0.25, l.b[2] = 13.0;
        // Every third line, starting with i = 0, goes to Kerbs, so the drawing mixes two layers.
        tolm::setFixedText(l.layer, (i % 3) ? "Walls" : "Kerbs");
    }
    return d;
}

std::vector<tolm::ExportMesh> benchGrid(int n) {
    tolm::ExportMesh m;
    m.name = "surface_1";
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.vertices.insert(m.vertices.end(), {500000.0 + x, 7000000.0 + y, 0.01 * ((x * y) % 97)});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // A row holds n + 1 vertices: with n = 500, cell x = 1, y = 2 gives a = 1003, b =
            // 1004, c = 1504, d = 1505.
            uint32_t a = static_cast<uint32_t>(y * (n + 1) + x), b = a + 1,
                     c = a + static_cast<uint32_t>(n + 1), d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    return {m};
}

std::string benchPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("nirpo_bench_") + std::to_string(::getpid()) + name))
        .string();
}

void BM_DxfWrite(benchmark::State& st) {
    tolm::CadDrawing d = benchDrawing(static_cast<int>(st.range(0)));
    std::string p = benchPath(".dxf");
    for (auto _ : st) benchmark::DoNotOptimize(tolm::writeDxf(p, d));
    std::remove(p.c_str());
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_DxfWrite)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DxfReadLines(benchmark::State& st) {
    std::string p = benchPath("_r.dxf");
    // Written once outside the loop, so that only reading is timed.
    tolm::writeDxf(p, benchDrawing(static_cast<int>(st.range(0))));
    std::vector<tolm::LineSeg> lines;
    for (auto _ : st) benchmark::DoNotOptimize(tolm::readDxfLines(p, lines));
    std::remove(p.c_str());
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_DxfReadLines)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MeshWrite(benchmark::State& st) {
    static const char* exts[] = {".glb", ".obj", ".ply", ".stl"};
    std::vector<tolm::ExportMesh> grid = benchGrid(500);  // 500 000 triangles
    std::string p = benchPath(exts[st.range(0)]);
    for (auto _ : st) benchmark::DoNotOptimize(tolm::writeMesh(p, grid, tolm::MeshExportOptions{true, true}));
    std::remove(p.c_str());
    // Cutting four characters relies on every extension in exts being that long; a missing .mtl
    // just makes remove fail, which is ignored.
    std::remove((p.substr(0, p.size() - 4) + ".mtl").c_str());
    st.SetLabel(exts[st.range(0)]);
    // 2 * 500 * 500 triangles; must change together with the grid size above.
    st.SetItemsProcessed(st.iterations() * 500000);
}
// Both ends are included, so 0 to 3 must match the indices of exts.
BENCHMARK(BM_MeshWrite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
