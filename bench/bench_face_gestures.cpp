// The drawing's face gestures on large drawings: a grab frame with 1,000 ends and 10,000 faces
// following, the start of an extrude of 100,000 selected lines, Create Face from 5,000
// segments, and the VR overlay rebuild of a 1.5-million-vertex surface. Targets: a frame within
// 16 ms, a start or a commit under 0.1 s, the rebuild under 0.2 s. The extrude figures also
// count the page faults of the timed part: on virtual machines a first touch of a page is dear.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "drawing/face_edits.h"
#include "drawing/face_loops.h"
#include "drawing/gestures.h"
#include "shell/vr_shared.h"
#include "surfaces/vr_overlay.h"

namespace {

tolm::GestureView fgView() {
    tolm::GestureView gv;
    gv.dv.vm.width = 1600;
    gv.dv.vm.height = 1000;
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.6f, 0.1f, 5000.0f);
    proj[1][1] *= -1.0f;
    gv.dv.vm.viewProj = proj * glm::lookAtRH(glm::vec3(0, 0, 400), glm::vec3(0), glm::vec3(0, 1, 0));
    gv.dv.eye = glm::vec3(0, 0, 400);
    gv.snaps = tolm::SnapSettings{false, false, false, false, false, false, false, false, false};
    return gv;
}

long fgFaults() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

tolm::LineSeg fgLine(glm::dvec3 a, glm::dvec3 b) {
    tolm::LineSeg l;
    tolm::fromVec(l.a, a);
    tolm::fromVec(l.b, b);
    return l;
}

// A 100 x 100 grid of unit squares: 10,000 faces; the first 500 horizontal lines selected give
// 1,000 grabbed ends (their corners shared with the faces around).
void fgGrid(tolm::VrShared& s, size_t selectLines) {
    std::vector<tolm::LineSeg> lines;
    std::vector<tolm::Face> faces;
    const uint8_t c[4] = {200, 200, 210, 255};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const glm::dvec3 p(x, y, 0);
            lines.push_back(fgLine(p, p + glm::dvec3(0.5, 0, 0)));
            faces.push_back(tolm::makeFace({p, p + glm::dvec3(1, 0, 0), p + glm::dvec3(1, 1, 0), p + glm::dvec3(0, 1, 0)},
                                           c, nullptr));
        }
    s.lines.replace(lines);
    s.faces.replace(faces);
    std::vector<int32_t> sel;
    for (size_t i = 0; i < selectLines && i < lines.size(); ++i) sel.push_back(int32_t(i));
    s.selection.replace(sel);
}

void BM_GrabFrameFacesFollow(benchmark::State& st) {
    tolm::VrShared s;
    fgGrid(s, 500);
    tolm::DrawingSelection sel;
    tolm::GrabState g;
    const tolm::GestureView gv = fgView();
    if (!tolm::beginLineGrab(s, sel, g, gv, false, 800, 500)) st.SkipWithError("no grab");
    float x = 800;
    for (auto _ : st) {
        x += 0.5f;
        tolm::grabFrame(s, gv, g, x, 500);
    }
    st.counters["ends"] = double(g.ends.size());
}
BENCHMARK(BM_GrabFrameFacesFollow)->Unit(benchmark::kMillisecond);

// 100,000 selected lines of 1 m in rows of 1,000, their ends shared along each row.
void fgRows(tolm::VrShared& s) {
    std::vector<tolm::LineSeg> lines;
    std::vector<int32_t> selIdx;
    for (int i = 0; i < 100000; ++i) {
        const double x = i % 1000, y = i / 1000;
        lines.push_back(fgLine({x, y, 0}, {x + 1, y, 0}));
        selIdx.push_back(i);
    }
    s.lines.replace(lines);
    s.selection.replace(selIdx);
}

void BM_ExtrudeStart100kLines(benchmark::State& st) {
    long faults = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // Made and freed outside the timed part: only the start itself is measured.
        auto s = std::make_unique<tolm::VrShared>();
        fgRows(*s);
        auto sel = std::make_unique<tolm::DrawingSelection>();
        auto g = std::make_unique<tolm::GrabState>();
        const tolm::GestureView gv = fgView();
        const long f0 = fgFaults();
        st.ResumeTiming();
        tolm::beginLineGrab(*s, *sel, *g, gv, true, 800, 500);
        benchmark::DoNotOptimize(g->ends.size());
        st.PauseTiming();
        faults += fgFaults() - f0;
        g.reset();
        sel.reset();
        s.reset();
        st.ResumeTiming();
    }
    st.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExtrudeStart100kLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The commit of that extrude, moved 1 m up: the faces, and the undo step.
void BM_ExtrudeCommit100kLines(benchmark::State& st) {
    long faults = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto s = std::make_unique<tolm::VrShared>();
        fgRows(*s);
        auto sel = std::make_unique<tolm::DrawingSelection>();
        auto g = std::make_unique<tolm::GrabState>();
        auto u = std::make_unique<tolm::DrawingUndo>();
        const tolm::GestureView gv = fgView();
        if (!tolm::beginLineGrab(*s, *sel, *g, gv, true, 800, 500) || !tolm::moveGrabbed(*s, *g, {0, 0, 1}))
            st.SkipWithError("no extrude");
        const long f0 = fgFaults();
        st.ResumeTiming();
        benchmark::DoNotOptimize(tolm::finishGrab(*u, *s, *sel, *g, true, {}));
        st.PauseTiming();
        faults += fgFaults() - f0;
        if (u->undoStack.size() != 1) st.SkipWithError("no undo step");
        u.reset();
        g.reset();
        sel.reset();
        s.reset();
        st.ResumeTiming();
    }
    st.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExtrudeCommit100kLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor under the start above: the same line list grown by the same 200,100 lines (copies and
// joining lines) and nothing else. Any start that keeps the lines in one contiguous list pays
// this; where pages are costly to touch for the first time, it is most of the start.
void BM_ExtrudeStartFloorLineGrowth(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        auto lines = std::make_unique<std::vector<tolm::LineSeg>>();
        for (int i = 0; i < 100000; ++i) {
            const double x = i % 1000, y = i / 1000;
            lines->push_back(fgLine({x, y, 0}, {x + 1, y, 0}));
        }
        st.ResumeTiming();
        const size_t n = lines->size(), joins = 100100;
        lines->reserve(n + n + joins);
        for (size_t i = 0; i < n; ++i) lines->push_back((*lines)[i]);
        const tolm::LineSeg tmpl = (*lines)[0];
        for (size_t i = 0; i < joins; ++i) lines->push_back(tmpl);
        benchmark::DoNotOptimize(lines->data());
        st.PauseTiming();
        lines.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_ExtrudeStartFloorLineGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateFace5000Segments(benchmark::State& st) {
    std::vector<tolm::LineSeg> ring;
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
        ring.push_back(fgLine({100 * std::cos(a0), 100 * std::sin(a0), 0}, {100 * std::cos(a1), 100 * std::sin(a1), 0}));
    }
    std::vector<int32_t> selIdx;
    for (int i = 0; i < n; ++i) selIdx.push_back(i);
    for (auto _ : st) {
        st.PauseTiming();
        tolm::VrShared s;
        s.lines.replace(ring);
        s.selection.replace(selIdx);
        tolm::DrawingUndo u;
        st.ResumeTiming();
        benchmark::DoNotOptimize(tolm::createFaceFromSelection(u, s));
    }
}
BENCHMARK(BM_CreateFace5000Segments)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SurfaceOverlay1500kVertices(benchmark::State& st) {
    tolm::Surface3D s;
    const int side = 1225;  // 1,500,625 vertices
    s.vertices.reserve(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            s.vertices.push_back(x * 0.1);
            s.vertices.push_back(y * 0.1);
            s.vertices.push_back(0.01 * std::sin(x * 0.05) * std::cos(y * 0.05));
        }
    for (uint32_t i = 0; i + 1 < uint32_t(side); ++i) s.boundaryEdges.insert(s.boundaryEdges.end(), {i, i + 1});
    const std::vector<tolm::Surface3D> list = {s};
    for (auto _ : st) {
        tolm::SurfaceOverlay o = tolm::buildSurfaceOverlay(list, {}, {}, {}, glm::dvec3(0.0));
        benchmark::DoNotOptimize(o.surfacePoints.data());
    }
}
BENCHMARK(BM_SurfaceOverlay1500kVertices)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
