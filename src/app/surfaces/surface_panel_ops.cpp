// Surfaces panel operations on the shared lists: each edit under the list's mutex, the
// revision raised after it, undo snapshots taken before it.
#include "surfaces/surface_panel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "drawing/drawing_snapshots.h"
#include "drawing/drawing_undo.h"
#include "shell/vr_shared.h"
#include "surfaces/height_smoothing.h"
#include "surfaces/surface_build.h"
#include "surfaces/surface_exports.h"

namespace tolm {

namespace {

// Each caller holds the mutex of the list whose size it passes, so the answer stays true while the
// entry is used.
bool panelValid(int32_t i, size_t n) { return i >= 0 && size_t(i) < n; }

// Runs fn on every selected surface under the mutex; the revision is raised after the unlock
// when fn reported a change.
template <class Fn>
bool panelEachSelected(VrShared& shared, const std::vector<int32_t>& selected, Fn&& fn) {
    // fn runs with the surfaces mutex held, so it must not call anything here that locks the list
    // itself, such as surfacePointHeight. The result is gathered with |=, which does not
    // short-circuit, so later surfaces are still edited after the first change.
    bool changed = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : selected)
            if (panelValid(i, shared.surfaces.items.size())) changed |= fn(shared.surfaces.items[size_t(i)]);
    }
    if (changed) shared.surfaces.revision.fetch_add(1);
    return changed;
}

std::string panelLayerName(const char* layer, size_t cap) {
    // The length is bounded because a name that fills the whole buffer has no terminator. An empty
    // name is reported as layer "0".
    const size_t n = strnlen(layer, cap);
    return n == 0 ? std::string("0") : std::string(layer, n);
}

}  // namespace

bool firstSelectedSurface(VrShared& shared, const std::vector<int32_t>& selected, Surface3D& out) {
    if (selected.empty()) return false;
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    if (!panelValid(selected[0], shared.surfaces.items.size())) return false;
    // Only the first entry of selected is looked at. The caller gets a full copy, which it can
    // read after the lock is gone.
    out = shared.surfaces.items[size_t(selected[0])];
    return true;
}

void setSurfacesLockBoundary(VrShared& shared, const std::vector<int32_t>& selected, bool on) {
    panelEachSelected(shared, selected, [&](Surface3D& s) {
        s.lockBoundary = on;
        return true;
    });
}

void setSurfacesSmoothPasses(VrShared& shared, const std::vector<int32_t>& selected, int passes) {
    // Clamped once, so each surface stores the same count that smoothSurface then works from,
    // still under the lock.
    const int p = std::clamp(passes, 0, 8);
    panelEachSelected(shared, selected, [&](Surface3D& s) {
        s.smoothPasses = p;
        smoothSurface(s);
        return true;
    });
}

// The stored z and the shift are handed out separately, and the caller adds them for the height to
// show. Either pointer may be null. Three values make a point, so the z of vertex 4 is at index
// 14.
bool surfacePointHeight(VrShared& shared, int32_t surface, int32_t vertex, double* z, double* shift) {
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    if (!panelValid(surface, shared.surfaces.items.size())) return false;
    const Surface3D& s = shared.surfaces.items[size_t(surface)];
    if (vertex < 0 || size_t(vertex) >= s.vertices.size() / 3) return false;
    if (z) *z = s.vertices[3 * size_t(vertex) + 2];
    if (shift) *shift = s.datumShift;
    return true;
}

bool setSurfacesCustomHeight(VrShared& shared, const std::vector<int32_t>& selected, int32_t surface,
                             int32_t vertex, double height) {
    double z = 0.0;
    // The height is read before panelEachSelected starts, since both take the surfaces mutex.
    if (!surfacePointHeight(shared, surface, vertex, &z, nullptr)) return false;
    panelEachSelected(shared, selected, [&](Surface3D& s) {
        // The shift replaces an earlier one instead of adding to it: a point at z 102.5 that
        // should read 100 gives -2.5. Every selected surface gets this same shift, whichever
        // surface the point belongs to.
        s.datumShift = height - z;
        return true;
    });
    return true;
}

void clearSurfacesDatumShift(VrShared& shared, const std::vector<int32_t>& selected) {
    panelEachSelected(shared, selected, [](Surface3D& s) {
        s.datumShift = 0.0;
        return true;
    });
}

bool applySurfacesBreakSnap(DrawingUndo& undo, VrShared& shared, const std::vector<int32_t>& selected,
                            double snap, double spacing) {
    // Taken before any edit, as the undo step needs the old state; it is discarded when nothing
    // was re-meshed.
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    bool remeshed = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : selected) {
            if (!panelValid(i, shared.surfaces.items.size())) continue;
            Surface3D& s = shared.surfaces.items[size_t(i)];
            // Stored even on a surface without break lines, which needs no new mesh. If no surface
            // is re-meshed, the new value stays but neither the revision nor the undo list moves.
            s.breakSnap = std::max(snap, 0.0);
            if (s.breakLines.empty()) continue;
            // Copied after the snap was set, so a failed build brings back the old mesh but keeps
            // the new snap distance.
            Surface3D copy = s;
            if (buildSurface(s, spacing))
                remeshed = true;
            else
                s = std::move(copy);
        }
    }
    if (!remeshed) return false;
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(undo, shared, std::move(before));
    return true;
}

bool clearSurfacesBreakLines(DrawingUndo& undo, VrShared& shared, const std::vector<int32_t>& selected,
                             double spacing) {
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    bool changed = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : selected) {
            if (!panelValid(i, shared.surfaces.items.size())) continue;
            Surface3D& s = shared.surfaces.items[size_t(i)];
            if (s.breakLines.empty()) continue;
            // Copied before the lines are cleared, so a failed build brings them back together
            // with the mesh.
            Surface3D copy = s;
            s.breakLines.clear();
            if (buildSurface(s, spacing))
                changed = true;
            else
                s = std::move(copy);
        }
    }
    // Surfaces without break lines and failed builds do not count as a change, so they alone leave
    // no undo step.
    if (!changed) return false;
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(undo, shared, std::move(before));
    return true;
}

size_t selectedBreakLineCount(VrShared& shared, const std::vector<int32_t>& selected) {
    size_t n = 0;
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    for (int32_t i : selected)
        if (panelValid(i, shared.surfaces.items.size())) n += breakLineCount(shared.surfaces.items[size_t(i)]);
    return n;
}

void applyContourSettings(VrShared& shared, const std::vector<int32_t>& selected, const Surface3D& v,
                          const ContourEdit& edit, uint64_t* styleRevision) {
    // With neither flag set nothing is written at all; with either one, all settings below are
    // copied, so surfaces that differed in other fields become alike.
    if (!edit.geometry && !edit.style) return;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : selected) {
            if (!panelValid(i, shared.surfaces.items.size())) continue;
            Surface3D& s = shared.surfaces.items[size_t(i)];
            s.showContours = v.showContours;
            // Values are limited on the way in: negative steps and lengths become 0, 12 smoothing
            // passes become 8, and a strength of 0 becomes 0.05.
            s.majorStep = std::max(v.majorStep, 0.0);
            s.minorStep = std::max(v.minorStep, 0.0);
            s.contourBaseZ = v.contourBaseZ;
            s.contourSmoothPasses = std::clamp(v.contourSmoothPasses, 0, 8);
            s.contourSmoothStrength = std::clamp(v.contourSmoothStrength, 0.05f, 0.45f);
            s.contourMinLength = std::max(v.contourMinLength, 0.0f);
            s.heightLabels = v.heightLabels;
            s.majorThickness = std::clamp(v.majorThickness, 0.5f, 12.0f);
            s.minorThickness = std::clamp(v.minorThickness, 0.5f, 12.0f);
            s.customContourColours = v.customContourColours;
            s.majorColour = v.majorColour;
            s.minorColour = v.minorColour;
        }
        // Raised once however many surfaces were edited, and while the lock is still held.
        if (edit.style && styleRevision) ++*styleRevision;
    }
    // A style-only edit leaves the surface revision as it is.
    if (edit.geometry) shared.surfaces.revision.fetch_add(1);
}

bool profileFromSelection(VrShared& shared, const std::vector<int32_t>& selectedSurfaces,
                          std::vector<SurfaceProfile>& out, std::string* error) {
    std::vector<Seg3d> segs;
    {
        // The selection holds indices into the line list, so both are locked together, selection
        // first. Code that needs both must keep this order, or two threads could block each other.
        std::lock_guard<RankedMutex> gs(shared.selection.mutex);
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        for (int32_t i : shared.selection.items) {
            if (!panelValid(i, shared.lines.items.size())) continue;
            const LineSeg& l = shared.lines.items[size_t(i)];
            Seg3d s;
            std::copy(l.a, l.a + 3, s.a);
            std::copy(l.b, l.b + 3, s.b);
            segs.push_back(s);
        }
    }
    std::vector<glm::dvec3> chain;
    // Chaining works on the copied segments, after both locks are released; a failure ends here
    // before any surface is copied.
    if (!chainSectionLines(segs, chain, error)) return false;
    std::vector<ProfileSurface> surfaces;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : selectedSurfaces) {
            if (!panelValid(i, shared.surfaces.items.size())) continue;
            const Surface3D& s = shared.surfaces.items[size_t(i)];
            // A surface with less than one whole triangle cannot be cut.
            if (s.triangles.size() < 3) continue;
            ProfileSurface p;
            // Names count from 1 by list position, so index 0 is "Surface 1" and skipped entries
            // leave gaps.
            p.name = "Surface " + std::to_string(i + 1);
            p.layer = surfaceLayerBase(s);
            std::copy(s.rgba, s.rgba + 4, p.rgba);
            // The mesh is copied so that the sectioning can run without holding the surfaces
            // mutex.
            p.vertices = s.vertices;
            p.triangles = s.triangles;
            surfaces.push_back(std::move(p));
        }
    }
    return sectionProfiles(surfaces, chain, out, error);
}

bool volumeOfChoice(VrShared& shared, int32_t a, int32_t b, double datumZ, double spacing, VolumeResult* result,
                    std::string* error) {
    std::vector<double> va, vb;
    std::vector<uint32_t> ta, tb;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& l = shared.surfaces.items;
        // An index that names no surface, including the -1 for the datum, leaves its arrays empty.
        // The copies let the volume be computed after the lock is released.
        if (panelValid(a, l.size())) va = l[size_t(a)].vertices, ta = l[size_t(a)].triangles;
        if (panelValid(b, l.size())) vb = l[size_t(b)].vertices, tb = l[size_t(b)].triangles;
    }
    SurfaceIndex ia;
    if (!buildSurfaceIndex(ia, va, ta, error)) return false;
    // Decided before the second index is built, because there is no second mesh in the datum case.
    if (b == -1) return volumeToDatum(ia, datumZ, spacing, result, error);
    SurfaceIndex ib;
    if (!buildSurfaceIndex(ib, vb, tb, error)) return false;
    return volumeBetweenSurfaces(ia, ib, spacing, result, error);
}

// Appends to the report's rows without clearing them, so the caller passes a fresh report. Each
// list is locked in its own block, and no two of the mutexes are held at once.
void fillQuantityRows(VrShared& shared, QuantityReport& r) {
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& l = shared.surfaces.items;
        for (size_t i = 0; i < l.size(); ++i) {
            SurfaceIndex index;
            // A surface that cannot be indexed gets no row, but the numbering still follows the
            // list: if the second one fails, the rows read "Surface 1" and "Surface 3".
            if (!buildSurfaceIndex(index, l[i].vertices, l[i].triangles, nullptr)) continue;
            QuantityReport::SurfaceRow row;
            row.name = "Surface " + std::to_string(i + 1);
            row.layer = panelLayerName(l[i].layer, sizeof l[i].layer);
            // Limited before the cast, so a huge count reads as the largest int32 instead of
            // wrapping.
            row.points = int32_t(std::min<size_t>(l[i].vertices.size() / 3, INT32_MAX));
            row.triangles = int32_t(std::min<size_t>(l[i].triangles.size() / 3, INT32_MAX));
            row.planArea = index.planArea;
            row.trueArea = index.trueArea;
            row.zMin = index.minZ;
            row.zMax = index.maxZ;
            r.surfaces.push_back(std::move(row));
        }
    }
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        const std::vector<Face>& l = shared.faces.items;
        for (size_t i = 0; i < l.size(); ++i) {
            // Nine values are three corners, the least that encloses an area.
            if (l[i].v.size() < 9) continue;
            QuantityReport::FaceRow row;
            row.name = "Face " + std::to_string(i + 1);
            row.layer = panelLayerName(l[i].layer, sizeof l[i].layer);
            row.planArea = polygonPlanArea(l[i].v);
            row.trueArea = polygonTrueArea(l[i].v);
            r.faces.push_back(std::move(row));
        }
    }
    std::map<std::string, QuantityReport::LineRow> perLayer;  // byte order of the names
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        for (const LineSeg& l : shared.lines.items) {
            QuantityReport::LineRow& row = perLayer[panelLayerName(l.layer, sizeof l.layer)];
            ++row.count;
            // The length in space, not in plan: from (0, 0, 0) to (3, 4, 12) it is 13.
            row.totalLength += std::hypot(l.b[0] - l.a[0], l.b[1] - l.a[1], l.b[2] - l.a[2]);
        }
    }
    // The layer name exists only as the map's key until here, so it is copied into each row before
    // the row goes out.
    for (auto& [layer, row] : perLayer) {
        row.layer = layer;
        r.lines.push_back(row);
    }
}

bool writeQuantityReports(const std::string& txtPath, const QuantityReport& report, std::string* csvPath,
                          std::string* error) {
    // The CSV goes beside the text file: its extension is taken from the file name, so a dot
    // in a folder name cannot send it elsewhere.
    const std::string csv = quantityCsvPath(txtPath);
    // Set before either write, so the caller knows the path even when writing fails.
    if (csvPath) *csvPath = csv;
    if (!writeQuantityReportTxt(txtPath, report, error)) return false;
    // When only this write fails the result is false, although the text report has already been
    // written.
    return writeQuantityReportCsv(csv, report, error);
}

}  // namespace tolm
