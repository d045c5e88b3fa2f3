// Wavefront OBJ with a material library beside it; vertex numbers are 1-based and global.
#include <cstdio>
#include <cstring>
#include <map>

#include "exchange/export_file.h"
#include "exchange/mesh_export.h"

namespace tolm {

namespace {

// Both the library and the usemtl lines take the name from here, so they match. Meshes on one
// layer share a material; without a layer the mesh name serves, and without either "material".
std::string objMaterialName(const ExportMesh& m) {
    return objName(m.layer.empty() ? m.name : m.layer, "material");
}

// The format must take exactly one double. A failed conversion gives an empty text.
std::string objNumber(const char* fmt, double v) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, fmt, v);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The library's path: the OBJ path up to its last '.', then ".mtl".
std::string objLibraryPath(const std::string& objPath) {
    // For example "out/house.obj" gives "out/house.mtl".
    size_t dot = objPath.rfind('.');
    return (dot == std::string::npos ? objPath : objPath.substr(0, dot)) + ".mtl";
}

// The OBJ names its library without a folder, since both lie side by side and may be moved
// together. Both kinds of slash count as separators.
std::string objFileName(const std::string& path) {
    size_t s = path.find_last_of("/\\");
    return s == std::string::npos ? path : path.substr(s + 1);
}

// Every index the faces will use must name a vertex of its mesh.
bool objCheckIndices(const std::vector<ExportMesh>& meshes, std::string* error) {
    for (const ExportMesh& m : meshes) {
        size_t nv = m.vertices.size() / 3;
        // Such a mesh is skipped by the writer as well, so its indices are never used.
        if (nv == 0) continue;
        // Checks the list the writer will use: polygons where there are some, else triangles. The
        // two choices must stay alike, or unchecked indices would reach the file.
        if (m.polygons.empty()) {
            if (!meshTriangleIndicesInRange(m)) {
                if (error) *error = "triangle index out of range";
                return false;
            }
        } else {
            for (const auto& poly : m.polygons) {
                if (poly.size() < 3) continue;
                for (uint32_t idx : poly)
                    if (idx >= nv) {
                        if (error) *error = "polygon index out of range";
                        return false;
                    }
            }
        }
    }
    return true;
}

std::string objLibraryText(const std::vector<ExportMesh>& meshes) {
    std::map<std::string, const ExportMesh*> materials;  // byte-wise order of names
    // The first mesh with a given material name sets its colour; emplace leaves an existing entry
    // alone. Two meshes on one layer, red then blue, both come out red.
    for (const ExportMesh& m : meshes) materials.emplace(objMaterialName(m), &m);
    std::string t = "# NIRPO material library\n";
    for (const auto& [name, m] : materials) {
        t += "newmtl " + name + "\n";
        // Colour bytes become fractions: 255, 128, 0 gives "Kd 1 0.501961 0". The d value is the
        // opacity, 1 being fully opaque.
        t += "Kd " + objNumber("%g", m->rgba[0] / 255.0) + " " + objNumber("%g", m->rgba[1] / 255.0) + " " +
             objNumber("%g", m->rgba[2] / 255.0) + "\n";
        t += "d " + objNumber("%g", m->rgba[3] / 255.0) + "\n\n";
    }
    return t;
}

}  // namespace

bool writeObj(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info, std::string* error) {
    // Only an empty list is refused. A mesh without faces is still written, as its vertices alone.
    if (meshes.empty()) {
        if (error) *error = "nothing to export";
        return false;
    }
    if (!objCheckIndices(meshes, error)) return false;
    double origin[3];
    meshLocalOrigin(meshes, options.shiftToLocalOrigin, origin);

    // The library and the OBJ are both complete in their temporary files before either replaces
    // anything.
    ExportStream lib;
    std::string libPath = objLibraryPath(path);
    // Without colours the library is never opened, and neither mtllib nor usemtl is written.
    if (options.withColours) {
        if (!lib.open(libPath, error)) return false;
        lib.put(objLibraryText(meshes));
    }
    ExportStream out;
    if (!out.open(path, error)) return false;
    out.put("# Exported by NIRPO\n");
    if (options.shiftToLocalOrigin) {
        out.put(
            "# LOCAL ORIGIN (add these back for real-world coordinates): " + objNumber("%.6f", origin[0]) +
            " " + objNumber("%.6f", origin[1]) + " " + objNumber("%.6f", origin[2]) + "\n");
    } else {
        out.put("# Real-world coordinates (no origin shift)\n");
    }
    if (options.withColours) out.put("mtllib " + objFileName(libPath) + "\n");
    // The file number of the current mesh's first vertex. If the first mesh has 8 vertices, the
    // second starts at 9 and its index 0 is written as 9.
    uint64_t base = 1;
    std::string line;
    for (const ExportMesh& m : meshes) {
        size_t nv = m.vertices.size() / 3;
        if (nv == 0) continue;
        out.put("o " + objName(m.name, "mesh") + "\n");
        if (options.withColours) out.put("usemtl " + objMaterialName(m) + "\n");
        for (size_t v = 0; v < nv; ++v) {
            line = "v";
            // Twelve significant digits keep a coordinate such as 6512345.678 whole, so OBJ needs
            // no shift for precision.
            for (int k = 0; k < 3; ++k) line += " " + objNumber("%.12g", m.vertices[v * 3 + k] - origin[k]);
            line += '\n';
            out.put(line);
        }
        if (m.polygons.empty()) {
            for (size_t t = 0; t + 3 <= m.triangles.size(); t += 3) {
                line = "f " + std::to_string(base + m.triangles[t]) + " " +
                       std::to_string(base + m.triangles[t + 1]) + " " +
                       std::to_string(base + m.triangles[t + 2]) + "\n";
                out.put(line);
            }
        } else {
            for (const auto& poly : m.polygons) {
                // Fewer than three corners make no face; the index check passes over the same
                // rings.
                if (poly.size() < 3) continue;
                line = "f";
                for (uint32_t idx : poly) line += " " + std::to_string(base + idx);
                line += '\n';
                out.put(line);
            }
        }
        // Advances only after the faces, which still need this mesh's base, and by the number of
        // vertices written, used or not.
        base += nv;
    }
    // Writes out what is still buffered before the state is asked for below, so a late write error
    // is noticed there.
    out.flush();
    // An OBJ that failed on the way is told (the commit of a failed file gives its reason and
    // moves nothing) before the library replaces anything.
    if (!out.file.ok()) return out.commit(error);
    // The library goes first, and if its commit fails the OBJ is not committed, so a new OBJ never
    // appears without its library.
    if ((options.withColours && !lib.commit(error)) || !out.commit(error)) return false;
    if (info) {
        fillMeshExportInfo(meshes, info);
        std::memcpy(info->origin, origin, sizeof origin);
        // Clears a warning left from an earlier export into the same info.
        info->warning.clear();
    }
    return true;
}

}  // namespace tolm
