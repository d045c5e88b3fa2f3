// Binary glTF 2.0: one JSON chunk, one binary chunk, one node per mesh under a root node that
// turns the Z-up data into glTF's Y-up frame.
#include <cmath>
#include <cstring>
#include <limits>

#include "exchange/export_file.h"
#include "exchange/mesh_export.h"

namespace tolm {

namespace {

// Where one mesh lies in the binary chunk; offsets and lengths are in bytes. The mesh pointer
// refers to the caller's list, which must outlive the part. The bounds start the wrong way round
// so that the vertices pull them into place.
struct GlbMeshPart {
    const ExportMesh* mesh = nullptr;
    uint32_t posOffset = 0, posLength = 0, idxOffset = 0, idxLength = 0;
    uint32_t vertexCount = 0, indexCount = 0;
    float mn[3] = {3.4e38f, 3.4e38f, 3.4e38f};
    float mx[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
};

// Copies the bits instead of casting the pointer, which the aliasing rules forbid: 1.0f is stored
// as 00 00 80 3F.
void appendF32(std::vector<uint8_t>& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    appendU32(b, u);
}

std::string glbNumberList(const double* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        s += formatG9(v[i]);
    }
    return s + "]";
}

// Everything is linked by position: part i is mesh i, material i and node i + 1, with buffer views
// and accessors 2i for positions and 2i + 1 for indices. Part 1 thus uses node 2 and views 2 and
// 3. A change to the order of one list must be made in the others too.
std::string glbJson(const std::vector<GlbMeshPart>& parts, const double origin[3], bool shift, bool colours,
                    size_t bufferLength) {
    std::string j;
    j.reserve((parts.size() + 8) * 512);
    j += "{\"asset\":{\"version\":\"2.0\",\"generator\":\"NIRPO";
    if (shift)
        j += " (add origin " + formatG9(origin[0]) + " " + formatG9(origin[1]) + " " + formatG9(origin[2]) +
             " for real-world coordinates)";
    // The origin is also written as numbers for programs to read, and is [0,0,0] without a shift.
    j += "\",\"extras\":{\"NIRPO_origin\":" + glbNumberList(origin, 3) + "}}";
    j += ",\"scene\":0,\"scenes\":[{\"nodes\":[0]}]";
    // The matrix is stored column by column and maps (x, y, z) to (x, z, -y), so (1, 2, 3) shows
    // at (1, 3, -2). The vertices themselves stay Z-up in the buffer.
    j += ",\"nodes\":[{\"name\":\"NIRPO\",\"matrix\":[1,0,0,0,0,0,-1,0,0,1,0,0,0,0,0,1],\"children\":[";
    // Numbering starts at 1 because node 0 is the root.
    for (size_t i = 0; i < parts.size(); ++i) j += (i ? "," : "") + std::to_string(i + 1);
    j += "]}";
    for (size_t i = 0; i < parts.size(); ++i)
        j += ",{\"name\":\"" + gltfJsonEscape(parts[i].mesh->name) + "\",\"mesh\":" + std::to_string(i) + "}";
    j += "],\"meshes\":[";
    for (size_t i = 0; i < parts.size(); ++i) {
        j += (i ? ",{\"name\":\"" : "{\"name\":\"") + gltfJsonEscape(parts[i].mesh->name) +
             "\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(2 * i) +
             "},\"indices\":" + std::to_string(2 * i + 1);
        if (colours) j += ",\"material\":" + std::to_string(i);
        j += "}]}";
    }
    j += "]";
    if (colours) {
        j += ",\"materials\":[";
        for (size_t i = 0; i < parts.size(); ++i) {
            const ExportMesh& m = *parts[i].mesh;
            double f[4] = {m.rgba[0] / 255.0, m.rgba[1] / 255.0, m.rgba[2] / 255.0, m.rgba[3] / 255.0};
            j += (i ? ",{\"name\":\"" : "{\"name\":\"") + gltfJsonEscape(m.layer.empty() ? m.name : m.layer) +
                 "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":" + glbNumberList(f, 4) +
                 ",\"metallicFactor\":0,\"roughnessFactor\":1},\"doubleSided\":true";
            // glTF treats a material as opaque by default and ignores its alpha, so a translucent
            // colour needs the blend mode.
            if (m.rgba[3] < 255) j += ",\"alphaMode\":\"BLEND\"";
            j += "}";
        }
        j += "]";
    }
    j += ",\"buffers\":[{\"byteLength\":" + std::to_string(bufferLength) + "}],\"bufferViews\":[";
    // Positions come before indices for each part, the order in which writeGlb filled the buffer.
    // The targets 34962 and 34963 mark vertex and index data.
    for (size_t i = 0; i < parts.size(); ++i) {
        const GlbMeshPart& p = parts[i];
        j += (i ? "," : "");
        j += "{\"buffer\":0,\"byteOffset\":" + std::to_string(p.posOffset) +
             ",\"byteLength\":" + std::to_string(p.posLength) + ",\"target\":34962}";
        j += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(p.idxOffset) +
             ",\"byteLength\":" + std::to_string(p.idxLength) + ",\"target\":34963}";
    }
    j += "],\"accessors\":[";
    for (size_t i = 0; i < parts.size(); ++i) {
        const GlbMeshPart& p = parts[i];
        // glTF requires bounds on positions. They come from the stored float32 values, not the
        // source doubles, so they match the buffer. Component type 5126 is float32 and 5125 is a
        // 32-bit unsigned index.
        double mn[3] = {p.mn[0], p.mn[1], p.mn[2]}, mx[3] = {p.mx[0], p.mx[1], p.mx[2]};
        j += (i ? "," : "");
        j += "{\"bufferView\":" + std::to_string(2 * i) +
             ",\"componentType\":5126,\"count\":" + std::to_string(p.vertexCount) +
             ",\"type\":\"VEC3\",\"min\":" + glbNumberList(mn, 3) + ",\"max\":" + glbNumberList(mx, 3) + "}";
        j += ",{\"bufferView\":" + std::to_string(2 * i + 1) +
             ",\"componentType\":5125,\"count\":" + std::to_string(p.indexCount) + ",\"type\":\"SCALAR\"}";
    }
    // A chunk's length must be a multiple of four, and trailing blanks are still valid JSON.
    j += "]}";
    while (j.size() % 4) j += ' ';
    return j;
}

bool glbFail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool writeGlb(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info, std::string* error) {
    if (!meshHasTriangles(meshes)) return glbFail(error, "nothing to export (no triangles)");
    double origin[3];
    meshLocalOrigin(meshes, options.shiftToLocalOrigin, origin);
    std::vector<uint8_t> bin;
    std::vector<GlbMeshPart> parts;
    for (const ExportMesh& m : meshes) {
        size_t nv = m.vertices.size() / 3;
        // A mesh without vertices or a whole triangle gets no part, so the numbers in the JSON
        // count parts, not input meshes.
        if (nv == 0 || m.triangles.size() < 3) continue;
        size_t ni = m.triangles.size() / 3 * 3;
        if (!meshTriangleIndicesInRange(m)) return glbFail(error, "triangle index out of range");
        // GLB lengths are 32-bit. A vertex takes 12 bytes and an index 4, and 16 MiB are held back
        // for the JSON and the headers.
        if (bin.size() + nv * 12 + ni * 4 > std::numeric_limits<uint32_t>::max() - (1u << 24))
            return glbFail(error, "mesh too large for GLB (4 GiB limit)");
        GlbMeshPart p;
        p.mesh = &m;
        p.posOffset = static_cast<uint32_t>(bin.size());
        for (size_t v = 0; v < nv; ++v)
            for (int k = 0; k < 3; ++k) {
                // Subtracts in double before narrowing. Near 512345 a float32 moves in steps of
                // about 0.03, while 512345.678 less an origin of 512345 keeps its 0.678.
                float f = static_cast<float>(m.vertices[v * 3 + k] - origin[k]);
                // Catches NaN, infinity and values too large for a float32, none of which the JSON
                // bounds could express.
                if (!std::isfinite(f)) return glbFail(error, "coordinate out of float32 range");
                p.mn[k] = std::min(p.mn[k], f);
                p.mx[k] = std::max(p.mx[k], f);
                appendF32(bin, f);
            }
        p.posLength = static_cast<uint32_t>(nv * 12);
        p.idxOffset = static_cast<uint32_t>(bin.size());
        // Indices stay relative to their own mesh, since each part has its own position accessor.
        for (size_t i = 0; i < ni; ++i) appendU32(bin, m.triangles[i]);
        p.idxLength = static_cast<uint32_t>(ni * 4);
        p.vertexCount = static_cast<uint32_t>(nv);
        p.indexCount = static_cast<uint32_t>(ni);
        parts.push_back(p);
    }
    // Reached when the only triangles belong to meshes without vertices.
    if (parts.empty()) return glbFail(error, "nothing to export (no triangles)");
    while (bin.size() % 4) bin.push_back(0);
    // Comes after the padding, so the buffer length in the JSON equals the chunk length written
    // below.
    std::string json = glbJson(parts, origin, options.shiftToLocalOrigin, options.withColours, bin.size());

    std::vector<uint8_t> head;
    head.insert(head.end(), {'g', 'l', 'T', 'F'});
    appendU32(head, 2);
    // The 28 bytes are the 12-byte file header and two 8-byte chunk headers.
    appendU32(head, static_cast<uint32_t>(28 + json.size() + bin.size()));
    appendU32(head, static_cast<uint32_t>(json.size()));
    head.insert(head.end(), {'J', 'S', 'O', 'N'});
    ExportStream out;
    if (!out.open(path, error)) return false;
    out.put(head.data(), head.size());
    out.put(json);
    std::vector<uint8_t> binHead;
    appendU32(binHead, static_cast<uint32_t>(bin.size()));
    binHead.insert(binHead.end(), {'B', 'I', 'N', 0});
    out.put(binHead.data(), binHead.size());
    out.put(bin.data(), bin.size());
    if (!out.commit(error)) return false;
    // Filled only after the commit, so a failed export leaves the caller's info untouched.
    if (info) {
        fillMeshExportInfo(meshes, info);
        std::memcpy(info->origin, origin, sizeof origin);
        info->warning =
            meshFarFromOrigin(meshes, origin)
                ? "GLB stores float32 positions: these coordinates lose precision. Enable 'Shift to "
                  "local origin'."
                : "";
    }
    return true;
}

}  // namespace tolm
