// At a global run's end, a pair the block hangs on alone whose far side the rows across it, read
// from the layout and slid off it, read one move elsewhere (sideReadElsewhere): that far side is
// read again from its other places (side_reread.h). Where the pair fits both ways round and the
// rows across hold only where they fold the far side onto the fixed room, nothing tells where it
// stands: the pair is refused and what stands behind it named, not placed. Elsewhere the layout
// stays as it is: in a row of alike rooms a right far side's rows slide a room as a whole too.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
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

// The scans a reading of the far side works on, each cloud once: its scanner now, and its sample
// read by a reader (on the job's thread, or at once).
struct SrScans {
    std::vector<uint64_t> ids;
    std::vector<tolm::SideScan> scans;
    std::vector<std::function<void(std::vector<float>&)>> reads;
    int32_t of(tolm::RegRunState& wf, tolm::AppServices& sv, uint64_t id) {
        const auto it = std::find(ids.begin(), ids.end(), id);
        if (it != ids.end()) return int32_t(it - ids.begin());
        const tolm::CloudSlot& s = sv.clouds[size_t(sv.cloudSlotById(id))];
        tolm::SideScan scan;
        reads.push_back(tolm::scanSampleReader(s.cloud, tolm::kTwinReadPoints));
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

// A far side the run's end reads again: the pair it hangs on alone, the clouds on that side, and
// the rows across it that read it one move elsewhere (near cloud, far cloud), with their moves.
struct SrSide {
    tolm::RegBridge bridge;
    std::unordered_set<uint64_t> far;
    std::vector<tolm::AcrossReading> readings;
    std::vector<std::pair<uint64_t, uint64_t>> across;
};

bool srOpen(tolm::AppServices& sv, uint64_t id) {
    const int k = sv.cloudSlotById(id);
    return k >= 0 && sv.clouds[size_t(k)].cloud;
}

// The far sides to read again, in the order of the block's bridges: nothing read yet.
std::vector<SrSide> srSides(tolm::RegRunState& wf, tolm::AppServices& sv) {
    auto inBlock = [&](uint64_t id) { return tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id); };
    std::vector<std::pair<uint64_t, uint64_t>> block;
    for (const tolm::RegPair& r : wf.regPairs)
        if (r.used && tolm::pairAccepted(wf, sv, r) && inBlock(r.idA) && inBlock(r.idB)) block.emplace_back(r.idA, r.idB);
    auto world = [&](uint64_t id) { return sv.clouds[size_t(sv.cloudSlotById(id))].transform; };
    std::vector<SrSide> out;
    for (const tolm::RegBridge& bridge : tolm::findBridges(block)) {
        SrSide side;
        side.bridge = bridge;
        side.far = srFarSide(block, bridge, wf.regFixedCloud);
        for (const tolm::RegPair& r : wf.regPairs) {
            const bool farA = side.far.count(r.idA) > 0, farB = side.far.count(r.idB) > 0;
            if (farA == farB || !inBlock(r.idA) || !inBlock(r.idB) || !srOpen(sv, r.idA) || !srOpen(sv, r.idB) ||
                !srRowAcross(wf, r))
                continue;
            tolm::AcrossReading x;
            x.farCloud = farB ? r.idB : r.idA;
            x.move = farB ? world(r.idA) * r.measured * glm::inverse(world(r.idB))
                          : world(r.idB) * glm::inverse(r.measured) * glm::inverse(world(r.idA));
            if (!tolm::regStationNow(wf, sv, sv.clouds[size_t(sv.cloudSlotById(x.farCloud))], x.farScanner)) continue;
            side.readings.push_back(x);
            side.across.emplace_back(farB ? r.idA : r.idB, x.farCloud);
        }
        if (tolm::sideReadElsewhere(side.readings) < 0 || !srOpen(sv, bridge.idA) || !srOpen(sv, bridge.idB)) continue;
        if (std::none_of(wf.regPairs.begin(), wf.regPairs.end(),
                         [&](const tolm::RegPair& r) { return tolm::rowJoins(r, bridge.idA, bridge.idB); }))
            continue;
        out.push_back(std::move(side));
    }
    return out;
}

// The side as its reading takes it: the bridge's row first, then the rows across; the points to
// be read by their readers. ids: the clouds of its scans, near then far.
tolm::FarSideInput srInput(tolm::RegRunState& wf, tolm::AppServices& sv, const SrSide& side,
                           std::vector<uint64_t>* ids = nullptr) {
    const bool farIsB = side.far.count(side.bridge.idB) > 0;
    SrScans nearScans, farScans;
    tolm::FarSideInput in;
    in.rows.push_back({nearScans.of(wf, sv, farIsB ? side.bridge.idA : side.bridge.idB),
                       farScans.of(wf, sv, farIsB ? side.bridge.idB : side.bridge.idA)});
    for (const auto& [n, f] : side.across) in.rows.push_back({nearScans.of(wf, sv, n), farScans.of(wf, sv, f)});
    for (const tolm::AcrossReading& x : side.readings) in.slid.push_back(x.move);
    in.gates = {wf.reg.minOverlap, wf.reg.maxRmse};
    in.near = std::move(nearScans.scans);
    in.far = std::move(farScans.scans);
    in.nearReads = std::move(nearScans.reads);
    in.farReads = std::move(farScans.reads);
    if (ids) {
        ids->insert(ids->end(), nearScans.ids.begin(), nearScans.ids.end());
        ids->insert(ids->end(), farScans.ids.begin(), farScans.ids.end());
    }
    return in;
}

// The readings the thread left, where they are whole and of these sides with every scan where it
// stood as it was read; null otherwise (they are read here then).
std::shared_ptr<tolm::FarSidesJob> srLanded(tolm::RegRunState& wf, tolm::AppServices& sv, const std::vector<SrSide>& sides) {
    std::shared_ptr<tolm::FarSidesJob> job = std::exchange(wf.regSideRead, nullptr);
    if (!job || !job->failure.empty() || job->rereads.size() != sides.size() || job->bridges.size() != sides.size())
        return nullptr;
    for (size_t k = 0; k < sides.size(); ++k)
        if (job->bridges[k] != std::make_pair(sides[k].bridge.idA, sides[k].bridge.idB)) return nullptr;
    for (const auto& [id, pose] : job->readAt)
        if (!srOpen(sv, id) || sv.clouds[size_t(sv.cloudSlotById(id))].transform != pose) return nullptr;
    return job;
}

}  // namespace

bool tolm::startFarSideRereads(RegRunState& wf, AppServices& sv) {
    const std::vector<SrSide> sides = srSides(wf, sv);
    if (sides.empty()) return false;
    auto job = std::make_shared<FarSidesJob>();
    std::vector<uint64_t> ids;
    for (const SrSide& side : sides) {
        job->inputs.push_back(srInput(wf, sv, side, &ids));
        job->bridges.emplace_back(side.bridge.idA, side.bridge.idB);
    }
    for (uint64_t id : ids) job->readAt.emplace_back(id, sv.clouds[size_t(sv.cloudSlotById(id))].transform);
    std::string why;
    if (!job->start(&why)) return false;  // read at the end, as before
    wf.regSideJob = std::move(job);
    return true;
}

bool tolm::farSideRereadsPending(RegRunState& wf, AppServices& sv) {
    FarSidesJob* job = wf.regSideJob.get();
    if (!job) return false;
    if (job->running.load()) {
        char text[96];
        std::snprintf(text, sizeof text, "reading %zu far %s again", job->inputs.size(),
                      job->inputs.size() == 1 ? "side" : "sides");
        sv.progressRows.push_back({"Global register", job->progress.load(), text});
        return true;
    }
    job->join();
    wf.regSideRead = std::move(wf.regSideJob);
    return false;
}

std::string tolm::globalSearchRereadFarSides(RegRunState& wf, AppServices& sv) {
    const std::vector<SrSide> sides = srSides(wf, sv);
    const std::shared_ptr<FarSidesJob> landed = srLanded(wf, sv, sides);
    std::vector<std::string> notes;
    bool named = false;
    for (size_t k = 0; k < sides.size(); ++k) {
        const SrSide& side = sides[k];
        tolm::FarSideInput here;
        if (!landed) {
            here = srInput(wf, sv, side);
            tolm::readFarSidePoints(here);
        }
        const FarSideInput& in = landed ? landed->inputs[k] : here;
        const SideReread rr = landed ? landed->rereads[k] : tolm::rereadFarSide(in.near, in.far, in.rows, in.slid, in.gates);
        if (!rr.verdict.named) continue;
        const RegBridge& bridge = side.bridge;
        const auto bIt = std::find_if(wf.regPairs.begin(), wf.regPairs.end(),
                                      [&](const RegPair& r) { return tolm::rowJoins(r, bridge.idA, bridge.idB); });
        bIt->hand = 0;  // refused: what stands behind it is named, not placed
        std::vector<std::string> behind;
        for (uint64_t id : wf.globalSearchJob.ids)
            if (side.far.count(id)) behind.push_back(wf.guidedName(id));
        const glm::dvec3 s = in.far.front().scanner;
        const glm::dmat4& fold = rr.places[size_t(rr.verdict.folded)].move;
        notes.push_back(tolm::foldedSideNote(wf.guidedName(bridge.idA) + " - " + wf.guidedName(bridge.idB),
                                             int(side.across.size()),
                                             glm::length(glm::dvec3(fold * glm::dvec4(s, 1.0)) - s), behind));
        named = true;
    }
    if (!named) return {};
    tolm::dropLastSolve(wf, sv);
    tolm::solvePoseGraph(wf, sv);
    std::string out;
    for (const std::string& n : notes) out += (out.empty() ? "" : " ") + n;
    return out;
}
