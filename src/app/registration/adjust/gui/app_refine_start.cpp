// Starting Refine bundle V1, V2 or V3 on one bundle with the window's settings, and the pump
// that lands a V2 or V3 result: one undo group, the staying and locked clouds untouched, and a
// cloud moved, closed or reloaded while the job ran refuses the whole result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <shared_mutex>
#include <unordered_map>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/station_file.h"
#include "cloudstore/whole_cloud.h"
#include "formats/scan_grid_query.h"
#include "registration/adjust/dense_solve.h"
#include "registration/workflow/refine_samples.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "project/settings_copies.h"
#include "registration/adjust/gui/refine.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// The reference's points a Refine V3 fits the scans to, at most.
constexpr uint64_t kRefineReferencePoints = 40000000;

// The bundle of a cloud, its clouds in slot order and the one that stays.
struct RsBundle {
    // Indices into the clouds list, rising, and only of slots whose cloud is loaded. They hold as
    // long as no slot is added or removed, so a running job is tracked by cloud ids instead.
    std::vector<int> slots;
    std::unordered_map<uint64_t, int> position;  // cloud id -> index in slots
    // Cloud id; 0 stands for none.
    uint64_t staying = 0;
};

// Finds the bundle holding the cloud and fills out with its loaded members. It expects an empty
// out, since it appends. False means the cloud is in no bundle, has no slot, or no member is
// loaded; a bundle of one still returns true, so callers test the size themselves.
bool rsBundleOf(const tolm::RegRunLink& rl, const tolm::AppServices& a, uint64_t cloudId, RsBundle& out) {
    std::unordered_map<uint64_t, int> bundleOf;
    std::vector<std::vector<uint64_t>> lists;
    std::vector<int> numbers;
    a.computeBundles(bundleOf, lists, numbers);
    const auto it = bundleOf.find(cloudId);
    if (it == bundleOf.end() || a.cloudSlotById(cloudId) < 0) return false;
    const std::vector<uint64_t>& ids = lists[size_t(it->second)];
    // Links per cloud, counting those with both ends in this bundle. For links A-B and B-C the
    // counts are A 1, B 2, C 1, so B is the one that stays.
    std::unordered_map<uint64_t, int> links;
    for (const auto& l : a.bundleLinks)
        if (std::count(ids.begin(), ids.end(), l.idA) && std::count(ids.begin(), ids.end(), l.idB))
            ++links[l.idA], ++links[l.idB];
    int best = -1;
    for (int k = 0; k < int(a.clouds.size()); ++k) {
        const tolm::CloudSlot& s = a.clouds[size_t(k)];
        if (!s.cloud || !std::count(ids.begin(), ids.end(), s.id)) continue;
        // Taken before the push, so the size is the index the slot is about to get.
        out.position[s.id] = int(out.slots.size());
        out.slots.push_back(k);
        // The strict comparison leaves a tie with the lower slot, so the choice does not depend on
        // the order of the links.
        if (best < 0 || links[s.id] > links[a.clouds[size_t(best)].id]) best = k;
    }
    if (best >= 0) out.staying = a.clouds[size_t(best)].id;
    // A cloud fixed by the user outranks the most connected one, but only if it is a loaded member
    // of this bundle.
    if (rl.regFixedCloud && out.position.count(rl.regFixedCloud)) out.staying = rl.regFixedCloud;
    return !out.slots.empty();
}

// Gives positions within the bundle's slots, not cloud ids or slot numbers. V2 and V3 use them as
// they are, because their inputs are filled in the same order; V1 turns them into ids. Links to a
// cloud outside the bundle or not loaded are dropped, and two links between the same pair give the
// neighbour twice.
std::vector<int> rsNeighbours(const tolm::AppServices& a, const RsBundle& b, uint64_t id) {
    std::vector<int> out;
    for (const auto& l : a.bundleLinks) {
        uint64_t other = 0;
        if (l.idA == id) other = l.idB;
        else if (l.idB == id) other = l.idA;
        else continue;
        const auto it = b.position.find(other);
        if (it != b.position.end()) out.push_back(it->second);
    }
    return out;
}

}  // namespace

// Returns the reason the refine cannot start, as text for the user, or an empty string when it
// can. It judges the cloud in refineBundleCloud, so that must be set first. The tests run from a
// missing bundle over other running work to the question whether any cloud is free to move.
std::string tolm::refineBundleBlocker(RefineState& rs, RegRunLink& rl, AppServices& sv) {
    auto& refineBundleCloud = rs.refineBundleCloud;
    auto& bundleRefineJob = rs.bundleRefineJob;
    auto& refineJob = rs.refineJob;
    auto& refineV3Reference = rs.refineV3Reference;
    auto& refineEngine = rs.refineEngine;
    auto& regBatchActive = rl.regBatchActive;
    auto& regGlobalStage = rl.regGlobalStage;
    const bool& guidedActive = rl.guidedActive;
    auto& clouds = sv.clouds;
    auto& loader = sv.loader;
    auto& vrRunning = sv.vrRunning;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& saveLasRunning = sv.saveLasRunning;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    const int own = cloudSlotById(refineBundleCloud);
    if (own < 0 || !clouds[size_t(own)].cloud)
        return "That bundle is gone -- open this window again from a bundle's menu in Layers.";
    RsBundle b;
    if (!rsBundleOf(rl, sv, refineBundleCloud, b) || b.slots.size() < 2)
        return "No bundle: '" + clouds[size_t(own)].name +
               "' has no connection to another cloud. Register the clouds first (Global register, Register and "
               "solve or Guided registration): their links make the bundle that is refined here.";
    if (bundleRefineJob.running.load() || refineJob.running.load()) return "A refine runs already.";
    if (loader.busy.load() || saveLasRunning()) return "Not while a cloud loads or saves.";
    if (vrRunning) return "Not while VR runs.";
    if (regBatchActive || regGlobalStage != 0 || guidedActive)
        return "Not while another registration (also a guided one) is running.";
    // Which clouds may move: not a locked one, not the one that stays (a reference outside the
    // bundle holds it instead), and for V3 only a scan with its scanner position.
    const int refSlot = refineV3Reference ? cloudSlotById(refineV3Reference) : -1;
    // A reference counts for V3 (engine 2) alone, and only from outside the bundle. A member
    // chosen as reference is ignored here, and the staying cloud holds the bundle as usual.
    const bool withRef = refineEngine == 2 && refSlot >= 0 && !b.position.count(refineV3Reference);
    int locked = 0, noStation = 0, free = 0;
    for (int k : b.slots) {
        const CloudSlot& s = clouds[size_t(k)];
        double st[3];
        // Each cloud is counted under the first reason that fits, the lock first. Example for V3
        // without a reference: one cloud locked, one staying and one without a scanner position
        // leave free at 0, and the refine is refused with three reasons.
        if (s.pose.transformLocked)
            ++locked;
        else if (!withRef && s.id == b.staying)
            continue;
        else if (refineEngine == 2 && !cloudStationWorld(s, st))
            ++noStation;
        else
            ++free;
    }
    // One movable cloud is enough; the others then serve as fixed partners.
    if (free > 0) return {};
    const int k = cloudSlotById(b.staying);
    std::string why = "No cloud of the bundle can move: ";
    std::vector<std::string> parts;
    if (locked > 0)
        parts.push_back(std::to_string(locked) + (locked == 1 ? " is locked (its Transform)" : " are locked (their Transform)"));
    // A staying cloud that is also locked was already counted among the locked ones, so it is not
    // named a second time.
    if (!withRef && k >= 0 && !clouds[size_t(k)].pose.transformLocked)
        parts.push_back("'" + clouds[size_t(k)].name + "' stays (the fixed or most connected cloud)");
    if (noStation > 0)
        parts.push_back(std::to_string(noStation) + (noStation == 1 ? " has" : " have") +
                        " no scanner position (an E57 scan's own, or " + tolm::stationFileAbout() + ")");
    // Three reasons read "a, b and c" and two read "a and b"; the last one is joined with "and".
    for (size_t i = 0; i < parts.size(); ++i) why += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    if (locked > 0) why += ". Unlock the clouds to be refined (Layers: the bundle's or each cloud's lock box)";
    return why + ".";
}

// Starts the engine chosen in the window: 0 is V1, 1 is V2, 2 is V3. Each branch builds one input
// per cloud in the order of the bundle's slots and hands it to a job, so that neighbours,
// corrections and result rows can be matched by index. A refusal or a failed start is told in the
// status line.
void tolm::startRefineBundle(RefineState& rs, RegRunLink& rl, AppServices& sv, uint64_t cloudId) {
    auto& refineBundleCloud = rs.refineBundleCloud;
    auto& bundleRefineJob = rs.bundleRefineJob;
    auto& bundleRefineIds = rs.bundleRefineIds;
    auto& bundleRefineStart = rs.bundleRefineStart;
    auto& bundleRefineLoads = rs.bundleRefineLoads;
    auto& refineEngine = rs.refineEngine;
    auto& refineStaying = rs.refineStaying;
    auto& refineStartTransforms = rs.refineStartTransforms;
    auto& refineStartLoads = rs.refineStartLoads;
    auto& refineResults = rs.refineResults;
    auto& refineV1FromWindow = rs.refineV1FromWindow;
    auto& refineJob = rs.refineJob;
    auto& refineV2Points = rs.refineV2Points;
    auto& refineV2Cell = rs.refineV2Cell;
    auto& refineV2Angle = rs.refineV2Angle;
    auto& refineV2Distance = rs.refineV2Distance;
    auto& refineV2Overlap = rs.refineV2Overlap;
    auto& refineV2Rounds = rs.refineV2Rounds;
    auto& refineV2Complex = rs.refineV2Complex;
    auto& refineV3Reference = rs.refineV3Reference;
    auto& refineV3Tilt = rs.refineV3Tilt;
    auto& reg = rl.reg;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& analysis = sv.analysis;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    const auto& cloudSlotById = sv.cloudSlotById;
    // Set before the check, because the blocker reads the bundle's cloud from the state.
    refineBundleCloud = cloudId;
    if (const std::string why = tolm::refineBundleBlocker(rs, rl, sv); !why.empty()) {
        shared.setStatus("Refine bundle: " + why);
        return;
    }
    RsBundle b;
    if (!rsBundleOf(rl, sv, cloudId, b) || b.slots.size() < 2) return;
    // The blocker has seen that no job runs, so this only collects the finished thread before its
    // lists are refilled.
    bundleRefineJob.join();
    bundleRefineIds.clear();
    bundleRefineStart.clear();
    bundleRefineLoads.clear();
    // Three lists of equal length and order: id, pose and loaded cloud at the start. The pump
    // compares them with the clouds as they are when the result lands, and applies correction i to
    // id i.
    for (int k : b.slots) {
        bundleRefineIds.push_back(clouds[size_t(k)].id);
        bundleRefineStart.push_back(clouds[size_t(k)].transform);
        // Held weakly, so a cloud closed meanwhile can be freed. A reload makes another object
        // under the same id, which this shows and the id alone would not.
        bundleRefineLoads.push_back(clouds[size_t(k)].cloud);
    }
    // The points as they stand, the display filters' hidden points included; every point of
    // the cloud's folder, whatever the view holds. use(cloud, held): held is a reduced view's
    // held points (its whole folder is read on the job's thread), else null.
    auto pointsOf = [&](int k, auto&& use) {
        std::vector<tolm::LoadedOctree*> lifted;
        tolm::liftPointFilters(lifted, clouds[size_t(k)].cloud.get());
        use(*clouds[size_t(k)].cloud, tolm::heldPointsOf(*clouds[size_t(k)].cloud, refineEngine == 1));
        for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
    };
    std::string error;
    if (refineEngine == 0) {
        auto in = std::make_shared<std::vector<tolm::MwIn>>();
        for (int k : b.slots) {
            const CloudSlot& s = clouds[size_t(k)];
            tolm::MwIn m;
            m.id = s.id;
            pointsOf(k, [&](const tolm::LoadedOctree& c, std::shared_ptr<tolm::LoadedOctree> held) {
                // Without held points the samples are drawn at once. Otherwise the gatherer owns a
                // share of the held copy, which keeps it alive until the job calls it; it must not
                // refer to m, which is moved into the list below.
                if (!held) return tolm::drawRefineV1Points(c, m.points);
                m.gather = [held](std::vector<float>& xyz) { tolm::drawRefineV1Points(*tolm::wholeCloudOrView(held), xyz); };
            });
            // Unlike V3, this engine takes no outside reference, so the staying cloud is always
            // fixed along with the locked ones.
            m.fixed = s.id == b.staying || s.pose.transformLocked;
            // This engine names neighbours by cloud id, so the position is led through the slot
            // back to the id.
            for (int j : rsNeighbours(sv, b, s.id)) m.neighbours.push_back(clouds[size_t(b.slots[size_t(j)])].id);
            double st[3];
            if (cloudStationWorld(s, st)) m.station = glm::dvec3(st[0], st[1], st[2]);
            in->push_back(std::move(m));
        }
        tolm::MultiwayOptions o;
        // The levelled setting applies only together with registration engine 0; with another
        // engine chosen it is ignored.
        o.levelled = reg.engine == 0 && reg.levelled;
        o.rounds = std::clamp(reg.mwRounds, 1, 200);
        // The floor keeps a zero or negative setting from closing the gate altogether. The Huber
        // width follows as a quarter of it: a gate of 0.02 gives 0.005, and the smallest gate
        // gives 0.00125.
        o.gate = std::max(double(reg.mwGate), 0.005);
        o.huber = o.gate * 0.25;
        o.convergence = 1e-6;
        o.normalGate = 0.5;
        o.voxel = std::max(double(reg.mwVoxel), 0.005);
        o.cap = uint64_t(std::clamp(reg.mwBudget, 1000, 2000000));
        // Kept for the landing of a V1 result, which runs through refineJob and not through the
        // bundle job's pump.
        refineStaying = b.staying;
        refineStartTransforms = bundleRefineStart;
        refineStartLoads = bundleRefineLoads;
        refineResults = tolm::RefineResults{};
        // The flag marks the coming result as this window's, so refineV1Landed takes it up. A
        // failed start leaves it false, and results of other V1 runs are then passed over.
        refineV1FromWindow = refineJob.startMultiway(in, o, &error);
        if (!refineV1FromWindow) shared.setStatus("Refine bundle: " + error + ".");
        return;
    }
    if (refineEngine == 1) {
        auto in = std::make_shared<std::vector<tolm::pr::CloudIn>>();
        // Points per cloud, held between 10000 and 20000000: a setting of 5000 reads 10000.
        const uint64_t budget = uint64_t(std::max(10000, std::clamp(refineV2Points, 10000, 20000000)));
        for (int k : b.slots) {
            const CloudSlot& s = clouds[size_t(k)];
            tolm::pr::CloudIn c;
            c.id = s.id;
            c.fixed = s.id == b.staying || s.pose.transformLocked;
            pointsOf(k, [&](const tolm::LoadedOctree& cloud, std::shared_ptr<tolm::LoadedOctree> held) {
                if (!held) return tolm::drawRefineV2Points(cloud, budget, c.xyz, c.normals);
                // The gatherer fills the input handed to it, since c itself will have been moved
                // into the list by then. It carries its own copies of held and budget, as this
                // function has returned when the job's thread runs it.
                c.gather = [held, budget](tolm::pr::CloudIn& in) {
                    tolm::drawRefineV2Points(*tolm::wholeCloudOrView(held), budget, in.xyz, in.normals);
                };
            });
            double st[3];
            c.hasStation = cloudStationWorld(s, st);
            if (c.hasStation) c.station = glm::dvec3(st[0], st[1], st[2]);
            // Positions in the bundle's slots, which are also the positions in this input list,
            // because each slot adds exactly one entry.
            c.neighbours = rsNeighbours(sv, b, s.id);
            in->push_back(std::move(c));
        }
        tolm::pr::Options o;
        o.densityNeighbours = std::clamp(analysis.spec2dDensK, 3, 64);
        o.normalNeighbours = std::clamp(analysis.spec2dNcfK, 3, 64);
        o.nearDrop = analysis.spec2dGcfNear;
        o.farDrop = analysis.spec2dGcfFar;
        o.minConfidence = analysis.spec2dMsMinConf;
        o.angleTolerance = analysis.spec2dMsTol;
        o.planeDistance = analysis.spec2dMsPlaneTol;
        o.smallestGroup = analysis.spec2dMsMinPct;
        // The setting is a percentage and the option a share: 80 becomes 0.8, and anything below
        // 50 becomes 0.5.
        o.fitShare = std::clamp(analysis.spec2dMsKeep, 50.0f, 100.0f) / 100.0f;
        o.quadMargin = analysis.spec2dMsMargin;
        o.imageBand = analysis.spec2dMsBand;
        o.cell = std::clamp(refineV2Cell, 0.01f, 2.0f);
        o.matchAngle = std::clamp(refineV2Angle, 0.5f, 45.0f);
        o.matchDistance = std::clamp(refineV2Distance, 0.005f, 5.0f);
        o.minOverlap = std::clamp(refineV2Overlap, 0.0f, 1000.0f);
        o.rounds = std::clamp(refineV2Rounds, 1, 100);
        o.levelled = reg.engine == 0 && reg.levelled;
        // A fifth of the match distance, but at least 0.002. A distance of 0.05 gives 0.01; the
        // smallest, 0.005, would give 0.001 and is raised to 0.002. It reads o.matchDistance, so
        // that has to be clamped first.
        o.huberDistance = std::max(double(o.matchDistance) / 5.0, 0.002);
        o.useComplex = refineV2Complex;
        o.complexVoxel = std::clamp(analysis.spec2dMsCxCell, 0.01f, 2.0f);
        o.complexMinPatch = std::max(10, analysis.spec2dMsCxMinPts);
        o.complexSpread = std::clamp(analysis.spec2dMsCxSpread, 0.0f, 0.5f);
        if (!bundleRefineJob.startV2(in, o, &error)) shared.setStatus("Refine bundle V2: " + error + ".");
        return;
    }
    auto in = std::make_shared<std::vector<tolm::sr::ScanIn>>();
    const int refSlot = refineV3Reference ? cloudSlotById(refineV3Reference) : -1;
    // A reference without points cannot hold anything, so it counts as none and the staying cloud
    // is fixed in its place.
    const bool withRef = refSlot >= 0 && !b.position.count(refineV3Reference) && !clouds[size_t(refSlot)].cloud->points.empty();
    int noStation = 0;
    for (int k : b.slots) {
        const CloudSlot& s = clouds[size_t(k)];
        // With a reference the staying cloud may move like the others, since the reference holds
        // the bundle. A locked cloud is fixed either way.
        tolm::sr::ScanIn c = tolm::refineV3Scan(rs, sv, s, s.pose.transformLocked || (!withRef && s.id == b.staying));
        noStation += c.hasStation ? 0 : 1;
        c.neighbours = rsNeighbours(sv, b, s.id);
        in->push_back(std::move(c));
    }
    // Stays null without a reference, and is passed to the job like that.
    std::shared_ptr<tolm::sr::RefIn> ref;
    if (withRef) {
        ref = std::make_shared<tolm::sr::RefIn>();
        // A reduced reference's whole folder is read on the job's thread.
        pointsOf(refSlot, [&](const tolm::LoadedOctree& c, std::shared_ptr<tolm::LoadedOctree> held) {
            if (!held) return tolm::drawReferencePoints(c, kRefineReferencePoints, ref->xyz);
            // Fills the reference it is given instead of capturing ref, which would make the
            // object own itself and never be freed.
            ref->gather = [held](tolm::sr::RefIn& r) {
                tolm::drawReferencePoints(*tolm::wholeCloudOrView(held), kRefineReferencePoints, r.xyz);
            };
        });
    }
    const tolm::sr::Options o =
        tolm::refineV3Options(rs, reg.engine == 0 && reg.levelled && !refineV3Tilt && !withRef, 0);
    refineResults = tolm::RefineResults{};
    if (!bundleRefineJob.startV3(in, ref, o, &error)) {
        shared.setStatus("Refine bundle V3: " + error + ".");
        return;
    }
    shared.setStatus(std::string("Refine V3 started on ") + std::to_string(b.slots.size()) + " scans" +
                     (noStation ? " (some without a scanner position: they stay too)" : "") + ".");
}

// One scan of a Refine V3 (the window's or the one ending a road): with a scanner position it
// brings its samples on the scan grid of its whole folder, the hidden points too.
tolm::sr::ScanIn tolm::refineV3Scan(RefineState& rs, AppServices& sv, const CloudSlot& s, bool fixed, const glm::dvec3* scanner) {
    auto& refineV3Points = rs.refineV3Points;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    // The samples come by one of two ways: a fully loaded cloud is sampled here and now, a reduced
    // one gets a gatherer that samples later. Pose-free data only: the caller adds the neighbours.
    tolm::sr::ScanIn c;
    c.id = s.id;
    c.fixed = fixed;
    double st[3];
    if (scanner) {
        // A caller that gives a scanner overrides the cloud's own. A position that is not finite
        // in x says that there is none, and the cloud's own is not tried instead.
        c.hasStation = std::isfinite(scanner->x);
        c.station = *scanner;
    } else if ((c.hasStation = cloudStationWorld(s, st))) {
        c.station = glm::dvec3(st[0], st[1], st[2]);
    }
    // Without a scanner position there is no grid to sample on, so the scan goes in without
    // points.
    if (!c.hasStation) return c;
    // At least 100000 points, however low the setting.
    const uint64_t target = uint64_t(std::max(refineV3Points, 100000));
    if (tolm::cloudIsReduced(*s.cloud)) {
        // A reduced view: sampled on the scan grid of every point of its folder, its held points
        // copied (under the cloud's lock, the hidden ones at their places) and the folder read on
        // the job's thread, so the start waits for neither.
        c.gather = [view = s.cloud, target](tolm::sr::ScanIn& in) {
            std::shared_ptr<tolm::LoadedOctree> held;
            {
                // Held only while the points are copied, in the inner block. Reading the whole
                // folder comes after it is released, so that long read does not keep writers of
                // the positions waiting.
                std::shared_lock<std::shared_mutex> lock(view->positionsLock.mutex);
                held = tolm::heldPointsOf(*view);
                // The hidden points are shown in the copy, so the view's own filters are left
                // alone.
                if (held) tolm::showFilteredIn(*view, *held);
            }
            // If nothing was copied, the scan is left without samples.
            if (held)
                tolm::sg::sampleOnGrid(*tolm::wholeCloudOrView(held), target, in.xyz, in.cells, &in.gridWidth,
                                       &in.gridHeight);
        };
        return c;
    }
    std::vector<tolm::LoadedOctree*> lifted;
    // Lifted on the caller's thread and hidden again right after the sampling, so the view ends up
    // with the same points hidden as before.
    tolm::liftPointFilters(lifted, s.cloud.get());
    tolm::sg::sampleOnGrid(*s.cloud, target, c.xyz, c.cells, &c.gridWidth, &c.gridHeight);
    for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
    return c;
}

// The Refine bundle window's V3 settings; minSamples raises its samples a scan.
tolm::sr::Options tolm::refineV3Options(const RefineState& rs, bool levelled, int32_t minSamples) {
    auto& refineV3NearDrop = rs.refineV3NearDrop;
    auto& refineV3Samples = rs.refineV3Samples;
    auto& refineV3Levels = rs.refineV3Levels;
    auto& refineV3Gate = rs.refineV3Gate;
    auto& refineV3Rounds = rs.refineV3Rounds;
    auto& refineV3RefWeight = rs.refineV3RefWeight;
    tolm::sr::Options o;
    // The window's values are clamped here, so whichever caller builds the options gets usable
    // ranges.
    o.nearDrop = std::clamp(double(refineV3NearDrop), 0.0, 50.0);
    o.levelled = levelled;
    // The larger of the two counts, then clamped: 2000 in the window with a minimum of 8000 gives
    // 8000, and a minimum of 0 changes nothing.
    o.samplesPerScan = std::clamp(std::max(refineV3Samples, minSamples), 500, 100000);
    o.levels = std::clamp(refineV3Levels, 1, 5);
    o.coarsestGate = std::clamp(double(refineV3Gate), 0.02, 5.0);
    o.roundsPerLevel = std::clamp(refineV3Rounds, 1, 100);
    o.referenceWeight = std::clamp(double(refineV3RefWeight), 0.01, 1000.0);
    return o;
}

// Does nothing until the bundle job is done, then lands its result once. It runs through these
// stages: a failed job, the check that the clouds are as they were at the start, the rows and
// summary, the refusal of an unsupported final refine, and at last the poses. Each early return
// comes before the first pose is set, so a result is refused as a whole.
void tolm::refineBundlePump(RefineState& rs, RegRunLink& rl, AppServices& sv) {
    auto& bundleRefineJob = rs.bundleRefineJob;
    auto& refineResults = rs.refineResults;
    auto& bundleRefineIds = rs.bundleRefineIds;
    auto& bundleRefineLoads = rs.bundleRefineLoads;
    auto& bundleRefineStart = rs.bundleRefineStart;
    auto& finalRefineV3Pending = rl.finalRefineV3Pending;
    auto& solveStepTopsHistory = rl.solveStepTopsHistory;
    auto& regSolveUndoGroup = rl.regSolveUndoGroup;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    auto& regPreSolvePoses = sv.regPreSolvePoses;
    auto& farOriginNotice = sv.farOriginNotice;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    if (!bundleRefineJob.done.load()) return;
    // The thread is joined before its report is read, and done is cleared so the next call does
    // not land the same result again.
    bundleRefineJob.join();
    bundleRefineJob.done = false;
    const bool v2 = bundleRefineJob.isV2.load();
    tolm::RefineResults res;
    res.present = true;
    res.isV2 = v2;
    res.isV3 = !v2;
    res.ok = bundleRefineJob.ok;
    const char* title = v2 ? "Refine V2" : "Refine V3";
    // Correction i belongs to bundleRefineIds[i], so both loops below add an entry for each cloud,
    // also for one that did not move.
    std::vector<glm::dmat4> corrections;
    if (!res.ok) {
        res.summary = std::string(title) + " failed: " +
                      (v2 ? bundleRefineJob.v2Report.message : bundleRefineJob.v3Result.error) + ".";
        // While a solve waits for its final refine the status line is left to that solve; the
        // summary still reaches it through the results.
        if (!finalRefineV3Pending) shared.setStatus(res.summary);
        refineResults = std::move(res);
        return;
    }
    for (size_t i = 0; i < bundleRefineIds.size(); ++i) {
        const int k = cloudSlotById(bundleRefineIds[i]);
        if (k < 0) continue;
        const CloudSlot& s = clouds[size_t(k)];
        // The correction was computed from the start pose, so it fits no other. The matrices are
        // compared exactly: even a tiny move in the meantime refuses the result, and so does a
        // reload in place.
        const bool same = i < bundleRefineLoads.size() && bundleRefineLoads[i].lock() == s.cloud &&
                          i < bundleRefineStart.size() && s.transform == bundleRefineStart[i];
        if (!same) {
            res.ok = false;
            res.summary = std::string(title) +
                          ": a cloud of the bundle was moved, reloaded or closed while it ran -- nothing was changed; "
                          "run it again.";
            if (!finalRefineV3Pending) shared.setStatus(res.summary);
            refineResults = std::move(res);
            return;
        }
    }
    // Names are looked up when the result lands, so a cloud renamed meanwhile shows its present
    // name, and one without a slot shows a question mark.
    auto nameOf = [&](size_t i) {
        const int k = i < bundleRefineIds.size() ? cloudSlotById(bundleRefineIds[i]) : -1;
        return k >= 0 ? clouds[size_t(k)].name : std::string("?");
    };
    size_t n = bundleRefineIds.size();
    if (v2) {
        const tolm::pr::Report& r = bundleRefineJob.v2Report;
        // Bounded by both lists, so a report with fewer clouds than were sent leaves the rest
        // without row or correction.
        for (size_t i = 0; i < n && i < r.clouds.size(); ++i) {
            const tolm::pr::CloudOut& c = r.clouds[i];
            RefineRow row;
            row.name = nameOf(i);
            row.planes = int(c.planes);
            row.matches = int(c.matches);
            row.complexSurfaces = int(c.complexSurfaces);
            row.complexFitted = c.complexFitted;
            row.count = c.samples;
            row.rmsBefore = c.rmsBefore;
            row.rmsAfter = c.rmsAfter;
            row.moved = c.moved;
            row.turned = c.turned;
            row.freeDirections = c.freeDirections;
            // A cloud counts as staying only if its correction is exactly the identity and there
            // is nothing to say about it. An unmoved cloud with a note is not marked so, and the
            // note remains visible.
            row.stays = c.correction == glm::dmat4(1.0) && c.freeDirections.empty();
            res.rows.push_back(row);
            corrections.push_back(c.correction);
        }
        char text[400];
        // The RMS values are in metres and shown in millimetres: 0.0042 reads 4.2. A text longer
        // than the buffer is cut, not overrun.
        std::snprintf(text, sizeof text,
                      "Refine V2: %d plane matches, RMS %.1f -> %.1f mm over %llu samples, %d round%s, %.1f s.", r.matches,
                      r.rmsBefore * 1000.0, r.rmsAfter * 1000.0, (unsigned long long)r.samplesAfter, r.rounds,
                      r.rounds == 1 ? "" : "s", r.seconds);
        res.summary = text;
        if (const std::string note = tolm::unsupportedMovesNote(res.rows); !note.empty()) res.summary += " " + note;
    } else {
        const tolm::sr::Result& r = bundleRefineJob.v3Result;
        // Judged by the points the job really used, not by the reference chosen in the window,
        // which may have changed since the start.
        res.withReference = r.referencePoints > 0;
        for (size_t i = 0; i < n && i < r.scans.size(); ++i) {
            const tolm::sr::ScanResult& c = r.scans[i];
            RefineRow row;
            row.name = nameOf(i);
            row.count = c.correspondences;
            row.rmsBefore = c.rmsBefore;
            row.rmsAfter = c.rmsAfter;
            row.moved = c.moved;
            row.turned = c.turned;
            row.reach = c.reach;
            row.moveMisfit = c.moveMisfit;
            row.moveMisfitWithPartners = c.moveMisfitWithPartners;
            // V3 has no list of free directions; its status text takes that column.
            row.freeDirections = c.status;
            row.stays = c.correction == glm::dmat4(1.0) && c.status.empty();
            row.pointsRead = c.points;
            row.pointsKept = c.kept;
            row.cleanNormals = c.cleanNormals;
            row.imageWidth = c.imageWidth;
            row.imageHeight = c.imageHeight;
            row.imageStep = c.stepDeg;
            row.scanGrid = c.fromScanGrid;
            row.referencePairs = c.referenceCorrespondences;
            row.referenceRmsBefore = c.referenceRmsBefore;
            row.referenceRmsAfter = c.referenceRmsAfter;
            res.rows.push_back(row);
            corrections.push_back(c.correction);
        }
        // The pair's ends are positions in the job's input, the same order as bundleRefineIds,
        // which is what nameOf expects.
        for (const tolm::sr::PairCount& p : r.pairs)
            res.pairs.push_back({nameOf(size_t(p.a)), nameOf(size_t(p.b)), p.before, p.after});
        const int weak = tolm::weakConnectionCount(res.pairs);
        // Stays empty when no connection is weak, so the summary can take it in without a
        // condition.
        char clause[96] = "";
        if (weak > 0)
            std::snprintf(clause, sizeof clause, "; %d connection%s with next to no shared surface (see below)", weak,
                          weak == 1 ? "" : "s");
        char text[400];
        std::snprintf(text, sizeof text,
                      "Refine V3: RMS %.1f -> %.1f mm over %llu surface pairs, %d round%s, %.1f s%s.", r.rmsBefore * 1000.0,
                      r.rmsAfter * 1000.0, (unsigned long long)r.correspondencesAfter, r.rounds, r.rounds == 1 ? "" : "s",
                      r.seconds, clause);
        res.summary = text;
        if (const std::string note = tolm::unsupportedMovesNote(res.rows); !note.empty()) res.summary += " " + note;
    }
    // The refine that ends a road is no request of the user's: where it moves a scan beyond what
    // its fit supports (a robot's noisy corridor scans, 72 mm on a 15 mm misfit), it is not
    // taken and the clouds stay where the solve put them -- unless those scans moved as a block
    // whose move the fit read (refineBlockMoveRead).
    if (int unsupported = 0; finalRefineV3Pending && !v2) {
        // The call fills in both the list and the count, so the count may be read only after it.
        const std::string list = tolm::unsupportedMovesList(res.rows, unsupported);
        if (unsupported > 0 && !tolm::refineBlockMoveRead(res.rows)) {
            // The rows are kept with the refusal, so the window can still show what the refine
            // would have done. No undo group has been opened at this point.
            res.ok = false;
            res.summary = "not taken -- it moved " + list +
                          ", more than the misfit before explains; the clouds stay where the solve put them.";
            refineResults = std::move(res);
            return;
        }
    }
    clearResidualColouring();
    // Register and solve's final Refine V3 is part of that solve: one Ctrl+Z (and Revert) takes
    // both back while the solve's step still tops the history.
    tolm::DrawingUndo& u = view.drawingUndo;
    // If the user has done something else since the solve, its step no longer tops the history,
    // and the refine becomes an undo step of its own.
    const bool ofTheSolve = finalRefineV3Pending && solveStepTopsHistory();
    if (ofTheSolve) {
        // Taking up the solve's group again also keeps regPreSolvePoses, which still holds the
        // poses from before the solve.
        u.undoGroup = regSolveUndoGroup;
    } else {
        // A refine of its own starts a new record, so Revert goes back to just before this refine
        // and not to some earlier solve.
        regPreSolvePoses.clear();
        tolm::beginUndoGroup(u);
    }
    for (size_t i = 0; i < corrections.size(); ++i) {
        const int k = cloudSlotById(bundleRefineIds[i]);
        // An identity correction leaves no undo entry and no kept pose, so fixed and unmoved
        // clouds are not touched.
        if (k < 0 || corrections[i] == glm::dmat4(1.0)) continue;
        CloudSlot& s = clouds[size_t(k)];
        // emplace does not replace an entry: after a solve that moved this cloud, the pose from
        // before the solve stays, and a cloud the solve left alone is recorded now.
        regPreSolvePoses.emplace(s.id, s.transform);
        const glm::dmat4 before = s.transform;
        // The correction acts on top of the old pose, so it stands on the left. A cloud shifted by
        // 10 in x with a correction of 0.02 ends at 10.02. The old pose was copied first, because
        // the undo entry needs it after the slot has changed.
        setCloudPoseFromMatrix(s, corrections[i] * before);
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, v2 ? "refine V2" : "refine V3");
    }
    // Closes the group, so the next edit does not join this undo step.
    view.drawingUndo.undoGroup = 0;
    farOriginNotice.clear();
    // The final refine's note joins the solve summary, which its pump says.
    if (!finalRefineV3Pending) shared.setStatus(res.summary + " Ctrl+Z puts the clouds back.");
    // Moved last, as the summary is still read for the status line above.
    refineResults = std::move(res);
}

// Turns the outcome of a V1 refine started from the window into result rows. The poses are not
// touched here; it reports on clouds that have already been given their corrections.
void tolm::refineV1Landed(RefineState& rs, RegRunLink& rl, AppServices& sv, const tolm::RefineOutcome& out) {
    auto& refineV1FromWindow = rs.refineV1FromWindow;
    auto& refineNote = rs.refineNote;
    auto& refineStaying = rs.refineStaying;
    auto& refineResults = rs.refineResults;
    auto& cloudStationOrCentre = rl.cloudStationOrCentre;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (!refineV1FromWindow) return;
    // Cleared at once, so the flag covers one landing and a later V1 run from elsewhere is not
    // shown as this window's.
    refineV1FromWindow = false;
    tolm::RefineResults res;
    res.present = true;
    res.summary = refineNote;
    // The pump refuses a whole result when a cloud moved meanwhile, and says so.
    res.ok = out.ok && refineNote.find("nothing was changed") == std::string::npos;
    for (size_t i = 0; res.ok && i < out.ids.size(); ++i) {
        const int k = cloudSlotById(out.ids[i]);
        if (k < 0) continue;
        const CloudSlot& s = clouds[size_t(k)];
        RefineRow row;
        row.name = s.name;
        // Compared with the staying cloud remembered at the start, since the fixed cloud or the
        // links may have changed while the job ran.
        row.stays = s.id == refineStaying || s.pose.transformLocked;
        // The figures are optional lists; a cloud beyond the end of one gets zero.
        row.rmsAfter = i < out.cloudRms.size() ? out.cloudRms[i] : 0.0;
        row.count = i < out.cloudCount.size() ? out.cloudCount[i] : 0;
        if (!row.stays && i < out.corrections.size()) {
            // The correction at the cloud's scanner (or centre), where it was before.
            const glm::dmat4& c = out.corrections[i];
            // The position read is the one after the correction, so the inverse leads back to the
            // earlier one. With a shift of 0.03 in x, a scanner now at 5.03 was at 5.00 and moved
            // by 0.03. Measuring at the cloud matters when it turns: 0.001 radians about an origin
            // 1000 m away shifts it by about 1 m, which the matrix's translation alone would not
            // show.
            const glm::dvec3 at = glm::dvec3(glm::inverse(c) * glm::dvec4(cloudStationOrCentre(s.id), 1.0));
            row.moved = glm::length(glm::dvec3(c * glm::dvec4(at, 1.0)) - at);
            row.turned = tolm::rotationAngleDeg(glm::dmat3(c));
        }
        res.rows.push_back(row);
    }
    refineResults = std::move(res);
}
