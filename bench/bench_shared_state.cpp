// Copying blocks of the shared state: what the desktop, the VR thread and the live CAD link
// pay every time a revision counter moves.
#include <benchmark/benchmark.h>

#include "shell/vr_shared.h"

namespace {

void fillLines(tolm::VrShared& s, size_t n) {
    std::vector<tolm::LineSeg> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i].a[0] = double(i);
        v[i].b[1] = double(i) * 0.5;
        tolm::setFixedText(v[i].layer, "0");
    }
    s.lines.replace(std::move(v));
}

void BM_CopyLines(benchmark::State& st) {
    tolm::VrShared s;
    fillLines(s, static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        auto c = s.lines.copy();
        benchmark::DoNotOptimize(c.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
    st.SetBytesProcessed(st.iterations() * st.range(0) * int64_t(sizeof(tolm::LineSeg)));
}
BENCHMARK(BM_CopyLines)->Arg(1000)->Arg(100000);

// The common case every frame: nothing changed, only the counter is compared.
void BM_UnchangedRevision(benchmark::State& st) {
    tolm::VrShared s;
    fillLines(s, 100000);
    tolm::RevisionWatch w;
    w.changed(s.lines.revision);
    for (auto _ : st) benchmark::DoNotOptimize(w.changed(s.lines.revision));
}
BENCHMARK(BM_UnchangedRevision);

void BM_CopyLayers(benchmark::State& st) {
    tolm::VrShared s;
    s.layers.edit([](auto& v) { v.resize(200); });
    for (auto _ : st) benchmark::DoNotOptimize(s.copyLayers());
}
BENCHMARK(BM_CopyLayers);

}  // namespace

BENCHMARK_MAIN();
