// The paints of the geometric analysis (one colour backup a cloud, shared with the colour by
// normal), what new normals drop, and the clear of the shown planes.
#include <mutex>
#include <shared_mutex>

#include "analysis/features/geo_stores.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "project/settings_copies.h"
#include "render/gui/spectator_view.h"
#include "render/point_style.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

// Paints a cloud's points from stores of one byte a point, through a table of 256 colours, and
// takes such paints off when their source goes. The colourBy functions get a store from gpSource,
// build the table and pass both to geoPaint, which puts earlier colours back before it paints and
// marks the cloud for upload. Measure m is painted with mode m + 1, the value compared with
// colourMode here, so measure 0 goes with mode 1. Slot indices are checked in gpSource and
// dropGeoFeatures, while isColouredByMeasure and geoPaint rely on their callers for a valid slot.
bool tolm::isColouredByMeasure(AppServices& sv, int s, int measure) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& cloudHasColourBackup = sv.cloudHasColourBackup;
    return cloudHasColourBackup(s) && clouds[size_t(s)].cloud->colourMode == measure + 1;
}

// The clamp keeps measure inside the three-entry arrays below.
void tolm::measureColourTable(AppServices& sv, int measure, uint8_t table[256][3]) {
    VrShared& shared = sv.shared;
    AnalysisSettings& analysis = sv.analysis;
    measure = std::clamp(measure, 0, 2);
    const int scales[3] = {analysis.spec2dDensRamp, analysis.spec2dNcfRamp, analysis.spec2dGcfRamp};
    const bool reverse[3] = {analysis.spec2dDensRev, analysis.spec2dNcfRev, analysis.spec2dGcfRev};
    const int s = scales[measure];
    std::vector<tolm::GradStop> stops;
    // Ramps from 5 up take their stops from the shared scales; ramp 4 passes an empty list on. The
    // lock covers only this lookup, and the table is built after its release.
    if (s >= 5) {
        std::lock_guard<std::mutex> lock(shared.scales.mutex);
        stops = tolm::gradientStopsFor(shared.scales.scales, s);
    }
    tolm::measureColourTable(s, reverse[measure], stops, table);
}

// Needs a slot with a cloud and a source matching its points, as gpSource ensures. While the
// classification colours are on it returns false before it touches any colour.
bool tolm::geoPaint(AppServices& sv, int s, const std::vector<uint8_t>& source, const uint8_t table[256][3], uint8_t mode) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const auto& markCloudForUpload = sv.markCloudForUpload;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    CloudSlot& slot = clouds[size_t(s)];
    tolm::LoadedOctree& c = *slot.cloud;
    const size_t n = c.points.size();
    if (view.classState.coloursOn) {
        shared.setStatus("Turn Colour by classification off first.");
        return false;
    }
    // Earlier paints come off first, so that the new one is laid over the colours beneath them.
    restoreCloudColours(s);
    // The save holds r, g, b for each point in turn: point 2 is at entries 6 to 8. A save of
    // another length is not applied, as its entries would not line up with the points.
    if (slot.residualColoured && slot.residualColourSave.size() == 3 * n) {
        for (size_t k = 0; k < n; ++k) {
            c.points[k].r = slot.residualColourSave[3 * k];
            c.points[k].g = slot.residualColourSave[3 * k + 1];
            c.points[k].b = slot.residualColourSave[3 * k + 2];
        }
        slot.residualColourSave.clear();
        slot.residualColoured = false;
    }
    tolm::paintFromBytes(c, source, table, mode);
    markCloudForUpload(s);
    return true;
}

namespace {

// A paint needs a slot with a cloud whose source holds one byte a point.
const std::vector<uint8_t>* gpSource(std::vector<tolm::CloudSlot>& clouds, int s, int which) {
    if (s < 0 || s >= int(clouds.size()) || !clouds[size_t(s)].cloud) return nullptr;
    tolm::LoadedOctree& c = *clouds[size_t(s)].cloud;
    // 0 to 2 pick a measure's store, 3 the plane groups, any other value the complex surfaces.
    const std::vector<uint8_t>* src = which < 3 ? tolm::measureStore(c, which) : which == 3 ? &c.planeGroup : &c.complexSurface;
    if (!src || c.points.empty() || src->size() != c.points.size()) return nullptr;
    return src;
}

}  // namespace

// An out-of-range measure is clamped alike for store, table and mode: 7 paints measure 2 with mode
// 3.
bool tolm::colourByMeasure(AppServices& sv, int s, int measure) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    const std::vector<uint8_t>* src = gpSource(clouds, s, std::clamp(measure, 0, 2));
    if (!src) return false;
    uint8_t table[256][3];
    measureColourTable(sv, measure, table);
    return geoPaint(sv, s, *src, table, uint8_t(std::clamp(measure, 0, 2) + 1));
}

bool tolm::colourByNormalGroup(AppServices& sv, int s) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    const std::vector<uint8_t>* src = gpSource(clouds, s, 3);
    if (!src) return false;
    uint8_t table[256][3];
    // Every byte value gets a row, so no label in the store can fall outside the table.
    for (int i = 0; i < 256; ++i) tolm::labelColour(uint8_t(i), table[i]);
    return geoPaint(sv, s, *src, table, tolm::kPaintGroup);
}

bool tolm::colourByComplexSurface(AppServices& sv, int s) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    const std::vector<uint8_t>* src = gpSource(clouds, s, 4);
    if (!src) return false;
    uint8_t table[256][3];
    for (int i = 0; i < 256; ++i) tolm::labelColour(uint8_t(i), table[i]);
    return geoPaint(sv, s, *src, table, tolm::kPaintSurface);
}

// Repaints only clouds already showing a measure, so they pick up the current ramp and reverse
// settings.
void tolm::recolourMeasureClouds(AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    for (int i = 0; i < int(clouds.size()); ++i)
        for (int m = 0; m < 3; ++m)
            if (clouds[size_t(i)].cloud && isColouredByMeasure(sv, i, m)) colourByMeasure(sv, i, m);
}

void tolm::clearShownPlanes(GeoFeaturesState& gf, AppServices& sv) {
    GeoJob& geoJob = gf.job;
    SpectatorView& view = sv.view;
    view.freePlaneImages();
    geoJob.shownPlanes = ShownPlanes{};
}

void tolm::dropGeoFeatures(GeoFeaturesState& gf, AppServices& sv, int s) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& cloudHasColourBackup = sv.cloudHasColourBackup;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    if (s < 0 || s >= int(clouds.size()) || !clouds[size_t(s)].cloud) return;
    CloudSlot& slot = clouds[size_t(s)];
    tolm::LoadedOctree& c = *slot.cloud;
    // Compared by id, so planes shown for another cloud stay.
    if (geoJob.shownPlanes.cloudId == slot.id) clearShownPlanes(gf, sv);
    // Only the group and surface paints lose their source here; a measure's paint is left on.
    if (cloudHasColourBackup(s) && (c.colourMode == tolm::kPaintGroup || c.colourMode == tolm::kPaintSurface))
        restoreCloudColours(s);
    // With its store empty, gpSource returns null and the matching paint is refused until the
    // store is filled again.
    c.planeGroup.clear();
    c.complexSurface.clear();
    geoJob.groupResults.erase(slot.id);
    geoJob.complexResults.erase(slot.id);
}
