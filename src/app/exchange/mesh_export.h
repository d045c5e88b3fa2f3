// Triangle meshes out as binary glTF (".glb"), Wavefront OBJ with ".mtl", binary
// little-endian PLY and binary STL, chosen by extension. Every writer checks its input before
// it creates anything and writes through "<path>.tmp", so a failure leaves no partial file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct ExportMesh {
    std::string name;   // object name; may be empty
    std::string layer;  // may be empty
    uint8_t rgba[4] = {255, 255, 255, 255};
    std::vector<double> vertices;     // x y z; count = size / 3
    std::vector<uint32_t> triangles;  // three 0-based indices each; a trailing partial group is ignored
    std::vector<std::vector<uint32_t>> polygons;  // whole rings, used by OBJ only when not empty
};

struct MeshExportOptions {
    bool shiftToLocalOrigin = false;
    bool withColours = true;
};

struct MeshExportInfo {
    uint32_t meshes = 0;
    uint32_t vertices = 0;
    uint32_t triangles = 0;
    double origin[3] = {0, 0, 0};
    std::string warning;  // float32 precision loss (GLB, STL)
};

bool writeMesh(const std::string& path, const std::vector<ExportMesh>& meshes,
               const MeshExportOptions& options, MeshExportInfo* info = nullptr,
               std::string* error = nullptr);
bool writeGlb(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info = nullptr, std::string* error = nullptr);
bool writeObj(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info = nullptr, std::string* error = nullptr);
bool writePly(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info = nullptr, std::string* error = nullptr);
bool writeStl(const std::string& path, const std::vector<ExportMesh>& meshes,
              const MeshExportOptions& options, MeshExportInfo* info = nullptr, std::string* error = nullptr);

// Shared routines of the writers.
// floor of the per-axis minimum over every vertex when shifting, else (0, 0, 0).
void meshLocalOrigin(const std::vector<ExportMesh>& meshes, bool shift, double origin[3]);
// True when a coordinate lies more than 100 km from the origin (float32 loses centimetres).
bool meshFarFromOrigin(const std::vector<ExportMesh>& meshes, const double origin[3]);
bool meshHasTriangles(const std::vector<ExportMesh>& meshes);
// True when every triangle corner names a vertex of its own mesh.
bool meshTriangleIndicesInRange(const ExportMesh& mesh);
bool meshTriangleIndicesInRange(const std::vector<ExportMesh>& meshes);
void fillMeshExportInfo(const std::vector<ExportMesh>& meshes, MeshExportInfo* info);
std::string gltfJsonEscape(const std::string& text);
std::string formatG9(double v);
std::string objName(const std::string& text, const char* fallback);
void appendU32(std::vector<uint8_t>& bytes, uint32_t v);
// The lower-cased text after the last '.' of the path's file name (empty without one).
std::string meshPathExtension(const std::string& path);

}  // namespace tolm
