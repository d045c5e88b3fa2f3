// The surface exports read back: DXF points, texts and contours by their groups and through our
// DXF reader, contour baking with its undo, meshes through assimp, LandXML through Python's XML
// parser and the surface-point LAS by its records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_undo.h"
#include "exchange/dxf_reader.h"
#include "platform/platform.h"
#include "shell/vr_shared.h"
#include "surfaces/contour_labels.h"
#include "surfaces/surface_contour_cache.h"
#include "surfaces/surface_exports.h"
#include "tin_test_helpers.h"
#include "support/test_tree.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// Scratch folder for one test, named by the test and the process id so that runs side by side do
// not share files. The constructor clears what an earlier run may have left under the same name.
struct ExportDir {
    fs::path path;
    ExportDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() /
               (std::string("nirpo_surfexp_") + info->name() + "_" + std::to_string(::getpid()));
        test_support::removeTestTree(path);
        fs::create_directories(path);
    }
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    ~ExportDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& n) const { return (path / n).string(); }
};

// One DXF entity of the ENTITIES section: its type and its group values.
struct DxfEntity {
    std::string type;
    // A multimap, because a DXF entity may carry the same group code more than once.
    std::multimap<int, std::string> groups;
    // A missing group gives an empty string, so num() on it throws from std::stod and the test
    // fails rather than comparing against a made-up zero.
    std::string get(int code) const {
        auto it = groups.find(code);
        return it == groups.end() ? std::string() : it->second;
    }
    double num(int code) const { return std::stod(get(code)); }
};

// Strips the padding DXF writers put before group codes and the carriage return that getline
// leaves on lines ended by CR LF. A blank line becomes an empty string.
std::string exportTrim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a);
}

// A DXF file is a run of line pairs, a group code and then its value, so the lines are read two at
// a time. Code 0 opens a new entity and the pairs after it belong to that entity until the next
// code 0. The vertices of a polyline therefore come out as entities of their own, not as groups of
// the polyline.
std::vector<DxfEntity> dxfEntities(const std::string& path) {
    std::ifstream f(path);
    std::string code, value;
    std::vector<DxfEntity> out;
    bool inEntities = false;
    while (std::getline(f, code) && std::getline(f, value)) {
        const int c = std::stoi(exportTrim(code));
        value = exportTrim(value);
        // The section's own name pair goes on through the loop too, but is dropped further down
        // because no entity has been opened yet.
        if (c == 2 && value == "ENTITIES") inEntities = true;
        if (!inEntities) continue;
        if (c == 0) {
            if (value == "ENDSEC") break;
            out.push_back({value, {}});
        } else if (!out.empty()) {
            out.back().groups.insert({c, value});
        }
    }
    return out;
}

// A sloping plane with 30 vertices on which the contour heights are easy to predict: minor lines
// at whole metres, major ones at multiples of 5. The shift is added only where heights are given
// in the datum, so an own height of 5 with a shift of 100 reads 105.
Surface3D exportSurface(const char* layer, double datumShift = 0.0) {
    Surface3D s = tintest::gridSurface(6, 5, 1.0, 2.0, 0.0);  // z = 2x: levels 0 .. 10
    std::strncpy(s.layer, layer, sizeof s.layer - 1);
    s.datumShift = datumShift;
    s.showContours = true;
    s.majorStep = 5.0;
    s.minorStep = 1.0;
    s.contourSmoothPasses = 0;
    return s;
}

}  // namespace

// The result counts points, not entities: two finite vertices of the terrain and one of the plain
// surface make 3, although texts are written as well. The indices 9 and -1 match no surface and
// are passed over without failing the export.
TEST(SurfaceExports, PointsDxfLayersLabelsAndSkippedVertices) {
    ExportDir dir;
    VrShared shared;
    Surface3D terrain;
    std::strncpy(terrain.layer, "TERRAIN", sizeof terrain.layer - 1);
    terrain.vertices = {10, 20, 3.456, NAN, 1, 1, 11, 20, 4.0};
    Surface3D plain;
    plain.vertices = {1, 2, 3};
    plain.datumShift = 100.0;  // the points export writes the surface's own heights
    shared.surfaces.items = {terrain, plain};
    std::string err;
    const std::string p = dir.file("pts.dxf");
    ASSERT_EQ(exportSurfacePointsDxf(shared, {0, 1, 9, -1}, p, true, 0.2, &err), 3) << err;
    std::map<std::string, int> perLayer;
    bool labelSeen = false;
    for (const DxfEntity& e : dxfEntities(p)) {
        // Counted under type and layer together, for example POINT@TERRAIN_POINTS, so one map
        // checks both the kind and the layer naming. A surface with an empty layer name falls back
        // to layer 0.
        perLayer[e.type + "@" + e.get(8)]++;
        // The text is rounded to two decimals, 3.456 to 3.46, while its position keeps the full
        // height. It stands 0.1 to the right of and above the point at (10, 20), half of the 0.2
        // passed to the export.
        if (e.type == "TEXT" && e.get(1) == "3.46") {
            labelSeen = true;
            EXPECT_NEAR(e.num(10), 10.1, 1e-9);
            EXPECT_NEAR(e.num(20), 20.1, 1e-9);
            EXPECT_NEAR(e.num(30), 3.456, 1e-9);
        }
        if (e.type == "POINT" && e.get(8) == "0_POINTS") {
            EXPECT_NEAR(e.num(30), 3.0, 1e-9);
        }
    }
    EXPECT_TRUE(labelSeen);
    EXPECT_EQ(perLayer["POINT@TERRAIN_POINTS"], 2);
    EXPECT_EQ(perLayer["TEXT@TERRAIN_POINTS_TEXT"], 2);
    EXPECT_EQ(perLayer["POINT@0_POINTS"], 1);

    // Failures: the reason, nothing written.
    struct Case {
        // An empty selection and a selection in which no index is valid are told apart by their
        // messages.
        std::vector<int32_t> sel;
        std::string path, error;
    } cases[] = {
        {{}, dir.file("a.dxf"), "select a 3D surface first"},
        {{5, -2}, dir.file("b.dxf"), "the selected surface(s) have no points to export"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a message left by the one before cannot satisfy the check.
        err.clear();
        EXPECT_EQ(exportSurfacePointsDxf(shared, c.sel, c.path, false, 0.2, &err), 0);
        EXPECT_EQ(err, c.error);
        EXPECT_FALSE(fs::exists(c.path));
    }
    err.clear();
    // A valid selection with a path that cannot be opened: here only the presence of a reason is
    // checked, not its wording.
    EXPECT_EQ(exportSurfacePointsDxf(shared, {0}, dir.file("no/such/folder/x.dxf"), false, 0.2, &err), 0);
    EXPECT_FALSE(err.empty());
}

// The text follows the direction of the line, turned by half a circle where it would stand on its
// head: (-1, 0) points at 180 degrees and gives 0, (0, -1) at -90 gives 90, and (-1, -1) at -135
// gives 45.
TEST(SurfaceExports, ContourLabelsNeverReadUpsideDown) {
    Surface3D s;
    s.datumShift = 2.0;
    struct Case {
        double dx, dy, angle;
    } cases[] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 90}, {0, -1, 90}, {-1, -1, 45}, {1, 1, 45}};
    for (const Case& c : cases) {
        CadDrawing d;
        contourLabels(s, 0.5, "7.00", "L_CONTOUR", d, {1, 2, 3}, c.dx, c.dy);
        ASSERT_EQ(d.texts.size(), 1u);
        EXPECT_NEAR(d.texts[0].rotation, c.angle, 1e-9) << c.dx << "," << c.dy;
        EXPECT_EQ(d.texts[0].layer, "L_CONTOUR_TEXT");
        // The label lies at the point's own height of 3 plus the datum shift of 2.
        EXPECT_DOUBLE_EQ(d.texts[0].position[2], 5.0);
    }
}

TEST(SurfaceExports, ContoursDxfInTheDatumThenBakedOnce) {
    ExportDir dir;
    VrShared shared;
    shared.surfaces.items = {exportSurface("", 100.0), exportSurface("HIDE")};
    shared.surfaces.items[1].heightLabels = false;
    SurfaceContourCache cache;
    // The export and the bake take their lines from this cache, one list per surface in the order
    // of the surfaces, so it has to be synced before either of them and again whenever a contour
    // switch changes.
    syncSurfaceCache(cache, shared);
    ASSERT_FALSE(cache.lines[0].empty());
    std::string err;
    const std::string p = dir.file("contours.dxf");
    const int n = exportContoursDxf(shared, {0, 1}, cache.lines, p, true, 0.5, &err);
    ASSERT_EQ(size_t(n), cache.lines[0].size() + cache.lines[1].size()) << err;

    std::map<std::string, int> perLayer;
    for (const DxfEntity& e : dxfEntities(p)) {
        perLayer[e.type + "@" + e.get(8)]++;
        if (e.type == "TEXT") {
            // Only major lines are labelled: the own heights 5 and 10 plus the shift of 100.
            EXPECT_TRUE(e.get(1) == "105.00" || e.get(1) == "110.00") << e.get(1);
        }
    }
    // The major flag adds 0 or 1, so the sums are the numbers of major lines, and the rest of each
    // list is minor.
    size_t major0 = 0, major1 = 0;
    for (const ContourLine& l : cache.lines[0]) major0 += l.major;
    for (const ContourLine& l : cache.lines[1]) major1 += l.major;
    EXPECT_EQ(perLayer["POLYLINE@0_CONTOUR_MAJOR"], int(major0));
    EXPECT_EQ(perLayer["POLYLINE@0_CONTOUR"], int(cache.lines[0].size() - major0));
    EXPECT_EQ(perLayer["POLYLINE@HIDE_CONTOUR_MAJOR"], int(major1));
    // Each major line carries two labels.
    EXPECT_EQ(perLayer["TEXT@0_CONTOUR_TEXT"], int(2 * major0));
    EXPECT_EQ(perLayer["TEXT@HIDE_CONTOUR_TEXT"], 0);  // the surface's own label switch is off

    // Our DXF reader takes the polylines back as segments at the shifted heights.
    std::vector<LineSeg> back;
    ASSERT_TRUE(readDxfLines(p, back, &err)) << err;
    size_t segs = 0;
    // A polyline of n points comes back as n - 1 separate segments.
    for (const auto& lines : cache.lines)
        for (const ContourLine& l : lines) segs += l.points.size() - 1;
    EXPECT_EQ(back.size(), segs);
    bool shifted = false;
    // The major line at own height 5 has to be found at 105, which shows that the shift reached
    // the geometry and not just the label text.
    for (const LineSeg& l : back)
        if (std::string(l.layer) == "0_CONTOUR_MAJOR" && std::abs(l.a[2] - 105.0) < 1e-6) shifted = true;
    EXPECT_TRUE(shifted);

    // Bake: one line per point pair at the surface's own heights, one undo step, display off.
    DrawingUndo undo;
    uint32_t contours = 0;
    // Only surface 0 is baked, so the contour display of surface 1 must stay on.
    const int lines = bakeContours(undo, shared, {0}, cache.lines, &contours, &err);
    EXPECT_EQ(contours, cache.lines[0].size());
    ASSERT_GT(lines, 0) << err;
    EXPECT_EQ(shared.lines.items.size(), size_t(lines));
    // The contour step is 1, so a baked height is a whole number. The small addition keeps a
    // height such as 4.9999999999 from leaving a remainder close to 1 instead of close to 0.
    EXPECT_NEAR(std::fmod(shared.lines.items[0].a[2] + 1e-9, 1.0), 0.0, 1e-6);
    EXPECT_FALSE(shared.surfaces.items[0].showContours);
    EXPECT_TRUE(shared.surfaces.items[1].showContours);
    // The bake adds lines and also switches the display off, yet it must count as one step, so
    // that a single undo takes all the baked lines away.
    EXPECT_EQ(countUndoSteps(undo.undoStack), 1u);
    DrawingSelection sel;
    undoStep(undo, shared, sel);
    EXPECT_TRUE(shared.lines.items.empty());

    // The undo removed the lines but left the contour display of surface 0 off, so after this sync
    // its list is empty and a second bake finds nothing.
    syncSurfaceCache(cache, shared);
    err.clear();
    EXPECT_EQ(bakeContours(undo, shared, {0}, cache.lines, &contours, &err), 0);
    EXPECT_EQ(err, "no contours to bake (switch 'Show contours' on first)");
    // Surface 1 still has contours in the cache, but it is not selected and index 7 does not
    // exist, so nothing is left to export.
    EXPECT_EQ(exportContoursDxf(shared, {0, 7}, cache.lines, dir.file("none.dxf"), true, 0.5, &err), 0);
    EXPECT_EQ(err, "no contours to export (switch 'Show contours' on first)");
    EXPECT_EQ(exportContoursDxf(shared, {}, cache.lines, dir.file("none.dxf"), true, 0.5, &err), 0);
    EXPECT_EQ(err, "select a 3D surface first");
}

TEST(SurfaceExports, MeshAndLandXmlFilesReadBack) {
    ExportDir dir;
    VrShared shared;
    Surface3D pointsOnly;
    // Three vertices without a triangle: a surface with nothing to mesh, which the exports below
    // must leave out.
    pointsOnly.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    shared.surfaces.items = {exportSurface("A"), exportSurface("B"), pointsOnly, exportSurface("D")};
    // Six numbers are one break-line segment, two end points of three coordinates each.
    shared.surfaces.items[3].breakLines = {0, 0, 0, 5, 4, 10};
    Face pentagon;
    pentagon.v = {0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 2, 0, -1, 1, 0};
    shared.faces.items = {pentagon};
    std::string err;
    MeshExportInfo info;
    for (const char* ext : {"obj", "stl", "ply", "glb"}) {
        const std::string p = dir.file(std::string("mesh.") + ext);
        info = {};
        // Of the surfaces, 1 and 3 are written and 2 has no triangles; of the faces, 0 is written
        // and 4 does not exist. That makes 3 objects with 30 + 30 + 5 vertices.
        ASSERT_EQ(exportSurfacesMesh(shared, {1, 3, 2}, {0, 4}, p, true, &info, &err), 3) << ext << ": " << err;
        EXPECT_EQ(info.vertices, 30u + 30u + 5u);
        // The outside reader is optional: where it is not installed, the counts above are still
        // checked.
        if (fs::exists("/usr/bin/assimp")) {
            auto r = platform::spawnProcess({"/usr/bin/assimp", "info", p}, 60000);
            EXPECT_EQ(r.exitCode, 0) << ext << ": " << r.output;
            EXPECT_NE(r.output.find("Meshes:"), std::string::npos) << r.output;
        }
    }
    const std::string obj = dir.file("mesh.obj");
    std::ifstream f(obj);
    std::stringstream ss;
    ss << f.rdbuf();
    // Names count from one and follow the place in the full list, not in the selection: index 1 is
    // surface_2, index 3 is surface_4 and face 0 is face_1.
    EXPECT_NE(ss.str().find("surface_2"), std::string::npos);
    EXPECT_NE(ss.str().find("surface_4"), std::string::npos);
    EXPECT_NE(ss.str().find("face_1"), std::string::npos);

    struct Fail {
        std::vector<int32_t> surfaces, faces;
        std::string path, error;
    } fails[] = {
        {{2}, {}, dir.file("x.obj"), "select a 3D surface (or a face) to export"},
        {{}, {7}, dir.file("y.obj"), "select a 3D surface (or a face) to export"},
    };
    // A selection that is not empty but holds nothing to mesh gets the same message as no
    // selection at all.
    for (const Fail& c : fails) {
        EXPECT_EQ(exportSurfacesMesh(shared, c.surfaces, c.faces, c.path, false, nullptr, &err), 0);
        EXPECT_EQ(err, c.error);
    }
    err.clear();
    // The file extension chooses the format, so an unknown one is refused before a file appears.
    EXPECT_EQ(exportSurfacesMesh(shared, {1}, {}, dir.file("z.xyz"), false, nullptr, &err), 0);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(dir.file("z.xyz")));

    LandXmlInfo x;
    const std::string xml = dir.file("tin.xml");
    // Surface 2 has no triangles and 9 is out of range, so only surface 3 is written, with its
    // single break line.
    ASSERT_EQ(exportSurfacesLandXml(shared, {3, 2, 9}, xml, "Site", &x, &err), 1) << err;
    EXPECT_EQ(x.breakLines, 1u);
    EXPECT_EQ(exportSurfacesLandXml(shared, {2}, dir.file("n.xml"), "Site", &x, &err), 0);
    EXPECT_EQ(err, "select a 3D surface to export");
    if (fs::exists("/usr/bin/python3")) {
        // Prints the surface's name, its number of points and its number of faces. The namespace
        // map is needed because ElementTree matches elements by their qualified names, and a bare
        // Surface would find nothing.
        const std::string script =
            "import sys, xml.etree.ElementTree as ET\n"
            "r = ET.parse(sys.argv[1]).getroot()\n"
            "ns = {'l': 'http://www.landxml.org/schema/LandXML-1.2'}\n"
            "print(r.find('l:Surfaces/l:Surface', ns).get('name'), len(r.findall('.//l:P', ns)),"
            " len(r.findall('.//l:F', ns)))\n";
        auto r = platform::spawnProcess({"/usr/bin/python3", "-c", script, xml}, 60000);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "surface_4 30 " + std::to_string(shared.surfaces.items[3].triangles.size() / 3) + "\n");
    }
}

// The second vertex is the edge point. It is displayed at 11.4 but was measured at 11.0, so it can
// be recognised only through the base heights. The vertex with the NaN is still counted by
// surfacePointCount, which gives 4, but is not written, which leaves 3 records.
TEST(SurfaceExports, SurfacePointLasEdgePointsMagentaNonFiniteLeftOut) {
    ExportDir dir;
    VrShared shared;
    Surface3D s;
    s.vertices = {1000.25, 2000.5, 10.0, 1001.25, 2000.5, 11.4, NAN, 0, 0, 1000.25, 2001.5, 12.0};
    // The displayed heights are smoothed; the edge points were measured.
    s.baseVertices = {1000.25, 2000.5, 10.0, 1001.25, 2000.5, 11.0, 0, 0, 0, 1000.25, 2001.5, 12.0};
    s.edgePoints = {1001.25, 2000.5, 11.0};
    s.rgba[0] = 10, s.rgba[1] = 20, s.rgba[2] = 30;
    shared.surfaces.items = {s};
    // An empty selection stands for the surfaces in the list, here the single index 0.
    EXPECT_EQ(surfacePointSet(shared, {}), std::vector<int32_t>({0}));
    EXPECT_EQ(surfacePointCount(shared, {0}), 4u);
    std::string err;
    const std::string p = dir.file("pts.las");
    ASSERT_EQ(exportSurfacePointsLas(shared, {0}, p, &err), 3u) << err;

    std::ifstream f(p, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The header fields read below end at byte 179, so this check keeps those reads inside the
    // buffer.
    ASSERT_GT(b.size(), 227u);
    // The fields are copied out bytewise because offsets such as 105 and 107 are not aligned for
    // their types. LAS stores numbers little-endian, so this relies on a little-endian machine.
    auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, b.data() + o, 4); return v; };
    auto u16 = [&](size_t o) { uint16_t v; std::memcpy(&v, b.data() + o, 2); return v; };
    auto f64 = [&](size_t o) { double v; std::memcpy(&v, b.data() + o, 8); return v; };
    const uint32_t offset = u32(96), count = u32(107);
    const uint16_t len = u16(105);
    ASSERT_EQ(count, 3u);
    const double scale[3] = {f64(131), f64(139), f64(147)}, off[3] = {f64(155), f64(163), f64(171)};
    int magenta = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t r = offset + size_t(i) * len;
        int32_t xyz[3];
        // LAS keeps coordinates as three 32-bit integers; the real value is the integer times the
        // scale plus the offset.
        std::memcpy(xyz, b.data() + r, 12);
        const double x = xyz[0] * scale[0] + off[0];
        EXPECT_TRUE(std::isfinite(x));
        // The x values written are 1000.25 and 1001.25, both 0.5 away from this middle.
        EXPECT_NEAR(x, 1000.75, 0.6);
        EXPECT_EQ(u16(r + 12), 65535);  // intensity 255 widened
        const uint16_t red = u16(r + 20), green = u16(r + 22);
        // Colours are 16 bits wide here, so the high byte is compared with the surface's 8-bit
        // value. Full red without green marks an edge point, since ordinary points carry a red of
        // 10.
        if (red >> 8 == 255 && green == 0) {
            ++magenta;
            EXPECT_NEAR(xyz[0] * scale[0] + off[0], 1001.25, 1e-3);
        } else {
            EXPECT_EQ(red >> 8, 10);
        }
    }
    EXPECT_EQ(magenta, 1);
    // Nothing to write: the writer's reason, no file.
    VrShared empty;
    EXPECT_EQ(exportSurfacePointsLas(empty, surfacePointSet(empty, {}), dir.file("e.las"), &err), 0u);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(dir.file("e.las")));
}
