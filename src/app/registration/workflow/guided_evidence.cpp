// The whole job's layout for Guided registration: Global register's search, its accepted pairs
// solved as a pose graph and held against what every scanner saw, and the pure rules that weigh
// a pair's poses against it.
#include "registration/workflow/guided_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/adjust/se3.h"
#include "registration/engines/icp.h"
#include "registration/workflow/bundle_bridge.h"
#include "registration/workflow/guided_joint.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/layout_trials.h"
#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/reg_solve.h"

namespace tolm {

namespace {

bool geFinite(const std::array<double, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The clouds a clash of the solved layout names: each contradicts what the other saw.
void geUntrustClashes(const GlobalSearchJob& s, const std::vector<pg::Node>& nodes,
                      const std::vector<pg::Edge>& edges, const std::atomic<bool>* cancel, GuidedJobLayout& out) {
    const size_t n = s.ids.size();
    if (s.views.panoramas.size() != n || (cancel && cancel->load())) return;
    LayoutCheckIn in;
    in.views = &s.views;
    in.params = searchParamsFor(0);
    in.params.freeSpaceTest = s.args.freeSpaceGate;
    in.moves.assign(n, glm::dmat4(1.0));
    in.placed.assign(n, 0);
    in.component.assign(n, -1);
    for (size_t p = 0; p < n; ++p) {
        if (!nodes[p].connected) continue;
        in.placed[p] = 1;
        in.component[p] = nodes[p].component;
        in.moves[p] = nodes[p].pose * glm::inverse(s.transforms[p]);
        if (p < s.frames.size()) in.moves[p] = in.moves[p] * glm::translate(glm::dmat4(1.0), s.frames[p]);
    }
    for (const pg::Edge& e : edges)
        if (e.active && !e.rejected) in.skip.emplace_back(e.from, e.to);
    for (const LayoutMeeting& m : layoutMeetings(in))
        if (m.clash) {
            out.untrusted.insert(s.ids[size_t(m.a)]);
            out.untrusted.insert(s.ids[size_t(m.b)]);
        }
}

}  // namespace

GuidedJobLayout guidedJobLayout(const GlobalSearchJob& s, const pg::Options& options, const std::atomic<bool>* cancel) {
    GuidedJobLayout out;
    const size_t n = s.ids.size();
    if (n < 2 || s.transforms.size() != n || !s.text.empty()) return out;
    std::vector<pg::Node> nodes(n);
    for (size_t p = 0; p < n; ++p) {
        nodes[p].pose = s.transforms[p];
        if (p < s.stations.size() && geFinite(s.stations[p]))
            nodes[p].pivot = glm::dvec3(glm::inverse(s.transforms[p]) *
                                        glm::dvec4(s.stations[p][0], s.stations[p][1], s.stations[p][2], 1.0));
    }
    const int32_t fixed = s.args.fixedPosition >= 0 && size_t(s.args.fixedPosition) < n ? s.args.fixedPosition : 0;
    nodes[size_t(fixed)].fixed = true;
    std::vector<pg::Edge> edges;
    std::vector<std::pair<int32_t, int32_t>> twins;
    for (const BlockResult& r : s.results) {
        if (isTwinResult(r, n)) twins.emplace_back(r.a, r.b);
        if (!r.ok || r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n) continue;
        const RegResult res = regResultOfBlock(r);
        pg::Edge e;
        e.from = r.a;
        e.to = r.b;
        e.relative = glm::inverse(s.transforms[size_t(r.a)]) * r.pose * s.transforms[size_t(r.b)];
        e.weight = pairEdgeWeight(res);
        e.freeSpace = {res.freeSpaceRef, res.freeSpaceSrc};
        e.freeTested = {res.freeTestedRef, res.freeTestedSrc};
        e.stretchBeyond = res.stretchBeyond;
        if (e.weight > 0.0) edges.push_back(e);
    }
    if (edges.empty() || (cancel && cancel->load())) return out;
    capEdgeWeights(edges);
    // The robust and rejection lines stand at the pairs' floor at least, as the solve of Global
    // register's rows takes them.
    std::vector<double> rmses;
    for (const BlockResult& r : s.results)
        if (r.ok && std::isfinite(r.icp.rmse)) rmses.push_back(r.icp.rmse);
    const double floor = solveResidualFloor(rmses);
    pg::Options o = options;
    o.robustThreshold = std::max(o.robustThreshold, floor);
    o.rejectResidual = std::max(o.rejectResidual, floor);
    pg::Report report;
    if (!pg::solve(nodes, edges, o, &report)) return out;
    std::vector<uint8_t> placed(n, 0), fixedFlags(n, 0);
    std::vector<glm::dmat4> world(n, glm::dmat4(1.0));
    std::vector<int32_t> parts(n, -1);
    for (size_t p = 0; p < n; ++p) {
        if (!nodes[p].connected) continue;
        out.pose[s.ids[p]] = nodes[p].pose;
        out.part[s.ids[p]] = nodes[p].component;
        placed[p] = 1;
        fixedFlags[p] = p == size_t(fixed);
        world[p] = nodes[p].pose;
        parts[p] = nodes[p].component;
    }
    for (const auto& pair : alikePlacePairs(s, parts, world)) twins.push_back(pair);
    // A scan alike to one the layout left out may sit in the alike place, as Global register
    // takes such scans out.
    for (int32_t p : unresolvedTwinClouds(twins, placed, fixedFlags)) out.untrusted.insert(s.ids[size_t(p)]);
    geUntrustClashes(s, nodes, edges, cancel, out);
    return out;
}

GuidedJobPair guidedJobPair(const GuidedJobLayout& layout, uint64_t idA, uint64_t idB) {
    GuidedJobPair out;
    const auto a = layout.pose.find(idA), b = layout.pose.find(idB);
    const auto pa = layout.part.find(idA), pb = layout.part.find(idB);
    if (a == layout.pose.end() || b == layout.pose.end() || pa == layout.part.end() || pb == layout.part.end() ||
        pa->second != pb->second)
        return out;
    out.known = true;
    out.trusted = !layout.untrusted.count(idA) && !layout.untrusted.count(idB);
    out.relative = glm::inverse(a->second) * b->second;
    return out;
}

std::pair<uint64_t, uint64_t> guidedJobBridge(const GlobalSearchJob& s, const GuidedJobLayout& layout,
                                              const std::vector<uint64_t>& A,
                                              const std::vector<uint64_t>& B) {
    const std::unordered_set<uint64_t> inA(A.begin(), A.end()), inB(B.begin(), B.end());
    const size_t n = s.ids.size();
    std::pair<uint64_t, uint64_t> best{0, 0};
    double bestWeight = 0.0;
    for (const BlockResult& r : s.results) {
        if (!r.ok || r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n || s.transforms.size() != n)
            continue;
        size_t pa = size_t(r.a), pb = size_t(r.b);
        // b in a, in the clouds' own frames, as the layout's pairs are
        glm::dmat4 relative = glm::inverse(s.transforms[pa]) * r.pose * s.transforms[pb];
        if (inB.count(s.ids[pa]) && inA.count(s.ids[pb])) {
            std::swap(pa, pb);
            relative = glm::inverse(relative);
        } else if (!inA.count(s.ids[pa]) || !inB.count(s.ids[pb])) {
            continue;
        }
        const GuidedJobPair job = guidedJobPair(layout, s.ids[pa], s.ids[pb]);
        if (!job.known || !job.trusted) continue;
        // The pair's own pose must be one the layout kept, not one its solve overruled.
        glm::dvec3 at(0.0);
        if (pb < s.stations.size() && geFinite(s.stations[pb]))
            at = glm::dvec3(glm::inverse(s.transforms[pb]) *
                            glm::dvec4(s.stations[pb][0], s.stations[pb][1], s.stations[pb][2], 1.0));
        double deg = 0.0, m = 0.0;
        guidedOffJob(job.relative, relative, at, &deg, &m);
        if (!guidedAgreesWithJob(deg, m)) continue;
        const double weight = pairEdgeWeight(regResultOfBlock(r));
        if (weight > bestWeight) {
            bestWeight = weight;
            best = {s.ids[pa], s.ids[pb]};
        }
    }
    return best;
}

std::vector<std::pair<uint64_t, uint64_t>> guidedNoPairOffers(const GlobalSearchJob& search,
                                                              const GuidedJobLayout& layout,
                                                              const std::vector<uint64_t>& held,
                                                              const std::vector<uint64_t>& noPair) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (held.empty()) return out;
    for (uint64_t x : noPair) {
        const auto bridge = guidedJobBridge(search, layout, held, {x});
        if (bridge.first != 0) out.push_back(bridge);
    }
    return out;
}

void guidedOffJob(const glm::dmat4& job, const glm::dmat4& pose, const glm::dvec3& at, double* deg, double* m) {
    const glm::dmat4 e = glm::inverse(job) * pose;
    // The job's search is levelled: it reads no tilt, so of a pose whose scanners stood off
    // level (read with the tilt) it speaks for the heading and the place in plan only. Held
    // whole, a door scan joined right (0.016 deg) lay 0.36 deg off the job: its tilt.
    *deg = std::fabs(std::atan2(e[0][1] - e[1][0], e[0][0] + e[1][1])) * 57.29577951308232;
    const glm::dvec3 d = glm::dvec3(e * glm::dvec4(at, 1.0)) - at;
    *m = std::hypot(d.x, d.y);
}

bool guidedAgreesWithJob(double deg, double m) { return deg <= kGuidedJoinWrongDeg && m <= kGuidedJoinWrongM; }

bool guidedElsewhereThanJob(double deg, double m) { return deg > kPairContradictDeg || m > kPairContradictM; }

void guidedFoldSamePlaces(std::vector<GuidedPose>& poses, const glm::dvec3& at) {
    std::vector<GuidedPose> kept;
    for (const GuidedPose& p : poses) {
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const GuidedPose& q) {
            const glm::dmat4 e = glm::inverse(q.delta) * p.delta;
            const double m = glm::length(glm::dvec3(e * glm::dvec4(at, 1.0)) - at);
            return rotationAngleDeg(e) < kTwinSamePlaceDeg && m < kTwinSamePlaceM;
        });
        if (!seen) kept.push_back(p);
    }
    poses = std::move(kept);
}

std::vector<size_t> guidedOrderByJob(std::vector<GuidedPose>& poses, const std::vector<uint8_t>& agree) {
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < poses.size(); ++i)
            if ((i < agree.size() && agree[i]) == (pass == 0)) order.push_back(i);
    std::vector<GuidedPose> sorted;
    for (size_t i : order) sorted.push_back(poses[i]);
    poses = std::move(sorted);
    return order;
}

bool guidedEveryPoseRefuted(const std::vector<GuidedPose>& poses, const std::vector<GuidedJobSays>& job) {
    if (poses.empty()) return false;
    for (size_t i = 0; i < poses.size(); ++i) {
        const GuidedJobSays says = i < job.size() ? job[i] : GuidedJobSays::Nothing;
        if (says != GuidedJobSays::Elsewhere && !(poses[i].clash && says != GuidedJobSays::Agrees))
            return false;
    }
    return true;
}

std::string guidedJobDoubt(const GuidedJobWord& w) {
    if (w.state != 1 || !w.pair.known || !w.pair.trusted || !guidedElsewhereThanJob(w.offDeg, w.offM)) return {};
    char text[160];
    std::snprintf(text, sizeof text, "the whole job lays it elsewhere (%.2f m, %.1f deg off)", w.offM, w.offDeg);
    return text;
}

std::string guidedJobNotSure(const GuidedJobWord& w) {
    if (w.state == 0) return "the job's evidence is not ready yet";
    if (w.state == 2) return "the job's evidence failed (" + w.failed + ")";
    if (!w.pair.known) return "the whole job does not lay the two together";
    if (!w.agrees) {
        char text[160];
        std::snprintf(text, sizeof text, "the whole job lays it %.2f m, %.2f deg off", w.offM, w.offDeg);
        return text;
    }
    if (!w.pairBestAgrees) return "the pair alone fits best where the whole job does not lay it";
    return {};
}

bool guidedJobHolds(const GuidedJobWord& w) { return w.state == 1 && w.pair.known && w.pair.trusted && w.agrees; }

bool guidedJobSettlesTwin(const GuidedJobWord& w) { return guidedJobHolds(w); }

bool guidedJobReadingOf(const GuidedJobLayout& layout, uint64_t idA, uint64_t idB, glm::dmat4& relative) {
    for (const GuidedJobReading& r : layout.readings) {
        if (r.a == idA && r.b == idB) {
            relative = r.relative;
            return true;
        }
        if (r.a == idB && r.b == idA) {
            relative = glm::inverse(r.relative);
            return true;
        }
    }
    return false;
}

std::pair<uint64_t, uint64_t> guidedJobReadingPair(const GuidedJobLayout& layout, const std::vector<uint64_t>& A,
                                                   const std::vector<uint64_t>& B) {
    const std::unordered_set<uint64_t> inA(A.begin(), A.end()), inB(B.begin(), B.end());
    for (const GuidedJobReading& r : layout.readings) {
        if (inA.count(r.a) && inB.count(r.b)) return {r.a, r.b};
        if (inA.count(r.b) && inB.count(r.a)) return {r.b, r.a};
    }
    return {0, 0};
}

namespace {

// The layout's parts and poses as the bridge trials read them (a scan it did not lay stands where
// the search has it, in no part).
TrialLayout geTrialLayout(const GlobalSearchJob& s, GuidedJobLayout& layout, int32_t fixed) {
    const size_t n = s.ids.size();
    std::vector<int32_t> part(n, -1);
    std::vector<glm::dmat4> world(s.transforms);
    for (size_t p = 0; p < n; ++p)
        if (const auto it = layout.pose.find(s.ids[p]); it != layout.pose.end()) {
            world[p] = it->second;
            part[p] = layout.part[s.ids[p]];
        }
    return trialLayoutOfSolve(s, part, world, fixed);
}

// Each side apart one pair's fit reads (layoutProvisionalPlace, as Global register lays it for
// its passes): the pair and that fit, the layout itself unchanged.
void geReadSidesWhereOnePairReads(const GlobalSearchJob& s, int32_t fixed, GuidedJobLayout& layout) {
    const size_t n = s.ids.size();
    const TrialLayout l = geTrialLayout(s, layout, fixed);
    if (l.fixedPart < 0) return;
    for (const auto& [key, t] : bridgeTrials(s, l, nullptr)) {
        const int32_t k = layoutProvisionalPlace(t.places);
        if (k < 0) continue;
        const BlockResult& r = s.results[t.results[size_t(k)]];
        const size_t pa = size_t(r.a), pb = size_t(r.b);
        if (pa >= n || pb >= n) continue;
        GuidedJobReading reading;
        reading.a = s.ids[pa];
        reading.b = s.ids[pb];
        reading.relative = glm::inverse(s.transforms[pa]) * t.fits[size_t(k)].pose * s.transforms[pb];
        if (l.part[pa] != l.fixedPart) {
            std::swap(reading.a, reading.b);
            reading.relative = glm::inverse(reading.relative);
        }
        layout.readings.push_back(reading);
    }
}

// Where cloud p's scanner stands in the layout (world: its transform there), else its origin.
glm::dvec3 geStationIn(const GlobalSearchJob& s, size_t p, const glm::dmat4& world) {
    glm::dvec3 own(0.0);
    if (p < s.stations.size() && geFinite(s.stations[p]))
        own = glm::dvec3(glm::inverse(s.transforms[p]) *
                         glm::dvec4(s.stations[p][0], s.stations[p][1], s.stations[p][2], 1.0));
    return glm::dvec3(world * glm::dvec4(own, 1.0));
}

// Pair r read by the ICP from rel (b in a, the clouds' own frames), as a row is read from where
// its clouds stand: its pose (the search's, b into a in the common frame) and fit; false when the
// ICP found none or its RMSE is past the search's gate.
bool geReadPairFrom(const GlobalSearchJob& s, const BlockResult& r, const glm::dmat4& rel, PoseHypothesis& out,
                    const std::atomic<bool>* cancel) {
    const size_t a = size_t(r.a), b = size_t(r.b);
    if (a >= s.points.size() || b >= s.points.size() || s.points[a].empty() || s.points[b].empty()) return false;
    const glm::dmat4 va = searchViewFrame(s, a), vb = searchViewFrame(s, b);
    const glm::dmat4 start = glm::inverse(va) * rel * vb;  // b's search frame into a's
    std::vector<float> moved = s.points[b];
    movePoints(moved, start);
    IcpOptions opt;
    opt.captureRange = kReadingSpanM;
    opt.yawSearchDeg = kReadingSpanDeg;
    opt.threads = s.args.threads;
    opt.robustFinish = true;
    opt.twoSidedFinish = true;
    opt.normalReach = kRowNormalReach;
    if (a < s.frameScanners.size() && geFinite(s.frameScanners[a]))
        opt.referenceStation = glm::dvec3(s.frameScanners[a][0], s.frameScanners[a][1], s.frameScanners[a][2]);
    if (b < s.frameScanners.size() && geFinite(s.frameScanners[b]))
        opt.sourceStation = glm::dvec3(
            start * glm::dvec4(s.frameScanners[b][0], s.frameScanners[b][1], s.frameScanners[b][2], 1.0));
    IcpResult icp;
    if (!icpRegister(s.points[a], moved, opt, &icp, cancel) || !icp.ok || icp.structureMatched <= 0 ||
        !(icp.rmse <= searchRmseGate(s, a, b)))
        return false;
    out = PoseHypothesis();
    out.startIndex = -1;
    out.pose = s.transforms[a] * (va * icp.pose * start * glm::inverse(vb)) * glm::inverse(s.transforms[b]);
    out.icp = icp;
    out.nearestStation = r.nearestStation;
    return true;
}

// The translation block of a reading's information (the ICP's, in its reference's search frame,
// whose axes are the common frame's) turned into the layout's axes (aWorld: the reference's
// transform there).
glm::dmat3 geHoldInLayout(const GlobalSearchJob& s, size_t a, const IcpResult& icp, const glm::dmat4& aWorld) {
    glm::dmat3 m(0.0);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            const double v = icp.information[size_t((3 + k) * 6 + 3 + c)];
            if (!std::isfinite(v)) return glm::dmat3(0.0);
            m[c][k] = v;
        }
    const glm::dmat3 turn = pg::rotationOf(aWorld * glm::inverse(s.transforms[a]));
    return turn * m * glm::transpose(turn);
}

// Whether readings of that information together hold every direction: the one they hold least
// at least kPairWeakHold of the one they hold best, as a row that cannot tell its place along one
// is judged. Rows read from one lay along a yard of few walls slide the same way: they agreed on
// a place 0.1 m along a house front, and the yard joined there was named slid at the end.
bool geHoldsEveryWay(const glm::dmat3& information) {
    glm::dvec3 values;
    glm::dmat3 vectors;
    pg::eigenSym3(information, values, vectors);
    return values[2] > 0.0 && values[0] >= kPairWeakHold * values[2];
}

// A side apart that one pair's rough fit lays (layoutReadingPlace, as Global register lays a
// side for its passes) read from there by every pair the search tried between it and the fixed
// cloud's part, each by the ICP from where the lay puts it, as a row is read from where its
// clouds stand: a doorway fit through a few per cent in common came 0.1-0.3 deg off, the same
// pair read from near it within hundredths. Where two of those readings put the side in one
// place (bundleBridgeRows), together hold it along every direction and that place clashes
// nowhere, their pairs are taken on them and the side joins there. True when a side joined.
bool geJoinSideReadFromItsLay(GlobalSearchJob& s, const TrialLayout& l, const std::atomic<bool>* cancel) {
    const size_t n = s.ids.size();
    for (const auto& [key, side] : bridgeTrials(s, l, nullptr)) {
        const int32_t k = layoutReadingPlace(side.places);
        if (k < 0 || side.ids.empty()) continue;
        std::vector<uint8_t> inSide(n, 0);
        for (size_t p = 0; p < n; ++p) inSide[p] = std::find(side.ids.begin(), side.ids.end(), s.ids[p]) != side.ids.end();
        const size_t first = size_t(std::find(inSide.begin(), inSide.end(), uint8_t(1)) - inSide.begin());
        const glm::dmat4 lay = side.places[size_t(k)].side * glm::inverse(l.world[first]);
        const glm::dvec3 at = geStationIn(s, first, lay * l.world[first]);
        std::vector<BundleBridgeRow> rows;
        std::vector<PoseHypothesis> reads;
        std::vector<glm::dmat3> holds;
        for (size_t i = 0; i < s.results.size() && !(cancel && cancel->load()); ++i) {
            const BlockResult& r = s.results[i];
            if (r.ok || r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n) continue;
            const size_t a = size_t(r.a), b = size_t(r.b);
            const bool aFixed = l.part[a] == l.fixedPart && inSide[b], bFixed = l.part[b] == l.fixedPart && inSide[a];
            if (!aFixed && !bFixed) continue;
            const glm::dmat4 wa = aFixed ? l.world[a] : lay * l.world[a];
            const glm::dmat4 wb = bFixed ? l.world[b] : lay * l.world[b];
            PoseHypothesis h;
            if (!geReadPairFrom(s, r, glm::inverse(wa) * wb, h, cancel)) continue;
            // The side's move (world to world) this reading gives, from where the layout has it.
            const glm::dmat4 rel = glm::inverse(s.transforms[a]) * h.pose * s.transforms[b];
            const glm::dmat4 move = aFixed ? l.world[a] * rel * glm::inverse(l.world[b])
                                           : l.world[b] * glm::inverse(rel) * glm::inverse(l.world[a]);
            rows.push_back({i, move, at, true});
            reads.push_back(h);
            holds.push_back(geHoldInLayout(s, a, h.icp, wa));
        }
        const std::vector<size_t> taken = bundleBridgeRows(rows);
        glm::dmat3 held(0.0);
        for (size_t t : taken) held += holds[t];
        if (taken.empty() || !geHoldsEveryWay(held)) continue;
        const BlockResult& lead = s.results[rows[taken.front()].row];
        bool movesB = true;
        const std::vector<uint8_t> moving = trialMoving(l, lead, movesB);
        glm::dmat4 shift(1.0);
        if (moving.empty() || trialPlace(s, l, lead, reads[taken.front()].pose, moving, movesB, shift).clashes > 0)
            continue;
        for (size_t t : taken) takeBridgedFit(s.results[rows[t].row], reads[t]);
        return true;
    }
    return false;
}

}  // namespace

GuidedJobLayout guidedJobLayoutBridged(GlobalSearchJob& s, const pg::Options& options,
                                       const std::atomic<bool>* cancel) {
    GuidedJobLayout layout = guidedJobLayout(s, options, cancel);
    const size_t n = s.ids.size();
    if (n < 2 || s.views.panoramas.size() != n || s.transforms.size() != n) return layout;
    const int32_t fixed =
        s.args.fixedPosition >= 0 && size_t(s.args.fixedPosition) < n ? s.args.fixedPosition : 0;
    // One side a round: each joined side is part of what the next is tried against.
    for (size_t round = 0; round < n && !(cancel && cancel->load()); ++round) {
        const TrialLayout l = geTrialLayout(s, layout, fixed);
        if (l.fixedPart < 0) break;
        bool took = false;
        for (const auto& [key, side] : bridgeTrials(s, l, nullptr)) {
            const std::vector<int32_t> members = layoutBridgedPlace(side.places);
            for (int32_t m : members) {
                BlockResult& r = s.results[side.results[size_t(m)]];
                if (!r.ok) takeBridgedFit(r, side.fits[size_t(m)]);
            }
            took = !members.empty();
            if (took) break;
        }
        if (!took) took = geJoinSideReadFromItsLay(s, l, cancel);
        if (!took) break;
        layout = guidedJobLayout(s, options, cancel);
    }
    if (!(cancel && cancel->load())) geReadSidesWhereOnePairReads(s, fixed, layout);
    return layout;
}

void guidedEvidenceWorker(GuidedEvidenceJob& job) {
    runGlobalSearch(job.search, job.args);
    if (!job.search.text.empty()) {
        job.failed = job.search.text;
        return;
    }
    job.layout = guidedJobLayoutBridged(job.search, job.graph, &job.search.cancel);
}

bool startGuidedEvidence(GuidedEvidenceJob& job, const GuidedEvidenceWorker& worker, std::string* error) {
    job.search.cancel = false;
    job.layout = GuidedJobLayout();
    job.failed.clear();
    const GuidedEvidenceWorker w = worker ? worker : GuidedEvidenceWorker(guidedEvidenceWorker);
    return job.launch([&job, w] { w(job); },
                      [&job](const char* reason) { job.failed = reason ? reason : "failed"; }, error);
}

}  // namespace tolm
