/*
 * Pins the XML text that buildLandXml produces and the file that writeLandXml puts on disk.
 * twoSurfaces supplies the input to three of the four tests, so its numbers come back in the
 * expected document and in the expected counts. The other cases cover text escaping and input that
 * is refused before a file appears. The last test lets Python parse the result, as a reader that
 * shares no code with the writer.
 */
#include <gtest/gtest.h>

#include "exchange/landxml_writer.h"
#include "shell/version.h"
#include "exchange_test_util.h"
#include "platform/platform.h"

using namespace tolm;
using namespace exchange_test;

namespace {

// Vertices are flat x, y, z triples, and a break line is two such triples in a row. The first
// surface has a name that needs escaping and a seventh decimal to round; the second has four
// vertices and no break lines.
std::vector<LandXmlSurface> twoSurfaces() {
    LandXmlSurface a;
    a.name = "Pit & \"North\"";
    a.vertices = {500000.1234567, 7000000.5, 12, 500001, 7000000.5, 12, 500000, 7000001, 13};
    a.triangles = {0, 1, 2};
    a.breaks = {500000, 7000000, 12, 500001, 7000001, 13};
    LandXmlSurface b;
    b.name = "surface_2";
    b.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    b.triangles = {0, 1, 2, 0, 2, 3};
    return {a, b};
}

}  // namespace

TEST(LandXml, DocumentByteForByte) {
    // Points come out as y, x, z: the vertex 500000.1234567, 7000000.5, 12 is written as
    // "7000000.500000 500000.123457 12.000000". Ids and face corners count from 1 and start again
    // at the second surface, which has no break lines and so gets no SourceData element.
    std::string doc = buildLandXml(twoSurfaces(), "Quarry", "2024-05-01", "13:45:00");
    EXPECT_EQ(
        doc,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\" version=\"1.2\" date=\"2024-05-01\" "
        "time=\"13:45:00\">\n"
        " <Units>\n"
        "  <Metric areaUnit=\"squareMeter\" linearUnit=\"meter\" volumeUnit=\"cubicMeter\" "
        "temperatureUnit=\"celsius\" pressureUnit=\"milliBars\"/>\n"
        " </Units>\n"
        " <Project name=\"Quarry\"/>\n"
        " <Application name=\"NIRPO\" desc=\"NIRPO point cloud CAD\" version=\"" +
            std::string(kVersion) + "\"/>\n"
        " <Surfaces>\n"
        "  <Surface name=\"Pit &amp; &quot;North&quot;\">\n"
        "   <SourceData>\n"
        "    <Breaklines>\n"
        "     <Breakline brkType=\"standard\">\n"
        "      <PntList3D>7000000.000000 500000.000000 12.000000 7000001.000000 500001.000000 "
        "13.000000</PntList3D>\n"
        "     </Breakline>\n"
        "    </Breaklines>\n"
        "   </SourceData>\n"
        "   <Definition surfType=\"TIN\">\n"
        "    <Pnts>\n"
        "     <P id=\"1\">7000000.500000 500000.123457 12.000000</P>\n"
        "     <P id=\"2\">7000000.500000 500001.000000 12.000000</P>\n"
        "     <P id=\"3\">7000001.000000 500000.000000 13.000000</P>\n"
        "    </Pnts>\n"
        "    <Faces>\n"
        "     <F>1 2 3</F>\n"
        "    </Faces>\n"
        "   </Definition>\n"
        "  </Surface>\n"
        "  <Surface name=\"surface_2\">\n"
        "   <Definition surfType=\"TIN\">\n"
        "    <Pnts>\n"
        "     <P id=\"1\">0.000000 0.000000 0.000000</P>\n"
        "     <P id=\"2\">0.000000 1.000000 0.000000</P>\n"
        "     <P id=\"3\">1.000000 1.000000 0.000000</P>\n"
        "     <P id=\"4\">1.000000 0.000000 0.000000</P>\n"
        "    </Pnts>\n"
        "    <Faces>\n"
        "     <F>1 2 3</F>\n"
        "     <F>1 3 4</F>\n"
        "    </Faces>\n"
        "   </Definition>\n"
        "  </Surface>\n"
        " </Surfaces>\n"
        "</LandXML>\n");
    // An empty project name leaves the element out instead of writing an empty attribute.
    EXPECT_EQ(buildLandXml(twoSurfaces(), "", "d", "t").find("<Project"), std::string::npos);
}

TEST(LandXml, EscapesKeepTheDocumentWellFormed) {
    EXPECT_EQ(xmlEscape("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
    EXPECT_EQ(xmlEscape("H\xc3\xb6he \xe2\x82\xac"), "H\xc3\xb6he \xe2\x82\xac");
    EXPECT_EQ(xmlEscape("tab\tnl\n"), "tab nl ");
    // 0xff cannot start a UTF-8 sequence and 0xc3 lacks its continuation byte, so both become "?",
    // while the x after them survives.
    EXPECT_EQ(xmlEscape("bad\xff\xc3x"), "bad??x");
}

TEST(LandXml, ChecksBeforeAnyFileIsMade) {
    TempDir dir;
    std::string p = dir.file("s.xml");
    auto s = twoSurfaces();
    // Index 3 is out of range: nine numbers make vertices 0 to 2.
    s[0].triangles = {0, 1, 2, 3};  // the trailing partial group is checked too
    LandXmlSurface flat;
    flat.name = "A&B";
    flat.vertices = {0, 0, 0, 1, 1, 1};
    // The indices are in range, but a triangle that uses vertex 0 twice is no face, so the surface
    // ends up with none.
    flat.triangles = {0, 1, 0};
    struct Case {
        std::vector<LandXmlSurface> surfaces;
        std::string error;
    } cases[] = {{{}, "nothing to export"},
                 {s, "triangle index out of range"},
                 {{flat}, "surface 'A&B' has no triangles"}};
    for (const Case& c : cases) {
        LandXmlInfo info;
        // A marker value: a refused export must leave the caller's info as it was.
        info.points = 5;
        std::string err;
        EXPECT_FALSE(writeLandXml(p, c.surfaces, "", &info, &err));
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(info.points, 5u);
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(LandXml, WrittenFileIsWellFormed) {
    TempDir dir;
    std::string p = dir.file("s.xml");
    LandXmlInfo info;
    std::string err;
    auto surfaces = twoSurfaces();
    // Written unchanged, the control byte or the invalid UTF-8 byte would make the parser below
    // reject the document.
    surfaces[1].name = "ctrl\x01 <name> 'q' \xfe";
    ASSERT_TRUE(writeLandXml(p, surfaces, "Project \"1\" & co", &info, &err)) << err;
    EXPECT_EQ(info.surfaces, 2u);
    // 3 + 4 vertices; the faces below are 1 + 2.
    EXPECT_EQ(info.points, 7u);
    EXPECT_EQ(info.faces, 3u);
    EXPECT_EQ(info.breakLines, 1u);
    std::string doc = readAll(p);
    EXPECT_EQ(doc.rfind("<?xml", 0), 0u);
    // The skip stands after the count checks, so those still run on a machine without Python.
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "r = ET.parse(sys.argv[1]).getroot()\n"
        "ns = {'l': 'http://www.landxml.org/schema/LandXML-1.2'}\n"
        "print(r.get('version'), len(r.findall('.//l:P', ns)), len(r.findall('.//l:F', ns)),"
        " r.find('l:Surfaces/l:Surface', ns).get('name'))\n";
    auto r = platform::spawnProcess({"/usr/bin/python3", "-c", script, p}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The parser returns the name with its entities decoded, equal to the one that went in.
    EXPECT_EQ(r.output, "1.2 7 3 Pit & \"North\"\n");
}
