/*
 * Writes small meshes as OBJ, PLY, STL and GLB and compares the files with expected text, or reads
 * single values back at computed byte offsets. writeMesh picks the format from the file extension,
 * and a few tests call a format's writer directly. twoMeshes is the common input; it includes
 * incomplete index groups, so the counts also show what the writers drop. Later tests cover the
 * origin shift, the precision warning, failures that must leave the directory empty, the text and
 * byte helpers, and reading the files with Assimp.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "exchange/mesh_export.h"
#include "exchange_test_util.h"
#include "platform/platform.h"

using namespace tolm;
using namespace exchange_test;
using namespace std::string_literals;

namespace {

// The index list is taken as it is, so a test can pass one that is out of range or not a multiple
// of three.
ExportMesh mesh(const char* name, const char* layer, std::array<uint8_t, 4> rgba, std::vector<double> v,
                std::vector<uint32_t> t) {
    ExportMesh m;
    m.name = name;
    m.layer = layer;
    for (int k = 0; k < 4; ++k) m.rgba[k] = rgba[k];
    m.vertices = std::move(v);
    m.triangles = std::move(t);
    return m;
}

// A triangle and a square on two layers, plus a mesh too small to count.
std::vector<ExportMesh> twoMeshes() {
    return {
        mesh("surface_1", "A/B #1", {255, 0, 0, 255}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}),
        mesh("face_1", "", {0, 128, 255, 128}, {0, 0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1}, {0, 1, 2, 0, 2, 3, 1}),
        mesh("tiny", "x", {1, 2, 3, 255}, {5, 5, 5, 6, 6, 6}, {0, 1})};
}

// Copies the floats in the host's byte order, which matches the little-endian STL data on a
// little-endian machine.
std::string bytesOf(std::initializer_list<float> fs) {
    std::string s;
    for (float f : fs) s.append(reinterpret_cast<const char*>(&f), 4);
    return s;
}

}  // namespace

TEST(MeshExport, ObjAndMtlByteForByte) {
    TempDir dir;
    std::string p = dir.file("site.obj");
    MeshExportInfo info;
    std::string err;
    // The first option is the origin shift, here off, so the coordinates are written as given.
    ASSERT_TRUE(writeMesh(p, twoMeshes(), MeshExportOptions{false, true}, &info, &err)) << err;
    // Characters that do not suit an OBJ name become underscores, so "A/B #1" turns into "A_B__1".
    // Colours are divided by 255: 128 gives 0.501961, and the alpha value becomes d in the same
    // way.
    EXPECT_EQ(readAll(dir.file("site.mtl")),
              "# NIRPO material library\n"
              "newmtl A_B__1\nKd 1 0 0\nd 1\n\n"
              "newmtl face_1\nKd 0 0.501961 1\nd 0.501961\n\n"
              "newmtl x\nKd 0.00392157 0.00784314 0.0117647\nd 1\n\n");
    // OBJ numbers vertices from 1 through the whole file, so the square's faces begin at 4, after
    // the triangle's three vertices. The tiny mesh keeps its object and vertices but gets no face
    // line.
    EXPECT_EQ(readAll(p),
              "# Exported by NIRPO\n# Real-world coordinates (no origin shift)\nmtllib site.mtl\n"
              "o surface_1\nusemtl A_B__1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
              "o face_1\nusemtl face_1\nv 0 0 1\nv 2 0 1\nv 2 2 1\nv 0 2 1\nf 4 5 6\nf 4 6 7\n"
              "o tiny\nusemtl x\nv 5 5 5\nv 6 6 6\n");
    EXPECT_EQ(info.meshes, 3u);
    // 3 + 4 + 2: the tiny mesh counts here, though it adds nothing to the triangles.
    EXPECT_EQ(info.vertices, 9u);
    EXPECT_EQ(info.triangles, 3u);
    EXPECT_TRUE(info.warning.empty());
}

TEST(MeshExport, ObjPolygonsShiftAndSharedMaterials) {
    std::vector<ExportMesh> ms = {
        mesh("a b", "L", {10, 20, 30, 255},
             {1234.7, -5.2, 99.99, 1236, -5, 100, 1236, -4, 100, 1235, -4, 101}, {}),
        mesh("", "L", {99, 99, 99, 255}, {}, {0, 1, 2})};  // no vertex: skipped
    // The second polygon has two corners and must be left out, since a face needs three.
    ms[0].polygons = {{0, 1, 2, 3}, {0, 1}};
    TempDir dir;
    std::string p = dir.file("poly.OBJ");
    MeshExportInfo info;
    ASSERT_TRUE(writeMesh(p, ms, MeshExportOptions{true, true}, &info));
    // The origin is the smallest coordinate on each axis rounded down: 1234.7 gives 1234, -5.2
    // gives -6 and 99.99 gives 99. Rounding toward zero would give -5 and leave a negative y.
    EXPECT_EQ(info.origin[0], 1234.0);
    EXPECT_EQ(info.origin[1], -6.0);
    EXPECT_EQ(info.origin[2], 99.0);
    std::string obj = readAll(p);
    EXPECT_NE(
        obj.find(
            "# LOCAL ORIGIN (add these back for real-world coordinates): 1234.000000 -6.000000 99.000000\n"),
        std::string::npos);
    // The first vertex less the origin: 1234.7 - 1234, -5.2 + 6 and 99.99 - 99.
    EXPECT_NE(obj.find("o a_b\nusemtl L\nv 0.7 0.8 0.99\n"), std::string::npos) << obj;
    EXPECT_NE(obj.find("f 1 2 3 4\n"), std::string::npos);
    EXPECT_EQ(obj.find("f 1 2\n"), std::string::npos);
    // Both meshes lie on layer "L", but one material is written, with the colour of the mesh that
    // has vertices: 10 / 255 = 0.0392157.
    EXPECT_EQ(readAll(dir.file("poly.mtl")),
              "# NIRPO material library\nnewmtl L\nKd 0.0392157 0.0784314 0.117647\nd 1\n\n");
}

TEST(MeshExport, PlyByteForByte) {
    TempDir dir;
    std::string p = dir.file("m.ply");
    std::vector<ExportMesh> ms = twoMeshes();
    // Removes the tiny mesh, which leaves 7 vertices and 3 faces. The smallest coordinate is 0 on
    // all three axes, so the shift is on but moves nothing.
    ms.pop_back();
    ASSERT_TRUE(writeMesh(p, ms, MeshExportOptions{true, true}, nullptr, nullptr));
    std::string h =
        "ply\nformat binary_little_endian 1.0\ncomment Exported by NIRPO\ncomment local origin 0.000000 "
        "0.000000 0.000000\n"
        "element vertex 7\nproperty double x\nproperty double y\nproperty double z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
        "element face 3\nproperty list uchar uint vertex_indices\nend_header\n";
    std::string s = readAll(p);
    // A vertex takes 3 doubles and 3 colour bytes, 27 in all; a face takes a count byte and 3
    // four-byte indices, 13 in all.
    ASSERT_EQ(s.size(), h.size() + 7 * 27 + 3 * 13);
    EXPECT_EQ(s.substr(0, h.size()), h);
    EXPECT_EQ(le<double>(s, h.size() + 27 + 0), 1.0);
    EXPECT_EQ(static_cast<uint8_t>(s[h.size() + 24]), 255);
    // Vertex 3 is the first of the second mesh, and byte 25 of a vertex is green, after 24 bytes
    // of coordinates and the red byte.
    EXPECT_EQ(static_cast<uint8_t>(s[h.size() + 3 * 27 + 25]), 128);
    size_t f = h.size() + 7 * 27;
    EXPECT_EQ(s[f], 3);
    EXPECT_EQ(le<uint32_t>(s, f + 13 + 1), 3u);  // second mesh's first vertex is 3 in global numbering
    // Third face, third index: 9 skips the count byte and two indices, and local vertex 3 becomes
    // 3 + 3 = 6.
    EXPECT_EQ(le<uint32_t>(s, f + 26 + 9), 6u);
}

TEST(MeshExport, StlByteForByte) {
    TempDir dir;
    std::string p = dir.file("m.stl");
    // The second triangle uses vertex 3, which lies on one line with vertices 0 and 1, so its
    // cross product is zero and gives no direction.
    std::vector<ExportMesh> ms = {
        mesh("t", "", {0, 0, 0, 255}, {10, 20, 30, 11, 20, 30, 10, 21, 30, 12, 20, 30}, {0, 1, 2, 0, 1, 3})};
    MeshExportInfo info;
    ASSERT_TRUE(writeStl(p, ms, MeshExportOptions{true, false}, &info, nullptr));
    std::string s = readAll(p);
    // An 80-byte header and a four-byte count, then 50 bytes per triangle: twelve floats and a
    // two-byte attribute field.
    ASSERT_EQ(s.size(), 84u + 2 * 50);
    std::string head = "NIRPO binary STL; add origin 10.000 20.000 30.000";
    EXPECT_EQ(s.substr(0, head.size()), head);
    EXPECT_EQ(s.substr(head.size(), 80 - head.size()), std::string(80 - head.size(), '\0'));
    EXPECT_EQ(le<uint32_t>(s, 80), 2u);
    // The normal comes first, then the three corners with the origin 10, 20, 30 subtracted.
    EXPECT_EQ(s.substr(84, 48), bytesOf({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(le<uint16_t>(s, 84 + 48), 0);
    EXPECT_EQ(s.substr(134, 12), bytesOf({0, 0, 1}));  // collinear corners: default normal
    ASSERT_TRUE(writeStl(p, ms, MeshExportOptions{false, false}, &info, nullptr));
    // The text is 40 characters long and the 41st byte must be zero, so nothing of a longer header
    // may follow it. The s suffix keeps that zero in the string, which a plain literal would lose.
    EXPECT_EQ(readAll(p).substr(0, 41), "NIRPO binary STL; real-world coordinates\0"s.substr(0, 41));
}

TEST(MeshExport, GlbJsonAndChunks) {
    TempDir dir;
    std::string p = dir.file("m.GLB");
    MeshExportInfo info;
    std::string err;
    ASSERT_TRUE(writeMesh(p, twoMeshes(), MeshExportOptions{false, true}, &info, &err)) << err;
    std::string s = readAll(p);
    // The least a file with both chunks can hold: 12 bytes of file header and two chunk headers of
    // 8 bytes.
    ASSERT_GE(s.size(), 28u);
    EXPECT_EQ(s.substr(0, 4), "glTF");
    EXPECT_EQ(le<uint32_t>(s, 4), 2u);
    EXPECT_EQ(le<uint32_t>(s, 8), s.size());
    uint32_t jsonLen = le<uint32_t>(s, 12);
    EXPECT_EQ(jsonLen % 4, 0u);
    EXPECT_EQ(s.substr(16, 4), "JSON");
    std::string json = s.substr(20, jsonLen);
    // The root node's matrix is stored by columns and maps (x, y, z) to (x, z, -y), turning z-up
    // data into the y-up space of glTF while the vertices stay unrotated. The tiny mesh has no
    // triangle and does not appear. The buffer holds 36 bytes of positions and 12 of indices, then
    // 48 and 24 for the square, 120 together. Names keep their original characters here.
    std::string expected =
        "{\"asset\":{\"version\":\"2.0\",\"generator\":\"NIRPO\",\"extras\":{\"NIRPO_origin\":[0,0,0]}},"
        "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[{\"name\":\"NIRPO\",\"matrix\":[1,0,0,0,0,0,-1,0,0,1,0,0,0,0,0,1],\"children\":[1,2]},"
        "{\"name\":\"surface_1\",\"mesh\":0},{\"name\":\"face_1\",\"mesh\":1}],"
        "\"meshes\":[{\"name\":\"surface_1\",\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,"
        "\"material\":0}]},"
        "{\"name\":\"face_1\",\"primitives\":[{\"attributes\":{\"POSITION\":2},\"indices\":3,\"material\":1}]"
        "}],"
        "\"materials\":[{\"name\":\"A/B #1\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,0,1],"
        "\"metallicFactor\":0,\"roughnessFactor\":1},\"doubleSided\":true},"
        "{\"name\":\"face_1\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,0.501960784,1,0.501960784],"
        "\"metallicFactor\":0,\"roughnessFactor\":1},\"doubleSided\":true,\"alphaMode\":\"BLEND\"}],"
        "\"buffers\":[{\"byteLength\":120}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36,\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":12,\"target\":34963},"
        "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":48,\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":96,\"byteLength\":24,\"target\":34963}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"min\":[0,0,"
        "0],\"max\":[1,1,0]},"
        "{\"bufferView\":1,\"componentType\":5125,\"count\":3,\"type\":\"SCALAR\"},"
        "{\"bufferView\":2,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\",\"min\":[0,0,1],\"max\":[2,2,"
        "1]},"
        "{\"bufferView\":3,\"componentType\":5125,\"count\":6,\"type\":\"SCALAR\"}]}";
    while (expected.size() % 4) expected += ' ';
    // Chunks are aligned to four bytes; the JSON is padded with spaces, which a parser ignores,
    // and the padding counts in the chunk length.
    EXPECT_EQ(json, expected);
    size_t b = 20 + jsonLen;
    EXPECT_EQ(le<uint32_t>(s, b), 120u);
    EXPECT_EQ(s.substr(b + 4, 4), std::string("BIN\0", 4));
    EXPECT_EQ(s.size(), b + 8 + 120);
    // Skips the 8-byte chunk header, the first mesh's 48 bytes and one vertex of 12.
    EXPECT_EQ(le<float>(s, b + 8 + 48 + 12), 2.0f);  // second mesh, second vertex x
    // The sixth index is the last one of the square, still numbered within its own mesh.
    EXPECT_EQ(le<uint32_t>(s, b + 8 + 96 + 20), 3u);
}

// Near 6,000,000 neighbouring float values are 0.5 apart, so formats that store floats lose detail
// there unless the origin is shifted.
TEST(MeshExport, ShiftOriginAndPrecisionWarning) {
    std::vector<ExportMesh> far = {
        mesh("f", "", {1, 1, 1, 255}, {6e6, 0, 0, 6e6 + 1, 0, 0, 6e6, 1, 0}, {0, 1, 2})};
    TempDir dir;
    for (const char* ext : {"glb", "stl", "obj", "ply"}) {
        MeshExportInfo info;
        std::string err;
        ASSERT_TRUE(
            writeMesh(dir.file(std::string("far.") + ext), far, MeshExportOptions{false, true}, &info, &err))
            << err;
        // GLB and STL store 32-bit floats, while PLY holds doubles and OBJ holds decimal text.
        bool warns = std::string(ext) == "glb" || std::string(ext) == "stl";
        EXPECT_EQ(!info.warning.empty(), warns) << ext;
        ASSERT_TRUE(
            writeMesh(dir.file(std::string("near.") + ext), far, MeshExportOptions{true, true}, &info, &err));
        // info is reused from the unshifted write, so a successful export must also clear an
        // earlier warning.
        EXPECT_TRUE(info.warning.empty()) << ext;
        EXPECT_EQ(info.origin[0], 6e6);
    }
    MeshExportInfo info;
    ASSERT_TRUE(writeGlb(dir.file("o.glb"), far, MeshExportOptions{true, true}, &info, nullptr));
    std::string s = readAll(dir.file("o.glb"));
    EXPECT_NE(s.find("\"generator\":\"NIRPO (add origin 6000000 0 0 for real-world coordinates)\","
                     "\"extras\":{\"NIRPO_origin\":[6000000,0,0]}"),
              std::string::npos);
}

TEST(MeshExport, FailuresLeaveNoFiles) {
    TempDir dir;
    // Three vertices, so index 3 is one past the end.
    std::vector<ExportMesh> bad = {mesh("b", "L", {1, 1, 1, 255}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3})};
    std::vector<ExportMesh> badPoly = {mesh("b", "L", {1, 1, 1, 255}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {})};
    badPoly[0].polygons = {{0, 1, 3}};
    std::vector<ExportMesh> noTriangles = {mesh("n", "", {1, 1, 1, 255}, {0, 0, 0}, {})};
    // The ".dae" and extensionless rows use the bad mesh as well, yet expect the format error: the
    // extension is judged before the indices. An empty list fails for OBJ and PLY, while GLB and
    // STL also refuse meshes without a triangle.
    struct Case {
        const char* file;
        std::vector<ExportMesh> meshes;
        const char* error;
    } cases[] = {
        {"x.glb", bad, "triangle index out of range"},
        {"x.obj", bad, "triangle index out of range"},
        {"x.ply", bad, "triangle index out of range"},
        {"x.stl", bad, "triangle index out of range"},
        {"y.obj", badPoly, "polygon index out of range"},
        {"x.glb", noTriangles, "nothing to export (no triangles)"},
        {"x.stl", noTriangles, "nothing to export (no triangles)"},
        {"x.obj", {}, "nothing to export"},
        {"x.ply", {}, "nothing to export"},
        {"x.dae", bad, "unknown mesh format '.dae' (use .obj, .stl, .ply or .glb)"},
        {"noext", bad, "unknown mesh format '.' (use .obj, .stl, .ply or .glb)"},
    };
    for (const Case& c : cases) {
        MeshExportInfo info;
        info.meshes = 77;
        std::string err;
        EXPECT_FALSE(writeMesh(dir.file(c.file), c.meshes, MeshExportOptions{}, &info, &err)) << c.file;
        EXPECT_EQ(err, c.error) << c.file;
        EXPECT_EQ(info.meshes, 77u);  // untouched on failure
    }
    EXPECT_TRUE(fs::is_empty(dir.path));  // no partial file, no .mtl, no temporary
    // An empty OBJ-only list with meshes but no triangles is still written.
    EXPECT_TRUE(writeObj(dir.file("empty.obj"), noTriangles, MeshExportOptions{}, nullptr, nullptr));
    std::string err;
    EXPECT_FALSE(writePly(dir.file("no/such/dir.ply"), twoMeshes(), MeshExportOptions{}, nullptr, &err));
    // The message names the temporary file, because that is the one that could not be opened.
    EXPECT_EQ(err, "cannot write " + dir.file("no/such/dir.ply.tmp") + ": No such file or directory");
}

TEST(MeshExport, SharedRoutines) {
    // Quotes and backslashes get a backslash, the line break becomes a space, and UTF-8 bytes pass
    // through unchanged.
    EXPECT_EQ(gltfJsonEscape("a\"b\\c\nd\xc3\xa4"), "a\\\"b\\\\c d\xc3\xa4");
    // The second argument is the name to fall back on when the first is empty.
    EXPECT_EQ(objName("", "mesh"), "mesh");
    EXPECT_EQ(objName("A/B #1", "x"), "A_B__1");
    // Nine significant digits are enough to restore a 32-bit float exactly.
    EXPECT_EQ(formatG9(128 / 255.0), "0.501960784");
    std::vector<uint8_t> b;
    appendU32(b, 0x01020304u);
    // The lowest byte comes first, whatever the order of the host.
    EXPECT_EQ(b, (std::vector<uint8_t>{4, 3, 2, 1}));
}

// Other software opens what we write: Assimp reads every format and counts the same meshes,
// vertices and faces.
TEST(MeshExport, OpensInAssimp) {
    if (!fs::exists("/usr/bin/assimp")) GTEST_SKIP() << "assimp-utils not installed";
    TempDir dir;
    std::vector<ExportMesh> ms = twoMeshes();
    ms.pop_back();
    for (const char* ext : {"glb", "obj", "ply", "stl"}) {
        std::string p = dir.file(std::string("m.") + ext);
        ASSERT_TRUE(writeMesh(p, ms, MeshExportOptions{true, true}, nullptr, nullptr));
        auto r = platform::spawnProcess({"/usr/bin/assimp", "info", p}, 60000);
        ASSERT_EQ(r.exitCode, 0) << ext << ": " << r.output;
        // One triangle and the two halves of the square; the match depends on Assimp's column
        // spacing.
        EXPECT_NE(r.output.find("Faces:              3"), std::string::npos) << ext << ": " << r.output;
    }
}
