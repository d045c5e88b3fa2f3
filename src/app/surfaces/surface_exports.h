// What the Surfaces panel hands to CAD and to other programs: the selected surfaces' points and
// live contours as a CAD drawing or DXF file, contours baked into drawing lines, the surfaces
// (and faces) as a mesh file or a LandXML TIN, and the surface points as a LAS cloud.
// GUI thread; each reads the shared lists under their mutexes and writes without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "exchange/cad_drawing.h"
#include "exchange/landxml_writer.h"
#include "exchange/mesh_export.h"
#include "surfaces/contours.h"

namespace tolm {

class VrShared;
struct DrawingUndo;
struct LoadedOctree;

// The layer a surface's geometry is named after: its layer, "0" when it has none.
std::string surfaceLayerBase(const Surface3D& s);

// The selected surfaces' vertices as CAD points (optionally with "%.2f" height labels); on
// success out is replaced and the point count returned, else 0 and the reason.
int exportSurfacePoints(VrShared& shared, const std::vector<int32_t>& selected, bool withLabels,
                        double textHeight, CadDrawing& out, std::string* error);
// The same drawing placed for CAD and written as DXF.
int exportSurfacePointsDxf(VrShared& shared, const std::vector<int32_t>& selected, const std::string& path,
                           bool withLabels, double textHeight, std::string* error);
// The contours held for the selected surfaces as 3D polylines in the surfaces' datum, major and
// minor on their own layers; returns the polyline count, 0 on failure.
int exportContoursDxf(VrShared& shared, const std::vector<int32_t>& selected,
                      const std::vector<std::vector<ContourLine>>& contours, const std::string& path,
                      bool withLabels, double textHeight, std::string* error);
// The contours held for the selected surfaces become drawing lines on the active layer (one
// undo step) and the surfaces' live contours are switched off. Returns the line count.
int bakeContours(DrawingUndo& undo, VrShared& shared, const std::vector<int32_t>& selected,
                 const std::vector<std::vector<ContourLine>>& contours, uint32_t* contourCount,
                 std::string* error);

// The selected surfaces (with triangles), then the selected faces, as meshes of one file.
int exportSurfacesMesh(VrShared& shared, const std::vector<int32_t>& surfaces, const std::vector<int32_t>& faces,
                       const std::string& path, bool shiftToLocalOrigin, MeshExportInfo* info, std::string* error);
int exportSurfacesLandXml(VrShared& shared, const std::vector<int32_t>& surfaces, const std::string& path,
                          const std::string& projectName, LandXmlInfo* info, std::string* error);

// The surfaces to export as points: the selected ones, every surface when none is selected.
std::vector<int32_t> surfacePointSet(VrShared& shared, const std::vector<int32_t>& selected);
// Vertices of those surfaces (invalid indices skipped).
size_t surfacePointCount(VrShared& shared, const std::vector<int32_t>& set);
// The surfaces' finite vertices as a cloud about their lowest corner: edge points magenta, the
// others in the surface colour, intensity 255. Non-finite vertices are left out so that one
// cannot spoil the origin of all the others. Returns the point count.
size_t surfacePointCloud(VrShared& shared, const std::vector<int32_t>& set, LoadedOctree& out);
// The cloud above written as LAS; 0 with the file and the writer's reason on failure.
size_t exportSurfacePointsLas(VrShared& shared, const std::vector<int32_t>& set, const std::string& path,
                              std::string* error);

}  // namespace tolm
