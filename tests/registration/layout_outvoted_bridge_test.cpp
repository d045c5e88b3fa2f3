// A pair the block hangs on alone, outvoted by the rows across it: they read its far side one move
// elsewhere, not each its own cloud at its own alike place; and that far side read again, taken
// only from the one place where the pair and every row across hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/layout_check.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/side_reread.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

glm::dmat4 along(double x, double y) { return glm::translate(glm::dmat4(1.0), glm::dvec3(x, y, 0.0)); }

// A turn about the vertical through (x, y).
glm::dmat4 turnedAbout(double deg, double x, double y) {
    return along(x, y) * glm::rotate(glm::dmat4(1.0), glm::radians(deg), glm::dvec3(0.0, 0.0, 1.0)) * along(-x, -y);
}

}  // namespace

// A house of two alike rooms in a row along x: the fixed room 0 at the origin, the door between
// the rooms (cloud 1, the bridge's far end), room 2 at (9, 0) and the main door 3 at (9, 4). The
// rows across are 0-2 and 0-3, each slid off the layout.
TEST(LayoutOutvotedBridge, RowsAcrossReadTheSideOneMoveElsewhere) {
    const glm::dvec3 room2(9.0, 0.0, 1.5), door3(9.0, 4.0, 1.5);
    struct Case {
        const char* what;
        std::vector<AcrossReading> readings;
        bool outvoted;
    };
    const Case cases[] = {
        // The block turned about with its door: both rows move the rooms behind it by one shift.
        {"both rows move the side by one shift", {{2, along(5.45, 0.0), room2}, {3, along(5.46, 0.01), door3}}, true},
        // A right layout's rows: the room slides a room along onto the fixed room, the main door a
        // door's spacing along: each its own alike place.
        {"each row slides its own cloud to its own alike place",
         {{2, along(-6.36, 0.0), room2}, {3, along(-5.49, 0.1), door3}},
         false},
        {"a few centimetres apart is one move still", {{2, along(5.45, 0.0), room2}, {3, along(5.50, 0.03), door3}}, true},
        {"a decimetre and a half apart is two", {{2, along(5.45, 0.0), room2}, {3, along(5.60, 0.0), door3}}, false},
        // The same shift at the room's scanner, turned two degrees about it: the door's scanner
        // 14 cm off, and the turn beyond one place's.
        {"one shift, turned apart", {{2, along(5.45, 0.0), room2}, {3, turnedAbout(2.0, 14.45, 0.0) * along(5.45, 0.0), door3}}, false},
        {"one row alone", {{2, along(5.45, 0.0), room2}}, false},
        {"two readings of one cloud", {{2, along(5.45, 0.0), room2}, {2, along(5.45, 0.0), room2}}, false},
        {"a third row elsewhere does not undo two that agree",
         {{2, along(5.45, 0.0), room2}, {1, along(-3.0, 0.0), glm::dvec3(6.0, 0.0, 1.5)}, {3, along(5.45, 0.0), door3}},
         true},
        {"none", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t agreed = sideReadElsewhere(c.readings);
        EXPECT_EQ(agreed >= 0, c.outvoted);
        if (agreed >= 0) {
            EXPECT_NE(c.readings[size_t(agreed)].farCloud, 1u);
        }
    }
}

// The far side read again from its places: named only where the pair fits turned about too and
// the rows across all hold only where they fold the far side.
TEST(LayoutOutvotedBridge, TheFarSideIsNamedOnlyWhereNoWayOfThePairHoldsTheRowsAcross) {
    const SideRowGates gates{0.1, 0.05};
    // A row that held where it started: fitted, a few millimetres, clean both ways.
    SideRowFigures held;
    held.ok = true;
    held.fit = 0.3;
    held.rmse = 0.008;
    held.slidM = 0.004;
    held.turnDeg = 0.01;
    held.free = {0.002, 0.004};
    auto with = [&](auto change) {
        SideRowFigures f = held;
        change(f);
        return f;
    };
    const SideRowFigures slidARoom = with([](SideRowFigures& f) { f.slidM = 5.45; });
    const SideRowFigures slidAlong = with([](SideRowFigures& f) { f.slidM = 0.15; });
    const SideRowFigures turned = with([](SideRowFigures& f) { f.turnDeg = 1.0; });
    const SideRowFigures thin = with([](SideRowFigures& f) { f.fit = 0.06; });
    const SideRowFigures loose = with([](SideRowFigures& f) { f.rmse = 0.07; });
    const SideRowFigures seenThrough = with([](SideRowFigures& f) { f.free = {0.35, 0.02}; });
    const SideRowFigures seenThroughBoth = with([](SideRowFigures& f) { f.free = {0.06, 0.07}; });
    const SideRowFigures lost = with([](SideRowFigures& f) { f.ok = false; });
    const SidePlace twin{turnedAbout(180.0, 0.0, 0.0), true}, otherTwin{turnedAbout(180.0, 4.5, 0.0), true};
    const SidePlace aRoomAlong{along(5.45, 0.0), false}, aDoorAlong{along(0.0, 3.0), false};
    struct Case {
        const char* what;
        std::vector<SidePlace> places;
        std::vector<std::vector<SideRowFigures>> readings;  // per place: the pair, then the rows across
        bool named;
        int32_t folded;
    };
    const Case cases[] = {
        // A house alike turned about, its door scan kept the wrong way round: from the right way
        // the rows across slide onto the fixed room as they did from the layout, and all hold
        // only there, where the far side is folded onto the fixed room.
        {"the pair holds turned about, the rows across only where they fold the side",
         {twin, aRoomAlong},
         {{held, slidARoom, slidARoom}, {held, held, held}},
         true,
         1},
        {"the rows across hold from no turned place, one of them from it", {twin, otherTwin, aRoomAlong},
         {{held, held, slidARoom}, {slidAlong, slidARoom, held}, {held, held, held}}, true, 2},
        // A right far side in a row of alike rooms: its rows slide a room as a whole, and not all
        // of them hold there.
        {"a right far side whose rows slide a room along, not all holding there",
         {twin, aRoomAlong},
         {{held, slidARoom, slidARoom}, {held, held, slidAlong}},
         false,
         -1},
        {"a row across seen through where they slid", {twin, aRoomAlong},
         {{held, slidARoom, slidARoom}, {held, seenThroughBoth, held}}, false, -1},
        // Alike all ways: every row holds from a turned place as well as where they slid.
        {"the rows across hold from a turned place too", {twin, aRoomAlong}, {{held, held, held}, {held, held, held}}, false, 1},
        {"the pair holds from no turned place", {twin, aRoomAlong}, {{slidAlong, held, held}, {held, held, held}}, false, 1},
        {"the pair turned about fits under the overlap gate", {twin, aRoomAlong}, {{thin, slidARoom}, {held, held}}, false, 1},
        {"the pair turned about fits beyond the RMSE gate", {twin, aRoomAlong}, {{loose, slidARoom}, {held, held}}, false, 1},
        {"the scanner saw through the pair turned about", {twin, aRoomAlong}, {{seenThrough, slidARoom}, {held, held}}, false, 1},
        {"the pair's ICP turned about found nothing", {twin, aRoomAlong}, {{lost, slidARoom}, {held, held}}, false, 1},
        {"a row across turns where they slid", {twin, aRoomAlong}, {{held, slidARoom}, {held, turned}}, false, -1},
        {"the pair does not hold where they slid", {twin, aRoomAlong}, {{held, slidARoom}, {slidAlong, held}}, false, -1},
        {"the first of two slid places holding", {twin, aRoomAlong, aDoorAlong},
         {{held, slidARoom}, {held, held}, {held, held}}, true, 1},
        {"no slid place", {twin, otherTwin}, {{held, slidARoom}, {held, slidARoom}}, false, -1},
        {"no rows read", {twin, aRoomAlong}, {{}, {}}, false, -1},
        {"no places", {}, {}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SideVerdict v = sidePlaceVerdict(c.readings, c.places, gates);
        EXPECT_EQ(v.named, c.named);
        EXPECT_EQ(v.folded, c.folded);
    }
}

// The note names the pair left out, how far the rows across read what stands behind it, and every
// cloud behind it.
TEST(LayoutOutvotedBridge, NoteNamesThePairAndTheCloudsBehind) {
    const std::string note = foldedSideNote("room_1_1 - door_1-2", 2, 6.33, {"door_1-2", "room_2_1", "door_main"});
    for (const char* part : {"1 pair left out (room_1_1 - door_1-2)", "fits turned about", "2 pairs across it",
                             "6.3 m from where it put", "3 clouds not placed (door_1-2, room_2_1, door_main)",
                             "Register and solve"})
        EXPECT_NE(note.find(part), std::string::npos) << part << " in: " << note;
    EXPECT_NE(foldedSideNote("a - b", 2, std::nan(""), {"b"}).find("elsewhere than where it put"), std::string::npos);
    EXPECT_EQ(foldedSideNote("a - b", 2, 5.0, {}), "");
}

// A far side read on a thread stops between two readings once it is told to (a Cancel): no
// reading follows, and what it read is not whole and names nothing. One never stopped reads as
// one read without being told anything, the share it tells rising and never past one.
TEST(LayoutOutvotedBridge, AFarSideReadingStopsBetweenTwoReadings) {
    const testscene::Room room = testscene::furnishedRoom();
    const glm::dvec3 a(2.0, 2.0, 1.5), b(5.0, 3.5, 1.5);
    const std::vector<SideScan> near{{testscene::scan(room, a, 180, 60, 0.002, 1), a}};
    const std::vector<SideScan> far{{testscene::scan(room, b, 180, 60, 0.002, 2), b}};
    const std::vector<SideRow> rows{{0, 0}};
    // Slid places that stay places of their own: one the pair's ICP takes back where the side
    // stands is no place, and nothing would be read from it.
    const std::vector<glm::dmat4> slid{along(0.3, 0.0), turnedAbout(90.0, 4.0, 3.0), turnedAbout(-90.0, 4.0, 3.0),
                                       turnedAbout(45.0, 4.0, 3.0)};
    const SideRowGates gates{0.1, 0.05};
    const SideReread untold = rereadFarSide(near, far, rows, slid, gates);
    ASSERT_TRUE(untold.whole);
    ASSERT_FALSE(untold.places.empty());
    struct Case {
        const char* what;
        int stopAt;  // the tick that stops it; -1 none
    };
    const Case cases[] = {{"stopped before its first reading", 0}, {"stopped after three", 3}, {"never stopped", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ticks = 0;
        float last = -1.0f;
        bool rising = true;
        const SideReread r = rereadFarSide(near, far, rows, slid, gates, [&](float share) {
            rising = rising && share >= last && share <= 1.0f;
            last = share;
            return c.stopAt < 0 || ticks++ < c.stopAt;
        });
        EXPECT_TRUE(rising);
        if (c.stopAt >= 0) {
            EXPECT_FALSE(r.whole);
            EXPECT_FALSE(r.verdict.named);
            EXPECT_EQ(ticks, c.stopAt + 1) << "no reading after the stop";
            continue;
        }
        EXPECT_TRUE(r.whole);
        EXPECT_EQ(r.verdict.named, untold.verdict.named);
        EXPECT_EQ(r.verdict.folded, untold.verdict.folded);
        ASSERT_EQ(r.places.size(), untold.places.size());
        ASSERT_EQ(r.readings.size(), untold.readings.size());
        for (size_t p = 0; p < r.readings.size(); ++p) {
            ASSERT_EQ(r.readings[p].size(), untold.readings[p].size());
            for (size_t k = 0; k < r.readings[p].size(); ++k) {
                EXPECT_NEAR(r.readings[p][k].fit, untold.readings[p][k].fit, 1e-6);
                EXPECT_NEAR(r.readings[p][k].slidM, untold.readings[p][k].slidM, 1e-6);
            }
        }
    }
}

// The far side is read only as far as its verdict needs: the same verdict as every row read from
// every place, the turned places settled only where every row holds from a slid one.
TEST(LayoutOutvotedBridge, AFarSideIsReadOnlyAsFarAsItsVerdictNeeds) {
    const testscene::Room furnished = testscene::furnishedRoom();
    // Empty, the room fits itself turned half about its middle.
    const testscene::Room bare{furnished.shell, {}};
    const glm::dvec3 a(2.0, 2.0, 1.5), b(5.0, 3.5, 1.5), c(6.0, 2.0, 1.5), d(2.5, 4.0, 1.5);
    const SideRowGates gates{0.1, 0.05};
    struct Case {
        const char* what;
        const testscene::Room* room;
        std::vector<glm::dmat4> slid;
        bool twoRows;
        bool turnedSettled;
    };
    const Case cases[] = {
        {"no slid place holds the side", &furnished, {turnedAbout(90.0, 4.0, 3.0), turnedAbout(-90.0, 4.0, 3.0)}, false, false},
        {"rows across from no slid place hold", &furnished, {along(0.3, 0.0), turnedAbout(90.0, 4.0, 3.0)}, true, false},
        {"every slid move taken back where the side stands", &furnished, {along(0.2, 0.0)}, true, false},
        {"the side holds turned about as it is slid", &bare, {turnedAbout(180.0, 4.0, 3.0)}, false, true},
        {"the rows across hold turned about too", &bare, {turnedAbout(90.0, 4.0, 3.0), turnedAbout(180.0, 4.0, 3.0)}, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<SideScan> near{{testscene::scan(*k.room, a, 180, 60, 0.002, 1), a}};
        std::vector<SideScan> far{{testscene::scan(*k.room, b, 180, 60, 0.002, 2), b}};
        std::vector<SideRow> rows{{0, 0}};
        if (k.twoRows) {
            near.push_back({testscene::scan(*k.room, d, 180, 60, 0.002, 3), d});
            far.push_back({testscene::scan(*k.room, c, 180, 60, 0.002, 4), c});
            rows.push_back({1, 1});
        }
        // Every row read from every place.
        const std::vector<SidePlace> places = sidePlaces(near, far, rows.front(), k.slid);
        std::vector<std::vector<SideRowFigures>> readings;
        for (const SidePlace& p : places) {
            readings.emplace_back();
            for (const SideRow& r : rows) readings.back().push_back(readSideRow(near[size_t(r.near)], far[size_t(r.far)], p.move));
        }
        const SideVerdict every = sidePlaceVerdict(readings, places, gates);
        const SideReread r = rereadFarSide(near, far, rows, k.slid, gates);
        ASSERT_TRUE(r.whole);
        EXPECT_EQ(r.verdict.named, every.named);
        EXPECT_EQ(r.verdict.folded, every.folded);
        const bool turned = std::any_of(r.places.begin(), r.places.end(), [](const SidePlace& p) { return p.turned; });
        EXPECT_EQ(turned, k.turnedSettled);
        size_t read = 0;
        for (const auto& figs : r.readings) read += figs.size();
        EXPECT_LE(read, places.size() * rows.size());
    }
}
