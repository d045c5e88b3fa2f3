/*
 * Checks the text forms of colour scales, GUI colours, recent files and panel states by passing
 * values and hand-written text through their parsers and writers and comparing what comes out.
 * Scales and recent lists are plain values held by the test. Colour overrides, accents and section
 * states are shared objects reached through functions without arguments, so those tests reset them
 * to keep entries from leaking into another test. The recent files test also goes to disk, in a
 * temporary folder named after the process id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/writes_behind.h"
#include "shell/gui_colours_file.h"
#include "shell/panel_states.h"
#include "shell/recent_files.h"
#include "shell/scales_file.h"

namespace fs = std::filesystem;
using namespace tolm;

TEST(ScalesFile, RoundTripAndStopLimits) {
    ColourScale a{"Custom", {{0, 0.05f, 0.05f, 0.35f}, {0.35f, 0.1f, 0.75f, 0.9f}, {1, 0.85f, 0.1f, 0.1f}}};
    ColourScale eight{"Eight", {}};
    // Positions run from 0/7 to 7/7, so the scale is valid but has two stops more than the six
    // that survive the round trip.
    for (int i = 0; i < 8; ++i) eight.stops.push_back({i / 7.0f, 1, 1, 1});
    std::string text = formatScalesFile({a, eight});
    // With start position 0, rfind can match only at index 0, which makes this a prefix test; the
    // text of the second scale is left unpinned.
    EXPECT_EQ(text.rfind("NIRPO-SCALES 1\n[scale]\nname=Custom\nstops=3\n0 0.05 0.05 0.35\n0.35 0.1 0.75 0.9\n", 0),
              0u);
    auto back = parseScalesFile(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].stops.size(), 3u);
    EXPECT_FLOAT_EQ(back[0].stops[1].g, 0.75f);
    EXPECT_EQ(back[1].stops.size(), 6u);  // the shaders take six
}

TEST(ScalesFile, BadInput) {
    // Too few stops and an empty name are dropped: nothing usable.
    EXPECT_TRUE(parseScalesFile("NIRPO-SCALES 1\n[scale]\nname=One\nstops=1\n0 1 1 1\n"
                                "[scale]\nname=\nstops=2\n0 0 0 0\n1 1 1 1\n")
                    .empty());
    EXPECT_TRUE(parseScalesFile("not scales\n[scale]\nname=A\nstops=2\n0 0 0 0\n1 1 1 1\n").empty());

    // A count of 9 reads six lines; a "[scale]" among the rest starts the next scale.
    std::string nine = "NIRPO-SCALES 1\r\n[scale]\r\nname=A\r\nstops=9\r\n";
    // Each line is position, r, g, b. The 1.2 and -0.1 lie outside 0..1 on purpose: they come back
    // clamped to 1 and 0, while 0.3 passes unchanged.
    for (int i = 0; i < 6; ++i) nine += "0.5 1.2 -0.1 0.3\r\n";
    nine += "junk\r\n[scale]\r\nname=B\r\nstops=2\r\n0 0 0 0\r\nbad line\r\n";
    auto s = parseScalesFile(nine);
    ASSERT_EQ(s.size(), 1u);  // B has one readable stop only
    EXPECT_EQ(s[0].stops.size(), 6u);
    EXPECT_FLOAT_EQ(s[0].stops[0].r, 1.0f);
    EXPECT_FLOAT_EQ(s[0].stops[0].g, 0.0f);
    EXPECT_FLOAT_EQ(s[0].stops[0].b, 0.3f);

    // A broken block ends reading; what came before is kept.
    auto t = parseScalesFile("NIRPO-SCALES 1\n[scale]\nname=A\nstops=2\n0 0 0 0\n1 1 1 1\n[scale]\nnome=B\n");
    ASSERT_EQ(t.size(), 1u);
}

TEST(GuiColoursFile, OverridesAndAccents) {
    resetAccentPalette();
    colourOverrides() = ColourOverrides{};
    // The place of a name in this list is its slot in the overrides: Text is 0, TextDisabled 1 and
    // WindowBg 2.
    std::vector<std::string> names{"Text", "TextDisabled", "WindowBg"};
    // Entries are read word by word, not line by line, so two can share a line. The unknown name
    // and the accent numbers 10 and -1 are passed over without ending the read, since the later
    // pal 3 still takes effect.
    parseGuiColours("# comment imgui Text 0 0 0 0\nimgui Text 1 0 0 1 imgui Nope 1 1 1 1\n"
                    "pal 10 1 1 1 1\npal -1 1 1 1 1\npal 3 0.5 0.5 0.5 1\nother words\n",
                    names);
    EXPECT_TRUE(colourOverrides().set[0]);
    EXPECT_FLOAT_EQ(colourOverrides().rgba[0][1], 0.0f);
    EXPECT_FALSE(colourOverrides().set[1]);
    EXPECT_FLOAT_EQ(accentPalette()[3].live[0], 0.5f);
    std::string text = formatGuiColours(names);
    EXPECT_EQ(text,
              "# NIRPO GUI colours (Debug options > GUI colours). r g b a, 0..1.\n"
              "imgui Text 1 0 0 1\n"
              "pal 3 0.5 0.5 0.5 1\n");
    // An accent set back to its default is not written; a malformed number stops reading.
    std::memcpy(accentPalette()[3].live, accentPalette()[3].defaults, sizeof(float) * 4);
    // Reading stops at zz, so WindowBg does not get a half-read colour, and the well-formed
    // TextDisabled entry after it is not reached either.
    parseGuiColours("imgui WindowBg 0.1 zz 0 1 imgui TextDisabled 1 1 1 1", names);
    EXPECT_FALSE(colourOverrides().set[2]);
    EXPECT_FALSE(colourOverrides().set[1]);
    EXPECT_EQ(formatGuiColours(names).find("pal"), std::string::npos);
    resetAccentPalette();
    colourOverrides() = ColourOverrides{};
}

TEST(RecentFiles, PushCapAndPrune) {
    fs::path dir = fs::temp_directory_path() / ("nirpo_recent_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "nirpo_recent.txt").string();
    std::string lines;
    // Twelve paths with a blank line before s3. Reading with the cap of eight gives s0 to s7, so
    // s3 keeps index 3.
    for (int i = 0; i < 12; ++i) lines += (i == 3 ? std::string("\n") : "") + "/scans/s" + std::to_string(i) + ".las\n";
    ASSERT_TRUE(writeFileAtomic(file, lines));
    auto list = readRecentList(file, kRecentFilesCap);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[3], "/scans/s3.las");  // the blank line did not count

    // s2 is already in the list, so it moves to the front instead of being added twice and the
    // size stays at eight.
    pushRecent(list, "/scans/s2.las", kRecentFilesCap);
    EXPECT_EQ(list.front(), "/scans/s2.las");
    EXPECT_EQ(list.size(), 8u);
    pushRecent(list, "/scans/NEW.las", kRecentFilesCap);
    pushRecent(list, "/scans/new.las", kRecentFilesCap);  // case differs: another entry
    EXPECT_EQ(list.size(), 8u);
    EXPECT_EQ(list[1], "/scans/NEW.las");
    writeRecentList(file, list);
    // The write may still be pending when writeRecentList returns; reading the file before this
    // wait could see the old twelve lines.
    awaitWritesBehind();
    // The limit of 100 is well above the list size, so the eight entries show what the file holds
    // and not where the reader stopped.
    EXPECT_EQ(readRecentList(file, 100).size(), 8u);

    // The first path is the list file written above, which exists; the second was never created.
    // The first prune drops it and returns true, the next finds nothing to drop and returns false.
    std::vector<std::string> projects{(dir / "nirpo_recent.txt").string(), (dir / "gone.nirpo").string()};
    EXPECT_TRUE(pruneRecent(projects));
    EXPECT_EQ(projects.size(), 1u);
    EXPECT_FALSE(pruneRecent(projects));
    fs::remove_all(dir);
}

TEST(PanelStates, KeysTextAndRestore) {
    EXPECT_NE(sectionKey("Points"), sectionKey("Lines"));
    EXPECT_EQ(sectionKey(""), 0x14650FB0739D0383ull);
    sectionStates().clear();
    EXPECT_EQ(formatPanelStates(), "");
    sectionStates()[12] = true;
    EXPECT_EQ(formatPanelStates(), "12:1");
    // Parsing fills the restore map and not the live states. Key 0 and the entry 56 without a
    // value are dropped, which leaves 12 and 34.
    parsePanelStates("12:1,34:0,0:1,56");
    EXPECT_EQ(sectionRestore().size(), 2u);
    EXPECT_TRUE(sectionRestore().at(12));
    EXPECT_FALSE(sectionRestore().at(34));
    sectionStates().clear();
    sectionRestore().clear();
}

TEST(PanelStates, RenameIniWindow) {
    // Near misses surround the real matches: a header that does not begin its line and a longer
    // name with the same beginning must stay. The dock's Tab line has to follow the rename too, or
    // it would still refer to the old window name.
    std::string ini =
        "[Window][View 3D]\nPos=1,1\n"
        "x[Window][View 3D]\n"
        "[Window][View 3D extra]\n"
        "[NirpoDock][Data]\nTab=7,View 3D\nFront=7,View 3D extra\n";
    EXPECT_TRUE(renameIniWindow(ini, "View 3D", "View 2D"));
    EXPECT_EQ(ini,
              "[Window][View 2D]\nPos=1,1\n"
              "x[Window][View 3D]\n"
              "[Window][View 3D extra]\n"
              "[NirpoDock][Data]\nTab=7,View 2D\nFront=7,View 3D extra\n");
    EXPECT_FALSE(renameIniWindow(ini, "Missing", "X"));
}
