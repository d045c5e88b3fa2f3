// Global register on the App: gathering the picked clouds for the block search, its progress
// row and finish (the accepted pairs become rows, the pose graph places the clouds, Register
// and solve refines them), and the bundle links and parking that end such a run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "edit/parallel_for.h"
#include "registration/engines/voxel_hash.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/search_frame.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/scan_sample.h"
#include "registration/workflow/gui/reg_run.h"
#include "platform/thread_budget.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"

namespace {

// Two clouds of a registered job that still stand as it had them are not tested: what they
// contradict of each other was there when it was registered, no evidence of this search.
void rgSkipRegisteredMeetings(const tolm::GlobalSearchJob& job, tolm::LayoutCheckIn& in) {
    constexpr double kSameDeg = 0.1, kSameM = 0.05;
    const size_t n = in.moves.size();
    if (job.registered.size() != n) return;
    for (size_t p = 0; p < n; ++p)
        for (size_t q = p + 1; q < n; ++q) {
            if (!job.registered[p] || !job.registered[q] || !in.placed[p] || !in.placed[q]) continue;
            // The moves since the search, without the search frames' origins.
            auto moved = [&](size_t k) {
                return k < job.frames.size() ? in.moves[k] * glm::translate(glm::dmat4(1.0), -job.frames[k]) : in.moves[k];
            };
            const glm::dmat4 e = glm::inverse(moved(p)) * moved(q);
            if (tolm::rotationAngleDeg(e) < kSameDeg && glm::length(glm::dvec3(e[3])) < kSameM)
                in.skip.emplace_back(int32_t(p), int32_t(q));
        }
}

// The solved layout against what every scanner saw, with the views the search made: the
// refused rows' keys go into leftOut, and the rivals each new solve leaves out are added to
// ambiguous (the first solve's stay refused, so a later solve does not count them again).
std::string rgCheckLayout(tolm::RegRunState& wf, tolm::AppServices& sv, std::set<std::pair<uint64_t, uint64_t>>& leftOut, int& ambiguous) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    const size_t n = job.ids.size();
    if (job.transforms.size() != n) return {};
    tolm::RegLayoutViews v;
    v.ids = job.ids;
    v.views = &job.views;
    v.freeSpace = job.args.freeSpaceGate;
    for (size_t p = 0; p < n; ++p) v.fromViews.push_back(tolm::searchViewFrame(job, p));
    v.moreSkips = [&job](tolm::LayoutCheckIn& in) { rgSkipRegisteredMeetings(job, in); };
    v.readRivals = true;
    return tolm::checkSolvedLayout(wf, sv, v, leftOut, ambiguous);
}

// A pair the search refused as a twin, both its clouds open.
bool rgTwinOfOpenClouds(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::BlockResult& r) {
    const std::vector<uint64_t>& ids = wf.globalSearchJob.ids;
    return tolm::isTwinResult(r, ids.size()) && sv.cloudSlotById(ids[size_t(r.a)]) >= 0 &&
           sv.cloudSlotById(ids[size_t(r.b)]) >= 0;
}

// A scan the search found to fit two places against a scan the solve left out is not called
// placed on its other pairs: in a row of alike rooms those pairs fit the alike place as well
// (a doorway scan turned about into the next doorway), and only the left-out scan could tell.
// Its pairs are refused and the solve runs again, once: a scan taken out here was placed by
// the pairs, so its own twins are judged by them, not taken out in turn (that spread through a
// whole house from one corner room no pair reached). Returns the note naming the clouds taken
// out (empty when none).
std::string rgLeaveOutUnresolvedTwins(tolm::RegRunState& wf, tolm::AppServices& sv) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    const size_t n = job.ids.size();
    std::vector<std::pair<int32_t, int32_t>> twins;
    for (const tolm::BlockResult& r : job.results)
        if (rgTwinOfOpenClouds(wf, sv, r)) twins.emplace_back(r.a, r.b);
    // Per position: placed by the last solve; fixed (may be null): placed as the fixed cloud.
    auto placedBySolve = [&](std::vector<uint8_t>* fixed) {
        std::vector<uint8_t> placed(n, 0);
        if (fixed) fixed->assign(n, 0);
        for (size_t p = 0; p < n; ++p) {
            const auto it = wf.regSolveStates.find(job.ids[p]);
            const int32_t state = it == wf.regSolveStates.end() ? 3 : (it->second & 15);
            placed[p] = sv.cloudSlotById(job.ids[p]) >= 0 && (state == 1 || state == 2);
            if (fixed) (*fixed)[p] = placed[p] && state == 1;
        }
        return placed;
    };
    std::vector<uint8_t> fixed;
    const std::vector<uint8_t> placedBefore = placedBySolve(&fixed);
    std::vector<glm::dmat4> world(n, glm::dmat4(1.0));
    std::vector<int32_t> parts(n, -1);
    for (size_t p = 0; p < n; ++p) {
        if (const int k = sv.cloudSlotById(job.ids[p]); k >= 0) world[p] = sv.clouds[size_t(k)].transform;
        if (placedBefore[p]) parts[p] = int32_t(wf.regSolveStates[job.ids[p]] >> 4);
    }
    for (const auto& pair : tolm::alikePlacePairs(job, parts, world)) twins.push_back(pair);
    std::set<uint64_t> out, rivals;
    for (int32_t p : tolm::unresolvedTwinClouds(twins, placedBefore, fixed)) out.insert(job.ids[size_t(p)]);
    // So is a scan the layout check placed one way while another reading of the clashes placed it
    // elsewhere as cleanly: a house alike under a half turn fits both, and nothing says which.
    for (size_t p = 0; p < n; ++p)
        if (placedBefore[p] && !fixed[p] && wf.regLayoutRivalClouds.count(job.ids[p]) && !out.count(job.ids[p]))
            rivals.insert(job.ids[p]);
    out.insert(rivals.begin(), rivals.end());
    auto touches = [&](const tolm::RegPair& row) { return out.count(row.idA) || out.count(row.idB); };
    if (std::none_of(wf.regPairs.begin(), wf.regPairs.end(),
                     [&](const tolm::RegPair& row) { return touches(row) && row.hand != 0; }))
        return std::string();
    // Dropped first: it gives back the rows that solve rejected, and these stay refused.
    tolm::dropLastSolve(wf, sv);
    for (tolm::RegPair& row : wf.regPairs)
        if (touches(row)) row.hand = 0;
    std::vector<std::string> names, rivalNames;
    // Back where it stood before the run, as a cloud the solve never placed.
    // The move back is an undo record too: an earlier solve's record of the cloud stays below it.
    tolm::beginUndoGroup(sv.view.drawingUndo);
    for (size_t p = 0; p < n && p < job.transforms.size(); ++p) {
        if (!out.count(job.ids[p])) continue;
        (rivals.count(job.ids[p]) ? rivalNames : names).push_back(wf.guidedName(job.ids[p]));
        const int k = sv.cloudSlotById(job.ids[p]);
        if (k < 0 || !sv.clouds[size_t(k)].cloud || sv.clouds[size_t(k)].pose.transformLocked) continue;
        const glm::dmat4 before = sv.clouds[size_t(k)].transform;
        sv.setCloudPoseFromMatrix(sv.clouds[size_t(k)], job.transforms[p]);
        sv.retransformCloud(k, false);
        sv.pushCloudTransformUndo(k, before, "pose graph");
    }
    sv.view.drawingUndo.undoGroup = 0;
    tolm::solvePoseGraph(wf, sv);
    // What only those held to the block is no longer placed either, and is named too.
    const std::vector<uint8_t> placed = placedBySolve(nullptr);
    std::vector<std::string> behind;
    for (size_t p = 0; p < n; ++p)
        if (placedBefore[p] && !placed[p] && !out.count(job.ids[p])) behind.push_back(wf.guidedName(job.ids[p]));
    if (names.empty()) return tolm::rivalLeftOutNote(rivalNames, behind, wf.regLayoutRivalPairs);
    const std::string rivalNote = tolm::rivalLeftOutNote(rivalNames, {}, wf.regLayoutRivalPairs);
    return tolm::alikeLeftOutNote(names, behind) + (rivalNote.empty() ? "" : " " + rivalNote);
}

// The undo groups a global run made (its solves, the passes of the Register and solve that
// follows, the clouds taken out and the parking) become the last solve's group: one Ctrl+Z puts
// the layout back as it stood before the run, and Revert goes there too.
void rgOneUndoStep(tolm::RegRunState& wf, tolm::AppServices& sv) {
    tolm::DrawingUndo& u = sv.view.drawingUndo;
    const int32_t first = wf.regRunFirstGroup;
    wf.regRunFirstGroup = 0;
    if (first == 0) return;
    size_t b = u.undoStack.size();
    while (b > 0 && u.undoStack[b - 1].kind == tolm::kUndoCloud && u.undoStack[b - 1].gestureId >= first) --b;
    if (b == u.undoStack.size()) return;
    const int32_t group = wf.regSolveUndoGroup >= first ? wf.regSolveUndoGroup : u.undoStack.back().gestureId;
    std::unordered_map<uint64_t, glm::dmat4> start;
    for (size_t i = b; i < u.undoStack.size(); ++i) {
        u.undoStack[i].gestureId = group;
        start.emplace(u.undoStack[i].cloudId, u.undoStack[i].transformBefore);
    }
    wf.regSolveUndoGroup = group;
    for (const auto& [id, pose] : start) wf.regPreSolvePoses[id] = pose;
}

// Pairs the search refused as twins (two poses it could not tell apart) whose clouds the solve
// did not place together: each left a cloud out. The clouds the solve placed with no other
// (a fixed cloud alone included) are named.
int rgUndecidedTwins(tolm::RegRunState& wf, tolm::AppServices& sv, std::string& unplaced) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    auto part = [&](uint64_t id) {
        const auto it = wf.regSolveStates.find(id);
        return it == wf.regSolveStates.end() || (it->second & 15) == 3 ? -1 : int32_t(it->second >> 4);
    };
    int twins = 0;
    for (const tolm::BlockResult& r : job.results) {
        if (!rgTwinOfOpenClouds(wf, sv, r)) continue;
        const int32_t pa = part(job.ids[size_t(r.a)]), pb = part(job.ids[size_t(r.b)]);
        if (pa < 0 || pb < 0 || pa != pb) ++twins;
    }
    std::map<int32_t, int> members;
    for (uint64_t id : job.ids)
        if (sv.cloudSlotById(id) >= 0) ++members[part(id)];
    std::vector<std::string> names;
    for (uint64_t id : job.ids) {
        const int32_t p = part(id);
        if (sv.cloudSlotById(id) < 0 || (p >= 0 && members[p] > 1)) continue;
        const char* name = sv.cloudNameById(id);
        names.push_back(name ? name : "?");
    }
    // Every one named: the card shows the note whole, and a cloud cut from the list is never placed.
    unplaced = tolm::unplacedCloudsNote(names);
    return twins;
}

// The clouds the last solve placed with the fixed cloud: fixed or solved, in its part.
std::unordered_set<uint64_t> rgRegisteredClouds(tolm::RegRunState& wf, tolm::AppServices&) {
    std::unordered_set<uint64_t> out;
    const auto fixed = wf.regSolveStates.find(wf.regFixedCloud);
    if (fixed == wf.regSolveStates.end() || (fixed->second & 15) != 1) return out;
    for (const auto& [id, state] : wf.regSolveStates)
        if (tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id)) out.insert(id);
    if (out.size() < 2) out.clear();
    return out;
}

// The clouds a solve placed, in the fixed cloud's block or in a bundle of its own.
std::unordered_set<uint64_t> rgPlacedBySolve(tolm::RegRunState& wf, tolm::AppServices&) {
    std::unordered_set<uint64_t> out;
    for (const auto& [id, state] : wf.regSolveStates)
        if ((state & 15) == 1 || (state & 15) == 2 || (state & 15) == tolm::kSolveApart) out.insert(id);
    return out;
}

}  // namespace

std::unordered_set<uint64_t> tolm::regAlikeClouds(RegRunState& wf, AppServices&) {
    auto& regAlikeKept = wf.regAlikeKept;
    auto& globalSearchJob = wf.globalSearchJob;
    std::unordered_set<uint64_t> out = regAlikeKept;
    if (!globalSearchJob.running.load()) out.merge(tolm::twinAmbiguousClouds(globalSearchJob));
    return out;
}

void tolm::startGlobalSearch(RegRunState& wf, AppServices& sv) {
    auto& globalSearchJob = wf.globalSearchJob;
    auto& regBatchActive = wf.regBatchActive;
    if (tolm::registrationRunning(wf, sv)) return;
    // Where Find pairs reads scans' folders, it reads them on a thread first (the batch's pump
    // starts the search again once they land): the window goes on meanwhile.
    if (!wf.regFindReads && tolm::startFindPairsReads(wf, sv, true)) {
        wf.regFindReading = regBatchActive = true;
        wf.regFindThen = kLockedAskGlobal;
        return;
    }
    globalSearchJob.join();
    wf.regSearchRegistered = rgRegisteredClouds(wf, sv);
    wf.regSearchPlacedBefore = rgPlacedBySolve(wf, sv);
    tolm::findPairs(wf, sv, false, false);
    if (regBatchActive) return;  // findPairs refused: a batch runs
    // The scans' own levels, on the samples read beside the window, are measured on a thread
    // too (the batch's pump goes on with the search once they land).
    if (wf.regLevelReads) {
        wf.regLevelFirst = true;  // their ups kept for the levelling
        tolm::startOwnLevels(wf, sv);
        if (wf.regOwnLevelsJob) {
            wf.regFindReading = regBatchActive = true;
            wf.regFindThen = RegRunState::kFindThenGlobalLevelled;
            return;
        }
    }
    tolm::startGlobalSearchLevelled(wf, sv);
}

void tolm::startGlobalSearchLevelled(RegRunState& wf, AppServices& sv) {
    auto& globalSearchJob = wf.globalSearchJob;
    auto& regRunFirstGroup = wf.regRunFirstGroup;
    auto& regPairs = wf.regPairs;
    auto& globalPairMap = wf.globalPairMap;
    auto& regBridged = wf.regBridged;
    auto& regAlikeKept = wf.regAlikeKept;
    auto& regLayoutDoubted = wf.regLayoutDoubted;
    auto& regPicked = wf.regPicked;
    auto& regStations = wf.regStations;
    auto& regSurveyOrder = wf.regSurveyOrder;
    auto& regScanners = wf.regScanners;
    auto& globalSearchNote = wf.globalSearchNote;
    auto& regGlobalStage = wf.regGlobalStage;
    auto& shared = sv.shared;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    const std::unordered_set<uint64_t> registered = std::exchange(wf.regSearchRegistered, {});
    const std::unordered_set<uint64_t> placedBefore = std::exchange(wf.regSearchPlacedBefore, {});
    // The search reads levelled scans: one that stood off level is turned level first.
    regRunFirstGroup = 0;
    tolm::levelTiltedScans(wf, sv);
    regPairs.clear();
    globalPairMap.clear();
    globalSearchJob.clear();
    regBridged = BridgedApart();
    wf.regLaid.clear();
    regAlikeKept.clear();  // this search says afresh which scans are alike
    regLayoutDoubted.clear();
    wf.regLayoutRivalClouds.clear();
    wf.regLayoutRivalPairs.clear();
    tolm::syncRegPicked(wf, sv);
    tolm::GlobalSearchJob& job = globalSearchJob;
    auto picked = [&](size_t k) { return k < regPicked.size() && regPicked[k]; };
    auto stationOf = [&](const CloudSlot& s) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::array<double, 3> st{nan, nan, nan};
        double p[3];
        if (cloudStationWorld(s, p)) {
            st = {p[0], p[1], p[2]};
        } else if (auto it = regStations.find(s.id); it != regStations.end()) {
            st = {it->second.x, it->second.y, it->second.z};
        }
        return st;
    };
    // A locked scan off level is read levelled and stays where it stands: the search's pairs
    // hold it as the file has it (each row's pose is from file to file).
    const auto held = tolm::levelHeldScansForSearch(wf, sv);
    tolm::globalSearchGather(wf, sv, job, picked, stationOf, registered, regSurveyOrder, regScanners);
    tolm::readHeldScansNow(sv, job, held);
    tolm::putBackHeldScans(wf, sv, held);
    // The levels read beside the window are the start's alone.
    wf.regLevelReads.reset();
    wf.regMeasuredUps.clear();
    wf.regLevelFirst = false;
    for (uint64_t id : job.ids) job.placedBefore.push_back(placedBefore.count(id) ? 1 : 0);
    if (job.ids.size() < 2) {
        globalSearchNote = "Global search: pick at least two clouds.";
        shared.setStatus(globalSearchNote);
        return;
    }
    tolm::GlobalSearchArgs args = tolm::globalSearchArgs(wf, sv, job);
    args.shareLevels = true;
    std::string error;
    globalSearchNote.clear();
    if (!job.start(args, &error)) {
        globalSearchNote = "Global search: " + error + ".";
        shared.setStatus(globalSearchNote);
        return;
    }
    regGlobalStage = 1;
}

tolm::GlobalSearchArgs tolm::globalSearchArgs(RegRunState& wf, AppServices&, const tolm::GlobalSearchJob& job) {
    auto& regFixedCloud = wf.regFixedCloud;
    auto& reg = wf.reg;
    auto& regAllTimed = wf.regAllTimed;
    auto& regIndoorJob = wf.regIndoorJob;
    tolm::GlobalSearchArgs args;
    // Every core the process may use, as Register and solve's pairs take them: the frame loop
    // sleeps between frames, and held back a core halved the search on two.
    args.threads = int32_t(std::max(1u, unsigned(tolm::platform::usableCores())));
    for (size_t p = 0; p < job.ids.size(); ++p)
        if (job.ids[p] == regFixedCloud) args.fixedPosition = int32_t(p);
    args.growingBlock = reg.growingBlock;
    args.indoorOutdoorApart = reg.indoorApart;
    args.surveyOrderGates = reg.surveyOrderGates;
    args.allTimed = regAllTimed;
    args.indoorJob = regIndoorJob;
    args.freeSpaceGate = reg.freeSpaceGate;
    return args;
}

void tolm::globalSearchGather(RegRunState&, AppServices& sv, tolm::GlobalSearchJob& job, const std::function<bool(size_t)>& take,
                             const std::function<std::array<double, 3>(const CloudSlot&)>& stationOf,
                             const std::unordered_set<uint64_t>& registered,
                             const std::unordered_map<uint64_t, int>& surveyOrder,
                             const std::unordered_map<uint64_t, glm::dvec3>& scanners) {
    auto& clouds = sv.clouds;
    const auto& cloudSceneKind = sv.cloudSceneKind;
    std::vector<std::string> stems;
    std::vector<double> times;
    // The clouds go to the search in the order of their files' paths, not of their slots: the
    // same job gives the same pairs however its files were opened.
    std::vector<size_t> byPath(clouds.size());
    for (size_t k = 0; k < byPath.size(); ++k) byPath[k] = k;
    std::stable_sort(byPath.begin(), byPath.end(),
                     [&](size_t x, size_t y) { return clouds[x].path < clouds[y].path; });
    for (size_t k : byPath) {
        CloudSlot& s = clouds[k];
        if (!take(k) || !s.cloud || s.cloud->points.empty()) continue;
        const tolm::LoadedOctree& c = *s.cloud;  // same origin and centre as what a job reads of it
        const std::array<double, 3> st = stationOf(s);
        const tolm::SearchFrame frame = tolm::searchFrameOf(s.transform, c.origin, st, c.centre);
        // The search stands on the floor estimate even where the file showed the scanner (its
        // frames, maps and gates were made on that estimate); its free-space test and the layout
        // check ask what each scanner saw from where it stood, in the same frame.
        std::array<double, 3> scanner = frame.station;
        if (auto sc = scanners.find(s.id); sc != scanners.end()) {
            float v[3];
            tolm::toSearchFrame(frame, float(sc->second.x), float(sc->second.y), float(sc->second.z), v);
            scanner = {v[0], v[1], v[2]};
        }
        std::vector<float> xyz;
        std::vector<uint8_t> grey;
        if (tolm::cloudIsReduced(c)) {
            // Every point of its folder, read by the search's thread: a reduced scan's folder
            // takes longer than a frame.
            job.reads.resize(job.ids.size() + 1);
            job.reads.back() = [view = s.cloud, frame](std::vector<float>& x, std::vector<uint8_t>& g) {
                tolm::readSearchSample(view, frame, x, g);
            };
        } else {
            std::vector<tolm::LoadedOctree*> lifted;
            tolm::liftPointFilters(lifted, s.cloud.get());
            tolm::searchSampleOf(c, frame, xyz, grey);
            for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
        }
        job.ids.push_back(s.id);
        job.points.push_back(std::move(xyz));
        job.grey.push_back(std::move(grey));
        job.stations.push_back(st);
        job.frames.push_back(frame.originShared);
        job.frameStations.push_back(frame.station);
        job.frameScanners.push_back(scanner);
        job.kinds.push_back(cloudSceneKind(s.id));
        job.registered.push_back(registered.count(s.id) ? 1 : 0);
        job.transforms.push_back(s.transform);
        const auto order = surveyOrder.find(s.id);
        job.surveyOrder.push_back(order != surveyOrder.end() ? order->second : -1);
        stems.push_back(std::filesystem::path(s.path).stem().string());
        times.push_back(s.scanTime);
    }
    job.sequencePairs = tolm::surveySequencePairs(stems, times);
}

void tolm::readHeldScansNow(AppServices& sv, tolm::GlobalSearchJob& job,
                            const std::vector<std::pair<size_t, glm::dmat4>>& held) {
    for (const auto& [k, transform] : held)
        for (size_t i = 0; i < job.reads.size() && i < job.ids.size(); ++i)
            if (job.ids[i] == sv.clouds[k].id && job.reads[i]) std::exchange(job.reads[i], nullptr)(job.points[i], job.grey[i]);
}

void tolm::cancelGlobalSearch(RegRunState& wf, AppServices& sv) {
    auto& globalSearchJob = wf.globalSearchJob;
    if (globalSearchJob.running.load()) globalSearchJob.cancel = true;
    // A run no pass followed reads its far sides again while its stage is still the search's.
    else if (wf.regSideJob) tolm::cancelBatchRun(wf, sv);
}

void tolm::globalSearchProgressRow(RegRunState& wf, AppServices& sv) {
    auto& regGlobalStage = wf.regGlobalStage;
    auto& globalSearchJob = wf.globalSearchJob;
    auto& reg = wf.reg;
    auto& overlayRows = sv.progressRows;
    if (regGlobalStage != 1 || !globalSearchJob.running.load()) return;
    if (globalSearchJob.reading.load())
        return overlayRows.push_back({"Global register", globalSearchJob.readShare.load(), "reading the scans"});
    const float p = std::clamp(globalSearchJob.progress.load(), 0.0f, 1.0f);
    const char* text = p < 0.1f                          ? "global search: wall maps"
                       : p < 0.6f                        ? "global search: correlating every pair"
                       : (p >= 0.9f && reg.growingBlock) ? "global search: growing the block"
                                                         : "global search: verifying the best hypotheses";
    overlayRows.push_back({"Global register", p, text});
}

bool tolm::globalSearchTakePair(RegRunState& wf, AppServices& sv, const tolm::BlockResult& r) {
    auto& globalSearchJob = wf.globalSearchJob;
    auto& regPairs = wf.regPairs;
    auto& globalPairMap = wf.globalPairMap;
    const auto& cloudSlotById = sv.cloudSlotById;
    const tolm::GlobalSearchJob& job = globalSearchJob;
    const size_t n = job.ids.size();
    if (!r.ok || r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n || job.transforms.size() != n ||
        job.stations.size() != n)
        return false;
    const uint64_t idA = job.ids[size_t(r.a)], idB = job.ids[size_t(r.b)];
    if (cloudSlotById(idA) < 0 || cloudSlotById(idB) < 0) return false;
    RegPair row;
    row.idA = idA;
    row.idB = idB;
    row.overlap = r.icp.matchedShare;
    row.state = tolm::kPairPose;
    row.searchFound = true;
    row.result = tolm::regResultOfBlock(r);
    row.aAtStart = job.transforms[size_t(r.a)];
    row.bAtStart = job.transforms[size_t(r.b)];
    row.measured = glm::inverse(row.aAtStart) * r.pose * row.bAtStart;
    row.relativeAtFinding = glm::inverse(row.aAtStart) * r.startPose * row.bAtStart;
    row.turn = tolm::rotationAngleDeg(glm::inverse(row.relativeAtFinding) * row.measured);
    const std::array<double, 3>& sa = job.stations[size_t(r.a)];
    const std::array<double, 3>& sb = job.stations[size_t(r.b)];
    if (!std::isnan(sb[0])) {
        const glm::dvec4 s = glm::inverse(row.bAtStart) * glm::dvec4(sb[0], sb[1], sb[2], 1.0);
        row.stationMove = glm::length(glm::dvec3(row.measured * s) - glm::dvec3(row.relativeAtFinding * s));
        if (!std::isnan(sa[0]))
            row.stationDistance = glm::length(glm::dvec3(row.aAtStart * row.relativeAtFinding * s) -
                                              glm::dvec3(sa[0], sa[1], sa[2]));
    }
    const auto it = std::find_if(regPairs.begin(), regPairs.end(),
                                 [&](const RegPair& o) { return tolm::rowJoins(o, idA, idB); });
    if (it != regPairs.end())
        *it = row;
    else
        regPairs.push_back(row);
    globalPairMap[{std::min(idA, idB), std::max(idA, idB)}] = row;
    return true;
}

namespace {

// The search's note: what it mapped, searched and verified, and what it accepted.
std::string gsSearchNote(tolm::RegRunState& wf, tolm::AppServices&, int accepted) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    const int indoor = int(std::count(job.kinds.begin(), job.kinds.end(), 1));
    const int outdoor = int(std::count(job.kinds.begin(), job.kinds.end(), 2));
    char apart[120] = "", placed[120] = "";
    if (wf.reg.indoorApart && indoor > 0 && outdoor > 0)
        std::snprintf(apart, sizeof apart,
                      ", %d indoor and %d outdoor searched apart (the second bundle parks beside the first)", indoor,
                      outdoor);
    const tolm::BlockReport& rep = job.report;
    if (rep.placed + rep.unplaced > 0)
        std::snprintf(placed, sizeof placed, ", the block placed %d of %d in %.0f s", rep.placed,
                      rep.placed + rep.unplaced, rep.secondsPlacement);
    const tolm::GlobalSearchFigures fig = tolm::globalSearchFigures(rep);
    char text[560];
    std::snprintf(text, sizeof text,
                  "Global search: %d clouds mapped, %d pairs searched in %.0f s, %d candidates verified in %.0f s%s%s, "
                  "%d pairs accepted.",
                  rep.cloudsWithWalls, rep.pairs, fig.searchSeconds, fig.verified, fig.verifySeconds, placed, apart,
                  accepted);
    std::string note = text;
    if (accepted == 0) {
        // Pairs found and refused are why, when there are any: the gates that refused them are named.
        const std::string refused = tolm::refusedPairsNote(job.results);
        note.insert(note.size() - 1, " -- nothing placed (" +
                                         (refused.empty() ? "the maps found no walls in common" : refused) +
                                         "; place the clouds roughly by hand and use Register and solve)");
    }
    if (rep.freeSpaceRejects > 0)
        note += " " + std::to_string(rep.freeSpaceRejects) +
                " poses refused by the free space (walls where the other scanner saw empty space).";
    return note;
}

// Nothing accepted: pairs refused as twins are why, not a lack of common walls alone, and every
// cloud searched is named, as when some were placed: none is placed with another.
void gsNothingPlaced(tolm::RegRunState& wf, tolm::AppServices& sv) {
    const tolm::GlobalSearchJob& job = wf.globalSearchJob;
    int twins = 0;
    for (const tolm::BlockResult& r : job.results) twins += rgTwinOfOpenClouds(wf, sv, r) ? 1 : 0;
    if (twins > 0) wf.globalSearchNote += " " + tolm::ambiguousPairsNote(twins);
    std::vector<std::string> names;
    for (uint64_t id : job.ids)
        if (const char* name = sv.cloudSlotById(id) >= 0 ? sv.cloudNameById(id) : nullptr) names.push_back(name);
    if (!names.empty()) wf.globalSearchNote += " " + tolm::unplacedCloudsNote(names);
    wf.globalSearchNote += wf.regLevelNote;
    wf.regGlobalStage = 0;
    wf.regRunFirstGroup = 0;
    sv.shared.setStatus(wf.globalSearchNote);
}

// The search's solve judged by its layout: a pair no other pair contradicts can still be wrong,
// the assembled layout shows it, and such a pair stays refused through the passes that follow
// (the pairs returned). The twins and the parts apart are settled by the layout the check let
// stand, which is checked again with them in it.
std::set<std::pair<uint64_t, uint64_t>> gsSettleLayout(tolm::RegRunState& wf, tolm::AppServices& sv) {
    int ambiguous = wf.regSolveAmbiguous;
    std::set<std::pair<uint64_t, uint64_t>> leftOut;
    std::string layout = rgCheckLayout(wf, sv, leftOut, ambiguous);
    std::string settled = tolm::globalSearchSettleTwins(wf, sv, ambiguous);
    if (const std::string bridged = tolm::globalSearchBridgeApart(wf, sv); !bridged.empty())
        settled += (settled.empty() ? "" : " ") + bridged;
    if (!settled.empty()) {
        const std::string again = rgCheckLayout(wf, sv, leftOut, ambiguous);
        layout += (layout.empty() ? "" : " ") + settled + (again.empty() ? "" : " " + again);
    }
    std::string unplaced;
    ambiguous += rgUndecidedTwins(wf, sv, unplaced);
    // Accepted pairs that contradict each other with nothing to choose between them are not
    // placed by chance: the note says so, and the clouds only they held stay where they were.
    if (ambiguous > 0) wf.globalSearchNote += " " + tolm::ambiguousPairsNote(ambiguous);
    if (!layout.empty()) wf.globalSearchNote += " " + layout;
    if (!unplaced.empty()) wf.globalSearchNote += " " + unplaced;
    return leftOut;
}

// Every row queued for the passes that follow the search, from where its solve left the clouds.
void gsQueuePasses(tolm::RegRunState& wf, tolm::AppServices& sv, const std::set<std::pair<uint64_t, uint64_t>>& leftOut) {
    for (tolm::RegPair& r : wf.regPairs) {
        // The passes register a search's pair from where the solve left its clouds, and its move
        // is judged from there, not from the search's start: a twin the layout settled lies a
        // room and a half-turn away from it.
        const int ka = sv.cloudSlotById(r.idA), kb = sv.cloudSlotById(r.idB);
        if (r.searchFound && ka >= 0 && kb >= 0)
            r.relativeAtFinding = glm::inverse(sv.clouds[size_t(ka)].transform) * sv.clouds[size_t(kb)].transform;
        r.state = tolm::kPairQueued;
        r.searchFound = false;
        r.result = tolm::RegResult();
        r.graphDropped = 0;
        r.used = 0;
        if (r.hand == 0 && !leftOut.count({std::min(r.idA, r.idB), std::max(r.idA, r.idB)})) r.hand = -1;
    }
}

}  // namespace

void tolm::globalSearchFinish(RegRunState& wf, AppServices& sv) {
    auto& regGlobalStage = wf.regGlobalStage;
    auto& globalSearchJob = wf.globalSearchJob;
    auto& globalSearchNote = wf.globalSearchNote;
    auto& regLevelNote = wf.regLevelNote;
    auto& regRunFirstGroup = wf.regRunFirstGroup;
    auto& regCloudNoise = wf.regCloudNoise;
    auto& regSiteGates = wf.regSiteGates;
    auto& regBatchActive = wf.regBatchActive;
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (regGlobalStage != 1 || !globalSearchJob.done.load()) return;
    tolm::GlobalSearchJob& job = globalSearchJob;
    job.done = false;
    job.join();
    if (!job.text.empty()) {
        globalSearchNote = "Global search: " + job.text + "." + regLevelNote;
        regGlobalStage = 0;
        regRunFirstGroup = 0;
        shared.setStatus(globalSearchNote);
        return;
    }
    for (size_t p = 0; p < job.ids.size() && p < job.noise.size(); ++p)
        if (job.noise[p] > 0.0) regCloudNoise[job.ids[p]] = job.noise[p];
    int accepted = 0;
    for (const tolm::BlockResult& r : job.results)
        if (r.ok) accepted += tolm::globalSearchTakePair(wf, sv, r) ? 1 : 0;
    globalSearchNote = gsSearchNote(wf, sv, accepted);
    if (accepted == 0) return gsNothingPlaced(wf, sv);
    if (regRunFirstGroup == 0) regRunFirstGroup = view.drawingUndo.undoGroupCounter + 1;
    tolm::solvePoseGraph(wf, sv);
    const std::set<std::pair<uint64_t, uint64_t>> leftOut = gsSettleLayout(wf, sv);
    // The parts as the search laid them: a join its passes make between two is read against its
    // half-turned twin (app_reg_twin_join.cpp).
    wf.regSearchParts.clear();
    wf.regTwinJoins.clear();
    wf.regTwinJob.reset();
    wf.regTwinFailed = false;
    wf.regSideRead.reset();
    for (const auto& [id, state] : wf.regSolveStates)
        wf.regSearchParts[id] = (state & 15) == 3 ? -2 - int64_t(id) : int64_t(state >> 4);
    regSiteGates = true;
    wf.regSearchLeftOut = leftOut;
    // Where Find pairs reads scans' folders, it reads them on a thread first (the batch's pump
    // goes on with the passes once they land): the window goes on meanwhile.
    if (tolm::startFindPairsReads(wf, sv)) {
        wf.regFindReading = regBatchActive = true;
        wf.regFindThen = RegRunState::kFindThenGlobalPasses;
        regGlobalStage = 2;
        shared.setStatus(globalSearchNote);
        return;
    }
    tolm::globalSearchPasses(wf, sv);
}

void tolm::globalSearchPasses(RegRunState& wf, AppServices& sv) {
    tolm::findPairs(wf, sv, true);
    gsQueuePasses(wf, sv, std::exchange(wf.regSearchLeftOut, {}));
    wf.regJoinReread = false;
    wf.regJoinNote.clear();
    wf.regPass = 1;
    tolm::startBatchRun(wf, sv);
    if (wf.regBatchActive) {
        wf.regGlobalStage = 2;
    } else {
        wf.regPass = 0;
        tolm::endGlobalRun(wf, sv);
    }
    sv.shared.setStatus(wf.globalSearchNote);
}

void tolm::endGlobalRun(RegRunState& wf, AppServices& sv) {
    // Read once: a thread that ended leaves its readings (or none) for the end to take.
    if (!wf.regSideRead && tolm::startFarSideRereads(wf, sv)) {
        wf.regBatchActive = true;
        return;
    }
    tolm::globalRunEnd(wf, sv);
    tolm::registerAndSolveFinish(wf, sv);
}

int tolm::keepCancelledRunMoves(RegRunState& wf, AppServices& sv) {
    auto& regRunFirstGroup = wf.regRunFirstGroup;
    auto& view = sv.view;
    const tolm::DrawingUndo& u = view.drawingUndo;
    std::set<uint64_t> moved;
    for (size_t b = u.undoStack.size(); regRunFirstGroup != 0 && b > 0; --b) {
        const auto& e = u.undoStack[b - 1];
        if (e.kind != tolm::kUndoCloud || e.gestureId < regRunFirstGroup) break;
        moved.insert(e.cloudId);
    }
    rgOneUndoStep(wf, sv);
    return int(moved.size());
}

void tolm::globalSearchLeaveOutAlike(RegRunState& wf, AppServices& sv) {
    auto& globalSearchNote = wf.globalSearchNote;
    if (const std::string reread = tolm::globalSearchRereadFarSides(wf, sv); !reread.empty())
        globalSearchNote += " " + reread;
    const std::string note = rgLeaveOutUnresolvedTwins(wf, sv);
    if (!note.empty()) globalSearchNote += " " + note;
}

void tolm::globalRunEnd(RegRunState& wf, AppServices& sv) {
    auto& regGlobalStage = wf.regGlobalStage;
    tolm::globalSearchLeaveOutAlike(wf, sv);  // while the stage still gives its solves the run's own options
    tolm::globalSearchBridgeNoteAtEnd(wf, sv);
    tolm::globalSearchLaidBackAtEnd(wf, sv);
    regGlobalStage = 0;
    const std::vector<tolm::LinkChange> changes = tolm::makeBundleLinks(wf, sv);
    rgOneUndoStep(wf, sv);
    tolm::keepRunLinks(wf, sv, changes);
}
