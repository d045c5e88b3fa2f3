// Guided's whole-job evidence joins a part apart as Global register does at the end of its run:
// two scans of the room joined to each other but standing 20 m off, reached from the fixed
// cloud's part only by pairs refused for their small share, join where two such pairs agree.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/layout_check.h"
#include "room_scan.h"

namespace {

tolm::BlockResult gbResult(int a, int b, const glm::dmat4& pose, const char* refused) {
    tolm::BlockResult r;
    r.a = a;
    r.b = b;
    r.pose = pose;
    r.startPose = pose;
    r.icp.ok = true;
    r.icp.rmse = 0.01;
    r.icp.matchedShare = 0.4;
    r.ok = refused == nullptr;
    if (refused) {
        r.text = refused;
        r.icp.structureShare = 0.03;
        r.icp.structureMatched = 400;
    } else {
        r.icp.structureShare = 0.4;
        r.icp.structureMatched = 5000;
        r.icp.matched = 10000;
    }
    return r;
}

}  // namespace

TEST(GuidedEvidence, APartApartJoinsWhereTwoPairsOfLittleInCommonAgree) {
    const std::vector<glm::dvec3> stations{
        {1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}, {2.2, 2.9, 1.6}};
    const glm::dmat4 start = glm::translate(glm::dmat4(1.0), glm::dvec3(20.0, 0.0, 0.0));
    const glm::dmat4 back = glm::inverse(start);  // b into a: the part off by the start, put right
    struct Case {
        const char* what;
        std::vector<std::array<int, 2>> bridges;
        bool joined;
    };
    const Case cases[] = {
        {"two agree", {{0, 2}, {1, 3}}, true},
        {"one pair alone", {{0, 2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tolm::GlobalSearchJob s;
        std::vector<std::vector<float>> world;
        std::vector<std::array<double, 3>> at;
        for (size_t k = 0; k < stations.size(); ++k) {
            const glm::dmat4 t = k < 2 ? glm::dmat4(1.0) : start;
            s.ids.push_back(10 + k);
            s.transforms.push_back(t);
            s.kinds.push_back(0);
            std::vector<float> pts = test_scenes::furnishedRoomScan(stations[k]);
            for (size_t i = 0; i < pts.size(); i += 3) {
                const glm::dvec4 p = t * glm::dvec4(pts[i] + stations[k].x, pts[i + 1] + stations[k].y,
                                                    pts[i + 2] + stations[k].z, 1.0);
                for (int d = 0; d < 3; ++d) pts[i + size_t(d)] = float(p[d]);
            }
            world.push_back(std::move(pts));
            const glm::dvec4 st = t * glm::dvec4(stations[k], 1.0);
            at.push_back({st.x, st.y, st.z});
            s.stations.push_back(at.back());
        }
        std::vector<const std::vector<float>*> pts;
        for (const auto& w : world) pts.push_back(&w);
        tolm::prepareLayoutViews(pts, at, tolm::searchParamsFor(0), nullptr, s.views);
        s.results = {gbResult(0, 1, glm::dmat4(1.0), nullptr), gbResult(2, 3, glm::dmat4(1.0), nullptr)};
        for (const auto& [a, b] : c.bridges) s.results.push_back(gbResult(a, b, back, "structure overlap"));
        const tolm::GuidedJobLayout l = tolm::guidedJobLayoutBridged(s, tolm::pg::Options(), nullptr);
        ASSERT_TRUE(l.part.count(10) && l.part.count(12));
        EXPECT_EQ(l.part.at(12) == l.part.at(10), c.joined);
        if (c.joined) {
            const glm::dmat4 rel = glm::inverse(l.pose.at(10)) * l.pose.at(12);
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 3; ++row) EXPECT_NEAR(rel[col][row], col == row ? 1.0 : 0.0, 1e-4);
        }
    }
}
