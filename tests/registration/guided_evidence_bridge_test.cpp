// Guided's whole-job evidence joins a part apart as Global register does at the end of its run:
// two scans of the room joined to each other but standing 20 m off, reached from the fixed
// cloud's part only by pairs refused for their small share, join where two such pairs agree; and
// the fits of one such pair that its starts reached are each tried in the layout.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/layout_trials.h"
#include "registration/workflow/reg_solve.h"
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

const glm::dmat4 kApart = glm::translate(glm::dmat4(1.0), glm::dvec3(20.0, 0.0, 0.0));

// Four scans of one room, the last two (joined to each other) standing kApart off, with the views
// the layout is checked by and the two accepted pairs that join each half. fourth: where the last
// one stands instead, alone (no pair accepted between the last two).
void gbRoomApart(tolm::GlobalSearchJob& s, const glm::dmat4* fourth = nullptr) {
    const std::vector<glm::dvec3> stations{
        {1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}, {2.2, 2.9, 1.6}};
    std::vector<std::vector<float>> world;
    std::vector<std::array<double, 3>> at;
    for (size_t k = 0; k < stations.size(); ++k) {
        const glm::dmat4 t = k < 2 ? glm::dmat4(1.0) : k == 3 && fourth ? *fourth : kApart;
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
    // Without search frames the points stand in the common frame, the scanners with them.
    s.points = world;
    s.frameScanners = at;
    s.results = {gbResult(0, 1, glm::dmat4(1.0), nullptr)};
    if (!fourth) s.results.push_back(gbResult(2, 3, glm::dmat4(1.0), nullptr));
}

}  // namespace

TEST(GuidedEvidence, APartApartJoinsWhereTwoPairsOfLittleInCommonAgree) {
    const glm::dmat4 back = glm::inverse(kApart);  // b into a: the part off by the start, put right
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
        gbRoomApart(s);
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

// One pair of little in common fits the part apart roughly (7 cm and 0.4 deg off, within one
// wall-map start's span), and the search tried other pairs across that found nothing of their
// own: read by the ICP from where that fit lays the part, two of them put it in one place, and
// the part joins there, near its true place. Without a second pair read from there the one fit
// stays no evidence; readings that cannot tell where along the room they stand agree wherever
// they started and join nothing.
TEST(GuidedEvidence, APartApartRoughlyFitJoinsWhereTwoPairsReadFromItsLayAgree) {
    const glm::dmat4 back = glm::inverse(kApart);
    const glm::dmat4 rough = glm::translate(glm::dmat4(1.0), glm::dvec3(0.05, -0.05, 0.0)) *
                             glm::rotate(glm::dmat4(1.0), glm::radians(0.4), glm::dvec3(0.0, 0.0, 1.0)) * back;
    struct Case {
        const char* what;
        std::vector<std::array<int, 2>> tried;  // pairs across the search tried and kept no fit of
        bool corridor;  // the pairs read only the floor, the ceiling and the long walls
        bool joined;
    };
    const Case cases[] = {
        {"two more pairs read from the lay", {{1, 3}, {1, 2}}, false, true},
        {"one more pair read from the lay", {{1, 3}}, false, true},
        {"the rough fit alone", {}, false, false},
        {"readings that cannot tell along the room", {{1, 3}, {1, 2}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tolm::GlobalSearchJob s;
        gbRoomApart(s);
        // What the pairs read: without the end walls and the block they agree wherever along the
        // room they started (the views the layout is checked by still see the whole room).
        for (size_t p = 0; c.corridor && p < s.points.size(); ++p) {
            std::vector<float> kept;
            const double x0 = p < 2 ? 0.0 : kApart[3][0];
            for (size_t i = 0; i + 2 < s.points[p].size(); i += 3)
                if (const double x = s.points[p][i] - x0; x > 0.2 && x < 4.3)
                    kept.insert(kept.end(), {s.points[p][i], s.points[p][i + 1], s.points[p][i + 2]});
            s.points[p] = kept;
        }
        s.results.push_back(gbResult(0, 2, rough, "structure overlap"));
        for (const auto& [a, b] : c.tried) {
            tolm::BlockResult r = gbResult(a, b, glm::dmat4(1.0), "no overlap after level 1");
            r.icp = tolm::IcpResult();  // the search kept no fit of it
            s.results.push_back(r);
        }
        const tolm::GuidedJobLayout l = tolm::guidedJobLayoutBridged(s, tolm::pg::Options(), nullptr);
        ASSERT_TRUE(l.part.count(10) && l.part.count(12));
        EXPECT_EQ(l.part.at(12) == l.part.at(10), c.joined);
        if (!c.joined) continue;
        // At the part's scanner, within a few millimetres and hundredths of a degree of the truth.
        const glm::dmat4 e = glm::inverse(l.pose.at(10)) * l.pose.at(12);
        const glm::dvec3 at(1.5, 1.2, 1.6);
        EXPECT_LT(glm::length(glm::dvec3(e * glm::dvec4(at, 1.0)) - at), 0.005);
        EXPECT_LT(std::fabs(std::atan2(e[0][1], e[0][0])) * 57.29577951308232, 0.02);
    }
}

// A pair's first start found no fit (its result says so), and a later start reached the true pose,
// refused for its small share: the trials try that fit, and the others the share refused, in the
// layout. Its place clashes nowhere and the views of the scans beside the pair's own agree with
// it, while the fit a metre and a half along the room clashes: there the part apart is laid.
TEST(GlobalRegisterBridge, AFitALaterStartReachedIsTriedWhereTheFirstFoundNone) {
    tolm::GlobalSearchJob s;
    gbRoomApart(s);
    const glm::dmat4 back = glm::inverse(kApart);
    tolm::BlockResult r = gbResult(0, 2, back, "no overlap after level 1");
    r.icp = tolm::IcpResult();  // the first start's run found no fit
    auto fit = [&](int start, const glm::dmat4& pose) {
        tolm::PoseHypothesis h;
        h.startIndex = start;
        h.pose = pose;
        h.icp = gbResult(0, 2, pose, "structure overlap").icp;
        return h;
    };
    const glm::dmat4 slid = glm::translate(glm::dmat4(1.0), glm::dvec3(1.5, 0.0, 0.0)) * back;
    const tolm::TrialLayout l = tolm::trialLayoutOfSolve(s, {0, 0, 1, 1}, s.transforms, 0);
    // As its first start reported it, the pair is tried nowhere.
    s.results.push_back(r);
    EXPECT_TRUE(tolm::bridgeTrials(s, l, nullptr).empty());
    s.results.back().shareRefused = {fit(3, slid), fit(5, back)};
    const std::map<int64_t, tolm::TrialSide> sides = tolm::bridgeTrials(s, l, nullptr);
    ASSERT_EQ(sides.size(), 1u);
    const tolm::TrialSide& side = sides.begin()->second;
    ASSERT_EQ(side.places.size(), 2u);
    EXPECT_GT(side.places[0].clashes, 0);
    EXPECT_EQ(side.places[1].clashes, 0);
    EXPECT_GT(side.places[1].agreements, 0);
    EXPECT_GT(side.places[1].otherAgreements, 0);
    // One pair alone places nothing; it lays the part there for the passes to read.
    EXPECT_TRUE(tolm::layoutBridgedPlace(side.places).empty());
    EXPECT_EQ(tolm::layoutProvisionalPlace(side.places), 1);
    tolm::takeBridgedFit(s.results.back(), side.fits[1]);
    EXPECT_TRUE(s.results.back().ok && s.results.back().layoutSettled);
    EXPECT_EQ(s.results.back().pose, back);
}

// A part laid where one pair's fit reads it stands there for the run's passes only: what the last
// solve does not place with the fixed cloud goes back where the search's solve had it. Left where
// it was laid, one the solve held only until checked was taken as placed by the run that followed
// (a yard 0.13-0.17 deg off in tilt).
TEST(GlobalRegisterBridge, ALaidPartTheLastSolveDoesNotPlaceGoesBack) {
    constexpr uint64_t fixed = 1;
    const std::unordered_map<uint64_t, int32_t> states = {
        {fixed, (0 << 4) | 1},
        {2, (0 << 4) | 2},                      // solved with the fixed cloud
        {3, (0 << 4) | tolm::kSolveUnchecked},  // held there until checked
        {4, (1 << 4) | tolm::kSolveApart},      // solved in a bundle apart
        {5, 3},                                 // not connected
        {7, (1 << 4) | 2},                      // solved, in another part
    };
    struct Case {
        const char* what;
        std::vector<uint64_t> laid;
        std::vector<size_t> back;
    } cases[] = {
        {"every kind", {2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}},
        {"all joined", {2}, {}},
        {"none joined", {3, 6}, {0, 1}},
        {"nothing laid", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::laidToGoBack(c.laid, states, fixed), c.back) << c.what;
    // With no fixed cloud solved, nothing laid stays.
    EXPECT_EQ(tolm::laidToGoBack({2}, {{2, (0 << 4) | 2}}, fixed), std::vector<size_t>{0});
}

// A yard's far scan shares little with the house and has a fit only to the yard scan the
// doorway fit lays: tried against the house alone it was never laid, and the passes read none of
// its rows. Laid after the scan it reaches, against the house and that scan as laid, it stands
// at its true place; a fit through the laid scan that clashes lays nothing, nor does a laid
// scan's fit alone lay a scan it does not reach.
TEST(GlobalRegisterBridge, ASideReachedOnlyThroughALaidSideIsLaidAfterIt) {
    const glm::dmat4 far = glm::translate(glm::dmat4(1.0), glm::dvec3(-15.0, 30.0, 0.0));
    const glm::dmat4 right = kApart * glm::inverse(far);  // the fourth into the third, put right
    const glm::dmat4 slid = glm::translate(glm::dmat4(1.0), glm::dvec3(1.5, 0.0, 0.0)) * right;
    struct Case {
        const char* what;
        std::vector<glm::dmat4> onward;  // the fits of the third and fourth pair
        size_t laid;
    };
    const Case cases[] = {
        {"reached through the laid scan", {right}, 2},
        {"the laid scan's fit alone", {}, 1},
        {"a fit through the laid scan that clashes", {slid}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tolm::GlobalSearchJob s;
        gbRoomApart(s, &far);
        s.results.push_back(gbResult(0, 2, glm::inverse(kApart), "structure overlap"));
        for (const glm::dmat4& pose : c.onward) s.results.push_back(gbResult(2, 3, pose, "structure overlap"));
        const tolm::TrialLayout l = tolm::trialLayoutOfSolve(s, {0, 0, -1, -1}, s.transforms, 0);
        const std::vector<tolm::ReadingLay> lays = tolm::readingLays(s, l, nullptr);
        ASSERT_EQ(lays.size(), c.laid);
        // Each laid at its true place: where the room's points stand in the fixed cloud's frame.
        for (const tolm::ReadingLay& lay : lays) {
            ASSERT_EQ(lay.side.ids.size(), 1u);
            const size_t p = size_t(lay.side.ids.front() - 10);
            const glm::dmat4 e = lay.shift * s.transforms[p];
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 3; ++row) EXPECT_NEAR(e[col][row], col == row ? 1.0 : 0.0, 1e-6);
        }
    }
}
