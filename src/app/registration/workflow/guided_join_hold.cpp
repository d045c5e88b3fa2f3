// The parts of the joint solve a join alone holds, found by the solve's kept edges, and the
// solve's own pairs across them read against where the join put them.
#include "registration/workflow/guided_join_hold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "registration/workflow/guided_joint.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/reg_pairs.h"

namespace tolm {

namespace {

// The scans the kept edges reach from the fixed cloud, leaving out the join rows of one pair.
std::unordered_set<uint64_t> ghReach(const std::vector<GuidedHoldRow>& rows, uint64_t fixed,
                                     std::pair<uint64_t, uint64_t> without) {
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    // Rows of the same pair that are not joins stay in, so a pair the solve also keeps by its own
    // registration still connects its scans once the join is left out.
    for (const GuidedHoldRow& r : rows)
        if (r.used && !(r.join && guidedPairKey(r.idA, r.idB) == without)) kept.emplace_back(r.idA, r.idB);
    return reachedOver(kept, {fixed});
}

// How far a row puts y (x where the solve put it) from where the solve put y: turn (deg) and
// shift at y's scanner (m).
std::pair<double, double> ghOff(const GuidedHoldRow& r, uint64_t x, uint64_t y, const GuidedHoldScene& scene) {
    // The measured pose is B in A's frame. When x is the row's B, the inverse gives A in B's
    // frame, so rel always places y from x.
    const glm::dmat4 rel = r.idA == x ? r.measured : glm::inverse(r.measured);
    // The lookups by at() throw on a missing id. The caller passes as y a scan from behind, which
    // was gathered with a pose, and checks x's pose first.
    const glm::dmat4& solved = scene.pose.at(y);
    // A scan without a recorded scanner is measured at its solved origin, the translation column
    // of its pose.
    const auto st = scene.scanner.find(y);
    return guidedJoinOff(scene.pose.at(x), rel, solved, st != scene.scanner.end() ? st->second : glm::dvec3(solved[3]));
}

}  // namespace

std::vector<GuidedJoinHeldAlone> guidedJoinsHeldAlone(const std::vector<GuidedHoldRow>& rows,
                                                      const GuidedHoldScene& scene,
                                                      const std::set<std::pair<uint64_t, uint64_t>>& notSure,
                                                      const std::set<std::pair<uint64_t, uint64_t>>& trusted) {
    std::vector<GuidedJoinHeldAlone> out;
    if (!scene.pose.count(scene.fixed)) return out;
    // The key {0, 0} matches no join between two different scans, so this reach leaves nothing
    // out.
    const std::unordered_set<uint64_t> all = ghReach(rows, scene.fixed, {0, 0});
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (const GuidedHoldRow& j : rows) {
        const auto key = guidedPairKey(j.idA, j.idB);
        // The insert comes last, so a key is recorded once its join is to be judged, and a pair
        // with several join rows is judged by the first. The reach below drops all join rows of
        // that pair together.
        if (!j.join || !j.used || trusted.count(key) || !seen.insert(key).second) continue;
        const std::unordered_set<uint64_t> held = ghReach(rows, scene.fixed, key);
        GuidedJoinHeldAlone h;
        h.idA = j.idA;
        h.idB = j.idB;
        h.notSure = notSure.count(key) > 0;
        // With fixed scan 1, a kept pair 1-2, the join 2-3 and a kept pair 3-4, the reach without
        // the join is {1, 2}, so 3 and 4 stand behind it.
        for (uint64_t id : scene.solved)
            if (all.count(id) && !held.count(id) && scene.pose.count(id)) h.behind.push_back(id);
        if (h.behind.empty()) continue;
        const std::unordered_set<uint64_t> behind(h.behind.begin(), h.behind.end());
        // The rows that pass these filters are refused ones: a kept row from a held scan would
        // have brought its other end into held, and nothing would be behind there.
        for (const GuidedHoldRow& r : rows) {
            if (!r.hasPose || r.join) continue;
            const bool aBehind = behind.count(r.idA) > 0, bBehind = behind.count(r.idB) > 0;
            // y is the end behind the join and x the end held without it. When neither end is
            // behind, the test on the next line drops the row.
            const uint64_t x = aBehind ? r.idB : r.idA, y = aBehind ? r.idA : r.idB;
            if (aBehind == bBehind || !held.count(x) || !scene.pose.count(x)) continue;
            const auto [deg, shift] = ghOff(r, x, y, scene);
            const double k = kGuidedHoldAgreeShare;
            // Both figures must lie within half the wrong line, 0.05 deg and 0.025 m. A pair at
            // 0.04 deg and 0.03 m does not count as agreeing.
            if (deg <= k * kGuidedJoinWrongDeg && shift <= k * kGuidedJoinWrongM) {
                ++h.agree;
                continue;
            }
            // Between the two lines a refused pair neither speaks for the join nor against it.
            if (deg <= kGuidedJoinWrongDeg && shift <= kGuidedJoinWrongM) continue;
            ++h.disagree;
            // Doubling the metres makes the two wrong lines weigh the same, 0.1 each. A pair 0.3
            // deg and 0.02 m off scores 0.34 and outranks one 0.1 deg and 0.1 m off at 0.3. Both
            // figures come from the same pair.
            if (deg + shift * 2.0 > h.deg + h.shift * 2.0) h.deg = deg, h.shift = shift;
        }
        // One agreeing pair clears the join however many disagree. With no pair either way, the
        // run's doubt alone decides.
        if (h.agree == 0 && (h.disagree > 0 || h.notSure)) out.push_back(h);
    }
    return out;
}

std::vector<size_t> guidedJoinsToReadAgain(const std::vector<GuidedJoinHeldAlone>& held,
                                           const std::vector<CloudLink>& links) {
    std::vector<size_t> out;
    // Links may name the pair in either order, hence the unordered keys. A join with no matching
    // link is not returned.
    for (size_t i = 0; i < held.size(); ++i)
        if (std::any_of(links.begin(), links.end(), [&](const CloudLink& l) {
                return guidedPairKey(l.idA, l.idB) == guidedPairKey(held[i].idA, held[i].idB) &&
                       guidedLinkOfLittleInCommon(l);
            }))
            out.push_back(i);
    return out;
}

std::string guidedHeldAloneNote(const std::vector<GuidedJoinHeldAlone>& held,
                                const std::map<uint64_t, std::string>& names) {
    if (held.empty()) return {};
    auto name = [&](uint64_t id) {
        const auto it = names.find(id);
        return it != names.end() ? it->second : std::string("?");
    };
    std::string s = "  Held by " + std::string(held.size() == 1 ? "a join" : "joins") + " of the run alone (";
    std::vector<std::string> left;
    for (size_t i = 0; i < held.size(); ++i) {
        const GuidedJoinHeldAlone& h = held[i];
        s += (i ? "; " : "") + name(h.idB) + " onto " + name(h.idA);
        // Measured disagreement takes precedence over the run's doubt when a join has both,
        // because it gives the user figures to check.
        if (h.disagree > 0) {
            char figures[160];
            std::snprintf(figures, sizeof figures, ": the joint solve's pairs across it lay %s %.2f deg / %.0f mm otherwise",
                          h.behind.size() == 1 ? "its scan" : "its scans", h.deg, h.shift * 1000.0);
            s += figures;
        } else {
            s += ": the run was not sure of it, and no pair of the joint solve holds it";
        }
        // A scan can stand behind several joins in a row, as 3 does behind both 1-2 and 2-3, and
        // is listed once. The comparison is by name, so scans sharing a name also appear as one.
        for (uint64_t id : h.behind)
            if (std::find(left.begin(), left.end(), name(id)) == left.end()) left.push_back(name(id));
    }
    s += "): not placed until you check " + std::string(left.size() == 1 ? "it" : "them") + ": ";
    for (size_t i = 0; i < left.size(); ++i) s += (i ? ", " : "") + left[i];
    return s + ". " + kGuidedHowToCheckAJoin;
}

}  // namespace tolm
