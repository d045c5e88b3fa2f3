// The joins of a guided run that alone hold scans to the fixed cloud in its joint solve, read
// against the solve's pairs across them that its gates refused, and against the run's doubt.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/guided_join_hold.h"

namespace {

using tolm::GuidedHoldRow;

// A pair row of the solve: a kept edge or a pose its gates refused; measured: b in a's frame.
GuidedHoldRow ghRow(uint64_t a, uint64_t b, const glm::dmat4& measured, bool join, bool used) {
    return {a, b, measured, join, used, !join};
}

// A turn about the vertical through a point.
glm::dmat4 ghTurnAbout(const glm::dvec3& at, double deg) {
    return glm::translate(glm::dmat4(1.0), at) * glm::rotate(glm::dmat4(1.0), glm::radians(deg), glm::dvec3(0, 0, 1)) *
           glm::translate(glm::dmat4(1.0), -at);
}

}  // namespace

// The fixed cloud 1, scan 2 held to it by a kept pair, scan 3 joined onto 2 by the run, scan 4
// held to 3 by a kept pair: the join alone holds 3 and 4 unless a kept pair crosses it.
TEST(GuidedJoinHold, AJoinAloneIsHeldAgainstThePairsAcrossItAndTheRunsDoubt) {
    tolm::GuidedHoldScene scene;
    scene.fixed = 1;
    scene.solved = {2, 3, 4};
    for (uint64_t id : {1, 2, 3, 4}) {
        scene.pose[id] = glm::translate(glm::dmat4(1.0), glm::dvec3(3.0 * double(id - 1), 0.0, 0.0));
        scene.scanner[id] = glm::dvec3(3.0 * double(id - 1), 0.5, 1.6);
    }
    auto rel = [&](uint64_t a, uint64_t b) { return glm::inverse(scene.pose[a]) * scene.pose[b]; };
    // Where a row of 2 and 3 lays 3 when it reads it turned (deg) about 3's scanner.
    auto turned = [&](double deg) { return glm::inverse(scene.pose[2]) * ghTurnAbout(scene.scanner[3], deg) * scene.pose[3]; };
    auto shifted = [&](double m) {
        return glm::inverse(scene.pose[2]) * glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, m, 0.0)) * scene.pose[3];
    };
    const GuidedHoldRow base[] = {ghRow(1, 2, rel(1, 2), false, true), ghRow(2, 3, rel(2, 3), true, true),
                                  ghRow(3, 4, rel(3, 4), false, true)};
    struct Case {
        const char* what;
        std::vector<GuidedHoldRow> more;
        bool notSure, checked;
        bool held;
        int agree, disagree;
    } cases[] = {
        {"a kept pair across the join", {ghRow(2, 3, turned(0.3), false, true)}, true, false, false, 0, 0},
        {"a join the run was sure of, no pair across", {}, false, false, false, 0, 0},
        {"a join the run was not sure of, no pair across", {}, true, false, true, 0, 0},
        {"a refused pair across turned 0.2 deg", {ghRow(2, 3, turned(0.2), false, false)}, false, false, true, 0, 1},
        {"the same pair read the other way round", {ghRow(3, 2, glm::inverse(turned(0.2)), false, false)}, false, false,
         true, 0, 1},
        {"a refused pair across 80 mm aside", {ghRow(2, 3, shifted(0.08), false, false)}, false, false, true, 0, 1},
        {"a refused pair across 10 mm aside", {ghRow(2, 3, shifted(0.01), false, false)}, false, false, false, 1, 0},
        {"not sure, a refused pair across holds it", {ghRow(2, 3, turned(0.02), false, false)}, true, false, false, 1,
         0},
        {"not sure, a refused pair across 0.09 deg off: within the wrong line, not half of it",
         {ghRow(2, 3, turned(0.09), false, false)}, true, false, true, 0, 0},
        {"not sure, a refused pair across 40 mm aside", {ghRow(2, 3, shifted(0.04), false, false)}, true, false, true, 0,
         0},
        {"a refused pair across 0.06 deg off and another 0.4 deg",
         {ghRow(2, 3, turned(0.06), false, false),
          ghRow(1, 3, glm::inverse(scene.pose[1]) * ghTurnAbout(scene.scanner[3], 0.4) * scene.pose[3], false, false)},
         false, false, true, 0, 1},
        {"one pair across holds it, another does not",
         {ghRow(2, 3, turned(0.2), false, false), ghRow(1, 3, glm::inverse(scene.pose[1]) * scene.pose[3], false, false)},
         false, false, false, 1, 1},
        {"a refused pair from the part behind to the part before",
         {ghRow(1, 4, glm::inverse(scene.pose[1]) * ghTurnAbout(scene.scanner[4], 0.5) * scene.pose[4], false, false)},
         false, false, true, 0, 1},
        {"the user checked the join", {ghRow(2, 3, turned(0.2), false, false)}, true, true, false, 0, 0},
        {"a pair within the part behind tells nothing", {ghRow(3, 4, rel(3, 4) * ghTurnAbout({0, 0, 0}, 1.0), false, false)},
         false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GuidedHoldRow> rows(std::begin(base), std::end(base));
        rows.insert(rows.end(), c.more.begin(), c.more.end());
        std::set<std::pair<uint64_t, uint64_t>> notSure, trusted;
        if (c.notSure) notSure.insert(tolm::guidedPairKey(3, 2));
        if (c.checked) trusted.insert(tolm::guidedPairKey(2, 3));
        const std::vector<tolm::GuidedJoinHeldAlone> held = tolm::guidedJoinsHeldAlone(rows, scene, notSure, trusted);
        ASSERT_EQ(held.size(), c.held ? 1u : 0u);
        if (!c.held) continue;
        EXPECT_EQ(held[0].idA, 2u);
        EXPECT_EQ(held[0].idB, 3u);
        EXPECT_EQ(held[0].behind, (std::vector<uint64_t>{3, 4}));
        EXPECT_EQ(held[0].notSure, c.notSure);
        EXPECT_EQ(held[0].agree, c.agree);
        EXPECT_EQ(held[0].disagree, c.disagree);
    }
}

// The note names each join, why it is not taken, the scans left out and how to check one.
TEST(GuidedJoinHold, TheNoteNamesTheJoinWhyAndTheScansLeftOut) {
    EXPECT_EQ(tolm::guidedHeldAloneNote({}, {}), "");
    tolm::GuidedJoinHeldAlone off;
    off.idA = 2;
    off.idB = 3;
    off.behind = {3, 4};
    off.disagree = 2;
    off.deg = 0.118;
    off.shift = 0.0672;
    tolm::GuidedJoinHeldAlone doubted;
    doubted.idA = 5;
    doubted.idB = 6;
    doubted.behind = {6};
    doubted.notSure = true;
    const std::map<uint64_t, std::string> names{{2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}};
    const std::string note = tolm::guidedHeldAloneNote({off, doubted}, names);
    EXPECT_EQ(note.rfind("  Held by joins of the run alone (c onto b: the joint solve's pairs across it lay its scans "
                         "0.12 deg / 67 mm otherwise; f onto e: the run was not sure of it, and no pair of the joint "
                         "solve holds it): not placed until you check them: c, d, f. To check one: ",
                         0),
              0u)
        << note;
}
