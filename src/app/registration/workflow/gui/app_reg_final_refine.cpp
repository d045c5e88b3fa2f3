// The final Refine V3 that ends Register and solve (and so Global register and Guided's joint
// solve) where the scanners are known or were estimated: the solved block refined as scans over the
// connections the last solve kept, the fixed and locked clouds staying. The pairs, each fitted alone, read
// the scanners' range scales poorly at the end of long outdoor chains; one fit over every scan
// reads them together, over every overlap of the solved scans (the loops a chain of pairs
// lacks). It runs as the
// bundle refine job, so its landing (one undo group, a changed cloud refusing it) is that job's;
// its summary joins the solve summary. Refused, it names the few solved scans it would move
// beyond their misfit (unheldByTheRefine): not placed until checked.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cloudstore/station_file.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"
#include "shell/vr_shared.h"

namespace {

// The samples a scan the final refine fits at least. At the window's 4,000 the yard scans of
// simulated jobs, 20 m apart, came out turned by 0.02-0.03 deg while their range scales were
// read; at 20,000 Register and solve's whole tables placed 97-99 % within 0.02 deg and 10 mm.
constexpr int32_t kFinalRefineV3Samples = 20000;

// The scans a refine named (their states already set): the states kept, their names in note.
std::string frNamedNote(tolm::RegRunState& wf, tolm::AppServices& sv, const std::vector<uint64_t>& ids,
                        std::string (*note)(const std::vector<std::string>&)) {
    if (ids.empty()) return {};
    tolm::keepRunStates(wf, sv);
    std::vector<std::string> names;
    for (uint64_t id : ids)
        if (const int k = sv.cloudSlotById(id); k >= 0) names.push_back(sv.clouds[size_t(k)].name);
    return note(names);
}

// The scans the refused final refine finds off where the solve put them, named
// (unheldByTheRefine), how many in named; the note.
std::string frNameUnheldScans(tolm::RegRunState& wf, tolm::AppServices& sv, size_t& named) {
    const std::vector<uint64_t> ids =
        tolm::unheldByTheRefine(wf.refine->refineResults.rows, wf.refine->bundleRefineIds, wf.regSolveStates);
    named = ids.size();
    return frNamedNote(wf, sv, ids, tolm::unheldByTheRefineNote);
}

// The scans of a block the taken final refine moved whose own move it did not measure
// (unmeasuredInTheBlock), named; the note.
std::string frNameUnmeasuredInBlock(tolm::RegRunState& wf, tolm::AppServices& sv) {
    return frNamedNote(wf, sv,
                       tolm::unmeasuredInTheBlock(wf.refine->refineResults.rows, wf.refine->bundleRefineIds,
                                                  wf.regSolveStates),
                       tolm::unmeasuredInTheBlockNote);
}

// The pairs the final refine keeps: used by the last solve and accepted.
std::vector<std::pair<uint64_t, uint64_t>> frKeptPairs(tolm::RegRunState& wf, tolm::AppServices& sv) {
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (const tolm::RegPair& r : wf.regPairs)
        if (r.used && tolm::pairAccepted(wf, sv, r)) kept.emplace_back(r.idA, r.idB);
    return kept;
}

// The fixed and held scans: the fixed cloud, the locked ones and those the solve held.
std::unordered_set<uint64_t> frFixedAndHeld(tolm::RegRunState& wf, tolm::AppServices& sv) {
    std::unordered_set<uint64_t> out;
    for (const tolm::CloudSlot& s : sv.clouds) {
        const auto state = wf.regSolveStates.find(s.id);
        if (s.id == wf.regFixedCloud || s.pose.transformLocked ||
            (state != wf.regSolveStates.end() && (state->second & 15) == 1))
            out.insert(s.id);
    }
    return out;
}

// The scans the refine keeps where they stand: the fixed and held ones and the block's ties to
// them (finalRefineTies).
std::unordered_set<uint64_t> frAnchors(tolm::RegRunState& wf, tolm::AppServices& sv) {
    std::unordered_set<uint64_t> anchors = frFixedAndHeld(wf, sv);
    anchors.insert(wf.finalRefineTies.begin(), wf.finalRefineTies.end());
    return anchors;
}

// The scans the final refine runs again with (finalRefineAgainBlock): reached from the fixed and
// held scans by the kept pairs.
std::unordered_set<uint64_t> frAgainBlock(tolm::RegRunState& wf, tolm::AppServices& sv,
                                          const std::unordered_set<uint64_t>& block) {
    return tolm::finalRefineAgainBlock(block, frKeptPairs(wf, sv), frAnchors(wf, sv));
}

// The doubted scans of the fixed cloud's part the refine over block holds as its ties
// (finalRefineTies).
std::unordered_set<uint64_t> frTies(tolm::RegRunState& wf, tolm::AppServices& sv,
                                    const std::unordered_set<uint64_t>& block) {
    std::unordered_set<uint64_t> unchecked;
    for (const auto& [id, state] : wf.regSolveStates)
        if ((state & 15) == tolm::kSolveUnchecked &&
            tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id, true))
            unchecked.insert(id);
    return tolm::finalRefineTies(block, frKeptPairs(wf, sv), frFixedAndHeld(wf, sv), unchecked);
}

// The slots of the clouds a final refine over block reads: loaded, picked (every open cloud when the
// picked flags are out of step with the slots), in block.
std::vector<int> frRunSlots(tolm::RegRunState& wf, tolm::AppServices& sv, const std::unordered_set<uint64_t>& block) {
    const bool allPicked = wf.regPicked.size() != sv.clouds.size();
    std::vector<int> slots;
    for (size_t k = 0; k < sv.clouds.size(); ++k) {
        const tolm::CloudSlot& s = sv.clouds[k];
        if (s.cloud && !s.cloud->points.empty() && (allPicked || wf.regPicked[k]) && block.count(s.id))
            slots.push_back(int(k));
    }
    return slots;
}

}  // namespace

// A scan's scanner for the final refine: its own station, else where Find pairs put it (the
// file's origin of a scan kept in its scanner's coordinates, else above its floor), carried as
// the cloud has moved since. The range scales want only the centre near: a scale about a point
// a metre off differs from the true one by a shift of the scale's excess times that metre.
bool tolm::finalRefineScanner(RegRunState& wf, AppServices& sv, const CloudSlot& s, glm::dvec3& out) {
    return tolm::regScannerNow(wf, sv, s, out, true);
}

int tolm::scansWithScanner(RegRunState& wf, AppServices& sv, const std::vector<uint64_t>& ids) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    int n = 0;
    glm::dvec3 st;
    for (uint64_t id : ids)
        if (const int k = cloudSlotById(id); k >= 0 && tolm::finalRefineScanner(wf, sv, clouds[size_t(k)], st)) ++n;
    return n;
}

// The scans the last solve placed with the fixed cloud. A bundle apart has nothing holding its
// frame or its scanners' common range scale, so the refine would let it drift (two rooms'
// scans 17 mm each, their pair 3 cm off): it stays where the solve left it and named it.
// A scan the solve names as not placed until checked stays out too: its pose is in doubt, and
// in the fit its misfit pulled the placed scans it hangs on (a slid yard of 17 such scans
// would have moved its house 15-22 mm) or had the whole refine refused.
// Before any solve every open cloud takes part.
std::unordered_set<uint64_t> tolm::finalRefineBlock(RegRunState& wf, AppServices& sv) {
    auto& regSolveStates = wf.regSolveStates;
    auto& clouds = sv.clouds;
    std::unordered_set<uint64_t> block;
    for (const CloudSlot& s : clouds) {
        const auto it = regSolveStates.find(s.id);
        const int state = it == regSolveStates.end() ? -1 : (it->second & 15);
        if (regSolveStates.empty() || state == 1 || state == 2)
            block.insert(s.id);
    }
    return block;
}

void tolm::finishWithRefineV3(RegRunState& wf, AppServices& sv, const std::vector<std::pair<uint64_t, uint64_t>>& used) {
    auto& regSolveSummary = wf.regSolveSummary;
    auto& shared = sv.shared;
    if (used.empty()) return tolm::startFinalRefineV3(wf, sv);  // it reports for itself
    const std::unordered_set<uint64_t> block = tolm::finalRefineBlock(wf, sv);
    const std::vector<uint64_t> ids(block.begin(), block.end());
    // Without scanner positions, not even estimated ones, the refine cannot read range scales and
    // would only repeat the pairs' fit: the road ends where its solve put the clouds, and says why.
    if (tolm::scansWithScanner(wf, sv, ids) >= 2) return tolm::startFinalRefineV3(wf, sv);
    const std::string shown = shared.statusText();
    regSolveSummary +=
        "  No final Refine V3: fewer than two placed scans have a scanner position (an E57 scan's own, " +
        tolm::stationFileAbout() + ", or one Find pairs estimated above its floor).";
    shared.extendStatus(shown, regSolveSummary);
}

void tolm::startFinalRefineV3(RegRunState& wf, AppServices& sv) {
    auto& refine = wf.refine;
    auto& regPairs = wf.regPairs;
    auto& reg = wf.reg;
    auto& regSolveSummary = wf.regSolveSummary;
    auto& finalRefineV3Pending = wf.finalRefineV3Pending;
    const auto refineV3Scan = [&wf, &sv](const CloudSlot& s, bool fixed, const glm::dvec3* scanner) { return tolm::refineV3Scan(*wf.refine, sv, s, fixed, scanner); };
    const auto refineV3Options = [&wf](bool levelled, int32_t minSamples) { return tolm::refineV3Options(*wf.refine, levelled, minSamples); };
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    if (refine->bundleRefineJob.running.load() || refine->refineJob.running.load()) return;
    auto scans = std::make_shared<std::vector<tolm::sr::ScanIn>>();
    std::unordered_map<uint64_t, int> position;
    std::unordered_set<uint64_t> block = tolm::finalRefineBlock(wf, sv);
    if (wf.finalRefineAgain) block = frAgainBlock(wf, sv, block);
    else wf.finalRefineTies = frTies(wf, sv, block);
    block.insert(wf.finalRefineTies.begin(), wf.finalRefineTies.end());
    const std::unordered_set<uint64_t> anchors = frAnchors(wf, sv);
    const std::vector<int> slots = frRunSlots(wf, sv, block);
    if (!wf.finalRefineAgain) wf.finalRefineFirstScans = slots.size();
    for (int k : slots) {
        CloudSlot& s = clouds[size_t(k)];
        // The cloud the solve held stays too, as the solve kept it, and so do the block's ties.
        glm::dvec3 scanner(std::nan(""));
        tolm::finalRefineScanner(wf, sv, s, scanner);
        tolm::sr::ScanIn c = refineV3Scan(s, anchors.count(s.id) > 0, &scanner);
        position[s.id] = int(scans->size());
        scans->push_back(std::move(c));
    }
    int connections = 0;
    for (const RegPair& r : regPairs) {
        if (!r.used || !tolm::pairAccepted(wf, sv, r)) continue;
        const auto a = position.find(r.idA), b = position.find(r.idB);
        if (a == position.end() || b == position.end()) continue;
        (*scans)[size_t(a->second)].neighbours.push_back(b->second);
        (*scans)[size_t(b->second)].neighbours.push_back(a->second);
        ++connections;
    }
    if (connections == 0 || scans->size() < 2) return;
    refine->bundleRefineJob.join();
    refine->bundleRefineIds.clear();
    refine->bundleRefineStart.clear();
    refine->bundleRefineLoads.clear();
    for (int k : slots) {
        refine->bundleRefineIds.push_back(clouds[size_t(k)].id);
        refine->bundleRefineStart.push_back(clouds[size_t(k)].transform);
        refine->bundleRefineLoads.push_back(clouds[size_t(k)].cloud);
    }
    const tolm::sr::Options o = tolm::finalRefineV3Options(
        refineV3Options(reg.engine == 0 && reg.levelled && !tolm::regSolvesTilt(wf, sv), kFinalRefineV3Samples));
    refine->refineResults = tolm::RefineResults{};
    std::string error;
    const std::string shown = shared.statusText();
    if (!refine->bundleRefineJob.startV3(scans, nullptr, o, &error)) {
        regSolveSummary += "  Final Refine V3: " + error + ".";
        shared.extendStatus(shown, regSolveSummary);
        return;
    }
    finalRefineV3Pending = true;
    refine->refineNote = "Register and solve: the final Refine V3 over " + std::to_string(scans->size()) + " scans...";
    shared.extendStatus(shown, tolm::finalRefineV3Progress(wf, sv));
}

// While the refine runs, the summary line says so: the line is revised as the run goes on,
// so the summary is said once.
std::string tolm::finalRefineV3Progress(RegRunState& wf, AppServices&) {
    auto& regSolveSummary = wf.regSolveSummary;
    auto& refine = wf.refine;
    return regSolveSummary + "  Final Refine V3 over " + std::to_string(refine->bundleRefineIds.size()) + " scans...";
}

void tolm::finalRefineV3Pump(RegRunState& wf, AppServices& sv) {
    auto& finalRefineV3Pending = wf.finalRefineV3Pending;
    auto& refine = wf.refine;
    auto& regSolveSummary = wf.regSolveSummary;
    const auto refineBundlePump = [&wf, &sv] { RegRunLink rl = regRunLink(wf, sv); tolm::refineBundlePump(*wf.refine, rl, sv); };
    auto& shared = sv.shared;
    if (!finalRefineV3Pending) return;
    // The run's layout check first: its views are made on a thread, then checked here.
    if (wf.regLayoutJob.pending) {
        if (wf.regLayoutJob.running.load()) {
            sv.progressRows.push_back({"Register and solve", 1.0f, "checking the layout against what every scanner saw"});
            return;
        }
        finalRefineV3Pending = false;
        tolm::endSolvedRun(wf, sv, tolm::finishRegisterAndSolveLayout(wf, sv));
        return;
    }
    const std::string shown = tolm::finalRefineV3Progress(wf, sv);
    // Lands the job when it is done (nothing otherwise); its poses are baked behind the window
    // and the run ends once they are in the points.
    const bool landing = refine->bundleRefineJob.done.load();
    if (landing) sv.bakeBehind(true);
    refineBundlePump();
    if (landing) sv.bakeBehind(false);
    if (refine->bundleRefineJob.running.load() || refine->bundleRefineJob.done.load()) return;
    if (sv.bakesBehindOwed()) return;
    finalRefineV3Pending = false;
    const bool again = std::exchange(wf.finalRefineAgain, false);
    if (!refine->refineResults.ok && refine->bundleRefineJob.cancel.load()) {
        regSolveSummary += "  Final Refine V3: cancelled -- the clouds stay where the solve put them.";
        shared.extendStatus(shown, regSolveSummary);
        return;
    }
    regSolveSummary += (again ? "  Final Refine V3 without them: " : "  Final Refine V3: ") + refine->refineResults.summary;
    if (const int32_t more = refine->bundleRefineJob.v3Result.overlapsJoined; more > 0)
        regSolveSummary += " It read " + std::to_string(more) + " overlap" + (more == 1 ? "" : "s") +
                           " of the solved scans besides the connections the solve kept.";
    // Guided's joint solve too: its end holds each join against the solved layout, which cannot
    // contradict a join that alone holds its scan (the solve put the scan where the join did).
    if (!refine->refineResults.ok) {
        size_t named = 0;
        regSolveSummary += frNameUnheldScans(wf, sv, named);
        const size_t left =
            named == 0 ? 0 : frRunSlots(wf, sv, frAgainBlock(wf, sv, tolm::finalRefineBlock(wf, sv))).size();
        // After Guided's joint solve as well: a yard its joins hang on the house by one doorway
        // stands turned by that join's error, which a run without the named scans takes out.
        if (tolm::finalRefineRunsAgain(named, left, wf.finalRefineFirstScans)) {
            shared.extendStatus(shown, regSolveSummary);
            wf.finalRefineAgain = true;
            tolm::startFinalRefineV3(wf, sv);
            if (finalRefineV3Pending) return;
            wf.finalRefineAgain = false;
        }
    }
    // Scans joined by an accepted pair yet sharing next to no surface: the pair is likely wrong.
    if (refine->refineResults.ok) {
        regSolveSummary += frNameUnmeasuredInBlock(wf, sv);
        const std::string weak = tolm::weakConnectionsNote(refine->refineResults.pairs);
        if (!weak.empty()) regSolveSummary += "  " + weak;
    }
    regSolveSummary += tolm::nameSlidAlong(wf, sv, refine->refineResults.ok);
    shared.extendStatus(shown, regSolveSummary);
}
