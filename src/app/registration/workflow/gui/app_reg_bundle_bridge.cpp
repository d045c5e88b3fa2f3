// The end of a Register and solve run (and of the passes after Global register): a bundle the
// solve left apart from the fixed cloud's block, that pairs refused only for how little they
// share reach, is joined where two of them agree (bundle_bridge.h), and solved again with the
// block. A bundle no two such pairs place is named with the pair nearest to joining it and the
// gate that refused that pair, so the user knows which pair to check by hand.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "registration/workflow/bundle_bridge.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"

namespace {

constexpr int64_t kNoSide = std::numeric_limits<int64_t>::min();
constexpr size_t kNearestNamed = 3;

// A cloud's side after the last solve: -1 the fixed cloud's block, a bundle apart its part, a
// cloud not connected a side of its own; kNoSide for what is neither (held for checking).
int64_t bbSide(tolm::RegRunState& wf, tolm::AppServices& sv, uint64_t id, int32_t block) {
    const auto st = wf.regSolveStates.find(id);
    if (st == wf.regSolveStates.end() || sv.cloudSlotById(id) < 0) return kNoSide;
    const int32_t state = st->second & 15, part = st->second >> 4;
    if ((state == 1 || state == 2) && part == block) return -1;
    if (state == tolm::kSolveApart) return part;
    if (state == 3) return -2 - int64_t(id);
    return kNoSide;
}

std::string bbPairName(tolm::RegRunState&, tolm::AppServices& sv, const tolm::RegPair& row) {
    const char* x = sv.cloudNameById(row.idA);
    const char* y = sv.cloudNameById(row.idB);
    return std::string(x ? x : "?") + " - " + (y ? y : "?");
}

// What refused the row, in the user's words.
std::string bbWhyRefused(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegPair& row) {
    char figures[120];
    std::snprintf(figures, sizeof figures, "overlap %.1f %%, structure %.1f %% of %d points, RMSE %.1f mm",
                  100.0 * row.result.fitness, 100.0 * row.result.structure, row.result.structureMatched,
                  1000.0 * row.result.rmse);
    char tilted[160];
    std::snprintf(tilted, sizeof tilted,
                  "its pose tilts the two scans %.2f deg against each other beyond what their own floors and "
                  "ceilings say",
                  row.levelOffDeg);
    char emptySeen[200];
    std::snprintf(emptySeen, sizeof emptySeen,
                  "its pose lays the scans where the other scanner saw empty space (%.1f %% / %.1f %% of their "
                  "points)",
                  100.0 * row.result.freeSpaceRef, 100.0 * row.result.freeSpaceSrc);
    char moved[160];
    std::snprintf(moved, sizeof moved, "it moves the scan %.2f m from where it was read from, beyond Max move",
                  row.stationMove);
    const std::string why = row.levelOffDeg > tolm::kPairLevelOffDeg ? std::string(tilted)
                            : tolm::pairRefusedForFreeSpace(wf, sv, row) ? std::string(emptySeen)
                            : !row.searchFound && tolm::rowMovesBeyondMaxMove(row, wf.reg.maxMove)
                                ? std::string(moved)
                            : row.tiltAtReach
                                ? "its fit stopped at the tilt it may take, and outdoors nothing of the scans' own says "
                                  "their tilt"
                            : row.tiltHeldByReach && tolm::pairRefusedOnShare(wf, sv, row, false)
                                ? "its fit stopped at the tilt it may take, and nothing of the scans' own says their tilt"
                            : tolm::pairRefusedOnShare(wf, sv, row)
                                ? "too little in common to be taken alone, and no second pair puts it in the same place"
                            : !row.result.confident ? "the registration was not sure of its pose"
                                                    : "its fit is outside the gates";
    return bbPairName(wf, sv, row) + " (" + figures + "): " + why;
}

// The rows refused only for their share whose pose reads the block as solved (both clouds in
// the fixed cloud's block), taken; their count.
size_t bbTakeRowsThatReadTheLayout(tolm::RegRunState& wf, tolm::AppServices& sv) {
    const auto fixed = wf.regSolveStates.find(wf.regFixedCloud);
    if (fixed == wf.regSolveStates.end() || (fixed->second & 15) != 1) return 0;
    const int32_t block = fixed->second >> 4;
    size_t taken = 0;
    for (tolm::RegPair& row : wf.regPairs) {
        // Read again from a join, a row not sure of its pose (a few dozen points that could not
        // move) reads the join back, as one that cannot tell its place along a direction does.
        if (row.state != tolm::kPairPose || row.result.layoutSettled || bbSide(wf, sv, row.idA, block) != -1 ||
            bbSide(wf, sv, row.idB, block) != -1 || !tolm::pairRefusedOnShare(wf, sv, row, false) ||
            !tolm::rowIsPathBesideJoin(row, false) ||
            (row.readAcrossJoin && !tolm::pairRefusedOnShare(wf, sv, row) && !row.result.confidentOnSurface))
            continue;
        const tolm::CloudSlot& ca = sv.clouds[size_t(sv.cloudSlotById(row.idA))];
        const tolm::CloudSlot& cb = sv.clouds[size_t(sv.cloudSlotById(row.idB))];
        const glm::dvec3 at = cb.cloud ? glm::dvec3(cb.cloud->centre) : glm::dvec3(0.0);
        if (!tolm::rowReadsLayout(row.measured, glm::inverse(ca.transform) * cb.transform, at)) continue;
        row.result.layoutSettled = true;
        ++taken;
    }
    return taken;
}

// The bundle link of row i between sides sa and sb, from where its clouds stand now. Sure with the
// overlap read on a sparsely held surface: at a few tens of thousands of points a scan, a doorway
// and its yard at the true pose share 3 % at the gate against the 5 % of confidence. Such a row
// settles a place only with a second that agrees.
tolm::BundleLink bbLinkOf(tolm::RegRunState& wf, tolm::AppServices& sv, size_t i, int64_t sa, int64_t sb) {
    const tolm::RegPair& row = wf.regPairs[i];
    const tolm::CloudSlot& ca = sv.clouds[size_t(sv.cloudSlotById(row.idA))];
    const tolm::CloudSlot& cb = sv.clouds[size_t(sv.cloudSlotById(row.idB))];
    tolm::BundleLink l;
    l.row = i;
    l.sideA = sa;
    l.sideB = sb;
    l.sure = tolm::pairRefusedOnShare(wf, sv, row) || row.result.confidentOnSurface;
    l.worldA = ca.transform;
    l.worldB = cb.transform;
    l.measured = row.measured;  // b in a's frame
    l.centreA = ca.cloud ? glm::dvec3(ca.cloud->centre) : glm::dvec3(0.0);
    l.centreB = cb.cloud ? glm::dvec3(cb.cloud->centre) : glm::dvec3(0.0);
    l.idA = row.idA;
    l.idB = row.idB;
    return l;
}

// A part stands placed by its rows only where rows from more than one of the block's scans
// read the layout solved with them; a row the solve rejected or outweighed is given back (a
// tilted scanner's yard ended 0.1 deg off its three rows, two rejected), and a part left without
// two such scans goes back to where it stood, named. byPart: per part, its rows and each row's
// cloud of the block; what stays.
void bbGiveBackUnread(tolm::RegRunState& wf, tolm::AppServices& sv,
                      std::map<int64_t, std::vector<std::pair<size_t, uint64_t>>>& byPart) {
    auto readsNow = [&](size_t i) {
        const tolm::RegPair& row = wf.regPairs[i];
        const tolm::CloudSlot& ca = sv.clouds[size_t(sv.cloudSlotById(row.idA))];
        const tolm::CloudSlot& cb = sv.clouds[size_t(sv.cloudSlotById(row.idB))];
        const glm::dvec3 at = cb.cloud ? glm::dvec3(cb.cloud->centre) : glm::dvec3(0.0);
        return !row.graphDropped && tolm::rowReadsLayout(row.measured, glm::inverse(ca.transform) * cb.transform, at);
    };
    for (bool gaveBack = true; gaveBack && !byPart.empty();) {
        gaveBack = false;
        for (auto it = byPart.begin(); it != byPart.end();) {
            std::vector<std::pair<size_t, uint64_t>> kept;
            std::vector<uint64_t> scans;
            for (const auto& [i, at] : it->second)
                if (readsNow(i)) {
                    kept.emplace_back(i, at);
                    if (std::find(scans.begin(), scans.end(), at) == scans.end()) scans.push_back(at);
                }
            if (scans.size() < tolm::kUnheldPartMinScans) kept.clear();
            if (kept.size() == it->second.size()) {
                ++it;
                continue;
            }
            for (const auto& [i, at] : it->second)
                if (std::find(kept.begin(), kept.end(), std::make_pair(i, at)) == kept.end())
                    wf.regPairs[i].result.layoutSettled = false;
            gaveBack = true;
            if (kept.empty()) {
                it = byPart.erase(it);
            } else {
                it->second = kept;
                ++it;
            }
        }
        if (gaveBack) {
            tolm::dropLastSolve(wf, sv);
            tolm::solvePoseGraph(wf, sv);
        }
    }
}

// The parts the last solve named only for pairs that cannot tell along one direction, placed
// where rows refused only for their share, from more than one of the block's scans, agree
// (unheldPartLinks): those rows taken and the block solved again; the note.
std::string bbPlaceUnheldParts(tolm::RegRunState& wf, tolm::AppServices& sv) {
    const auto fixed = wf.regSolveStates.find(wf.regFixedCloud);
    if (wf.regUnheldAlong.empty() || fixed == wf.regSolveStates.end() || (fixed->second & 15) != 1) return {};
    const int32_t block = fixed->second >> 4;
    // Each part: the unheld clouds its kept pairs join, a side of its own (its least cloud's id).
    std::map<uint64_t, uint64_t> part;
    for (uint64_t id : wf.regUnheldAlong) {
        const auto st = wf.regSolveStates.find(id);
        if (st != wf.regSolveStates.end() && (st->second & 15) == tolm::kSolveUnchecked && (st->second >> 4) == block &&
            sv.cloudSlotById(id) >= 0)
            part[id] = id;
    }
    auto rootOf = [&part](uint64_t id) {
        while (part[id] != id) id = part[id];
        return id;
    };
    for (const tolm::RegPair& r : wf.regPairs)
        if (r.used && part.count(r.idA) && part.count(r.idB) && tolm::pairAccepted(wf, sv, r)) {
            const uint64_t a = rootOf(r.idA), b = rootOf(r.idB);
            part[std::max(a, b)] = std::min(a, b);
        }
    std::vector<tolm::BundleLink> links;
    for (size_t i = 0; i < wf.regPairs.size(); ++i) {
        const tolm::RegPair& row = wf.regPairs[i];
        if (row.state != tolm::kPairPose || row.tiltHeldByReach || !tolm::pairRefusedOnShare(wf, sv, row, false)) continue;
        const bool aPart = part.count(row.idA) > 0, bPart = part.count(row.idB) > 0;
        if (aPart == bPart || bbSide(wf, sv, aPart ? row.idB : row.idA, block) != -1) continue;
        links.push_back(bbLinkOf(wf, sv, i, aPart ? int64_t(rootOf(row.idA)) : -1, bPart ? int64_t(rootOf(row.idB)) : -1));
    }
    // The rows taken, by the part they place, each with its cloud of the block.
    std::map<int64_t, std::vector<std::pair<size_t, uint64_t>>> byPart;
    for (size_t k : tolm::unheldPartLinks(links, -1, nullptr)) {
        const tolm::BundleLink& l = links[k];
        byPart[l.farSide(-1)].emplace_back(l.row, l.sideA == -1 ? l.idA : l.idB);
        wf.regPairs[l.row].result.layoutSettled = true;
    }
    if (byPart.empty()) return {};
    tolm::dropLastSolve(wf, sv);
    tolm::solvePoseGraph(wf, sv);
    bbGiveBackUnread(wf, sv, byPart);
    std::vector<std::string> taken;
    for (const auto& [side, rows] : byPart)
        for (const auto& [i, at] : rows) taken.push_back(bbPairName(wf, sv, wf.regPairs[i]));
    if (taken.empty()) return {};
    std::string note = "  " + tolm::unheldPartNote(taken);
    if (const size_t reads = bbTakeRowsThatReadTheLayout(wf, sv); reads > 0) {
        tolm::dropLastSolve(wf, sv);
        tolm::solvePoseGraph(wf, sv);
        note += "  " + tolm::layoutReadNote(reads);
    }
    return note;
}

// Before a bridge's solve: each cloud's side, its lay (wf.regLaid's index) and the pairs the passes
// accepted, for bentLaidJoins.
struct BbBefore {
    std::vector<std::pair<uint64_t, int64_t>> sides;
    std::vector<std::pair<uint64_t, int32_t>> laid;
    std::vector<int32_t> later;
    std::vector<tolm::BindingRow> binding;
};

BbBefore bbBefore(tolm::RegRunState& wf, tolm::AppServices& sv, int32_t block) {
    BbBefore b;
    for (size_t i = 0; i < wf.regLaid.size(); ++i) {
        for (uint64_t id : wf.regLaid[i].ids) b.laid.emplace_back(id, int32_t(i));
        if (wf.regLaid[i].throughLaid) b.later.push_back(int32_t(i));
    }
    if (b.later.empty()) return b;
    for (const tolm::CloudSlot& c : sv.clouds)
        if (const int64_t side = bbSide(wf, sv, c.id, block); side != kNoSide && side != -1) b.sides.emplace_back(c.id, side);
    for (size_t i = 0; i < wf.regPairs.size(); ++i) {
        const tolm::RegPair& r = wf.regPairs[i];
        if (r.used && !r.result.layoutSettled && tolm::pairAccepted(wf, sv, r)) b.binding.push_back({i, r.idA, r.idB});
    }
    return b;
}

// A join of laid bundles whose rows the solve after it did not keep whole (bentLaidJoins) undone:
// the pairs binding two lays in it refused, or, in a bundle of one lay, the join's rows; the
// join's rows no longer taken and the solve run again. Whether any was undone (every round
// refuses a pair, so the bridge that runs again ends).
bool bbUndoBentLaidJoins(tolm::RegRunState& wf, tolm::AppServices& sv, const std::vector<tolm::BundleLink>& links,
                         const std::vector<size_t>& taken, const BbBefore& before) {
    if (before.later.empty()) return false;
    // A row dropped counts where the solve left a cloud of its side not placed with the block: a
    // join that holds its whole side without the row stands.
    std::vector<uint8_t> dropped;
    for (size_t k : taken) {
        const tolm::BundleLink& l = links[k];
        const int64_t far = l.farSide(-1);
        bool unplaced = false;
        for (const auto& [id, side] : before.sides)
            unplaced = unplaced || (side == far && !tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id));
        dropped.push_back(wf.regPairs[l.row].graphDropped && unplaced);
    }
    const tolm::LaidJoinCut cut = tolm::bentLaidJoins(links, taken, dropped, -1, before.sides, before.laid, before.later, before.binding);
    if (cut.cutBinding.empty() && cut.refuseJoin.empty()) return false;
    tolm::dropLastSolve(wf, sv);
    for (size_t k : taken) wf.regPairs[links[k].row].result.layoutSettled = false;
    for (size_t b : cut.cutBinding) wf.regPairs[before.binding[b].row].hand = 0;
    for (size_t k : cut.refuseJoin) wf.regPairs[links[k].row].hand = 0;
    tolm::solvePoseGraph(wf, sv);
    return true;
}

}  // namespace

std::string tolm::bridgeBundlesApart(RegRunState& wf, AppServices& sv) {
    return tolm::bridgeBundlesApartJoining(wf, sv, nullptr);
}

std::string tolm::bridgeBundlesApartJoining(RegRunState& wf, AppServices& sv, std::unordered_set<uint64_t>* joinedClouds) {
    auto& regSolveStates = wf.regSolveStates;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& regPairs = wf.regPairs;
    auto& clouds = sv.clouds;
    const auto fixed = regSolveStates.find(regFixedCloud);
    if (fixed == regSolveStates.end() || (fixed->second & 15) != 1) return {};
    const int32_t block = fixed->second >> 4;
    std::vector<tolm::BundleLink> links;
    std::map<int64_t, size_t> nearest;  // per side, the row of most in common that joins it to the block
    for (size_t i = 0; i < regPairs.size(); ++i) {
        const RegPair& row = regPairs[i];
        if (row.state != tolm::kPairPose) continue;
        const int64_t sa = bbSide(wf, sv, row.idA, block), sb = bbSide(wf, sv, row.idB, block);
        if (sa == kNoSide || sb == kNoSide || sa == sb) continue;
        if ((sa == -1) != (sb == -1)) {
            const int64_t side = sa == -1 ? sb : sa;
            const auto n = nearest.find(side);
            if (n == nearest.end() || regPairs[n->second].result.fitness < row.result.fitness) nearest[side] = i;
        }
        // A reading whose tilt its reach held agrees with another of the same scan by that reach.
        if (!tolm::pairRefusedOnShare(wf, sv, row, false) || row.tiltHeldByReach) continue;
        links.push_back(bbLinkOf(wf, sv, i, sa, sb));
    }
    // Register and solve's own run reads its rows from the laid clouds, so the bundles of a yard
    // stand where they were laid, each apart: they join each other and, through them, the block.
    // After the global search its parts apart stay as its search left them.
    const bool acrossBundles = tolm::rowsReadFromLaidClouds(wf);
    std::vector<std::string> taken;
    std::vector<int64_t> joined;
    const std::vector<size_t> takenLinks = tolm::bundleChainLinks(links, -1, acrossBundles, &joined);
    const BbBefore before = bbBefore(wf, sv, block);
    for (size_t k : takenLinks) {
        RegPair& row = regPairs[links[k].row];
        row.result.layoutSettled = true;  // taken by the layout across a small share in common
        taken.push_back(bbPairName(wf, sv, row));
    }
    // Told by the sides before the solve (an undoing below runs the bridge again and tells its own).
    std::vector<uint64_t> joinedIds;
    if (joinedClouds)
        for (const CloudSlot& c : clouds)
            if (c.cloud && std::find(joined.begin(), joined.end(), bbSide(wf, sv, c.id, block)) != joined.end())
                joinedIds.push_back(c.id);
    std::string note;
    if (!taken.empty()) {
        tolm::dropLastSolve(wf, sv);
        tolm::solvePoseGraph(wf, sv);
        // Each undoing refuses a pair, so the bridge run again ends.
        if (bbUndoBentLaidJoins(wf, sv, links, takenLinks, before)) return tolm::bridgeBundlesApartJoining(wf, sv, joinedClouds);
        note = "  " + tolm::bundleBridgeNote(taken);
    }
    if (joinedClouds) joinedClouds->insert(joinedIds.begin(), joinedIds.end());
    // With the bundles joined, every row of little in common that reads the layout holds it too.
    if (const size_t reads = bbTakeRowsThatReadTheLayout(wf, sv); reads > 0) {
        tolm::dropLastSolve(wf, sv);
        tolm::solvePoseGraph(wf, sv);
        note += "  " + tolm::layoutReadNote(reads);
    }
    // Register and solve's and Global register's runs: the parts only pairs that cannot tell
    // along one direction hold, where more than one scan of the block sees them.
    if (joinedClouds) note += bbPlaceUnheldParts(wf, sv);
    // The bundles still apart first, then clouds alone; a few named, the rest counted.
    std::vector<std::string> open;
    for (const auto& [side, row] : nearest)
        if (std::find(joined.begin(), joined.end(), side) == joined.end()) {
            const bool alone = side < -1;
            open.insert(alone ? open.end() : open.begin(), bbWhyRefused(wf, sv, regPairs[row]));
        }
    for (size_t i = 0; i < open.size() && i < kNearestNamed; ++i)
        note += (note.empty() ? "  " : " ") + std::string("Nearest pair to joining a part apart to the block: ") + open[i] +
                ".";
    if (open.size() > kNearestNamed)
        note += " (" + std::to_string(open.size() - kNearestNamed) + " more parts apart, each with such a pair.)";
    return note;
}

bool tolm::pairRefusedOnShare(RegRunState& wf, AppServices& sv, const RegPair& row, bool sure) {
    if (row.state != tolm::kPairPose || tolm::pairAccepted(wf, sv, row)) return false;
    RegPair shared = row;
    shared.result.fitness = std::max(row.result.fitness, 1.0);
    shared.result.structure = std::max(row.result.structure, 1.0);
    shared.result.structureMatched = std::max(row.result.structureMatched, 1 << 20);
    if (!sure) shared.result.confident = true;
    return tolm::pairAccepted(wf, sv, shared);
}
