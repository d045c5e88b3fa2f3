/*
 * Checks the saved forms of window layouts: the layouts file, with a header, the current layout's
 * name and one block per layout, and the compact key:value text for panel flags. Layouts are
 * written, parsed and written again, so both directions must agree. Damaged input is fed in as
 * well, to fix what is skipped, cut or clamped. Parsing panel flags changes only what the text
 * names, so a fresh PanelFlagValues supplies the rest.
 */
#include <gtest/gtest.h>

#include "shell/layouts_file.h"

using namespace tolm;

TEST(LayoutsFile, RoundTripKeepsIniTextByteForByte) {
    std::vector<Layout> in(3);
    // The ini text holds lines that look like a new block. They must be read by the byte count in
    // ini=, not by searching for [layout], or a layout called "fake" would appear.
    in[0] = {"Survey", "[Window][Open]\nPos=0,0\n\n[layout]\nname=fake\n", "spectator:1", "12:1", 1};
    in[1] = {"Empty ini", "", "", "", 0};
    in[2] = {"Views", "x\r\ny", "open:0", "", 0b1011};
    std::string text = formatLayoutsFile(in, 2);
    // rfind with position 0 tests for a prefix. Index 2 is stored as the name Views.
    EXPECT_EQ(text.rfind("NIRPO-LAYOUTS 1\ncurrent=Views\n[layout]\nname=Survey\n", 0), 0u);

    std::vector<Layout> out;
    // Neither a valid index nor the -1 for no match, so a parser that left it unset would show.
    int current = -5;
    ASSERT_TRUE(parseLayoutsFile(text, out, current));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(current, 2);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].name, in[i].name);
        EXPECT_EQ(out[i].ini, in[i].ini);
        EXPECT_EQ(out[i].panels, in[i].panels);
        EXPECT_EQ(out[i].secs, in[i].secs);
        EXPECT_EQ(out[i].views, in[i].views);
    }
    EXPECT_EQ(formatLayoutsFile(out, current), text);
}

TEST(LayoutsFile, WindowsLineEndsAndCurrentName) {
    // ini=3 covers just "abc"; the line end after it belongs to the file, not to the ini text.
    std::string text =
        "NIRPO-LAYOUTS 1\r\ncurrent=A\r\n[layout]\r\nname=A\r\npanels=p\r\nsecs=\r\nviews=1\r\nini=3\r\nabc\r\n"
        "[layout]\nname=A\npanels=\nsecs=\nviews=0\nini=0\n\n";
    std::vector<Layout> out;
    int current = -1;
    ASSERT_TRUE(parseLayoutsFile(text, out, current));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ini, "abc");
    EXPECT_EQ(current, 1);  // two layouts of that name: the later one

    ASSERT_TRUE(parseLayoutsFile("NIRPO-LAYOUTS 1\ncurrent=none\n[layout]\nname=B\npanels=\nsecs=\nviews=0\nini=0\n\n",
                                 out, current));
    EXPECT_EQ(current, -1);
    // A wrong first line fails the whole parse and also clears the layout left in out by the call
    // before.
    EXPECT_FALSE(parseLayoutsFile("something else\n", out, current));
    EXPECT_TRUE(out.empty());
}

TEST(LayoutsFile, BadBlocksAreSkippedAndTheRestKept) {
    std::string text =
        "NIRPO-LAYOUTS 1\n"
        "[layout]\nname=First\npanels=\nsecs=\nviews=0\nini=0\n\n"
        "[layout]\nname=Broken\npanels=\nviews=0\n"              // "secs=" missing
        "[layout]\nname=\npanels=\nsecs=\nviews=0\nini=2\nxx\n"  // nameless
        "[layout]\nname=Last\npanels=\nsecs=\nviews=2\nini=999\nshort";
    std::vector<Layout> out;
    int current = 0;
    // Bad blocks do not fail the file; the return value still says it was a layouts file.
    ASSERT_TRUE(parseLayoutsFile(text, out, current));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "First");
    EXPECT_EQ(out[1].name, "Last");
    EXPECT_EQ(out[1].ini, "short");  // the count is cut to the bytes left
}

TEST(PanelFlags, FormatHasThirtyPairsAndReadsBack) {
    PanelFlagValues v;
    v.beta = true;
    v.lod = 40;
    v.winx = -1920;
    v.winw = 1600;
    v.skin = 0;
    std::string t = formatPanelFlags(v);
    EXPECT_EQ(std::count(t.begin(), t.end(), ':'), 30);
    EXPECT_EQ(t.rfind("spectator:1,workplane:1,", 0), 0u);
    // Starts from the defaults, where posGiven is false; reading winx turns it on, which a
    // negative position on a left-hand monitor needs too.
    PanelFlagValues back;
    parsePanelFlags(t, back);
    EXPECT_TRUE(back.beta);
    EXPECT_EQ(back.lod, 40);
    EXPECT_EQ(back.winx, -1920);
    EXPECT_TRUE(back.posGiven);
    EXPECT_EQ(back.winw, 1600);
    EXPECT_EQ(back.skin, 0);
}

TEST(PanelFlags, ClampsOldKeysAndBrokenText) {
    struct Case {
        const char* text;
        int lod, budget, memguard, skin;
        // Values are held to 1-100 for lod, 1-5000 for budget and 0-2 for memguard, but skin 2
        // reads as 0. Both old keys set open. After the piece without a colon, lod:60 has no
        // effect and 50 stays.
        bool open;
    } cases[] = {
        {"lod:0,budget:0,memguard:-3", 1, 1, 0, 1, true},
        {"lod:250,budget:9000,memguard:7,skin:2", 100, 5000, 2, 0, true},
        {"opensave:0", 100, 5000, 1, 1, false},
        {"openv2:0,lod:50,broken,lod:60", 50, 5000, 1, 1, false},
    };
    for (const Case& c : cases) {
        PanelFlagValues v;
        parsePanelFlags(c.text, v);
        EXPECT_EQ(v.lod, c.lod) << c.text;
        EXPECT_EQ(v.budget, c.budget) << c.text;
        EXPECT_EQ(v.memguard, c.memguard) << c.text;
        EXPECT_EQ(v.skin, c.skin) << c.text;
        EXPECT_EQ(v.open, c.open) << c.text;
    }
    PanelFlagValues v;
    parsePanelFlags("layers:0,layerpanel:0", v);
    EXPECT_FALSE(v.section);  // "layers" is the Section panel
    EXPECT_FALSE(v.layerpanel);
    EXPECT_FALSE(v.posGiven);
}
