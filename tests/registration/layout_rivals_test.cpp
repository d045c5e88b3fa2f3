// A layout check's other reading: the link left out weighed against the links that part the same
// clashes, the clouds the two readings place apart, and the note on them when nothing tells which
// reading is right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/layout_meeting.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/reg_solve.h"

using namespace tolm;

// The rivals of the link left out: the other links that part the same clashes. A row of three
// alike rooms: room 0 (fixed), doorway 1 between rooms 1 and 2, room 2, doorway 3 between rooms 2
// and 3 and the main door 4. Link 0-3 puts doorway 3 turned about into doorway 1's place, 0-1 is
// right; the rest of the block follows 3, so doorway 1 clashes with room 2 and the main door.
// Leaving out 0-1 parts the two clashes and three agreements, 0-3 the same clashes and the turned
// room 2's agreement with room 0 besides: the clashes say one of the two is wrong, not which.
TEST(LayoutRivals, RivalLinksPartTheSameClashes) {
    const auto meet = layoutMeet;
    const std::vector<LayoutLink> house{{0, 1, 2770.0}, {0, 3, 1420.0}, {2, 4, 2150.0}, {2, 3, 1820.0}, {3, 4, 1800.0}};
    const std::vector<LayoutMeeting> met{meet(0, 2, false, true), meet(1, 2, true, true), meet(1, 3, false, true),
                                         meet(1, 4, true, true)};
    struct Case {
        const char* what;
        int32_t clouds;
        std::vector<LayoutLink> links;
        std::vector<LayoutMeeting> meetings;
        size_t max;
        int32_t leftOut;
        std::vector<int32_t> rivals;
    };
    const Case cases[] = {
        {"the house's two links to the fixed room", 5, house, met, kLayoutRivalTrials, 0, {1}},
        {"at most none tried", 5, house, met, 0, 0, {}},
        // A loop's links part nothing alone: no rival among them.
        {"the link within the loop", 5, house, met, kLayoutRivalTrials, 3, {}},
        // Doorway 1 with a second link to room 2: leaving out 0-3 no longer parts its clash with
        // room 2, only the one with the main door.
        {"a rival that parts fewer clashes",
         5,
         {{0, 1, 2770.0}, {0, 3, 1420.0}, {2, 4, 2150.0}, {2, 3, 1820.0}, {3, 4, 1800.0}, {1, 2, 900.0}},
         met,
         kLayoutRivalTrials,
         0,
         {}},
        {"no clash", 5, house, {meet(0, 2, false, true)}, kLayoutRivalTrials, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(layoutRivalLinks(c.clouds, c.links, c.meetings, 0, c.leftOut, c.max), c.rivals);
    }
    // The choice itself stays the check's: 0-1 parts one agreement fewer.
    EXPECT_EQ(layoutLinkToLeaveOut(5, house, met, 0), 0);
}

// Two readings of one layout: the clouds the fixed cloud's part places elsewhere in the other,
// against the fixed cloud (the whole layout moved is one reading).
TEST(LayoutRivals, CloudsTwoReadingsPlaceApart) {
    const glm::dmat4 id(1.0);
    auto at = [](double x, double y, double deg) {
        return glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(x, y, 0.0)), glm::radians(deg), glm::dvec3(0, 0, 1));
    };
    auto reading = [](std::vector<glm::dmat4> moves, std::vector<uint8_t> placed, std::vector<int32_t> part) {
        LayoutCheckIn in;
        in.moves = std::move(moves);
        in.placed = std::move(placed);
        in.component = std::move(part);
        return in;
    };
    const LayoutCheckIn right = reading({id, at(15, 3, 0), at(30, 0, 0), at(45, -2, 0)}, {1, 1, 1, 1}, {0, 0, 0, 0});
    // The block half turned about room 2's middle: doorway 3 in doorway 1's place.
    const glm::dmat4 turn = at(30, 0, 0) * at(0, 0, 180) * at(-30, 0, 0);
    const LayoutCheckIn turned =
        reading({id, turn * right.moves[1], turn * right.moves[2], turn * right.moves[3]}, {1, 1, 1, 1}, {0, 0, 0, 0});
    const glm::dmat4 whole = at(5, 7, 30);
    struct Case {
        const char* what;
        LayoutCheckIn a, b;
        int32_t fixedA, fixedB;
        std::vector<int32_t> apart;
    };
    const Case cases[] = {
        {"one reading", right, right, 0, 0, {}},
        {"the block turned about", right, turned, 0, 0, {1, 2, 3}},
        {"the whole layout moved", right,
         reading({whole, whole * right.moves[1], whole * right.moves[2], whole * right.moves[3]}, {1, 1, 1, 1},
                 {0, 0, 0, 0}),
         0, 0, {}},
        // Two sets of pairs place a cloud a few decimetres or a degree apart: within a start's
        // span, one place; a doorway one along is not.
        {"within a start's span", right,
         reading({id, at(15.6, 3, 0), at(30, 0, 2.0), at(45, -2, 0)}, {1, 1, 1, 1}, {0, 0, 0, 0}), 0, 0, {}},
        {"beyond it", right,
         reading({id, at(16.2, 3, 0), at(30, 0, 3.0), at(45, -2, 0)}, {1, 1, 1, 1}, {0, 0, 0, 0}), 0, 0, {1, 2}},
        // Placed in one reading alone, or apart from the fixed cloud's part: not placed two ways.
        {"not placed in one", right, reading(turned.moves, {1, 0, 1, 1}, {0, -1, 0, 0}), 0, 0, {2, 3}},
        {"in a part of its own", right, reading(turned.moves, {1, 1, 1, 1}, {0, 0, 1, 0}), 0, 0, {1, 3}},
        {"no fixed cloud", right, turned, -1, -1, {}},
        {"the fixed cloud not placed", right, reading(turned.moves, {0, 1, 1, 1}, {-1, 0, 0, 0}), 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(layoutCloudsPlacedApart(c.a, c.fixedA, c.b, c.fixedB), c.apart);
    }
}

// The clouds a layout read two ways are named whole, with the pairs whose choice decides them and
// those only they held; none named without a cloud taken out.
TEST(LayoutRivals, CloudsReadTwoWaysAreNamedWithThePairsToCheck) {
    struct Case {
        const char* what;
        std::vector<std::string> taken, behind, pairs;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"none", {}, {"b"}, {"p - q or r - s"}, {}},
        {"one, a pair to check", {"door_1"}, {}, {"room_1 - door_1 or room_1 - door_2"},
         {"1 cloud not placed (door_1)", "fit it as well", "check which of room_1 - door_1 or room_1 - door_2 is right",
          "place it roughly by hand"}},
        {"several and those behind", {"door_1", "room_2", "door_2"}, {"yard_1"}, {"a - b or c - d", "e - f or g - h"},
         {"3 clouds not placed (door_1, room_2, door_2)", "a - b or c - d; e - f or g - h",
          "Also 1 cloud not placed (yard_1): only they held it to the block."}},
        {"no pair named", {"door_1"}, {}, {}, {"1 cloud not placed (door_1)", "or place it roughly by hand"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string note = rivalLeftOutNote(c.taken, c.behind, c.pairs);
        if (c.said.empty()) { EXPECT_EQ(note, ""); }
        for (const std::string& part : c.said) EXPECT_NE(note.find(part), std::string::npos) << note;
        if (c.pairs.empty()) { EXPECT_EQ(note.find("check which"), std::string::npos) << note; }
    }
}
