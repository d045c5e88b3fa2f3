// Per-cloud display state: showing one cloud alone and bringing the others back, copying
// point settings between clouds, the horizontal-surface filter and colour by normal. Writers of point positions hold the cloud's positions lock exclusively,
// so jobs reading under it shared never see half a change.
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <glm/vec4.hpp>

#include "analysis/features/geo_stores.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/station_file.h"
#include "cloudstore/gui/cloud_list.h"
#include "project/settings_copies.h"
#include "render/gui/spectator_view.h"

// Saves which clouds and layers are visible, then hides all clouds but i. restoreCloudsView reads
// that snapshot back, and isolationActive tells whether it still applies. A bad index or unloaded
// cloud leaves everything as it was.
void tolm::showOnlyCloud(CloudListState& st, AppServices& sv, int i) {
    auto& isolationVisible = st.isolationVisible;
    auto& isolationLayers = st.isolationLayers;
    auto& isolatedCloudId = st.isolatedCloudId;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& shared = sv.shared;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return;
    isolationVisible.clear();
    // The active cloud's current style lives in viewCloudStyle, so its visibility is read from
    // there and not from its slot.
    for (size_t k = 0; k < clouds.size(); ++k)
        isolationVisible[clouds[k].id] = static_cast<int>(k) == activeCloud ? viewCloudStyle.visible : clouds[k].style.visible;
    bool layerShown = false;
    {
        // The layers are shared, so the snapshot and the change are made under one lock. If the
        // chosen cloud lies on a hidden layer, that layer is switched on, or nothing would be left
        // to see. A layer number outside the list means there is no layer to switch.
        std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
        auto& layers = shared.layers.items;
        isolationLayers.assign(layers.size(), false);
        for (size_t k = 0; k < layers.size(); ++k) isolationLayers[k] = layers[k].visible != 0;
        const int32_t L = clouds[size_t(i)].layer;
        if (L >= 0 && L < static_cast<int32_t>(layers.size()) && !layers[size_t(L)].visible) {
            layers[size_t(L)].visible = 1;
            layerShown = true;
        }
    }
    // The revision is raised only when a layer really changed, so that users of the layer list
    // notice it.
    if (layerShown) shared.layers.revision.fetch_add(1);
    for (size_t k = 0; k < clouds.size(); ++k) {
        const bool v = static_cast<int>(k) == i;
        clouds[k].style.visible = v;
        // The active cloud needs both copies written; with the slot alone, the view's style would
        // still hold the old value.
        if (static_cast<int>(k) == activeCloud) viewCloudStyle.visible = v;
    }
    isolatedCloudId = clouds[size_t(i)].id;
    shared.setStatus("Showing only '" + clouds[size_t(i)].name +
                     "' -- right-click a pivot (or the view) > Restore previous clouds view to bring the others back");
    tolm::syncCloudDrawList(st, sv);
}

// Puts the saved visibility back and ends the isolation. Clouds are matched by id: one closed
// since is skipped, one opened since keeps its present visibility, and the number reported counts
// just those matched.
void tolm::restoreCloudsView(CloudListState& st, AppServices& sv) {
    auto& isolationVisible = st.isolationVisible;
    auto& isolationLayers = st.isolationLayers;
    auto& isolatedCloudId = st.isolatedCloudId;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& shared = sv.shared;
    int n = 0;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const auto it = isolationVisible.find(clouds[k].id);
        if (it == isolationVisible.end()) continue;
        clouds[k].style.visible = it->second;
        if (static_cast<int>(k) == activeCloud) viewCloudStyle.visible = it->second;
        ++n;
    }
    bool restored = false;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
        auto& layers = shared.layers.items;
        // Layers were saved by position, without an id, so the flags fit only while the count is
        // unchanged. With 3 saved flags and 4 layers now, the layers stay as they are.
        if (isolationLayers.size() == layers.size()) {
            for (size_t k = 0; k < layers.size(); ++k) layers[k].visible = isolationLayers[k] ? 1 : 0;
            restored = true;
        }
    }
    if (restored) shared.layers.revision.fetch_add(1);
    isolatedCloudId = 0;
    isolationVisible.clear();
    isolationLayers.clear();
    shared.setStatus("Clouds view restored (" + std::to_string(n) + " cloud" + (n == 1 ? "" : "s") + ")");
    tolm::syncCloudDrawList(st, sv);
}

// Tells whether there is still something to restore, and tidies up on the way. Once none of the
// saved clouds is open, it drops the snapshot and the isolated id, so this query can change state.
bool tolm::isolationActive(CloudListState& st, AppServices& sv) {
    auto& isolatedCloudId = st.isolatedCloudId;
    auto& isolationVisible = st.isolationVisible;
    auto& isolationLayers = st.isolationLayers;
    auto& clouds = sv.clouds;
    if (isolatedCloudId == 0) return false;
    for (const CloudSlot& s : clouds)
        if (isolationVisible.count(s.id)) return true;
    isolatedCloudId = 0;
    isolationVisible.clear();
    isolationLayers.clear();
    return false;
}

// Copies the display settings of cloud src to others. A given ids set decides the targets alone;
// without it, all takes every loaded cloud and otherwise the selection counts. The source itself
// is left out in each case.
void tolm::copyPointSettings(CloudListState& st, AppServices& sv, int src, bool all, const std::unordered_set<uint64_t>* ids) {
    auto& normalsNote = st.normalsNote;
    auto& originWarning = st.originWarning;
    auto& clouds = sv.clouds;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& activeCloud = sv.activeCloud;
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& shared = sv.shared;
    if (src < 0 || src >= static_cast<int>(clouds.size()) || !clouds[size_t(src)].cloud) return;
    // The source's style is copied by value before any target is written, from viewCloudStyle when
    // the source is the active cloud.
    const CloudStyle s = src == activeCloud ? viewCloudStyle : clouds[size_t(src)].style;
    const bool srcNormal = tolm::cloudColouredByNormal(sv, src);
    const bool srcFilter = clouds[size_t(src)].cloud->horizontalFilter;
    const float srcAngle = clouds[size_t(src)].cloud->horizontalAngle;
    int n = 0, failures = 0;
    std::string list;
    for (size_t j = 0; j < clouds.size(); ++j) {
        CloudSlot& t = clouds[j];
        if (static_cast<int>(j) == src || !t.cloud) continue;
        const bool target = ids ? ids->count(t.id) > 0 : (all || selectedCloudIds.count(t.id) > 0);
        if (!target) continue;
        const int jj = static_cast<int>(j);
        CloudStyle& dst = jj == activeCloud ? viewCloudStyle : t.style;
        // Visibility is kept per target: copying a point size must not make a hidden cloud appear.
        const bool keepVisible = dst.visible;
        dst = s;
        dst.visible = keepVisible;
        bool ok = true;
        // Colour by normal is painted into the points and is not part of the style, so it needs
        // its own step. A target without normals makes this fail. If the source is not coloured by
        // normal, a target that is gets its own colours back.
        if (srcNormal) ok = tolm::colourByNormal(sv, jj);
        else if (tolm::cloudColouredByNormal(sv, jj)) tolm::restoreCloudColours(sv, jj);
        // Filtering again goes over the cloud's points, so it is done only when a setting differs.
        // The new values are stored first, because reapplyPointFilters is given the cloud and no
        // settings.
        if (t.cloud->horizontalFilter != srcFilter || t.cloud->horizontalAngle != srcAngle) {
            t.cloud->horizontalFilter = srcFilter;
            t.cloud->horizontalAngle = srcAngle;
            tolm::reapplyPointFilters(sv, jj);
        }
        // A cloud that fails at both the colouring and the filter counts once.
        if ((srcFilter && !t.cloud->hasNormals()) || !ok) ++failures;
        ++n;
        if (n <= 3) list += (n > 1 ? ", " : "") + t.name;
    }
    // The first three names are written out and the rest counted: five targets read "A, B, C and 2
    // more".
    if (n >= 4) list += " and " + std::to_string(n - 3) + " more";
    char angle[96] = "";
    if (srcFilter) std::snprintf(angle, sizeof angle, ", horizontal points hidden (flatter than %.0f deg)", srcAngle);
    char buf[1024];
    // The text for the failures comes from a temporary string. Its c_str() holds until the end of
    // this whole statement, so it must stay inside the call. Text beyond the buffer is cut off.
    std::snprintf(buf, sizeof buf, "%s's point settings (size %.1f px, opacity %.2f%s%s%s) copied to %d cloud%s: %s%s",
                  clouds[size_t(src)].name.c_str(), s.pointSize, s.opacity,
                  s.intensityColouring ? ", intensity colouring" : "", srcNormal ? ", colour by normal" : "", angle, n,
                  n == 1 ? "" : "s", list.c_str(),
                  failures > 0 ? ("  -- " + std::to_string(failures) +
                                  " of them have no normals yet (Compute normals in View 3D > Points)")
                                     .c_str()
                               : "");
    shared.setStatus(buf);
    if (failures > 0 && (srcNormal || srcFilter))
        normalsNote = std::to_string(failures) +
                      " cloud(s) could not take the normal colouring or the horizontal filter: no normals yet.";
    originWarning.clear();
    tolm::syncCloudDrawList(st, sv);
}

// A backup counts only if it holds three bytes for each point: 1000 points need 3000. An empty
// cloud has none, even though both sizes would then agree at 0.
bool tolm::cloudHasColourBackup(AppServices& sv, int i) {
    auto& clouds = sv.clouds;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return false;
    const tolm::LoadedOctree& c = *clouds[size_t(i)].cloud;
    return !c.points.empty() && c.colourBackup.size() == 3 * c.points.size();
}

// There is no flag for this state; it is read from a complete backup together with colourMode 0.
bool tolm::cloudColouredByNormal(AppServices& sv, int i) {
    auto& clouds = sv.clouds;
    return tolm::cloudHasColourBackup(sv, i) && clouds[size_t(i)].cloud->colourMode == 0;
}

// Queues the cloud for a refresh of what the view draws. The index is not checked here, so callers
// must have checked it.
void tolm::markCloudForUpload(AppServices& sv, int i) {
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    view.queueRefresh(clouds[size_t(i)].cloud.get());
}

// Applies the display filters afresh and returns how many points they hid; a bad index or unloaded
// cloud also gives 0.
uint64_t tolm::reapplyPointFilters(AppServices& sv, int i) {
    auto& clouds = sv.clouds;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return 0;
    tolm::LoadedOctree& c = *clouds[size_t(i)].cloud;
    uint64_t hidden = 0;
    bool changed = false;
    {
        std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
        // The old hiding is lifted first, so that points hidden under former settings are judged
        // again. Without this, a looser angle could not bring any back. All steps share one
        // exclusive lock, and no job sees the cloud between lifting and hiding.
        changed = tolm::liftDisplayFilters(c);
        hidden = tolm::hideHorizontalPoints(c);
        if (c.confidenceThreshold > 0) hidden += tolm::hideBelowConfidence(c);
        changed = changed || hidden > 0;
    }
    // Lifting alone is a reason to upload: with the filter just switched off, hidden is 0 but
    // points have come back.
    if (changed) tolm::markCloudForUpload(sv, i);
    return hidden;
}

static tolm::NormalColourSettings normalColourSettings(const tolm::AnalysisSettings& a) {
    tolm::NormalColourSettings s;
    s.hueOffset = a.spec2dNrmHue;
    s.strength = a.spec2dNrmSat;
    s.brightness = a.spec2dNrmVal;
    s.flatWhite = a.spec2dNrmFlatWhite;
    return s;
}

// Gives the colour for a single normal, using the same settings that colourByNormal paints a cloud
// with.
void tolm::normalColour(AppServices& sv, double x, double y, double z, uint8_t rgb[3]) {
    auto& analysis = sv.analysis;
    tolm::normalColour(normalColourSettings(analysis), x, y, z, rgb);
}

// Paints a cloud by its normals and returns false, with nothing touched, when there are no points
// or not exactly one normal per point.
bool tolm::colourByNormal(AppServices& sv, int i) {
    auto& clouds = sv.clouds;
    auto& analysis = sv.analysis;
    auto& shared = sv.shared;
    auto& pointSettingsMessage = sv.pointSettingsMessage;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return false;
    CloudSlot& slot = clouds[size_t(i)];
    tolm::LoadedOctree& c = *slot.cloud;
    const size_t n = c.points.size();
    if (n == 0 || c.normals.size() != n) return false;
    // Earlier colouring is undone before painting, so that the new paint starts from the cloud's
    // own colours. Painting over painted points would let those pass for the original ones.
    if (tolm::restoreColourBackup(c)) tolm::markCloudForUpload(sv, i);
    // Residual colours are kept in a separate save on the slot, three bytes a point: point 2 takes
    // bytes 6, 7 and 8. A save of another size is not used. Afterwards the flag and the save are
    // cleared together.
    if (slot.residualColoured && slot.residualColourSave.size() == 3 * n) {
        for (size_t k = 0; k < n; ++k) {
            c.points[k].r = slot.residualColourSave[3 * k];
            c.points[k].g = slot.residualColourSave[3 * k + 1];
            c.points[k].b = slot.residualColourSave[3 * k + 2];
        }
        slot.residualColourSave.clear();
        slot.residualColoured = false;
    }
    tolm::paintByNormal(c, normalColourSettings(analysis));
    tolm::markCloudForUpload(sv, i);
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s coloured by normal", slot.name.c_str());
    shared.setStatus(buf);
    pointSettingsMessage = buf;
    return true;
}

// Brings back the colours from the backup. Where nothing was restored, no upload is queued.
void tolm::restoreCloudColours(AppServices& sv, int i) {
    auto& clouds = sv.clouds;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return;
    if (tolm::restoreColourBackup(*clouds[size_t(i)].cloud)) tolm::markCloudForUpload(sv, i);
}

