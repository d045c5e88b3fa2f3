// At a global run's end, a pair the block hangs on alone whose far side the rows across it, read
// from the layout and slid off it, read one move elsewhere (sideReadElsewhere): that far side is
// read again from its other places (side_reread.h). Where the pair fits both ways round and the
// rows across hold only where they fold the far side onto the fixed room, nothing tells where it
// stands: the pair is refused and what stands behind it named, not placed. Elsewhere the layout
// stays as it is: in a row of alike rooms a right far side's rows slide a room as a whole too.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "registration/workflow/layout_check.h"
#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/side_reread.h"
#include "registration/workflow/twin_join.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"

namespace {

// The clouds on the far side of bridge (away from the fixed cloud) once it is out of edges; empty
// when the fixed cloud is on neither side.
std::unordered_set<uint64_t> srFarSide(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                       const tolm::RegBridge& bridge, uint64_t fixed) {
    const auto e = std::find_if(edges.begin(), edges.end(), [&](const std::pair<uint64_t, uint64_t>& x) {
        return (x.first == bridge.idA && x.second == bridge.idB) || (x.first == bridge.idB && x.second == bridge.idA);
    });
    if (e == edges.end()) return {};
    const size_t skip = size_t(e - edges.begin());
    std::unordered_set<uint64_t> a = tolm::reachedOver(edges, {bridge.idA}, skip),
                                 b = tolm::reachedOver(edges, {bridge.idB}, skip);
    return a.count(fixed) ? b : b.count(fixed) ? a : std::unordered_set<uint64_t>();
}

// The scans a reading of the far side works on, each cloud once: its sample and scanner now.
struct SrScans {
    std::vector<uint64_t> ids;
    std::vector<tolm::SideScan> scans;
    int32_t of(tolm::RegRunState& wf, tolm::AppServices& sv, uint64_t id) {
        const auto it = std::find(ids.begin(), ids.end(), id);
        if (it != ids.end()) return int32_t(it - ids.begin());
        const tolm::CloudSlot& s = sv.clouds[size_t(sv.cloudSlotById(id))];
        tolm::SideScan scan;
        tolm::scanSampleReader(s.cloud, tolm::kTwinReadPoints)(scan.pts);
        if (!tolm::regStationNow(wf, sv, s, scan.scanner)) scan.scanner = tolm::SideScan().scanner;
        ids.push_back(id);
        scans.push_back(std::move(scan));
        return int32_t(ids.size() - 1);
    }
};

// A row across the bridge that speaks for where its far cloud stands: read from the layout,
// slid off it, yet fitted as a confident pair and holding its place along every direction.
bool srRowAcross(tolm::RegRunState& wf, const tolm::RegPair& r) {
    return tolm::readingSlidOffBlock(r, wf.reg.maxMove) && r.result.confident &&
           r.result.structureMatched >= wf.reg.minStructurePoints && r.result.rmse <= wf.reg.maxRmse &&
           !tolm::pairCannotTellAlong(r);
}

}  // namespace

std::string tolm::globalSearchRereadFarSides(RegRunState& wf, AppServices& sv) {
    auto inBlock = [&](uint64_t id) { return tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id); };
    std::vector<std::pair<uint64_t, uint64_t>> block;
    for (const RegPair& r : wf.regPairs)
        if (r.used && tolm::pairAccepted(wf, sv, r) && inBlock(r.idA) && inBlock(r.idB)) block.emplace_back(r.idA, r.idB);
    auto world = [&](uint64_t id) { return sv.clouds[size_t(sv.cloudSlotById(id))].transform; };
    std::vector<std::string> notes;
    bool named = false;
    for (const RegBridge& bridge : tolm::findBridges(block)) {
        const std::unordered_set<uint64_t> far = srFarSide(block, bridge, wf.regFixedCloud);
        std::vector<AcrossReading> readings;
        std::vector<std::pair<uint64_t, uint64_t>> across;  // near, far
        for (const RegPair& r : wf.regPairs) {
            const bool farA = far.count(r.idA) > 0, farB = far.count(r.idB) > 0;
            if (farA == farB || !inBlock(r.idA) || !inBlock(r.idB) || !srRowAcross(wf, r)) continue;
            AcrossReading x;
            x.farCloud = farB ? r.idB : r.idA;
            x.move = farB ? world(r.idA) * r.measured * glm::inverse(world(r.idB))
                          : world(r.idB) * glm::inverse(r.measured) * glm::inverse(world(r.idA));
            if (!tolm::regStationNow(wf, sv, sv.clouds[size_t(sv.cloudSlotById(x.farCloud))], x.farScanner)) continue;
            readings.push_back(x);
            across.emplace_back(farB ? r.idA : r.idB, x.farCloud);
        }
        if (tolm::sideReadElsewhere(readings) < 0) continue;
        const auto bIt = std::find_if(wf.regPairs.begin(), wf.regPairs.end(),
                                      [&](const RegPair& r) { return tolm::rowJoins(r, bridge.idA, bridge.idB); });
        if (bIt == wf.regPairs.end()) continue;
        RegPair& row = *bIt;
        const bool farIsB = far.count(row.idB) > 0;
        SrScans nearScans, farScans;
        std::vector<SideRow> rows{{nearScans.of(wf, sv, farIsB ? row.idA : row.idB), farScans.of(wf, sv, farIsB ? row.idB : row.idA)}};
        for (const auto& [n, f] : across) rows.push_back({nearScans.of(wf, sv, n), farScans.of(wf, sv, f)});
        std::vector<glm::dmat4> given;
        for (const AcrossReading& x : readings) given.push_back(x.move);
        const SideRowGates gates{wf.reg.minOverlap, wf.reg.maxRmse};
        const SideReread rr = tolm::rereadFarSide(nearScans.scans, farScans.scans, rows, given, gates);
        if (!rr.verdict.named) continue;
        row.hand = 0;  // refused: what stands behind it is named, not placed
        std::vector<std::string> behind;
        for (uint64_t id : wf.globalSearchJob.ids)
            if (far.count(id)) behind.push_back(wf.guidedName(id));
        const glm::dvec3 s = farScans.scans.front().scanner;
        const glm::dmat4& fold = rr.places[size_t(rr.verdict.folded)].move;
        notes.push_back(tolm::foldedSideNote(wf.guidedName(bridge.idA) + " - " + wf.guidedName(bridge.idB),
                                             int(across.size()), glm::length(glm::dvec3(fold * glm::dvec4(s, 1.0)) - s),
                                             behind));
        named = true;
    }
    if (!named) return {};
    tolm::dropLastSolve(wf, sv);
    tolm::solvePoseGraph(wf, sv);
    std::string out;
    for (const std::string& n : notes) out += (out.empty() ? "" : " ") + n;
    return out;
}
