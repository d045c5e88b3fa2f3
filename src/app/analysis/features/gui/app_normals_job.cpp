// Compute normals in the App: the button's cloud and, when it is one of them, every other
// selected cloud, in one job with one progress row; each cloud's normals land as soon as the
// thread has them, with what new normals drop (measures, groups) and the colours put back.
#include <mutex>
#include <shared_mutex>

#include "analysis/features/geo_stores.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/station_file.h"
#include "cloudstore/whole_cloud.h"
#include "common/text.h"
#include "project/settings_copies.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"
#include "shell/vr_shared.h"

namespace {

// The radius and scanner of one cloud, as the panel sets them and the landing places it.
void njSetUp(const tolm::CloudSlot& slot, double radiusSetting, tolm::NormalsTarget& t) {
    const tolm::LoadedOctree& c = *slot.cloud;
    t.autoRadius = !(radiusSetting > 0);
    t.radius = t.autoRadius ? tolm::kNormalsRadiusSpacings * tolm::typicalPointSpacing(c) : radiusSetting;
    double p[3];
    t.hasScanner = tolm::readStationFile(slot.path, p);
    // The scanner in the cloud's float frame: the station file's position placed as landing
    // places the cloud (shift, origin); the points and it then share one frame.
    if (t.hasScanner)
        t.scanner = glm::dvec3(p[0] + slot.shift[0] - c.origin.x, p[1] + slot.shift[1] - c.origin.y,
                               p[2] + slot.shift[2] - c.origin.z);
}

}  // namespace

std::vector<uint64_t> tolm::normalsTargets(AppServices& sv, int s) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    const std::unordered_set<uint64_t>& selectedCloudIds = sv.selectedCloudIds;
    std::vector<uint64_t> ids;
    if (s < 0 || s >= int(clouds.size()) || !clouds[size_t(s)].cloud) return ids;
    const bool several = selectedCloudIds.count(clouds[size_t(s)].id) > 0;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& slot = clouds[k];
        if (!slot.cloud || slot.cloud->points.empty()) continue;
        if (int(k) == s || (several && selectedCloudIds.count(slot.id))) ids.push_back(slot.id);
    }
    return ids;
}

std::string tolm::normalsButtonLabel(AppServices& sv, int s, const char* id) {
    const size_t n = normalsTargets(sv, s).size();
    return (n > 1 ? "Compute normals (" + tolm::countedText(n, "cloud", "clouds") + ")" : std::string("Compute normals")) +
           id;
}

bool tolm::computeCloudNormals(GeoFeaturesState& gf, AppServices& sv, int s) {
    NormalsJob& normalsJob = gf.normals;
    std::string& normalsMessage = gf.normalsMessage;
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    AnalysisSettings& analysis = sv.analysis;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& markCloudForUpload = sv.markCloudForUpload;
    const auto& cloudHasColourBackup = sv.cloudHasColourBackup;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    if (normalsJob.running.load()) {
        shared.setStatus("Compute normals is already running.");
        return false;
    }
    const std::vector<uint64_t> ids = normalsTargets(sv, s);
    if (ids.empty()) {
        normalsMessage = "Could not compute normals for this cloud.";
        shared.setStatus(normalsMessage);
        return false;
    }
    tolm::stopNormalsJob(normalsJob);
    normalsJob.targets.clear();
    normalsJob.cancel.store(false);
    normalsJob.ready.store(0);
    normalsJob.working.store(0);
    normalsJob.landedCount = normalsJob.failed = 0;
    for (uint64_t id : ids) {
        const int k = cloudSlotById(id);
        CloudSlot& slot = clouds[size_t(k)];
        tolm::LoadedOctree& c = *slot.cloud;
        tolm::NormalsTarget t;
        t.id = id;
        t.name = slot.name;
        t.cloud = slot.cloud;
        t.loadSerial = c.loadSerial;
        t.byNormal = cloudHasColourBackup(k) && c.colourMode == 0;
        t.byDensity = cloudHasColourBackup(k) && c.colourMode == tolm::kPaintDensity;
        restoreCloudColours(k);
        // The fit sees the points a display filter hides; they are hidden again when it lands.
        {
            std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
            if (tolm::liftDisplayFilters(c)) markCloudForUpload(k);
        }
        njSetUp(slot, analysis.spec2dNrmRadius, t);
        t.held = tolm::heldPointsOf(c);  // null for a view that holds every point
        normalsJob.targets.push_back(std::move(t));
    }
    normalsJob.running.store(true);
    try {
        normalsJob.thread = std::thread([&normalsJob] { tolm::runNormalsJob(normalsJob); });
    } catch (const std::exception&) {
        normalsJob.running.store(false);
        normalsJob.ready.store(int32_t(normalsJob.targets.size()));  // each lands as failed
    }
    normalsMessage = "Computing normals for " +
                     (ids.size() == 1 ? normalsJob.targets[0].name : tolm::countedText(ids.size(), "cloud", "clouds")) +
                     "...";
    shared.setStatus(normalsMessage);
    return true;
}

void tolm::landCloudNormals(GeoFeaturesState& gf, AppServices& sv, tolm::NormalsTarget& t) {
    GeoJob& geoJob = gf.job;
    NormalsJob& normalsJob = gf.normals;
    std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    const auto& colourByNormal = sv.colourByNormal;
    t.landed = true;
    const int s = cloudSlotById(t.id);
    if (s < 0) return;  // closed meanwhile: nothing to land, nothing to tell
    CloudSlot& slot = clouds[size_t(s)];
    tolm::LoadedOctree& c = *slot.cloud;
    // The same load with the same points, else the normals belong to points that are gone.
    const bool ok = slot.cloud == t.cloud && c.loadSerial == t.loadSerial && !t.normals.empty() &&
                    t.points == c.points.size();
    if (ok) {
        std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
        c.normals = std::move(t.normals);
        // A reduced view's fit on every point of its folder, for the jobs that read the folder.
        c.folderNormals = t.wholeNormals.empty()
                              ? nullptr
                              : std::make_shared<const std::vector<tolm::PackedNormal>>(std::move(t.wholeNormals));
    }
    t.normals.clear();
    t.normals.shrink_to_fit();
    ok ? ++normalsJob.landedCount : ++normalsJob.failed;
    if (ok) {
        c.normalConfidence.clear();
        geoJob.measureStats[1].erase(slot.id);
        dropGeoFeatures(gf, sv, s);
        // New normals leave what was kept of the old ones' measure and groups behind.
        const auto old = geoJob.wholeStores.find(slot.id);
        if (old != geoJob.wholeStores.end()) {
            old->second.normalConf.clear();
            old->second.groups.clear();
        }
    }
    std::vector<tolm::PackedNormal>().swap(t.wholeNormals);
    buildGlobalConfidence(gf, sv, s);
    if (c.horizontalFilter || c.confidenceThreshold > 0) reapplyPointFilters(s);
    if (ok && t.byNormal) colourByNormal(s);
    else if (t.byDensity) colourByMeasure(sv, s, 0);
}

void tolm::normalsPump(GeoFeaturesState& gf, AppServices& sv) {
    NormalsJob& normalsJob = gf.normals;
    std::string& normalsMessage = gf.normalsMessage;
    VrShared& shared = sv.shared;
    std::vector<ProgressRow>& overlayRows = sv.progressRows;
    tolm::NormalsJob& J = normalsJob;
    if (J.targets.empty()) return;
    const int32_t ready = J.ready.load();
    for (int32_t k = 0; k < ready && size_t(k) < J.targets.size(); ++k)
        if (!J.targets[size_t(k)].landed) landCloudNormals(gf, sv, J.targets[size_t(k)]);
    const size_t n = J.targets.size();
    if (size_t(ready) < n) {
        const size_t at = std::min<size_t>(size_t(J.working.load()), n - 1);
        overlayRows.push_back({"Compute normals", tolm::normalsJobProgress(J),
                               "cloud " + std::to_string(at + 1) + " of " + std::to_string(n) + ": " + J.targets[at].name});
        return;
    }
    tolm::stopNormalsJob(J);
    if (n == 1)
        normalsMessage = J.landedCount ? "Normals computed for " + J.targets[0].name
                                       : std::string("Could not compute normals for this cloud.");
    else
        normalsMessage = "Normals computed for " + tolm::countedText(size_t(J.landedCount), "cloud", "clouds") +
                         (J.failed ? " (" + std::to_string(J.failed) + " changed or closed meanwhile, left as they were)"
                                   : std::string());
    J.targets.clear();
    shared.setStatus(normalsMessage);
}
