// Binary STL: an 80-byte header naming the origin, then 50 bytes a triangle.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "exchange/export_file.h"
#include "exchange/mesh_export.h"

namespace tolm {

namespace {

// Narrows to float as the last step, after the origin shift and the normal were worked out in
// double.
void stlPutFloats(ExportStream& out, const double* v) {
    float f[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    out.put(f, sizeof f);
}

}  // namespace

bool writeStl(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info, std::string* error) {
    if (meshes.empty() || !meshHasTriangles(meshes)) {
        if (error) *error = "nothing to export (no triangles)";
        return false;
    }
    if (!meshTriangleIndicesInRange(meshes)) {
        if (error) *error = "triangle index out of range";
        return false;
    }
    double origin[3];
    meshLocalOrigin(meshes, options.shiftToLocalOrigin, origin);
    // The STL count field has 32 bits, so the total is summed in 64 and tested before the file is
    // opened.
    uint64_t total = 0;
    for (const ExportMesh& m : meshes) total += m.triangles.size() / 3;
    if (total > 0xFFFFFFFFull) {
        if (error) *error = "too many triangles for STL";
        return false;
    }
    ExportStream out;
    if (!out.open(path, error)) return false;
    // Zero-filled, and at most 79 characters are copied, so the last byte stays zero. The text
    // must not begin with "solid", which readers take as the mark of ASCII STL.
    char header[80] = {};
    char text[128];
    if (options.shiftToLocalOrigin)
        std::snprintf(text, sizeof text, "NIRPO binary STL; add origin %.3f %.3f %.3f", origin[0], origin[1],
                      origin[2]);
    else
        std::snprintf(text, sizeof text, "NIRPO binary STL; real-world coordinates");
    std::memcpy(header, text, std::min<size_t>(std::strlen(text), 79));
    out.put(header, sizeof header);
    uint32_t n32 = static_cast<uint32_t>(total);
    out.put(&n32, 4);
    for (const ExportMesh& m : meshes) {
        for (size_t t = 0; t + 3 <= m.triangles.size(); t += 3) {
            double p[3][3];
            // STL shares no vertices, so corners are looked up by the mesh's own index with no
            // running base. The origin is subtracted in double: near 500000 a float moves in steps
            // of 0.03125.
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    p[c][k] = m.vertices[static_cast<size_t>(m.triangles[t + c]) * 3 + k] - origin[k];
            double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            // Cross product of two edges from corner 0, so the normal follows the corner order by
            // the right-hand rule.
            double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A triangle without area has no direction to normalise. It gets +Z instead of a
            // division by zero, and stays in the file because the count is already written.
            if (len > 1e-18) {
                for (double& c : n) c /= len;
            } else {
                n[0] = 0, n[1] = 0, n[2] = 1;
            }
            stlPutFloats(out, n);
            for (int c = 0; c < 3; ++c) stlPutFloats(out, p[c]);
            uint16_t attr = 0;
            out.put(&attr, 2);
        }
    }
    if (!out.commit(error)) return false;
    if (info) {
        fillMeshExportInfo(meshes, info);
        std::memcpy(info->origin, origin, sizeof origin);
        info->warning =
            meshFarFromOrigin(meshes, origin)
                ? "STL stores float32: these coordinates lose precision. Enable 'Shift to local origin'."
                : "";
    }
    return true;
}

}  // namespace tolm
