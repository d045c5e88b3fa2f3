// Points inside selected lines, from the view's side: the lines are world geometry, so a moved
// cloud is cut where it is drawn, not where its file put it.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "app_rig.h"
#include "shell/vr_shared.h"

namespace {

// Two layers (z 0 and 3) of a 21 x 21 grid, 0.5 m apart, round the cloud's origin.
std::shared_ptr<tolm::LoadedOctree> pflGrid(const glm::dvec3& origin) {
    auto c = app_test::memoryCloud(origin, 0);
    for (int z = 0; z < 2; ++z)
        for (int i = -10; i <= 10; ++i)
            for (int j = -10; j <= 10; ++j) {
                tolm::OctreePoint p;
                p.x = 0.5f * float(i);
                p.y = 0.5f * float(j);
                p.z = 3.0f * float(z);
                c->points.push_back(p);
            }
    c->totalPoints = c->points.size();
    return c;
}

void pflLine(std::vector<tolm::LineSeg>& lines, const glm::dvec3& a, const glm::dvec3& b) {
    tolm::LineSeg s;
    for (int k = 0; k < 3; ++k) s.a[k] = a[k], s.b[k] = b[k];
    lines.push_back(s);
}

}  // namespace

TEST(AppPointsFromLines, ARectangleSeenFromAboveSelectsThroughTheHeightWhereTheCloudIsDrawn) {
    app_test::AppRig rig("points_from_lines");
    App& a = *rig.app;
    const glm::dvec3 o(1000, 2000, 50);
    a.cloud = pflGrid(o);
    a.view.live.width = 400;
    a.view.live.height = 400;
    a.view.viewProj = glm::orthoRH_ZO(-10.f, 10.f, -10.f, 10.f, 0.1f, 1000.f) *
                      glm::lookAt(glm::vec3(0, 0, 500), glm::vec3(0), glm::vec3(0, 1, 0));
    a.view.model = glm::mat4(1.0f);
    // A rectangle 4.4 m across on the ground, drawn in world coordinates.
    a.shared.lines.edit([&](std::vector<tolm::LineSeg>& l) {
        const double h = 2.2;
        pflLine(l, o + glm::dvec3(-h, -h, 0), o + glm::dvec3(h, -h, 0));
        pflLine(l, o + glm::dvec3(h, -h, 0), o + glm::dvec3(h, h, 0));
        pflLine(l, o + glm::dvec3(h, h, 0), o + glm::dvec3(-h, h, 0));
        pflLine(l, o + glm::dvec3(-h, h, 0), o + glm::dvec3(-h, -h, 0));
    });
    struct Case {
        std::vector<int32_t> selection;
        double cloudShiftX;  // the cloud moved in the view, its file untouched
        int mode;
        const char* status;
    } cases[] = {
        {{0}, 0.0, 0, "Points from lines: select at least 2 lines forming a loop or chain."},
        {{0, 7}, 0.0, 0, "Points from lines: select at least 2 lines forming a loop or chain."},  // 7 is gone
        // 9 x 9 grid points inside, on both layers.
        {{0, 1, 2, 3}, 0.0, 0, "Points from lines: 162 selected (replaced)."},
        // Moved 0.3 m east: x from -2 to 1.5 lies inside, 8 columns.
        {{0, 1, 2, 3}, 0.3, 3, "Points from lines: 144 selected (replaced)."},
    };
    for (const Case& c : cases) {
        a.shared.selection.edit([&](std::vector<int32_t>& s) { s = c.selection; });
        a.view.cloudTransforms[a.cloud.get()] = glm::translate(glm::dmat4(1.0), glm::dvec3(c.cloudShiftX, 0, 0));
        a.view.pointsFromLines(a.shared, *a.cloud, c.mode);
        EXPECT_EQ(a.shared.statusText(), c.status) << c.selection.size() << " lines, shift " << c.cloudShiftX;
    }
    a.view.cloudTransforms.clear();
    a.view.live.width = a.view.live.height = 0;
}
