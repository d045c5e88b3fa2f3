// Block placement of the global search: scans are placed one round at a time against merged
// references of the scans already placed, each only when its best candidate clearly beats the
// next different one; the pair results are then brought into agreement with the block.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include <glm/geometric.hpp>

#include "registration/engines/icp.h"
#include "registration/engines/point_support.h"
#include "registration/engines/search_state.h"

namespace tolm {

// One possible pose of an unplaced cloud in the block's frame. It comes from a pair result with a
// placed partner, is given a reference in each round, is registered against that reference, and is
// then placed or left waiting. Entries are only ever appended to their cloud's list, because
// placedWith keeps an index into it.
struct BlockCandidate {
    int32_t cloud = 0;
    int32_t partner = 0;
    int32_t startIndex = 0;
    // Where the pose comes from: 1 a hypothesis of the pair result, 2 the final pose of a tried
    // start that had overlap, 3 the start pose of a tried start without overlap, 4 a start that
    // was not tried.
    int32_t kind = 1;
    // Starts at 1 and grows when a different partner leads to the same place. A value above 1 can
    // stand in for the structure and member demands in bpDecide.
    int32_t support = 1;
    glm::dmat4 startPose{1.0};
    std::string referenceKey;
    bool verified = false;
    bool accepted = false;
    // The reference the last check ran against. When it differs from referenceKey, an accepted
    // candidate has to prove itself again, since the block around it has changed.
    std::string verifiedKey;
    std::string reason;
    IcpResult icp;
    glm::dmat4 finalPose{1.0};
    // Stays at 1e9 when no distance was measured: the station is unknown, no other placed cloud
    // has a known one, or an earlier test rejected the candidate.
    double nearestStation = 1e9;
    int32_t referenceMembers = 0;
    double memberRmse = 0.0;
    // A value of -2 means that no member gave a colour comparison. Readers test against -1.5, so
    // they need no exact comparison.
    double memberColour = -2.0;
    int32_t memberMatched = 0;
    int32_t strongMembers = 0;
    // Row of the latest check in the report's blockPairs; a repeated check adds a new row and
    // moves this index to it.
    size_t blockPairIndex = 0;
};

// The merged points of some placed clouds around one spot, in the block's frame. bpGroupReferences
// fills only the centre, radius and members; prepared stays null until bpBuildReference has run,
// and scoring needs it.
struct BlockReference {
    glm::dvec3 centre{0.0};
    double radius = 0.0;
    std::vector<int32_t> members;
    std::unique_ptr<IcpPrepared> prepared;
    int32_t memberCount = 0;
};

// What the placement keeps per cloud and over its rounds.
struct Placement {
    // A cloud can be in neither list: one that is not usable is not placed, not waiting, and not
    // counted as unplaced at the end.
    std::vector<char> placed, toPlace;
    std::vector<glm::dmat4> blockPose;
    std::vector<int32_t> placedAgainst, placedWith;
    std::vector<std::vector<BlockCandidate>> candidates;
    std::vector<double> reach;
    // Cloud, partner and start index of every candidate offered so far. The pair results are
    // walked again in each round, and this keeps each start from entering twice.
    std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
    // References by key. The map's nodes do not move, so the pointers in a round's build list stay
    // valid while other references are inserted.
    std::map<std::string, BlockReference> references;
    IcpOptions memberOptions;
    IcpOptions referenceOptions;
};

namespace {

glm::dvec3 bpMove(const glm::dmat4& m, const glm::dvec3& p) { return glm::dvec3(m * glm::dvec4(p, 1.0)); }

// Whether two block poses put a cloud's station at nearly the same place with nearly the same turn.
bool bpSamePlace(const glm::dmat4& x, const glm::dmat4& y, const glm::dvec3& st, double dist, double deg) {
    // The shift is compared at the station and not between the translation columns, which would
    // mix in the effect of the turn when the station lies far from the origin.
    return glm::length(bpMove(x, st) - bpMove(y, st)) < dist && poseAngleDeg(x, y) < deg;
}

// Higher is better in every mode, which is why the RMSE modes return the inverse. The floor of
// 1e-6 keeps a zero RMSE from dividing by zero.
double bpWeight(const BlockCandidate& c, int32_t mode) {
    switch (mode) {
        case 1:
        case 4:
            return 1.0 / std::max(c.memberRmse, 1e-6);
        case 2:
            return c.icp.matchedShare;
        case 3: {
            // An unknown colour counts as a middling 0.5. The factor on the structure share runs
            // from 0.5 to 1: a colour of 0.6 gives 0.8, so a share of 0.4 becomes 0.32, and an
            // unknown colour gives 0.75.
            const double col = c.memberColour <= -1.5 ? 0.5 : std::clamp(c.memberColour, 0.0, 1.0);
            return (col * 0.5 + 0.5) * c.icp.structureShare;
        }
        default:
            return c.icp.structureShare;
    }
}

}  // namespace

// Adds one candidate pose of a cloud unless it was seen or lands where an existing one does.
void addCandidate(Placement& pl, const SearchState& s, BlockCandidate c) {
    // A placed partner does not move any more, so a start offered again would give the same pose;
    // the first offer is enough.
    if (!pl.seen.insert({c.cloud, c.partner, c.startIndex}).second) return;
    auto& list = pl.candidates[size_t(c.cloud)];
    const glm::dvec3& st = s.stations[size_t(c.cloud)];
    // The first candidate at a place is kept and later ones within 0.5 m and 3 degrees are
    // dropped. Only a drop from another partner counts as support, as several starts of one pair
    // are no independent evidence.
    for (BlockCandidate& e : list) {
        if (!bpSamePlace(e.startPose, c.startPose, st, 0.5, 3.0)) continue;
        if (e.partner != c.partner) ++e.support;
        return;
    }
    c.support = 1;
    list.push_back(std::move(c));
}

// Registers a candidate against its reference and checks it against each member.
void scoreHypothesisMembers(const SearchState& s, const Placement& pl, BlockCandidate& c) {
    // A cancelled call leaves the candidate as it was, so it is not taken for a checked one.
    if (s.cancelled()) return;
    const SearchParams& p = *s.params;
    const BlockReference& ref = pl.references.at(c.referenceKey);
    c.verified = true;
    c.accepted = false;
    c.verifiedKey = c.referenceKey;
    c.referenceMembers = ref.memberCount;
    c.nearestStation = 1e9;
    const IcpPrepared& src = s.data[size_t(c.cloud)].prepared;
    c.icp = IcpResult();
    icpLevels(*ref.prepared, src, c.startPose, p.icp, &c.icp, s.cancel);
    c.finalPose = c.icp.pose;
    if (!c.icp.ok) {
        c.reason = c.icp.error.empty() ? "no pose" : c.icp.error;
        return;
    }
    if (c.icp.matchedShare < p.refMinOverlap) return void(c.reason = "overlap");
    if (c.icp.structureShare < p.refMinStructureOverlap) return void(c.reason = "structure overlap");
    if (c.icp.structureMatched < p.minStructurePoints) return void(c.reason = "structure points");
    double sum = 0.0, colourSum = 0.0;
    int64_t matches = 0, colourMatches = 0;
    int32_t strong = 0;
    for (int32_t m : ref.members) {
        IcpResult r;
        // finalPose takes the cloud into the block; the inverse of the member's block pose takes
        // it on into that member's own frame, where the member's points were prepared.
        // memberOptions only evaluates the pose and does not refine it.
        icpLevels(s.data[size_t(m)].prepared, src, glm::inverse(pl.blockPose[size_t(m)]) * c.finalPose, pl.memberOptions,
                  &r, s.cancel);
        // A member with fewer than 30 matches says nothing reliable and is left out of the
        // averages.
        if (!r.ok || r.matched < 30) continue;
        // Squared errors are pooled by match count, not averaged per member. An RMSE of 0.01 over
        // 100 matches and one of 0.02 over 300 give sqrt((0.01 + 0.12) / 400), about 0.018.
        sum += r.rmse * r.rmse * r.matched;
        matches += r.matched;
        if (r.structureMatched >= 300) ++strong;
        if (r.colourAll > -1.5) {
            colourSum += r.matched * r.colourAll;
            colourMatches += r.matched;
        }
    }
    c.memberMatched = int32_t(matches);
    c.strongMembers = strong;
    c.memberRmse = matches ? std::sqrt(sum / double(matches)) : 1e9;
    c.memberColour = colourMatches ? colourSum / double(colourMatches) : -2.0;
    // Each member that counted brought at least 30 matches, so this is reached only when no member
    // counted. It comes before the RMSE test, which would otherwise reject the 1e9 placeholder
    // under a misleading reason.
    if (matches < 30) return void(c.reason = "no overlap at the members");
    std::vector<int32_t> fitted = ref.members;
    fitted.push_back(c.cloud);
    // The limit depends on the clouds involved, so the cloud itself joins the members before the
    // gate is asked.
    if (c.memberRmse > noiseRmseGate(s, p.memberMaxRmse, fitted)) return void(c.reason = "rmse");
    const glm::dvec3& st = s.stations[size_t(c.cloud)];
    // A registration that moved the station further than maxIcpShift found some other solution,
    // and the evidence behind the start pose no longer speaks for it.
    if (glm::length(bpMove(c.finalPose, st) - bpMove(c.startPose, st)) > p.maxIcpShift)
        return void(c.reason = "the ICP left the hypothesis");
    if (s.stationKnown[size_t(c.cloud)]) {
        const glm::dvec3 moved = bpMove(c.finalPose, st);
        // Two scans are not expected to share one station, so a pose that lands closer than
        // stationGap to a placed one is refused. Only known stations are compared, and a gap of 0
        // turns the test off while the distance is still recorded.
        for (size_t q = 0; q < pl.placed.size(); ++q)
            if (pl.placed[q] && s.stationKnown[q] && q != size_t(c.cloud))
                c.nearestStation = std::min(c.nearestStation, glm::length(moved - bpMove(pl.blockPose[q], s.stations[q])));
        if (p.stationGap > 0.0 && c.nearestStation < p.stationGap) return void(c.reason = "landed on another station");
    }
    c.reason.clear();
    c.accepted = true;
}

namespace {

// Runs in parallel over the references of a round; each call writes only to its own ref and reads
// block poses that stay put during the round.
void bpBuildReference(const SearchState& s, const Placement& pl, BlockReference& ref) {
    const SearchParams& p = *s.params;
    std::vector<float> pts;
    std::vector<uint8_t> grey;
    bool allGrey = true;
    // Grey values are used only when every member has them, because the merged grey array must
    // keep one entry for each point.
    for (int32_t m : ref.members) allGrey = allGrey && !s.data[size_t(m)].grey.empty();
    // One metre beyond the radius is kept, so that points at its edge still find neighbours in the
    // reference.
    const double r2 = (ref.radius + 1.0) * (ref.radius + 1.0);
    for (int32_t m : ref.members) {
        const SearchCloud& d = s.data[size_t(m)];
        const glm::dmat4& P = pl.blockPose[size_t(m)];
        const size_t n = d.thin.size() / 3;
        for (size_t k = 0; k < n; ++k) {
            const glm::dvec3 q = bpMove(P, glm::dvec3(d.thin[3 * k], d.thin[3 * k + 1], d.thin[3 * k + 2]));
            const glm::dvec3 e = q - ref.centre;
            if (glm::dot(e, e) > r2) continue;
            pts.insert(pts.end(), {float(q.x), float(q.y), float(q.z)});
            if (allGrey) grey.push_back(d.grey[k]);
        }
    }
    const uint64_t cap = uint64_t(std::max<int64_t>(p.referencePoints, 1));
    std::vector<float> thin;
    std::vector<uint8_t> thinGrey;
    if (allGrey) {
        // The points of all members overlap once merged; thinning evens out their density and
        // holds the reference to the point cap.
        voxelDownsampleTagged(pts, grey, p.icpVoxel, cap, thin, thinGrey);
    } else {
        voxelDownsample(pts, p.icpVoxel, cap, thin);
    }
    ref.prepared = std::make_unique<IcpPrepared>();
    icpPrepare(thin, pl.referenceOptions, *ref.prepared, allGrey ? &thinGrey : nullptr, nullptr);
    ref.memberCount = int32_t(ref.members.size());
}

// Candidates of every cloud still to place from the pair results with placed partners.
void bpGatherCandidates(const SearchState& s, Placement& pl, const std::vector<std::vector<size_t>>& resultsOf) {
    const SearchParams& p = *s.params;
    const size_t nc = pl.placed.size();
    for (size_t i = 0; i < nc; ++i) {
        if (!pl.toPlace[i] || pl.placed[i]) continue;
        for (size_t k : resultsOf[i]) {
            const BlockResult& r = s.results[k];
            // A pair result can name the cloud on either side; the partner is the other side.
            const int32_t partner = r.a == int32_t(i) ? r.b : r.a;
            if (!pl.placed[size_t(partner)]) continue;
            const bool flip = r.a == int32_t(i);
            auto offer = [&](int32_t startIndex, int32_t kind, const glm::dmat4& pose) {
                BlockCandidate c;
                c.cloud = int32_t(i);
                c.partner = partner;
                c.startIndex = startIndex;
                c.kind = kind;
                // The pose of a pair result takes b into the frame of a. If the waiting cloud is
                // b, the partner's block pose times the pose is right; if it is a, the pose has to
                // be inverted first.
                c.startPose = pl.blockPose[size_t(partner)] * (flip ? glm::inverse(pose) : pose);
                addCandidate(pl, s, std::move(c));
            };
            // Hypotheses are offered before the starts. They share the start numbering, so a
            // hypothesis claims its entry in seen and also wins over a later start that lands at
            // the same place.
            for (const PoseHypothesis& h : r.hypotheses) offer(h.startIndex, 1, h.pose);
            for (size_t si = 0; si < r.starts.size(); ++si) {
                const BlockStart& st = r.starts[si];
                // candidateSources widens the search: at 1 only hypotheses are offered, at 2 also
                // the starts that were tried and failed, at 3 also the untried ones. Starts that
                // passed are left out here.
                if (st.passed) continue;
                if (st.tried && p.candidateSources > 1)
                    offer(int32_t(si), st.overlap > 0.0 ? 2 : 3, st.overlap > 0.0 ? st.finalPose : st.startPose);
                else if (!st.tried && p.candidateSources > 2)
                    offer(int32_t(si), 4, st.startPose);
            }
        }
    }
}

// Groups each cloud's candidates by where they put it and gives every group a reference key.
void bpGroupReferences(const SearchState& s, Placement& pl, std::map<std::string, BlockReference>& wanted) {
    const SearchParams& p = *s.params;
    const size_t nc = pl.placed.size();
    for (size_t i = 0; i < nc; ++i) {
        auto& list = pl.candidates[i];
        if (!pl.toPlace[i] || pl.placed[i] || list.empty()) continue;
        const glm::dvec3& si = s.stations[i];
        std::vector<glm::dvec3> q(list.size());
        std::vector<std::vector<size_t>> groups;
        for (size_t k = 0; k < list.size(); ++k) {
            q[k] = bpMove(list[k].startPose, si);
            bool joined = false;
            for (auto& g : groups) {
                // A candidate joins the first group whose first entry puts the station within 10
                // m. Distances to other entries do not count: stations at 0, 8 and 16 m on a line
                // give the groups {0, 8} and {16}.
                if (glm::length(q[g.front()] - q[k]) < 10.0) {
                    g.push_back(k);
                    joined = true;
                    break;
                }
            }
            if (!joined) groups.push_back({k});
        }
        // The cloud's own reach sets how much of the block it can touch. The cap of 40 m keeps the
        // reference of a far-reaching scan small.
        const double reach = std::min(pl.reach[i] + 1.0, 40.0);
        for (const auto& g : groups) {
            glm::dvec3 m(0.0);
            for (size_t k : g) m += q[k];
            m /= double(g.size());
            double spread = 0.0;
            for (size_t k : g) spread = std::max(spread, glm::length(q[k] - m));
            std::vector<std::pair<double, int32_t>> members;
            for (size_t c = 0; c < nc; ++c) {
                if (!pl.placed[c]) continue;
                // Partners of the group's own candidates get the distance -1. They sort before all
                // others and are the last to fall to the limit on the reference's clouds.
                bool direct = false;
                for (size_t k : g) direct = direct || list[k].partner == int32_t(c);
                const double d = glm::length(bpMove(pl.blockPose[c], s.stations[c]) - m);
                if (direct) members.emplace_back(-1.0, int32_t(c));
                else if (d <= spread + p.referenceReach) members.emplace_back(d, int32_t(c));
            }
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            members.resize(std::min(members.size(), size_t(std::max(1, p.referenceClouds))));
            std::vector<int32_t> ids;
            for (const auto& mm : members) ids.push_back(mm.second);
            // The limit was applied by distance; the ids are sorted afterwards so that the same
            // set of members gives the same key whatever its order.
            std::sort(ids.begin(), ids.end());
            char head[160];
            // The centre enters the key in cells of 2 m and the radius in whole metres: a centre
            // of (3.1, -0.5, 1.9) gives 1,-1,0. A small drift of the group thus keeps the key, and
            // accepted candidates need no new check until the members or the place really change.
            std::snprintf(head, sizeof head, "%zu|%d,%d,%d,%d|", i, int(std::floor(m.x * 0.5)), int(std::floor(m.y * 0.5)),
                          int(std::floor(m.z * 0.5)), int(std::floor(spread + reach)));
            std::string key = head;
            for (int32_t id : ids) key += std::to_string(id) + ",";
            BlockReference& ref = wanted[key];
            ref.centre = m;
            ref.radius = spread + reach;
            ref.members = ids;
            for (size_t k : g) list[k].referenceKey = key;
        }
    }
}

struct BpDecision {
    size_t cloud = 0;
    size_t candidate = 0;
    double ratio = 0.0;
    double weight = 0.0;
    bool confident = false;
};

// The best accepted candidate of a cloud and how clearly it leads.
bool bpDecide(const SearchState& s, const Placement& pl, size_t i, int32_t placedCount, BpDecision& out) {
    const SearchParams& p = *s.params;
    const auto& list = pl.candidates[i];
    std::vector<size_t> acc;
    for (size_t k = 0; k < list.size(); ++k)
        if (list[k].accepted) acc.push_back(k);
    // Without an accepted candidate the cloud takes no part in this round's decision.
    if (acc.empty()) return false;
    std::stable_sort(acc.begin(), acc.end(), [&](size_t x, size_t y) {
        return bpWeight(list[x], p.weightMode) > bpWeight(list[y], p.weightMode);
    });
    const glm::dvec3& st = s.stations[i];
    std::vector<size_t> distinct;
    for (size_t k : acc) {
        bool same = false;
        // Candidates ending within 1 m and 5 degrees of a better one are the same solution.
        // Without this step, two starts that converge to one pose would look like rivals with a
        // ratio near 1 and block the placement.
        for (size_t d : distinct) same = same || bpSamePlace(list[d].finalPose, list[k].finalPose, st, 1.0, 5.0);
        if (!same) distinct.push_back(k);
    }
    size_t chosen = distinct[0];
    // A solution without a rival counts as clearly ahead, but still has to meet the other demands
    // below.
    double ratio = 1e9;
    if (distinct.size() >= 2) {
        const BlockCandidate& lowest = list[distinct[0]];
        if (p.weightMode == 4) {
            std::vector<size_t> close;
            // Solutions whose RMSE is within confidentRatio of the lowest. With a ratio of 1.2 and
            // RMSEs of 0.010, 0.011 and 0.015, the first two are close; if their structure shares
            // are 0.3 and 0.6, the second is chosen with a ratio of 2.
            for (size_t d : distinct)
                if (list[d].memberRmse <= p.confidentRatio * lowest.memberRmse) close.push_back(d);
            if (close.size() == 1) {
                ratio = list[distinct[1]].memberRmse / std::max(lowest.memberRmse, 1e-9);
            } else {
                // RMSEs this close do not tell the solutions apart; the structure share does,
                // and the lead measured is that of the candidate placed.
                std::stable_sort(close.begin(), close.end(), [&](size_t x, size_t y) {
                    return list[x].icp.structureShare > list[y].icp.structureShare;
                });
                chosen = close[0];
                ratio = list[close[0]].icp.structureShare / std::max(list[close[1]].icp.structureShare, 1e-9);
            }
        } else {
            ratio = bpWeight(lowest, p.weightMode) / std::max(bpWeight(list[distinct[1]], p.weightMode), 1e-9);
        }
    }
    const BlockCandidate& best = list[chosen];
    // The demand falls away when it is switched off or when no colour was measured, so scans
    // without colour can still be placed.
    const bool colourOk =
        p.confidentColour < -1.5 || best.memberColour < -1.5 || best.memberColour >= p.confidentColour;
    // Agreement with several members can only be asked for once at least two clouds are placed;
    // the same place found through a second partner serves as well.
    const bool membersOk = p.confidentMembers < 2 || placedCount < 2 || best.strongMembers >= p.confidentMembers ||
                           best.support > 1;
    out.cloud = i;
    out.candidate = chosen;
    out.ratio = ratio;
    out.weight = bpWeight(best, p.weightMode);
    // The lead alone is not enough: a single poor solution has a ratio of 1e9 and is held back
    // here by its structure share, unless another partner supports it.
    out.confident = ratio >= p.confidentRatio &&
                    (best.icp.structureShare >= p.confidentStructure || best.support > 1) && colourOk && membersOk;
    return true;
}

// I' = B^T I B with B the rotation in both diagonal blocks.
std::array<double, 36> bpRotateInformation(const std::array<double, 36>& I, const glm::dmat3& R) {
    double B[6][6] = {};
    // glm indexes the column first, so R[c][r] is row r, column c, and B holds R itself, not its
    // transpose.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) B[r][c] = B[r + 3][c + 3] = R[c][r];
    std::array<double, 36> out{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double v = 0.0;
            for (int k = 0; k < 6; ++k)
                for (int l = 0; l < 6; ++l) v += B[k][i] * I[size_t(k * 6 + l)] * B[l][j];
            out[size_t(i * 6 + j)] = v;
        }
    return out;
}

// Whether a pose of b in a's frame agrees with the block's relative pose.
bool bpAgrees(const SearchParams& p, const glm::dmat4& pose, const glm::dmat4& R, const glm::dvec3& sb) {
    return glm::length(bpMove(pose, sb) - bpMove(R, sb)) <= p.blockAgreeDistance &&
           poseAngleDeg(pose, R) <= p.blockAgreeAngleDeg;
}

}  // namespace

namespace {

// The placement's state, and which clouds are placed and which are to be placed: the clouds
// not new, or the anchor (asked, else the cloud of most usable pairs). False: nothing to place.
bool bpSetup(const SearchState& s, Placement& pl, BlockReport& rep) {
    const SearchParams& p = *s.params;
    const size_t nc = s.clouds->size();
    pl.placed.assign(nc, 0);
    pl.toPlace.assign(nc, 0);
    pl.blockPose.assign(nc, glm::dmat4(1.0));
    pl.placedAgainst.assign(nc, -1);
    pl.placedWith.assign(nc, -1);
    pl.candidates.resize(nc);
    pl.reach.assign(nc, 5.0);
    pl.referenceOptions = p.icp;
    pl.referenceOptions.maxPoints = uint64_t(std::max<int64_t>(p.referencePoints, 1));
    pl.memberOptions = p.icp;
    pl.memberOptions.evaluateOnly = true;
    // Clouds without walls or without thinned points can be neither placed nor used as a partner.
    std::vector<char> usable(nc, 0);
    for (size_t i = 0; i < nc; ++i) usable[i] = s.maps[i].hasWalls && !s.data[i].thin.empty();
    // With new clouds named, the others count as placed with the identity, so their coordinates
    // already define the block's frame. No anchor is chosen in this case.
    if (!p.newClouds.empty()) {
        for (size_t i = 0; i < nc; ++i) {
            if (!usable[i]) continue;
            (s.newCloud[i] ? pl.toPlace[i] : pl.placed[i]) = 1;
        }
        return true;
    }
    int32_t anchor = -1;
    if (p.anchor >= 0 && size_t(p.anchor) < nc && usable[size_t(p.anchor)]) {
        anchor = p.anchor;
    } else {
        // Without a usable anchor asked for, the cloud with the most successful pair results is
        // taken, as it offers partners to the most clouds in the first round. A tie goes to the
        // lowest index.
        std::vector<int32_t> uses(nc, 0);
        for (const BlockResult& r : s.results) {
            if (!r.ok) continue;
            ++uses[size_t(r.a)];
            ++uses[size_t(r.b)];
        }
        for (size_t i = 0; i < nc; ++i)
            if (usable[i] && (anchor < 0 || uses[i] > uses[size_t(anchor)])) anchor = int32_t(i);
    }
    if (anchor < 0) return false;
    for (size_t i = 0; i < nc; ++i) pl.toPlace[i] = usable[i] && int32_t(i) != anchor;
    pl.placed[size_t(anchor)] = 1;
    rep.anchor = anchor;
    return true;
}

// How far each cloud reaches from its station: 98 % of its thinned points, at least 3 m.
void bpReach(const SearchState& s, Placement& pl) {
    for (size_t i = 0; i < pl.reach.size(); ++i) {
        const std::vector<float>& t = s.data[i].thin;
        const size_t n = t.size() / 3;
        if (n == 0) continue;
        std::vector<double> d(n);
        for (size_t k = 0; k < n; ++k) d[k] = glm::length(glm::dvec3(t[3 * k], t[3 * k + 1], t[3 * k + 2]) - s.stations[i]);
        // The 98 % point leaves out stray far returns: with 200 points it is the one at index 196
        // by distance. A cloud without points keeps the default of 5 m.
        const size_t at = std::min(n - 1, n * 98 / 100);
        std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(at), d.end());
        pl.reach[i] = std::max(3.0, d[at]);
    }
}

// The candidates of this round to verify, with the references they need built (those no
// longer needed are dropped). total (may be null): every candidate held.
std::vector<BlockCandidate*> bpRoundVerifications(const SearchState& s, Placement& pl, std::vector<BlockReference*>& build,
                                                  size_t* total, size_t* needed) {
    const size_t nc = pl.placed.size();
    std::map<std::string, BlockReference> wanted;
    bpGroupReferences(s, pl, wanted);
    std::vector<BlockCandidate*> verify;
    for (size_t i = 0; i < nc; ++i) {
        if (total) *total += pl.candidates[i].size();
        if (!pl.toPlace[i] || pl.placed[i]) continue;
        for (BlockCandidate& c : pl.candidates[i]) {
            if (c.referenceKey.empty()) continue;
            // A rejected candidate is not checked again, even when its reference changes; an
            // accepted one is, so that it is always judged against the present block.
            if (!c.verified || (c.accepted && c.verifiedKey != c.referenceKey)) verify.push_back(&c);
        }
    }
    std::set<std::string> keys;
    for (BlockCandidate* c : verify) keys.insert(c->referenceKey);
    // References are dropped before new ones are built, which limits the memory held. One whose
    // key is still wanted can be reused, as its members and their poses have not changed.
    for (auto it = pl.references.begin(); it != pl.references.end();)
        it = keys.count(it->first) ? std::next(it) : pl.references.erase(it);
    for (const std::string& k : keys) {
        if (pl.references.count(k)) continue;
        BlockReference& r = pl.references[k];
        r = std::move(wanted[k]);
        build.push_back(&r);
    }
    if (needed) *needed = keys.size();
    return verify;
}

// The report's row of a verified candidate.
void bpReportVerified(BlockCandidate& c, int32_t round, BlockReport& rep) {
    BlockPair bp;
    bp.cloud = c.cloud;
    bp.partner = c.partner;
    bp.startIndex = c.startIndex;
    bp.kind = c.kind;
    bp.support = c.support;
    bp.referenceMembers = c.referenceMembers;
    bp.round = round;
    bp.pose = c.finalPose;
    bp.accepted = c.accepted;
    bp.overlap = c.icp.matchedShare;
    bp.structure = c.icp.structureShare;
    bp.memberRmse = c.memberRmse;
    bp.memberColour = c.memberColour;
    bp.rmse = c.icp.rmse;
    bp.memberMatched = c.memberMatched;
    bp.strongMembers = c.strongMembers;
    bp.reason = c.reason;
    // Called one at a time after the parallel checks, so the rows follow the order of the verify
    // list. The index lets bpRound mark the row of the candidate that gets placed.
    c.blockPairIndex = rep.blockPairs.size();
    rep.blockPairs.push_back(std::move(bp));
}

// The clouds this round places: the confident ones, else (when asked) the clearest ambiguous one.
std::vector<BpDecision> bpRoundDecisions(const SearchState& s, const Placement& pl, BlockReport& rep, int32_t round) {
    const SearchParams& p = *s.params;
    const size_t nc = pl.placed.size();
    int32_t placedCount = 0;
    for (char v : pl.placed) placedCount += v;
    std::vector<BpDecision> confident, ambiguous;
    for (size_t i = 0; i < nc; ++i) {
        if (!pl.toPlace[i] || pl.placed[i]) continue;
        BpDecision d;
        if (!bpDecide(s, pl, i, placedCount, d)) continue;
        (d.confident ? confident : ambiguous).push_back(d);
    }
    // All confident clouds are placed in the same round. They were judged against the earlier
    // block only, not against each other.
    std::vector<BpDecision> place = confident;
    // An ambiguous cloud is forced only when no confident one is left, and only one per round, so
    // that the next round can judge the others with its help. Equal ratios, such as 1e9 for sole
    // solutions, are settled by the weight.
    if (place.empty() && !ambiguous.empty() && p.forceAmbiguous) {
        const BpDecision* best = &ambiguous[0];
        for (const BpDecision& d : ambiguous)
            if (d.ratio > best->ratio || (d.ratio == best->ratio && d.weight > best->weight)) best = &d;
        place.push_back(*best);
        ++rep.forcedPlacements;
    }
    if (p.logRounds) std::printf("block round %d: %zu confident, %zu ambiguous\n", round, confident.size(), ambiguous.size());
    return place;
}

// One round: candidates gathered, verified against their references, the clear ones placed.
// False when the rounds end (nothing left, nothing placed, or cancelled).
bool bpRound(SearchState& s, Placement& pl, BlockReport& rep, const std::vector<std::vector<size_t>>& resultsOf,
             int32_t round, int32_t toPlaceCount, int32_t& placedOfToPlace) {
    const SearchParams& p = *s.params;
    const size_t nc = pl.placed.size();
    ++rep.rounds;
    // Gathering appends to the candidate lists and can move their entries, so it must be finished
    // before bpRoundVerifications takes pointers to them.
    bpGatherCandidates(s, pl, resultsOf);
    bool left = false;
    for (size_t i = 0; i < nc; ++i) left = left || (pl.toPlace[i] && !pl.placed[i]);
    if (!left) return false;
    std::vector<BlockReference*> build;
    size_t total = 0, needed = 0;
    const std::vector<BlockCandidate*> verify = bpRoundVerifications(s, pl, build, &total, &needed);
    if (p.logRounds)
        std::printf("block round %d: %zu starts, %zu to verify, %zu references needed\n", round, total, verify.size(),
                    needed);
    // All references must be complete before the checks start, since each check reads its own
    // through the key. A cancel seen in between ends the round, and nothing is placed from partial
    // work.
    searchParallel(build.size(), s.threads, [&](size_t k) { bpBuildReference(s, pl, *build[k]); });
    rep.referencesBuilt += int32_t(build.size());
    if (p.logRounds) std::printf("block round %d: %zu references built\n", round, build.size());
    if (s.cancelled()) return false;
    searchParallel(verify.size(), s.workers, [&](size_t k) { scoreHypothesisMembers(s, pl, *verify[k]); });
    rep.verified += int32_t(verify.size());
    if (p.logRounds) std::printf("block round %d: verified\n", round);
    if (s.cancelled()) return false;
    for (BlockCandidate* c : verify) bpReportVerified(*c, round, rep);
    const std::vector<BpDecision> place = bpRoundDecisions(s, pl, rep, round);
    // Each round places at least one cloud or ends the loop, so the number of rounds is bounded by
    // the number of clouds waiting.
    if (place.empty()) return false;
    for (const BpDecision& d : place) {
        const BlockCandidate& c = pl.candidates[d.cloud][d.candidate];
        pl.placed[d.cloud] = 1;
        pl.blockPose[d.cloud] = c.finalPose;
        pl.placedAgainst[d.cloud] = c.partner;
        pl.placedWith[d.cloud] = int32_t(d.candidate);
        rep.placementOrder.push_back(int32_t(d.cloud));
        BlockPair& bp = rep.blockPairs[c.blockPairIndex];
        bp.used = true;
        // This marks only a lead below confidentRatio. A forced cloud that failed on structure,
        // colour or members alone is not marked.
        bp.ambiguous = d.ratio < p.confidentRatio;
        bp.ratio = d.ratio;
        ++placedOfToPlace;
    }
    // Placement covers the last tenth of the progress: three clouds of four give 0.975.
    s.setProgress(0.9f + 0.1f * float(placedOfToPlace) / float(std::max(1, toPlaceCount)));
    return true;
}

// The pair results of two placed clouds brought into agreement with the block: a pose that
// disagrees gives way to a hypothesis that agrees, else is dropped when asked. Returns the usable.
int32_t bpAgreeResults(SearchState& s, const Placement& pl) {
    const SearchParams& p = *s.params;
    int32_t usableCount = 0;
    for (BlockResult& r : s.results) {
        // The block can judge a pair only when both of its clouds are placed; other results are
        // left as they are and merely counted.
        if (r.madeByBlock || !pl.placed[size_t(r.a)] || !pl.placed[size_t(r.b)]) {
            usableCount += r.ok;
            continue;
        }
        // The pose of b in the frame of a that the two block poses imply, the same direction as
        // r.pose.
        const glm::dmat4 R = glm::inverse(pl.blockPose[size_t(r.a)]) * pl.blockPose[size_t(r.b)];
        const glm::dvec3& sb = s.stations[size_t(r.b)];
        if (r.ok && bpAgrees(p, r.pose, R, sb)) {
            r.agreesWithBlock = true;
        } else {
            const PoseHypothesis* h = nullptr;
            // The first agreeing hypothesis in their order is taken. This can also revive a pair
            // whose own result had failed.
            for (const PoseHypothesis& x : r.hypotheses)
                if (!h && bpAgrees(p, x.pose, R, sb)) h = &x;
            if (h) {
                r.startIndex = h->startIndex;
                r.pose = h->pose;
                r.icp = h->icp;
                r.nearestStation = h->nearestStation;
                // The start's data is copied only when the index points into the list, so a
                // hypothesis without a start keeps the old start fields.
                if (h->startIndex >= 0 && size_t(h->startIndex) < r.starts.size()) {
                    r.startPose = r.starts[size_t(h->startIndex)].startPose;
                    r.startScore = r.starts[size_t(h->startIndex)].score;
                    r.startPreScore = r.starts[size_t(h->startIndex)].preScore;
                }
                r.ok = true;
                r.agreesWithBlock = true;
                r.text.clear();
            } else if (r.ok && p.dropDisagreeing) {
                // A result that disagrees and is not dropped stays usable, but its agreesWithBlock
                // is not set, so bpMakeMissingResults does not take it as an explanation.
                r.ok = false;
                r.text = "disagrees with the block";
            }
        }
        usableCount += r.ok;
    }
    return usableCount;
}

// A result made by the block for each placed cloud whose placing pair no usable result explains.
void bpMakeMissingResults(SearchState& s, const Placement& pl, BlockReport& rep) {
    // After this loop each cloud placed in the rounds has a usable result to the partner it was
    // placed against, so the pair results link it to the block.
    for (int32_t c : rep.placementOrder) {
        const int32_t v = pl.placedAgainst[size_t(c)];
        if (v < 0) continue;
        bool explained = false;
        for (const BlockResult& r : s.results)
            explained = explained || (r.ok && r.agreesWithBlock && ((r.a == v && r.b == c) || (r.a == c && r.b == v)));
        if (explained) continue;
        // The index is still valid because the candidate lists only grow and are never sorted or
        // thinned.
        const BlockCandidate& cand = pl.candidates[size_t(c)][size_t(pl.placedWith[size_t(c)])];
        BlockResult r;
        r.a = v;
        r.b = c;
        // The partner becomes a and the cloud b, so the pose follows the same direction as in the
        // other results.
        r.startPose = r.pose = glm::inverse(pl.blockPose[size_t(v)]) * pl.blockPose[size_t(c)];
        r.icp = cand.icp;
        // The registration ran against the merged reference in the block's frame. Its pose is
        // replaced by the relative one, its RMSE by the one measured at the members, and its
        // information matrix is turned into the partner's frame.
        r.icp.pose = r.pose;
        r.icp.rmse = cand.memberRmse;
        r.icp.information = bpRotateInformation(cand.icp.information, glm::dmat3(pl.blockPose[size_t(v)]));
        r.nearestStation = cand.nearestStation;
        r.startIndex = -1;
        r.ok = true;
        r.madeByBlock = true;
        r.agreesWithBlock = true;
        s.results.push_back(std::move(r));
        ++rep.usable;
    }
}

}  // namespace

void placeBlock(SearchState& s, BlockReport& rep) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const SearchParams& p = *s.params;
    const size_t nc = s.clouds->size();
    Placement pl;
    // With no usable cloud the pair results stay untouched.
    if (!bpSetup(s, pl, rep)) return;
    int32_t toPlaceCount = 0;
    for (size_t i = 0; i < nc; ++i) toPlaceCount += pl.toPlace[i];
    bpReach(s, pl);
    // Each result is listed under both of its clouds. The indices hold during the rounds because
    // results are appended only after them.
    std::vector<std::vector<size_t>> resultsOf(nc);
    for (size_t k = 0; k < s.results.size(); ++k) {
        resultsOf[size_t(s.results[k].a)].push_back(k);
        resultsOf[size_t(s.results[k].b)].push_back(k);
    }
    int32_t placedOfToPlace = 0;
    // A cancel ends the rounds but not the function: the steps below still bring the results in
    // line with the clouds placed so far.
    for (int32_t round = 1; !s.cancelled(); ++round)
        if (!bpRound(s, pl, rep, resultsOf, round, toPlaceCount, placedOfToPlace)) break;

    // After the rounds: the pair results brought into agreement with the block.
    pl.references.clear();
    if (p.logRounds) std::printf("block: %zu placed, rewriting the results\n", rep.placementOrder.size());
    rep.usable = bpAgreeResults(s, pl);
    bpMakeMissingResults(s, pl, rep);
    // The anchor is not among the clouds to place, so it counts neither as placed nor as unplaced.
    for (size_t i = 0; i < nc; ++i) {
        if (!pl.toPlace[i]) continue;
        (pl.placed[i] ? rep.placed : rep.unplaced) += 1;
    }
    rep.secondsPlacement = std::chrono::duration<double>(clock::now() - t0).count();
}

}  // namespace tolm
