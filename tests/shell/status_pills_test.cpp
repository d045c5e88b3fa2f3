/*
 * Checks the status strip: statusPills turns a plain StatusInputs into an ordered row of texts
 * with accents, and two helpers give the strip's height and shorten its text. The tests address
 * pills by position. Without VR the order is frame rate, points, tool, snap, layer, selection and
 * VR state; a running headset inserts its timing pill at 3 and tracking at 4, which moves the rest
 * along.
 */
#include <gtest/gtest.h>

#include "shell/status_pills.h"

using namespace tolm;

namespace {
std::vector<std::string> texts(const StatusInputs& in) {
    std::vector<std::string> out;
    for (const StatusPill& p : statusPills(in)) out.push_back(p.text);
    return out;
}
// Stands in for font measuring with 8 px a byte, so a two-byte character counts 16.
float eightPerChar(const std::string& s) { return 8.0f * static_cast<float>(s.size()); }
}  // namespace

TEST(StatusPills, TextsAndAccents) {
    StatusInputs in;
    in.fps = 60.4f;
    // Tool and layer numbers out of range still give a name: 12 shows the last tool, Move, and
    // layer 5 of two shows Walls. Below, tool -1 shows the first, Line.
    in.drawTool = 12;
    in.layerNames = {"0", "Walls"};
    in.activeLayer = 5;
    EXPECT_EQ(texts(in), (std::vector<std::string>{"60 FPS", "no cloud", "Move", "snap:off", "layer:Walls", "sel:0",
                                                   "VR off"}));
    EXPECT_EQ(statusPills(in)[0].accent, PillAccent::Yellow);

    in.drawTool = -1;
    in.hasCloud = true;
    in.points = 2500000;
    // Three of the snap bits are set, and each adds its letter.
    in.snapBits = 0b10101;
    in.layerNames.clear();
    in.selectedPoints = 3;
    in.fps = 30;
    auto p = statusPills(in);
    EXPECT_EQ(texts(in), (std::vector<std::string>{"30 FPS", "2.50M pts", "Line", "snap:VMP", "layer:", "sel:3",
                                                   "VR off"}));
    EXPECT_EQ(p[0].accent, PillAccent::Red);
    EXPECT_EQ(p[3].accent, PillAccent::Green);
    EXPECT_EQ(p[5].accent, PillAccent::Cyan);

    // Nine clouds open: the pill counts them all and says so.
    in.clouds = 1;
    EXPECT_EQ(statusPills(in)[1].text, "2.50M pts");
    in.clouds = 9;
    in.points = 22500000;
    EXPECT_EQ(statusPills(in)[1].text, "22.50M pts in 9 clouds");
}

// While drawing with the mouse the pill names the mouse's tool, not the VR controller's.
TEST(StatusPills, ToolPillNamesTheToolInUse) {
    struct Case {
        int vrTool, mouseTool;
        // A mouse tool of -1 means none, and the VR tool is shown. Number 8 is Move for the
        // controller but Meas for the mouse, so the two cannot share one name table.
        const char* pill;
    } cases[] = {{0, -1, "Line"}, {8, -1, "Move"}, {0, 5, "Dim"}, {8, 0, "Line"}, {0, 8, "Meas"}, {0, 9, "Info"}};
    for (const Case& c : cases) {
        StatusInputs in;
        in.drawTool = c.vrTool;
        in.mouseTool = c.mouseTool;
        EXPECT_EQ(statusPills(in)[2].text, c.pill) << c.vrTool << " " << c.mouseTool;
    }
}

TEST(StatusPills, VrTimingAndTracking) {
    struct Case {
        uint32_t dropouts;
        bool tracked;
        float untracked;
        const char* text;
        PillAccent accent;
    } cases[] = {
        {0, true, 0.0f, "6DoF ok", PillAccent::Green},
        {1, true, 0.5f, "6DoF ok (1 drop)", PillAccent::Green},
        {3, true, 2.0f, "6DoF ok (3 drops)", PillAccent::Yellow},
        {3, false, 2.0f, "6DoF LOST", PillAccent::Red},
    };
    for (const Case& c : cases) {
        StatusInputs in;
        in.vrRunning = true;
        in.vrFrameMs = 4.21f;
        in.vrPeakMs = 12.0f;
        in.vrDropouts = c.dropouts;
        in.vrTracked = c.tracked;
        in.vrUntrackedPct = c.untracked;
        auto p = statusPills(in);
        ASSERT_GE(p.size(), 5u);
        EXPECT_EQ(p[3].text, "VR 4.2 ms (peak 12.0)");
        // The peak of 12 ms makes the pill red although the frame time shown is only 4.2 ms.
        EXPECT_EQ(p[3].accent, PillAccent::Red);
        EXPECT_EQ(p[4].text, c.text);
        EXPECT_EQ(p[4].accent, c.accent);
        EXPECT_EQ(p.back().text, "VR ON");
    }
    StatusInputs v;
    v.vrRunning = true;
    v.vrVirtual = true;
    v.vrPeakMs = 4.0f;
    auto p = statusPills(v);
    EXPECT_EQ(p[3].text.rfind("vVR ", 0), 0u);
    EXPECT_EQ(p[3].accent, PillAccent::Green);
    EXPECT_EQ(p[4].text.rfind("snap:", 0), 0u);  // no tracking pill in virtual mode
}

TEST(StatusPills, StripHeightAndFittedStatus) {
    std::vector<ProgressRow> rows(2);
    rows[1].detail = "step 2";
    EXPECT_FLOAT_EQ(statusStripHeight(16, 24, 5, {}), 34);
    EXPECT_FLOAT_EQ(statusStripHeight(16, 24, 5, rows), 34 + 2 * 29 + 21);

    EXPECT_EQ(fitStatusText("short", 100, eightPerChar), "short");
    // 80 px hold ten characters: three go to the dots and seven to the text, including the space
    // before them.
    EXPECT_EQ(fitStatusText("a long status text", 80, eightPerChar), "a long ...");
    // 24 px would hold the dots alone, so nothing is shown.
    EXPECT_EQ(fitStatusText("anything", 24, eightPerChar), "");
    // Never half of a UTF-8 character.
    std::string cut = fitStatusText("ab\xC3\xA9\xC3\xA9\xC3\xA9xyz", 56, eightPerChar);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // A byte with both top bits set begins a multi-byte character; right before the dots it would
    // mean the rest was cut away.
    EXPECT_NE(static_cast<unsigned char>(cut[cut.size() - 4]) & 0xC0, 0xC0u);
}
