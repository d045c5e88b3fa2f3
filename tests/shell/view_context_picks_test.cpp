/*
 * Checks the logic behind the 3D view's context menu: which pivot or connection a click hits,
 * which clouds would move, how links are made and removed, and the menu and status texts. Picking
 * works on marks already projected to pixels, so no camera is needed. Linking changes the caller's
 * list in place, and its test builds on the links left by earlier steps, so the order of those
 * steps matters. The outcome of a link call then feeds the status text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "shell/view_context_picks.h"

namespace {
// Has the members linkClouds fills in. Overlap and rmse start at 0 so that the -1 seen later must
// come from linkClouds.
struct Link {
    uint64_t idA = 0, idB = 0;
    glm::dmat4 relative{1.0};
    double overlap = 0.0, rmse = 0.0;
};
}  // namespace

TEST(ContextPicks, PivotPickNearestWithinTwelvePixels) {
    struct Case {
        const char* name;
        std::vector<tolm::PivotMark> marks;
        glm::vec2 click;
        // 0 means no pivot was hit, so it cannot serve as a cloud id.
        uint64_t expected;
    };
    // A cloud may have several marks. In the last case id 2 appears twice, and its mark 1.4 px
    // from the click beats the 10 px of cloud 1.
    const std::vector<Case> cases = {
        {"none near", {{1, {100, 100}, true}}, {120, 100}, 0},
        {"exactly 12 px is out", {{1, {112, 100}, true}}, {100, 100}, 0},
        {"inside", {{1, {111, 100}, true}}, {100, 100}, 1},
        {"nearest wins", {{1, {108, 100}, true}, {2, {103, 100}, true}}, {100, 100}, 2},
        {"tie goes to the first met", {{1, {105, 100}, true}, {2, {95, 100}, true}}, {100, 100}, 1},
        {"behind the camera is skipped", {{1, {100, 100}, false}, {2, {106, 100}, true}}, {100, 100}, 2},
        {"a named pivot of a later cloud", {{1, {110, 100}, true}, {2, {200, 200}, true}, {2, {101, 101}, true}},
         {100, 100}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::pickPivot(c.marks, c.click), c.expected) << c.name;
}

TEST(ContextPicks, ConnectionPickWithinSevenPixels) {
    struct Case {
        const char* name;
        std::vector<tolm::ConnectionMark> marks;
        glm::vec2 click;
        // An index into the marks, not a cloud id; -1 means no hit.
        int expected;
    };
    // Distance is taken to the segment, not to the endless line: a click at 106 is 6 px from the
    // end at 100. A segment of zero length has no direction to project on and is measured as a
    // point, 4 px away here.
    const std::vector<Case> cases = {
        {"on the segment", {{1, 2, {0, 0}, {100, 0}, true}}, {50, 6}, 0},
        {"7 px is out", {{1, 2, {0, 0}, {100, 0}, true}}, {50, 7}, -1},
        {"past the end measures to the end", {{1, 2, {0, 0}, {100, 0}, true}}, {106, 0}, 0},
        {"degenerate segment", {{1, 2, {10, 10}, {10, 10}, true}}, {14, 10}, 0},
        {"nearest of two", {{1, 2, {0, 0}, {100, 0}, true}, {3, 4, {0, 5}, {100, 5}, true}}, {50, 4}, 1},
        {"end behind the camera", {{1, 2, {0, 0}, {100, 0}, false}}, {50, 0}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::pickConnection(c.marks, c.click), c.expected) << c.name;
}

TEST(ContextPicks, MovingList) {
    struct Case {
        std::vector<uint64_t> selected;
        uint64_t target, active;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {{}, 2, 1, {1}},          // nothing selected: the active cloud
        {{}, 2, 2, {}},           // the target itself active
        {{2}, 2, 1, {1}},         // only the target selected: the active cloud
        {{3, 1, 2}, 2, 1, {3, 1}},  // selection order, target left out
        {{}, 2, 0, {}},           // no active cloud
    };
    // The target never moves onto itself. The active cloud is used only when the selection without
    // the target is empty, and an active id of 0 adds nothing.
    for (const Case& c : cases) EXPECT_EQ(tolm::movingClouds(c.selected, c.target, c.active), c.expected);
}

TEST(ContextPicks, LinkingCountsAndMessages) {
    std::vector<Link> links;
    glm::dmat4 tA = glm::translate(glm::dmat4(1.0), glm::dvec3(1, 0, 0));
    glm::dmat4 tB = glm::translate(glm::dmat4(1.0), glm::dvec3(0, 2, 0));
    // Plays the part of the open clouds: ids 1 to 3 have a pose, and any other returns false
    // without writing to out.
    auto transformOf = [&](uint64_t id, glm::dmat4* out) {
        if (id == 1) *out = tA;
        else if (id == 2) *out = tB;
        else if (id == 3) *out = glm::dmat4(1.0);
        else return false;
        return true;
    };
    tolm::LinkOutcome o = tolm::linkClouds(links, {1}, 2, transformOf);
    EXPECT_EQ(o.linked, 1);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].idA, 1u);
    EXPECT_EQ(links[0].idB, 2u);
    // -1 marks a link made without aligning, so there is no measured overlap or error to show.
    EXPECT_DOUBLE_EQ(links[0].overlap, -1.0);
    EXPECT_DOUBLE_EQ(links[0].rmse, -1.0);
    // The stored offset is B as seen from A: (0, 2, 0) minus (1, 0, 0) gives (-1, 2, 0).
    EXPECT_EQ(glm::dvec3(links[0].relative[3]), glm::dvec3(-1, 2, 0));
    EXPECT_EQ(tolm::linkStatusText(o, 1, "B"),
              "1 cloud linked to 'B' where they stand (not aligned) -- one locked bundle now; the magenta line is the link");

    // The second time it says it is connected, in the singular.
    o = tolm::linkClouds(links, {1}, 2, transformOf);
    EXPECT_EQ(o.linked, 0);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(tolm::linkStatusText(o, 1, "B"), "Nothing linked: the selected cloud is already connected to 'B'");
    // The count passed in picks singular or plural; the outcome itself is the same as above.
    EXPECT_EQ(tolm::linkStatusText(o, 2, "B"), "Nothing linked: the selected clouds are already connected to 'B'");

    // Three listed, one linked already (the other way round), one not open.
    links.push_back(Link{2, 3});
    o = tolm::linkClouds(links, {1, 3, 9}, 2, transformOf);
    EXPECT_EQ(o.linked, 0);
    // 1-2 and 2-3 both count, whichever way round they are stored. Cloud 9 has no pose and is
    // counted neither as linked nor as already connected.
    EXPECT_EQ(o.already, 2);
    o = tolm::linkClouds(links, {9}, 1, transformOf);
    EXPECT_EQ(o.linked + o.already, 0);
    std::vector<Link> fresh;
    o = tolm::linkClouds(fresh, {1, 3}, 2, transformOf);
    // With the link of cloud 1 removed, the repeated call adds that one again and finds cloud 3
    // connected, which gives the mixed message.
    fresh.erase(fresh.begin());
    o = tolm::linkClouds(fresh, {1, 3}, 2, transformOf);
    EXPECT_EQ(o.linked, 1);
    EXPECT_EQ(tolm::linkStatusText(o, 2, "B"),
              "1 cloud linked to 'B' where they stand (not aligned) -- one locked bundle now; the magenta line is the "
              "link; the others were connected already");

    // Deleting the connection takes links in both directions.
    links.push_back(Link{2, 1});
    // The list holds 1-2, 2-3 and 2-1; both links between 1 and 2 go and 2-3 remains.
    EXPECT_EQ(tolm::removeConnection(links, 1, 2), 2);
    EXPECT_EQ(links.size(), 1u);
}

TEST(ContextPicks, LabelsCutOnCharacterBoundaries) {
    EXPECT_EQ(tolm::alignItemLabel(false, 1, "B"), "Fine align 1 cloud to 'B'");
    EXPECT_EQ(tolm::alignItemLabel(true, 3, "B"), "Coarse align 3 clouds to 'B'");
    EXPECT_EQ(tolm::lockItemLabel(true, "B"), "Unlock point cloud 'B'");
    EXPECT_EQ(tolm::lockStatusText(true, "B"), "Locked B -- its Transform cannot move");
    EXPECT_EQ(tolm::guidedItemLabel(2, "A", "B"), "Start guided registering with this pair (one cloud onto 'B')");
    // A long name of two-byte characters: the 160-byte label ends on a whole character.
    std::string name;
    // The name alone is 200 bytes, so each label below has to be cut.
    for (int i = 0; i < 100; ++i) name += "\xC3\xA9";  // e acute
    for (const std::string& label : {tolm::lockItemLabel(false, name), tolm::displayOnlyLabel(name),
                                     tolm::alignItemLabel(false, 1, name)}) {
        EXPECT_LE(label.size(), 159u);
        unsigned char last = static_cast<unsigned char>(label.back());
        // 0xA9 is the second byte of the character and values below 0x80 are plain ASCII. Ending
        // on 0xC3 would leave half a character.
        EXPECT_TRUE(last == 0xA9 || last < 0x80) << label.size();
    }
    // This label has to hold two names and gets a larger limit, 199 bytes.
    EXPECT_LE(tolm::deleteConnectionLabel(name, name).size(), 199u);
}
