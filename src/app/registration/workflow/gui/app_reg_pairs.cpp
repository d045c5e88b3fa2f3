// The App's pairs table: the gates read from the App's settings and job state, the
// neighbour query, and Find pairs / Close loops that fill the table from the open clouds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cloudstore/point_filters.h"
#include "cloudstore/station_file.h"
#include "cloudstore/whole_cloud.h"
#include "edit/parallel_for.h"
#include "registration/engines/pair_candidates.h"
#include "registration/engines/scene_descriptor.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/scan_facts.h"
#include "registration/workflow/scan_sample.h"
#include "registration/workflow/survey_order.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// Registration's sample of a scan (scan_sample.h) for the pair search, with the hidden points put
// back for it: about 80,000 points, the same whatever the view holds.
constexpr int64_t kFindPairsSample = 80000;

// Result i belongs to clouds[i]. The filters are lifted and put back on the calling thread,
// outside the parallel part; in between, each worker writes just the out[i] of its own range, so
// the reads need no lock. An empty list returns before any of this, since the thread count below
// is capped by the number of clouds and would be 0.
std::vector<std::vector<float>> regThinnedCopies(const std::vector<tolm::LoadedOctree*>& clouds) {
    if (clouds.empty()) return {};
    std::vector<tolm::LoadedOctree*> lifted;
    for (tolm::LoadedOctree* c : clouds) tolm::liftPointFilters(lifted, c);
    std::vector<std::vector<float>> out(clouds.size());
    // A reduced view's folder is read for it: the scans side by side.
    tolm::parallelFor(clouds.size(), std::min<size_t>(clouds.size(), tolm::scanHardwareThreads()),
                      [&](size_t, size_t b, size_t e) {
                          for (size_t i = b; i < e; ++i) tolm::scanSampleXyz(*clouds[i], kFindPairsSample, out[i]);
                      });
    // What was lifted is hidden again only after parallelFor is done, because the samples have to
    // be read while the hidden points are back.
    for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
    return out;
}

// The one-cloud form: a list of one gives a result of one, so index 0 exists, and the sample is
// moved out of the temporary rather than copied.
std::vector<float> regThinnedCopy(tolm::LoadedOctree& c) { return std::move(regThinnedCopies({&c})[0]); }

// Whether the job is indoors, which sets how tight the search's free-space gate is.
bool indoorJobOf(const std::vector<tolm::PairCloud>& copies, const std::vector<int>& kinds,
                 const std::vector<glm::dvec3>& floorSpots, const std::vector<glm::dvec3>& scanners) {
    // Kinds already known are kept as they are; only the zeros, the scans without a kind, are
    // judged from their points below. Each worker changes only the verdicts of its own range.
    std::vector<int> verdict(kinds);
    tolm::parallelFor(copies.size(), std::min<size_t>(copies.size(), tolm::scanHardwareThreads()),
                      [&](size_t, size_t b, size_t e) {
                          for (size_t i = b; i < e; ++i) {
                              // floorSpots may be shorter than copies. A scan past its end keeps
                              // verdict 0 and so drops out of the count.
                              if (verdict[i] != 0 || i >= floorSpots.size()) continue;
                              const glm::dvec3 station =
                                  floorSpots[i] + glm::dvec3(0.0, 0.0, tolm::kScannerAboveFloorSpot);
                              verdict[i] = tolm::kindWhereSearchStandsIt(copies[i].xyz, station, scanners[i]);
                          }
                      });
    // Only kinds 1 (indoor) and 2 (outdoor) count as judged. Verdicts 1, 2, 0, 1 give indoor = 2
    // of judged = 3; the undecided scan weighs on neither side.
    int indoor = 0, judged = 0;
    for (const int k : verdict) {
        judged += k == 1 || k == 2;
        indoor += k == 1;
    }
    return tolm::indoorJobVerdict(indoor, judged);
}

// Why the search found nothing: it is asked again without the station limit, then also without
// keeping indoor and outdoor apart. Runs only when no pair was found.
std::string regNoPairsNote(const std::vector<tolm::PairCloud>& copies, const tolm::PairSearchParams& params,
                           double limit) {
    tolm::NoPairsFacts f;
    f.clouds = copies.size();
    f.limit = limit;
    f.minOverlap = params.minOverlap;
    f.voxel = params.voxel;
    // With fewer than two clouds there is nothing to pair, so no search is repeated and the note
    // rests on the cloud count and settings alone.
    if (copies.size() >= 2) {
        std::vector<tolm::PairCandidate> found;
        tolm::PairSearchParams wider = params;
        wider.maxStationDist = 0.0;
        // A limit of 0 means no limit, so repeating the search without it would only ask the same
        // question again. The step is skipped then.
        if (params.maxStationDist > 0.0) {
            tolm::findPairCandidates(copies, wider, found, nullptr, nullptr);
            f.pairsWithoutStationLimit = !found.empty();
        }
        // Tried only while the search still comes up empty. wider keeps its lifted station limit,
        // so a find here means both restrictions had to go, or the classes alone where no limit
        // was set.
        if (!f.pairsWithoutStationLimit && params.classes) {
            wider.classes = nullptr;
            tolm::findPairCandidates(copies, wider, found, nullptr, nullptr);
            f.pairsWithoutClasses = !found.empty();
        }
    }
    return tolm::noPairsNote(f);
}

}  // namespace

// The picked flags go by slot index, and only the count is compared: when the number of clouds
// changes, every flag starts again as picked. Code that indexes regPicked[k] without a bounds
// check, such as fpGather, relies on this having run first.
void tolm::syncRegPicked(RegRunState& wf, AppServices& sv) {
    auto& regPicked = wf.regPicked;
    auto& clouds = sv.clouds;
    if (regPicked.size() != clouds.size()) regPicked.assign(clouds.size(), 1);
}

// Only a row with a measured pose, a negative hand and the gate switched on reaches the free-space
// test. The order of the conditions keeps the fractions in row.result from being read for a row
// without a pose.
bool tolm::pairRefusedForFreeSpace(RegRunState& wf, AppServices& sv, const RegPair& row) {
    return row.state == tolm::kPairPose && row.hand < 0 && wf.reg.freeSpaceGate &&
           sv.pairFailsFreeSpace(row.idA, row.idB, row.result.freeSpaceRef, row.result.freeSpaceSrc);
}

// Collects the settings and what is known of the two clouds into plain structs and leaves the
// decision to pairPassesGates. Nothing is stored in the row, so a changed setting counts at the
// next call without measuring the pair again. The survey order, scene kinds and site gates must
// still be in place when this is asked.
bool tolm::pairAccepted(RegRunState& wf, AppServices& sv, const RegPair& row) {
    auto& reg = wf.reg;
    auto& regSiteGates = wf.regSiteGates;
    auto& regIndoorJob = wf.regIndoorJob;
    auto& regAllTimed = wf.regAllTimed;
    auto& regSurveyOrder = wf.regSurveyOrder;
    auto& regCloudNoise = wf.regCloudNoise;
    auto& globalPairMap = wf.globalPairMap;
    auto& detectedSceneKinds = sv.detectedSceneKinds;
    tolm::RegGateSettings s;
    s.engine = reg.engine;
    s.fineOnly = reg.fineOnly;
    s.maxMove = reg.maxMove;
    s.maxTurn = reg.maxTurn;
    s.stationSeparation = reg.stationSeparation;
    s.maxRmse = reg.maxRmse;
    s.minFitness = reg.minFitness;
    s.minStructure = reg.minStructure;
    s.minStructurePoints = reg.minStructurePoints;
    s.minMargin = reg.minMargin;
    s.requireConfident = reg.requireConfident;
    s.surveyOrderGates = reg.surveyOrderGates;
    s.freeSpaceGate = reg.freeSpaceGate;
    tolm::RegGateContext c;
    c.freeSpaceExceeded = tolm::pairRefusedForFreeSpace(wf, sv, row);
    c.siteGates = regSiteGates;
    c.indoorJob = regIndoorJob;
    c.allTimed = regAllTimed;
    // The three lookups use find rather than operator[], so asking about an unknown cloud adds no
    // entry to the tables. Each has its own value for unknown: kind 0, order -1, noise 0.0.
    auto kind = [&](uint64_t id) {
        auto it = detectedSceneKinds.find(id);
        return it == detectedSceneKinds.end() ? 0 : it->second;
    };
    auto order = [&](uint64_t id) {
        auto it = regSurveyOrder.find(id);
        return it == regSurveyOrder.end() ? -1 : it->second;
    };
    c.detectedKindA = kind(row.idA);
    c.detectedKindB = kind(row.idB);
    c.orderA = order(row.idA);
    c.orderB = order(row.idB);
    auto noise = [&](uint64_t id) {
        auto it = regCloudNoise.find(id);
        return it == regCloudNoise.end() ? 0.0 : it->second;
    };
    c.noiseA = noise(row.idA);
    c.noiseB = noise(row.idB);
    // The map is keyed with the smaller id first, so a row joining 7 and 3 looks up {3, 7}. found
    // points into the map itself, which stays untouched until the gates below have answered.
    // Without site gates, what the global search found is left out.
    if (regSiteGates)
        if (const auto it = globalPairMap.find({std::min(row.idA, row.idB), std::max(row.idA, row.idB)});
            it != globalPairMap.end())
            c.found = &it->second;
    return tolm::pairPassesGates(row, s, c);
}

std::vector<uint64_t> tolm::acceptedNeighbours(RegRunState& wf, AppServices& sv, uint64_t id) {
    auto& regPairs = wf.regPairs;
    auto& bundleLinks = sv.bundleLinks;
    // Runs parallel to regPairs, one flag per row. Rows that do not touch id stay 0 without going
    // through the gates, which spares the free-space test for pairs that cannot matter here.
    std::vector<uint8_t> accepted(regPairs.size());
    for (size_t i = 0; i < regPairs.size(); ++i)
        accepted[i] = (regPairs[i].idA == id || regPairs[i].idB == id) && tolm::pairAccepted(wf, sv, regPairs[i]);
    return tolm::acceptedNeighboursOf(id, regPairs, accepted, bundleLinks);
}

void tolm::clearRegPairs(RegRunState& wf, AppServices& sv) {
    auto& regBatchActive = wf.regBatchActive;
    auto& regPairs = wf.regPairs;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& regSolveStates = wf.regSolveStates;
    auto& shared = sv.shared;
    // Refused while a batch runs, before anything is changed, so the rows the run works on stay in
    // place.
    if (regBatchActive) {
        shared.setStatus("Batch registration: cancel the running registration before clearing the pairs.");
        return;
    }
    // The summary and the solve states describe these rows, so they go with them. Stations, survey
    // order and site gates stay; findPairs resets those itself.
    regPairs.clear();
    regSolveSummary.clear();
    regSolveStates.clear();
}

namespace {

// The open picked clouds Find pairs takes, each with its thinned copy, its station file's
// station, its scene kind and the class that keeps indoor and outdoor apart.
struct FindPairsClouds {
    // list, copies, classes, fileStations and kinds run parallel: entry i of each is the same
    // cloud. A candidate's a and b are positions in these lists, not slot indices, and need list
    // to get back to the slot.
    std::vector<int> list;  // slot indices of the clouds that go to the search
    std::vector<tolm::PairCloud> copies;
    // 0 unless indoor and outdoor are to be kept apart and the kind is known; kinds holds the kind
    // whatever that setting says.
    std::vector<int32_t> classes;
    // NaN where the cloud has no station of its own; isfinite on x is the test used for it.
    std::vector<glm::dvec3> fileStations;
    std::vector<int> kinds;
    bool sawIndoor = false, sawOutdoor = false;
};

// keepReads: the samples read on a thread are copied, not taken (another step takes them too).
FindPairsClouds fpGather(tolm::RegRunState& wf, tolm::AppServices& sv, bool keepReads = false) {
    // Needs syncRegPicked first, as regPicked is indexed unchecked. Besides the returned lists it
    // rewrites the survey order and the detected scene kinds, and unless keepReads is set it uses
    // up the samples in regFindReads.
    FindPairsClouds f;
    std::vector<tolm::SurveyEntry> entries;
    for (size_t k = 0; k < sv.clouds.size(); ++k) {
        const tolm::CloudSlot& s = sv.clouds[k];
        if (!wf.regPicked[k] || !s.cloud) continue;
        // The survey order takes in each picked open cloud, even one without points in memory,
        // while only clouds with points go on to the search. The name is the file's stem:
        // scans/A_012.laz enters as A_012.
        entries.push_back({s.id, s.scanTime, std::filesystem::path(s.path).stem().string()});
        if (!s.cloud->points.empty()) f.list.push_back(static_cast<int>(k));
    }
    wf.regSurveyOrder = tolm::surveyOrder(entries, &wf.regAllTimed);
    const size_t n = f.list.size();
    f.copies.resize(n);
    f.classes.assign(n, 0);
    f.fileStations.assign(n, glm::dvec3(std::nan("")));
    f.kinds.assign(n, 0);
    // The samples read on a thread as the run started, where they are of these clouds as they stand.
    std::vector<tolm::LoadedOctree*> unread;
    std::vector<size_t> unreadAt;
    for (size_t i = 0; i < n; ++i) {
        const tolm::CloudSlot& s = sv.clouds[size_t(f.list[i])];
        // A sample is asked for by id, cloud and transform together. Where take declines, the
        // cloud joins the unread ones and is sampled here instead.
        if (wf.regFindReads && wf.regFindReads->take(s.id, s.cloud, s.transform, f.copies[i].xyz, keepReads)) continue;
        unread.push_back(s.cloud.get());
        unreadAt.push_back(i);
    }
    // Dropped once used, so a later search cannot pick up these samples again.
    if (!keepReads) wf.regFindReads.reset();
    std::vector<std::vector<float>> thinned = regThinnedCopies(unread);
    // unreadAt leads each fresh sample back to its place: if clouds 0 and 2 of three were taken
    // from the job, unreadAt is {1} and thinned[0] goes to copies[1].
    for (size_t j = 0; j < unreadAt.size(); ++j) f.copies[unreadAt[j]].xyz = std::move(thinned[j]);
    for (size_t i = 0; i < n; ++i) {
        tolm::CloudSlot& s = sv.clouds[size_t(f.list[i])];
        f.copies[i].id = s.id;
        double p[3];
        // The station has to be set before regDetectScene is called, which decides by its being
        // finite whether the scene can be described. The sample must be filled in by then too.
        if (sv.cloudStationWorld(s, p)) f.fileStations[i] = glm::dvec3(p[0], p[1], p[2]);
        const int kind = tolm::regDetectScene(wf, sv, s, f.copies[i].xyz, f.fileStations[i]);
        f.kinds[i] = kind;
        // A cloud of unknown kind keeps class 0 and sets neither flag. The flags only serve the
        // status line, which mentions the separation when both kinds were met.
        if (wf.reg.indoorApart && kind >= 1) {
            f.classes[i] = kind;
            f.sawIndoor = f.sawIndoor || kind == 1;
            f.sawOutdoor = f.sawOutdoor || kind == 2;
        }
    }
    return f;
}

// The stations Find pairs estimated (and the scanners above them) into the App's tables, with
// the poses the clouds had when it ran; a station file's station stands.
void fpRecordStations(tolm::RegRunState& wf, tolm::AppServices& sv, const FindPairsClouds& f, const std::vector<glm::dvec3>& estimated) {
    // The estimate is the floor spot under the scanner; what reads the station (the panoramas
    // of the search, the pairs' normals) wants the scanner above it. The layout check wants
    // where it stood: a tenth of a metre off puts a doorway's edges where that scanner saw
    // through. A scan kept in its scanner's own coordinates says so: its file's origin, when
    // its points show it.
    const size_t n = f.list.size();
    // Stays NaN where no scanner position was worked out, and such entries are not recorded below.
    std::vector<glm::dvec3> scanners(n, glm::dvec3(std::nan("")));
    tolm::parallelFor(n, std::min<size_t>(n, tolm::scanHardwareThreads()), [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            // Skipped without a usable estimate, and also where the file gives a station, since
            // that one is not to be replaced by a guess.
            if (i >= estimated.size() || !std::isfinite(estimated[i].x) || std::isfinite(f.fileStations[i].x))
                continue;
            const glm::dvec3 guess = estimated[i] + glm::dvec3(0.0, 0.0, tolm::kScannerAboveFloorSpot);
            scanners[i] = tolm::scannerAtOriginOf(f.copies[i].xyz,
                                                  sv.cloudFileOriginWorld(sv.clouds[size_t(f.list[i])]), guess);
        }
    });
    // Comes after the scanners are filled in, because a scan of unknown kind is judged with its
    // scanner position as well as its floor spot.
    wf.regIndoorJob = indoorJobOf(f.copies, f.kinds, estimated, scanners);
    for (size_t i = 0; i < n; ++i) {
        const tolm::CloudSlot& s = sv.clouds[size_t(f.list[i])];
        if (i < estimated.size() && std::isfinite(estimated[i].x))
            wf.regStations[s.id] = estimated[i] + glm::dvec3(0.0, 0.0, tolm::kScannerAboveFloorSpot);
        if (std::isfinite(scanners[i].x)) wf.regScanners[s.id] = scanners[i];
        wf.regFindingTransforms[s.id] = s.transform;
        // Written after the estimate on purpose: where both exist, the later assignment lets the
        // file's station win.
        if (std::isfinite(f.fileStations[i].x)) wf.regStations[s.id] = f.fileStations[i];
    }
}

// A row per candidate the kept rows do not already join, found where its clouds stand.
void fpAddRows(tolm::RegRunState& wf, tolm::AppServices& sv, const FindPairsClouds& f, const std::vector<tolm::PairCandidate>& candidates,
               size_t keptCount) {
    // Candidates index into f.list: with list {0, 2, 5}, c.a = 1 means slot 2. An index outside
    // the list is passed over rather than followed.
    for (const tolm::PairCandidate& c : candidates) {
        if (c.a < 0 || c.b < 0 || size_t(c.a) >= f.list.size() || size_t(c.b) >= f.list.size()) continue;
        const tolm::CloudSlot& ca = sv.clouds[size_t(f.list[size_t(c.a)])];
        const tolm::CloudSlot& cb = sv.clouds[size_t(f.list[size_t(c.b)])];
        // Only the first keptCount rows are compared, so the kept rows must stand at the front of
        // regPairs. The iterators are taken anew for each candidate, since push_back below may
        // move the rows.
        if (std::any_of(wf.regPairs.begin(), wf.regPairs.begin() + std::ptrdiff_t(keptCount),
                        [&](const tolm::RegPair& r) { return tolm::rowJoins(r, ca.id, cb.id); }))
            continue;
        // Uses the recorded stations, so fpRecordStations has to run first. If either cloud has
        // none, the distance the search itself measured is used.
        auto sa = wf.regStations.find(ca.id), sb = wf.regStations.find(cb.id);
        const double distance = sa != wf.regStations.end() && sb != wf.regStations.end()
                                    ? glm::length(sa->second - sb->second)
                                    : c.stationDist;
        wf.regPairs.push_back(
            tolm::rowFoundWhereTheyStand(ca.id, ca.transform, cb.id, cb.transform, c.overlap, distance));
    }
}

}  // namespace

bool tolm::startFindPairsReads(RegRunState& wf, AppServices& sv, bool withLevels) {
    // Samples of an earlier start are dropped first, so even when this returns false no old job is
    // left to take from.
    wf.regFindReads.reset();
    wf.regLevelReads.reset();
    tolm::syncRegPicked(wf, sv);
    auto job = std::make_shared<tolm::ScanSamplesJob>();
    auto levels = std::make_shared<tolm::ScanSamplesJob>();
    bool reduced = false;
    for (size_t k = 0; k < sv.clouds.size(); ++k) {
        const tolm::CloudSlot& s = sv.clouds[k];
        if (!wf.regPicked[k] || !s.cloud || s.cloud->points.empty()) continue;
        // One reduced cloud is enough to start the job, and it then reads all the picked clouds
        // with points, not just the reduced ones.
        reduced = reduced || tolm::cloudIsReduced(*s.cloud);
        job->add(s.id, s.cloud, s.transform, tolm::scanSampleReader(s.cloud, kFindPairsSample));
        levels->add(s.id, s.cloud, s.transform, tolm::scanSampleReader(s.cloud, tolm::kOwnLevelSample));
    }
    std::string why;
    // With no reduced cloud the job is not started at all. False tells the caller there is nothing
    // to wait for: the next step finds no regFindReads and samples the clouds itself.
    if (!reduced || !job->start(&why)) return false;
    wf.regFindReads = std::move(job);
    // Without them the levels are read at the start, as before.
    if (withLevels && levels->start(&why)) wf.regLevelReads = std::move(levels);
    return true;
}

// Pending as long as either job runs. A missing find job counts as finished, and with both the
// share is their mean: find at 1.0 and levels at 0.4 give 0.5 * 1.4 = 0.7.
bool tolm::findPairsReadsPending(RegRunState& wf, float* share) {
    const bool levels = wf.regLevelReads != nullptr;
    const float found = wf.regFindReads ? wf.regFindReads->progress.load() : 1.0f;
    *share = levels ? 0.5f * (found + wf.regLevelReads->progress.load()) : found;
    return (wf.regFindReads && wf.regFindReads->running.load()) || (levels && wf.regLevelReads->running.load());
}

// Fills the station tables without a pair search, leaving regPairs as it is. The floor spots are
// estimated straight from the samples and recorded the same way findPairs does it.
void tolm::estimateStations(RegRunState& wf, AppServices& sv) {
    auto& regStations = wf.regStations;
    auto& regScanners = wf.regScanners;
    auto& regFindingTransforms = wf.regFindingTransforms;
    // Emptied first because recording only writes what it has: a cloud no longer picked, or
    // without a finite estimate, would otherwise keep its old station.
    regStations.clear();
    regScanners.clear();
    regFindingTransforms.clear();
    tolm::syncRegPicked(wf, sv);
    // true keeps the samples read ahead, so a later findPairs or closeLoops can still take them.
    const FindPairsClouds f = fpGather(wf, sv, true);
    std::vector<glm::dvec3> spots(f.copies.size());
    tolm::parallelFor(spots.size(), std::min<size_t>(spots.size(), tolm::scanHardwareThreads()),
                      [&](size_t, size_t b, size_t e) {
                          for (size_t i = b; i < e; ++i) spots[i] = tolm::estimateFloorSpot(f.copies[i].xyz);
                      });
    fpRecordStations(wf, sv, f, spots);
}

void tolm::findPairs(RegRunState& wf, AppServices& sv, bool keepAccepted, bool sayWhyEmpty) {
    auto& regBatchActive = wf.regBatchActive;
    auto& regPairs = wf.regPairs;
    auto& regDoneCount = wf.regDoneCount;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& regSolveStates = wf.regSolveStates;
    auto& regSiteGates = wf.regSiteGates;
    auto& regStations = wf.regStations;
    auto& regScanners = wf.regScanners;
    auto& regFindingTransforms = wf.regFindingTransforms;
    auto& regSurveyOrder = wf.regSurveyOrder;
    auto& reg = wf.reg;
    auto& shared = sv.shared;
    if (regBatchActive) {
        shared.setStatus("Batch registration: cancel the running registration before finding pairs again.");
        return;
    }
    // The accepted rows are picked out before anything is cleared, since pairAccepted reads the
    // survey order and site gates reset below, and the scene kinds fpGather works out anew.
    std::vector<RegPair> kept;
    if (keepAccepted)
        for (const RegPair& r : regPairs)
            if (tolm::pairAccepted(wf, sv, r)) kept.push_back(r);
    regPairs.clear();
    regDoneCount = 0;
    regSolveSummary.clear();
    // Solve states and site gates outlive a search that keeps the accepted rows; they are only
    // reset when the table starts from nothing.
    if (!keepAccepted) {
        regSolveStates.clear();
        regSiteGates = false;
    }
    regStations.clear();
    regScanners.clear();
    regFindingTransforms.clear();
    regSurveyOrder.clear();
    tolm::syncRegPicked(wf, sv);

    const FindPairsClouds f = fpGather(wf, sv);
    tolm::PairSearchParams params;
    // The search voxel has a floor of 0.05: a setting of 0.02 is raised to 0.05, while 0.10 is
    // used as it is.
    params.voxel = std::max(double(reg.overlapVoxel), 0.05);
    params.minOverlap = reg.minOverlap;
    params.maxStationDist = reg.maxStationDistance;
    params.partners = reg.partnersPerCloud;
    params.spacingFactor = 2.5;
    params.minPartners = 2;
    // Points into f, which must outlive the search and the second searches of regNoPairsNote. Null
    // means the classes play no part.
    params.classes = reg.indoorApart ? &f.classes : nullptr;
    std::vector<tolm::PairCandidate> candidates;
    std::vector<glm::dvec3> estimated;
    double limit = 0.0;
    tolm::findPairCandidates(f.copies, params, candidates, &estimated, &limit);
    // Has to come before fpAddRows, which takes the distance of each new row from the stations
    // recorded here.
    fpRecordStations(wf, sv, f, estimated);
    // Counted before the move empties kept. The kept rows then make up the front of regPairs, as
    // fpAddRows expects.
    const size_t keptCount = kept.size();
    regPairs = std::move(kept);
    fpAddRows(wf, sv, f, candidates, keptCount);
    char text[256];
    std::snprintf(text, sizeof text, "Batch registration: %zu pair%s among %zu clouds%s%s", regPairs.size(),
                  regPairs.size() == 1 ? "" : "s", f.list.size(), keptCount ? " (the accepted ones kept)" : "",
                  reg.indoorApart && f.sawIndoor && f.sawOutdoor ? " -- indoor and outdoor kept apart" : "");
    // An empty table says why, so the user knows which setting or step to change.
    shared.setStatus(regPairs.empty() && sayWhyEmpty ? text + regNoPairsNote(f.copies, params, limit)
                                                    : std::string(text));
}

// Only a station from the file gets the scene described; without one, a verdict from an earlier
// call is erased so that it does not linger. The answer comes from cloudSceneKind, not from the
// description directly, so the table must be updated before it is asked.
int tolm::regDetectScene(RegRunState&, AppServices& sv, CloudSlot& s, const std::vector<float>& thinned, const glm::dvec3& fileStation) {
    auto& detectedSceneKinds = sv.detectedSceneKinds;
    const auto& cloudSceneKind = sv.cloudSceneKind;
    if (std::isfinite(fileStation.x)) {
        tolm::SceneDescriptor d;
        tolm::describeScene(d, thinned, &fileStation);
        detectedSceneKinds[s.id] = d.sceneClass;
    } else {
        detectedSceneKinds.erase(s.id);
    }
    return cloudSceneKind(s.id);
}

// The first of three steps: this reads from the App, scanFactsSeen judges the points, and
// regScanFactsTaken writes the result back. False, with out untouched, means the slot has no
// cloud.
bool tolm::regScanFactsRead(RegRunState& wf, AppServices& sv, CloudSlot& s, ScanFactsRead& out) {
    if (!s.cloud) return false;
    out.id = s.id;
    // The last argument leaves the sample in the job for the pair search; a fresh sample is made
    // only when the job has none that fits.
    if (!wf.regFindReads || !wf.regFindReads->take(s.id, s.cloud, s.transform, out.xyz, true))
        out.xyz = regThinnedCopy(*s.cloud);
    double p[3];
    out.hasFileStation = sv.cloudStationWorld(s, p);
    if (out.hasFileStation) out.fileStation = glm::dvec3(p[0], p[1], p[2]);  // the file's station stands
    out.fileOrigin = sv.cloudFileOriginWorld(s);
    return true;
}

// Expects read.seen to be filled in already. The station and scanner are handed over whatever the
// source of the kind.
int tolm::regScanFactsTaken(RegRunState&, AppServices& sv, CloudSlot& s, const ScanFactsRead& read,
                            glm::dvec3& station, glm::dvec3& scanner) {
    station = read.seen.station;
    scanner = read.seen.scanner;
    if (read.hasFileStation) {
        sv.detectedSceneKinds[s.id] = read.seen.detected;
        return sv.cloudSceneKind(s.id);
    }
    sv.detectedSceneKinds.erase(s.id);
    const int kind = sv.cloudSceneKind(s.id);
    // The kind judged from where the scan stood is only a fallback and is returned without being
    // stored, so the detected kinds keep to verdicts made with a file station.
    return kind != 0 ? kind : read.seen.kindWhereStood;
}

int tolm::regScanFacts(RegRunState& wf, AppServices& sv, CloudSlot& s, glm::dvec3& station, glm::dvec3& scanner) {
    // Set to NaN first, so a slot without a cloud returns kind 0 with both positions plainly
    // unset.
    station = scanner = glm::dvec3(std::nan(""));
    ScanFactsRead read;
    if (!tolm::regScanFactsRead(wf, sv, s, read)) return 0;
    // Judged where the search stands it only for a scan without a kind of its own.
    if (!read.hasFileStation) sv.detectedSceneKinds.erase(s.id);
    // Asked after the erase above, so no verdict of an earlier detection is in the table when the
    // kind is looked up.
    const bool judge = !read.hasFileStation && sv.cloudSceneKind(s.id) == 0;
    read.seen = tolm::scanFactsSeen(read.xyz, read.hasFileStation ? &read.fileStation : nullptr, read.fileOrigin, judge);
    return tolm::regScanFactsTaken(wf, sv, s, read, station, scanner);
}

// Searches again among the clouds as they now stand and adds rows for the next pass. Unlike
// findPairs it clears no rows and leaves the station tables alone; the scene kinds are used as
// they are, not detected anew.
void tolm::closeLoops(RegRunState& wf, AppServices& sv, bool longLoops) {
    auto& regPicked = wf.regPicked;
    auto& reg = wf.reg;
    auto& regPairs = wf.regPairs;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& cloudSceneKind = sv.cloudSceneKind;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    tolm::syncRegPicked(wf, sv);
    // list, copies, classes and picked are filled together, so position i is the same cloud in
    // each; the candidates index into them.
    std::vector<int> list;
    std::vector<tolm::PairCloud> copies;
    std::vector<int32_t> classes;
    std::vector<tolm::LoadedOctree*> picked;
    for (size_t k = 0; k < clouds.size(); ++k) {
        CloudSlot& s = clouds[k];
        if (!s.cloud || s.cloud->points.empty() || !regPicked[k]) continue;
        list.push_back(static_cast<int>(k));
        picked.push_back(s.cloud.get());
        copies.push_back({s.id, {}});
        const int kind = cloudSceneKind(s.id);
        classes.push_back(kind > 0 ? kind : 0);
    }
    std::vector<tolm::LoadedOctree*> unread;
    std::vector<size_t> unreadAt;
    for (size_t i = 0; i < list.size(); ++i) {
        const CloudSlot& s = clouds[size_t(list[i])];
        if (wf.regFindReads && wf.regFindReads->take(s.id, s.cloud, s.transform, copies[i].xyz)) continue;
        unread.push_back(picked[i]);
        unreadAt.push_back(i);
    }
    // Dropped before the early return as well, so the samples do not outlive this call even when
    // there are too few clouds.
    wf.regFindReads.reset();
    // Two clouds can have only the one pair between them; a loop needs at least three.
    if (list.size() < 3) return;
    std::vector<std::vector<float>> thinned = regThinnedCopies(unread);
    for (size_t j = 0; j < unreadAt.size(); ++j) copies[unreadAt[j]].xyz = std::move(thinned[j]);
    tolm::PairSearchParams params;
    params.voxel = std::max(double(reg.overlapVoxel), 0.05);
    params.minOverlap = reg.minOverlap;
    // Fixed values stand in for the user's station distance and partner count. The search may
    // offer many pairs here, because the graph test below decides which of them are worth a row.
    params.maxStationDist = 35.0;
    params.partners = 1000;
    params.spacingFactor = 0.0;
    params.minPartners = 0;
    params.classes = reg.indoorApart ? &classes : nullptr;
    std::vector<tolm::PairCandidate> candidates;
    tolm::findPairCandidates(copies, params, candidates, nullptr, nullptr);
    // Joins clouds both ways, and only through rows the solve used that still pass the gates. It
    // is built once, before the loop, and rows added below are not entered in it.
    std::unordered_map<uint64_t, std::vector<uint64_t>> graph;
    for (const RegPair& r : regPairs)
        if (r.used && tolm::pairAccepted(wf, sv, r)) {
            graph[r.idA].push_back(r.idB);
            graph[r.idB].push_back(r.idA);
        }
    int added = 0;
    for (const tolm::PairCandidate& c : candidates) {
        if (c.a < 0 || c.b < 0 || size_t(c.a) >= list.size() || size_t(c.b) >= list.size()) continue;
        CloudSlot& a = clouds[size_t(list[size_t(c.a)])];
        CloudSlot& b = clouds[size_t(list[size_t(c.b)])];
        // Looks at every row, refused ones and those just added included, so a pair already tried
        // is not offered again and none is added twice.
        const bool joined = std::any_of(regPairs.begin(), regPairs.end(),
                                        [&](const RegPair& r) { return tolm::rowJoins(r, a.id, b.id); });
        if (joined || !tolm::pairForNextPass(graph, a.id, b.id, longLoops)) continue;
        double pa[3], pb[3];
        // pa and pb are read only when both clouds gave a station; otherwise the search's own
        // distance stands in.
        const double distance =
            cloudStationWorld(a, pa) && cloudStationWorld(b, pb)
                ? glm::length(glm::dvec3(pa[0], pa[1], pa[2]) - glm::dvec3(pb[0], pb[1], pb[2]))
                : c.stationDist;
        RegPair row = tolm::rowFoundWhereTheyStand(a.id, a.transform, b.id, b.transform, c.overlap, distance);
        // The row joins a run between passes, so the poses its clouds have now are noted as its
        // start.
        row.aAtStart = a.transform;
        row.bAtStart = b.transform;
        regPairs.push_back(row);
        ++added;
    }
    // With nothing added, the summary and the status line are left as they were.
    if (added == 0) return;
    // Appended to what the summary already says, and the status then shows the whole text, not
    // just this sentence.
    regSolveSummary += (longLoops ? "  Close loops: " : "  ") + std::to_string(added) + " pair" +
                       (added == 1 ? "" : "s") +
                       (longLoops ? " that close a long loop or join parts left apart added for the next pass."
                                  : " that may join parts left apart added for the next pass.");
    shared.setStatus(regSolveSummary);
}
