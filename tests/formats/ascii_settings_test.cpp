/*
 * Pins down how a text point file is split into cells, how its decoder settings are checked,
 * written and read back, and where those settings live on disk. Small tables give the input and
 * the expected result in one row, and two helpers turn a row into settings and cells. The last
 * test works on real files in a temporary folder, and its steps build on each other: settings
 * saved for one source early on are still there when the final checks compare them with a file
 * beside it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "formats/ascii_settings.h"
#include "test_files.h"

using namespace formats_test;
using ascii::DecoderSettings;

namespace {

// A separator of 0 stands for blanks and tabs, as the row "  1\t 2  3 " below shows. Fields not
// set here keep their defaults.
DecoderSettings withSep(char sep, bool merge) {
    DecoderSettings s;
    s.sep = sep;
    s.merge = merge;
    return s;
}

std::vector<std::string> cellsOf(const std::string& line, const DecoderSettings& s) {
    std::vector<std::string> cells;
    ascii::splitLine(line, s, cells);
    return cells;
}

using Cells = std::vector<std::string>;

}  // namespace

// Merging drops empty cells between separators and at the end, but an empty first cell stays:
// ",1,2" gives three cells either way, while "1,2," gives three without merging and two with it.
// Blanks around a cell are trimmed even when the separator is a comma.
TEST(AsciiSettings, SplittingLines) {
    struct Case {
        const char* line;
        char sep;
        bool merge;
        Cells cells;
    } cases[] = {
        {"a,,b", ',', false, {"a", "", "b"}},  {"a,,b", ',', true, {"a", "b"}},
        {",1,2", ',', false, {"", "1", "2"}},  {",1,2", ',', true, {"", "1", "2"}},
        {"1,2,", ',', false, {"1", "2", ""}},  {"1,2,", ',', true, {"1", "2"}},
        {" 1 , 2 ", ',', false, {"1", "2"}},   {"  1\t 2  3 ", 0, true, {"1", "2", "3"}},
        {"1;2;3", ';', true, {"1", "2", "3"}}, {"\xc3\xa9|x", '|', true, {"\xc3\xa9", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(cellsOf(c.line, withSep(c.sep, c.merge)), c.cells) << c.line;
}

// A cell is a number only if all of it is used, apart from blanks at the end: "12 " passes,
// "12abc" and "1.5.2" do not. The comma flag decides whether "1,5" is 1.5 or no number.
TEST(AsciiSettings, NumbersInCells) {
    struct Case {
        const char* cell;
        bool comma;
        bool number;
        double value;
    } cases[] = {
        {"12 ", false, true, 12}, {"12abc", false, false, 0}, {"", false, false, 0},
        {"1,5", false, false, 0}, {"1,5", true, true, 1.5},   {"-2.5e3", false, true, -2500},
        {"+7", false, true, 7},   {".5", false, true, 0.5},   {"1.5.2", false, false, 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(ascii::parseNumber(c.cell, c.comma, &v), c.number) << c.cell;
        // The value is compared for accepted cells only, so what a refused cell leaves in v is not
        // fixed by this test.
        if (c.number) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.cell;
        }
    }
    EXPECT_EQ(ascii::countNumericFields({"1", "", "x", "2.5", "3"}, false), 3);
}

// Roles 1, 2 and 3 are X, Y and Z, and each must occur exactly once in any order. Other roles may
// repeat, as the two 4s do.
TEST(AsciiSettings, Validity) {
    struct Case {
        std::vector<int32_t> roles;
        const char* why;  // empty: valid
    } cases[] = {
        {{1, 2, 3}, ""},
        {{9, 3, 2, 1, 4, 4}, ""},
        {{1, 1, 2}, "no Z column, a coordinate is assigned twice"},
        {{}, "no X column, no Y column, no Z column"},
        {{1, 3}, "no Y column"},
    };
    for (const Case& c : cases) {
        DecoderSettings s;
        s.roles = c.roles;
        std::string why;
        // An empty reason is the sign of a valid row, so one column gives both the expected result
        // and the expected text.
        EXPECT_EQ(ascii::validateSettings(s, &why), *c.why == 0);
        EXPECT_EQ(why, c.why);
    }
}

TEST(AsciiSettings, LineTextAndReading) {
    DecoderSettings s;
    EXPECT_EQ(ascii::settingsLine(s), "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=");
    s.sep = ',';
    s.skip = 1;
    s.roles = {1, 2, 3, 7, 4, 5, 6};
    EXPECT_EQ(ascii::settingsLine(s), "sep=44 merge=1 comma=0 skip=1 color=0 inten=0 roles=1,2,3,7,4,5,6");

    DecoderSettings back;
    // Values out of range are brought into range instead of refusing the text: 300 keeps its low
    // byte, 300 - 256 = 44, which is the comma; skip -3 becomes 0, comma 7 becomes true, role 12
    // becomes 9 and role -4 becomes 0. The comment line, the blank line and the stray "x" are
    // passed over.
    ASSERT_TRUE(ascii::parseSettingsText(
        "# comment\r\n\r\nsep=300 skip=-3 merge=0 comma=7 roles=1,2,3,12,-4 x\r\n", back));
    EXPECT_EQ(back.sep, ',');
    EXPECT_EQ(back.skip, 0);
    EXPECT_FALSE(back.merge);
    EXPECT_TRUE(back.comma);
    EXPECT_EQ(back.roles, (std::vector<int32_t>{1, 2, 3, 9, 0}));

    DecoderSettings untouched;
    untouched.skip = 5;
    // Text without a roles entry is refused, even with other valid entries, and a refusal must
    // leave the caller's settings as they were.
    EXPECT_FALSE(ascii::parseSettingsText("# only comments\n", untouched));
    EXPECT_FALSE(ascii::parseSettingsText("sep=44 skip=2\n", untouched));
    EXPECT_EQ(untouched.skip, 5);
    // An empty roles entry is enough for success, and the later of two skip values wins.
    ASSERT_TRUE(ascii::parseSettingsText("sep=9 skip=2\nroles= skip=4\n", untouched));
    EXPECT_EQ(untouched.skip, 4);
    EXPECT_TRUE(untouched.roles.empty());

    const char* items = ascii::roleComboItems();
    EXPECT_STREQ(items, "Ignore");
    // The labels stand one after another, each ended by a zero byte, with an empty string closing
    // the list. Adding the length plus one steps to the next label, so a label added without
    // raising kRoleCount fails the check after the loop.
    const char* p = items;
    for (int i = 0; i < ascii::kRoleCount; ++i) {
        EXPECT_STREQ(p, ascii::roleLabel(i));
        p += std::strlen(p) + 1;
    }
    EXPECT_EQ(*p, '\0');
    EXPECT_STREQ(ascii::roleLabel(7), "Intensity");
}

TEST(AsciiSettings, FilesOfEachSourceAreItsOwn) {
    fs::path xyz = "/scans/site.xyz", txt = "/scans/site.txt";
    EXPECT_EQ(ascii::specPathInOctreeDir(xyz), fs::path("/scans/site.xyz.ascii.octree/site.xyz.ascii.spec"));
    EXPECT_EQ(ascii::namesPathInOctreeDir(xyz),
              fs::path("/scans/site.xyz.ascii.octree/site.xyz.ascii.names"));
    EXPECT_NE(ascii::octreeDirOf(xyz), ascii::octreeDirOf(txt));
    EXPECT_EQ(ascii::specPathBeside(xyz), fs::path("/scans/site.ascii.spec"));
    EXPECT_EQ(ascii::namesPathBeside(txt), fs::path("/scans/site.ascii.names"));
}

TEST(AsciiSettings, SaveLoadAndOlderFilesBeside) {
    TempDir d;
    fs::path src = d / "site.xyz";
    writeBytes(src, "1 2 3\n");
    DecoderSettings s, back;
    EXPECT_FALSE(ascii::loadSettings(src, back));
    s.roles = {1, 2, 3};
    s.skip = 2;
    ASSERT_TRUE(ascii::saveSettings(src, s, nullptr));
    EXPECT_EQ(readBytes(ascii::specPathInOctreeDir(src)),
              "# NIRPO ASCII decoder settings for site.xyz\nsep=0 merge=1 comma=0 skip=2 color=0 inten=0 "
              "roles=1,2,3\n");
    ASSERT_TRUE(ascii::loadSettings(src, back));
    EXPECT_EQ(back.skip, 2);

    // An older file beside the source is read only when it was written for this source.
    fs::path other = d / "site.txt";
    // This file has the name that site.txt would look for, but its first line names site.xyz.
    writeBytes(d / "site.ascii.spec", "# NIRPO ASCII decoder settings for site.xyz\nsep=44 roles=1,2,3\n");
    EXPECT_FALSE(ascii::loadSettings(other, back));
    // A source in its own subfolder has no octree folder yet, so the file beside it is the only
    // candidate.
    fs::path fresh = d / "b" / "site.xyz";
    fs::create_directories(fresh.parent_path());
    writeBytes(d / "b" / "site.ascii.spec",
               "# NIRPO ASCII decoder settings for site.xyz\nsep=44 roles=1,2,3\n");
    writeBytes(d / "b" / "site.ascii.names", "# NIRPO point names for site.xyz  (x y z name)\n");
    ASSERT_TRUE(ascii::loadSettings(fresh, back));
    EXPECT_EQ(back.sep, ',');
    // Moving takes the settings and the point names together.
    ascii::moveSidecarsIntoOctreeDir(fresh);
    EXPECT_FALSE(fs::exists(d / "b" / "site.ascii.spec"));
    EXPECT_TRUE(fs::exists(ascii::specPathInOctreeDir(fresh)));
    EXPECT_TRUE(fs::exists(ascii::namesPathInOctreeDir(fresh)));

    // With a settings file in the folder, the one beside is left alone.
    writeBytes(d / "site.ascii.spec", "# NIRPO ASCII decoder settings for site.xyz\nsep=59 roles=1,2,3\n");
    ASSERT_TRUE(ascii::loadSettings(src, back));
    // The saved settings have separator 0 and the file beside has 59, so the value shows which one
    // was read.
    EXPECT_EQ(back.sep, 0);
    ascii::moveSidecarsIntoOctreeDir(src);
    EXPECT_TRUE(fs::exists(d / "site.ascii.spec"));
}
