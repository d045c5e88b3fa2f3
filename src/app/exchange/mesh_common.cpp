/*
 * Picks the mesh writer from a path's extension and holds the checks, the origin and the text and
 * byte formatting that writers call back for. A writer typically checks its indices, takes the
 * origin, subtracts it from the coordinates itself and fills in the totals once its file is in
 * place. Nothing is kept between calls. Vertex and triangle counts are list sizes divided by
 * three, with a partial group left out.
 */
#include "exchange/mesh_export.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tolm {

void meshLocalOrigin(const std::vector<ExportMesh>& meshes, bool shift, double origin[3]) {
    origin[0] = origin[1] = origin[2] = 0.0;
    if (!shift) return;
    double mn[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    bool any = false;
    for (const ExportMesh& m : meshes)
        for (size_t i = 0; i + 3 <= m.vertices.size(); i += 3) {
            any = true;
            for (int k = 0; k < 3; ++k) mn[k] = std::min(mn[k], m.vertices[i + k]);
        }
    if (!any) return;
    // An axis whose minimum is infinite gets no shift, since subtracting infinity would ruin its
    // coordinates.
    for (int k = 0; k < 3; ++k) origin[k] = std::isfinite(mn[k]) ? std::floor(mn[k]) : 0.0;
}

bool meshFarFromOrigin(const std::vector<ExportMesh>& meshes, const double origin[3]) {
    for (const ExportMesh& m : meshes)
        for (size_t i = 0; i + 3 <= m.vertices.size(); i += 3)
            for (int k = 0; k < 3; ++k)
                if (std::fabs(m.vertices[i + k] - origin[k]) > 100000.0) return true;
    return false;
}

// One complete triangle in one mesh is enough; whether that mesh has vertices is not looked at.
bool meshHasTriangles(const std::vector<ExportMesh>& meshes) {
    for (const ExportMesh& m : meshes)
        if (m.triangles.size() >= 3) return true;
    return false;
}

bool meshTriangleIndicesInRange(const ExportMesh& m) {
    const size_t nv = m.vertices.size() / 3;
    // Rounds down to whole triangles: of 7 indices the first 6 are checked. With 4 vertices the
    // valid indices are 0 to 3.
    for (size_t i = 0; i < m.triangles.size() / 3 * 3; ++i)
        if (m.triangles[i] >= nv) return false;
    return true;
}

bool meshTriangleIndicesInRange(const std::vector<ExportMesh>& meshes) {
    for (const ExportMesh& m : meshes)
        if (!meshTriangleIndicesInRange(m)) return false;
    return true;
}

// Sets the counts only; origin and warning are left to the writer.
void fillMeshExportInfo(const std::vector<ExportMesh>& meshes, MeshExportInfo* info) {
    if (!info) return;
    uint64_t v = 0, t = 0;
    for (const ExportMesh& m : meshes) {
        v += m.vertices.size() / 3;
        t += m.triangles.size() / 3;
    }
    info->meshes = static_cast<uint32_t>(meshes.size());
    info->vertices = static_cast<uint32_t>(v);
    info->triangles = static_cast<uint32_t>(t);
}

std::string gltfJsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass for control characters
        // without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Nine significant digits are enough to read a float32 back exactly.
std::string formatG9(double v) {
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%.9g", v);
    if (n < 0) return "0";
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Blanks would split a name in the OBJ's space-separated lines: "Wall A/1" becomes "Wall_A_1".
std::string objName(const std::string& text, const char* fallback) {
    std::string out = text;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || c == '"' || c == '#' || c == '/' || c == '\\') c = '_';
    }
    return out.empty() ? std::string(fallback) : out;
}

// Shifting gives little-endian bytes on any host: 0x01020304 is stored as 04 03 02 01.
void appendU32(std::vector<uint8_t>& bytes, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

std::string meshPathExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

bool writeMesh(const std::string& path, const std::vector<ExportMesh>& meshes,
               const MeshExportOptions& options, MeshExportInfo* info, std::string* error) {
    std::string ext = meshPathExtension(path);
    if (ext == "obj") return writeObj(path, meshes, options, info, error);
    if (ext == "stl") return writeStl(path, meshes, options, info, error);
    if (ext == "ply") return writePly(path, meshes, options, info, error);
    if (ext == "glb") return writeGlb(path, meshes, options, info, error);
    if (error) *error = "unknown mesh format '." + ext + "' (use .obj, .stl, .ply or .glb)";
    return false;
}

}  // namespace tolm
