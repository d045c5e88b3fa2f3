// Which pairs of little in common agree on where a bundle apart stands.
#include "registration/workflow/bundle_bridge.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tolm {

namespace {

// Picks which weak pairs between separated parts of a scan layout to take, by whether the moves
// they give put a part in one place. bundleBridgeRows finds the largest agreeing set among the
// rows between two parts. bundleChainLinks groups links by part, joins two parts on such a set and
// regroups until nothing joins; unheldPartLinks filters that outcome by block scans. bentLaidJoins
// works on a finished solve and names what to undo. Results are indices into the caller's vectors,
// and no state outlives a call.
bool samePlace(const BundleBridgeRow& x, const BundleBridgeRow& y) {
    const glm::dvec3 px = glm::dvec3(x.shift * glm::dvec4(x.at, 1.0));
    const glm::dvec3 py = glm::dvec3(y.shift * glm::dvec4(x.at, 1.0));
    const glm::dmat3 e = glm::transpose(glm::dmat3(x.shift)) * glm::dmat3(y.shift);
    // The clamp keeps rounding from pushing the cosine past 1, where acos gives NaN and two equal
    // moves would fail the comparison.
    const double deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) * 0.5, -1.0, 1.0)) * 57.29577951308232;
    return glm::length(px - py) <= kBundleBridgeSameM && deg <= kBundleBridgeSameDeg;
}

}  // namespace

// Each sure row seeds a group of the sure rows that agree with it, itself included, and the
// largest group wins. Three rows at one place against two at another return the three; two against
// two return nothing.
std::vector<size_t> bundleBridgeRows(const std::vector<BundleBridgeRow>& rows) {
    std::vector<size_t> best;
    size_t rivals = 0;  // the most rows another place has
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].sure) continue;
        std::vector<size_t> group;
        for (size_t j = 0; j < rows.size(); ++j)
            if (rows[j].sure && samePlace(rows[i], rows[j])) group.push_back(j);
        if (group.size() > best.size()) {
            // A larger group may be the same place seen from a better seed, so the old best
            // becomes a rival only when none of its rows agree with the new seed.
            const bool apart = std::none_of(best.begin(), best.end(), [&](size_t k) { return samePlace(rows[i], rows[k]); });
            if (apart) rivals = std::max(rivals, best.size());
            best = group;
        } else if (std::find(best.begin(), best.end(), i) == best.end() &&
                   std::none_of(best.begin(), best.end(), [&](size_t k) { return samePlace(rows[i], rows[k]); })) {
            rivals = std::max(rivals, group.size());
        }
    }
    if (best.size() < kBundleBridgeMinRows || rivals >= best.size()) return {};
    // Copied before the loop below appends to best. Groups are gathered in ascending order, so
    // this is the group's lowest sure row, and unsure rows are compared with it alone.
    const size_t first = best.front();
    for (size_t j = 0; j < rows.size(); ++j)
        if (!rows[j].sure && samePlace(rows[first], rows[j])) best.push_back(j);
    std::sort(best.begin(), best.end());
    return best;
}

namespace {

// The parts' union as it grows: each side's root and the move (world to world) that puts the side
// where its root's pairs place it.
struct ChainParts {
    // Maps each moved side straight to its present root, so a lookup takes one step. A side not
    // listed is its own root and has not moved.
    std::map<int64_t, int64_t> root;
    std::map<int64_t, glm::dmat4> move;
    int64_t rootOf(int64_t side) {
        const auto it = root.find(side);
        return it == root.end() ? side : it->second;
    }
    glm::dmat4 moveOf(int64_t side) const {
        const auto it = move.find(side);
        return it == move.end() ? glm::dmat4(1.0) : it->second;
    }
    // A root is never a key of root: the moving part is its root and the sides mapped to it.
    void join(int64_t stays, int64_t moves, const glm::dmat4& shift) {
        // Collected before root is written, because the loop below changes the entries this search
        // reads. Joining part 5, which already holds side 7, to part 2 sets both roots to 2 and
        // applies the shift on top of 7's earlier move.
        std::vector<int64_t> sides{moves};
        for (const auto& [side, r] : root)
            if (r == moves) sides.push_back(side);
        for (int64_t side : sides) {
            root[side] = stays;
            move[side] = shift * moveOf(side);
        }
    }
};

// The rows between two parts as bundleBridgeRows reads them: the move of the part that moves.
struct ChainGroup {
    int64_t stays = 0, moves = 0;
    std::vector<BundleBridgeRow> rows;
    std::vector<size_t> links;
};

std::vector<ChainGroup> chainGroups(const std::vector<BundleLink>& links, int64_t block, bool acrossBundles,
                                    ChainParts& parts) {
    std::map<std::pair<int64_t, int64_t>, ChainGroup> groups;
    for (size_t i = 0; i < links.size(); ++i) {
        const BundleLink& l = links[i];
        if (!acrossBundles && l.sideA != block && l.sideB != block) continue;
        const int64_t ra = parts.rootOf(l.sideA), rb = parts.rootOf(l.sideB);
        // Links inside one part cannot place it. Leaving them out also means that each join lowers
        // the number of parts, which is what ends the loop in bundleChainLinks.
        if (ra == rb) continue;
        // The block never moves; between two bundles, the one of the lower side stays.
        const bool aStays = ra == block || (rb != block && ra < rb);
        const glm::dmat4 pa = parts.moveOf(l.sideA) * l.worldA, pb = parts.moveOf(l.sideB) * l.worldB;
        BundleBridgeRow b;
        b.row = i;
        b.sure = l.sure;
        // pa * measured is where the row puts b in the world; the inverse of pb takes out b's
        // present pose and leaves the world move for b's part. When a's part moves instead, the
        // pair is read backwards.
        b.shift = aStays ? pa * l.measured * glm::inverse(pb) : pb * glm::inverse(l.measured) * glm::inverse(pa);
        b.at = aStays ? glm::dvec3(pb * glm::dvec4(l.centreB, 1.0)) : glm::dvec3(pa * glm::dvec4(l.centreA, 1.0));
        // Keyed by staying and moving root, so links listed as a-b and as b-a share a group and
        // their shifts move the same part.
        ChainGroup& g = groups[{aStays ? ra : rb, aStays ? rb : ra}];
        g.stays = aStays ? ra : rb;
        g.moves = aStays ? rb : ra;
        g.rows.push_back(b);
        g.links.push_back(i);
    }
    std::vector<ChainGroup> out;
    for (auto& [key, g] : groups) out.push_back(std::move(g));
    // The block's own pairs first: a bundle joins the block where it can before other bundles.
    std::stable_partition(out.begin(), out.end(), [block](const ChainGroup& g) { return g.stays == block; });
    return out;
}

}  // namespace

// With block 0 and acrossBundles, let side 4 have pairs to the block and side 7 pairs to 4 alone.
// The first round joins 4 to 0; in the next, 4's root is 0, so the 4-7 links count as pairs to the
// block and can place 7.
std::vector<size_t> bundleChainLinks(const std::vector<BundleLink>& links, int64_t block, bool acrossBundles,
                                     std::vector<int64_t>* joined) {
    ChainParts parts;
    std::vector<std::pair<int64_t, std::vector<size_t>>> unions;  // the part that stayed, the links taken
    for (bool grew = true; grew;) {
        grew = false;
        for (const ChainGroup& g : chainGroups(links, block, acrossBundles, parts)) {
            const std::vector<size_t> picked = bundleBridgeRows(g.rows);
            if (picked.empty()) continue;
            // The picked rows are sorted with unsure ones among them, so the first may be unsure.
            // A sure one exists, as bundleBridgeRows returns nothing without them, and its shift
            // alone moves the part.
            const auto firstSure = std::find_if(picked.begin(), picked.end(), [&](size_t k) { return g.rows[k].sure; });
            parts.join(g.stays, g.moves, g.rows[*firstSure].shift);
            std::vector<size_t> taken;
            for (size_t k : picked) taken.push_back(g.links[k]);
            unions.emplace_back(g.stays, taken);
            grew = true;
            break;  // the parts changed: their rows are grouped again
        }
    }
    std::vector<size_t> out;
    // Looked up after the last join, so bundles joined to each other early count if a later round
    // brought them to the block. Unions that did not reach it are left out.
    for (const auto& [stays, taken] : unions)
        if (parts.rootOf(stays) == block) out.insert(out.end(), taken.begin(), taken.end());
    if (joined)
        for (const BundleLink& l : links)
            for (int64_t side : {l.sideA, l.sideB})
                if (side != block && parts.rootOf(side) == block &&
                    std::find(joined->begin(), joined->end(), side) == joined->end())
                    joined->push_back(side);
    return out;
}

// A part's rows are kept or left out together. Three sure rows from a single block scan count as
// one scan, below kUnheldPartMinScans, so none of that part's rows are taken.
std::vector<size_t> unheldPartLinks(const std::vector<BundleLink>& links, int64_t block,
                                    std::vector<int64_t>* joined) {
    std::vector<int64_t> placed;
    const std::vector<size_t> taken = bundleChainLinks(links, block, false, &placed);
    std::vector<size_t> out;
    for (int64_t side : placed) {
        std::vector<uint64_t> scans;  // the block's scans of the sure rows that place the part
        std::vector<size_t> part;
        for (size_t k : taken) {
            const BundleLink& l = links[k];
            if (l.sideA != side && l.sideB != side) continue;
            part.push_back(k);
            const uint64_t at = l.sideA == block ? l.idA : l.idB;
            if (l.sure && std::find(scans.begin(), scans.end(), at) == scans.end()) scans.push_back(at);
        }
        if (scans.size() < kUnheldPartMinScans) continue;
        out.insert(out.end(), part.begin(), part.end());
        if (joined) joined->push_back(side);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string unheldPartNote(const std::vector<std::string>& pairs) {
    if (pairs.empty()) return {};
    std::string list;
    for (size_t i = 0; i < pairs.size(); ++i) list += (i ? ", " : "") + pairs[i];
    return std::to_string(pairs.size()) + " pairs that share little, from more than one scan of the block, placed " +
           "what only pairs that cannot tell where along one direction they stand held (" + list +
           "): taken into the solve with the rest.";
}

// Both poses take b's centre into a's frame. Comparing bare translations would mix in the turn
// about a distant origin: 0.05 deg over 100 m is about 9 cm.
bool rowReadsLayout(const glm::dmat4& measured, const glm::dmat4& solved, const glm::dvec3& at) {
    const double m = glm::length(glm::dvec3(measured * glm::dvec4(at, 1.0)) - glm::dvec3(solved * glm::dvec4(at, 1.0)));
    const glm::dmat3 e = glm::transpose(glm::dmat3(measured)) * glm::dmat3(solved);
    const double deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) * 0.5, -1.0, 1.0)) * 57.29577951308232;
    return m <= kLayoutReadM && deg <= kLayoutReadDeg;
}

// The limits are written out in the text, so a change to kLayoutReadM or kLayoutReadDeg has to be
// made here as well.
std::string layoutReadNote(size_t rows) {
    if (rows == 0) return {};
    return std::to_string(rows) + (rows == 1 ? " pair" : " pairs") +
           " refused alone for the little they share read the solved layout within 2 cm and 0.05 deg: taken into "
           "the solve with the rest.";
}

LaidJoinCut bentLaidJoins(const std::vector<BundleLink>& links, const std::vector<size_t>& taken,
                          const std::vector<uint8_t>& dropped, int64_t block,
                          const std::vector<std::pair<uint64_t, int64_t>>& sides,
                          const std::vector<std::pair<uint64_t, int32_t>>& laid, const std::vector<int32_t>& later,
                          const std::vector<BindingRow>& binding) {
    LaidJoinCut out;
    auto isLater = [&](int32_t lay) { return std::find(later.begin(), later.end(), lay) != later.end(); };
    const std::map<uint64_t, int64_t> sideOf(sides.begin(), sides.end());
    const std::map<uint64_t, int32_t> layOf(laid.begin(), laid.end());
    // The laid side with most of the join's rows dropped, alone: one side's rows read apart from the
    // rest may have the solve drop rows of the sides joined with it.
    std::map<int64_t, size_t> droppedOf;
    for (size_t k = 0; k < taken.size() && k < dropped.size(); ++k)
        if (dropped[k] && taken[k] < links.size()) ++droppedOf[links[taken[k]].farSide(block)];
    std::vector<std::pair<size_t, int64_t>> bent;
    for (const auto& [side, n] : droppedOf) bent.emplace_back(n, side);
    // Equal counts keep the map's ascending side order: sides 3, 5 and 8 with 2, 4 and 4 rows
    // dropped are tried as 5, 8, 3.
    std::stable_sort(bent.begin(), bent.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [n, side] : bent) {
        std::vector<int32_t> lays;
        for (const auto& [id, s] : sides)
            if (s == side && layOf.count(id) && layOf.at(id) >= 0 &&
                std::find(lays.begin(), lays.end(), layOf.at(id)) == lays.end())
                lays.push_back(layOf.at(id));
        // Only a lay through a lay: what the first lay stands on is the fixed part's own reading.
        if (std::none_of(lays.begin(), lays.end(), isLater)) continue;
        const size_t before = out.cutBinding.size();
        // A side of one lay has no pair between lays to cut, so the loop does not run and the
        // join's own rows are refused below.
        for (size_t b = 0; b < binding.size() && lays.size() > 1; ++b) {
            const BindingRow& r = binding[b];
            const auto sa = sideOf.find(r.idA), sb = sideOf.find(r.idB);
            const auto la = layOf.find(r.idA), lb = layOf.find(r.idB);
            if (sa == sideOf.end() || sb == sideOf.end() || sa->second != side || sb->second != side ||
                la == layOf.end() || lb == layOf.end() || la->second == lb->second ||
                !(isLater(la->second) || isLater(lb->second)))
                continue;
            if (std::find(out.cutBinding.begin(), out.cutBinding.end(), b) == out.cutBinding.end())
                out.cutBinding.push_back(b);
        }
        if (out.cutBinding.size() == before)
            for (size_t k : taken)
                if (k < links.size() && links[k].farSide(block) == side) out.refuseJoin.push_back(k);
        // One side is handled per call. Sides passed over above for having no later lay do not use
        // up that turn.
        break;
    }
    return out;
}

std::string bundleBridgeNote(const std::vector<std::string>& pairs) {
    if (pairs.empty()) return {};
    std::string list;
    for (size_t i = 0; i < pairs.size(); ++i) list += (i ? ", " : "") + pairs[i];
    return std::to_string(pairs.size()) + " pairs that share little joined what stood apart to the block (" + list +
           "): each alone had too little in common to be taken, and they put it in one place.";
}

}  // namespace tolm
