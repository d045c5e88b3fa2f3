/*
 * Converts small text clouds to LAS and reads the output back to check points, messages and the
 * files left on disk. The helpers write a source, run the converter with settings built by hand or
 * guessed from a sample, and return the outcome with the decoded LAS. Each test works in its own
 * temporary folder, and several convert the same source again, because reuse, replacement and
 * clean-up depend on what an earlier run left there.
 */
#include <gtest/gtest.h>

#include "formats/ascii_convert.h"
#include "las_readback.h"

using namespace formats_test;
using ascii::DecoderSettings;

namespace {

// Each entry of roles says what the column at that position holds: 1 to 3 are X Y Z, 4 to 6 R G B,
// 7 intensity, 8 class, 9 name, and 0 leaves the column out. A separator of 0 cuts at blanks. The
// other settings keep their defaults.
DecoderSettings settingsOf(std::vector<int32_t> roles, char sep = 0, int skip = 0) {
    DecoderSettings s;
    s.sep = sep;
    s.skip = skip;
    s.roles = std::move(roles);
    return s;
}

// The LAS contents are filled only when ok is true; after a failure only the message has meaning.
struct TextRun {
    bool ok = false;
    std::string message;
    LasContents las;
};

TextRun convertText(const fs::path& src, const DecoderSettings& s) {
    TextRun r;
    fs::path out;
    r.ok = ascii::convertToLas(src, s, &out, &r.message, {});
    if (r.ok) {
        // The target is asked for after the conversion, since converting can change it: older
        // files beside the source move into its folder on the way.
        EXPECT_EQ(out, ascii::convertedTarget(src));
        r.las = readBackLas(out);
    }
    // Checked after success and failure alike: no temporary file may stay behind.
    EXPECT_FALSE(fs::exists(tolm::withSuffix(ascii::convertedTarget(src), ".tmp")));
    return r;
}

// Overwrites the named source before converting, so a second call with other text stands for an
// edited file.
TextRun convertText(const TempDir& d, const std::string& text, const DecoderSettings& s,
                    const std::string& name = "site.xyz") {
    writeBytes(d / name, text);
    return convertText(d / name, s);
}

std::string repeatLines(int n, const std::string& line) {
    std::string t;
    for (int i = 0; i < n; ++i) t += line;
    return t;
}

}  // namespace

TEST(AsciiConvert, IncompleteSettingsTouchNothing) {
    TempDir d;
    // The second column has role 0, so no column gives Y. The refusal comes before the output
    // folder is made.
    TextRun r = convertText(d, "1 2 3\n", settingsOf({1, 0, 3}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "decoder settings incomplete: no Y column");
    EXPECT_FALSE(fs::exists(ascii::octreeDirOf(d / "site.xyz")));
}

TEST(AsciiConvert, LayoutRecordsAndSettingsFile) {
    TempDir d;
    // The comma is both the decimal mark and absent as a separator here, so 1,5 is read as 1.5
    // once the line is cut at semicolons.
    TextRun r = convertText(d, "x;y;z;i\n1,5;2,5;3,5;0,5\n4;5;6;1\n", [] {
        DecoderSettings s = settingsOf({1, 2, 3, 7}, ';', 1);
        s.comma = true;
        return s;
    }());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(ascii::convertedTarget(d / "site.xyz"), d / "site.xyz.ascii.octree/site.xyz.ascii.las");
    EXPECT_EQ(r.las.software, "NIRPO-ASCII");
    ASSERT_EQ(r.las.count, 2u);
    EXPECT_NEAR(r.las.points[0].x, 1.5, 1e-9);
    // 0.5 x 255 is 127.5, rounded to 128; times 257 it fills 16 bits, as 255 x 257 is 65535.
    EXPECT_EQ(r.las.points[0].intensity, 128 * 257);  // 0..1 scaled x 255
    EXPECT_EQ(r.las.points[0].red, 128 * 257);        // grey of the intensity
    // The separator is stored as its character code, 59 for the semicolon.
    EXPECT_EQ(readBytes(ascii::specPathInOctreeDir(d / "site.xyz")),
              "# NIRPO ASCII decoder settings for site.xyz\nsep=59 merge=1 comma=1 skip=1 color=0 inten=0 "
              "roles=1,2,3,7\n");
    EXPECT_FALSE(fs::exists(d / "site.ascii.spec"));
}

TEST(AsciiConvert, SameSettingsConvertOnce) {
    TempDir d;
    fs::path src = d / "site.xyz";
    DecoderSettings s = settingsOf({1, 2, 3}, 0, 1);
    ASSERT_TRUE(convertText(d, "h\n1 2 3\n4 5 6\n", s).ok);
    fs::path target = ascii::convertedTarget(src);
    setAge(src, -100);
    // The filler takes the place of the finished LAS. If it survives the next call, that call
    // wrote nothing.
    writeBytes(target, std::string(300, 'k'));
    EXPECT_TRUE(convertText(src, s).ok);
    EXPECT_EQ(readBytes(target), std::string(300, 'k'));
    // Skipping two lines drops the header and 1 2 3, which leaves the single point 4 5 6.
    s.skip = 2;  // other settings convert again
    TextRun again = convertText(src, s);
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.las.count, 1u);
    writeBytes(target, std::string(227, 'k'));  // a header without points is never fresh
    TextRun third = convertText(src, s);
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(third.las.count, 1u);
}

TEST(AsciiConvert, SkipCountsPhysicalLines) {
    TempDir d;
    // The guess keeps non-empty lines only and says skip 2; the empty line is one of those two.
    writeBytes(d / "site.xyz", "title\n\nX Y Z\n1 2 3\n4 5 6\n");
    ascii::Sample sample;
    ASSERT_TRUE(ascii::sampleLines(d / "site.xyz", sample, nullptr));
    DecoderSettings s;
    ascii::guessSettings(s, sample.lines);
    EXPECT_EQ(s.skip, 2);
    // Skip 2 takes the title and the empty line, so X Y Z is read as data, fails and is the one
    // line reported. Both points still come through.
    TextRun r = convertText(d / "site.xyz", s);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.las.count, 2u);
    EXPECT_EQ(r.message, "1 line(s) could not be read and were skipped");
}

// With mode 0 the range is chosen from the values, while another mode fixes it. So 0.9 with colour
// mode 1 is rounded to 1 of 255 instead of being read as a fraction. A 2047 next to -2048 ends a
// signed 12-bit range, but next to 5 it counts as 16-bit: 2047 / 257 is about 8.
TEST(AsciiConvert, ColourAndIntensityRanges) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int32_t> roles;
        int colourMode, intensityMode;
        // Without colour columns red is the grey of the intensity, and with neither it is the
        // fixed grey 200.
        uint16_t red, intensity;  // of the first point
    } cases[] = {
        {"unit colour", "0 0 0 0.5 1 0\n", {1, 2, 3, 4, 5, 6}, 0, 0, 128 * 257, 0},
        {"8-bit colour", "0 0 0 200 1 0\n", {1, 2, 3, 4, 5, 6}, 0, 0, 200 * 257, 0},
        {"16-bit colour", "0 0 0 65535 1 0\n1 1 1 257 0 0\n", {1, 2, 3, 4, 5, 6}, 0, 0, 255 * 257, 0},
        {"given 0-255", "0 0 0 0.9 1 0\n", {1, 2, 3, 4, 5, 6}, 1, 0, 1 * 257, 0},
        {"signed 12-bit", "0 0 0 -2048\n0 0 0 2047\n", {1, 2, 3, 7}, 0, 0, 0, 0},
        {"16-bit intensity", "0 0 0 2047\n0 0 0 5\n", {1, 2, 3, 7}, 0, 0, 8 * 257, 8 * 257},
        {"unit intensity", "0 0 0 0.2\n0 0 0 1\n", {1, 2, 3, 7}, 0, 0, 51 * 257, 51 * 257},
        {"given -2048..2047", "0 0 0 0\n", {1, 2, 3, 7}, 0, 4, 128 * 257, 128 * 257},
        {"xyz only", "0 0 0\n", {1, 2, 3}, 0, 0, 200 * 257, 0},
    };
    for (const Case& c : cases) {
        TempDir d;
        DecoderSettings s = settingsOf(c.roles);
        s.color = c.colourMode;
        s.inten = c.intensityMode;
        TextRun r = convertText(d, c.text, s);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(r.las.points[0].red, c.red) << c.name;
        EXPECT_EQ(r.las.points[0].intensity, c.intensity) << c.name;
    }
}

TEST(AsciiConvert, RangeChosenOnTheFirstPointsIsKept) {
    TempDir d;
    // The first 4096 lines show nothing above 255, so the range is settled before the 65535
    // arrives.
    std::string text = repeatLines(4096, "0 0 0 255 10 10\n") + "0 0 0 65535 10 10\n";
    TextRun r = convertText(d, text, settingsOf({1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.las.count, 4097u);
    EXPECT_EQ(r.las.points[4096].red, 65535);  // 0-255 kept, the later value clamped
    // This is the check that tells the ranges apart: red would be 65535 in either, but a green of
    // 10 would round to 0 in a 16-bit range.
    EXPECT_EQ(r.las.points[4096].green, 10 * 257);
}

TEST(AsciiConvert, ClassCellsAndPartialColour) {
    TempDir d;
    // A class outside 0 to 255 is clamped, 7.4 becomes 7, and a cell that is no number gives class
    // 0 without losing its point.
    TextRun r = convertText(d, "0 0 0 300\n1 1 1 -5\n2 2 2 A\n3 3 3 7.4\n", settingsOf({1, 2, 3, 8}));
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.las.count, 4u);
    EXPECT_EQ(r.las.points[0].classification, 255);
    EXPECT_EQ(r.las.points[1].classification, 0);
    EXPECT_EQ(r.las.points[2].classification, 0);
    EXPECT_EQ(r.las.points[3].classification, 7);

    // R without G and B: no colour, the R cell is never read but must be there.
    TempDir e;
    // The first line is kept although its fourth cell is a word; the second is dropped because it
    // has no fourth cell.
    TextRun partial = convertText(e, "0 0 0 red\n1 1 1\n", settingsOf({1, 2, 3, 4}));
    ASSERT_TRUE(partial.ok) << partial.message;
    EXPECT_EQ(partial.las.count, 1u);
    EXPECT_EQ(partial.las.points[0].red, 200 * 257);
    EXPECT_EQ(partial.message, "1 line(s) could not be read and were skipped");
}

TEST(AsciiConvert, NamesAndBadLines) {
    TempDir d;
    std::string text;
    for (int i = 0; i < 10; ++i) text += std::to_string(i) + ".5,2,3,P " + std::to_string(i) + "\n";
    // One line is too short and the other has an X that is no number, which makes the two skipped
    // lines; the name Q goes with its point.
    text += "1,2\nx,2,3,Q\n";
    TextRun r = convertText(d, text, settingsOf({1, 2, 3, 9}, ','));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "10 point names kept; 2 line(s) could not be read and were skipped");
    fs::path names = ascii::namesPathInOctreeDir(d / "site.xyz");
    std::string namesText = readBytes(names);
    // Compares the first line with its line break. Without any line break, npos + 1 wraps to 0 and
    // the empty text fails the comparison.
    EXPECT_EQ(namesText.substr(0, namesText.find('\n') + 1),
              "# NIRPO point names for site.xyz  (x y z name)\n");
    std::vector<ascii::NamedPoint> back;
    ASSERT_TRUE(ascii::loadPointNames(d / "site.xyz", back));
    ASSERT_EQ(back.size(), 10u);
    // The line is cut at commas, so the blank inside the name stays.
    EXPECT_EQ(back[3].name, "P 3");
    EXPECT_DOUBLE_EQ(back[3].x, 3.5);

    // Without a Name column the names file goes.
    setAge(d / "site.xyz", 10);
    // The fourth column now has role 0. The names from the run before would no longer match the
    // settings, so their file has to go.
    TextRun plain = convertText(d / "site.xyz", settingsOf({1, 2, 3, 0}, ','));
    ASSERT_TRUE(plain.ok);
    EXPECT_FALSE(fs::exists(names));
    EXPECT_FALSE(fs::exists(ascii::namesPathBeside(d / "site.xyz")));
}

TEST(AsciiConvert, AFailedConversionKeepsTheOldLasAndNames) {
    TempDir d;
    DecoderSettings s = settingsOf({1, 2, 3, 9});
    // This first run makes the LAS and the names file that the failing run must leave as they are,
    // byte for byte.
    ASSERT_TRUE(convertText(d, "1 2 3 A\n", s).ok);
    fs::path target = ascii::convertedTarget(d / "site.xyz");
    fs::path names = ascii::namesPathInOctreeDir(d / "site.xyz");
    std::string las = readBytes(target), oldNames = readBytes(names);
    setAge(d / "site.xyz", 10);
    // The source now has no readable coordinate, so no point is decoded and nothing may replace
    // the earlier output.
    TextRun r = convertText(d, "a b c D\n", s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "no points decoded (check the separator and the X / Y / Z columns)");
    EXPECT_EQ(readBytes(target), las);
    EXPECT_EQ(readBytes(names), oldNames);
    EXPECT_FALSE(fs::exists(tolm::withSuffix(names, ".tmp")));

    TempDir e;
    fs::path out;
    std::string err;
    // A source that does not exist fails on opening, and no names file appears for it.
    EXPECT_FALSE(ascii::convertToLas(e / "gone.xyz", s, &out, &err, {}));
    EXPECT_EQ(err, "cannot open the file");
    EXPECT_FALSE(fs::exists(ascii::namesPathInOctreeDir(e / "gone.xyz")));
}

// The output folder carries the whole file name, extension included. With the stem alone,
// converting site.txt would replace the cloud of site.xyz, and the last call would find two points
// instead of one.
TEST(AsciiConvert, SameStemOtherExtensionIsAnotherCloud) {
    TempDir d;
    ASSERT_TRUE(convertText(d, "1 1 1\n", settingsOf({1, 2, 3}), "site.xyz").ok);
    TextRun txt = convertText(d, "5 5 5\n6 6 6\n", settingsOf({1, 2, 3}), "site.txt");
    ASSERT_TRUE(txt.ok);
    EXPECT_EQ(txt.las.count, 2u);
    TextRun xyz = convertText(d / "site.xyz", settingsOf({1, 2, 3}));
    ASSERT_TRUE(xyz.ok);
    EXPECT_EQ(xyz.las.count, 1u);
    EXPECT_NEAR(xyz.las.points[0].x, 1, 1e-9);
}

TEST(AsciiConvert, OlderFilesBesideMoveInWhenTheyBelongToTheSource) {
    TempDir d;
    writeBytes(d / "site.xyz", "1 2 3\n");
    writeBytes(d / "site.ascii.spec", "# NIRPO ASCII decoder settings for site.xyz\nsep=0 roles=1,2,3\n");
    writeBytes(d / "site.ascii.las", "older las");
    // The first line of the older settings file names site.xyz, so only that source takes over the
    // older LAS; site.txt shares the stem but gets a folder of its own.
    EXPECT_EQ(ascii::convertedTarget(d / "site.xyz"), d / "site.ascii.las");
    EXPECT_EQ(ascii::convertedTarget(d / "site.txt"), d / "site.txt.ascii.octree/site.txt.ascii.las");
    TextRun r = convertText(d / "site.xyz", settingsOf({1, 2, 3}));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.las.count, 1u);
    // After the conversion nothing may stay beside the source, or the older LAS could be taken for
    // the target again.
    EXPECT_FALSE(fs::exists(d / "site.ascii.las"));
    EXPECT_FALSE(fs::exists(d / "site.ascii.spec"));
}

TEST(AsciiConvert, FarPointsAreRefusedWithANote) {
    TempDir d;
    // LAS keeps coordinates as scaled 32-bit integers, so one file covers a limited span. The
    // point 3000000 away is left out, and the other two are still written.
    TextRun r = convertText(d, "0 0 0\n3000000 0 0\n1 1 1\n", settingsOf({1, 2, 3}));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.las.count, 2u);
    // rfind from position 0 tests only how the message begins, so the rest of its wording may
    // change.
    EXPECT_EQ(r.message.rfind("1 points were left out", 0), 0u) << r.message;
}

TEST(AsciiNames, ReadingNamesFiles) {
    TempDir d;
    // Two of the lines give points. The name starts after the blanks that follow Z and keeps its
    // inner blank; 1.0 2.0 P1 has no Z, 4 5 6 has no name, and comments and empty lines are passed
    // over.
    writeBytes(d / "n.names",
               "# NIRPO point names for a  (x y z name)\r\n1.0 2.0 3.0   P 17\r\n1.0 2.0 P1\n"
               "# comment\n\n4 5 6 \n-1e2 0 0 Q\n");
    std::vector<ascii::NamedPoint> p;
    ASSERT_TRUE(ascii::readNamesFile(d / "n.names", p));
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].name, "P 17");
    EXPECT_DOUBLE_EQ(p[1].x, -100);
    EXPECT_EQ(p[1].name, "Q");
    EXPECT_FALSE(ascii::readNamesFile(d / "none.names", p));
}

// Runs the whole path on real files: sample the lines, guess the settings, convert, count the
// points. The guessed settings are printed with each failure, because a wrong count mostly starts
// with a wrong guess.
TEST(AsciiRealFiles, GuessedSettingsConvertWithTheFilesCounts) {
    struct Case {
        const char* file;
        uint32_t count;  // 0: fails
        const char* message;
    } cases[] = {
        {"text/open3d_simple.xyz", 4, ""},
        {"text/pdal_autzen-bmx-cc.txt", 103, ""},
        {"text/pdal_crlf_test.txt", 10, ""},
        {"text/pdal_gdal_data.xyz", 400, ""},
        {"text/pdal_largescan.txt", 6, ""},
        {"text/pdal_numeric_dim.txt", 5, ""},
        {"text/pdal_quoted.txt", 9, ""},
        {"text/pdal_with_edgeofflightline.txt", 10000, ""},
        {"text/trimesh_points_agisoft.xyz", 100, ""},
        {"text/pdal_badheader.txt", 8, ""},  // its header 'X,Y,X' is dropped, the values name the columns
    };
    for (const Case& c : cases) {
        TempDir d;
        fs::path src = copyInto(d, testData(c.file));
        ascii::Sample sample;
        ASSERT_TRUE(ascii::sampleLines(src, sample, nullptr)) << c.file;
        DecoderSettings s;
        ascii::guessSettings(s, sample.lines);
        TextRun r = convertText(src, s);
        EXPECT_EQ(r.ok, c.count > 0) << c.file << ": " << r.message << " " << ascii::settingsLine(s);
        EXPECT_EQ(r.message, c.message) << c.file << " " << ascii::settingsLine(s);
        if (r.ok) {
            EXPECT_EQ(r.las.count, c.count) << c.file << " " << ascii::settingsLine(s);
        }
    }
    // Taken as the header says, the same file is refused.
    TempDir d;
    // Roles 1, 2, 1 give X twice and Z never, and the message names both problems.
    TextRun r = convertText(copyInto(d, testData("text/pdal_badheader.txt")), settingsOf({1, 2, 1}, ',', 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "decoder settings incomplete: no Z column, a coordinate is assigned twice");
}
