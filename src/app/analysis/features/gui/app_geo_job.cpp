// The App's side of the Geometric features job: the four starters, the per-frame finish that
// writes a done job's results into its cloud (or refuses them when the cloud changed), the
// reset, and the global confidence built from the two measures.
#include <cstdio>

#include "analysis/features/geo_job.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/station_file.h"
#include "cloudstore/whole_cloud.h"
#include "project/settings_copies.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// Carries a job from the settings to a worker thread and its results back into the cloud. A
// starter joins the ended worker, checks the cloud, gathers input into the one shared GeoJob,
// clamps the settings into it and hands over to geoStartJob. finishGeoJob waits for the done flag,
// finds the cloud again by id, lets the finisher of the job's kind store and paint the result, and
// then lets the batch go on. Since one GeoJob holds both input and output, nothing may refill it
// while a worker is busy.
bool gjValidSlot(const std::vector<tolm::CloudSlot>& clouds, int s) {
    return s >= 0 && s < int(clouds.size()) && clouds[size_t(s)].cloud;
}

// A reduced view's job reads every point of its folder on the job's thread: what it needs of the
// view is copied now, and the points gathered from the view (to judge the start) are let go.
void gjSeedFolderRead(tolm::GeoJob& job, tolm::AppServices& sv, int s) {
    const tolm::CloudSlot& slot = sv.clouds[size_t(s)];
    const auto kept = job.wholeStores.find(slot.id);
    tolm::seedGeoWhole(slot.cloud, kept == job.wholeStores.end() ? nullptr : &kept->second, job.whole);
    if (!job.whole.view) return;
    job.whole.hasScanner = tolm::geoScannerInCloud(sv, s, job.whole.scanner);
    // The job's thread builds the global confidence of the folder's points with these copies,
    // through the same function that buildGlobalConfidence uses for the view. Copied here, they
    // stay fixed while the settings may change during the run.
    job.whole.nearLimit = sv.analysis.spec2dGcfNear;
    job.whole.farLimit = sv.analysis.spec2dGcfFar;
    job.whole.minGroupPct = sv.analysis.spec2dMsMinPct;
    // Swapping with an empty temporary gives the memory back at once; clear() would keep the
    // capacity.
    std::vector<uint32_t>().swap(job.indices);
    std::vector<float>().swap(job.xyz);
    std::vector<float>().swap(job.normals);
    std::vector<uint8_t>().swap(job.labels);
}

}  // namespace

// The note is replaced whole, cloud id and text together, so no older text stays under a new id.
// continueGeoBatch reads the text back as the reason a cloud refused the step, so a starter's
// refusal has to go to the note of its own kind.
void tolm::geoMessage(AppServices& sv, tolm::GeoNote& target, uint64_t cloudId, const std::string& text) {
    VrShared& shared = sv.shared;
    target = {cloudId, text};
    shared.setStatus(text);
}

// On false, out is left unwritten, so callers must look at the result before they read it; those
// here pass a null scanner on instead.
bool tolm::geoScannerInCloud(AppServices& sv, int s, double out[3]) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    // The station in the cloud's float frame, where the points and their normals are.
    if (!gjValidSlot(clouds, s)) return false;
    const CloudSlot& slot = clouds[size_t(s)];
    double p[3];
    if (!tolm::readStationFile(slot.path, p)) return false;
    // The shift is added and the cloud's origin taken off in double: a station coordinate of 1000
    // with shift -900 and origin 60 gives 40.
    for (int a = 0; a < 3; ++a) out[a] = p[a] + slot.shift[a] - slot.cloud->origin[a];
    return true;
}

bool tolm::hasMeasure(AppServices& sv, int s, int measure) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    return gjValidSlot(clouds, s) && tolm::hasMeasureBytes(*clouds[size_t(s)].cloud, measure);
}

// Tells only that there is one label for each point, not that any group was found;
// startPlaneDetection therefore looks at the stored groups as well.
bool tolm::cloudHasGroups(AppServices& sv, int s) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    if (!gjValidSlot(clouds, s)) return false;
    const tolm::LoadedOctree& c = *clouds[size_t(s)].cloud;
    return !c.points.empty() && c.planeGroup.size() == c.points.size();
}

// The slot must already be checked, as it is used here without a test. The start message is
// written first and replaced by the error if the job does not start. The starters drop the return
// value; the batch looks at the job's flags instead.
bool tolm::geoStartJob(GeoFeaturesState& gf, AppServices& sv, int s, int kind, tolm::GeoNote& target, const std::string& startMessage,
                      const std::string& statusMessage) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    const CloudSlot& slot = clouds[size_t(s)];
    std::string error;
    target = {slot.id, startMessage};
    // Has to come before the start, since the worker reads job.whole, and after the caller's
    // gathering, whose arrays it may let go.
    gjSeedFolderRead(geoJob, sv, s);
    if (!tolm::startGeoJob(geoJob, kind, slot.id, *slot.cloud, &error)) {
        geoMessage(sv, target, slot.id, slot.name + ": " + error);
        return false;
    }
    shared.setStatus(statusMessage);
    return true;
}

void tolm::startGeoMeasure(GeoFeaturesState& gf, AppServices& sv, int s, int measure) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    AnalysisSettings& analysis = sv.analysis;
    if (geoJob.busy.load()) return;
    // A worker that has ended is still joinable until it is joined, and a std::thread that is
    // assigned to while joinable ends the program.
    if (geoJob.thread.joinable()) geoJob.thread.join();
    if (!gjValidSlot(clouds, s) || (measure != 0 && measure != 1)) return;
    const CloudSlot& slot = clouds[size_t(s)];
    // A reduced view's points are gathered from its folder on the job's thread.
    const bool folder = tolm::cloudIsReduced(*slot.cloud);
    // For a reduced view only the normals are checked, and only for measure 1, as density needs
    // none. For a whole view the gathering itself happens in this condition, and its failure is
    // reported as missing normals.
    if (folder ? measure == 1 && !slot.cloud->hasNormals() : !tolm::gatherMeasureInput(*slot.cloud, measure, geoJob)) {
        geoMessage(sv, geoJob.measureMessage[measure], slot.id, slot.name + " has no normals -- compute them first.");
        return;
    }
    // The job keeps the clamped count: a setting of 1 runs with 3 neighbours, a setting of 100
    // with 64.
    geoJob.neighboursUsed = std::clamp(measure == 0 ? analysis.spec2dDensK : analysis.spec2dNcfK, 3, 64);
    const std::string name = tolm::geoMeasureName(measure);
    geoStartJob(gf, sv, s, measure, geoJob.measureMessage[measure], "Measuring " + name + "...",
                "Geometric features: measuring the " + name + " of " + slot.name);
}

void tolm::startPlaneGrouping(GeoFeaturesState& gf, AppServices& sv, int s) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    AnalysisSettings& analysis = sv.analysis;
    if (geoJob.busy.load()) return;
    if (geoJob.thread.joinable()) geoJob.thread.join();
    if (!gjValidSlot(clouds, s)) return;
    const CloudSlot& slot = clouds[size_t(s)];
    const tolm::LoadedOctree& c = *slot.cloud;
    // The size test refuses a confidence store that is empty or belongs to another number of
    // points. The normals are tested apart, since the confidence bytes can be there without them.
    if (c.points.empty() || c.confidence.size() != c.points.size() || !c.hasNormals()) {
        geoMessage(sv, geoJob.message, slot.id,
                   slot.name + " has no global confidence -- measure its density and normal confidences first.");
        return;
    }
    double scanner[3];
    const bool hasScanner = geoScannerInCloud(sv, s, scanner);
    // The scanner array is not initialised when no station was read, so it is passed only together
    // with hasScanner. The count returned is the base for the smallest group below.
    const uint64_t used = tolm::gatherGroupingInput(c, analysis.spec2dMsMinConf, hasScanner ? scanner : nullptr, geoJob);
    if (used == 0) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%s: no point has a global confidence of %.2f or more.", slot.name.c_str(),
                      double(analysis.spec2dMsMinConf));
        geoMessage(sv, geoJob.message, slot.id, buf);
        return;
    }
    geoJob.angleTolerance = std::clamp(analysis.spec2dMsTol, 1.0f, 45.0f);
    geoJob.minGlobalConfidence = analysis.spec2dMsMinConf;
    geoJob.planeDistance = std::clamp(analysis.spec2dMsPlaneTol, 0.001f, 10.0f);
    geoJob.scannerUsed = hasScanner;
    // Reset because finishGeoGroups copies it into the result, and a former run's number must not
    // carry over.
    geoJob.directions = 0;
    // The percentage is taken of the points gathered, not of the whole cloud, with a floor of 50:
    // 0.5% of 200000 points is 1000, while 0.5% of 4000 would be 20 and becomes 50.
    geoJob.minGroupPoints =
        uint64_t(std::max<long long>(50, std::llround(double(used) * double(analysis.spec2dMsMinPct) / 100.0)));
    const std::string text = "Grouping the planes of " + slot.name + "...";
    geoStartJob(gf, sv, s, tolm::kGeoGroups, geoJob.message, text, text);
}

void tolm::startPlaneDetection(GeoFeaturesState& gf, AppServices& sv, int s) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    AnalysisSettings& analysis = sv.analysis;
    if (geoJob.busy.load()) return;
    if (geoJob.thread.joinable()) geoJob.thread.join();
    if (!cloudHasGroups(sv, s)) {
        if (gjValidSlot(clouds, s)) geoMessage(sv, geoJob.message, clouds[size_t(s)].id, "Find the groups first (step 1).");
        return;
    }
    const CloudSlot& slot = clouds[size_t(s)];
    // The labels say which group a point is in, while the groups themselves are kept per cloud id
    // in groupResults. Both are needed, so labels without stored groups are refused here.
    const auto it = geoJob.groupResults.find(slot.id);
    if (it == geoJob.groupResults.end() || it->second.groups.empty()) {
        geoMessage(sv, geoJob.message, slot.id, slot.name + " has no groups to fit planes to.");
        return;
    }
    tolm::gatherPlaneInput(*slot.cloud, geoJob);
    // Copied from the stored result because finishGeoJob empties the job's own list after each
    // run; the stored one stays for another detection with other settings.
    geoJob.groups = it->second.groups;
    // The setting is a percentage and the job takes a fraction: 95 becomes 0.95, and 30 is raised
    // to 50 and becomes 0.5. finishGeoPlanes multiplies by 100 again for the result.
    geoJob.keepFraction = std::clamp(analysis.spec2dMsKeep, 50.0f, 100.0f) / 100.0f;
    geoJob.marginUsed = std::clamp(analysis.spec2dMsMargin, 0.0f, 5.0f);
    geoJob.bandUsed = std::clamp(analysis.spec2dMsBand, 0.001f, 1.0f);
    geoJob.pixelUsed = std::clamp(analysis.spec2dMsPixel, 0.001f, 1.0f);
    const std::string text = "Detecting the planes of " + slot.name + "...";
    geoStartJob(gf, sv, s, tolm::kGeoPlanes, geoJob.message, text, text);
}

void tolm::startComplexSurfaces(GeoFeaturesState& gf, AppServices& sv, int s) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    AnalysisSettings& analysis = sv.analysis;
    if (geoJob.busy.load()) return;
    if (geoJob.thread.joinable()) geoJob.thread.join();
    if (!cloudHasGroups(sv, s)) {
        if (gjValidSlot(clouds, s))
            geoMessage(sv, geoJob.message, clouds[size_t(s)].id,
                       "Find the groups first (step 1): the complex surfaces are what they leave.");
        return;
    }
    const CloudSlot& slot = clouds[size_t(s)];
    const tolm::LoadedOctree& c = *slot.cloud;
    // No test for an empty cloud is needed here, as cloudHasGroups has already refused one.
    if (c.confidence.size() != c.points.size() || !c.hasNormals()) {
        geoMessage(sv, geoJob.message, slot.id, slot.name + " has no global confidence or no normals.");
        return;
    }
    // The gathering fills the job and returns the number of candidates in one call; fewer than 30
    // stop the step before a thread is started.
    if (tolm::gatherComplexInput(c, analysis.spec2dMsMinConf, geoJob) < 30) {
        geoMessage(sv, geoJob.message, slot.id, slot.name + ": too few trusted points outside the flat groups.");
        return;
    }
    geoJob.minGlobalConfidence = analysis.spec2dMsMinConf;
    geoJob.voxelUsed = std::clamp(analysis.spec2dMsCxCell, 0.01f, 2.0f);
    // The floor is applied while the value is still signed. A negative setting thus becomes 10;
    // cast first, it would turn into a huge count.
    geoJob.smallestPatchUsed = uint64_t(std::max<int32_t>(10, analysis.spec2dMsCxMinPts));
    geoJob.spreadUsed = std::clamp(analysis.spec2dMsCxSpread, 0.0f, 0.5f);
    const std::string text = "Finding the complex surfaces of " + slot.name + "...";
    geoStartJob(gf, sv, s, tolm::kGeoComplex, geoJob.message, text, text);
}

// The repaint and the upkeep of the shown planes run on each call, before the done flag is looked
// at, so they also work while a job is running or when there is none.
void tolm::finishGeoJob(GeoFeaturesState& gf, AppServices& sv) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    SpectatorView& view = sv.view;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudHasColourBackup = sv.cloudHasColourBackup;
    if (geoJob.repaintPending) {
        geoJob.repaintPending = false;
        for (int i = 0; i < int(clouds.size()); ++i)
            if (cloudHasColourBackup(i)) {
                const uint8_t mode = clouds[size_t(i)].cloud->colourMode;
                // The paint modes of the measures are one above the measure's number: 1, 2 and 3
                // give density 0, normal 1 and global 2. The group and surface paints, 4 and 5,
                // are left alone.
                if (mode >= tolm::kPaintDensity && mode <= tolm::kPaintGlobal) colourByMeasure(sv, i, mode - 1);
            }
    }
    // An id of 0 means that no planes are shown. The view holds a bare pointer to the cloud, so it
    // is looked up again by id on each call, and the planes are dropped once their cloud is gone.
    if (geoJob.shownPlanes.cloudId != 0) {
        const int i = cloudSlotById(geoJob.shownPlanes.cloudId);
        if (i < 0 || !clouds[size_t(i)].cloud) {
            clearShownPlanes(gf, sv);
        } else {
            // Drawn with their cloud's own model, the quads follow every move of it.
            view.planeCloud = clouds[size_t(i)].cloud.get();
        }
    }
    if (!geoJob.done.load()) return;
    // The join comes before any result is read, so the worker has finished writing. It also waits
    // for the busy flag, which the worker clears after done; the next start would otherwise return
    // at once.
    if (geoJob.thread.joinable()) geoJob.thread.join();
    // Cleared so that a result is taken once, and before continueGeoBatch, which starts nothing
    // while done is still set.
    geoJob.done.store(false);
    const int i = cloudSlotById(geoJob.cloudId);
    // The slot number is looked up by id, because slots may have moved or closed since the start.
    // The test on i comes first and keeps a negative one from being used as an index.
    const bool fits = i >= 0 && tolm::geoResultFits(geoJob, clouds[size_t(i)].cloud.get());
    // Each kind goes through the same order: the worker's own status text first, then a cloud that
    // no longer fits, then the finisher. The job's lists are emptied afterwards in each case, so a
    // finisher has to copy or move what it keeps.
    switch (geoJob.kind) {
        case tolm::kGeoComplex:
            if (!geoJob.status.empty()) geoMessage(sv, geoJob.message, geoJob.cloudId, "Complex surfaces: " + geoJob.status);
            else if (!fits)
                geoMessage(sv, geoJob.message, geoJob.cloudId,
                           "The cloud changed (or closed) while its complex surfaces were being found -- run it again.");
            else finishGeoComplex(gf, sv, i);
            geoJob.surfaces.clear();
            break;
        case tolm::kGeoPlanes:
            if (!geoJob.status.empty()) geoMessage(sv, geoJob.message, geoJob.cloudId, "Detect planes: " + geoJob.status);
            else if (!fits)
                geoMessage(sv, geoJob.message, geoJob.cloudId,
                           "The cloud changed (or closed) while its planes were being detected -- run it again.");
            else finishGeoPlanes(gf, sv, i);
            geoJob.planes.clear();
            geoJob.groups.clear();
            break;
        case tolm::kGeoGroups:
            if (!geoJob.status.empty()) geoMessage(sv, geoJob.message, geoJob.cloudId, "Normal groups: " + geoJob.status);
            else if (!fits)
                geoMessage(sv, geoJob.message, geoJob.cloudId,
                           "The cloud changed (or closed) while its normals were being grouped -- run it again.");
            else finishGeoGroups(gf, sv, i);
            geoJob.groups.clear();
            break;
        default: {
            // Kinds 0 and 1 are the measures themselves, so the kind also picks the note and the
            // statistics.
            const int m = geoJob.kind == 1 ? 1 : 0;
            if (!geoJob.status.empty())
                geoMessage(sv, geoJob.measureMessage[m], geoJob.cloudId,
                           std::string(tolm::geoMeasureName(m)) + ": " + geoJob.status);
            else if (!fits)
                geoMessage(sv, geoJob.measureMessage[m], geoJob.cloudId,
                           "The cloud changed (or closed) while it was being measured -- run it again.");
            else finishGeoMeasure(gf, sv, i);
            geoJob.groups.clear();
            break;
        }
    }
    const bool landed = fits && geoJob.status.empty();
    // Has to run before whole.out is emptied on the next line, and only for a result that was
    // accepted, so a failed or outdated run leaves nothing for the next step.
    if (landed) tolm::keepGeoWhole(geoJob);
    geoJob.whole.out.clear();
    // Drops the stores of clouds that are no longer open. erase returns the following entry, so
    // the loop steps forward itself only when it keeps one.
    for (auto k = geoJob.wholeStores.begin(); k != geoJob.wholeStores.end();)
        k = cloudSlotById(k->first) < 0 ? geoJob.wholeStores.erase(k) : std::next(k);
    std::vector<uint32_t>().swap(geoJob.indices);
    std::vector<float>().swap(geoJob.values);
    std::vector<uint8_t>().swap(geoJob.labels);
    // Must stay last: it may start the next cloud's job, which fills these same arrays, and
    // releasing them afterwards would throw away the new input.
    continueGeoBatch(gf, sv, landed);
}

void tolm::finishGeoMeasure(GeoFeaturesState& gf, AppServices& sv, int i) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    CloudSlot& slot = clouds[size_t(i)];
    const int m = geoJob.kind == 1 ? 1 : 0;
    // A reference into the map, so writeMeasureBytes works on the stored entry and the message
    // below reads from it.
    MeasureStats& st = geoJob.measureStats[m][slot.id];
    tolm::writeMeasureBytes(*slot.cloud, m, geoJob, st);
    char buf[256];
    // The runs are filled only when the folder was read; geoWholeCloud empties them when it falls
    // back to the view. The message then gives the folder's count of points instead of the view's.
    const bool folder = !geoJob.whole.runs.empty();
    std::snprintf(buf, sizeof buf, "%s, %s: %zu points measured in %.1f s -- mean %.2f, %.1f%% below 0.5",
                  slot.name.c_str(), tolm::geoMeasureName(m), size_t(folder ? geoJob.whole.wholeUsed : st.points),
                  geoJob.seconds, st.mean, 100.0 * st.shareBelowHalf);
    geoMessage(sv, geoJob.measureMessage[m], slot.id, buf + tolm::geoReadNote(geoJob));
    if (isColouredByMeasure(sv, i, m)) colourByMeasure(sv, i, m);
    // The order matters: the global confidence is built from the bytes just written, and only then
    // are the filters applied again, since the confidence filter compares those global bytes with
    // the threshold.
    buildGlobalConfidence(gf, sv, i);
    if (slot.cloud->confidenceThreshold > 0) reapplyPointFilters(i);
}

void tolm::finishGeoGroups(GeoFeaturesState& gf, AppServices& sv, int i) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    AnalysisSettings& analysis = sv.analysis;
    const auto& cloudHasColourBackup = sv.cloudHasColourBackup;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    CloudSlot& slot = clouds[size_t(i)];
    tolm::LoadedOctree& c = *slot.cloud;
    // New groups make the results drawn from the old ones outdated: the planes were fitted to
    // them, and the complex surfaces were searched in what they left. The surface paint is taken
    // off before its labels are cleared.
    if (geoJob.shownPlanes.cloudId == slot.id) clearShownPlanes(gf, sv);
    if (cloudHasColourBackup(i) && c.colourMode == tolm::kPaintSurface) restoreCloudColours(i);
    c.complexSurface.clear();
    geoJob.complexResults.erase(slot.id);
    uint64_t grouped = tolm::writeLabels(c.planeGroup, c.points.size(), geoJob.indices, geoJob.labels);
    uint64_t used = geoJob.indices.size();
    tolm::geoFolderCounts(geoJob, used, grouped);
    GroupResult& r = geoJob.groupResults[slot.id];
    r.pointsUsed = used;
    r.pointsGrouped = grouped;
    r.seconds = geoJob.seconds;
    r.minGlobalConfidence = geoJob.minGlobalConfidence;
    r.angleTolerance = geoJob.angleTolerance;
    r.smallestGroup = analysis.spec2dMsMinPct;
    r.planeDistance = geoJob.planeDistance;
    r.directions = geoJob.directions;
    r.scannerUsed = geoJob.scannerUsed;
    // Copied into the per-cloud result, from which startPlaneDetection takes the groups later; the
    // job's own list is emptied when this returns.
    r.groups = geoJob.groups;
    char buf[256];
    // The share is of the points used, so 30000 grouped of 40000 used reads 75.0%. With no point
    // used it is set to 0 and the division is left out.
    std::snprintf(buf, sizeof buf, "%s: %zu plane groups in %d directions from %zu points (%.1f%% grouped) in %.1f s",
                  slot.name.c_str(), r.groups.size(), r.directions, size_t(used),
                  used ? 100.0 * double(grouped) / double(used) : 0.0, geoJob.seconds);
    geoMessage(sv, geoJob.message, slot.id, buf + tolm::geoReadNote(geoJob));
    colourByNormalGroup(sv, i);
}

void tolm::finishGeoPlanes(GeoFeaturesState& gf, AppServices& sv, int i) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    SpectatorView& view = sv.view;
    CloudSlot& slot = clouds[size_t(i)];
    std::vector<tolm::PlaneQuad> quads;
    quads.reserve(geoJob.planes.size());
    double totalPixels = 0;
    for (tolm::FittedPlane& p : geoJob.planes) {
        tolm::PlaneQuad q;
        const float o[3] = {p.originX, p.originY, p.originZ}, u[3] = {p.ux, p.uy, p.uz}, v[3] = {p.vx, p.vy, p.vz};
        // The corners go round the rectangle from the origin. With the origin at 0, u = (1,0,0), v
        // = (0,0,1), width 4 and height 2.5, they are (0,0,0), (4,0,0), (4,0,2.5) and (0,0,2.5).
        for (int a = 0; a < 3; ++a) {
            q.c0[a] = o[a];
            q.c1[a] = o[a] + p.width * u[a];
            q.c2[a] = o[a] + p.width * u[a] + p.height * v[a];
            q.c3[a] = o[a] + p.height * v[a];
        }
        // The quad's width and height are the image's columns and rows in pixels, unlike the
        // plane's own width and height, which are lengths along u and v.
        q.width = p.cols;
        q.height = p.rows;
        // The image is moved, not copied, as it can be large. The pixel total is therefore taken
        // from columns and rows and not from the emptied array.
        q.pixels = std::move(p.rgba);
        totalPixels += double(p.cols) * double(p.rows);
        quads.push_back(std::move(q));
    }
    std::string error;
    const bool ok = view.uploadPlaneQuads(quads, &error);
    quads.clear();
    ShownPlanes& sp = geoJob.shownPlanes;
    sp = ShownPlanes{};
    sp.cloudId = slot.id;
    // The planes leave the job here, so the messages below count sp.planes. Their image arrays are
    // then released, since the pixels went to the quads and only the geometry is kept.
    sp.planes = std::move(geoJob.planes);
    for (tolm::FittedPlane& p : sp.planes) std::vector<uint8_t>().swap(p.rgba);
    sp.transform = slot.transform;
    sp.seconds = geoJob.seconds;
    sp.pointsUsed = geoJob.indices.size();
    sp.keepPct = geoJob.keepFraction * 100.0f;
    sp.margin = geoJob.marginUsed;
    sp.band = geoJob.bandUsed;
    sp.pixel = geoJob.pixelUsed;
    view.planeCloud = ok ? slot.cloud.get() : nullptr;
    char buf[256];
    if (ok)
        std::snprintf(buf, sizeof buf, "%s: %zu planes detected in %.1f s, images %.1f Mpx%s", slot.name.c_str(),
                      sp.planes.size(), geoJob.seconds, totalPixels / 1e6, tolm::geoReadNote(geoJob).c_str());
    else
        std::snprintf(buf, sizeof buf, "%s: %zu planes detected, but they could not be shown: %s", slot.name.c_str(),
                      sp.planes.size(), error.c_str());
    geoMessage(sv, geoJob.message, slot.id, buf);
}

void tolm::finishGeoComplex(GeoFeaturesState& gf, AppServices& sv, int i) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    CloudSlot& slot = clouds[size_t(i)];
    tolm::LoadedOctree& c = *slot.cloud;
    // indices and labels run in parallel, one label for each candidate. The value returned is the
    // number of points in a surface, which the message gives beside the candidates.
    uint64_t in = tolm::writeLabels(c.complexSurface, c.points.size(), geoJob.indices, geoJob.labels);
    uint64_t candidates = geoJob.indices.size();
    tolm::geoFolderCounts(geoJob, candidates, in);
    ComplexResult& r = geoJob.complexResults[slot.id];
    r.candidates = candidates;
    r.inSurfaces = in;
    r.seconds = geoJob.seconds;
    r.minGlobalConfidence = geoJob.minGlobalConfidence;
    // What the run used, not what the settings say now.
    r.voxel = geoJob.voxelUsed;
    r.spread = geoJob.spreadUsed;
    r.smallestPatch = int32_t(geoJob.smallestPatchUsed);
    // A copy, because finishGeoJob empties the job's list right after this call while the result
    // stays with the cloud's id.
    r.surfaces = geoJob.surfaces;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s: %zu complex surfaces from %zu candidate points (%zu in them) in %.1f s",
                  slot.name.c_str(), r.surfaces.size(), size_t(r.candidates), size_t(in), geoJob.seconds);
    geoMessage(sv, geoJob.message, slot.id, buf + tolm::geoReadNote(geoJob));
    colourByComplexSurface(sv, i);
}

// Bytes, statistics and paint are brought up to date together, but the confidence filter is not
// run again here. A caller that needs points hidden by the new bytes has to apply the filters
// itself, as finishGeoMeasure does.
void tolm::buildGlobalConfidence(GeoFeaturesState& gf, AppServices& sv, int s) {
    GeoJob& geoJob = gf.job;
    std::vector<CloudSlot>& clouds = sv.clouds;
    AnalysisSettings& analysis = sv.analysis;
    const auto& restoreCloudColours = sv.restoreCloudColours;
    if (!gjValidSlot(clouds, s)) return;
    CloudSlot& slot = clouds[size_t(s)];
    tolm::LoadedOctree& c = *slot.cloud;
    // Asked before the store is changed, so the answer tells what was showing with the old bytes.
    const bool painted = isColouredByMeasure(sv, s, 2);
    const size_t n = c.points.size();
    if (n == 0 || c.densityConfidence.size() != n || c.normalConfidence.size() != n) {
        // With a measure missing, an old global confidence is removed along with its statistics
        // and its paint. If the store is already empty there is nothing to undo.
        if (!c.confidence.empty()) {
            c.confidence.clear();
            geoJob.measureStats[2].erase(slot.id);
            if (painted) restoreCloudColours(s);
        }
        return;
    }
    double scanner[3];
    const bool hasScanner = geoScannerInCloud(sv, s, scanner);
    tolm::GlobalConfidenceCounts k;
    // Without a station the scanner is null and the near and far limits are not applied.
    // scannerKnown is stored below so that counts of 0 can be told from limits that were not
    // judged.
    tolm::buildGlobalConfidenceBytes(c, hasScanner ? scanner : nullptr, analysis.spec2dGcfNear, analysis.spec2dGcfFar, k);
    MeasureStats& st = geoJob.measureStats[2][slot.id];
    st = MeasureStats{};
    st.points = k.points;
    st.mean = k.mean;
    st.shareBelowHalf = k.shareBelowHalf;
    st.unmeasured = k.unmeasured;
    st.nearScanner = k.nearScanner;
    st.farScanner = k.farScanner;
    st.scannerKnown = hasScanner;
    // The colours were looked up from the old bytes, so a cloud showing this paint is painted
    // again.
    if (painted) colourByMeasure(sv, s, 2);
}

// The near and far limits are shared by all clouds, so a change of them touches each one. Slots
// without a cloud or without both measures are dealt with inside buildGlobalConfidence.
void tolm::rebuildGlobalConfidenceAll(GeoFeaturesState& gf, AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    for (int i = 0; i < int(clouds.size()); ++i) buildGlobalConfidence(gf, sv, i);
}
