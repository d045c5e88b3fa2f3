// Starting a guided search: the clouds' points copied for the worker (display-hidden points
// put back for the copy), the two answers that need no thread, and the judgement of the pose
// on show against the job's free-space gates.
#include <algorithm>
#include <tuple>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "cloudstore/station_file.h"
#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_search.h"
#include "shell/crash_notes.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/layout_views_job.h"
#include "registration/workflow/scan_sample.h"
#include "platform/thread_budget.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

int gsThreadCount() {
    return std::max(1, int(tolm::platform::usableCores()) - 1);
}

}  // namespace

glm::dvec3 tolm::cloudStationOrCentre(GuidedRunState&, AppServices& sv, uint64_t id) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    const int k = cloudSlotById(id);
    if (k < 0 || !clouds[size_t(k)].cloud) return glm::dvec3(0.0);
    const CloudSlot& s = clouds[size_t(k)];
    double p[3];
    if (cloudStationWorld(s, p)) return glm::dvec3(p[0], p[1], p[2]);
    return (glm::dvec3(s.cloud->boundsMin) + glm::dvec3(s.cloud->boundsMax)) * 0.5;
}

namespace {

// A scan's points as a guided search reads them, read by the returned call on any thread.
using GsRead = std::function<void(std::vector<float>&, std::vector<uint8_t>&)>;

// Guided's sample of a scan: every guidedSampleStride-th point of its folder in the folder's
// order, the same whatever the view holds. Seeded now with the view's display filters lifted (a
// few hundred thousand of its points); the call reads the folder.
GsRead gsSampleReader(const tolm::CloudSlot& slot) {
    std::vector<tolm::LoadedOctree*> lifted;
    tolm::liftPointFilters(lifted, slot.cloud.get());
    auto seed = std::make_shared<tolm::WholeSampleSeed>();
    std::string why;
    const bool seeded = tolm::seedFolderOrderSample(*slot.cloud, tolm::guidedSampleStride(*slot.cloud), *seed, &why);
    if (!seeded) {
        tolm::crashNote("samples read the view's points of %s: %s", slot.cloud->octreeDir.c_str(), why.c_str());
        *seed = tolm::WholeSampleSeed();
        for (size_t i = 0; i < slot.cloud->points.size(); i += tolm::guidedSampleStride(*slot.cloud))
            seed->own.push_back(slot.cloud->points[i]);
    }
    for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
    return [seed, dir = slot.cloud->octreeDir](std::vector<float>& points, std::vector<uint8_t>& grey) {
        std::vector<tolm::OctreePoint> sample;
        std::string why;
        if (!seed->reduced) {
            sample = seed->own;
        } else if (tolm::callScanFolderReadHook(), !tolm::wholeSampleFrom(*seed, sample, &why)) {
            // The folder went: the samples the view holds.
            tolm::crashNote("samples read the view's points of %s: %s", dir.c_str(), why.c_str());
            sample.clear();
            for (const auto& held : seed->heldSamples) sample.push_back(held.second);
        }
        tolm::greySampleOf(sample, points, grey);
    };
}

// The points of a cloud within radius of centre in plan, every step-th of what a job reads of it:
// a reduced view's folder read by the returned call (on any thread), a whole view's points now.
GsRead gsSeamReader(const std::shared_ptr<tolm::LoadedOctree>& view, const glm::dvec3& centre, double radius,
                    size_t step) {
    auto near = [centre, r2 = radius * radius, step](const tolm::LoadedOctree& c, std::vector<float>& points) {
        for (size_t i = 0; i < c.points.size(); i += step) {
            const tolm::OctreePoint& p = c.points[i];
            if (std::isnan(p.x)) continue;
            const double dx = p.x - centre.x, dy = p.y - centre.y;
            if (dx * dx + dy * dy <= r2) points.insert(points.end(), {p.x, p.y, p.z});
        }
    };
    if (!tolm::cloudIsReduced(*view)) {
        auto own = std::make_shared<std::vector<float>>();
        std::vector<tolm::LoadedOctree*> lifted;
        tolm::liftPointFilters(lifted, view.get());
        near(*view, *own);
        for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
        return [own](std::vector<float>& points, std::vector<uint8_t>&) {
            points.insert(points.end(), own->begin(), own->end());
        };
    }
    return [view, near](std::vector<float>& points, std::vector<uint8_t>&) {
        std::shared_ptr<tolm::LoadedOctree> held;
        {
            std::shared_lock<std::shared_mutex> lock(view->positionsLock.mutex);
            held = tolm::heldPointsOf(*view);
            if (!held) return;  // whole by now: its seam is read with the next search
            held->horizontalHidden = view->horizontalHidden;
            held->confidenceHidden = view->confidenceHidden;
            tolm::showFilteredIn(*view, *held);
        }
        tolm::callScanFolderReadHook();
        near(*tolm::wholeCloudOrView(held), points);
    };
}

// The pair's cloud of side A (or B) into the job: its station now, its sample read by the job's
// thread before the search.
void gsPairCloudLater(tolm::AppServices& sv, tolm::GuidedSearchJob& job, const tolm::CloudSlot& slot, bool sideA) {
    (sideA ? job.pointsA : job.pointsB).clear();
    (sideA ? job.greyA : job.greyB).clear();
    (sideA ? job.stationA : job.stationB) = tolm::guidedStationOf(sv, slot);
    job.reads.push_back([read = gsSampleReader(slot), sideA](tolm::GuidedSearchJob& j) {
        read(sideA ? j.pointsA : j.pointsB, sideA ? j.greyA : j.greyB);
    });
}

}  // namespace

glm::dvec3 tolm::guidedStationOf(AppServices& sv, const CloudSlot& slot) {
    double st[3];
    return sv.cloudStationWorld(slot, st) ? glm::dvec3(st[0], st[1], st[2])
                                          : glm::dvec3(std::numeric_limits<double>::quiet_NaN());
}

std::function<void(std::vector<float>&)> tolm::guidedSampleReader(const CloudSlot& slot) {
    return [read = gsSampleReader(slot)](std::vector<float>& points) {
        std::vector<uint8_t> grey;
        read(points, grey);
    };
}

bool tolm::guidedStartCloseReads(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run) {
    if (gs.guidedCloseReads) return false;  // read: the close takes them
    auto job = std::make_shared<tolm::ScanSamplesJob>();
    bool reduced = false;
    for (uint64_t id : run) {
        const int k = sv.cloudSlotById(id);
        if (k < 0 || !sv.clouds[size_t(k)].cloud) continue;
        const CloudSlot& s = sv.clouds[size_t(k)];
        reduced = reduced || tolm::cloudIsReduced(*s.cloud);
        job->add(id, s.cloud, s.transform, tolm::guidedSampleReader(s));
    }
    std::string why;
    if (!reduced || !job->start(&why)) return false;
    gs.guidedCloseReads = std::move(job);
    gs.guided->solveStage = tolm::kGuidedCloseReads;
    return true;
}

void tolm::guidedGatherCloud(GuidedRunState&, AppServices& sv, const CloudSlot& slot, std::vector<float>& points, std::vector<uint8_t>& grey,
                            glm::dvec3& station) {
    points.clear();
    grey.clear();
    station = glm::dvec3(std::numeric_limits<double>::quiet_NaN());
    if (!slot.cloud) return;
    gsSampleReader(slot)(points, grey);
    station = tolm::guidedStationOf(sv, slot);
}

void tolm::guidedGatherNearSeam(GuidedRunState&, AppServices& sv, const GuidedSide& side, const glm::dvec3& centre, double radius,
                               std::vector<float>& points) {
    points.clear();
    std::vector<uint8_t> grey;
    for (GsRead& read : guidedSeamReaders(sv, side, centre, radius)) read(points, grey);
}

std::vector<std::function<void(std::vector<float>&, std::vector<uint8_t>&)>> tolm::guidedSeamReaders(
    AppServices& sv, const GuidedSide& side, const glm::dvec3& centre, double radius) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    uint64_t total = 0;
    for (uint64_t id : side.ids) {
        const int k = cloudSlotById(id);
        if (k >= 0 && clouds[size_t(k)].cloud)
            total += std::max<uint64_t>(clouds[size_t(k)].cloud->points.size(), clouds[size_t(k)].cloud->totalPoints);
    }
    const size_t step = std::max<uint64_t>(1, total / 400000);
    std::vector<GsRead> out;
    for (uint64_t id : side.ids) {
        const int k = cloudSlotById(id);
        if (k >= 0 && clouds[size_t(k)].cloud) out.push_back(gsSeamReader(clouds[size_t(k)].cloud, centre, radius, step));
    }
    return out;
}

void tolm::guidedGatherBundleScans(GuidedRunState& gs, AppServices& sv, tolm::GuidedSearchJob& job, const GuidedSide& side, uint64_t id, bool moving) {
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudFileOriginWorld = sv.cloudFileOriginWorld;
    std::vector<uint64_t> joined = tolm::guidedSurePart(bundleLinks, guided.doubtedJoins, side.ids, id);
    joined.erase(joined.begin());  // id itself: the pair's own search reads it
    const glm::dvec3 at = tolm::cloudStationOrCentre(gs, sv, id);
    std::stable_sort(joined.begin(), joined.end(), [&](uint64_t x, uint64_t y) {
        return glm::length(tolm::cloudStationOrCentre(gs, sv, x) - at) < glm::length(tolm::cloudStationOrCentre(gs, sv, y) - at);
    });
    if (joined.size() > tolm::kGuidedSettleScans) joined.resize(tolm::kGuidedSettleScans);
    for (uint64_t other : joined) {
        const int k = cloudSlotById(other);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        // Its sample read by the job's thread (one left without points is let go there).
        tolm::GuidedBundleScan scan;
        scan.station = tolm::guidedStationOf(sv, clouds[size_t(k)]);
        scan.fileOrigin = cloudFileOriginWorld(clouds[size_t(k)]);
        scan.moving = moving;
        job.reads.push_back([read = gsSampleReader(clouds[size_t(k)]), at = job.bundleScans.size()](
                                tolm::GuidedSearchJob& j) {
            std::vector<uint8_t> grey;
            read(j.bundleScans[at].points, grey);
        });
        job.bundleScans.push_back(std::move(scan));
    }
}

namespace {

// The pair job's record made ready for a ranking of wall overlaps (mode 3): nothing listed yet.
void gsRankJobReset(tolm::GuidedSearchJob& job, uint64_t idA, uint64_t idB, int kind) {
    job.join();
    job.idA = idA;
    job.idB = idB;
    job.mode = 3;
    job.kind = int32_t(kind);
    job.poses.clear();
    job.bundleScans.clear();
    job.reads.clear();
    job.rankPairs.clear();
    job.rankScores.clear();
    job.frameA = job.frameB = glm::dmat4(1.0);
    // The failed search's reason stays, for the message should nothing else be tried.
    job.ok = false;
    job.done.store(false);
}

// One scan listed for the ranking, its points read by the job's thread (a scan left without any
// shares no walls: its pairs rank nothing); false when it has no points.
bool gsRankAddScan(tolm::GuidedRunState&, tolm::AppServices& sv, tolm::GuidedSearchJob& job, uint64_t id,
                   bool moving) {
    const int k = sv.cloudSlotById(id);
    if (k < 0 || !sv.clouds[size_t(k)].cloud || sv.clouds[size_t(k)].cloud->points.empty()) return false;
    tolm::GuidedBundleScan scan;
    scan.station = tolm::guidedStationOf(sv, sv.clouds[size_t(k)]);
    scan.id = id;
    scan.fileOrigin = sv.cloudFileOriginWorld(sv.clouds[size_t(k)]);
    scan.moving = moving;
    job.reads.push_back([read = gsSampleReader(sv.clouds[size_t(k)]), at = job.bundleScans.size()](
                            tolm::GuidedSearchJob& j) {
        std::vector<uint8_t> grey;
        read(j.bundleScans[at].points, grey);
    });
    job.bundleScans.push_back(std::move(scan));
    return true;
}

// The scans of a side nearest in time to t, at most kGuidedRankScans.
std::vector<uint64_t> gsNearestInTime(const std::vector<uint64_t>& side, double t, const tolm::GuidedTimeOf& timeOf) {
    auto key = [&](uint64_t x) {
        const double d = std::fabs(timeOf(x) - t);
        return std::isfinite(d) ? d : std::numeric_limits<double>::max();
    };
    std::vector<uint64_t> ids = side;
    std::stable_sort(ids.begin(), ids.end(), [&](uint64_t x, uint64_t y) { return key(x) < key(y); });
    if (ids.size() > tolm::kGuidedRankScans) ids.resize(tolm::kGuidedRankScans);
    return ids;
}

}  // namespace

bool tolm::guidedRankOtherPairs(GuidedRunState& gs, AppServices& sv, bool afterRefuse) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedWorker = gs.guidedWorker;
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    GuidedState& g = guided;
    tolm::GuidedSearchJob& job = guidedPairJob;
    if (g.phase != 0 || g.otherPairsRanked || job.running.load() || g.idA == 0 || g.idB == 0) return false;
    g.otherPairsRanked = true;
    g.otherPairsAfterRefuse = afterRefuse;
    if (g.sideA.ids.size() < 2 && g.sideB.ids.size() < 2) return false;
    // The scans of each side nearest in time to the pair that failed: those walked next to it.
    const tolm::GuidedTimeOf timeOf = tolm::guidedTimeOf(gs, sv);
    gsRankJobReset(job, g.idA, g.idB, 7);
    size_t fromA = 0;
    for (const auto& [side, id, moving] : {std::tuple{&g.sideA, g.idA, false}, std::tuple{&g.sideB, g.idB, true}}) {
        for (uint64_t other : gsNearestInTime(side->ids, timeOf(id), timeOf)) gsRankAddScan(gs, sv, job, other, moving);
        if (!moving) fromA = job.bundleScans.size();
    }
    for (size_t i = 0; i < fromA; ++i)
        for (size_t j = fromA; j < job.bundleScans.size(); ++j)
            if (job.bundleScans[i].id != g.idA || job.bundleScans[j].id != g.idB) job.rankPairs.emplace_back(i, j);
    if (job.rankPairs.empty()) return false;
    g.message = "No pose of " + tolm::guidedName(gs, sv, g.idB) + " onto " + tolm::guidedName(gs, sv, g.idA) +
                " to keep: measuring which other scans of the two bundles share walls...";
    shared.setStatus(g.message);
    startGuidedThread(job, guidedWorker, gsThreadCount());
    g.pendingKind = 7;
    return true;
}

namespace {

// The candidates which (indices into the phase's list), each by its scans nearest in time to the
// side under test, listed against that side's for a ranking of wall overlaps (kind); false when
// no pair could be listed.
bool gsRankCandidates(tolm::GuidedRunState& gs, tolm::AppServices& sv, const std::vector<size_t>& which, int kind) {
    tolm::GuidedSearchJob& job = gs.guidedPairJob;
    tolm::GuidedState& g = *gs.guided;
    const tolm::GuidedTimeOf timeOf = tolm::guidedTimeOf(gs, sv);
    gsRankJobReset(job, g.tested.ids[0], 0, kind);
    for (uint64_t id : gsNearestInTime(g.tested.ids, g.tested.earliest, timeOf)) gsRankAddScan(gs, sv, job, id, true);
    const size_t tested = job.bundleScans.size();
    g.rankCandidateOf.clear();
    std::vector<size_t> scanOf;  // per scan listed after the tested side's: its candidate
    for (size_t i : which)
        for (uint64_t id : gsNearestInTime(g.candidates[i].ids, g.tested.earliest, timeOf))
            if (gsRankAddScan(gs, sv, job, id, false)) scanOf.push_back(i);
    for (size_t t = 0; t < tested; ++t)
        for (size_t c = tested; c < job.bundleScans.size(); ++c) {
            job.rankPairs.emplace_back(c, t);
            g.rankCandidateOf.push_back(scanOf[c - tested]);
        }
    if (job.rankPairs.empty()) return false;
    tolm::startGuidedThread(job, gs.guidedWorker, gsThreadCount());
    g.pendingKind = kind;
    return true;
}

// A ranking of the candidates ended: the best pair of each that shares walls with the side under
// test, most first; false (the list asked for again) where the sides changed by hand meanwhile.
bool gsCandidatesRanked(tolm::GuidedRunState& gs,
                        std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>>& ranked) {
    const tolm::GuidedSearchJob& job = gs.guidedPairJob;
    tolm::GuidedState& g = *gs.guided;
    if (g.rankCandidateOf.size() != job.rankPairs.size()) {
        g.rankCandidateOf.clear();
        gs.guidedNextCandidate();
        return false;
    }
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (const auto& [i, j] : job.rankPairs) pairs.emplace_back(job.bundleScans[i].id, job.bundleScans[j].id);
    ranked = tolm::guidedLooseByOverlap(g.rankCandidateOf, pairs, job.rankScores);
    g.rankCandidateOf.clear();
    return true;
}

}  // namespace

bool tolm::guidedRankNearCandidate(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    const size_t last = size_t(g.candidateIndex) - 1;
    // Only just after a try by the clock among those walked next to it, once a candidate.
    if (g.candidateIndex == 0 || g.nearRetried == g.candidateIndex || last >= g.candidates.size() ||
        size_t(g.looseTries) > tolm::kGuidedLooseNearTries ||
        (last < g.candidatePairs.size() && g.candidatePairs[last].first != 0))
        return false;
    const GuidedSide& c = g.candidates[last];
    if (c.ids.empty() || g.tested.ids.empty() || (c.ids.size() < 2 && g.tested.ids.size() < 2) ||
        tolm::sameBundle(gs, sv, c.ids[0], g.tested.ids[0]) || gs.guidedPairJob.running.load())
        return false;
    g.nearRetried = g.candidateIndex;
    g.nearTried = {g.idA, g.idB};
    if (!gsRankCandidates(gs, sv, {last}, 10)) return false;
    // A moment's measure before the search: the card says it, the status line keeps the last word.
    g.message = "No pose of " + tolm::guidedName(gs, sv, g.idB) + " onto " + tolm::guidedName(gs, sv, g.idA) +
                ": measuring which scans of the two share the most walls...";
    return true;
}

void tolm::guidedNearCandidateRanked(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> ranked;
    if (!gsCandidatesRanked(gs, ranked)) return;
    const size_t at = size_t(g.nearRetried) - 1;
    if (ranked.empty() || ranked[0].second == g.nearTried || at >= g.candidates.size()) {
        gs.guidedNextCandidate();
        return;
    }
    const auto [a, b] = ranked[0].second;
    const GuidedSide c = g.candidates[at], tested = g.tested;
    g.log.push_back(tolm::bundleLabel(gs, sv, tested.ids) + ": no pose of " + tolm::guidedName(gs, sv, g.nearTried.second) +
                    " onto " + tolm::guidedName(gs, sv, g.nearTried.first) + " kept; tried by " + tolm::guidedName(gs, sv, b) +
                    " onto " + tolm::guidedName(gs, sv, a) + ", the pair of the two that shares the most walls");
    g.testA = c;
    g.testB = tested;
    tolm::guidedSetPair(gs, sv, c, tested, a, b, false);
    g.message = "Testing " + tolm::bundleLabel(gs, sv, tested.ids) + " against " + tolm::bundleLabel(gs, sv, c.ids) +
                " by the scans that share the most walls...";
    if (!tolm::guidedStartSearch(gs, sv, gs.guidedPairJob, c, tested, a, b, 3, 0)) gs.guidedNextCandidate();
}

bool tolm::guidedRankLooseCandidates(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    g.looseRanked = true;
    if (gs.guidedPairJob.running.load() || g.tested.ids.empty()) return false;
    std::vector<size_t> left;  // the candidates still to try, outside the tested side's bundle
    for (size_t i = size_t(g.candidateIndex); i < g.candidates.size(); ++i)
        if (!g.candidates[i].ids.empty() && !tolm::sameBundle(gs, sv, g.candidates[i].ids[0], g.tested.ids[0]))
            left.push_back(i);
    // No more than the ranking would keep: each is tried as it stands.
    if (left.size() <= tolm::kGuidedOtherPairs || !gsRankCandidates(gs, sv, left, 9)) return false;
    g.message = tolm::bundleLabel(gs, sv, g.tested.ids) + " matched none of the scans walked next to it: measuring which "
                "of the other " + std::to_string(left.size()) + " sides share walls with it...";
    sv.shared.setStatus(g.message);
    return true;
}

void tolm::guidedLooseCandidatesRanked(GuidedRunState& gs, AppServices& sv) {
    GuidedState& g = *gs.guided;
    std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> ranked;
    if (!gsCandidatesRanked(gs, ranked)) return;
    // The candidates tried stay where they are (the saved run counts them); the ranked follow.
    const size_t tried = std::min(size_t(g.candidateIndex), g.candidates.size());
    std::vector<GuidedSide> next(g.candidates.begin(), g.candidates.begin() + std::ptrdiff_t(tried));
    g.candidatePairs.assign(tried, {0, 0});
    for (const auto& [i, pair] : ranked) {
        next.push_back(g.candidates[i]);
        g.candidatePairs.push_back(pair);
    }
    const size_t left = g.candidates.size() - tried;
    g.candidates = std::move(next);
    g.log.push_back(tolm::bundleLabel(gs, sv, g.tested.ids) + ": " + std::to_string(ranked.size()) + " of the other " +
                    std::to_string(left) + " sides tried, those that share the most walls with it");
    gs.guidedNextCandidate();
}

bool tolm::guidedTryOtherPair(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& shared = sv.shared;
    GuidedState& g = guided;
    if (g.otherPairs.empty()) return false;
    const auto [a, b] = g.otherPairs.front();
    g.otherPairs.erase(g.otherPairs.begin());
    const std::string failed = tolm::guidedName(gs, sv, g.idB) + " onto " + tolm::guidedName(gs, sv, g.idA);
    tolm::guidedSetPair(gs, sv, g.sideA, g.sideB, a, b, false);
    g.message = "No pose of " + failed + " kept; trying " + tolm::guidedName(gs, sv, b) + " onto " + tolm::guidedName(gs, sv, a) +
                ", the pair of these bundles that shares the most walls after it...";
    g.log.push_back("R" + std::to_string(g.round) + " " + tolm::guidedName(gs, sv, b) + " -> " + tolm::guidedName(gs, sv, a) +
                    ": tried (no pose of " + failed + " kept; the pair that shares the most walls after it)");
    shared.setStatus(g.message);
    tolm::guidedAlign(gs, sv, g.sideA, g.sideB, a, b, 0);
    return true;
}

void tolm::guidedOtherPairsRanked(GuidedRunState& gs, AppServices& sv) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    tolm::GuidedSearchJob& job = guidedPairJob;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (const auto& [i, j] : job.rankPairs)
        pairs.emplace_back(job.bundleScans[i].id, job.bundleScans[j].id);
    g.otherPairs = tolm::guidedOtherPairsByOverlap(pairs, job.rankScores, {{g.idA, g.idB}});
    if (tolm::guidedTryOtherPair(gs, sv)) return;
    // No other pair shares walls: the run goes on as it would have for the pair itself.
    if (g.otherPairsAfterRefuse) {
        tolm::guidedRefuse(gs, sv);
    } else {
        job.poses.clear();
        job.ok = false;
        tolm::guidedOnResultStep(gs, sv, 0);
    }
}

bool tolm::guidedStartSearch(GuidedRunState& gs, AppServices& sv, tolm::GuidedSearchJob& job, const GuidedSide& A, const GuidedSide& B, uint64_t idA,
                            uint64_t idB, int kind, int mode) {
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guidedEvidenceJob = gs.guidedEvidenceJob;
    auto& guidedWorker = gs.guidedWorker;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (job.running.load()) return false;
    job.join();
    const int ka = cloudSlotById(idA), kb = cloudSlotById(idB);
    if (ka < 0 || kb < 0 || !clouds[size_t(ka)].cloud || !clouds[size_t(kb)].cloud) return false;
    const bool pairJob = &job == &guidedPairJob;
    job.idA = idA;
    job.idB = idB;
    job.mode = uint32_t(mode);
    job.kind = kind;
    job.readTilt = guided.readsTilt;
    job.startA = clouds[size_t(ka)].transform;
    job.startB = clouds[size_t(kb)].transform;
    job.poses.clear();
    job.bundleScans.clear();
    job.reads.clear();
    job.jobMoves = mode == 0 ? tolm::guidedJobMoves(gs, sv, idA, idB) : std::vector<glm::dmat4>();
    job.readingMoves = mode == 0 ? tolm::guidedReadingMoves(gs, sv, idA, idB) : std::vector<glm::dmat4>();
    job.text.clear();
    job.ok = false;
    job.done.store(false);
    auto answerNow = [&](bool ok, const char* text) {
        job.ok = ok;
        job.text = text;
        if (ok) job.poses.push_back(GuidedPose());
        job.done.store(true);
        if (pairJob) guided.pendingKind = kind;
        return true;
    };
    if (mode == 2) {
        const glm::dvec3 centre = (tolm::cloudStationOrCentre(gs, sv, idB) + tolm::cloudStationOrCentre(gs, sv, idA)) * 0.5;
        // Only what each side holds without doubt: a scan joined on a doubted pose may stand
        // anywhere, and would pull the pair after it.
        GuidedSide sureA, sureB;
        sureA.ids = tolm::guidedSurePart(bundleLinks, guided.doubtedJoins, A.ids, idA);
        sureB.ids = tolm::guidedSurePart(bundleLinks, guided.doubtedJoins, B.ids, idB);
        if (sureA.ids.size() < 2 && sureB.ids.size() < 2)
            return answerNow(false, "no other scan joined without doubt near the seam");
        // Read by the job's thread, which ends it without a pose where a side has too few.
        job.pointsA.clear();
        job.pointsB.clear();
        for (const auto& [side, sideA] : {std::pair{&sureA, true}, std::pair{&sureB, false}})
            for (GsRead& read : tolm::guidedSeamReaders(sv, *side, centre, 30.0))
                job.reads.push_back([read = std::move(read), sideA = sideA](tolm::GuidedSearchJob& j) {
                    std::vector<uint8_t> grey;
                    read(sideA ? j.pointsA : j.pointsB, grey);
                });
        job.greyA.clear();
        job.greyB.clear();
        job.stationA = job.stationB = glm::dvec3(std::numeric_limits<double>::quiet_NaN());
    } else {
        if (tolm::sameBundle(gs, sv, idA, idB)) return answerNow(true, tolm::kGuidedSameBundle);
        gsPairCloudLater(sv, job, clouds[size_t(ka)], true);
        gsPairCloudLater(sv, job, clouds[size_t(kb)], false);
        if (mode == 0) {
            tolm::guidedGatherBundleScans(gs, sv, job, A, idA, false);
            tolm::guidedGatherBundleScans(gs, sv, job, B, idB, true);
        }
    }
    tolm::guidedSearchFrame(gs, sv, job, mode);
    job.machineShared = guidedEvidenceState == 0 && guidedEvidenceJob.running.load();
    if (!tolm::startGuidedThread(job, guidedWorker, gsThreadCount())) {
        // The thread did not start: the result (no pose, the reason) arrives through the pump.
        if (pairJob) guided.pendingKind = kind;
        return true;
    }
    if (pairJob) guided.pendingKind = kind;
    return true;
}

// A held scan off level on side A (the fixed cloud, a locked scan: not turned level at the run's
// start) is read levelled about its scanner, as the levelled search reads the scans turned level;
// a refinement from where the pair stands turns both sides so. The poses come back in the shared
// frame, so A's side keeps its tilt and what joins it takes it.
void tolm::guidedSearchFrame(GuidedRunState& gs, AppServices& sv, tolm::GuidedSearchJob& job, int mode) {
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    job.frameA = job.frameB = glm::dmat4(1.0);
    const auto it = guided.heldLevel.find(job.idA);
    const int ka = cloudSlotById(job.idA);
    if (mode == 2 || it == guided.heldLevel.end() || ka < 0 ||
        !tolm::sameTransform(clouds[size_t(ka)].transform, it->second.at))
        return;
    job.frameA = it->second.move;
    if (mode == 1) job.frameB = job.frameA;
}

tolm::GuidedFreeSpace tolm::guidedFreeSpace(GuidedRunState& gs, AppServices& sv, bool tight) {
    auto& guided = *gs.guided;
    auto& tightGates = sv.tightGates;
    const auto& cloudSceneKind = sv.cloudSceneKind;
    tolm::GuidedFreeSpace fs;
    fs.gates = tolm::freeSpaceGates(fs.params, tight || tightGates, cloudSceneKind(guided.idA),
                                    cloudSceneKind(guided.idB));
    return fs;
}

std::string tolm::guidedDoubt(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    const tolm::GuidedFreeSpace tight = tolm::guidedFreeSpace(gs, sv, true);
    const std::string own = tolm::guidedSearchDoubt(guided.poses, guided.searchTag, &tight);
    const tolm::GuidedJobWord job = tolm::guidedJobWord(gs, sv);
    // A NoPair scan offered at the end stands on the whole job's word alone: a pose the job does
    // not hold has nothing to vouch for it.
    if (tolm::guidedOffersNoPair(guided) && !tolm::guidedJobHolds(job)) return tolm::kGuidedNoPairNotHeld;
    // A twin the whole job's layout settles is no doubt: that is the evidence the pair lacks; the
    // twin it lays elsewhere is doubted for that.
    if (tolm::guidedDoubtIsTwin(own) && tolm::guidedJobSettlesTwin(job)) return std::string();
    const std::string byJob = tolm::guidedJobDoubt(job);
    return own.empty() || (tolm::guidedDoubtIsTwin(own) && !byJob.empty()) ? byJob : own;
}

// A pair the user connected by hand is theirs: Accept takes it whatever the search said. A pair
// stands on a pose while one is on show (the pair's own where a seam refinement found none); set
// side by side, or left where a refinement found no fit, it has none.
std::string tolm::guidedAcceptOff(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    const GuidedState& g = guided;
    if (!g.active || g.handA) return std::string();
    const std::string doubt = tolm::guidedDoubt(gs, sv);
    const double fit = tolm::guidedPoseOnShow(g.poses, g.poseIndex).fit;  // 0 with no pose
    return tolm::guidedAcceptOffText(g.poseOnShow, tolm::guidedProposesRefusal(gs, sv), doubt,
                                     tolm::guidedTwinCheckedByUser(doubt, g.poses.size(), g.posesSeen), fit,
                                     std::min(g.sideA.ids.size(), g.sideB.ids.size()));
}

std::string tolm::guidedUncheckedAlike(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    const GuidedState& g = guided;
    if (g.alikeMet.empty() || g.poses.empty() || g.bundleChecked || tolm::guidedJobSettlesTwin(tolm::guidedJobWord(gs, sv)))
        return std::string();
    return "the job has alike places (" + g.alikeMet + ") and only " + tolm::guidedName(gs, sv, g.idA) + " checked this pose";
}

// A doubted pose still says when the whole job's evidence is not there to weigh it.
std::string tolm::guidedDoubtAndEvidence(GuidedRunState& gs, AppServices& sv) {
    std::string doubt = tolm::guidedDoubt(gs, sv);
    const tolm::GuidedJobWord w = tolm::guidedJobWord(gs, sv);
    if (!doubt.empty() && w.state != 1) doubt += "; " + tolm::guidedJobNotSure(w);
    return doubt;
}

tolm::GuidedPairLabel tolm::guidedLabel(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    return tolm::guidedPairLabel(guided.poses, guided.poseIndex, tolm::guidedDoubtAndEvidence(gs, sv), tolm::guidedNotSure(gs, sv));
}

// A pose the search itself doubts (a twin it saw, say) is never accepted without asking, nor one
// that an alike place it was not checked against may hold, nor one the whole job and the pair's
// own best do not agree on.
bool tolm::guidedPoseIsSure(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    return tolm::guidedDoubt(gs, sv).empty() && tolm::guidedNotSure(gs, sv).empty() &&
           tolm::guidedPoseIsSure(guided.poses, guided.poseIndex, guided.poseOnShow, tolm::guidedFreeSpace(gs, sv));
}

std::string tolm::guidedPoseSummary(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    std::string s = tolm::guidedPoseSummary(guided.poses, guided.poseIndex, tolm::guidedFreeSpace(gs, sv));
    // A twin in the list is named in the summary already; one the seam refinement carried over
    // from the pair's own list (now a single pose) is not, and must still be read.
    std::string doubt = tolm::guidedDoubt(gs, sv);
    const std::vector<GuidedPose>& p = guided.poses;
    if (doubt == tolm::kGuidedTwinDoubt && p.size() > 1 && tolm::guidedRmseClose(p[0], p[1])) doubt.clear();
    if (!s.empty() && !doubt.empty()) s += "; the search doubts it: " + doubt;
    const tolm::GuidedJobWord w = tolm::guidedJobWord(gs, sv);
    const std::string unchecked = tolm::guidedDoubt(gs, sv).empty() ? tolm::guidedNotSure(gs, sv)
                                  : w.state != 1        ? tolm::guidedJobNotSure(w)
                                                        : std::string();
    if (!s.empty() && !unchecked.empty()) s += "; not sure: " + unchecked;
    return s;
}

bool tolm::guidedAddJobPosesLate(GuidedRunState& gs, AppServices& sv, tolm::GuidedSearchJob& job, int kind) {
    auto& guidedWorker = gs.guidedWorker;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (job.mode != 0 || !job.jobMoves.empty() || !job.readingMoves.empty()) return false;
    const std::vector<glm::dmat4> moves = tolm::guidedJobMoves(gs, sv, job.idA, job.idB);
    std::vector<glm::dmat4> readings = tolm::guidedReadingMoves(gs, sv, job.idA, job.idB);
    if (!job.poses.empty()) readings.clear();  // a reading serves only a pair that kept no pose
    const int kb = cloudSlotById(job.idB);
    if ((moves.empty() && readings.empty()) || kb < 0 || !tolm::sameTransform(clouds[size_t(kb)].transform, job.startB))
        return false;
    // The worker skips a job's pose the list already holds.
    job.mode = 4;
    job.jobMoves = moves;
    job.readingMoves = readings;
    job.done.store(false);
    guided.pendingKind = kind;
    if (!tolm::startGuidedThread(job, guidedWorker, gsThreadCount())) {
        job.mode = 0;  // the list as it landed
        job.done.store(true);
    }
    return true;
}

bool tolm::guidedAligning(GuidedRunState& gs, AppServices& sv) {
    return gs.guidedStartJob || gs.guidedPairJob.running.load() || gs.guided->aheadKind >= 0 ||
           (gs.guided->pendingKind >= 0 && tolm::guidedAwaitsEvidence(gs, sv));
}
