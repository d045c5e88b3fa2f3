// The edits and reads behind the Surfaces panel's cards that are more than one widget: settings
// written to every selected surface, break-line snapping and clearing with undo, profiles along
// the selected lines, volumes between chosen surfaces and the quantity report's rows. Kept out
// of the panel so that they run and are tested without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "surfaces/quantities.h"
#include "surfaces/quantity_report.h"
#include "surfaces/section_profiles.h"
#include "surfaces/surface_model.h"

namespace tolm {

class VrShared;
struct DrawingUndo;

// A copy of the first selected surface that exists; false when there is none.
bool firstSelectedSurface(VrShared& shared, const std::vector<int32_t>& selected, Surface3D& out);

// "Lock boundary points" and "Smooth samples" on every selected surface (no undo step); the
// revision is raised once. Smoothing passes are clamped to 0 .. 8 and the heights re-smoothed.
void setSurfacesLockBoundary(VrShared& shared, const std::vector<int32_t>& selected, bool on);
void setSurfacesSmoothPasses(VrShared& shared, const std::vector<int32_t>& selected, int passes);
// The datum shift that makes point (surface, vertex) read as height: set on every selected
// surface. False (nothing changed) when the point does not exist.
bool setSurfacesCustomHeight(VrShared& shared, const std::vector<int32_t>& selected, int32_t surface,
                             int32_t vertex, double height);
void clearSurfacesDatumShift(VrShared& shared, const std::vector<int32_t>& selected);
// Height (z + datum shift) of a surface point; false when it does not exist.
bool surfacePointHeight(VrShared& shared, int32_t surface, int32_t vertex, double* z, double* shift);

// Snap distance applied to every selected surface; those with break lines are re-meshed at the
// spacing (a failed re-mesh puts the surface back). One undo step when any was re-meshed.
bool applySurfacesBreakSnap(DrawingUndo& undo, VrShared& shared, const std::vector<int32_t>& selected,
                            double snap, double spacing);
// Break lines removed from every selected surface and the surface re-meshed; one undo step when
// any changed.
bool clearSurfacesBreakLines(DrawingUndo& undo, VrShared& shared, const std::vector<int32_t>& selected,
                             double spacing);
size_t selectedBreakLineCount(VrShared& shared, const std::vector<int32_t>& selected);

// Which contour fields a panel edit touched.
struct ContourEdit {
    bool geometry = false;  // show, steps, start, smoothing, strength, drop length
    bool style = false;     // labels, thicknesses, custom colours
};
// Every contour setting of values (not only the changed one) onto every selected surface. The
// surface revision is raised once for a geometry change; a style change raises styleRevision.
void applyContourSettings(VrShared& shared, const std::vector<int32_t>& selected, const Surface3D& values,
                          const ContourEdit& edit, uint64_t* styleRevision);

// The selected drawing lines chained and the selected surfaces (with triangles) cut along them.
bool profileFromSelection(VrShared& shared, const std::vector<int32_t>& selectedSurfaces,
                          std::vector<SurfaceProfile>& out, std::string* error);

// Volume of surface a against surface b, or against the datum plane when b is -1.
bool volumeOfChoice(VrShared& shared, int32_t a, int32_t b, double datumZ, double spacing, VolumeResult* result,
                    std::string* error);

// The surface, face and per-layer line rows of the quantity report (the whole model).
void fillQuantityRows(VrShared& shared, QuantityReport& report);
// The text report then its CSV beside it (the CSV is not tried after a failed text write).
bool writeQuantityReports(const std::string& txtPath, const QuantityReport& report, std::string* csvPath,
                          std::string* error);

}  // namespace tolm
