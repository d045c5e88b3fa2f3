/*
 * Checks the DXF reader by giving it small texts built in place, files from the test data and the
 * writer's own output. The line tests follow entities into flat segments, through polylines,
 * blocks and array inserts, and compare the summary of what was left out. Further tests cover
 * refusals, where the message matters as much as the failure. The placement tests read an
 * insertion point, rotation and scale from an attachment or insert entity into a CadPlacement.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "exchange/dxf_reader.h"
#include "exchange/dxf_writer.h"
#include "exchange_test_util.h"

using namespace tolm;
using namespace exchange_test;

namespace {

// Pairs written with right-aligned codes and CR LF line ends, as many CAD programs do.
std::string crlfDxf(const std::vector<std::pair<int, std::string>>& pairs) {
    std::string s;
    for (const auto& [code, value] : pairs) {
        char buf[8];
        // Codes are padded to three places, so code 0 is written as two spaces and a 0; the reader
        // has to skip the blanks.
        std::snprintf(buf, sizeof buf, "%3d", code);
        s += std::string(buf) + "\r\n" + value + "\r\n";
    }
    return s;
}

// Writes the text to a temporary file and reads it back. On failure the caller still gets the
// vector, so refusal tests check that it is empty and look at err. On success err is cleared, so
// text from an earlier call can't be mistaken for a new error.
std::vector<LineSeg> readLinesOf(const std::string& text, std::string* err = nullptr) {
    TempDir dir;
    std::string p = dir.file("in.dxf");
    writeAll(p, text);
    std::vector<LineSeg> out;
    std::string e;
    bool ok = readDxfLines(p, out, &e);
    if (err) *err = ok ? "" : e;
    return out;
}

}  // namespace

TEST(DxfReader, LinesPolylinesAndLayers) {
    // Expected segments: 1 for the line on A, none for the line without an end, 4 for the closed
    // LWPOLYLINE, 2 for the POLYLINE and 1 for the last line, 8 in total. The POLYLINE's own 9, 9,
    // 9 must not count as a vertex, or it would give 3 segments. The last line also has a comment
    // pair in the middle and a number with an exponent.
    std::string text = crlfDxf(
        {{0, "SECTION"},    {2, "ENTITIES"}, {0, "LINE"}, {8, "A"},       {10, "1"},          {20, "2"},
         {30, "3"},         {11, "4"},       {21, "5"},   {31, "6"},      {0, "LINE"},        {8, "B"},
         {10, "1"},         {20, "2"},  // no end: dropped
         {0, "LWPOLYLINE"}, {8, "layer_0"},  {70, "1"},   {38, "5"},      {10, "0"},          {20, "0"},
         {10, "1"},         {20, "0"},       {10, "1"},   {20, "1"},      {10, "0"},          {20, "1"},
         {0, "POLYLINE"},   {8, "P"},        {66, "1"},   {10, "9"},      {20, "9"},          {30, "9"},
         {0, "VERTEX"},     {8, "Other"},    {10, "0"},   {20, "0"},      {30, "1"},          {0, "VERTEX"},
         {10, "2"},         {20, "0"},       {30, "1"},   {0, "VERTEX"},  {10, "2"},          {20, "2"},
         {30, "1"},         {0, "SEQEND"},   {0, "LINE"}, {8, "Layer 0"}, {999, "a comment"}, {10, "x"},
         {11, "1.5e1"},     {0, "ENDSEC"},   {0, "EOF"}});
    std::string err;
    std::vector<LineSeg> lines = readLinesOf(text, &err);
    // Stops the test on a wrong count, since the checks below index up to lines[7].
    ASSERT_EQ(lines.size(), 8u) << err;
    EXPECT_EQ(lines[0].a[2], 3.0);
    EXPECT_EQ(lines[0].b[1], 5.0);
    EXPECT_EQ(fixedText(lines[0].layer), "A");
    // The closed LWPOLYLINE gives four segments (its closing edge last) at its elevation, on layer "0".
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(fixedText(lines[i].layer), "0");
        EXPECT_EQ(lines[i].a[2], 5.0);
        EXPECT_EQ(lines[i].rgba[0], 255);
        EXPECT_EQ(lines[i].rgba[1], 234);
    }
    // The fourth segment is the closing edge, from the last vertex (0, 1) back to the first (0,
    // 0).
    EXPECT_EQ(lines[4].a[1], 1.0);
    EXPECT_EQ(lines[4].b[0], 0.0);
    EXPECT_EQ(lines[4].b[1], 0.0);
    // The open POLYLINE's segments are on its own layer whatever the vertices say.
    EXPECT_EQ(fixedText(lines[5].layer), "P");
    EXPECT_EQ(fixedText(lines[6].layer), "P");
    EXPECT_EQ(lines[5].a[2], 1.0);
    // Palette by position among the distinct names: A 0, "0" 1, P 2.
    EXPECT_EQ(lines[0].rgba[0], 66);
    EXPECT_EQ(lines[5].rgba[0], 251);
    EXPECT_EQ(lines[7].b[0], 15.0);
    EXPECT_EQ(lines[7].a[0], 0.0);  // "x" reads as 0
}

// Closed outlines get their closing edge only from three vertices on, and meshes never; an
// array insert places every copy at its column and row spacing, turned with the insert.
TEST(DxfReader, ClosedOutlinesAndArrayInserts) {
    // Bit 1 of code 70 means closed, whatever other bits are set: 129 = 128 + 1 still closes,
    // giving 2 + 1 = 3 segments. 17 = 16 + 1 has the mesh bit as well and stays at 2. With two
    // vertices a closing edge would only run back over the first, so 1 is expected.
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> entities;
        size_t segments;
    } cases[] = {
        {"closed POLYLINE, 3 vertices",
         {{0, "POLYLINE"}, {70, "1"}, {0, "VERTEX"}, {10, "0"}, {20, "0"}, {0, "VERTEX"}, {10, "1"}, {20, "0"},
          {0, "VERTEX"}, {10, "1"}, {20, "1"}, {0, "SEQEND"}},
         3},
        {"closed POLYLINE, 2 vertices",
         {{0, "POLYLINE"}, {70, "1"}, {0, "VERTEX"}, {10, "0"}, {20, "0"}, {0, "VERTEX"}, {10, "1"}, {20, "0"},
          {0, "SEQEND"}},
         1},
        {"closed polygon mesh",
         {{0, "POLYLINE"}, {70, "17"}, {0, "VERTEX"}, {10, "0"}, {20, "0"}, {0, "VERTEX"}, {10, "1"}, {20, "0"},
          {0, "VERTEX"}, {10, "1"}, {20, "1"}, {0, "SEQEND"}},
         2},
        {"open LWPOLYLINE",
         {{0, "LWPOLYLINE"}, {70, "0"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "0"}, {10, "1"}, {20, "1"}},
         2},
        {"closed LWPOLYLINE (flag 129)",
         {{0, "LWPOLYLINE"}, {70, "129"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "0"}, {10, "1"}, {20, "1"}},
         3},
    };
    for (const Case& c : cases) {
        // The table holds bare entities; the section around them is added here so that the cases
        // differ in nothing else.
        std::vector<std::pair<int, std::string>> pairs = {{0, "SECTION"}, {2, "ENTITIES"}};
        pairs.insert(pairs.end(), c.entities.begin(), c.entities.end());
        pairs.push_back({0, "ENDSEC"});
        pairs.push_back({0, "EOF"});
        std::string err;
        EXPECT_EQ(readLinesOf(crlfDxf(pairs), &err).size(), c.segments) << c.what << err;
    }

    // A one-line block placed as a 5 x 5 array (spacing 10 by 20), the array turned by 90 degrees.
    std::string text = crlfDxf({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B"}, {10, "0"}, {20, "0"},
                                {0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {0, "ENDBLK"},
                                {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}, {0, "INSERT"}, {2, "B"},
                                {10, "100"}, {20, "0"}, {50, "90"}, {70, "5"}, {71, "5"}, {44, "10"},
                                {45, "20"}, {0, "ENDSEC"}, {0, "EOF"}});
    std::string err;
    std::vector<LineSeg> lines = readLinesOf(text, &err);
    // 5 columns by 5 rows of a one-line block.
    ASSERT_EQ(lines.size(), 25u) << err;
    // Column 4, row 0 is 40 along the turned x axis: (100, 40); row 4, column 0 is 80 along the
    // turned y axis: (100 - 80, 0).
    bool column4 = false, row4 = false;
    // Searches by position, not by index, so the order in which the copies come out is left open.
    // The tolerance is needed because the cosine of 90 degrees in floating point is not exactly 0.
    for (const LineSeg& l : lines) {
        if (std::abs(l.a[0] - 100) < 1e-9 && std::abs(l.a[1] - 40) < 1e-9) column4 = true;
        if (std::abs(l.a[0] - 20) < 1e-9 && std::abs(l.a[1]) < 1e-9) row4 = true;
    }
    EXPECT_TRUE(column4);
    EXPECT_TRUE(row4);

    // An array big enough to pass the segment cap is refused, not placed in part.
    std::string bomb = crlfDxf({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B"}, {0, "LINE"}, {10, "0"},
                                {11, "1"}, {0, "ENDBLK"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"},
                                {0, "INSERT"}, {2, "B"}, {70, "32767"}, {71, "32767"}, {0, "ENDSEC"},
                                {0, "EOF"}});
    // 32767 by 32767 copies of one line would be 1,073,676,289 segments. The error must name the
    // reason, and no partial result may come back.
    EXPECT_TRUE(readLinesOf(bomb, &err).empty());
    EXPECT_NE(err.find("too many"), std::string::npos) << err;
}

TEST(DxfReader, PolylineWithoutSeqendAndLongLayerNames) {
    std::string longName(29, 'L');
    longName += "\xc3\xa4\xc3\xa4";  // the cut at 31 bytes would split a character
    // The text has no SECTION, no SEQEND and no EOF. The entity must still be read, and the end of
    // the text must finish the open polyline: three vertices, two segments.
    std::string text = crlfDxf({{0, "POLYLINE"},
                                {8, longName},
                                {0, "VERTEX"},
                                {10, "0"},
                                {20, "0"},
                                {0, "VERTEX"},
                                {10, "1"},
                                {20, "0"},
                                {0, "VERTEX"},
                                {10, "1"},
                                {20, "1"}});
    std::vector<LineSeg> lines = readLinesOf(text);
    ASSERT_EQ(lines.size(), 2u);
    // The name is 29 + 2 + 2 = 33 bytes long. The 31 that are kept are the 29 letters and the
    // first two-byte character, whole.
    EXPECT_EQ(fixedText(lines[0].layer), std::string(29, 'L') + "\xc3\xa4");
    std::string forty(40, 'x');
    // With plain ASCII the limit shows directly: 40 characters come back as 31.
    lines = readLinesOf(crlfDxf({{0, "LINE"}, {8, forty}, {10, "0"}, {11, "1"}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(fixedText(lines[0].layer), std::string(31, 'x'));
}

TEST(DxfReader, BlockGeometryComesInThroughItsInserts) {
    // Door has two lines, one on layer "0" and one on Frame. Pair places Door twice, the second
    // time as "DOOR". Loop places itself, which must end without output and without endless
    // recursion, and Unknown has no block behind it.
    std::string text =
        crlfDxf({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"},  {8, "0"},       {2, "Door"},     {70, "0"},
                 {10, "1"},      {20, "0"},     {30, "0"},     {0, "LINE"},    {8, "0"},        {10, "1"},
                 {20, "0"},      {30, "0"},     {11, "2"},     {21, "0"},      {31, "0"},       {0, "LINE"},
                 {8, "Frame"},   {10, "1"},     {20, "0"},     {11, "1"},      {21, "1"},       {0, "ENDBLK"},
                 {0, "BLOCK"},   {2, "Pair"},   {10, "0"},     {20, "0"},      {0, "INSERT"},   {8, "0"},
                 {2, "Door"},    {10, "0"},     {20, "0"},     {0, "INSERT"},  {8, "0"},        {2, "DOOR"},
                 {10, "0"},      {20, "5"},     {0, "ENDBLK"}, {0, "BLOCK"},   {2, "Loop"},     {0, "INSERT"},
                 {2, "Loop"},    {0, "ENDBLK"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}, {0, "INSERT"},
                 {8, "Doors"},   {2, "Door"},   {10, "10"},    {20, "20"},     {30, "0"},       {41, "2"},
                 {42, "2"},      {43, "2"},     {50, "90"},    {0, "INSERT"},  {8, "Pairs"},    {2, "Pair"},
                 {10, "100"},    {0, "INSERT"}, {2, "Loop"},   {0, "INSERT"},  {2, "Unknown"},  {0, "ENDSEC"},
                 {0, "EOF"}});
    std::vector<LineSeg> lines = readLinesOf(text);
    // Two lines from Door, 2 * 2 from Pair, and none from Loop or Unknown.
    ASSERT_EQ(lines.size(), 6u);
    // Door at (10, 20), scale 2, turned 90 degrees about its base point (1, 0, 0).
    EXPECT_NEAR(lines[0].a[0], 10, 1e-9);
    EXPECT_NEAR(lines[0].a[1], 20, 1e-9);
    EXPECT_NEAR(lines[0].b[0], 10, 1e-9);
    // The block's point (2, 0) less the base (1, 0) is (1, 0), doubled (2, 0), turned (0, 2), and
    // moved by (10, 20) it is (10, 22).
    EXPECT_NEAR(lines[0].b[1], 22, 1e-9);
    EXPECT_EQ(fixedText(lines[0].layer), "Doors");  // layer "0" inside a block takes the insert's
    EXPECT_EQ(fixedText(lines[1].layer), "Frame");
    // The Frame line ends at (1, 1): less the base (0, 1), doubled (0, 2), turned (-2, 0), moved
    // (8, 20).
    EXPECT_NEAR(lines[1].b[0], 8, 1e-9);
    // Nested: Pair places Door twice; block names match without case.
    EXPECT_NEAR(lines[2].a[0], 100, 1e-9);
    EXPECT_NEAR(lines[4].a[1], 5, 1e-9);
    // The inner insert is itself on layer "0", so the layer is passed down two levels, from the
    // outer insert to the line.
    EXPECT_EQ(fixedText(lines[4].layer), "Pairs");
}

TEST(DxfReader, Refusals) {
    std::string err;
    // A file with entities but none of the readable types is an error, and the message lists what
    // was there. TEXT comes first in the file, yet types with equal counts are expected in
    // alphabetical order.
    EXPECT_TRUE(readLinesOf(crlfDxf({{0, "TEXT"}, {1, "x"}, {0, "CIRCLE"}, {10, "1"}}), &err).empty());
    EXPECT_EQ(err,
              "no LINE or POLYLINE entities found in the DXF; not imported: 1 CIRCLE, 1 TEXT -- lines and polylines "
              "only");
    EXPECT_TRUE(readLinesOf("AutoCAD Binary DXF\r\n\x1a\x00 rest", &err).empty());
    EXPECT_EQ(err, "binary DXF -- save it as ASCII DXF (SAVEAS, any ASCII version)");
    // Three lines are put in beforehand to show that a file that can't be opened leaves the
    // caller's vector alone.
    std::vector<LineSeg> keep(3);
    EXPECT_FALSE(readDxfLines("/nonexistent/x.dxf", keep, &err));
    EXPECT_EQ(err, "cannot open /nonexistent/x.dxf");
    EXPECT_EQ(keep.size(), 3u);
}

TEST(DxfReader, HugeFilesAreRefusedUnread) {
    TempDir dir;
    std::string p = dir.file("huge.dxf");
    {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        // One byte above the limit is the smallest size that must be refused. Setting the length
        // without writing data keeps the test quick and takes next to no disk space.
        ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(kDxfMaxFileBytes + 1)), 0);  // sparse
        std::fclose(f);
    }
    std::vector<LineSeg> lines;
    std::string err;
    EXPECT_FALSE(readDxfLines(p, lines, &err));
    EXPECT_NE(err.find("too large"), std::string::npos) << err;
}

TEST(DxfReader, InsertBombIsRefused) {
    // Ten levels of blocks, each placing the one below ten times: 10^10 lines from a few KiB.
    std::vector<std::pair<int, std::string>> p{{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B0"},
                                               {0, "LINE"},    {10, "0"},     {11, "1"},    {0, "ENDBLK"}};
    // Each level multiplies by ten: B1 stands for 10 lines, B2 for 100 and B10 for 10,000,000,000.
    // The text itself grows by just 23 pairs a level, so neither file size nor entity count gives
    // the total away; it shows only when the inserts are followed.
    for (int level = 1; level <= 10; ++level) {
        p.push_back({0, "BLOCK"});
        p.push_back({2, "B" + std::to_string(level)});
        for (int k = 0; k < 10; ++k) {
            p.push_back({0, "INSERT"});
            p.push_back({2, "B" + std::to_string(level - 1)});
        }
        p.push_back({0, "ENDBLK"});
    }
    p.insert(p.end(),
             {{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}, {0, "INSERT"}, {2, "B10"}, {0, "ENDSEC"}});
    std::string err;
    EXPECT_TRUE(readLinesOf(crlfDxf(p), &err).empty());
    EXPECT_NE(err.find("too many"), std::string::npos) << err;
}

// Real files written by other programs, with the model-space segment counts ezdxf finds
// (blocks placed through their inserts).
// The counts are ezdxf's own for the same files' model space (lines, polyline edges with the
// closing edge of closed outlines, every copy of block references and arrays). What is left out
// is counted the same way: the bricscad file's 12 TEXT and 6 references to a block of 18 TEXT
// each make 120; custom_blocks places its one CIRCLE block three times beside a CIRCLE of its
// own; the blocks of 3dface are placed by nothing.
TEST(DxfReader, RealFiles) {
    // With segments at 0 the read must fail with exactly the given error; otherwise it must
    // succeed and the error field is not compared. The leftOut text is checked in both cases,
    // without the words that dxfLeftOutText puts around it.
    struct Case {
        const char* file;
        size_t segments;  // 0: refused
        const char* error;
        const char* leftOut;
    } cases[] = {
        {"dxf/ezdxf_Leica_Disto_S910.dxf", 10, "", "11 POINT, 11 TEXT"},
        {"dxf/ezdxf_Minimal_DXF_AC1006.dxf", 1, "", "2 3DFACE"},
        {"dxf/ezdxf_3dface.dxf", 20, "", "44 3DFACE, 16 MTEXT, 6 TEXT"},
        {"dxf/ezdxf_custom_blocks.dxf", 16, "", "4 CIRCLE"},
        {"dxf/ezdxf_insert_bricscad_level_1.dxf", 348, "", "120 TEXT"},
        {"dxf/ezdxf_small_r13.dxf", 30, "", ""},
        {"dxf/ezdxf_duplicate_handles.dxf", 111, "", "19 TEXT, 8 ELLIPSE, 7 DIMENSION"},
        {"dxf/ezdxf_recover01.dxf", 1441, "", "63 TEXT"},
        {"dxf/ezdxf_AC1003_LINE_Example.dxf", 13, "", "9 ARC"},
        {"dxf/ezdxf_issue1106.dxf", 5, "", "3 CIRCLE, 2 ARC"},
        {"dxf/ezdxf_R12_with_trash_beyond_EOF.dxf", 0,
         "no LINE or POLYLINE entities found in the DXF; not imported: 1 CIRCLE -- lines and polylines only", "1 CIRCLE"},
        {"dxf/ezdxf_bin_dxf_r12.dxf", 0, "binary DXF -- save it as ASCII DXF (SAVEAS, any ASCII version)", ""},
    };
    for (const Case& c : cases) {
        std::vector<LineSeg> lines;
        std::vector<DxfLeftOut> leftOut;
        std::string err;
        // The list of left-out types is expected even when the read is refused: the file with
        // trash beyond EOF fails and still reports its one CIRCLE. The binary file is refused with
        // an empty list.
        bool ok = readDxfLines(testdata(c.file), lines, &err, &leftOut);
        if (c.segments) {
            EXPECT_TRUE(ok) << c.file << ": " << err;
            EXPECT_EQ(lines.size(), c.segments) << c.file;
        } else {
            EXPECT_FALSE(ok) << c.file;
            EXPECT_EQ(err, c.error) << c.file;
        }
        // Nothing left out must give an empty text, not the surrounding words with no types
        // between them.
        const std::string named = *c.leftOut ? "not imported: " + std::string(c.leftOut) + " -- lines and polylines only"
                                             : std::string();
        EXPECT_EQ(dxfLeftOutText(leftOut), named) << c.file;
        for (const LineSeg& l : lines) ASSERT_TRUE(std::isfinite(l.a[0]) && std::isfinite(l.b[2])) << c.file;
    }
}

// What the reader leaves out is counted by type as model space shows it: an entity of a block
// once per placement (arrays and nesting too), nothing for a block nothing places, attribute
// definitions through the attributes of the references, a reference to a missing block as an
// INSERT.
TEST(DxfReader, LeftOutEntitiesAreCountedByType) {
    std::vector<std::pair<int, std::string>> plain = {{0, "SECTION"}, {2, "ENTITIES"}};
    // Writes the same pairs for any type. A LINE takes its two points from codes 10 to 21, and
    // types that aren't imported merely have to be counted, so their values don't matter.
    auto add = [&](const char* type, int n) {
        for (int k = 0; k < n; ++k) {
            plain.push_back({0, type});
            plain.insert(plain.end(), {{8, "0"}, {10, std::to_string(k)}, {20, "0"}, {11, "1"}, {21, "1"}, {40, "1"}});
        }
    };
    add("LINE", 4);
    add("CIRCLE", 32);
    add("TEXT", 16);
    // The lines come in two batches around the other types, 4 + 6 = 10, so counting has to go on
    // after entities that were left out.
    add("LINE", 6);
    plain.insert(plain.end(), {{0, "ENDSEC"}, {0, "EOF"}});
    std::vector<LineSeg> lines;
    std::vector<DxfLeftOut> leftOut;
    TempDir dir;
    writeAll(dir.file("plain.dxf"), crlfDxf(plain));
    // The error pointer is optional, as the null here shows.
    ASSERT_TRUE(readDxfLines(dir.file("plain.dxf"), lines, nullptr, &leftOut));
    EXPECT_EQ(lines.size(), 10u);
    EXPECT_EQ(dxfLeftOutText(leftOut), "not imported: 32 CIRCLE, 16 TEXT -- lines and polylines only");

    // TAG is placed once directly, 2 * 3 = 6 times by the array, and twice through OUTER, where
    // "tag" matches without case. That makes 9 copies, and so 9 TEXT. OUTER is placed once and
    // gives 1 ARC, the first reference carries 1 ATTRIB, and the missing GHOST counts as 1 INSERT.
    // The CIRCLE in UNUSED, the ATTDEF and the entries in other sections must not appear.
    const std::string blocks = crlfDxf(
        {{0, "SECTION"}, {2, "HEADER"},   {9, "$ACADVER"}, {1, "AC1009"},   {0, "ENDSEC"},   {0, "SECTION"},
         {2, "TABLES"},  {0, "TABLE"},    {2, "LAYER"},    {0, "LAYER"},    {2, "0"},        {0, "ENDTAB"},
         {0, "ENDSEC"},  {0, "SECTION"},  {2, "BLOCKS"},   {0, "BLOCK"},    {2, "TAG"},      {0, "LINE"},
         {10, "0"},      {11, "1"},       {0, "TEXT"},     {1, "A"},        {0, "ATTDEF"},   {2, "NO"},
         {0, "ENDBLK"},  {0, "BLOCK"},    {2, "UNUSED"},   {0, "CIRCLE"},   {40, "1"},       {0, "ENDBLK"},
         {0, "BLOCK"},   {2, "OUTER"},    {0, "INSERT"},   {2, "TAG"},      {0, "INSERT"},   {2, "tag"},
         {0, "ARC"},     {40, "1"},       {0, "ENDBLK"},   {0, "ENDSEC"},   {0, "SECTION"},  {2, "ENTITIES"},
         {0, "INSERT"},  {2, "TAG"},      {66, "1"},       {0, "ATTRIB"},   {2, "NO"},       {1, "7"},
         {0, "SEQEND"},  {0, "INSERT"},   {2, "TAG"},      {70, "2"},       {71, "3"},       {0, "INSERT"},
         {2, "OUTER"},   {0, "INSERT"},   {2, "GHOST"},    {0, "LINE"},     {10, "0"},       {11, "2"},
         {0, "ENDSEC"},  {0, "SECTION"},  {2, "OBJECTS"},  {0, "DICTIONARY"}, {0, "ENDSEC"}, {0, "EOF"}});
    writeAll(dir.file("blocks.dxf"), blocks);
    // Uses the vectors filled by the first file. The sizes below hold only if the reader replaces
    // their content: appending would give 20 lines and keep the 32 CIRCLE.
    ASSERT_TRUE(readDxfLines(dir.file("blocks.dxf"), lines, nullptr, &leftOut));
    EXPECT_EQ(lines.size(), 10u);  // 1 + 6 + 2 copies of TAG's line, and the model's own
    EXPECT_EQ(dxfLeftOutText(leftOut),
              "not imported: 9 TEXT, 1 ARC, 1 ATTRIB, 1 INSERT -- lines and polylines only");

    // Past six types the rest are summed; nothing left out says nothing.
    EXPECT_EQ(dxfLeftOutText({{"A", 9}, {"B", 8}, {"C", 7}, {"D", 6}, {"E", 5}, {"F", 4}, {"G", 3}, {"H", 2}}),
              "not imported: 9 A, 8 B, 7 C, 6 D, 5 E, 4 F, 5 of 2 other types -- lines and polylines only");
    EXPECT_EQ(dxfLeftOutText({}), "");
}

TEST(DxfReader, RoundTripThroughTheWriter) {
    CadDrawing d;
    LineSeg l;
    // The comparison below is exact, so the writer must print enough digits for values such as
    // 7000000.5 and 100000.125 to come back as the same doubles.
    l.a[0] = 1.25, l.a[1] = -2.5, l.a[2] = 3;
    l.b[0] = 100000.125, l.b[1] = 7000000.5, l.b[2] = -4;
    setFixedText(l.layer, "Walls");
    d.lines.push_back(l);
    setFixedText(l.layer, "");
    d.lines.push_back(l);
    CadPolyline pl;
    pl.layer = "S_CONTOUR";
    // Vertices are stored flat as x, y, z, so these nine numbers are three points. The polyline is
    // open and gives two segments, which with the two lines makes the 4 expected below.
    pl.vertices = {0, 0, 5, 1, 0, 5, 1, 1, 5};
    pl.elevation = 5;
    d.polylines.push_back(pl);
    TempDir dir;
    std::string p = dir.file("rt.dxf");
    ASSERT_TRUE(writeDxf(p, d));
    std::vector<LineSeg> back;
    std::string err;
    ASSERT_TRUE(readDxfLines(p, back, &err)) << err;
    ASSERT_EQ(back.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(back[0].a[k], d.lines[0].a[k]);
        EXPECT_EQ(back[0].b[k], d.lines[0].b[k]);
    }
    EXPECT_EQ(fixedText(back[0].layer), "Walls");
    EXPECT_EQ(fixedText(back[1].layer), "0");
    EXPECT_EQ(fixedText(back[2].layer), "S_CONTOUR");
    // The last segment ends at the third vertex, (1, 1, 5), its height read back along with x and
    // y.
    EXPECT_EQ(back[3].b[1], 1.0);
    EXPECT_EQ(back[3].b[2], 5.0);
}

TEST(DxfPlacement, PointCloudWinsOverInsert) {
    TempDir dir;
    std::string p = dir.file("p.dxf");
    // Three entities compete: an INSERT in paper space, marked by code 67, an INSERT in model
    // space, and the point cloud, which wins although it comes last. The cloud has no code 50 and
    // a scale of 0.
    writeAll(p, crlfDxf({{0, "SECTION"},
                         {2, "ENTITIES"},
                         {0, "INSERT"},
                         {67, "1"},
                         {10, "1"},
                         {20, "1"},
                         {50, "45"},  // paper space
                         {0, "INSERT"},
                         {10, "2"},
                         {20, "3"},
                         {30, "4"},
                         {50, "30"},
                         {41, "0"},
                         {0, "ACDBPOINTCLOUDEX"},
                         {10, "100.5"},
                         {20, "200.25"},
                         {30, "3"},
                         {41, "0"},
                         {0, "ENDSEC"},
                         {0, "EOF"}}));
    CadPlacement pl;
    // Values that no entity in the file holds, so a field left alone can be told from one that was
    // set. If the rotation had leaked in from the model-space INSERT, it would be 30.
    pl.rotationDeg = 12;
    pl.scale = 3;
    std::string msg;
    ASSERT_TRUE(readDxfPlacement(p, pl, &msg)) << msg;
    EXPECT_EQ(pl.insertion[0], 100.5);
    EXPECT_EQ(pl.insertion[1], 200.25);
    EXPECT_EQ(pl.rotationDeg, 12.0);  // not in the file: left as it was
    EXPECT_EQ(pl.scale, 3.0);         // 0 is read but not stored
    // Reading a placement fills in its values but doesn't switch it on.
    EXPECT_FALSE(pl.on);
    // "Read" in the message means that the code was present, not that its value was taken: the
    // scale of 0 is reported as read while pl.scale stays 3. Coordinates are printed with three
    // decimals.
    EXPECT_EQ(msg,
              "ACDBPOINTCLOUDEX: insertion 100.500 200.250 3.000, rotation NOT in file, scale read -- check "
              "against AutoCAD's PROPERTIES palette");
}

TEST(DxfPlacement, ModelSpaceInsertAfterPaperSpaceOne) {
    TempDir dir;
    std::string p = dir.file("p.dxf");
    // With no point cloud present, the first INSERT outside paper space supplies the values.
    // Taking the very first one would give insertion 1, 1 and rotation 45. The text also ends
    // without an EOF entity.
    writeAll(p, crlfDxf({{0, "SECTION"},
                         {2, "ENTITIES"},
                         {0, "INSERT"},
                         {67, "1"},
                         {10, "1"},
                         {20, "1"},
                         {50, "45"},
                         {0, "INSERT"},
                         {10, "2"},
                         {20, "3"},
                         {30, "4"},
                         {50, "30"},
                         {41, "1000"},
                         {0, "ENDSEC"}}));
    CadPlacement pl;
    std::string msg;
    ASSERT_TRUE(readDxfPlacement(p, pl, &msg)) << msg;
    EXPECT_EQ(pl.insertion[0], 2.0);
    EXPECT_EQ(pl.rotationDeg, 30.0);
    EXPECT_EQ(pl.scale, 1000.0);
    EXPECT_EQ(msg,
              "INSERT: insertion 2.000 3.000 4.000, rotation read, scale read -- check against AutoCAD's "
              "PROPERTIES palette");
}

TEST(DxfPlacement, Refusals) {
    CadPlacement pl;
    std::string msg;
    // The binary file gets the same message here as from readDxfLines.
    EXPECT_FALSE(readDxfPlacement(testdata("dxf/ezdxf_bin_dxf_r12.dxf"), pl, &msg));
    EXPECT_EQ(msg, "binary DXF -- save it as ASCII DXF (SAVEAS, any ASCII version)");
    // This file reads well as lines, 10 of them in the RealFiles test, but holds no entity that
    // could give a placement, so the user is sent to enter the values by hand.
    EXPECT_FALSE(readDxfPlacement(testdata("dxf/ezdxf_Leica_Disto_S910.dxf"), pl, &msg));
    EXPECT_EQ(msg,
              "no point-cloud attachment or INSERT entity found -- enter the values from AutoCAD's "
              "PROPERTIES palette manually");
    EXPECT_FALSE(readDxfPlacement("/nonexistent.dxf", pl, &msg));
    EXPECT_EQ(msg, "cannot open /nonexistent.dxf");
    ASSERT_TRUE(readDxfPlacement(testdata("dxf/ezdxf_custom_blocks.dxf"), pl, &msg)) << msg;
    // rfind with position 0 tests whether the message starts with this text; the numbers that
    // follow depend on the file and are left unchecked.
    EXPECT_EQ(msg.rfind("INSERT: insertion", 0), 0u) << msg;
}
