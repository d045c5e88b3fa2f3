/*
 * Checks screen picking against a slow reference that tests each point, on a random cloud and on
 * small hand-placed scenes. The random cloud is split into grid nodes so that the same pick can
 * run with and without a node list, and both answers must equal the reference. The calls for one
 * camera share a rectangle cache, whose rebuild counter shows whether it was reused. The
 * hand-placed scenes pin down the depth slack, hidden points, the section and the cases where
 * nothing is hit.
 */
#include <gtest/gtest.h>

#include "edit/hide_stack.h"
#include "edit/point_pick.h"
#include "edit_fixtures.h"

using namespace edit_test;

namespace {

tolm::PickView viewAt(const glm::vec3& eye, const glm::vec3& target) {
    tolm::PickView v;
    v.M = perspectiveAt(eye, target);
    v.eye = eye;
    v.width = 400, v.height = 400;
    return v;
}

// The brute-force answer: the nearest on screen among the candidates within the depth slack.
bool brutePick(const std::vector<tolm::OctreePoint>& pts, const tolm::PickView& v, float mx, float my, float r,
               glm::vec3& out) {
    // Two passes are needed because the depth limit depends on the nearest candidate, which is
    // known only after each point has been seen. On equal screen distance the earlier point wins,
    // and out stays unwritten when nothing qualifies.
    tolm::ScreenProjector pr{&v.M[0][0], float(v.width), float(v.height)};
    float m = 1e30f;
    std::vector<std::pair<float, glm::vec3>> cands;
    for (auto& p : pts) {
        float sx, sy;
        if (hidden(p) || !pr.project(p.x, p.y, p.z, sx, sy)) continue;
        float d2 = (sx - mx) * (sx - mx) + (sy - my) * (sy - my);
        if (d2 > r * r) continue;
        float dist = glm::length(glm::vec3(p.x, p.y, p.z) - v.eye);
        m = std::min(m, dist);
        cands.push_back({d2, glm::vec3(p.x, p.y, p.z)});
    }
    const tolm::OctreePoint* best = nullptr;
    float bestD2 = 1e30f;
    for (auto& [d2, q] : cands) {
        if (glm::length(q - v.eye) > tolm::pickDepthLimit(m) || d2 >= bestD2) continue;
        bestD2 = d2, out = q, best = &pts[0];
    }
    return best != nullptr;
}

// Splits a cloud into grid-cell nodes of edge e (points reordered by node).
std::vector<tolm::LoadedNode> nodesOf(std::vector<tolm::OctreePoint>& pts, float lo, float e, int k) {
    // Nodes are numbered with x fastest: with lo -10, e 5 and k 4, c = 27 gives cell (3, 2, 1) and
    // the minimum corner (5, 0, -5). The min() puts a coordinate lying exactly on the upper face
    // into the last cell.
    std::vector<tolm::LoadedNode> nodes;
    std::vector<tolm::OctreePoint> out;
    for (int c = 0; c < k * k * k; ++c) {
        tolm::LoadedNode nd;
        int cx = c % k, cy = (c / k) % k, cz = c / (k * k);
        nd.minX = lo + cx * e, nd.minY = lo + cy * e, nd.minZ = lo + cz * e, nd.edge = e;
        nd.first = uint32_t(out.size());
        for (auto& p : pts) {
            int px = std::min(int((p.x - lo) / e), k - 1), py = std::min(int((p.y - lo) / e), k - 1),
                pz = std::min(int((p.z - lo) / e), k - 1);
            if (px == cx && py == cy && pz == cz) out.push_back(p);
        }
        nd.count = uint32_t(out.size()) - nd.first;
        nodes.push_back(nd);
    }
    // The ranges in first and count index the reordered list, so the caller's points must be
    // replaced along with them.
    pts = out;
    return nodes;
}

}  // namespace

TEST(PointPick, MatchesBruteForceWithAndWithoutNodes) {
    auto pts = randomCloud(300000, -10, 10, 3);
    for (size_t i = 0; i < pts.size(); i += 7) tolm::hidePoint(pts[i]);
    auto nodes = nodesOf(pts, -10, 5, 4);
    // Cameras in front of and inside the cloud: nodes straddle the camera plane.
    const tolm::PickView views[] = {viewAt({0, -40, 5}, {0, 0, 0}), viewAt({1, -2, 0.5f}, {0, 10, 0})};
    tolm::SectionFilter none;
    for (const auto& v : views) {
        tolm::NodeRectCache cache;
        for (glm::vec2 m : {glm::vec2(200, 200), glm::vec2(50, 330), glm::vec2(390, 10)}) {
            glm::vec3 want, got1(-99), got2(-99);
            bool ok = brutePick(pts, v, m.x, m.y, 6, want);
            EXPECT_EQ(tolm::pickPoint(pts, {}, v, none, m.x, m.y, 6, cache, got1), ok);
            EXPECT_EQ(tolm::pickPoint(pts, nodes, v, none, m.x, m.y, 6, cache, got2), ok);
            if (ok) {
                EXPECT_EQ(got1, want);
                EXPECT_EQ(got2, want);
            }
        }
        EXPECT_EQ(cache.rebuilds, 1u);  // the camera stayed: rectangles computed once
    }
}

TEST(PointPick, FrontSurfaceHiddenSectionAndSky) {
    tolm::PickView v = viewAt({0, -10, 0}, {0, 0, 0});
    tolm::SectionFilter none;
    tolm::NodeRectCache cache;
    auto screenPoint = [&](float px, float depth) {
        // The point at pixel offset px right of the centre, at the given distance along +Y.
        float x = px / 200.0f * depth * std::tan(glm::radians(30.0f));
        return pt(x, depth - 10, 0);
    };
    struct Case {
        float nearPx, farPx, farBehind;
        bool farWins;
    } cases[] = {{0.3f, 0.1f, 0.04f, true}, {0.3f, 0.1f, 0.3f, false}};
    // The farther point is closer to the cursor in both cases. It wins when 0.04 behind the front
    // one, but at 0.3 behind it falls outside the slack and the front point is taken.
    for (const Case& c : cases) {
        std::vector<tolm::OctreePoint> pts = {screenPoint(c.nearPx, 10), screenPoint(c.farPx, 10 + c.farBehind)};
        glm::vec3 out;
        ASSERT_TRUE(tolm::pickPoint(pts, {}, v, none, 200, 200, 3, cache, out));
        EXPECT_EQ(out.y, pts[c.farWins ? 1 : 0].y);
    }
    // If the hidden point still set the nearest depth, the one 2 units behind it would be rejected
    // as too deep.
    std::vector<tolm::OctreePoint> pts = {screenPoint(0, 10), screenPoint(1, 12)};
    tolm::hidePoint(pts[0]);
    glm::vec3 out(7, 7, 7);
    ASSERT_TRUE(tolm::pickPoint(pts, {}, v, none, 200, 200, 3, cache, out));
    EXPECT_FLOAT_EQ(out.y, 2.0f);
    std::vector<tolm::SectionSlab> slabs = {{0, 1, 0, 0, 0.5f}};  // |y| <= 0.5 only
    tolm::SectionFilter section;
    section.active = 1, section.slabs = &slabs;
    // The visible point at y = 2 lies outside the slab, so the pick fails and must leave the
    // caller's value as it was.
    out = glm::vec3(7, 7, 7);
    EXPECT_FALSE(tolm::pickPoint(pts, {}, v, section, 200, 200, 3, cache, out));
    EXPECT_EQ(out, glm::vec3(7, 7, 7));
    EXPECT_FALSE(tolm::pickPoint(pts, {}, v, none, 10, 10, 3, cache, out));  // sky
    tolm::PickView empty = v;
    empty.width = 0;
    EXPECT_FALSE(tolm::pickPoint(pts, {}, empty, none, 0, 0, 3, cache, out));
}
