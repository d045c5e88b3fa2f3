// The surface exports: CAD drawings of points and contours, contour baking, mesh and LandXML
// records, and the surface points as a LAS cloud.
#include "surfaces/surface_exports.h"

#include "surfaces/contour_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/visible_las_writer.h"
#include "drawing/drawing_add.h"
#include "exchange/dxf_writer.h"
#include "render/overlay_geometry.h"
#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Turns selected surfaces, and for meshes also faces, into files or drawing lines. The exporters
// share one pattern: check the selection, copy what is needed while holding the list's mutex, then
// place and write the result after releasing it; the LAS path does the same through an
// intermediate point cloud. Invalid indices are skipped rather than reported, and an export left
// with nothing returns 0 with a message in most cases. Contours come from the caller's lists,
// indexed like the surfaces, and are not computed here.
constexpr const char* kNoSurfaceSelected = "select a 3D surface first";

// The sign is tested first, because a negative index cast to size_t would become a huge number.
bool exportValidIndex(int32_t i, size_t n) { return i >= 0 && size_t(i) < n; }

std::string exportFormat2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

void setExportError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Placement changes the drawing itself, so callers pass one they own and do not need unplaced
// afterwards.
bool placeAndWriteDxf(VrShared& shared, CadDrawing& drawing, const std::string& path, std::string* error) {
    placeCadDrawing(drawing, cadPlacementFromShared(shared));
    return writeDxf(path, drawing, error);
}

// The least that makes a mesh: one triangle of three indices and three vertices of three
// coordinates.
bool meshableSurface(const Surface3D& s) { return s.triangles.size() >= 3 && s.vertices.size() >= 9; }

}  // namespace

std::string surfaceLayerBase(const Surface3D& s) {
    // The length is bounded by the array, so a name that fills it without a terminator is still
    // read correctly. An empty name becomes layer "0", the DXF default layer.
    const size_t n = strnlen(s.layer, sizeof s.layer);
    return n == 0 ? std::string("0") : std::string(s.layer, n);
}

// Collects the surface vertices into one point set per surface, with an optional height text
// beside each point. The drawing is built locally and moved to out only on success, so a failed
// call leaves out untouched. An index given twice is exported and counted twice.
int exportSurfacePoints(VrShared& shared, const std::vector<int32_t>& selected, bool withLabels,
                        double textHeight, CadDrawing& out, std::string* error) {
    if (selected.empty()) {
        setExportError(error, kNoSurfaceSelected);
        return 0;
    }
    CadDrawing d;
    int64_t count = 0;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& list = shared.surfaces.items;
        for (int32_t i : selected) {
            if (!exportValidIndex(i, list.size())) continue;
            const Surface3D& s = list[size_t(i)];
            if (s.vertices.size() < 3) continue;
            CadPointSet set;
            set.layer = surfaceLayerBase(s) + "_POINTS";
            set.points.reserve(s.vertices.size());
            for (size_t v = 0; v + 2 < s.vertices.size(); v += 3) {
                const double x = s.vertices[v], y = s.vertices[v + 1], z = s.vertices[v + 2];
                // One NaN or infinite coordinate drops the point together with its label.
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
                set.points.insert(set.points.end(), {x, y, z});
                if (withLabels) {
                    CadText t;
                    // The label stands half a text height right of and above the point: with
                    // height 2 at (10, 20) it goes to (11, 21).
                    t.position[0] = x + 0.5 * textHeight;
                    t.position[1] = y + 0.5 * textHeight;
                    t.position[2] = z;
                    t.height = textHeight;
                    t.text = exportFormat2(z);
                    t.layer = set.layer + "_TEXT";
                    d.texts.push_back(std::move(t));
                }
            }
            // Counted from what was kept, not from the vertex array, so dropped points do not
            // enter the result.
            count += int64_t(set.points.size() / 3);
            if (!set.points.empty()) d.pointSets.push_back(std::move(set));
        }
    }
    if (d.pointSets.empty()) {
        setExportError(error, "the selected surface(s) have no points to export");
        return 0;
    }
    out = std::move(d);
    // The count is kept in 64 bits and capped here, so a huge export cannot turn into a negative
    // int.
    return int(std::min<int64_t>(count, INT32_MAX));
}

int exportSurfacePointsDxf(VrShared& shared, const std::vector<int32_t>& selected, const std::string& path,
                           bool withLabels, double textHeight, std::string* error) {
    CadDrawing d;
    const int n = exportSurfacePoints(shared, selected, withLabels, textHeight, d, error);
    // Zero means the error text is already set and no file is written.
    if (n == 0) return 0;
    return placeAndWriteDxf(shared, d, path, error) ? n : 0;
}

// Writes the given contour lists as polylines, major ones on their own layer, and returns the
// polyline count or 0 on failure. The surfaces are still read under the mutex for their layer,
// datum shift and label setting.
int exportContoursDxf(VrShared& shared, const std::vector<int32_t>& selected,
                      const std::vector<std::vector<ContourLine>>& contours, const std::string& path,
                      bool withLabels, double textHeight, std::string* error) {
    if (selected.empty()) {
        setExportError(error, kNoSurfaceSelected);
        return 0;
    }
    CadDrawing d;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& list = shared.surfaces.items;
        for (int32_t i : selected) {
            // The contour lists may be longer or shorter than the current surface list, so an
            // index must fit both.
            if (!exportValidIndex(i, std::min(list.size(), contours.size()))) continue;
            const Surface3D& s = list[size_t(i)];
            const double shift = s.datumShift;
            const std::string base = surfaceLayerBase(s) + "_CONTOUR";
            for (const ContourLine& line : contours[size_t(i)]) {
                if (line.points.size() < 2) continue;
                CadPolyline p;
                p.layer = line.major ? base + "_MAJOR" : base;
                p.vertices.reserve(line.points.size() * 3);
                for (const glm::dvec3& q : line.points) p.vertices.insert(p.vertices.end(), {q.x, q.y, q.z + shift});
                // The shift goes into the vertices, the elevation and the label alike so that they
                // agree: level 12.5 with shift 0.3 gives elevation 12.8 and the text "12.80".
                p.elevation = line.level + shift;
                p.major = line.major;
                if (withLabels && line.major && s.heightLabels) {
                    const std::string text = exportFormat2(line.level + shift);
                    // Safe to index because lines with fewer than two points were skipped above.
                    // Each end gets its own direction, taken from its outermost segment; with
                    // exactly two points both directions are the same.
                    const glm::dvec3 a = line.points[0], b = line.points[1];
                    const glm::dvec3 y = line.points[line.points.size() - 2], z = line.points.back();
                    contourLabels(s, textHeight, text, base, d, a, b.x - a.x, b.y - a.y);
                    contourLabels(s, textHeight, text, base, d, z, z.x - y.x, z.y - y.y);
                }
                d.polylines.push_back(std::move(p));
            }
        }
    }
    if (d.polylines.empty()) {
        setExportError(error, "no contours to export (switch 'Show contours' on first)");
        return 0;
    }
    const int n = int(std::min<size_t>(d.polylines.size(), INT32_MAX));
    return placeAndWriteDxf(shared, d, path, error) ? n : 0;
}

// Copies the contours into the drawing as separate line segments, then switches off the live
// contours of the selected surfaces. Returns the number of segments, while contourCount receives
// the number of contour lines.
int bakeContours(DrawingUndo& undo, VrShared& shared, const std::vector<int32_t>& selected,
                 const std::vector<std::vector<ContourLine>>& contours, uint32_t* contourCount,
                 std::string* error) {
    // Cleared first, so the early returns report no lines.
    if (contourCount) *contourCount = 0;
    if (selected.empty()) {
        setExportError(error, kNoSurfaceSelected);
        return 0;
    }
    std::vector<Seg3d> segs;
    uint32_t lines = 0;
    for (int32_t i : selected) {
        if (!exportValidIndex(i, contours.size())) continue;
        for (const ContourLine& line : contours[size_t(i)]) {
            ++lines;
            // Starts at the second point and joins each to the one before: four points give three
            // segments, a single point gives none.
            for (size_t k = 1; k < line.points.size(); ++k) {
                Seg3d s;
                for (int c = 0; c < 3; ++c) s.a[c] = line.points[k - 1][c], s.b[c] = line.points[k][c];
                segs.push_back(s);
            }
        }
    }
    if (segs.empty()) {
        setExportError(error, "no contours to bake (switch 'Show contours' on first)");
        return 0;
    }
    addSegmentsAsLines(undo, shared, segs);
    {
        // Done only once the segments are in the drawing; a bake that found nothing returns
        // earlier and leaves the contours shown.
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : selected)
            if (exportValidIndex(i, shared.surfaces.items.size())) shared.surfaces.items[size_t(i)].showContours = false;
    }
    // Raised after the flags are changed, so syncSurfaceCache sees a new revision and empties the
    // lists of the surfaces now hidden.
    shared.surfaces.revision.fetch_add(1);
    if (contourCount) *contourCount = lines;
    return int(std::min<size_t>(segs.size(), INT32_MAX));
}

// Gathers surfaces and faces into one mesh list, each source under its own mutex and never both at
// once, then writes the file from the copies. Returns the number of meshes written.
int exportSurfacesMesh(VrShared& shared, const std::vector<int32_t>& surfaces, const std::vector<int32_t>& faces,
                       const std::string& path, bool shiftToLocalOrigin, MeshExportInfo* info, std::string* error) {
    std::vector<ExportMesh> meshes;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& list = shared.surfaces.items;
        for (int32_t i : surfaces) {
            if (!exportValidIndex(i, list.size()) || !meshableSurface(list[size_t(i)])) continue;
            const Surface3D& s = list[size_t(i)];
            ExportMesh m;
            // Names count from 1 and follow the position in the shared list, so surface index 0 is
            // always "surface_1", whatever else is selected.
            m.name = "surface_" + std::to_string(i + 1);
            m.layer = surfaceLayerBase(s);
            std::copy(s.rgba, s.rgba + 4, m.rgba);
            m.vertices = s.vertices;
            m.triangles = s.triangles;
            meshes.push_back(std::move(m));
        }
    }
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        const std::vector<Face>& list = shared.faces.items;
        for (int32_t i : faces) {
            // A face needs at least three corners, that is nine coordinates.
            if (!exportValidIndex(i, list.size()) || list[size_t(i)].v.size() < 9) continue;
            const Face& f = list[size_t(i)];
            std::vector<glm::dvec3> ring;
            for (size_t k = 0; k + 2 < f.v.size(); k += 3) ring.push_back({f.v[k], f.v[k + 1], f.v[k + 2]});
            // A face stores only its outline, so its triangles are made here, as indices into the
            // ring.
            const std::vector<int> tris = triangulatePolygon3d(ring, polygonNormal(ring));
            ExportMesh m;
            m.name = "face_" + std::to_string(i + 1);
            const size_t ln = strnlen(f.layer, sizeof f.layer);
            m.layer = ln == 0 ? std::string("0") : std::string(f.layer, ln);
            std::copy(f.rgba, f.rgba + 4, m.rgba);
            // Takes only whole points: 11 stored values make a ring of three points and nine
            // coordinates, which keeps vertices and indices in step.
            m.vertices.assign(f.v.begin(), f.v.begin() + ptrdiff_t(ring.size() * 3));
            for (int t : tris)
                if (t >= 0 && size_t(t) < ring.size()) m.triangles.push_back(uint32_t(t));
            m.triangles.resize(m.triangles.size() / 3 * 3);
            // The outline is passed along as one polygon, corners in ring order, beside the
            // triangles that cover it.
            std::vector<uint32_t> polygon(ring.size());
            for (size_t k = 0; k < ring.size(); ++k) polygon[k] = uint32_t(k);
            m.polygons.push_back(std::move(polygon));
            meshes.push_back(std::move(m));
        }
    }
    if (meshes.empty()) {
        setExportError(error, "select a 3D surface (or a face) to export");
        return 0;
    }
    MeshExportOptions options;
    options.shiftToLocalOrigin = shiftToLocalOrigin;
    options.withColours = true;
    if (!writeMesh(path, meshes, options, info, error)) return 0;
    return int(meshes.size());
}

// Copies each meshable surface with its break lines into a LandXML record and writes them once the
// mutex is released. Returns the number of surfaces, or 0 on failure.
int exportSurfacesLandXml(VrShared& shared, const std::vector<int32_t>& surfaces, const std::string& path,
                          const std::string& projectName, LandXmlInfo* info, std::string* error) {
    std::vector<LandXmlSurface> out;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& list = shared.surfaces.items;
        for (int32_t i : surfaces) {
            if (!exportValidIndex(i, list.size()) || !meshableSurface(list[size_t(i)])) continue;
            const Surface3D& s = list[size_t(i)];
            LandXmlSurface x;
            x.name = "surface_" + std::to_string(i + 1);
            x.vertices = s.vertices;
            x.triangles = s.triangles;
            x.breaks = s.breakLines;
            out.push_back(std::move(x));
        }
    }
    if (out.empty()) {
        setExportError(error, "select a 3D surface to export");
        return 0;
    }
    if (!writeLandXml(path, out, projectName, info, error)) return 0;
    return int(out.size());
}

// An empty selection stands for every surface. The lock is dropped on return, so the indices may
// be outdated by the time they are used; surfacePointCount and surfacePointCloud therefore check
// them again.
std::vector<int32_t> surfacePointSet(VrShared& shared, const std::vector<int32_t>& selected) {
    if (!selected.empty()) return selected;
    std::vector<int32_t> all;
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    for (size_t i = 0; i < shared.surfaces.items.size() && i < size_t(INT32_MAX); ++i) all.push_back(int32_t(i));
    return all;
}

// Counts stored vertices, including non-finite ones, so surfacePointCloud can return fewer.
size_t surfacePointCount(VrShared& shared, const std::vector<int32_t>& set) {
    size_t n = 0;
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    for (int32_t i : set)
        if (exportValidIndex(i, shared.surfaces.items.size())) n += shared.surfaces.items[size_t(i)].vertices.size() / 3;
    return n;
}

// Makes a cloud of the surfaces' finite vertices in two passes: the first finds the lowest corner
// and the count, the second stores each point relative to that corner. One lock spans both passes,
// so the list cannot change between them.
size_t surfacePointCloud(VrShared& shared, const std::vector<int32_t>& set, LoadedOctree& out) {
    auto finite = [](const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); };
    out.points.clear();
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    const std::vector<Surface3D>& list = shared.surfaces.items;
    glm::dvec3 lo(1e300);
    size_t total = 0;
    for (int32_t i : set) {
        if (!exportValidIndex(i, list.size())) continue;
        const std::vector<double>& v = list[size_t(i)].vertices;
        for (size_t k = 0; k + 2 < v.size(); k += 3) {
            if (!finite(&v[k])) continue;
            lo = glm::min(lo, glm::dvec3(v[k], v[k + 1], v[k + 2]));
            ++total;
        }
    }
    // Returns before the corner is used, as it still holds its 1e300 start value when no finite
    // point was found.
    if (total == 0) return 0;
    out.points.reserve(total);
    for (int32_t i : set) {
        if (!exportValidIndex(i, list.size())) continue;
        const Surface3D& s = list[size_t(i)];
        const std::vector<uint8_t> edge = flagSurfaceEdgePoints(s);
        for (size_t k = 0; k + 2 < s.vertices.size(); k += 3) {
            if (!finite(&s.vertices[k])) continue;
            OctreePoint p;
            // The subtraction is done in double and only the small remainder becomes a float. Near
            // 500000 a float can step only by about 0.03, which would visibly shift points.
            p.x = float(s.vertices[k] - lo.x);
            p.y = float(s.vertices[k + 1] - lo.y);
            p.z = float(s.vertices[k + 2] - lo.z);
            // Flags are looked up by vertex number, not by output position, so skipped points do
            // not shift them. A vertex past the end of the flags counts as no edge.
            const bool isEdge = k / 3 < edge.size() && edge[k / 3];
            // Edge points are drawn in magenta (255, 0, 255); the others keep the surface's
            // colour.
            p.r = isEdge ? 255 : s.rgba[0];
            p.g = isEdge ? 0 : s.rgba[1];
            p.b = isEdge ? 255 : s.rgba[2];
            p.intensity = 255;
            out.points.push_back(p);
        }
    }
    // Adding this origin to a stored point gives back its position.
    out.origin = lo;
    out.totalPoints = out.points.size();
    return out.points.size();
}

size_t exportSurfacePointsLas(VrShared& shared, const std::vector<int32_t>& set, const std::string& path,
                              std::string* error) {
    LoadedOctree cloud;
    surfacePointCloud(shared, set, cloud);
    if (!writeCloudFile(path, cloud, CloudFileSave{}, nullptr, {}, error, nullptr)) {
        // The LAS writer's words leave the file out: the status line names it.
        if (error) *error = path + ": " + *error;
        return 0;
    }
    return cloud.points.size();
}

}  // namespace tolm
