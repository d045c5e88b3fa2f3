/*
 * Checks the operations that write the shared per-point selection flags: polygon, invert, brush
 * and index lists. Each result is compared with a direct test of the points or with a small set
 * worked out by hand. The flags, the cached selected count and the revision number live in one
 * shared object, so the tests also check that these stay in step after an edit. Later steps in a
 * test often build on the selection left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "edit/hide_stack.h"
#include "edit/point_selection.h"
#include "edit_fixtures.h"
#include "shell/vr_shared.h"

using namespace edit_test;

namespace {

struct Fixture {
    tolm::VrShared shared;
    std::vector<tolm::OctreePoint> pts = randomCloud(200000, -9.0f, 9.0f);  // two workers' worth
    tolm::ScreenView view{topOrtho(10.0f), 400, 300};
    tolm::SectionFilter none;

    std::vector<uint8_t> flags() { return shared.pointFlags.copy(); }
    size_t selected() {
        auto f = flags();
        // The sum equals the number of selected points only because a flag is 0 or 1.
        return size_t(std::accumulate(f.begin(), f.end(), 0));
    }
    bool inPolygon(const tolm::OctreePoint& p, const std::vector<glm::vec2>& poly) {
        if (hidden(p)) return false;
        tolm::ScreenProjector pr{&view.M[0][0], float(view.width), float(view.height)};
        float sx, sy;
        if (!pr.projectInDepth(p.x, p.y, p.z, sx, sy)) return false;
        // Brute force even-odd over the edges.
        bool in = false;
        // A ray towards larger x flips the state at each edge it crosses. Comparing both ends with
        // the same strict test counts a shared vertex once and skips horizontal edges, so the
        // division never sees a zero height.
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
            if ((poly[i].y > sy) != (poly[j].y > sy) &&
                sx < (poly[j].x - poly[i].x) * (sy - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
                in = !in;
        return in;
    }
};

}  // namespace

TEST(PointSelection, PolygonModesMatchBruteForce) {
    Fixture f;
    for (size_t i = 0; i < f.pts.size(); i += 13) tolm::hidePoint(f.pts[i]);
    const std::vector<glm::vec2> a = {{50, 40}, {300, 60}, {180, 250}};
    // The vertex at (240, 200) makes this polygon concave. At y = 250 the span from about x = 162
    // to 323 is outside, which a bounding box or convex hull test would wrongly include.
    const std::vector<glm::vec2> b = {{100, 100}, {390, 100}, {390, 290}, {240, 200}, {100, 290}};
    tolm::selectInPolygon(f.shared, f.pts, f.view, a, tolm::SelectReplace, f.none);
    struct Case {
        int mode;
        bool (*rule)(bool was, bool inB);
    } cases[] = {
        {tolm::SelectAdd, [](bool was, bool in) { return was || in; }},
        {tolm::SelectSubtract, [](bool was, bool in) { return was && !in; }},
        {tolm::SelectIntersect, [](bool was, bool in) { return was && in; }},
        {tolm::SelectReplace, [](bool, bool in) { return in; }},
    };
    for (const Case& c : cases) {
        // Each mode starts again from selection a. The revision is read after this reset, so the
        // expected step of one belongs to the second call alone.
        tolm::selectInPolygon(f.shared, f.pts, f.view, a, tolm::SelectReplace, f.none);
        auto before = f.flags();
        uint64_t rev = f.shared.pointFlags.revision.load();
        size_t total = tolm::selectInPolygon(f.shared, f.pts, f.view, b, c.mode, f.none);
        auto after = f.flags();
        size_t expectCount = 0, wrong = 0;
        for (size_t i = 0; i < f.pts.size(); ++i) {
            bool want = c.rule(before[i] == 1, f.inPolygon(f.pts[i], b));
            expectCount += want;
            wrong += (after[i] == 1) != want;
        }
        EXPECT_EQ(wrong, 0u) << "mode " << c.mode;
        EXPECT_EQ(total, expectCount);
        EXPECT_EQ(size_t(f.shared.selectedPointCount.load()), expectCount);
        EXPECT_EQ(f.shared.pointFlags.revision.load(), rev + 1);
    }
    // Two vertices change nothing; a polygon off the cloud with Replace deselects everything.
    uint64_t rev = f.shared.pointFlags.revision.load();
    // The earlier selection must survive here, since too few vertices is treated as no edit rather
    // than as an empty polygon.
    tolm::selectInPolygon(f.shared, f.pts, f.view, {{0, 0}, {10, 10}}, tolm::SelectReplace, f.none);
    EXPECT_EQ(f.shared.pointFlags.revision.load(), rev);
    tolm::selectInPolygon(f.shared, f.pts, f.view, {{-50, -50}, {-10, -50}, {-10, -10}}, tolm::SelectReplace, f.none);
    EXPECT_EQ(f.selected(), 0u);
}

TEST(PointSelection, InvertRespectsHiddenAndSection) {
    Fixture f;
    tolm::hidePoint(f.pts[0]);
    std::vector<tolm::SectionSlab> slabs = {{0, 0, 1, 0, 2.0f}};  // |z| <= 2
    tolm::SectionFilter section;
    section.active = 1;
    section.slabs = &slabs;
    // A flag vector of the wrong size starts an empty selection, so invert selects every visible
    // point inside the section.
    f.shared.pointFlags.replace(std::vector<uint8_t>(5, 1));
    size_t total = tolm::invertSelection(f.shared, f.pts, section);
    size_t want = 0;
    for (auto& p : f.pts) want += !hidden(p) && std::fabs(p.z) <= 2.0f;
    EXPECT_EQ(total, want);
    EXPECT_EQ(f.selected(), want);
    // This selection ignores the section, so it can include points beyond |z| = 2. Two inversions
    // restore the flags inside the slab, while hidden points and those outside it end at 0
    // whatever they held before.
    tolm::selectInPolygon(f.shared, f.pts, f.view, {{0, 0}, {200, 0}, {0, 150}}, tolm::SelectReplace, f.none);
    auto before = f.flags();
    tolm::invertSelection(f.shared, f.pts, section);
    tolm::invertSelection(f.shared, f.pts, section);
    auto after = f.flags();
    for (size_t i = 0; i < f.pts.size(); ++i) {
        bool keep = !hidden(f.pts[i]) && std::fabs(f.pts[i].z) <= 2.0f;
        ASSERT_EQ(after[i], keep ? before[i] : 0) << i;
    }
}

TEST(PointSelection, BrushAddsErasesAndReportsChanges) {
    Fixture f;
    // Nodes: the cloud as 8 octants so the stroke box culls some of them.
    std::vector<tolm::LoadedNode> nodes;
    std::vector<tolm::OctreePoint> sorted;
    // The bits of o choose the upper half in x, y and z: o = 5 gives the corner (0, -9, 0). A
    // coordinate of exactly 0 goes to the upper half, so each point lands in one octant.
    for (int o = 0; o < 8; ++o) {
        tolm::LoadedNode nd;
        nd.first = uint32_t(sorted.size());
        nd.minX = (o & 1) ? 0 : -9, nd.minY = (o & 2) ? 0 : -9, nd.minZ = (o & 4) ? 0 : -9, nd.edge = 9;
        for (auto& p : f.pts)
            if ((p.x >= 0) == bool(o & 1) && (p.y >= 0) == bool(o & 2) && (p.z >= 0) == bool(o & 4)) sorted.push_back(p);
        nd.count = uint32_t(sorted.size()) - nd.first;
        nodes.push_back(nd);
    }
    // The node ranges refer to this order, so the cloud must be swapped before any brush call uses
    // them.
    f.pts = sorted;
    tolm::ScreenProjector pr{&f.view.M[0][0], float(f.view.width), float(f.view.height)};
    auto within = [&](const tolm::OctreePoint& p, glm::vec2 a, glm::vec2 b, float r) {
        float sx, sy;
        if (!pr.projectInDepth(p.x, p.y, p.z, sx, sy)) return false;
        glm::vec2 s(sx, sy), d = b - a;
        // t is the nearest place on the segment, clamped to its ends. For a click both ends
        // coincide and t is 0, which avoids dividing by zero. For the stroke (100, 100) to (300,
        // 200), the pixel (200, 100) gives t = 0.4 and the nearest place (180, 140); the squared
        // distance 2000 exceeds 20 * 20, so it is outside.
        float t = glm::dot(d, d) > 0 ? glm::clamp(glm::dot(s - a, d) / glm::dot(d, d), 0.0f, 1.0f) : 0.0f;
        glm::vec2 q = a + t * d - s;
        return glm::dot(q, q) <= r * r;
    };
    std::vector<uint32_t> changed;
    // A click without movement selects within the radius.
    size_t n = tolm::brushSelect(f.shared, f.pts, nodes, false, f.view, {100, 100}, {100, 100}, 12, false, f.none, &changed);
    size_t want = 0;
    for (auto& p : f.pts) want += within(p, {100, 100}, {100, 100}, 12);
    EXPECT_EQ(n, want);
    EXPECT_EQ(changed.size(), want);
    EXPECT_EQ(size_t(f.shared.selectedPointCount.load()), want);
    // A stroke across the node boundary, then the whole-cloud scan gives the same.
    size_t more = tolm::brushSelect(f.shared, f.pts, nodes, false, f.view, {100, 100}, {300, 200}, 20, false, f.none, &changed);
    std::vector<uint8_t> viaNodes = f.flags();
    size_t wantAll = 0;
    for (auto& p : f.pts) wantAll += within(p, {100, 100}, {100, 100}, 12) || within(p, {100, 100}, {300, 200}, 20);
    EXPECT_EQ(want + more, wantAll);
    EXPECT_EQ(f.selected(), wantAll);
    // Erasing over unselected points changes nothing.
    EXPECT_EQ(tolm::brushSelect(f.shared, f.pts, nodes, false, f.view, {390, 20}, {390, 20}, 5, true, f.none, &changed), 0u);
    size_t erased = tolm::brushSelect(f.shared, f.pts, {}, true, f.view, {100, 100}, {300, 200}, 20, true, f.none, &changed);
    // selected() is read after the erase, so the difference is the number of points the stroke
    // removed.
    EXPECT_EQ(erased, wantAll - (f.selected()));
    EXPECT_EQ(size_t(f.shared.selectedPointCount.load()), f.selected());
    EXPECT_EQ(tolm::brushSelect(f.shared, f.pts, nodes, false, f.view, {1, 1}, {1, 1}, 0, false, f.none, &changed), 0u);
}

TEST(PointSelection, IndexSelectionModesAndCountClamp) {
    Fixture f;
    f.pts.resize(10);
    tolm::applyIndexSelection(f.shared, 10, {1, 2, 3}, tolm::SelectReplace);
    std::vector<uint32_t> changed;
    // Index 99 is beyond the 10 points and is ignored. The result {1, 2, 3, 4} has 4 members, but
    // only 4 is reported as changed because 3 was already selected.
    EXPECT_EQ(tolm::applyIndexSelection(f.shared, 10, {3, 4, 99}, tolm::SelectAdd, &changed), 4u);
    EXPECT_EQ(changed, (std::vector<uint32_t>{4}));
    EXPECT_EQ(tolm::applyIndexSelection(f.shared, 10, {1, 4}, tolm::SelectSubtract, &changed), 2u);
    // Subtracting 1 and 4 left {2, 3}. Intersecting with {3, 7} drops 2 and does not add 7, which
    // was not selected.
    EXPECT_EQ(tolm::applyIndexSelection(f.shared, 10, {3, 7}, tolm::SelectIntersect, &changed), 1u);
    EXPECT_EQ(changed, (std::vector<uint32_t>{2}));
    // Writes the flag value 1 back to both indices. Only 2 flips, as 3 is still set, so one change
    // is returned and two points end up selected.
    EXPECT_EQ(tolm::revertIndexSelection(f.shared, {2, 3}, 1), 1u);
    EXPECT_EQ(f.shared.selectedPointCount.load(), 2);
    // The shared count is a 32-bit signed value, so a larger total saturates instead of wrapping
    // to a negative number.
    EXPECT_EQ(tolm::clampSelectionCount(5000000000ull), INT32_MAX);
    EXPECT_EQ(tolm::shapeSelectMode(false, false, 0, true), tolm::SelectAdd);
    // With both leading flags set the first one wins and gives Add; the second alone gives
    // Subtract, whatever mode is passed.
    EXPECT_EQ(tolm::shapeSelectMode(true, true, 3, false), tolm::SelectAdd);
    EXPECT_EQ(tolm::shapeSelectMode(false, true, 3, false), tolm::SelectSubtract);
    tolm::clearPointSelection(f.shared);
    EXPECT_EQ(f.selected(), 0u);
}
