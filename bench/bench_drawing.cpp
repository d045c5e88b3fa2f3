// The drawing tools on a large drawing: 100,000 lines and 10,000 faces. A hover snap with
// thousands of lines under the cursor and the face selection with every line selected (every
// frame), Select all + Delete and select connected on a long chain (clicks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

#include "drawing/face_selection.h"
#include "drawing/line_selection.h"
#include "drawing/run_line_ops.h"
#include "drawing/snapping.h"
#include "shell/vr_shared.h"

namespace {

// With the eye 60 units up the z axis and a 60 degree field of view, the plane z = 0 shows 60 *
// tan(30°) = 34.6 units either side of the centre vertically, about 14.4 pixels per unit. The 20
// unit spokes of benchDrawing therefore fit wholly in view.
tolm::DrawView benchTopView() {
    tolm::DrawView v;
    v.vm.width = 1600;
    v.vm.height = 1000;
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.6f, 0.1f, 5000.0f);
    // GLM builds the projection for a clip space with y up; the sign flip suits one with y down,
    // so world +y stays at the top of the image.
    proj[1][1] *= -1.0f;
    v.vm.viewProj = proj * glm::lookAtRH(glm::vec3(0, 0, 60), glm::vec3(0), glm::vec3(0, 1, 0));
    return v;
}

tolm::LineSeg benchLine(double ax, double ay, double bx, double by) {
    tolm::LineSeg l;
    l.a[0] = ax, l.a[1] = ay, l.b[0] = bx, l.b[1] = by;
    return l;
}

// 95,000 scattered lines and 5,000 lines through the middle of the view.
std::vector<tolm::LineSeg> benchDrawing() {
    // The fixed seed gives the same drawing on each call, so the benchmarks and repeated runs work
    // on equal input.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-500.0, 500.0), d(-2.0, 2.0);
    std::vector<tolm::LineSeg> lines;
    lines.reserve(100000);
    for (int i = 0; i < 95000; ++i) {
        const double x = u(rng), y = u(rng);
        lines.push_back(benchLine(x, y, x + d(rng), y + d(rng)));
    }
    for (int i = 0; i < 5000; ++i) {
        // The angle covers half a turn, since a full one would lay each line over another in
        // reverse. All cross at (0, 0.3): i = 0 runs from (-20, 0.3) to (20, 0.3), i = 2500 is
        // upright.
        const double a = i * 3.14159265 / 5000.0;
        lines.push_back(benchLine(-20 * std::cos(a), -20 * std::sin(a) + 0.3, 20 * std::cos(a), 20 * std::sin(a) + 0.3));
    }
    return lines;
}

void BM_HoverSnapDenseLines(benchmark::State& state) {
    tolm::VrShared s;
    s.lines.replace(benchDrawing());
    const tolm::DrawView v = benchTopView();
    tolm::SnapSettings on;
    on.mid = on.xsec = true;
    // The lines' common crossing projects to about (800, 495.7), so the cursor at (803, 497) is
    // some 3 pixels away with the whole bundle around it.
    for (auto _ : state) {
        glm::dvec3 p;
        int32_t code = -1;
        benchmark::DoNotOptimize(tolm::snapPoint(s, v, on, 803.0f, 497.0f, &p, &code, false));
    }
}
BENCHMARK(BM_HoverSnapDenseLines)->Unit(benchmark::kMillisecond);

void BM_SelectAllAndDelete(benchmark::State& state) {
    std::vector<tolm::LineSeg> lines = benchDrawing();
    std::vector<tolm::Face> faces;
    for (int i = 0; i < 10000; ++i) {
        const tolm::LineSeg& l = lines[size_t(i)];
        tolm::Face f;
        f.v = {l.a[0], l.a[1], 0, l.b[0], l.b[1], 0, l.b[0], l.b[1] + 1, 0};
        faces.push_back(f);
    }
    for (auto _ : state) {
        // The delete empties the drawing, so each iteration needs a fresh one; the copying stays
        // off the clock.
        state.PauseTiming();
        tolm::VrShared s;
        tolm::DrawingUndo u;
        tolm::DrawingSelection sel;
        s.lines.replace(lines);
        s.faces.replace(faces);
        state.ResumeTiming();
        // Both operations share s and sel: the delete acts on the selection that this call leaves.
        tolm::runLineOp(u, s, sel, glm::dvec3(0), 0.5, tolm::kLineOpSelectAll);
        tolm::runLineOp(u, s, sel, glm::dvec3(0), 0.5, tolm::kLineOpDelete);
        benchmark::DoNotOptimize(s.lines.items.size());
    }
}
BENCHMARK(BM_SelectAllAndDelete)->Unit(benchmark::kMillisecond);

// 10,000 triangles drawn with their 30,000 edge lines among 70,000 other lines, every line
// selected: each triangle is a selected face.
void BM_FaceSelectionAllLinesSelected(benchmark::State& state) {
    std::vector<tolm::LineSeg> lines = benchDrawing();
    std::vector<tolm::Face> faces;
    for (int i = 0; i < 10000; ++i) {
        // Triangles stand 3 units apart in rows of 100 with legs of 2, so neighbours share no
        // corner; i = 101 starts at (3, 3).
        const double x = (i % 100) * 3.0, y = (i / 100) * 3.0;
        const double c[3][2] = {{x, y}, {x + 2, y}, {x, y + 2}};
        tolm::Face f;
        f.v = {c[0][0], c[0][1], 0, c[1][0], c[1][1], 0, c[2][0], c[2][1], 0};
        faces.push_back(f);
        for (int k = 0; k < 3; ++k) {
            tolm::LineSeg& l = lines[size_t(i) * 3 + size_t(k)];
            // The modulo closes the outline: k = 2 joins corner 2 to corner 0. Lines and face take
            // their corners from the same array, so they match exactly.
            l = benchLine(c[k][0], c[k][1], c[(k + 1) % 3][0], c[(k + 1) % 3][1]);
        }
    }
    tolm::VrShared s;
    s.lines.replace(lines);
    s.faces.replace(faces);
    std::vector<int32_t> all(lines.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = int32_t(i);
    s.selection.replace(all);
    tolm::DrawingSelection sel;
    for (auto _ : state) {
        tolm::selectFacesOfSelectedLines(s, sel);
        benchmark::DoNotOptimize(sel.selectedFaces.data());
    }
    // A run that missed faces did less work, so it is reported as an error instead of a time.
    if (sel.selectedFaces.size() != faces.size()) state.SkipWithError("not every face selected");
}
BENCHMARK(BM_FaceSelectionAllLinesSelected)->Unit(benchmark::kMillisecond);

void BM_SelectConnectedLongChain(benchmark::State& state) {
    std::vector<tolm::LineSeg> chain;
    // Line i ends with the same expressions that line i + 1 starts with, so the joints are equal
    // to the last bit. Starting at 50000 makes the search spread both ways.
    for (int i = 0; i < 100000; ++i) chain.push_back(benchLine(i * 0.1, std::sin(i * 0.01), (i + 1) * 0.1, std::sin((i + 1) * 0.01)));
    for (auto _ : state) benchmark::DoNotOptimize(tolm::connectedLineSet(chain, 50000).size());
}
BENCHMARK(BM_SelectConnectedLongChain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
