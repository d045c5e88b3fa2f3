// A finished load lands: into the slot that already has its path, or into a new slot that
// becomes active. What was decided for the path before the load (a project line, a placement
// shift, a layer, point filters, a style) is applied, and the points are brought into the
// common frame origin.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/folder_ask.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/landing_rules.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/open_job.h"
#include "cloudstore/point_names.h"
#include "cloudstore/project_cloud_line.h"
#include "cloudstore/station_file.h"
#include "drawing/drawing_add.h"
#include "formats/ascii_convert.h"
#include "formats/e57_scan_time.h"
#include "shell/crash_notes.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

namespace {

// The project line's pose, placement, pivots and style written into a slot.
void applyCloudLineToSlot(const tolm::CloudLineData& d, tolm::CloudSlot& s) {
    // The seven pose numbers are read by position: 0 to 2 are the offsets, 3 to 5 the rotations
    // and 6 the scale, so whatever fills d.pose has to keep that order.
    s.pose.tx = d.pose[0];
    s.pose.ty = d.pose[1];
    s.pose.tz = d.pose[2];
    s.pose.rx = d.pose[3];
    s.pose.ry = d.pose[4];
    s.pose.rz = d.pose[5];
    s.pose.scale = d.pose[6];
    s.pose.transformLocked = d.transformLocked;
    s.layer = d.layer;
    // Cleared first, so the line's pivots replace the slot's; reading a line into the same slot
    // twice still leaves one set.
    s.pivots.clear();
    for (const tolm::CloudLinePivot& p : d.pivots) s.pivots.push_back({p.name, {p.p[0], p.p[1], p.p[2]}});
    s.activePivot = d.activePivot;
    for (int a = 0; a < 3; ++a) s.shift[a] = d.shift[a];
    s.bundleFollow = d.bundleFollow;
    // A line that carried no style leaves the slot's style as it was; pose, layer, pivots and
    // shift above are already taken over by then.
    if (!d.styleRead) return;
    s.style.pointSize = d.style.pointSize;
    s.style.biggerWhenClose = d.style.biggerWhenClose;
    s.style.baseDistance = d.style.baseDistance;
    s.style.roundPoints = d.style.roundPoints;
    s.style.opacity = d.style.opacity;
    s.style.mixingMode = d.style.mixingMode;
    s.style.glowAmount = d.style.glowAmount;
    s.style.intensityColouring = d.style.intensityColouring;
    s.style.intensityScale = d.style.intensityScale;
}

}  // namespace

// The line is parsed into a separate record, so one that fails to parse returns false with the
// slot untouched and nothing handed on. slot.path must be set before the call, because the waiting
// links and both line hooks are keyed by it. The shown flag is not written into the slot: it goes
// out through visible, which may be null, and the caller applies it.
bool tolm::readCloudLineIntoSlot(CloudListState& st, const std::string& line, CloudSlot& slot, bool* visible) {
    auto& guidedLineRead = st.guidedLineRead;
    auto& pendingLinkLines = st.pendingLinkLines;
    auto& regLineRead = st.regLineRead;
    tolm::CloudLineData d;
    d.path = slot.path;
    bool shown = true;
    if (!tolm::parseCloudLine(line, d, &shown)) return false;
    applyCloudLineToSlot(d, slot);
    // A guided run saved with the project: handed to the restore under the cloud's path.
    guidedLineRead(slot.path, d);
    // Its links wait until the cloud at their other end is open too.
    if (!d.links.empty() && !slot.path.empty()) pendingLinkLines[slot.path] = d.links;
    regLineRead(slot.path, d);
    if (visible) *visible = shown;
    return true;
}

// Runs after each new cloud has joined the list and turns a waiting link into a real one once both
// its ends are open. Links whose owner or other end is still closed stay in pendingLinkLines for a
// later landing.
void tolm::restoreSavedLinks(CloudListState& st, AppServices& sv) {
    auto& pendingLinkLines = st.pendingLinkLines;
    auto& clouds = st.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    for (auto it = pendingLinkLines.begin(); it != pendingLinkLines.end();) {
        const int a = cloudSlotByPath(it->first);
        std::vector<tolm::CloudLineLink>& waiting = it->second;
        // With the owner not open (a is -1) the loop body never runs and its links are kept. The
        // index moves on only past a link that keeps waiting; after an erase the next link has
        // slid into position i.
        for (size_t i = 0; a >= 0 && i < waiting.size();) {
            const int b = cloudSlotByPath(waiting[i].otherPath);
            if (b < 0) {
                ++i;
                continue;
            }
            const uint64_t idA = clouds[size_t(a)].id, idB = clouds[size_t(b)].id;
            // Compared in both directions, so a link saved on the lines of both clouds, once as A
            // to B and once as B to A, is added a single time.
            const bool known = std::any_of(bundleLinks.begin(), bundleLinks.end(), [&](const tolm::CloudLink& l) {
                return (l.idA == idA && l.idB == idB) || (l.idA == idB && l.idB == idA);
            });
            // A figure that does not read as a number makes no link.
            const bool finite = std::all_of(std::begin(waiting[i].rows), std::end(waiting[i].rows),
                                            [](double v) { return std::isfinite(v); });
            if (!known && idA != idB && finite) {
                tolm::CloudLink l;
                l.idA = idA, l.idB = idB;
                l.overlap = waiting[i].figures[0], l.rmse = waiting[i].figures[1];
                l.relative = tolm::poseFromRows(waiting[i].rows);
                bundleLinks.push_back(l);
            }
            // Reached whether or not a link was made: a duplicate, a link of a cloud to itself and
            // one with a non-finite figure are dropped here and not tried again.
            waiting.erase(waiting.begin() + std::ptrdiff_t(i));
        }
        it = waiting.empty() ? pendingLinkLines.erase(it) : std::next(it);
    }
}

// Gives cloudPointNames the two text readers as callbacks and replaces the slot's names with its
// result. The slot's cloud, path and shift go in as they are now, so the call has to be repeated
// when the shift changes afterwards, as cloudLands does once a project line has been read.
void tolm::loadCloudNames(CloudSlot& slot) {
    // The names-file readers of the text formats, in the cloud store's record.
    auto asCloudNames = [](bool ok, const std::vector<tolm::NamedPoint>& read,
                           std::vector<CloudPointName>& out) {
        // A file that reads well but leaves the list empty counts as having no names.
        for (const tolm::NamedPoint& n : read) out.push_back({n.name, {n.x, n.y, n.z}});
        return ok && !out.empty();
    };
    tolm::PointNameReaders readers;
    readers.readNamesFile = [&](const std::string& p, std::vector<CloudPointName>& out) {
        std::vector<tolm::NamedPoint> read;
        const bool ok = ascii::readNamesFile(p, read);
        return asCloudNames(ok, read, out);
    };
    readers.loadPointNames = [&](const std::string& p, std::vector<CloudPointName>& out) {
        std::vector<tolm::NamedPoint> read;
        const bool ok = ascii::loadPointNames(p, read);
        return asCloudNames(ok, read, out);
    };
    slot.namedPoints = tolm::cloudPointNames(slot.cloud.get(), slot.path, slot.shift, readers);
}

// Compares where cloud i lies in its own file with where a reference cloud lies in the world, and
// lets suggestedGlobalShift judge the gap. The answer is zero when i is out of range, has no
// points loaded, or is the only loaded cloud.
glm::dvec3 tolm::suggestGlobalShift(CloudListState& st, int i) {
    auto& clouds = st.clouds;
    auto& activeCloud = st.activeCloud;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[i].cloud) return glm::dvec3(0.0);
    // The active cloud is the reference unless it is i itself; then the first other loaded slot
    // serves. Right after a landing the new cloud is the active one, so with three loaded clouds
    // and i = 2 the reference is slot 0.
    int r = -1;
    if (activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) && activeCloud != i &&
        clouds[activeCloud].cloud)
        r = activeCloud;
    for (size_t k = 0; k < clouds.size() && r < 0; ++k)
        if (static_cast<int>(k) != i && clouds[k].cloud) r = static_cast<int>(k);
    if (r < 0) return glm::dvec3(0.0);
    const tolm::LoadedOctree& c = *clouds[i].cloud;
    const tolm::LoadedOctree& ref = *clouds[r].cloud;
    const glm::dvec3 shift(clouds[i].shift[0], clouds[i].shift[1], clouds[i].shift[2]);
    // The box centre plus the origin is the world position; taking off the shift already applied
    // gives the file's own coordinate. With a box centre of 5, an origin of 1000 and a shift of
    // 200 that is 805. The reference keeps its shift, since its place in the world is what counts.
    const glm::dvec3 centreInFile = glm::dvec3((c.boundsMin + c.boundsMax) * 0.5f) + c.origin - shift;
    const glm::dvec3 refCentre = glm::dvec3((ref.boundsMin + ref.boundsMax) * 0.5f) + ref.origin;
    return tolm::suggestedGlobalShift(centreInFile, refCentre);
}

// Settles the shift first, then moves the points into the common frame, and only then touches the
// list, either replacing the points of slot k or building a new slot. Both ways end by queueing
// the scan grid read and rebuilding the draw list. A null landing changes nothing.
void tolm::cloudLands(CloudListState& st, AppServices& sv, std::shared_ptr<tolm::LoadedOctree> landing, const std::string& path) {
    auto& clouds = st.clouds;
    auto& pendingProjectLines = st.pendingProjectLines;
    auto& viewCropHistoryConsistent = st.viewCropHistoryConsistent;
    auto& viewForgetEditState = st.viewForgetEditState;
    auto& activeCloud = st.activeCloud;
    auto& viewShiftCameras = st.viewShiftCameras;
    auto& viewResetCloudEdits = st.viewResetCloudEdits;
    auto& restoreCropsAfterRebuild = st.restoreCropsAfterRebuild;
    auto& regLineLanded = st.regLineLanded;
    auto& projectStylePaths = st.projectStylePaths;
    auto& layoutForRegistration = st.layoutForRegistration;
    auto& queueScanGridRead = st.queueScanGridRead;
    auto& cloudOpen = st.cloudOpen;
    auto& previewTransforms = sv.previewTransforms;
    auto& view = sv.view;
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& folderAsk = sv.folderAsk;
    auto& openQueue = sv.openQueue;
    auto& openJobActive = sv.openJobActive;
    auto& reloadPath = sv.reloadPath;
    const auto& setActiveCloud = sv.setActiveCloud;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& projectJobRunning = sv.projectJobRunning;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    const auto& colourByNormal = sv.colourByNormal;
    const auto& syncCloudDrawList = sv.syncCloudDrawList;
    if (!landing) return;
    tolm::crashNote("cloud lands (%zu open): %s, %zu points", clouds.size(), path.c_str(),
                    landing->points.size());
    const std::string name = std::filesystem::path(path).stem().string();
    // Emptied for each landing, so a warning about an earlier cloud does not stay up beside this
    // one.
    st.originWarning.clear();

    int k = -1;
    for (size_t i = 0; i < clouds.size() && k < 0; ++i)
        if (clouds[i].path == path) k = static_cast<int>(i);
    // The first source that knows the path decides the shift: the open slot, then a waiting
    // project line, then a waiting placement. It stays zero if none does, or if the project line
    // does not parse.
    glm::dvec3 shift(0.0);
    bool placed = false;
    if (k >= 0) {
        shift = glm::dvec3(clouds[k].shift[0], clouds[k].shift[1], clouds[k].shift[2]);
    } else if (auto line = pendingProjectLines.find(path); line != pendingProjectLines.end()) {
        // A throwaway slot, filled just to learn the line's shift before the origin is set. The
        // line stays in pendingProjectLines, because it is read again into the real slot further
        // down and erased there.
        CloudSlot probe;
        probe.path = path;
        if (tolm::readCloudLineIntoSlot(st, line->second, probe, nullptr))
            shift = glm::dvec3(probe.shift[0], probe.shift[1], probe.shift[2]);
    } else if (auto pl = cloudOpen->pendingPlacement.find(path); pl != cloudOpen->pendingPlacement.end()) {
        shift = glm::dvec3(pl->second.shift[0], pl->second.shift[1], pl->second.shift[2]);
        placed = true;
        // A placement is used up by one landing. The placed flag outlives it: it gets the shift
        // copied into the new slot and keeps the global shift question from being asked.
        cloudOpen->pendingPlacement.erase(pl);
    }

    // Into the common frame origin. Points that replace an open cloud's take its origin, which
    // is the common one also when it is the only cloud open.
    landing->origin += shift;
    // A slot that is being refilled is its own reference while it still has points. If the slot
    // chosen has none, ref becomes -1 and the landing keeps its own origin instead of being
    // rebased.
    int ref = k >= 0 && clouds[k].cloud ? k : tolm::frameReferenceSlot(static_cast<int>(clouds.size()), k);
    if (ref >= 0 && !clouds[ref].cloud) ref = -1;
    if (ref >= 0)
        st.originWarning = tolm::originWarningFor(name, tolm::rebaseOctree(*landing, clouds[ref].cloud->origin));

    if (k >= 0) {
        CloudSlot& s = clouds[k];
        // Asked before the edit state is forgotten below; the answer is needed again at the end of
        // this branch, when the crops are restored.
        const bool keepCrops = viewCropHistoryConsistent(k);
        // The GPU copies, preview transforms and deltas are keyed by this raw pointer, so their
        // entries have to go before s.cloud is overwritten, which may free the old points.
        const tolm::LoadedOctree* old = s.cloud.get();
        tolm::viewReleaseCloud(st, sv, old);
        previewTransforms.erase(old);
        st.gpuDeltas.erase(old);
        // The draw entries hold raw pointers to clouds; the list is filled again by the sync at
        // the end.
        view.otherClouds.clear();
        viewForgetEditState(s.id);
        s.cloud = landing;
        s.octreeDir = landing->octreeDir;
        s.name = name;
        s.residualColourSave.clear();
        s.residualColoured = false;
        tolm::loadCloudNames(s);
        // setActiveCloud returns at once for the slot that is already active, so in that case the
        // current cloud is swapped and the cameras are moved by hand below.
        if (k != activeCloud) {
            setActiveCloud(k);
        } else {
            // Centres are compared in world coordinates, origin included, because the new points
            // may have another centre than the old ones. The cameras have the cloud's z as their
            // second axis and its negated y as their third: a difference of (2, 3, 1) shifts them
            // by (2, 1, -3).
            const glm::dvec3 before = cloud ? cloud->origin + glm::dvec3(cloud->centre) : glm::dvec3(0.0);
            cloud = landing;
            const glm::dvec3 d = before - (landing->origin + glm::dvec3(landing->centre));
            if (d != glm::dvec3(0.0))
                viewShiftCameras(static_cast<float>(d.x), static_cast<float>(d.z), static_cast<float>(-d.y));
        }
        viewResetCloudEdits(false);
        restoreCropsAfterRebuild(k, keepCrops);
    } else {
        CloudSlot s;
        s.cloud = landing;
        s.octreeDir = landing->octreeDir;
        s.path = path;
        s.name = name;
        // Only a new slot draws an id from the counter; a refilled one keeps its own, so links and
        // selections that refer to it still hold.
        s.id = st.nextCloudId++;
        // Just the placement's shift is copied here; a project line writes its shift into the slot
        // itself when it is read below.
        if (placed)
            for (int a = 0; a < 3; ++a) s.shift[a] = shift[a];
        tolm::loadCloudNames(s);
        s.defaultPivot[0] = landing->centre.x;
        s.defaultPivot[1] = landing->centre.y;
        s.defaultPivot[2] = landing->centre.z;
        bool parsed = false, lineVisible = true;
        if (auto line = pendingProjectLines.find(path); line != pendingProjectLines.end()) {
            parsed = tolm::readCloudLineIntoSlot(st, line->second, s, &lineVisible);
            // Erased even when the line did not parse, so a bad line is not tried again at a later
            // landing.
            pendingProjectLines.erase(line);
            tolm::loadCloudNames(s);  // the line may carry a shift
        }
        regLineLanded(path, s.id);
        bool filtersFound = false;
        tolm::PendingPointFilters filters;
        if (auto f = st.pendingPointFilters.find(path); f != st.pendingPointFilters.end()) {
            filters = f->second;
            filtersFound = true;
            st.pendingPointFilters.erase(f);
        } else if (projectStylePaths.count(path)) {
            // The template replaces the whole style, so the shown flag is carried across it. This
            // happens only for a path without waiting point filters.
            const bool shown = s.style.visible;
            s.style = st.styleTemplate;
            s.style.visible = shown;
        }
        projectStylePaths.erase(path);
        // The line's shown flag came back apart from the style, so it is set here, after the
        // template can no longer overwrite it.
        if (parsed) s.style.visible = lineVisible;
        double station[3];
        if (tolm::readStationFile(path, station)) {
            // The station replaces the centre as default pivot. It is in file coordinates, so the
            // shift is added and the frame origin taken off: station 1005, shift 100 and origin
            // 1000 give 105.
            for (int a = 0; a < 3; ++a) s.defaultPivot[a] = station[a] + s.shift[a] - landing->origin[a];
            s.pivotFromStation = true;
        }
        double seconds = 0.0;
        std::string label;
        if (e57::scanTimeOf(path, &seconds, &label)) {
            s.scanTime = seconds;
            s.scanTimeText = label;
        }
        // Comes after the project line, so a layer waiting for this path wins over the one the
        // line named.
        if (auto layer = st.pendingLayers.find(path); layer != st.pendingLayers.end()) {
            uint8_t rgba[4];
            tolm::landingLayerColour(layer->second, rgba);
            s.layer = tolm::ensureLayer(shared, layer->second, rgba);
            st.pendingLayers.erase(layer);
        }
        // Still without a layer. The layer count is read under the mutex, and the lock ends with
        // this block.
        if (s.layer < 0) {
            std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
            s.layer = tolm::defaultCloudLayer(shared.activeLayer.load(),
                                              static_cast<int>(shared.layers.items.size()));
        }
        // s is moved from here on, and the list may have reallocated, so the new slot is reached
        // through its index.
        clouds.push_back(std::move(s));
        const int last = static_cast<int>(clouds.size()) - 1;
        setActiveCloud(last);
        // The line only wrote its pose into the slot; the points are brought to it now that the
        // slot has an index to call by.
        if (parsed) retransformCloud(last, false);
        // Has to follow the push_back: the new cloud can be found by its path only once it is in
        // the list.
        tolm::restoreSavedLinks(st, sv);
        bool laidOut = false;
        // erase returns how many paths it removed, so this holds just for a cloud the folder
        // question was about, and once per path.
        if (folderAsk.pending && folderAsk.paths.erase(path)) {
            layoutForRegistration(last);
            laidOut = true;
        }
        const tolm::OpenJobState& job = tolm::openJobState();
        // Tells landingReframes whether further clouds or a running project job are still to come,
        // or the framing is to be kept.
        const bool moreComing = !openQueue.empty() || folderAsk.pending || openJobActive || job.busy.load() ||
                                projectJobRunning() || st.keepFraming;
        viewResetCloudEdits(
            tolm::landingReframes(!reloadPath.empty() && reloadPath == path, clouds.size() == 1, moreComing));
        restoreCropsAfterRebuild(last, false);
        // Applied after the edits were reset and the crops restored. Both filters need normals; a
        // cloud without them gets the angle but neither the filter nor the colouring.
        if (filtersFound) {
            tolm::LoadedOctree& c = *clouds[last].cloud;
            c.horizontalAngle = filters.horizontalAngle;
            c.horizontalFilter = filters.horizontalFilter && c.hasNormals();
            if (c.horizontalFilter) reapplyPointFilters(last);
            if (filters.colourByNormal && c.hasNormals()) colourByNormal(last);
        }
        const bool onlyCloud = clouds.size() == 1;
        // A cloud whose place is already settled by a project line, a layout or a placement, or
        // that has no neighbour to compare with, skips the suggestion altogether.
        if (!parsed && !onlyCloud && !laidOut && !placed) {
            const glm::dvec3 g = tolm::suggestGlobalShift(st, last);
            if (tolm::landingAsksGlobalShift(parsed, onlyCloud, laidOut, placed, g)) {
                cloudOpen->shiftAskCloud = last;
                cloudOpen->shiftAskShow = cloudOpen->shiftAskPopup = true;
                for (int a = 0; a < 3; ++a) cloudOpen->shiftAskValue[a] = g[a];
            }
        }
    }
    // Looked up by path again, because this serves both the refilled and the new slot.
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].path == path) {
            queueScanGridRead(static_cast<int>(i), 0);
            break;
        }
    // Needed on both ways through: a refill has emptied the view's list of other clouds, and a new
    // active cloud changes which ones belong in it.
    syncCloudDrawList();
    std::fprintf(stderr, "[cloud] %s landed: %zu points, frame origin %.3f %.3f %.3f, %zu open\n",
                 path.c_str(), landing->points.size(), landing->origin.x, landing->origin.y,
                 landing->origin.z, clouds.size());
}
