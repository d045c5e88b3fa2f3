/*
 * Checks the text line that keeps one cloud's settings by writing it with writeCloudLine and
 * reading it back with parseCloudLine. fullCloud supplies a record with many parts set away from
 * their defaults, and the round-trip tests write it, parse the text into a fresh CloudLineData and
 * write that again, so one string comparison covers each written field. The path is not taken from
 * the line: the caller sets it before parsing, and the parts that tie a cloud to others are
 * dropped without it. The remaining tests feed hand-made lines that are cut short, out of range or
 * hold unknown words, to fix how much of such a line is still taken.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "cloudstore/project_cloud_line.h"

using namespace tolm;

namespace {
CloudLineData fullCloud() {
    CloudLineData d;
    d.path = "/scans/st1.las";
    double pose[7] = {1.5, -2.25, 3, 10, 20, 30, 1.0001};
    std::copy(pose, pose + 7, d.pose);
    d.transformLocked = false;
    d.layer = 2;
    d.activePivot = 1;
    // The second pivot has no name on purpose: it must come out as the placeholder "-", or the
    // numbers after it would move up one word.
    d.pivots = {{"Station 1", {1, 2, 3}}, {"", {4, 5, 6}}};
    // Far too small to matter as a distance, but not zero, so the shift part has to be written and
    // has to keep its exponent form.
    d.shift[2] = 1e-12;
    d.bundleFollow = true;
    d.guided = "1 2 3 4 pairA 0 7";
    CloudLineLink link;
    // The space would split the path in two if it were written raw; as a hex word it stays one
    // piece.
    link.otherPath = "/scans/st 2.las";
    link.figures[0] = 0.75;
    link.figures[1] = 0.0125;
    link.rows[3] = 5.5;
    d.links = {link};
    d.style.pointSize = 3.5f;
    d.style.biggerWhenClose = true;
    d.style.opacity = 0.5f;
    d.style.mixingMode = 3;
    d.style.intensityScale = 2;
    d.style.colourByNormal = true;
    d.style.horizontalAngle = 35;
    d.alike = true;
    return d;
}
}  // namespace

TEST(CloudLine, HexWords) {
    EXPECT_EQ(hexWord("Station 1"), "53746174696f6e2031");
    EXPECT_EQ(hexWord(""), "-");
    std::string out;
    EXPECT_TRUE(unhexWord("53746174696f6e2031", &out));
    EXPECT_EQ(out, "Station 1");
    EXPECT_TRUE(unhexWord("414", &out));  // odd last digit ignored
    EXPECT_EQ(out, "A");
    EXPECT_FALSE(unhexWord("zz", &out));
}

TEST(CloudLine, WritesEveryPartAndReadsItBack) {
    CloudLineData d = fullCloud();
    std::string line = writeCloudLine(d, false);
    // Without quotes or backslashes the line can stand inside a quoted string with no escaping.
    EXPECT_EQ(line.find('"'), std::string::npos);
    EXPECT_EQ(line.find('\\'), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The
    // order it fixes is seven pose values, two flags (both 0 here), layer 2, active pivot 1, the
    // pivot count 2, then a name and three coordinates for each pivot.
    EXPECT_EQ(
        line.rfind(
            "1.5 -2.25 3 10 20 30 1.0001 0 0 2 1 2 53746174696f6e2031 1 2 3 - 4 5 6 shift 0 0 1e-12 glock 1 "
            "guided 1 2 3 4 pairA 0 7 link ",
            0),
        0u)
        << line;
    // Last, after the style: a reader that does not know the word still reads all before it.
    EXPECT_NE(line.find(" pstyle 3.5 1 8 1 0.5 3 0.5 0 2 1 0 35 alike 1"), std::string::npos) << line;

    CloudLineData back;
    back.path = d.path;
    // Starts as the opposite of what was written, so the check below passes only if the parser
    // really sets it.
    bool visible = true;
    ASSERT_TRUE(parseCloudLine(line, back, &visible));
    EXPECT_FALSE(visible);
    EXPECT_EQ(writeCloudLine(back, false), line);
    EXPECT_TRUE(back.styleRead);
    EXPECT_TRUE(back.filtersRead);
    EXPECT_TRUE(back.alike);
    ASSERT_EQ(back.links.size(), 1u);
    EXPECT_EQ(back.links[0].otherPath, "/scans/st 2.las");
}

// The registration state comes last, after "alike": a line without it (an older project)
// reads as before, and a reader that stops at the word it does not know has read all else.
TEST(CloudLine, SolveStateIsTheLastWord) {
    CloudLineData d = fullCloud();
    // Written while the solve state still has its defaults; the exact comparison below then shows
    // that the defaults add no word at all and that setting them changes nothing earlier in the
    // line.
    const std::string before = writeCloudLine(d, true);
    d.solveState = 2;
    d.solveComponent = 3;
    d.regFixed = true;
    const std::string line = writeCloudLine(d, true);
    EXPECT_EQ(line, before + " solve 2 3 1");
    CloudLineData back;
    back.path = d.path;
    ASSERT_TRUE(parseCloudLine(line, back, nullptr));
    EXPECT_EQ(back.solveState, 2);
    EXPECT_EQ(back.solveComponent, 3);
    EXPECT_TRUE(back.regFixed);
    EXPECT_TRUE(back.alike);
    CloudLineData old;
    old.path = d.path;
    ASSERT_TRUE(parseCloudLine(before, old, nullptr));
    EXPECT_EQ(old.solveState, -1);
    EXPECT_FALSE(old.regFixed);
    // Fixed alone (no solve yet), and a state out of range read as none.
    CloudLineData fixedOnly;
    // The fixed flag alone is enough for the part to be written, with -1 for no state and 0 for
    // the component.
    fixedOnly.regFixed = true;
    EXPECT_NE(writeCloudLine(fixedOnly, true).find(" solve -1 0 1"), std::string::npos);
    CloudLineData odd;
    // Bad numbers do not fail the line: state 99 falls back to -1 and component -4 to 0.
    ASSERT_TRUE(parseCloudLine(before + " solve 99 -4 0", odd, nullptr));
    EXPECT_EQ(odd.solveState, -1);
    EXPECT_EQ(odd.solveComponent, 0);
}

// A running guided registration's doubted joins come after the solve state, each with the cloud
// it joins, its two flags and its text; without a path, or with a word that is not hex, none is
// kept.
TEST(CloudLine, GuidedDoubtsComeLast) {
    CloudLineData d = fullCloud();
    d.solveState = 2;
    const std::string before = writeCloudLine(d, true);
    // Empty poses and a false last flag keep the gtwin and gseen words out, so the expected text
    // below holds gdoubt parts alone.
    d.guidedDoubts = {{"/scans/st 2.las", true, false, "b onto a (twin ambiguity)", {}, false},
                      {"/scans/st 3.las", false, true, "c onto a (its RMSE is 2.3 cm)", {}, false}};
    const std::string line = writeCloudLine(d, true);
    EXPECT_EQ(line, before + " gdoubt " + hexWord("/scans/st 2.las") + " 1 0 " +
                        hexWord("b onto a (twin ambiguity)") + " gdoubt " + hexWord("/scans/st 3.las") +
                        " 0 1 " + hexWord("c onto a (its RMSE is 2.3 cm)"));
    CloudLineData back;
    back.path = d.path;
    ASSERT_TRUE(parseCloudLine(line, back, nullptr));
    EXPECT_EQ(writeCloudLine(back, true), line);
    ASSERT_EQ(back.guidedDoubts.size(), 2u);
    EXPECT_TRUE(back.guidedDoubts[1].looseFit);
    EXPECT_EQ(back.guidedDoubts[1].text, "c onto a (its RMSE is 2.3 cm)");
    // No path is set here, so the same line parses but gives no doubts.
    CloudLineData none;
    ASSERT_TRUE(parseCloudLine(line, none, nullptr));
    EXPECT_TRUE(none.guidedDoubts.empty());
    CloudLineData broken;
    broken.path = d.path;
    // "4x" is not a hex word. The doubt is dropped, while the solve state read before it stays.
    ASSERT_TRUE(parseCloudLine(before + " gdoubt 4x 1 0 41", broken, nullptr));
    EXPECT_TRUE(broken.guidedDoubts.empty());
    EXPECT_EQ(broken.solveState, 2);
}

// A twin's other poses follow every doubt, numbered by it: a reader that stops at their word
// has all the doubts, and a list cut short or out of range is dropped alone.
TEST(CloudLine, ATwinsOtherPosesFollowTheDoubts) {
    CloudLineData d = fullCloud();
    std::array<double, 12> turned{};
    // Steps of a quarter from -1 to 1.75 are exact both in binary and as short decimals, so the
    // poses can be compared for equality after the trip through text.
    for (size_t k = 0; k < 12; ++k) turned[k] = 0.25 * double(k) - 1.0;
    d.guidedDoubts = {{"/scans/a.las", false, true, "loose", {}},
                      {"/scans/b.las", true, false, "twin", {turned, turned}, true}};
    const std::string line = writeCloudLine(d, true);
    // The word is followed by the doubt's index, counted from 0, and the number of poses, here two
    // of twelve values each.
    const size_t twin = line.find(" gtwin 1 2 ");
    ASSERT_NE(twin, std::string::npos) << line;
    EXPECT_GT(twin, line.rfind(" gdoubt "));
    // The run's end offered the second again already: said after the twins, by its number.
    EXPECT_GT(line.find(" gseen 1"), twin) << line;
    CloudLineData back;
    back.path = d.path;
    ASSERT_TRUE(parseCloudLine(line, back, nullptr));
    ASSERT_EQ(back.guidedDoubts.size(), 2u);
    EXPECT_FALSE(back.guidedDoubts[0].checkedAgain);
    EXPECT_TRUE(back.guidedDoubts[1].checkedAgain);
    EXPECT_TRUE(back.guidedDoubts[0].otherRelatives.empty());
    ASSERT_EQ(back.guidedDoubts[1].otherRelatives.size(), 2u);
    EXPECT_EQ(back.guidedDoubts[1].otherRelatives[1], turned);
    EXPECT_EQ(writeCloudLine(back, true), line);
    const std::string doubts = line.substr(0, twin);
    // Three ways to be unusable: two poses promised but only two numbers given, index 5 where
    // there are two doubts, and a count of 0. In each case both doubts must survive without poses.
    for (const std::string tail : {" gtwin 1 2 0 1", " gtwin 5 1 0 0 0 0 0 0 0 0 0 0 0 0", " gtwin 1 0"}) {
        CloudLineData cut;
        cut.path = d.path;
        ASSERT_TRUE(parseCloudLine(doubts + tail, cut, nullptr)) << tail;
        ASSERT_EQ(cut.guidedDoubts.size(), 2u) << tail;
        EXPECT_TRUE(cut.guidedDoubts[1].otherRelatives.empty()) << tail;
    }
}

TEST(CloudLine, ZeroShiftIsNotWritten) {
    CloudLineData d;
    EXPECT_EQ(writeCloudLine(d, true).find("shift"), std::string::npos);
    // NaN is not zero, so it counts as a shift and is written rather than silently lost.
    d.shift[0] = NAN;
    EXPECT_NE(writeCloudLine(d, true).find("shift"), std::string::npos);
}

// A line needs seven usable pose values and the two flags after them. Refused here are a seventh
// value of 0, 2e9 or inf, a nan among the others, a line one word short, an empty one and one
// without numbers.
TEST(CloudLine, PoseIsRejectedWhole) {
    for (const char* line : {"0 0 0 0 0 0 0 1 1", "0 0 0 0 0 0 2e9 1 1", "0 0 0 0 0 0 1 1",
                             "0 nan 0 0 0 0 1 1 1", "0 0 0 0 0 0 inf 1 1", "", "a b c"}) {
        CloudLineData d;
        // A marker value: a parser that stored numbers before checking them all would overwrite
        // the 42.
        d.pose[0] = 42;
        EXPECT_FALSE(parseCloudLine(line, d, nullptr)) << line;
        EXPECT_EQ(d.pose[0], 42) << line;
    }
}

// Shows how far a damaged line is still used. The pose stands in every case, but layer and pivots
// are taken together: with 300 pivots announced, or one of two present, the layer stays -1
// although the line says 5. An unknown word ends the reading, so a pstyle after it is not seen,
// and a nan inside the style rejects the style while layer and pivot stay.
TEST(CloudLine, PartialLines) {
    struct Case {
        const char* line;
        size_t pivots;
        int32_t layer;
        bool styleRead;
    } cases[] = {
        {"1 2 3 0 0 0 1 1 1", 0, -1, false},                 // pose only
        {"1 2 3 0 0 0 1 1 1 5 0 300", 0, -1, false},         // more than 256 pivots
        {"1 2 3 0 0 0 1 1 1 5 0 2 41 1 2 3", 0, -1, false},  // one of two pivots
        {"1 2 3 0 0 0 1 1 1 5 0 1 41 1 2 3 pstyle 1 0 1 1 1 1 1 0 0 0 0 1", 1, 5, true},
        {"1 2 3 0 0 0 1 1 1 5 0 1 41 1 2 3 whatever pstyle 1 0 1 1 1 1 1 0 0 0 0 1", 1, 5, false},
        {"1 2 3 0 0 0 1 1 1 5 0 1 41 1 2 3 pstyle 1 0 nan 1 1 1 1 0 0 0 0 1", 1, 5, false},
    };
    for (const Case& c : cases) {
        CloudLineData d;
        d.path = "/x.las";
        ASSERT_TRUE(parseCloudLine(c.line, d, nullptr)) << c.line;
        EXPECT_EQ(d.pose[0], 1) << c.line;
        EXPECT_EQ(d.pivots.size(), c.pivots) << c.line;
        EXPECT_EQ(d.layer, c.layer) << c.line;
        EXPECT_EQ(d.styleRead, c.styleRead) << c.line;
    }
}

TEST(CloudLine, StyleIsClampedAndActivePivotChecked) {
    CloudLineData d;
    d.path = "/x.las";
    // Nearly every limit is hit in one line: size 100 becomes 64, base distance 0.001 and opacity
    // 0 become 0.05, mixing mode 9 becomes 5, glow 2 becomes 1, intensity scale -3 becomes 0 and
    // angle 120 becomes 89. Active pivot 9 has no entry among the one pivot given, so it becomes
    // -1 instead of being clamped.
    ASSERT_TRUE(parseCloudLine("0 0 0 0 0 0 1 1 1 -1 9 1 - 0 0 0 pstyle 100 1 0.001 0 0 9 2 1 -3 1 1 120", d,
                               nullptr));
    EXPECT_EQ(d.activePivot, -1);
    EXPECT_EQ(d.style.pointSize, 64.0f);
    EXPECT_FLOAT_EQ(d.style.baseDistance, 0.05f);
    EXPECT_FLOAT_EQ(d.style.opacity, 0.05f);
    EXPECT_EQ(d.style.mixingMode, 5);
    EXPECT_EQ(d.style.glowAmount, 1.0f);
    EXPECT_EQ(d.style.intensityScale, 0);
    EXPECT_EQ(d.style.horizontalAngle, 89.0f);
}

TEST(CloudLine, LinksAndGuidedNeedAPath) {
    // The guided text is the seven words after its name, and the link is a hex path (41 is "A"),
    // two figures and twelve row values. Both are well formed, so only the missing path can
    // explain their absence in the first parse.
    const char* line =
        "0 0 0 0 0 0 1 1 1 -1 -1 0 guided 1 2 3 4 queue 999 0 link 41 1 2 1 0 0 0 0 1 0 0 0 0 1 0";
    CloudLineData none;
    ASSERT_TRUE(parseCloudLine(line, none, nullptr));
    EXPECT_TRUE(none.guided.empty());
    EXPECT_TRUE(none.links.empty());
    CloudLineData with;
    with.path = "/a.las";
    ASSERT_TRUE(parseCloudLine(line, with, nullptr));
    EXPECT_EQ(with.guided, "1 2 3 4 queue 999 0");
    ASSERT_EQ(with.links.size(), 1u);
    EXPECT_EQ(with.links[0].otherPath, "A");
    EXPECT_EQ(with.links[0].figures[1], 2);
}
