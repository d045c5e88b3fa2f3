// Binary little-endian PLY: double positions, optional per-vertex colour of the mesh, and
// triangles numbered 0-based across all meshes.
#include <cstdio>
#include <cstring>

#include "exchange/export_file.h"
#include "exchange/mesh_export.h"

namespace tolm {

// Refuses bad input before the file is opened, counts what will be written, then streams header,
// vertices and faces through one ExportStream. error and info may be null; info is filled after a
// successful commit, so a failed export leaves it as it was.
bool writePly(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info, std::string* error) {
    if (meshes.empty()) {
        if (error) *error = "nothing to export";
        return false;
    }
    if (!meshTriangleIndicesInRange(meshes)) {
        if (error) *error = "triangle index out of range";
        return false;
    }
    double origin[3];
    meshLocalOrigin(meshes, options.shiftToLocalOrigin, origin);
    // The header states both counts ahead of the data. The division drops an incomplete last
    // triple just as the loops below do: 7 values give 7 / 3 = 2 vertices, and the loop stops
    // after v = 3.
    uint64_t totalV = 0, totalF = 0;
    for (const ExportMesh& m : meshes) {
        totalV += m.vertices.size() / 3;
        totalF += m.triangles.size() / 3;
    }
    ExportStream out;
    if (!out.open(path, error)) return false;
    std::string h = "ply\nformat binary_little_endian 1.0\ncomment Exported by NIRPO\n";
    if (options.shiftToLocalOrigin) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "comment local origin %.6f %.6f %.6f\n", origin[0], origin[1],
                      origin[2]);
        h += buf;
    }
    h += "element vertex " + std::to_string(totalV) +
         "\nproperty double x\nproperty double y\nproperty double z\n";
    if (options.withColours) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "element face " + std::to_string(totalF) + "\nproperty list uchar uint vertex_indices\nend_header\n";
    out.put(h);
    for (const ExportMesh& m : meshes) {
        for (size_t v = 0; v + 3 <= m.vertices.size(); v += 3) {
            double p[3] = {m.vertices[v] - origin[0], m.vertices[v + 1] - origin[1],
                           m.vertices[v + 2] - origin[2]};
            out.put(p, sizeof p);  // little-endian host
            if (options.withColours) out.put(m.rgba, 3);
        }
    }
    // Turns mesh-local indices into file-wide ones: with meshes of 8 and 5 vertices, index 2 of
    // the second is written as 8 + 2 = 10. This relies on both loops visiting the meshes in the
    // same order.
    uint64_t base = 0;
    for (const ExportMesh& m : meshes) {
        for (size_t t = 0; t + 3 <= m.triangles.size(); t += 3) {
            // One count byte and three 4-byte indices without padding: 1 + 3 * 4 = 13. The indices
            // sit at offsets 1, 5 and 9, hence memcpy.
            uint8_t rec[13];
            rec[0] = 3;
            for (int k = 0; k < 3; ++k) {
                uint32_t idx = static_cast<uint32_t>(base + m.triangles[t + k]);
                std::memcpy(rec + 1 + 4 * k, &idx, 4);
            }
            out.put(rec, sizeof rec);
        }
        base += m.vertices.size() / 3;
    }
    if (!out.commit(error)) return false;
    if (info) {
        fillMeshExportInfo(meshes, info);
        std::memcpy(info->origin, origin, sizeof origin);
        info->warning.clear();
    }
    return true;
}

}  // namespace tolm
