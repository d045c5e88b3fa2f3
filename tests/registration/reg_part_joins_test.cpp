// Parts joined by pairs below the gates only where two or more agree on the place, and the
// gates' plausibility half that picks those pairs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_part_joins.h"

using namespace tolm;

namespace {

glm::dmat4 at(double x, double y, double yawDeg = 0.0) {
    return glm::rotate(glm::translate(glm::dmat4(1.0), {x, y, 1.5}), glm::radians(yawDeg), {0.0, 0.0, 1.0});
}

// Five scanners: 0 and 1 placed; 2 and 3 solved among themselves, the two together 1.2 m and
// 3 degrees off; 4 joined to nothing.
struct Scene {
    std::vector<glm::dmat4> truth{at(0, 0, 10), at(8, 0, 80), at(14, 6, 200), at(20, -4, 300), at(4, 12, 40)};
    glm::dmat4 off = at(1.2, -0.4, 3.0) * glm::translate(glm::dmat4(1.0), {0.0, 0.0, -1.5});
    std::vector<PartJoinNode> nodes() const {
        std::vector<PartJoinNode> n(5);
        const int part[5] = {0, 0, 1, 1, -1};
        for (size_t k = 0; k < 5; ++k) {
            n[k].pose = k >= 2 ? off * truth[k] : truth[k];
            n[k].part = part[k];
        }
        return n;
    }
    // B's true pose in A's frame, spoilt by a move in A's frame.
    PartJoinPair pair(size_t row, int a, int b, const glm::dmat4& spoil = glm::dmat4(1.0)) const {
        return {row, a, b, spoil * glm::inverse(truth[size_t(a)]) * truth[size_t(b)]};
    }
    // B laid where a move of the world puts it.
    PartJoinPair movedPair(size_t row, int a, int b, const glm::dmat4& world) const {
        return {row, a, b, glm::inverse(truth[size_t(a)]) * world * truth[size_t(b)]};
    }
};

}  // namespace

TEST(PartJoins, OnlyPairsThatAgreeOnOnePlaceJoinTwoParts) {
    const Scene sc;
    const glm::dmat4 mm5 = glm::translate(glm::dmat4(1.0), {0.005, 0.0, 0.0});
    const glm::dmat4 cm30 = glm::translate(glm::dmat4(1.0), {0.3, 0.0, 0.0});
    const glm::dmat4 turn01 = glm::rotate(glm::dmat4(1.0), glm::radians(0.1), {0.0, 0.0, 1.0});
    // Scanners 2 and 3 laid 4 m along, as on an alike room: a second place some pairs agree on.
    const glm::dmat4 twin = glm::translate(glm::dmat4(1.0), {4.0, 0.0, 0.0});
    struct Case {
        std::string what;
        std::vector<PartJoinPair> pairs;
        std::vector<size_t> rows;
    };
    const std::vector<Case> cases = {
        {"two pairs through different scans agree", {sc.pair(7, 0, 2), sc.pair(9, 1, 3)}, {7, 9}},
        {"either way round", {sc.pair(7, 2, 0), sc.pair(9, 1, 3)}, {7, 9}},
        {"one pair proves nothing", {sc.pair(7, 0, 2)}, {}},
        {"a few millimetres apart still agree", {sc.pair(7, 0, 2), sc.pair(9, 1, 3, mm5)}, {7, 9}},
        {"30 cm apart do not", {sc.pair(7, 0, 2), sc.pair(9, 1, 3, cm30)}, {}},
        {"a tenth of a degree apart do not", {sc.pair(7, 0, 2), sc.pair(9, 1, 3, turn01)}, {}},
        {"the most that agree win over one that does not",
         {sc.pair(3, 0, 2), sc.pair(5, 1, 3), sc.pair(6, 0, 3), sc.pair(8, 1, 2, cm30)}, {3, 5, 6}},
        {"two places each with two pairs: neither",
         {sc.pair(3, 0, 2), sc.pair(5, 1, 3), sc.movedPair(6, 0, 3, twin), sc.movedPair(8, 1, 2, twin)}, {}},
        {"a scan joined to nothing joins on two agreeing pairs", {sc.pair(1, 0, 4), sc.pair(2, 4, 1)}, {1, 2}},
        // Two pairs through one scan of a part see the other part with that scan's eyes alone.
        {"two pairs through one scan of the placed part", {sc.pair(7, 0, 2), sc.pair(9, 0, 3)}, {}},
        {"two pairs through one scan of the moved part", {sc.pair(7, 0, 2), sc.pair(9, 1, 2)}, {}},
        {"with a third through other scans all three join",
         {sc.pair(7, 0, 2), sc.pair(9, 0, 3), sc.pair(11, 1, 2, mm5)}, {7, 9, 11}},
        {"pairs within one part join nothing", {sc.pair(1, 0, 1), sc.pair(2, 2, 3)}, {}},
    };
    for (const Case& k : cases) EXPECT_EQ(agreeingPartJoins(sc.nodes(), k.pairs, PartJoinLimits()), k.rows) << k.what;
}

TEST(PartJoins, APlausiblePairIsOneTheGatesLeftToDecideThatMayStandThere) {
    struct Case {
        std::string what;
        std::function<void(RegPair&)> edit;
        bool plausible;
    };
    const std::vector<Case> cases = {
        {"thin figures", [](RegPair& r) { r.result.structure = 0.02; r.result.structureMatched = 100; }, true},
        {"accepted by hand", [](RegPair& r) { r.hand = 1; }, false},
        {"refused by hand", [](RegPair& r) { r.hand = 0; }, false},
        {"no pose", [](RegPair& r) { r.state = kPairFailed; }, false},
        {"beyond Max move", [](RegPair& r) { r.stationMove = 3.5; }, false},
        {"beyond Max turn", [](RegPair& r) { r.turn = 25.0; }, false},
        {"walls back to back", [](RegPair& r) { r.result.backToBack = 0.9; }, false},
    };
    for (const Case& k : cases) {
        RegPair r;
        r.state = kPairPose;
        r.result.ok = true;
        r.result.rmse = 0.01;
        r.result.fitness = 0.1;
        k.edit(r);
        EXPECT_EQ(pairPlacePlausible(r, RegGateSettings{}, RegGateContext{}), k.plausible) << k.what;
    }
}
