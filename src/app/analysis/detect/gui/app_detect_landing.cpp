// Landing a detection: once the engine is done, the found points are copied into one new
// cloud that a writer thread saves as LAS with its octree; once that is written, the points
// leave their scans as one delete each and the new file opens on the kind's layer. The scans
// change only in that last step, and only when none of them moved or reloaded meanwhile.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <shared_mutex>
#include <system_error>

#include "analysis/detect/gui/detection.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/source_record_save.h"
#include "common/text.h"
#include "drawing/drawing_add.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// Both landing steps take the layer's colour from here, so the layer is asked for with the same
// RGBA each time. A kind other than foliage gets the moving colour.
void dlKindColour(int kind, uint8_t rgba[4]) {
    const uint8_t moving[4] = {255, 90, 200, 255}, foliage[4] = {80, 200, 80, 255};
    std::copy_n(kind == tolm::kDetectFoliage ? foliage : moving, 4, rgba);
}

std::string dlFileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The found records of a reduced view's folder that it does not hold into the new cloud (moved by d
// into its frame) and into what the scan gives up; a record an edit took out since is passed over.
void dlTakeUnheld(const tolm::MovUnheld& u, const tolm::LoadedOctree& c, const glm::vec3& d, bool classes,
                  tolm::LoadedOctree& N, tolm::FolderTake& taken, std::vector<tolm::OctreePoint>& asBuilt,
                  glm::vec3& lo, glm::vec3& hi) {
    // This takes its own shared lock, so the caller must not already hold the cloud's
    // positionsLock: locking a shared_mutex twice on one thread is undefined.
    std::shared_lock<std::shared_mutex> lk(c.positionsLock.mutex);
    // The binary search below relies on folderTaken being in ascending order. A null list means no
    // folder record has been taken out yet.
    const std::vector<uint64_t>* gone = c.folderTaken.get();
    for (size_t k = 0; k < u.places.size() && k < u.points.size(); ++k) {
        if (gone && std::binary_search(gone->begin(), gone->end(), u.places[k])) continue;
        tolm::OctreePoint p = u.points[k];
        // The place, the position and the asBuilt copy are stored before d is added, so they stay
        // in the scan's own frame. Only the copy pushed into N is moved. The three lists grow
        // together, and entry k of one belongs to entry k of the others.
        taken.places.push_back(u.places[k]);
        taken.pos.insert(taken.pos.end(), {p.x, p.y, p.z});
        asBuilt.push_back(p);
        p.x += d.x;
        p.y += d.y;
        p.z += d.z;
        N.points.push_back(p);
        // One class is pushed for each point even where the detection gave none (0 then), because
        // N.classes must stay parallel to N.points.
        if (classes) N.classes.push_back(k < u.classes.size() ? u.classes[k] : 0);
        lo = glm::min(lo, glm::vec3(p.x, p.y, p.z));
        hi = glm::max(hi, glm::vec3(p.x, p.y, p.z));
    }
}

}  // namespace

// Finds the colours to use in place of those the points now carry, or null when there is no such
// set. A saved set counts only if it has three bytes for each point: 1000 points need exactly
// 3000, and a set of another length is passed over. The pointer leads into the view's or the
// cloud's own storage, so it must not outlive a change there.
const std::vector<uint8_t>* SpectatorView::trueColours(const tolm::LoadedOctree& c) const {
    if (classState.coloursOn && classState.savedColours.size() == c.points.size() * 3) return &classState.savedColours;
    if (!c.colourBackup.empty() && c.colourBackup.size() == c.points.size() * 3) return &c.colourBackup;
    return nullptr;
}

bool tolm::movCloudUnchanged(const DetectionState& d, const AppServices& sv, size_t i) {
    const std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const MovJob& J = d.job;
    if (i >= J.ids.size() || i >= J.clouds.size() || i >= J.transforms.size()) return false;
    const int s = cloudSlotById(J.ids[i]);
    if (s < 0 || clouds[size_t(s)].cloud != J.clouds[i]) return false;
    const glm::dmat4& a = clouds[size_t(s)].transform;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::fabs(a[c][r] - J.transforms[i][c][r]) > 1e-9) return false;
    return true;
}

void tolm::movFinish(DetectionState& d, AppServices& sv, const std::string& message) {
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    MovJob& J = d.job;
    for (uint64_t id : J.lifted)
        if (const int s = cloudSlotById(id); s >= 0) reapplyPointFilters(s);
    J.lifted.clear();
    J.stage.store(0);
    J.clouds.clear();
    J.writes.clear();
    J.results.clear();
    J.unheld.clear();
    sv.shared.setStatus(message);
}

void tolm::movPump(DetectionState& d, AppServices& sv) {
    MovJob& J = d.job;
    if (!J.done.load()) return;
    // The join must come before landing: movLandDetection assigns a new thread to J.thread, and
    // assigning over a joinable std::thread ends the program. It also makes what the thread wrote
    // to J readable here.
    if (J.thread.joinable()) J.thread.join();
    // Cleared before landing, because landing the detection starts the writer on the same flags;
    // clearing it afterwards could wipe out the writer's own signal.
    J.done.store(false);
    if (J.stage.load() == 1)
        movLandDetection(d, sv);
    else
        movLandWriter(d, sv);
}

// Builds the new cloud in memory from the found points and hands it to the writer thread. The
// scans are only read here, so each early return leaves their points as they were.
void tolm::movLandDetection(DetectionState& d, AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const int& activeCloud = sv.activeCloud;
    const auto& cloudSlotById = sv.cloudSlotById;
    MovJob& J = d.job;
    const tolm::DetectWording& W = tolm::detectKindTexts(J.kind);
    const std::string title = W.title;
    if (!J.ok) {
        movFinish(d, sv, title + ": " + (J.summary.message.empty() ? "failed" : J.summary.message) + ".");
        return;
    }
    // All scans of the run are checked, also those where nothing was found. After this loop the
    // slot lookups below can index clouds without testing for a negative slot.
    for (size_t i = 0; i < J.ids.size(); ++i)
        if (!movCloudUnchanged(d, sv, i)) {
            movFinish(d, sv, title + ": a cloud of the bundle was moved, reloaded or closed while it ran -- nothing was changed; run it again.");
            return;
        }
    // total is an upper bound used to reserve memory: points hidden or taken out since the
    // detection are counted here but skipped in the copy.
    size_t total = 0;
    // The first scan with anything found gives the new cloud its origin, its shift and the path
    // its file name is chosen from.
    int first = -1;
    // Classes are kept only if each contributing scan has them. One scan without would leave
    // N.classes shorter than N.points, so then none are copied.
    bool allClasses = true;
    for (size_t i = 0; i < J.results.size() && i < J.clouds.size(); ++i) {
        const size_t unheld = i < J.unheld.size() ? J.unheld[i].places.size() : 0;
        if (J.results[i].pointIndices.empty() && unheld == 0) continue;
        total += J.results[i].pointIndices.size() + unheld;
        if (first < 0) first = int(i);
        allClasses = allClasses && J.clouds[i]->hasClasses();
    }
    if (first < 0) {
        char text[240];
        if (J.kind == tolm::kDetectFoliage)
            std::snprintf(text, sizeof text, "Detect foliage: no foliage found in the %s (%.1f s)%s.",
                          tolm::countedText(J.ids.size(), "cloud", "clouds").c_str(),
                          J.summary.seconds, J.passedOver ? "; some had no normals and were passed over" : "");
        else
            std::snprintf(text, sizeof text, "Detect moving objects: nothing moving found in the %zu clouds (%.1f s).",
                          J.ids.size(), J.summary.seconds);
        movFinish(d, sv, text);
        return;
    }
    auto made = std::make_shared<tolm::LoadedOctree>();
    tolm::LoadedOctree& N = *made;
    N.origin = J.clouds[size_t(first)]->origin;
    N.points.reserve(total);
    if (allClasses) N.classes.reserve(total);
    MovWrite w;
    bool records = true;
    // The box starts inside out, so the first point copied sets both corners.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (size_t i = 0; i < J.results.size() && i < J.clouds.size(); ++i) {
        const auto& found = J.results[i].pointIndices;
        if (found.empty() && (i >= J.unheld.size() || J.unheld[i].places.empty())) continue;
        const tolm::LoadedOctree& c = *J.clouds[i];
        const int s = cloudSlotById(J.ids[i]);
        const CloudSlot& slot = clouds[size_t(s)];
        const std::vector<uint8_t>* colours = nullptr;
        // The view's saved colours are asked for only when this scan is the active cloud. Other
        // scans fall back to their colour backup, then to the colours saved before residual
        // colouring, and with none of these a point keeps the colour it has.
        if (s == activeCloud) colours = view.trueColours(c);
        if (!colours && c.colourBackup.size() == c.points.size() * 3) colours = &c.colourBackup;
        if (!colours && slot.residualColoured && slot.residualColourSave.size() == c.points.size() * 3)
            colours = &slot.residualColourSave;
        // Within this loop d is the step from the scan's frame to the new cloud's and hides the
        // DetectionState of the same name. The origins are subtracted before the cast to float,
        // which keeps the small difference exact where they are large. With origins at x = 100 and
        // 90, d.x is 10 and a point at x = 2 lands at 12.
        const glm::vec3 d = glm::vec3(c.origin - N.origin);
        MovScanPoints taken;
        taken.id = J.ids[i];
        {
            std::shared_lock<std::shared_mutex> lk(c.positionsLock.mutex);
            for (uint32_t k : found) {
                // An index past the end or a point hidden since the detection is left out of both
                // the new cloud and taken.indices, so the later delete touches just what was
                // copied.
                if (k >= c.points.size() || tolm::pointHidden(c.points[k])) continue;
                tolm::OctreePoint p = c.points[k];
                p.x += d.x;
                p.y += d.y;
                p.z += d.z;
                if (colours) {
                    p.r = (*colours)[size_t(k) * 3];
                    p.g = (*colours)[size_t(k) * 3 + 1];
                    p.b = (*colours)[size_t(k) * 3 + 2];
                }
                N.points.push_back(p);
                if (allClasses) N.classes.push_back(c.classes[k]);
                taken.indices.push_back(k);
                lo = glm::min(lo, glm::vec3(p.x, p.y, p.z));
                hi = glm::max(hi, glm::vec3(p.x, p.y, p.z));
            }
        }
        // A reduced view's found points it does not hold, from its folder's records.
        std::vector<tolm::OctreePoint> asBuilt;
        // Called after the block above has released its lock, since the function locks the same
        // mutex again. Its points follow the held ones in N, the order in which the records are
        // appended below.
        if (i < J.unheld.size()) dlTakeUnheld(J.unheld[i], c, d, allClasses, N, taken.folder, asBuilt, lo, hi);
        // The new cloud's points keep their source records where every scan has them.
        const glm::dmat4 toSaved = tolm::savedFromSource(
            slot.renderMatrix(), c.origin, glm::dvec3(slot.shift[0], slot.shift[1], slot.shift[2]),
            false);  // real coordinates, as a save writes them
        // Once one append fails, records stays false and no later scan is tried.
        if (records && !taken.indices.empty())
            records = tolm::appendPointRecords(N.madeFrom, w.sourceToSaved, c, &taken.indices, toSaved);
        if (records && taken.folder.size() > 0)
            records = tolm::appendFolderRecords(N.madeFrom, w.sourceToSaved, c, taken.folder.places, asBuilt, toSaved);
        // A scan whose found points were all hidden or taken out meanwhile adds neither its
        // objects to the count nor an entry to delete from.
        if (!taken.indices.empty() || taken.folder.size() > 0) {
            w.objects += J.results[i].objects.size();
            w.scans.push_back(std::move(taken));
        }
    }
    // Source records are kept for the whole cloud or not at all: record k must belong to point k.
    // With 500 points and 480 records there is no telling which lack one, so both the records and
    // their transforms are dropped.
    if (!records || N.madeFrom.records.size() != N.points.size()) {
        N.madeFrom = tolm::SourceRecords{};
        w.sourceToSaved.clear();
    }
    // Possible although total was above zero, when each found point was skipped in the copy. The
    // bounds would still be inside out then.
    if (N.points.empty()) {
        movFinish(d, sv, title + ": the points were hidden or deleted meanwhile -- nothing was changed.");
        return;
    }
    N.boundsMin = lo;
    N.boundsMax = hi;
    N.centre = (lo + hi) * 0.5f;
    N.totalPoints = N.points.size();
    std::string path;
    if (!tolm::chooseDetectionPath(clouds[size_t(cloudSlotById(J.ids[size_t(first)]))].path, W, &path)) {
        movFinish(d, sv, title + ": every name from " + W.stem + ".las to " + W.stem + "_999.las is taken in the " + W.folder +
                  " folder -- nothing was changed; move or delete some of them.");
        return;
    }
    // Both counts are read before w is moved into J.writes, for the status text below.
    const size_t scans = w.scans.size();
    const uint64_t objects = w.objects;
    w.path = path;
    w.cloud = made;
    {
        const CloudSlot& f = clouds[size_t(cloudSlotById(J.ids[size_t(first)]))];
        w.shift = glm::dvec3(f.shift[0], f.shift[1], f.shift[2]);
    }
    J.writes.clear();
    J.writes.push_back(std::move(w));
    J.results.clear();
    J.unheld.clear();
    uint8_t rgba[4];
    dlKindColour(J.kind, rgba);
    tolm::ensureLayer(shared, W.layer, rgba);
    J.cancel.store(false);
    J.progress.store(0.0f);
    // The stage must be 2 before the thread starts, as movPump uses it to send the finished job to
    // movLandWriter instead of landing a detection again.
    J.stage.store(2);
    J.setMessage(std::string("Writing ") + W.phrase + "...");
    J.running.store(true);
    char text[600];
    std::snprintf(text, sizeof text, "%s: %llu %s (%zu points) in %zu scans -- writing them to %s...", W.title,
                  static_cast<unsigned long long>(objects), W.units, made->points.size(), scans, path.c_str());
    shared.setStatus(text);
    // Gives up this function's hold on the cloud, after its last use for the point count above; N
    // refers to the same object and must not be used from here on.
    made.reset();
    try {
        J.thread = std::thread([&J] { tolm::runDetectionWriter(J); });
    } catch (const std::system_error&) {
        J.running.store(false);
        movFinish(d, sv, title + ": the new cloud could not be written: no thread available -- nothing was changed.");
    }
}

// Takes the points out of their scans and opens the written file. Cancel, a failed write and a
// changed scan are all ruled out before the first delete, so the run changes all its scans or
// none.
void tolm::movLandWriter(DetectionState& d, AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const int& activeCloud = sv.activeCloud;
    const auto& cloudSlotById = sv.cloudSlotById;
    MovJob& J = d.job;
    const tolm::DetectWording& W = tolm::detectKindTexts(J.kind);
    const std::string title = W.title;
    const bool haveRecord = !J.writes.empty();
    // r points into J.writes, which movFinish clears, so it may be read only up to that call.
    const MovWrite* r = haveRecord ? &J.writes.front() : nullptr;
    if (J.cancel.load()) {
        movFinish(d, sv, title + ": cancelled -- nothing was changed" +
                  (r && r->written ? std::string("; the file already written stays in the ") + W.folder + " folder." : "."));
        return;
    }
    if (!r || !r->written) {
        movFinish(d, sv, title + ": the new cloud could not be written" + (r && !r->error.empty() ? ": " + r->error : "") +
                  " -- nothing was changed.");
        return;
    }
    const std::string path = r->path;
    for (const MovScanPoints& e : r->scans) {
        // Scans that gave no points have no entry, so an entry's position is not its index in the
        // run. With ids 7, 9, 12 and entries for 7 and 12, the second entry is index 2.
        const auto at = std::find(J.ids.begin(), J.ids.end(), e.id);
        if (at == J.ids.end() || !movCloudUnchanged(d, sv, size_t(at - J.ids.begin()))) {
            movFinish(d, sv, title + ": a cloud of the bundle was moved, reloaded or closed while the new cloud was written -- "
                              "nothing was changed (" + dlFileName(path) + " stays in the " + W.folder + " folder).");
            return;
        }
    }
    uint8_t rgba[4];
    dlKindColour(J.kind, rgba);
    tolm::ensureLayer(shared, W.layer, rgba);
    size_t hidden = 0;
    for (const MovScanPoints& e : r->scans) {
        const int s = cloudSlotById(e.id);
        tolm::LoadedOctree& c = *clouds[size_t(s)].cloud;
        size_t before = 0, after = 0;
        // Counts the folder records taken plus those of this scan's found points that are hidden.
        // The lock ends with the lambda's call, so it is not held during deleteIndices.
        auto takenNow = [&] {
            std::shared_lock<std::shared_mutex> lk(c.positionsLock.mutex);
            size_t n = c.folderTaken ? c.folderTaken->size() : 0;
            for (uint32_t k : e.indices) n += k < c.points.size() && tolm::pointHidden(c.points[k]);
            return n;
        };
        before = takenNow();
        view.deleteIndices(shared, c, e.id, s == activeCloud, e.indices, &e.folder);
        after = takenNow();
        // The difference counts only what this delete took: with 20 already gone before and 520
        // after, 500 are reported.
        hidden += after - before;
    }
    sv.openCloudOnLayer(path, W.layer);
    const uint64_t objects = r->objects;
    const size_t scans = r->scans.size();
    char text[700];
    std::snprintf(text, sizeof text,
                  "%s: %llu %s, %zu points from %zu scan%s moved into one new cloud, %s, on the %s layer. Each scan keeps "
                  "them as one delete -- select it and Shift+Del puts them back; or select points of the new cloud and "
                  "Point cloud edit > Select points > Restore to their scans.%s",
                  W.title, static_cast<unsigned long long>(objects), objects == 1 ? W.unit : W.units, hidden, scans,
                  scans == 1 ? "" : "s", dlFileName(path).c_str(), W.layer,
                  J.kind == tolm::kDetectFoliage && J.passedOver > 0
                      ? " Some clouds had no normals and were passed over (View 3D > Compute normals)."
                      : "");
    // What the scans' files disagree on and the new file leaves out.
    movFinish(d, sv, r->notKept.empty() ? std::string(text) : std::string(text) + " Not kept: " + r->notKept + ".");
}
