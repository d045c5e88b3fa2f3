/*
 * Checks the DXF writer at two levels: buildDxf and the naming, colour and string helpers are
 * tested in memory, while writeDxf is tested through real files in a temporary folder. The drawing
 * from smallDrawing feeds both the byte comparison with expectedSmallDxf and the ezdxf run, so a
 * change to it has to be carried into the expected text and into the entity list that the Python
 * script prints. The other tests build small drawings of their own and search the output for group
 * sequences.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "exchange/dxf_writer.h"
#include "exchange_test_util.h"
#include "platform/platform.h"

using namespace tolm;
using namespace exchange_test;

namespace {

// The default rgb maps to colour index 2, as the colour test below expects, so a line that leaves
// it out still has a colour to offer its layer.
LineSeg line(double ax, double ay, double az, double bx, double by, double bz, const char* layer,
             std::array<uint8_t, 3> rgb = {255, 234, 0}) {
    LineSeg l;
    l.a[0] = ax, l.a[1] = ay, l.a[2] = az;
    l.b[0] = bx, l.b[1] = by, l.b[2] = bz;
    l.rgba[0] = rgb[0], l.rgba[1] = rgb[1], l.rgba[2] = rgb[2];
    setFixedText(l.layer, layer);
    return l;
}

Layer layer(const char* name, uint8_t r, uint8_t g, uint8_t b) {
    Layer l;
    setFixedText(l.name, name);
    l.rgba[0] = r, l.rgba[1] = g, l.rgba[2] = b;
    return l;
}

// One of every entity kind.
CadDrawing smallDrawing() {
    CadDrawing d;
    d.layers.push_back(layer("My layer.1", 0, 0, 0));
    d.lines.push_back(line(1, 0, 0, -0.5, 2, 3, "DIM", {255, 64, 64}));
    // In the expected file this line lands on layer 0, which keeps its fixed colour 7 even though
    // the line's default rgb maps to 2.
    d.lines.push_back(line(0, 0, 0, 1, 1, 1, ""));
    CadPolyline pl;
    pl.layer = "S_CONTOUR_MAJOR";
    // Flat x, y, z triples: four vertices, the last equal to the first. The writer turns that
    // repeat into the closed flag, so only three VERTEX records are expected.
    pl.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0};
    pl.elevation = 0;
    d.polylines.push_back(pl);
    // The fields after the position come out as height (group 40), rotation in degrees (group 50),
    // value and layer.
    d.texts.push_back(CadText{{2, 3, 4}, 0.5, 90, "12.5", "S_CONTOUR_TEXT"});
    d.pointSets.push_back(CadPointSet{{1, 2, 3}, "S_POINTS"});
    return d;
}

// Spelled out as literals instead of being built with the writer's own helpers, so a change in
// number format, group order or line ending shows up as a mismatch.
std::string expectedSmallDxf() {
    std::string s;
    s += "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n";
    s += "0\nSECTION\n2\nTABLES\n";
    s += "0\nTABLE\n2\nLTYPE\n70\n1\n0\nLTYPE\n2\nCONTINUOUS\n70\n64\n3\nSolid "
         "line\n72\n65\n73\n0\n40\n0.0\n0\nENDTAB\n";
    // The count 6 must equal the number of entries in the loop below, layer 0 included.
    s += "0\nTABLE\n2\nLAYER\n70\n6\n";
    // Order is part of the check: layer 0 first, then the drawing's own layer list, then layers
    // first met on lines, polylines, texts and points. DIM takes its 1 from the line's rgb (255,
    // 64, 64). The S_ layers have no rgb in this drawing, so their colours follow from their
    // names.
    for (auto [n, c] : {std::pair<const char*, int>{"0", 7},
                        {"My_layer_1", 18},
                        {"DIM", 1},
                        {"S_CONTOUR_MAJOR", 30},
                        {"S_CONTOUR_TEXT", 7},
                        {"S_POINTS", 3}})
        s += std::string("0\nLAYER\n2\n") + n + "\n70\n64\n62\n" + std::to_string(c) + "\n6\nCONTINUOUS\n";
    s += "0\nENDTAB\n";
    s += "0\nTABLE\n2\nSTYLE\n70\n1\n0\nSTYLE\n2\nSTANDARD\n70\n64\n40\n0.0\n41\n1.0\n50\n0.0\n71\n0\n42\n2."
         "5\n3\ntxt\n4\n\n0\nENDTAB\n";
    s += "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    s += "0\nLINE\n8\nDIM\n10\n1.000000\n20\n0.000000\n30\n0.000000\n11\n-0.500000\n21\n2.000000\n31\n3."
         "000000\n";
    s +=
        "0\nLINE\n8\n0\n10\n0.000000\n20\n0.000000\n30\n0.000000\n11\n1.000000\n21\n1.000000\n31\n1.000000\n";
    // Flag 70 is a bit sum: 9 = 1 (closed) + 8 (3D polyline). The VERTEX records carry 32, the
    // matching 3D vertex flag.
    s += "0\nPOLYLINE\n8\nS_CONTOUR_MAJOR\n66\n1\n70\n9\n10\n0.0\n20\n0.0\n30\n0.000000\n";
    for (const char* v :
         {"10\n0.000000\n20\n0.000000\n30\n0.000000\n", "10\n1.000000\n20\n0.000000\n30\n0.000000\n",
          "10\n1.000000\n20\n1.000000\n30\n0.000000\n"})
        s += std::string("0\nVERTEX\n8\nS_CONTOUR_MAJOR\n70\n32\n") + v;
    s += "0\nSEQEND\n8\nS_CONTOUR_MAJOR\n";
    s += "0\nTEXT\n8\nS_CONTOUR_TEXT\n10\n2.000000\n20\n3.000000\n30\n4.000000\n40\n0.500000\n1\n12."
         "5\n50\n90.000000\n7\nSTANDARD\n";
    s += "0\nPOINT\n8\nS_POINTS\n10\n1.000000\n20\n2.000000\n30\n3.000000\n";
    s += "0\nENDSEC\n0\nEOF\n";
    return s;
}

}  // namespace

TEST(DxfWriter, SmallDrawingByteForByte) {
    TempDir dir;
    std::string p = dir.file("drawing.dxf");
    std::string err;
    ASSERT_TRUE(writeDxf(p, smallDrawing(), &err)) << err;
    EXPECT_EQ(readAll(p), expectedSmallDxf());
    // The writer goes through a sibling .tmp file, which must be gone after success.
    EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST(DxfWriter, NothingToExportTouchesNoFile) {
    TempDir dir;
    std::string p = dir.file("old.dxf");
    writeAll(p, "old contents");
    CadDrawing onlyLayers;
    onlyLayers.layers.push_back(layer("A", 1, 2, 3));
    CadPolyline single;
    single.vertices = {0, 0, 0};
    // A single vertex makes no polyline, so this drawing must count as empty although its
    // containers are not.
    onlyLayers.polylines.push_back(single);
    onlyLayers.texts.push_back(CadText{{0, 0, 0}, 1, 0, "", "T"});
    for (const CadDrawing& d : {CadDrawing{}, onlyLayers}) {
        std::string err;
        EXPECT_FALSE(writeDxf(p, d, &err));
        EXPECT_EQ(err, "nothing to export");
        EXPECT_EQ(readAll(p), "old contents");
    }
    std::string err;
    // The message names the .tmp path because that is the file whose opening fails; the missing
    // folders are not created.
    EXPECT_FALSE(writeDxf(dir.file("missing/sub/x.dxf"), smallDrawing(), &err));
    EXPECT_EQ(err, "cannot write " + dir.file("missing/sub/x.dxf.tmp") + ": No such file or directory");
}

TEST(DxfWriter, LayerNamesAndColours) {
    EXPECT_EQ(cleanLayerName("My layer.1"), "My_layer_1");
    // Cleaning works on bytes, not characters: the two UTF-8 bytes of the umlaut become two
    // underscores.
    EXPECT_EQ(cleanLayerName("H\xc3\xb6he"), "H__he");
    EXPECT_EQ(cleanLayerName(""), "0");
    EXPECT_EQ(cleanLayerName("a$-_Z9"), "a$-_Z9");
    struct Rgb {
        uint8_t r, g, b;
        int aci;
    } cases[] = {{0, 0, 0, 18}, {255, 234, 0, 2}, {255, 255, 255, 7}, {0, 0, 255, 5}, {255, 0, 0, 1}};
    // The casts to int make a failure print numbers; a uint8_t would be streamed as a character.
    for (const Rgb& c : cases) EXPECT_EQ(aciFromRgb(c.r, c.g, c.b), c.aci) << int(c.r) << "," << int(c.g);
    struct Pal {
        int i;
        uint8_t r, g, b;
    } pal[] = {{10, 255, 0, 0},   {11, 255, 128, 128}, {16, 102, 0, 0},   {18, 76, 0, 0},
               {30, 255, 128, 0}, {249, 76, 38, 48},   {250, 51, 51, 51}, {8, 128, 128, 128}};
    // These entries also explain the black case above: index 18 is (76, 0, 0), at squared distance
    // 5776 from black, while the grey 250 at (51, 51, 51) is 7803 away.
    for (const Pal& p : pal) {
        uint8_t rgb[3];
        aciPaletteRgb(p.i, rgb);
        EXPECT_EQ(rgb[0], p.r) << p.i;
        EXPECT_EQ(rgb[1], p.g) << p.i;
        EXPECT_EQ(rgb[2], p.b) << p.i;
    }
    EXPECT_EQ(suffixLayerColour("S_CONTOUR"), 8);
    EXPECT_EQ(suffixLayerColour("X_PROF"), 5);
    EXPECT_EQ(suffixLayerColour("GRID"), 8);
    // 0 means that the name gives no colour; it is not itself a usable layer colour.
    EXPECT_EQ(suffixLayerColour("dim"), 0);
}

TEST(DxfWriter, LayerTableFirstAppearanceWins) {
    CadDrawing d;
    d.layers.push_back(layer("A.B", 0, 0, 255));
    d.layers.push_back(layer("A B", 255, 0, 0));  // cleans to the same name
    // The explicit layer entry is blue and the line on the same layer is red. The entry comes
    // first, so 5 is expected below.
    d.layers.push_back(layer("DIM", 0, 0, 255));
    d.lines.push_back(line(0, 0, 0, 1, 0, 0, "DIM", {255, 64, 64}));
    d.lines.push_back(line(0, 0, 0, 1, 0, 0, "Other", {0, 255, 0}));
    CadPolyline open;
    open.layer = "Plain";
    // Closing needs more than equal ends: with two vertices the flag stays 8, where a closed
    // polyline would get 9.
    open.vertices = {0, 0, 0, 0, 0, 0};  // two equal vertices stay open
    d.polylines.push_back(open);
    std::string out;
    ASSERT_TRUE(buildDxf(d, out));
    // Five layers: 0, A_B, DIM, Other and Plain. The colliding second entry must not be counted.
    // Matching the count together with the first record also pins layer 0 to the front.
    EXPECT_NE(out.find("70\n5\n0\nLAYER\n2\n0\n70\n64\n62\n7\n"), std::string::npos);
    EXPECT_NE(out.find("2\nA_B\n70\n64\n62\n5\n"), std::string::npos);
    EXPECT_NE(out.find("2\nDIM\n70\n64\n62\n5\n"), std::string::npos);
    EXPECT_NE(out.find("2\nOther\n70\n64\n62\n3\n"), std::string::npos);
    EXPECT_NE(out.find("2\nPlain\n70\n64\n62\n7\n"), std::string::npos);
    EXPECT_NE(out.find("8\nPlain\n66\n1\n70\n8\n"), std::string::npos);
}

TEST(DxfWriter, TextValuesCannotInjectGroups) {
    // DXF is read as pairs of lines, so a raw line break in a value would start a new group.
    // Control characters become a caret plus the character 64 higher: newline 10 gives J (74), tab
    // 9 gives I (73). A literal caret is followed by a space to keep it apart from these codes.
    EXPECT_EQ(dxfStringValue("a\nb"), "a^Jb");
    EXPECT_EQ(dxfStringValue("x^y\r\t"), "x^ y^M^I");
    EXPECT_EQ(dxfStringValue("H\xc3\xb6he 1.5 m"), "H\xc3\xb6he 1.5 m");
    CadDrawing d;
    d.texts.push_back(CadText{{0, 0, 0}, 1, 1e-10, "1\n0\nLINE", "T"});  // tiny rotation: no 50 group
    std::string out;
    ASSERT_TRUE(buildDxf(d, out));
    // STANDARD following the text value directly shows that the rotation group was dropped.
    EXPECT_NE(out.find("\n1\n1^J0^JLINE\n7\nSTANDARD\n"), std::string::npos);
    EXPECT_EQ(out.find("0\nLINE\n"), std::string::npos);
}

TEST(DxfWriter, NonFiniteGeometryIsLeftOut) {
    CadDrawing d;
    d.lines.push_back(line(0, 0, 0, NAN, 0, 0, "A"));
    d.lines.push_back(line(0, 0, 0, 1, 0, 0, "A"));
    std::string out;
    ASSERT_TRUE(buildDxf(d, out));
    EXPECT_EQ(out.find("nan"), std::string::npos);
    // With one LINE record left, the first and the last match are at the same position.
    EXPECT_EQ(out.find("0\nLINE\n"), out.rfind("0\nLINE\n"));
}

// Another program reads what we write: ezdxf (python3-ezdxf) audits the file and counts the
// entities.
TEST(DxfWriter, OpensInEzdxf) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no system python";
    TempDir dir;
    std::string p = dir.file("drawing.dxf");
    ASSERT_TRUE(writeDxf(p, smallDrawing()));
    std::string script =
        "import sys, ezdxf\n"
        "doc = ezdxf.readfile(sys.argv[1])\n"
        "a = doc.audit()\n"
        "msp = doc.modelspace()\n"
        "print(doc.dxfversion, len(a.errors), ' '.join(sorted(e.dxftype() for e in msp)))\n"
        "print(msp.query('TEXT')[0].dxf.text, msp.query('TEXT')[0].dxf.rotation)\n"
        "print(doc.layers.get('My_layer_1').color)\n";
    auto r = platform::spawnProcess({"/usr/bin/python3", "-c", script, p}, 60000);
    // Only a missing module skips the test. Another script failure, such as ezdxf refusing the
    // file, reaches the assertion below and fails with its output.
    if (r.exitCode != 0 && r.output.find("No module named 'ezdxf'") != std::string::npos)
        GTEST_SKIP() << "python3-ezdxf not installed";
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The 0 is the number of audit errors. The types are sorted in the script, so this does not
    // depend on entity order, and the vertices belong to the POLYLINE instead of being listed
    // separately.
    EXPECT_NE(r.output.find("AC1009 0 LINE LINE POINT POLYLINE TEXT"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("12.5 90.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n18\n"), std::string::npos) << r.output;
}
