/*
 * Checks how separator, decimal mark, header lines and column roles are guessed from sample lines
 * of a text cloud. Tables built by small column functions, or drawn from seeded random numbers, go
 * through the guesser, and the roles it returns are compared with the layout they were built from.
 * Other tests cover the sampling of a file, its point count and the preview rows. Most work on
 * lines in memory; those about sampling and counting write files to a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "formats/ascii_guess.h"
#include "test_files.h"

using namespace formats_test;
using ascii::DecoderSettings;

namespace {

std::vector<std::string> guessLinesOf(std::initializer_list<const char*> l) {
    return {l.begin(), l.end()};
}

// Starts from default settings on each call, so nothing guessed for one case carries over to the
// next.
DecoderSettings guessedFrom(const std::vector<std::string>& lines) {
    DecoderSettings s;
    return ascii::guessSettings(s, lines);
}

// n lines of numeric columns; each column is a function of the row.
std::vector<std::string> guessTable(int n, const std::vector<std::string (*)(int)>& cols,
                                    const char* sep = " ") {
    std::vector<std::string> lines;
    for (int r = 0; r < n; ++r) {
        std::string line;
        for (size_t c = 0; c < cols.size(); ++c) line += (c ? sep : "") + cols[c](r);
        lines.push_back(line);
    }
    return lines;
}

std::string guessFmt(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}
std::string colCoordX(int r) {
    return guessFmt(100.25 + r * 0.37);
}
std::string colCoordY(int r) {
    return guessFmt(200.5 + r * 0.11);
}
std::string colCoordZ(int r) {
    return guessFmt(10.75 - r * 0.05);
}
// Jumps by 997 and wraps at 4096: 0, 997, 1994, 2991, 3988, 889. Values well above 255 set it
// apart from a byte colour.
std::string colRange4095(int r) {
    return std::to_string((r * 997) % 4096);
}
// Steps of 37 wrap at 256, so row 7 gives 259 - 256 = 3. The values jump about within a byte and
// never look like a running number.
std::string colRange255(int r) {
    return std::to_string((r * 37) % 256);
}
std::string colRange255b(int r) {
    return std::to_string((r * 53) % 256);
}
// Runs from 0 to 1 in ninths and reaches both ends, as a fraction intensity or a float colour
// does.
std::string colUnit(int r) {
    return guessFmt((r % 10) / 9.0);
}
// Cycles through the whole numbers 2 to 7, few and small enough to pass for a class.
std::string colSmall(int r) {
    return std::to_string(2 + r % 6);
}
// Counts 1, 2, 3 from the first row, the pattern taken for point names.
std::string colRunning(int r) {
    return std::to_string(r + 1);
}
// Rises evenly like a running number but by 10 a row, so it has to stay a coordinate.
std::string colTens(int r) {
    return std::to_string(10 * (r + 1));
}
std::string colIntX(int r) {
    return std::to_string(1000 + r * 3);
}
std::string colIntY(int r) {
    return std::to_string(2000 + (r * 7) % 50);
}
std::string colIntZ(int r) {
    return std::to_string(100 + r % 9);
}
// Rises by exactly 1 a row like a running number, but starts at 512000, which has to be read as an
// easting.
std::string colEasting(int r) {
    return std::to_string(512000 + r);
}
// The three unit columns repeat after 10, 7 and 5 rows, so as colours they differ from one
// another.
std::string colUnitG(int r) {
    return guessFmt((r % 7) / 6.0);
}
std::string colUnitB(int r) {
    return guessFmt((r % 5) / 4.0);
}
// A column that never changes, as an opaque alpha does in a float colour export.
std::string colOne(int) {
    return "1.000000";
}
std::string colLabel(int r) {
    return "P" + std::to_string(r);
}

}  // namespace

TEST(AsciiSample, LinesSizesAndEstimate) {
    TempDir d;
    // With its line break a line is 40 bytes, so the first file has 4000 bytes and 100 lines, few
    // enough to be sampled whole.
    std::string line(39, '1');
    line += '\n';
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += line;
    writeBytes(d / "a.txt", hundred);
    ascii::Sample s;
    ASSERT_TRUE(ascii::sampleLines(d / "a.txt", s, nullptr));
    EXPECT_EQ(s.lines.size(), 100u);
    EXPECT_EQ(s.estimatedLines, 100u);
    std::string many;
    for (int i = 0; i < 100; ++i) many += hundred;
    writeBytes(d / "b.txt", many);
    ASSERT_TRUE(ascii::sampleLines(d / "b.txt", s, nullptr));
    // The sample stops at 192 lines, and the total is then estimated from size: 400000 bytes at 40
    // bytes a line give 10000.
    EXPECT_EQ(s.lines.size(), 192u);
    EXPECT_EQ(s.estimatedLines, 10000u);
    EXPECT_EQ(ascii::countPoints(d / "b.txt"), 10000u);

    // Blank lines are left out of the sample and a long line is cut to 400 characters. The same
    // Sample is used again, so the two lines also show that the earlier 192 were replaced.
    writeBytes(d / "c.txt", "\n  \n" + std::string(1000, 'x') + "\r\n1 2 3\n");
    ASSERT_TRUE(ascii::sampleLines(d / "c.txt", s, nullptr));
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[0].size(), 400u);
    EXPECT_EQ(s.lines[1], "1 2 3");

    std::string err;
    // Blanks, tabs and carriage returns alone do not make a line non-empty.
    writeBytes(d / "blank.txt", "\n \t\n\r\n");
    EXPECT_FALSE(ascii::sampleLines(d / "blank.txt", s, &err));
    EXPECT_EQ(err, "the file has no non-empty lines");
    EXPECT_FALSE(ascii::sampleLines(d / "gone.txt", s, &err));
    EXPECT_EQ(err, "cannot stat the file");
    // A missing file counts as no points; there is no error to read here.
    EXPECT_EQ(ascii::countPoints(d / "gone.txt"), 0u);
}

TEST(AsciiGuess, SeparatorAndDecimalMark) {
    // A comma can separate cells or mark decimals. In 1,5;2,5;3,5 the semicolon cuts the cells,
    // which leaves the comma as the mark, while 1.5,2.5,3.5 already has points for decimals. Words
    // without any number fall back to blanks.
    struct Case {
        const char* line;
        char sep;
        bool comma;
    } cases[] = {
        {"1.5 2.5 3.5", 0, false},   {"1.5,2.5,3.5", ',', false}, {"1,5;2,5;3,5", ';', true},
        {"1,5 2,5 3,5", 0, true},    {"1.5\t2.5\t3.5", 0, false},  // blanks cut at tabs too and come first
        {"1.5|2.5|3.5", '|', false}, {"a b c", 0, false},
    };
    for (const Case& c : cases) {
        DecoderSettings s = guessedFrom({c.line, c.line});
        EXPECT_EQ(s.sep, c.sep) << c.line;
        EXPECT_EQ(s.comma, c.comma) << c.line;
        EXPECT_TRUE(s.merge);
        EXPECT_EQ(s.color, 0);
        EXPECT_EQ(s.inten, 0);
    }
    // Points and commas both occur as decimal marks here, and the point wins.
    EXPECT_FALSE(guessedFrom(guessLinesOf({"1.5 2,5 3", "2,5 1.5 3"})).comma);
}

TEST(AsciiGuess, HeaderLinesAndWords) {
    DecoderSettings s = guessedFrom(guessLinesOf({"X Y Z", "1.5 2.5 3.5", "1.6 2.6 3.6"}));
    EXPECT_EQ(s.skip, 1);
    EXPECT_EQ(s.roles, (std::vector<int32_t>{1, 2, 3}));
    // All four header words are known, so the roles come from them, and the decimal commas do not
    // hide where the data starts.
    s = guessedFrom(guessLinesOf({"Easting;Northing;Elevation;Name", "1,5;2,5;3,5;A", "1,6;2,6;3,6;B"}));
    EXPECT_EQ(s.skip, 1);
    EXPECT_EQ(s.roles, (std::vector<int32_t>{1, 2, 3, 9}));
    // Only two words known: the roles come from the values.
    s = guessedFrom(guessLinesOf({"x y depth", "1.5 2.5 3.5", "1.6 2.6 3.6"}));
    EXPECT_EQ(s.roles, (std::vector<int32_t>{1, 2, 3}));
    // Title and count line come before the real header, so three lines are skipped. The header
    // words are recognised inside their quotes.
    s = guessedFrom(guessLinesOf(
        {"title", "count 2", "\"X\",\"Y\",\"Z\",\"Intensity\"", "1.5,2.5,3.5,7", "1.5,2.5,3.5,9"}));
    EXPECT_EQ(s.skip, 3);
    EXPECT_EQ(s.roles, (std::vector<int32_t>{1, 2, 3, 7}));

    // Case does not matter, and a final dot is accepted. A role of -1 means that the word is not
    // known: a unit in brackets is enough for that, and so is Point Name, although Pt alone is
    // known.
    struct Word {
        const char* cell;
        int role;
    } words[] = {{"Point Name", -1}, {"X [m]", -1}, {"E", 1},   {"northing", 2}, {"ALT", 3},
                 {"Diffuse_Red", 4}, {"refl", 7},   {"cls", 8}, {"Pt", 9},       {"Desc.", 9}};
    for (const Word& w : words) EXPECT_EQ(ascii::headerWordRole(w.cell), w.role) << w.cell;
}

TEST(AsciiGuess, ColumnsFromTheValues) {
    // Roles depend on the columns together, not on each alone. A small whole number is intensity
    // when it stands alone after X Y Z, but of two such columns the second becomes the class. Two
    // numeric columns cannot give X Y Z, so both stay at 0.
    struct Case {
        std::vector<std::string> lines;
        std::vector<int32_t> roles;
    } cases[] = {
        {guessTable(30,
                    {colCoordX, colCoordY, colCoordZ, colRange4095, colRange255, colRange255b, colRange255}),
         {1, 2, 3, 7, 4, 5, 6}},
        {guessTable(30, {colCoordX, colCoordY, colCoordZ, colRange255, colRange255b, colRange255}),
         {1, 2, 3, 4, 5, 6}},
        {guessTable(30, {colCoordX, colCoordY, colCoordZ, colUnit}), {1, 2, 3, 7}},
        {guessTable(30, {colRunning, colCoordX, colCoordY, colCoordZ}), {9, 1, 2, 3}},
        {guessTable(30, {colTens, colIntX, colIntY, colIntZ}), {1, 2, 3, 7}},
        {guessTable(30, {colCoordX, colCoordY, colCoordZ, colSmall}), {1, 2, 3, 7}},
        {guessTable(30, {colCoordX, colCoordY, colCoordZ, colSmall, colSmall}), {1, 2, 3, 7, 8}},
        {guessTable(30, {colLabel, colCoordX, colCoordY, colCoordZ}), {9, 1, 2, 3}},
        {guessTable(30, {colCoordX, colLabel, colCoordY, colCoordZ}), {1, 9, 2, 3}},
        {guessTable(30, {colCoordX, colCoordY}), {0, 0}},
        // Four numbers a line with whole, rising eastings: X Y Z and a value, not a name column.
        {guessTable(30, {colIntX, colCoordY, colCoordZ, colUnit}), {1, 2, 3, 7}},
        {guessTable(30, {colEasting, colCoordY, colCoordZ, colUnit}), {1, 2, 3, 7}},
        // CloudCompare's float colours: X Y Z R G B A, the alpha left out.
        {guessTable(30, {colCoordX, colCoordY, colCoordZ, colUnit, colUnitG, colUnitB, colOne}), {1, 2, 3, 4, 5, 6, 0}},
    };
    // The first line of the table is printed to tell which case failed.
    for (const Case& c : cases) EXPECT_EQ(guessedFrom(c.lines).roles, c.roles) << c.lines[0];
}

// Colour layouts as scanners and other programs write them, each over many random samples: R G B
// and a constant alpha is never taken for intensity ahead of colours (accepting that would shift
// every colour by one column), while an intensity ahead of colours stays one, whatever its range.
TEST(AsciiGuess, ColourLayoutsOverRandomSamples) {
    // kConst255 and kByteWall print the same 255 and differ only in meaning: one constant column
    // after three varying ones is an alpha, while three constant columns after a varying one are
    // the colours of a white wall.
    enum Kind { kX, kY, kZ, kIntX, kByte, kWord, kFraction, kSigned12, kConst255, kConst65535, kByteWall };
    struct Layout {
        const char* what;
        std::vector<Kind> cols;
        std::vector<int32_t> roles;
    } layouts[] = {
        {"X Y Z R G B A, alpha 255", {kX, kY, kZ, kByte, kByte, kByte, kConst255}, {1, 2, 3, 4, 5, 6, 0}},
        {"whole X Y Z R G B A", {kIntX, kIntX, kIntX, kByte, kByte, kByte, kConst255}, {1, 2, 3, 4, 5, 6, 0}},
        {"X Y Z R G B A, 16-bit", {kX, kY, kZ, kWord, kWord, kWord, kConst65535}, {1, 2, 3, 4, 5, 6, 0}},
        {"X Y Z R G B A N", {kX, kY, kZ, kByte, kByte, kByte, kConst255, kFraction}, {1, 2, 3, 4, 5, 6, 0, 0}},
        {"X Y Z I R G B, byte intensity", {kX, kY, kZ, kByte, kByte, kByte, kByte}, {1, 2, 3, 7, 4, 5, 6}},
        {"X Y Z I R G B, 12-bit intensity", {kX, kY, kZ, kSigned12, kByte, kByte, kByte}, {1, 2, 3, 7, 4, 5, 6}},
        {"X Y Z I R G B, 16-bit intensity", {kX, kY, kZ, kWord, kByte, kByte, kByte}, {1, 2, 3, 7, 4, 5, 6}},
        {"X Y Z I R G B, fraction intensity", {kX, kY, kZ, kFraction, kByte, kByte, kByte}, {1, 2, 3, 7, 4, 5, 6}},
        {"X Y Z I R G B, a white wall", {kX, kY, kZ, kByte, kByteWall, kByteWall, kByteWall}, {1, 2, 3, 7, 4, 5, 6}},
        {"X Y Z R G B I, 16-bit intensity", {kX, kY, kZ, kByte, kByte, kByte, kWord}, {1, 2, 3, 4, 5, 6, 7}},
        {"X Y Z R G B", {kX, kY, kZ, kByte, kByte, kByte}, {1, 2, 3, 4, 5, 6}},
        {"X Y Z I", {kX, kY, kZ, kWord}, {1, 2, 3, 7}},
    };
    // Twelve layouts under 40 seeds make 480 guesses. One generator runs through all layouts of a
    // seed, so adding or moving a layout changes the numbers of those after it.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // The distributions are made anew for each draw and keep no state; their exact numbers can
        // differ between standard libraries, even with the same seed.
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (const Layout& l : layouts) {
            std::vector<std::string> lines;
            for (int r = 0; r < 60; ++r) {
                std::string line;
                for (Kind k : l.cols) {
                    // The longest cell, such as 1100.000, is far shorter than this buffer.
                    char cell[32];
                    switch (k) {
                        case kX: std::snprintf(cell, sizeof cell, "%.3f", uniform(-50, 50)); break;
                        case kY: std::snprintf(cell, sizeof cell, "%.3f", uniform(1000, 1100)); break;
                        case kZ: std::snprintf(cell, sizeof cell, "%.3f", uniform(-2, 8)); break;
                        case kIntX: std::snprintf(cell, sizeof cell, "%d", whole(-50000, 50000)); break;
                        case kByte: std::snprintf(cell, sizeof cell, "%d", whole(0, 255)); break;
                        case kWord: std::snprintf(cell, sizeof cell, "%d", whole(0, 65535)); break;
                        case kFraction: std::snprintf(cell, sizeof cell, "%.4f", uniform(0, 1)); break;
                        case kSigned12: std::snprintf(cell, sizeof cell, "%d", whole(-2048, 2047)); break;
                        case kConst255: std::snprintf(cell, sizeof cell, "255"); break;
                        case kConst65535: std::snprintf(cell, sizeof cell, "65535"); break;
                        case kByteWall: std::snprintf(cell, sizeof cell, "255"); break;
                    }
                    line += (line.empty() ? "" : " ") + std::string(cell);
                }
                lines.push_back(line);
            }
            // The seed in the message is enough to make the failing table again.
            EXPECT_EQ(guessedFrom(lines).roles, l.roles) << l.what << ", seed " << seed;
        }
    }
}

// The points a text file holds leave its header lines out, as the Build octree question counts them.
TEST(AsciiGuess, PointCountLeavesTheHeaderOut) {
    TempDir d;
    std::string body;
    // Each row ends in a constant 255 after three colours, so the body has the same seven columns
    // as the header X Y Z R G B A.
    for (int i = 0; i < 106; ++i) body += std::to_string(i * 0.25) + " 2.5 3.5 120 130 140 255\n";
    writeBytes(d / "headed.txt", "X Y Z R G B A\n" + body);
    writeBytes(d / "bare.txt", body);
    // The titled file has 108 lines, two of them before the data, and the count must still be 106.
    writeBytes(d / "titled.txt", "survey of 3 May\nE N H\n" + body);
    EXPECT_EQ(ascii::countPoints(d / "headed.txt"), 106u);
    EXPECT_EQ(ascii::countPoints(d / "bare.txt"), 106u);
    EXPECT_EQ(ascii::countPoints(d / "titled.txt"), 106u);
    // The settings the file was opened with hold: here three lines are skipped.
    DecoderSettings three;
    // The guess from these unrelated lines only supplies complete settings to store; skip is then
    // set by hand.
    ascii::guessSettings(three, {"X Y Z", "1 2 3", "4 5 6"});
    three.skip = 3;
    // Saved only after bare.txt was counted without settings. From here the stored skip replaces
    // the guess, so 106 - 3 = 103 points are left.
    ASSERT_TRUE(ascii::saveSettings(d / "bare.txt", three, nullptr));
    EXPECT_EQ(ascii::countPoints(d / "bare.txt"), 103u);
}

// A first column that numbers the file's lines, the skipped ones counted, is the points' names.
TEST(AsciiGuess, RunningNumberMayCountTheSkippedLines) {
    const auto lines = guessLinesOf({"X;Y;Z;Eigenvalue0", "1;1;1;25", "2;2;2;30", "3;3;3;35", "4;4;4;40"});
    DecoderSettings s;
    // Separator and skip are set by hand because guessColumns is called on its own. Skip 2 drops
    // the header and the row numbered 1, so the first column begins at 2 in the rows that are
    // read.
    s.sep = ';';
    s.skip = 2;
    ascii::guessColumns(lines, s);
    // The values decide against the header: its X column becomes the name, and the other three
    // columns move up to X Y Z.
    EXPECT_EQ(s.roles, (std::vector<int32_t>{9, 1, 2, 3}));
}

TEST(AsciiGuess, PreviewRowsStartAfterTheHeader) {
    DecoderSettings s;
    s.sep = ',';
    s.skip = 1;
    std::vector<std::vector<std::string>> rows;
    // After the header only two rows are taken, so the 5 is left out. The result is the widest
    // row's cell count, 4, and shorter rows are not filled up.
    EXPECT_EQ(ascii::previewRows(guessLinesOf({"h", "1,2", "1,2,3,4", "5"}), s, 2, rows), 4);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "2"}));
    // A skip beyond the last line leaves nothing to show: the width is 0 and the rows of the call
    // before are cleared.
    s.skip = 9;
    EXPECT_EQ(ascii::previewRows(guessLinesOf({"h"}), s, 2, rows), 0);
    EXPECT_TRUE(rows.empty());
}
