// The quick structures behind picks, snaps, selection and deletion on big drawings must answer
// exactly as a plain scan does: the point cells, the line-end index, the screen cull ahead of
// the exact projection, connected sets and the compacting delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "draw_view_fixture.h"
#include "drawing/face_selection.h"
#include "drawing/line_end_index.h"
#include "drawing/line_ops.h"
#include "drawing/line_selection.h"
#include "drawing/run_line_ops.h"
#include "drawing/screen_cull.h"

using namespace tolm;
using draw_test::line;

namespace {

// Points clustered around a few centres so that many share cells and many sit on cell borders.
std::vector<glm::dvec3> diPoints(std::mt19937& rng, const glm::dvec3& base, size_t n, double spread) {
    // The jitter of 3 mm either way puts each cluster in a 6 mm cube, a few times the 1 or 2 mm
    // radii used below, so a point has neighbours both inside and outside the radius.
    std::uniform_real_distribution<double> u(-spread, spread), j(-0.003, 0.003);
    std::vector<glm::dvec3> centres;
    for (int i = 0; i < 20; ++i) centres.push_back(base + glm::dvec3(u(rng), u(rng), u(rng) * 0.1));
    std::vector<glm::dvec3> pts;
    // Centres are taken in turn, so points next to each other in the list belong to different
    // clusters, and 3000 points give 150 per cluster.
    for (size_t i = 0; i < n; ++i)
        pts.push_back(centres[i % centres.size()] + glm::dvec3(j(rng), j(rng), j(rng)));
    return pts;
}

}  // namespace

// The check is one-sided: near may also hand over ids beyond the radius, and the test accepts
// them. A caller that needs the exact radius has to measure the distance itself. What it can rely
// on is that no id within the radius is missing and none comes twice.
TEST(DrawingIndex, PointCellsReportEveryPointWithinTheRadiusOnce) {
    struct Case {
        glm::dvec3 base;
        double radius;
        bool reserve;
    } cases[] = {{{0, 0, 0}, 0.001, true},
                 {{-3.5, -7.25, -1}, 0.001, false},
                 {{512345.6, 5412345.7, 312.4}, 0.001, false},
                 {{0, 0, 0}, 0.002, false}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        const std::vector<glm::dvec3> pts = diPoints(rng, c.base, 3000, 2.0);
        PointCells cells(c.radius);
        if (c.reserve) cells.reserve(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) cells.add(pts[i], uint32_t(i));
        // Every seventh point is queried to keep the quadratic comparison short. As 7 and the 20
        // centres share no factor, the queries still reach every cluster.
        for (size_t q = 0; q < pts.size(); q += 7) {
            std::vector<uint32_t> got;
            cells.near(pts[q], [&](uint32_t id) { got.push_back(id); });
            // Ids come in no promised order, and both the duplicate check and the binary search
            // below need them sorted.
            std::vector<uint32_t> sorted = got;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id came twice";
            for (size_t i = 0; i < pts.size(); ++i)
                if (glm::length(pts[i] - pts[q]) <= c.radius) {
                    EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), uint32_t(i)))
                        << q << " misses " << i;
                }
        }
    }
    // Nothing was added or reserved here, so a lookup has to cope with a table that has no
    // entries.
    PointCells empty(0.001);
    int visits = 0;
    empty.near(glm::dvec3(0.0), [&](uint32_t) { ++visits; });
    EXPECT_EQ(visits, 0);
}

// Rounding toward zero would differ for negative values: -0.5 / 1.0 has to give cell -1, not 0.
// Otherwise the cells on both sides of zero would merge into one of double width. The result needs
// 64 bits, since 5412345.7 / 0.0025 is about 2.16 billion, more than a signed 32-bit integer
// holds.
TEST(DrawingIndex, CellOfIsTheFloorOfTheQuotient) {
    const double cells[] = {0.004, 1.0, 0.0025};
    const double values[] = {0.0, -0.0, 1.0, -1.0, -0.5, 0.5, -0.004, 0.004, -0.0039999, 7.25, -7.25,
                             5412345.7, -5412345.7, 512345.6001, -1e-300, 1e-300};
    for (double cell : cells)
        for (double v : values) EXPECT_EQ(cellOf(v, cell), int64_t(std::floor(v / cell))) << v << " / " << cell;
}

// Distinct points keep what a plain scan keeps: each point unless one kept before is the same,
// in order; on clusters across cell borders, round coordinates, far coordinates, and past the
// expected count (the table grows).
TEST(DrawingIndex, DistinctPointsKeepWhatAPlainScanKeeps) {
    // The expected field is only the size hint given to DistinctPoints. The far clusters pass 100
    // for 3000 points and the chain passes 4, so an answer must not depend on the hint being
    // right.
    struct Case {
        const char* name;
        std::vector<glm::dvec3> pts;
        size_t expected;
    };
    std::mt19937 rng(5);
    std::vector<glm::dvec3> grid, chain;
    for (int i = 0; i < 400; ++i) {
        // Whole metres at z = 0, each end twice, and a few ends 0.6 mm and 1.4 mm off.
        const glm::dvec3 p(i % 20, i / 20, 0);
        // Neighbouring grid points coincide with these ends as well, so most places occur three
        // times. The 0.6 mm copy falls within the 1 mm tolerance and is dropped, the 1.4 mm one is
        // kept.
        grid.insert(grid.end(), {p, p + glm::dvec3(1, 0, 0), p + glm::dvec3(1, 0, 0)});
        if (i % 7 == 0) grid.push_back(p + glm::dvec3(0.0006, 0, 0));
        if (i % 11 == 0) grid.push_back(p + glm::dvec3(0, -0.0014, 0));
    }
    // Only kept points count in the comparison. Point 1 is 0.9 mm from point 0 and is dropped;
    // point 2 is 1.8 mm from point 0 and is kept, although it is 0.9 mm from the dropped one. So
    // every second point stays, 150 of 300.
    for (int i = 0; i < 300; ++i) chain.push_back(glm::dvec3(0.0009 * i, 0, 0));  // each near the last
    const Case cases[] = {
        {"clusters", diPoints(rng, {0, 0, 0}, 3000, 2.0), 3000},
        {"far clusters", diPoints(rng, {512345.6, 5412345.7, 312.4}, 3000, 2.0), 100},
        {"round grid", grid, grid.size()},
        {"chain of near points", chain, 4},
        {"none", {}, 0},
    };
    // Squared distance, so 1e-6 is 1 mm, the same reach as the 0.001 given to DistinctPoints
    // below. Change the two together, or the scan and the cells no longer answer the same
    // question.
    auto same = [](const glm::dvec3& a, const glm::dvec3& b) { return glm::dot(a - b, a - b) <= 1e-6; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<glm::dvec3> want;
        for (const glm::dvec3& p : c.pts)
            if (std::none_of(want.begin(), want.end(), [&](const glm::dvec3& k) { return same(k, p); }))
                want.push_back(p);
        DistinctPoints got(0.001, c.expected);
        size_t added = 0;
        for (const glm::dvec3& p : c.pts) added += got.add(p, same) ? 1 : 0;
        // Compared exactly: the first point of a group is kept with its own coordinates, not
        // averaged with later ones, and the order of arrival stays.
        EXPECT_EQ(got.points(), want);
        EXPECT_EQ(added, want.size());
    }
}

TEST(DrawingIndex, LineEndsAndConnectedSetsMatchAPlainScan) {
    std::mt19937 rng(5);
    for (const glm::dvec3 base : {glm::dvec3(0.0), glm::dvec3(498765.4321, 5321987.6543, 87.25)}) {
        // Lines between welded-ish points: ends within 1 mm count as one.
        const std::vector<glm::dvec3> pts = diPoints(rng, base, 60, 1.0);
        // Both ends are drawn from the same 60 points, three per cluster, so many lines share an
        // end exactly, others miss by a few millimetres, and a line may start and end at the same
        // point.
        std::uniform_int_distribution<size_t> pick(0, pts.size() - 1);
        std::vector<LineSeg> lines;
        for (int i = 0; i < 400; ++i) lines.push_back(line(pts[pick(rng)], pts[pick(rng)]));
        const LineEndIndex index(lines);
        for (size_t q = 0; q < pts.size(); ++q) {
            std::vector<int> plain;
            for (size_t i = 0; i < lines.size(); ++i)
                for (int e = 0; e < 2; ++e) {
                    const glm::dvec3 d = lineEnd(lines[i], e) - pts[q];
                    if (glm::dot(d, d) <= LineEndIndex::kSame2) plain.push_back(int(i) * 2 + e);
                }
            EXPECT_EQ(index.near(pts[q]), plain) << q;
            const glm::dvec3 other = pts[(q + 1) % pts.size()];
            bool seg = false;
            for (const LineSeg& l : lines)
                for (int e = 0; e < 2; ++e) {
                    // End e is matched with one point and the opposite end with the other, so a
                    // line counts whichever way it was drawn.
                    const glm::dvec3 d0 = lineEnd(l, e) - pts[q], d1 = lineEnd(l, 1 - e) - other;
                    seg = seg || (glm::dot(d0, d0) <= LineEndIndex::kSame2 &&
                                  glm::dot(d1, d1) <= LineEndIndex::kSame2);
                }
            EXPECT_EQ(index.hasSegment(pts[q], other), seg) << q;
        }
        // Connected sets against a flood over every pair of lines.
        for (int start : {0, 17, 399}) {
            // Starts from one line and repeats full passes until one adds nothing, because a line
            // late in the list can connect one that an earlier step already passed over.
            std::vector<char> in(lines.size(), 0);
            in[size_t(start)] = 1;
            for (bool grew = true; grew;) {
                grew = false;
                for (size_t i = 0; i < lines.size(); ++i)
                    for (size_t j = 0; j < lines.size() && !in[i]; ++j) {
                        if (!in[j]) continue;
                        for (int a = 0; a < 2; ++a)
                            for (int b = 0; b < 2; ++b) {
                                const glm::dvec3 d = lineEnd(lines[i], a) - lineEnd(lines[j], b);
                                if (glm::dot(d, d) <= LineEndIndex::kSame2) in[i] = 1;
                            }
                        // The inner loop runs only while line i is outside the set, so in[i] being
                        // set here means that it joined during this pass.
                        grew = grew || in[i];
                    }
            }
            std::vector<int> plain;
            for (size_t i = 0; i < lines.size(); ++i)
                if (in[i]) plain.push_back(int(i));
            EXPECT_EQ(connectedLineSet(lines, start), plain) << start;
        }
    }
    const std::vector<LineSeg> none;
    EXPECT_TRUE(LineEndIndex(none).near(glm::dvec3(0.0)).empty());
    const std::vector<LineSeg> one = {line({0, 0, 0}, {1, 0, 0})};
    // Comparisons with NaN are false, so a plain scan finds no end here. The index must agree,
    // although NaN has no cell number to look up.
    EXPECT_TRUE(LineEndIndex(one).near(glm::dvec3(NAN, 0, 0)).empty());
}

TEST(DrawingIndex, DeleteTakesEachListedLineOnceAndKeepsTheOrder) {
    struct Case {
        std::vector<int> selection;
        std::vector<double> kept;  // x of the lines left, in order
    } cases[] = {
        {{5, 2, 99}, {0, 1, 3, 4, 6}}, {{2, 2, 5}, {0, 1, 3, 4, 6}},  // a repeated index takes no neighbour
        {{6, 0, -1, 3}, {1, 2, 4, 5}}, {{0, 1, 2, 3, 4, 5, 6}, {}},  {{1, 3, 5}, {0, 2, 4, 6}},
    };
    for (const Case& c : cases) {
        std::vector<LineSeg> lines;
        for (int i = 0; i < 7; ++i) lines.push_back(line({double(i), 0, 0}, {double(i), 1, 0}));
        // A copy, since the operation empties the selection it is given.
        std::vector<int> sel = c.selection;
        LineOpParams p;
        p.op = kLineOpDelete;
        const double zero[3] = {0, 0, 0};
        ASSERT_TRUE(applyLineOp(lines, sel, zero, p));
        EXPECT_TRUE(sel.empty());
        std::vector<double> xs;
        for (const LineSeg& l : lines) xs.push_back(l.a[0]);
        EXPECT_EQ(xs, c.kept) << c.selection.size();
    }
}

// The cull may keep points that the exact projection rejects, which costs only time, but it must
// not drop one that would be hit, as that line or point could then not be picked. So the
// expectations run in one direction, and a separate count makes sure that the cull drops
// something.
TEST(DrawingIndex, ScreenCullDropsOnlyWhatTheExactProjectionDrops) {
    struct Camera {
        const char* what;
        glm::dvec3 origin;
        glm::vec3 eye, target;
        glm::vec3 modelShift;
    } cams[] = {
        {"top", {0, 0, 0}, {0, 0, 20}, {0, 0, 0}, {0, 0, 0}},
        {"oblique", {0, 0, 0}, {30, -40, 12}, {0, 0, 0}, {0, 0, 0}},
        {"survey origin", {512345.67, 5412345.89, 310.0}, {5, -8, 25}, {0, 0, 0}, {0, 0, 0}},
        {"moved cloud", {1000, 2000, 0}, {300, 300, 60}, {250, 250, 0}, {250, 250, 0}},
    };
    std::mt19937 rng(3);
    for (const Camera& cam : cams) {
        DrawView v = draw_test::topView(cam.origin);
        glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 800.0f / 600.0f, 0.1f, 5000.0f);
        proj[1][1] *= -1.0f;
        v.vm.viewProj = proj * glm::lookAtRH(cam.eye, cam.target, glm::vec3(0, 0, 1));
        v.vm.model = glm::translate(glm::mat4(1.0f), cam.modelShift);
        std::uniform_real_distribution<double> u(-60.0, 60.0);
        std::uniform_real_distribution<float> sx(0.0f, 800.0f), sy(0.0f, 600.0f);
        int dropped = 0;
        for (int k = 0; k < 40; ++k) {
            const float mx = sx(rng), my = sy(rng), reach = 12.0f;
            const ScreenCull cull(v, mx, my, reach);
            // The shift is taken off here because the model matrix adds it again. For the moved
            // cloud, 250 - 250 = 0, so the points lie around the drawing origin and land around
            // the target once moved.
            const glm::dvec3 centre = cam.origin + glm::dvec3(cam.target - cam.modelShift);
            for (int i = 0; i < 400; ++i) {
                const glm::dvec3 a = centre + glm::dvec3(u(rng), u(rng), u(rng) * 0.2);
                const glm::dvec3 b = a + glm::dvec3(u(rng), u(rng), 0.0) * 0.05;
                glm::vec2 pa, pb;
                const bool ina = projectWorld(v, a, &pa), inb = projectWorld(v, b, &pb);
                // The result of projectWorld is tested first, since pa is meaningful only when the
                // projection succeeded.
                if (ina && glm::length(pa - glm::vec2(mx, my)) < reach) {
                    EXPECT_TRUE(cull.pointMayHit(a)) << cam.what;
                }
                // Uses the rectangle around both projected ends, widened by the reach. It contains
                // every cursor position within reach of the segment and some more, so this asks
                // more of the cull than a distance test would.
                if (ina && inb && mx >= std::min(pa.x, pb.x) - reach && mx <= std::max(pa.x, pb.x) + reach &&
                    my >= std::min(pa.y, pb.y) - reach && my <= std::max(pa.y, pb.y) + reach) {
                    EXPECT_TRUE(cull.segmentMayHit(a, b)) << cam.what;
                }
                dropped += cull.pointMayHit(a) ? 0 : 1;
            }
        }
        // Each camera tries 40 * 400 = 16000 points, so more than half must go. Without this, a
        // cull that kept everything would pass.
        EXPECT_GT(dropped, 8000) << cam.what << ": the cull should drop most far points";
    }
    // Points exactly at the reach's edge, across the image: kept by the cull whenever kept
    // by the exact test.
    const DrawView v = draw_test::topView();
    for (float r : {0.5f, 12.0f, 40.0f})
        for (float x = 0; x <= 800; x += 37)
            for (float y = 0; y <= 600; y += 29) {
                const ScreenCull cull(v, x, y, r);
                for (double dx : {-1.0, 0.0, 1.0})
                    for (double dy : {-1.0, 0.0, 1.0}) {
                        // Turns a pixel back into a point on the ground plane of the top view.
                        // From 20 m with a 60 degree vertical angle, the image covers 2 * 20 *
                        // tan(30) = 23.094 m in height and 23.094 * 800 / 600 = 30.792 m in width.
                        // The y term is reversed because pixel y runs down.
                        const glm::dvec3 w(((x + dx * r) / 800.0 - 0.5) * 30.792,
                                           (0.5 - (y + dy * r) / 600.0) * 23.094, 0);
                        glm::vec2 p;
                        if (projectWorld(v, w, &p) && glm::length(p - glm::vec2(x, y)) < r) {
                            EXPECT_TRUE(cull.pointMayHit(w)) << x << "," << y << " r " << r;
                        }
                    }
            }
}

TEST(DrawingIndex, FaceSelectionAndDeletionMatchAPlainScanWhicheverSideIsIndexed) {
    // Faces on a small grid of corners and lines between corners (some reversed, some off by
    // less or more than 1 mm); selections smaller and larger than the faces' edge count.
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> corner(0, 3);
    // Up to 1.5 mm on each axis, so a moved end may fall on either side of the 1 mm tolerance.
    std::uniform_real_distribution<double> jitter(-0.0015, 0.0015);
    auto at = [](int x, int y) { return glm::dvec3(x, y, 0.5 * x); };
    for (int round = 0; round < 40; ++round) {
        std::vector<Face> faces;
        const int faceCount = 1 + round % 7;
        for (int f = 0; f < faceCount; ++f) {
            Face face;
            const int n = 1 + (f + round) % 5;  // rings of 1 .. 5 vertices
            for (int k = 0; k < n; ++k) {
                const glm::dvec3 p = at(corner(rng), corner(rng));
                face.v.insert(face.v.end(), {p.x, p.y, p.z});
            }
            faces.push_back(face);
        }
        std::vector<LineSeg> lines;
        const int lineCount = 2 + round;
        for (int i = 0; i < lineCount; ++i) {
            glm::dvec3 a = at(corner(rng), corner(rng)), b = at(corner(rng), corner(rng));
            if (i % 3 == 0) a += glm::dvec3(jitter(rng), jitter(rng), 0);
            lines.push_back(line(a, b));
        }
        std::vector<int32_t> selection;
        for (int i = 0; i < lineCount; ++i)
            if ((i + round) % 4 != 0) selection.push_back(i);
        // The repeated index and the two out of range must change neither the selected faces nor
        // the deleted ones.
        if (round % 5 == 0) selection.push_back(selection.empty() ? 0 : selection[0]);  // listed twice
        selection.push_back(-1);
        selection.push_back(lineCount + 3);

        std::vector<int32_t> plainSelected;
        std::vector<Face> plainKept;
        for (size_t fi = 0; fi < faces.size(); ++fi) {
            const size_t n = faces[fi].v.size() / 3;
            // Counts the edges that have at least one selected line; several lines on one edge
            // count once.
            size_t on = 0;
            for (size_t k = 0; k < n; ++k) {
                bool hit = false;
                for (int32_t i : selection)
                    if (i >= 0 && i < lineCount) hit = hit || lineOnFaceEdge(lines[size_t(i)], faces[fi], k);
                on += hit ? 1 : 0;
            }
            // Selecting needs a line on every edge and a ring of three or more vertices, while
            // deleting takes a face as soon as one edge has a line. A ring of two vertices can
            // thus be deleted but not selected.
            if (n >= 3 && on == n) plainSelected.push_back(int32_t(fi));
            if (on == 0) plainKept.push_back(faces[fi]);
        }

        VrShared s;
        s.lines.replace(lines);
        s.faces.replace(faces);
        s.selection.replace(selection);
        DrawingSelection sel;
        selectFacesOfSelectedLines(s, sel);
        EXPECT_EQ(sel.selectedFaces, plainSelected) << round;

        DrawingUndo u;
        // The delete works on the line selection set above, so selecting the faces first must
        // leave that selection in place.
        runLineOp(u, s, sel, glm::dvec3(0.0), 0.5, kLineOpDelete);
        const std::vector<Face> left = s.faces.copy();
        ASSERT_EQ(left.size(), plainKept.size()) << round;
        // The sizes were asserted equal, so the index fits both lists. Comparing ring by ring also
        // checks that the faces left keep their order.
        for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].v, plainKept[i].v) << round;
    }
}
