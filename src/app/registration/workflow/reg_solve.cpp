// Weights favour tight, well-overlapping pairs; the cap keeps one lucky pair from pinning the
// whole block, and a NaN figure never reaches the solve.
#include "registration/workflow/reg_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text.h"
#include "registration/adjust/se3.h"
#include "registration/workflow/reg_passes.h"

namespace tolm {

// Fitness over squared RMSE, with 0.0001 added so that an RMSE near zero cannot run the weight up
// without bound. Fitness 0.5 gives 0.5 / 0.0002 = 2500 at an RMSE of 0.01 and 0.5 / 0.001 = 500 at
// 0.03. A figure that is not finite gives weight 0.
double pairEdgeWeight(const RegResult& r) {
    if (!std::isfinite(r.rmse) || !std::isfinite(r.fitness)) return 0.0;
    double w = std::max(r.fitness, 0.001) / (r.rmse * r.rmse + 0.0001);
    // Colour can only lower the weight: 0.5 halves it, and anything from above -1.5 up to 0.2
    // counts as 0.2. At -1.5 or less, or when not finite, it leaves the weight alone.
    if (r.colour > -1.5 && std::isfinite(r.colour)) w *= std::clamp(r.colour, 0.2, 1.0);
    return w;
}

namespace {

// One 3x3 block of the pair's information (at offset 0 rotation, 3 translation), in the axes
// the shared frame has now.
glm::dmat3 pairInformationBlock(const RegPair& row, const glm::dmat4& bNow, int at) {
    glm::dmat3 m(0.0);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            // The 6x6 information lies row by row, and at picks the block on its diagonal: with at
            // 3, k 0 and c 1 this reads index 3 * 6 + 4 = 22.
            const double v = row.result.information[size_t((at + k) * 6 + at + c)];
            // One entry that is not finite voids the whole block. The exact zero returned here is
            // what holdsOrUnmeasured looks for.
            if (!std::isfinite(v)) return glm::dmat3(0.0);
            m[c][k] = v;
        }
    // The figures were taken with B at bAtStart; turn is the rotation B has made since.
    // Multiplying from both sides carries the block into the present axes, and a B that has not
    // turned leaves it unchanged.
    const glm::dmat3 turn = pg::rotationOf(bNow) * glm::transpose(pg::rotationOf(row.bAtStart));
    return turn * m * glm::transpose(turn);
}

}  // namespace

glm::dmat3 pairTranslationInformation(const RegPair& row, const glm::dmat4& bNow) { return pairInformationBlock(row, bNow, 3); }

glm::dmat3 pairRotationInformation(const RegPair& row, const glm::dmat4& bNow) { return pairInformationBlock(row, bNow, 0); }

AcrossRow acrossRowOf(const RegPair& r, const glm::dmat4& aNow, const glm::dmat4& bNow, const glm::dvec3& centreB) {
    AcrossRow row;
    row.a = r.idA;
    row.b = r.idB;
    row.information = pairTranslationInformation(r, bNow);
    const glm::dvec4 at(centreB, 1.0);
    // Shift at B's centre between where B stands and where the pair would put it against A as A
    // stands now. It is zero when the solve kept the pair exactly.
    row.off = glm::dvec3(bNow * at) - glm::dvec3(aNow * r.measured * at);
    // A rotation's transpose is its inverse, so e is the turn left between B's present pose in A's
    // frame and the measured one: the identity, and 0 degrees, when they agree.
    const glm::dmat3 e = glm::transpose(glm::dmat3(glm::inverse(aNow) * bNow)) * glm::dmat3(r.measured);
    row.deg = rotationAngleDeg(glm::dmat4(e));
    return row;
}

glm::dvec3 pairWeakestDirection(const RegPair& r, const glm::dmat4& bNow) {
    glm::dvec3 values;
    glm::dmat3 vectors;
    pg::eigenSym3(pairTranslationInformation(r, bNow), values, vectors);
    // Relies on eigenSym3 giving the eigenvalues in ascending order, as rowHoldsAlong does when it
    // takes values[2] for the strongest.
    return vectors[0];
}

bool rowHoldsAlong(const glm::dmat3& information, const glm::dvec3& along) {
    glm::dvec3 values;
    glm::dmat3 vectors;
    pg::eigenSym3(information, values, vectors);
    // The product is how firmly the row holds along the direction, so along must have unit length.
    // It is compared with a share of the row's strongest direction, which makes the test
    // independent of the information's overall scale. A zero matrix holds nothing, as values[2] is
    // not above 0.
    return values[2] > 0.0 && glm::dot(along, information * along) >= kPairWeakHold * values[2];
}

namespace {

// Only a row that agrees with the layout as solved can vouch for it; one that puts B elsewhere
// speaks for another place, however firm its information.
bool readsSolvedLayout(const AcrossRow& r) { return glm::length(r.off) <= kLayoutReadM && r.deg <= kLayoutReadDeg; }

// A row whose information was not measured holds every direction alike, as the solve weighs it.
bool holdsOrUnmeasured(const glm::dmat3& information, const glm::dvec3& along) {
    // Tested before rowHoldsAlong, which would refuse a zero matrix.
    return information == glm::dmat3(0.0) || rowHoldsAlong(information, along);
}

}  // namespace

// Clears a bridge's weak mark when a row across it ties what stands behind it to firm ground and
// holds the bridge's weak direction. Rounds repeat because a cleared bridge makes firm ground for
// the next. Take weak bridges F-P and P-Q from anchor F, with holding rows F-P and P-Q: the first
// round clears only F-P, since P still stands behind a weak bridge, and the second clears P-Q.
// Each further round needs a mark cleared, so the loop ends.
std::vector<char> weakBridgesHeldAcross(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                        std::vector<char> weak, const std::vector<glm::dvec3>& weakAlong,
                                        const std::unordered_set<uint64_t>& anchors,
                                        const std::vector<AcrossRow>& across) {
    for (bool cleared = true; cleared;) {
        cleared = false;
        std::vector<std::unordered_set<uint64_t>> behind(edges.size());
        std::unordered_set<uint64_t> anyBehind;
        for (size_t e = 0; e < edges.size() && e < weak.size(); ++e) {
            if (!weak[e]) continue;
            // Marked one at a time, so that behind[e] belongs to bridge e alone, while anyBehind
            // gathers the clouds behind every bridge still weak in this round.
            std::vector<char> one(edges.size(), 0);
            one[e] = 1;
            for (uint64_t id : cloudsBehindDoubtedBridges(edges, one, anchors)) behind[e].insert(id);
            anyBehind.insert(behind[e].begin(), behind[e].end());
        }
        for (size_t e = 0; e < edges.size() && e < weak.size() && e < weakAlong.size(); ++e) {
            if (!weak[e] || behind[e].empty()) continue;
            const auto holds = [&](const AcrossRow& r) {
                // The row must have exactly one end behind this bridge, and its other end must
                // stand behind no weak bridge at all: a cloud that may itself have slid cannot
                // show that this one has not.
                const bool inA = behind[e].count(r.a) > 0, inB = behind[e].count(r.b) > 0;
                return inA != inB && !anyBehind.count(inA ? r.b : r.a) && readsSolvedLayout(r) &&
                       rowHoldsAlong(r.information, weakAlong[e]);
            };
            if (std::none_of(across.begin(), across.end(), holds)) continue;
            // behind and anyBehind are not updated here; clouds freed by this mark count as firm
            // only from the next round.
            weak[e] = 0;
            cleared = true;
        }
    }
    return weak;
}

// For each weak edge, walks from the anchors over only those edges and across rows that hold along
// that edge's weak direction. A joined cloud the walk misses in even one such direction is
// returned. Take F-P-Q from anchor F, where F-P is weak and P-Q holds every way: P and Q are both
// returned, but holding gets only F-P.
std::vector<uint64_t> cloudsUnheldAlong(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                        const std::vector<glm::dmat3>& information, const std::vector<char>& weak,
                                        const std::vector<glm::dvec3>& weakAlong,
                                        const std::unordered_set<uint64_t>& anchors,
                                        const std::vector<AcrossRow>& across, std::vector<size_t>* holding) {
    const std::vector<uint64_t> starts(anchors.begin(), anchors.end());
    // What the edges reach from the anchors in any way at all. Clouds outside it are not reported
    // here, as they are not joined, which is a different matter from being unheld.
    const std::unordered_set<uint64_t> joined = reachedOver(edges, starts);
    std::unordered_set<uint64_t> out;
    std::vector<char> cut(edges.size(), 0);
    const size_t n = std::min(edges.size(), information.size());
    for (size_t e = 0; e < n && e < weak.size() && e < weakAlong.size(); ++e) {
        if (!weak[e]) continue;
        std::vector<char> holdsIt(n, 0);
        std::vector<std::pair<uint64_t, uint64_t>> holds;
        // The assignment inside the condition is meant: the verdict on each edge is kept for the
        // search for cut edges below.
        for (size_t k = 0; k < n; ++k)
            if ((holdsIt[k] = holdsOrUnmeasured(information[k], weakAlong[e]))) holds.push_back(edges[k]);
        // Stricter than for edges: an across row must agree with the solved layout, and one with
        // unmeasured information does not count as holding.
        for (const AcrossRow& r : across)
            if (readsSolvedLayout(r) && rowHoldsAlong(r.information, weakAlong[e])) holds.emplace_back(r.a, r.b);
        const std::unordered_set<uint64_t> held = reachedOver(holds, starts);
        for (uint64_t id : joined)
            if (!held.count(id)) out.insert(id);
        // Picks the edges that do not hold this direction and have just one end held, where the
        // hold stops. An edge between two unheld clouds is not named for this direction. The marks
        // gather over all weak edges, so no edge is listed twice.
        for (size_t k = 0; k < n; ++k)
            if (!holdsIt[k] && joined.count(edges[k].first) && held.count(edges[k].first) != held.count(edges[k].second))
                cut[k] = 1;
    }
    // holding may be null when the caller wants only the clouds; otherwise edge indices are
    // appended in ascending order to what it already has.
    for (size_t k = 0; holding && k < cut.size(); ++k)
        if (cut[k]) holding->push_back(k);
    // Sorted because the set's own order is not fixed, so the same input gives the same list.
    std::vector<uint64_t> sorted(out.begin(), out.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// RMSEs of 0.004, 0.005 and 0.02 give 4 * 0.005 = 0.02: the median keeps one poor pair from
// raising the floor. poseGraphSummary states the factor 4 in words, so the two must change
// together.
double solveResidualFloor(const std::vector<double>& rmses) { return upperMedian(rmses) * 4.0; }

void capEdgeWeights(std::vector<pg::Edge>& edges) {
    if (edges.empty()) return;
    std::vector<double> w;
    for (const pg::Edge& e : edges) w.push_back(e.weight);
    // Weights 100, 200 and 2500 have the median 200 and so the cap 600, which only the last one
    // meets. The cap is worked out from all weights before any is lowered.
    const double cap = upperMedian(w) * 3.0;
    for (pg::Edge& e : edges) e.weight = std::min(e.weight, cap);
}

namespace {

const char* solvePlural(long n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string poseGraphSummary(const RegSolveSummaryIn& in) {
    const pg::Report& r = in.report;
    char pass[32] = "";
    if (in.pass > 0) std::snprintf(pass, sizeof pass, " (pass %d)", in.pass);
    char clusters[96] = "";
    // Left out when apart has names, since the bundles then get a sentence of their own further
    // down.
    if (r.pinnedClusters != 0 && in.apart.empty())
        std::snprintf(clusters, sizeof clusters, " (%d cluster(s) the fixed cloud does not reach, pinned at their hub)",
                      r.pinnedClusters);
    char buf[768];
    if (r.solved == 0 && in.moved == 0) {
        // Said plainly: a solve of locked clouds places nothing, and the pairs say how far off they lie.
        std::snprintf(buf, sizeof buf,
                      "Pose graph%s: nothing moved -- every cloud the pairs join is locked or fixed, so the solve can "
                      "move none of them. Where they sit, the pairs find them %.4f m / %.3f deg apart (RMS; max "
                      "%.4f m / %.3f deg). Unlock the clouds to be placed, keep one fixed, and run it again.",
                      pass, r.rmsM, r.rmsDeg, r.maxM, r.maxDeg);
        return buf + in.controlNote;
    }
    // The hubs of pinned clusters are taken off the fixed count, so with r.fixed at 3 and two
    // pinned clusters the text says 1 fixed.
    std::snprintf(buf, sizeof buf,
                  "Pose graph%s: %d cloud%s moved (%d fixed, %d not connected), %d edge%s, %d iteration%s; edge "
                  "residuals RMS %.4f m / %.3f deg, max %.4f m / %.3f deg; cost %.4g -> %.4g%s; %d edge%s rejected "
                  "in %d round%s. One Ctrl+Z undoes the whole solve.",
                  pass, in.moved, solvePlural(in.moved), r.fixed - r.pinnedClusters, r.notConnected, r.edges, solvePlural(r.edges),
                  r.iterations, solvePlural(r.iterations), r.rmsM, r.rmsDeg, r.maxM, r.maxDeg, r.costBefore,
                  r.costAfter, clusters, r.rejected, solvePlural(r.rejected), r.rounds, solvePlural(r.rounds));
    // Copied out because the notes below use buf again for their counted openings. Names are
    // appended as strings outside buf, so a long list is not cut at its 768 bytes.
    std::string out = buf;
    if (!in.apart.empty()) {
        // Solved among themselves about a hub of their own: not placed with the fixed cloud.
        std::snprintf(buf, sizeof buf, "  NOT PLACED: %zu cloud%s in %d separate bundle%s the fixed cloud does not reach (",
                      in.apart.size(), solvePlural(int(in.apart.size())), in.apartBundles,
                      solvePlural(in.apartBundles));
        out += buf + cloudNameList(in.apart) +
               "), aligned only among themselves -- not solved; place the bundle roughly by hand and use Register "
               "and solve.";
    }
    if (!in.unchecked.empty()) {
        // Moved where the doubted pair puts them, as Guided registration leaves a doubted join.
        const size_t n = in.unchecked.size(), p = in.uncheckedPairs.size();
        std::snprintf(buf, sizeof buf,
                      "  NOT PLACED: %zu cloud%s held to the fixed cloud only by a pair of alike scans that no other "
                      "pair confirms (",
                      n, solvePlural(long(n)));
        out += buf + cloudNameList(in.unchecked) + "), moved where that pair puts " + (n == 1 ? "it" : "them") +
               " -- a pose the search doubted, not placed until you check " + (p == 1 ? "it" : "them") + ": " + cloudNameList(in.uncheckedPairs) +
               ".";
    }
    if (!in.twinHeld.empty()) {
        // A house alike under a half turn fits the join turned about as well: which way round
        // the part stands is the user's to say.
        const size_t n = in.twinHeld.size();
        std::snprintf(buf, sizeof buf,
                      "  NOT PLACED: %zu cloud%s held to the fixed cloud only by a pair that fits as well turned half "
                      "about the block (",
                      n, solvePlural(long(n)));
        out += buf + cloudNameList(in.twinHeld) + "), moved where that pair puts " + (n == 1 ? "it" : "them") +
               " -- the way round is not known, not placed until you check " + (n == 1 ? "it" : "them") + ": " +
               cloudNameList(in.twinPairs) + ".";
    }
    out += unheldAlongNote(in.unheldAlong, in.unheldAlongPairs);
    if (!in.tiltUnheld.empty()) {
        const size_t n = in.tiltUnheld.size();
        const char* it = n == 1 ? "it" : "them";
        std::snprintf(buf, sizeof buf, "  NOT PLACED: %zu cloud%s whose tilt nothing holds (", n, solvePlural(long(n)));
        out += buf + cloudNameList(in.tiltUnheld) + "): no floor and ceiling of " + (n == 1 ? "its" : "their") +
               " own say the level, and each pair that holds " + it +
               " stopped at the tilt its fit may take, where its data would tilt " + it + " further -- moved where the "
               "solve puts " + it + ", not placed until you check " + it + ".";
    }
    if (!in.contradicted.empty()) {
        const size_t n = in.contradicted.size();
        std::snprintf(buf, sizeof buf, "  NOT PLACED: %zu cloud%s that a pair the search accepted puts elsewhere (", n,
                      solvePlural(long(n)));
        out += buf + cloudNameList(in.contradicted) + "), moved where the solve puts " + (n == 1 ? "it" : "them") +
               " -- the pairs disagree, not placed until you check " + (n == 1 ? "it" : "them") + ".";
    }
    if (!in.notConnected.empty()) {
        std::snprintf(buf, sizeof buf, "  NOT CONNECTED: %zu cloud%s no accepted pair holds (",
                      in.notConnected.size(), solvePlural(long(in.notConnected.size())));
        out += buf + cloudNameList(in.notConnected) +
               "), left where they were -- place each roughly by hand and use Register and solve.";
    }
    out += in.controlNote;
    // Only reports the floor, and only when it lies above both limits: 0.08 against 0.05 and 0.05
    // is told, 0.05 is not.
    if (in.floor > in.rejectResidual && in.floor > in.huber) {
        std::snprintf(buf, sizeof buf, " (Huber / rejection floors raised to %.3f m: 4 x the median pair RMSE)",
                      in.floor);
        out += buf;
    }
    if (r.consensusAmbiguous > 0) out += "  " + ambiguousPairsNote(r.consensusAmbiguous);
    // Of 12 edges, 7 rejected leave 5, and 7 > 5 warns; 6 rejected leave 6 and do not.
    if (r.rejected > r.edges)  // edges counts those left
        out += "  WARNING: most edges were rejected -- the pairwise results do not agree with each other, so this "
               "solve is not to be trusted. Revert it, and register the pairs again with the clouds roughly placed "
               "or a tighter pair selection.";
    return out;
}

// Holds the refine to the same two limits that readsSolvedLayout sets for an across row.
bool refineReadsSolvedPlace(const RefineRow& r) {
    return refineShift(r) <= kLayoutReadM && r.turned <= kLayoutReadDeg;
}

std::string unheldAlongNote(const std::vector<std::string>& clouds, const std::vector<std::string>& pairs) {
    // Empty text for no clouds lets poseGraphSummary append the note without a test of its own.
    if (clouds.empty()) return {};
    // Two counts steer the wording, n for the clouds and p for the pairs to check. Two clouds
    // behind one pair read "that pair puts them" and then "until you check it".
    const size_t n = clouds.size(), p = pairs.size();
    char buf[192];
    std::snprintf(buf, sizeof buf,
                  "  NOT PLACED: %zu cloud%s held to the fixed cloud only by %s whose surfaces do not say "
                  "where along one direction it stands (",
                  n, solvePlural(long(n)), p == 1 ? "a pair" : "pairs");
    return buf + cloudNameList(clouds) + "), moved where " + (p == 1 ? "that pair puts " : "those pairs put ") +
           (n == 1 ? "it" : "them") + " -- it may have slid along its walls (a yard of few walls, a corridor) and "
           "no other pair that holds that direction joins its ends; not placed until you check " +
           (p == 1 ? "it" : "them") + ": " + cloudNameList(pairs) + ".";
}

std::string cloudNameList(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    return list;
}

std::string unplacedCloudsNote(const std::vector<std::string>& names) {
    return names.empty() ? std::string() : "Not placed with any other cloud: " + cloudNameList(names) + ".";
}

// rows and ids run in parallel, row i telling of ids[i]. The scans are gathered first and states
// is written only after the test on their share, so a refine that is not believed leaves every
// state as it was. Of 5 solved scans, 2 named are marked (4 < 5); 3 of 5, or 2 of 4, give an empty
// list.
std::vector<uint64_t> unheldByTheRefine(const std::vector<RefineRow>& rows, const std::vector<uint64_t>& ids,
                                        std::unordered_map<uint64_t, int32_t>& states) {
    std::vector<uint64_t> out;
    size_t solved = 0;
    for (size_t i = 0; i < rows.size() && i < ids.size(); ++i) {
        const auto it = states.find(ids[i]);
        if (it == states.end() || (it->second & 15) != 2) continue;  // the fixed and the held stay
        ++solved;
        if (refineMoveUnsupported(rows[i])) out.push_back(ids[i]);
    }
    // A refine that would move most of what the solve placed trades the whole block (a noisy
    // robot scanner's corridor, its range scale): it tells nothing of one scan.
    if (2 * out.size() >= solved) return {};
    // Replaces only the low four bits, so the scan keeps its component and placedWithFixedCloud
    // can still match it when unchecked clouds are allowed.
    for (uint64_t id : out) states[id] = (states[id] & ~15) | kSolveUnchecked;
    return out;
}

// Judges each scan on its own, with no test on how many are named, so states is written during the
// loop. Only scans in state 2 are looked at, so one that unheldByTheRefine has already marked is
// not named again.
std::vector<uint64_t> unmeasuredInTheBlock(const std::vector<RefineRow>& rows, const std::vector<uint64_t>& ids,
                                           std::unordered_map<uint64_t, int32_t>& states) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < rows.size() && i < ids.size(); ++i) {
        const auto it = states.find(ids[i]);
        if (it == states.end() || (it->second & 15) != 2) continue;  // the fixed and the held stay
        // Both conditions are needed: a scan whose move is unsupported but shows the misfit it
        // took out stays solved.
        if (!refineMoveUnsupported(rows[i]) || refineMoveShowsWhatItTook(rows[i])) continue;
        it->second = (it->second & ~15) | kSolveUnchecked;
        out.push_back(ids[i]);
    }
    return out;
}

std::string unmeasuredInTheBlockNote(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const size_t n = names.size();
    const char* them = n == 1 ? "it" : "them";
    // The text says these scans stand where the refine put them, while unheldByTheRefineNote says
    // they were left where the solve did; each fits only the matching handling of the poses.
    return "  NOT PLACED: " + std::to_string(n) + (n == 1 ? " scan" : " scans") +
           " the final Refine V3 moved with its block beyond its misfit before, whose own move shows more misfit "
           "than it took out (" +
           cloudNameList(names) + "), moved where the refine put " + them + " -- not placed until you check " +
           them + ".";
}

bool placedWithFixedCloud(const std::unordered_map<uint64_t, int32_t>& states, uint64_t fixedCloud, uint64_t id,
                          bool orUnchecked) {
    const auto fixed = states.find(fixedCloud), at = states.find(id);
    // The bits above the low four are the component. Beside a fixed cloud of code 17, code 18 is
    // placed (component 1, state 2) and code 34 is not, being solved in component 2. An id missing
    // from states is not placed either.
    if (fixed == states.end() || at == states.end() || (at->second >> 4) != (fixed->second >> 4)) return false;
    const int32_t code = at->second & 15;
    return code == 1 || code == 2 || (orUnchecked && code == kSolveUnchecked);
}

bool finalRefineRunsAgain(size_t namedByTheRefusal, size_t scansLeft, size_t scansAtFirst) {
    // With no scan named, nothing would change between the runs. The share is taken of the scans
    // at first, not of the last run, so losses over several runs add up: from 10 scans, 5 left run
    // again and 4 do not.
    return namedByTheRefusal > 0 && scansLeft >= 2 && 2 * scansLeft >= scansAtFirst;
}

std::unordered_set<uint64_t> finalRefineAgainBlock(const std::unordered_set<uint64_t>& block,
                                                   const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
                                                   const std::unordered_set<uint64_t>& anchors) {
    // Passing block keeps the walk inside it, so scans whose only way to the anchors led through a
    // scan no longer in the block drop out as well.
    return reachedOver(pairs, std::vector<uint64_t>(anchors.begin(), anchors.end()), SIZE_MAX, &block);
}

// Finds unchecked scans that must take part so that the block hangs on its anchors again. They are
// taken in one at a time, and the walk from the anchors is repeated after each, so that the next
// is judged by the wider reach. Returns none as soon as the anchors reach a single other scan of
// the block by its own pairs.
std::unordered_set<uint64_t> finalRefineTies(const std::unordered_set<uint64_t>& block,
                                             const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
                                             const std::unordered_set<uint64_t>& anchors,
                                             const std::unordered_set<uint64_t>& unchecked) {
    // within starts as a copy and grows with the ties, while block stays as given, since the test
    // for toLeft must see only the block's own scans.
    std::unordered_set<uint64_t> ties, within = block;
    const std::vector<uint64_t> starts(anchors.begin(), anchors.end());
    std::unordered_set<uint64_t> reached = reachedOver(pairs, starts, SIZE_MAX, &within);
    for (uint64_t id : reached)
        if (!anchors.count(id)) return ties;  // the block has a pair to its anchors: nothing slides
    // A scan passed over may qualify once another tie has widened the reach, so rounds go on until
    // one adds nothing. Each scan is added at most once, which ends the loop.
    for (bool more = true; more;) {
        more = false;
        for (uint64_t u : unchecked) {
            if (ties.count(u) || block.count(u)) continue;
            bool toReached = false, toLeft = false;
            for (const auto& [a, b] : pairs) {
                if (a != u && b != u) continue;
                const uint64_t o = a == u ? b : a;
                toReached = toReached || reached.count(o) > 0;
                toLeft = toLeft || (block.count(o) > 0 && !reached.count(o));
            }
            // A tie needs a pair on both sides. With anchor F, block scan P and pairs F-U and U-P,
            // the unchecked U is taken in and P is then reached. With F-U alone it would bridge
            // nothing and stays out.
            if (!toReached || !toLeft) continue;
            ties.insert(u);
            within.insert(u);
            reached = reachedOver(pairs, starts, SIZE_MAX, &within);
            more = true;
        }
    }
    return ties;
}

sr::Options finalRefineV3Options(sr::Options o) {
    // Every overlap of the solved scans, not only the connections the solve kept: the loops of a
    // yard's grid hold what a chain of sparse pairs builds up (on a simulated yard its worst
    // scan went from 17 mm and 0.042 deg off to 9 mm and 0.027 deg).
    o.joinEveryOverlap = true;
    // Replaces whatever pull the caller's options had; o is a copy, so the caller's own stay
    // unchanged.
    o.priorWeight = kFinalRefineV3Pull;
    return o;
}

std::string unheldByTheRefineNote(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const size_t n = names.size();
    const char* them = n == 1 ? "it" : "them";
    return "  NOT PLACED: " + std::to_string(n) + (n == 1 ? " scan" : " scans") +
           " the final Refine V3 would move more than the misfit before explains (" + cloudNameList(names) +
           "), left where the solve put " + them + " -- not placed until you check " + them + ".";
}

std::string ambiguousPairsNote(int pairs) {
    // Starts without blanks, unlike the NOT PLACED notes; poseGraphSummary puts them in front.
    return std::to_string(pairs) + " pair" + solvePlural(pairs) +
           " left out: they place clouds in two ways the other pairs cannot tell apart (alike rooms); a cloud only "
           "they held stays where it was -- place it roughly by hand and use Register and solve.";
}

std::string alikeLeftOutNote(const std::vector<std::string>& taken, const std::vector<std::string>& behind) {
    if (taken.empty()) return {};
    auto listed = [](const std::vector<std::string>& v) {
        return std::to_string(v.size()) + (v.size() == 1 ? " cloud" : " clouds") + " not placed (" + cloudNameList(v) +
               ")";
    };
    std::string note = listed(taken) +
                       ": each fits two places against a scan the solve could not place (alike rooms), and its other "
                       "pairs may fit the alike place as well -- place " +
                       (taken.size() == 1 ? "it" : "each") + " roughly by hand and use Register and solve.";
    // The word for who held follows taken, the word for what was held follows behind: one cloud
    // taken with three behind it reads "only it held them to the block."
    if (!behind.empty())
        note += " Also " + listed(behind) + ": only " + (taken.size() == 1 ? "it" : "they") + " held " +
                (behind.size() == 1 ? "it" : "them") + " to the block.";
    return note;
}

std::string rivalLeftOutNote(const std::vector<std::string>& taken, const std::vector<std::string>& behind,
                             const std::vector<std::string>& pairs) {
    if (taken.empty()) return {};
    auto listed = [](const std::vector<std::string>& v) {
        return std::to_string(v.size()) + (v.size() == 1 ? " cloud" : " clouds") + " not placed (" + cloudNameList(v) +
               ")";
    };
    const bool one = taken.size() == 1;
    std::string note = listed(taken) + ": the placed clouds fit " + (one ? "it" : "them") +
                       " as well in another place (alike rooms, the house alike turned about): the search's pairs put " +
                       (one ? "it" : "them") + " two ways, and what the scanners saw refuses neither";
    if (!pairs.empty()) {
        std::string list;
        // At most the first three pairs are named, so the caller's order decides which ones the
        // user is asked to check.
        for (size_t i = 0; i < pairs.size() && i < 3; ++i) list += (i ? "; " : "") + pairs[i];
        note += " -- check which of " + list + " is right";
    }
    note += ", or place " + std::string(one ? "it" : "each") + " roughly by hand and use Register and solve.";
    if (!behind.empty())
        note += " Also " + listed(behind) + ": only " + (one ? "it" : "they") + " held " +
                (behind.size() == 1 ? "it" : "them") + " to the block.";
    return note;
}

std::string foldedSideNote(const std::string& bridge, int across, double metres, const std::vector<std::string>& behind) {
    if (behind.empty()) return {};
    char far[64] = "elsewhere than";
    // The words run on into " where it put" below, so both forms must fit there: 3.5 gives "3.5 m
    // from where it put", and a distance that is not finite "elsewhere than where it put".
    if (std::isfinite(metres)) std::snprintf(far, sizeof far, "%.1f m from", metres);
    const bool one = behind.size() == 1;
    return "1 pair left out (" + bridge + "): the block hung on it alone, it fits turned about as well, and the " +
           std::to_string(across) + " pairs across it hold only " + far +
           " where it put what stands behind it, read from neither way of it -- alike rooms, the house turned "
           "about. " + std::to_string(behind.size()) + (one ? " cloud" : " clouds") + " not placed (" +
           cloudNameList(behind) + "): check that pair, place " + (one ? "it" : "them") +
           " roughly by hand and use Register and solve.";
}

std::string bridgeNote(const std::vector<RegBridge>& bridges, const std::vector<std::string>& namesA,
                       const std::vector<std::string>& namesB) {
    if (bridges.empty()) return {};
    std::string list;
    // The count in the sentence covers every bridge while the list stops at six: 8 bridges read "8
    // pairs", six of them named and then ", ...". The names go by the bridges' index, with "?"
    // where a list is too short.
    for (size_t i = 0; i < bridges.size() && i < 6; ++i) {
        if (i) list += ", ";
        list += (i < namesA.size() ? namesA[i] : "?") + " - " + (i < namesB.size() ? namesB[i] : "?") + " (" +
                std::to_string(bridges[i].behind) + " scan" + solvePlural(bridges[i].behind) + " behind it)";
    }
    if (bridges.size() >= 7) list += ", ...";
    return "  " + std::to_string(bridges.size()) + " pair" + solvePlural(long(bridges.size())) +
           " the block hangs on (no other pair joins its two sides -- check them first): " + list + ".";
}

std::string regStateSummary(const RegStateCounts& c) {
    // A negative count is taken as 0, since the cast to size_t would turn -1 into a huge number.
    std::string s = countedText(size_t(std::max(c.open, 0)), "cloud", "clouds") + ": " + std::to_string(c.fixed) +
                    " fixed, ";
    if (c.held > 0) s += std::to_string(c.held) + " held where they stood, ";
    return s + std::to_string(c.solved) + " solved, " + std::to_string(c.loose) + " not connected, " +
           std::to_string(c.alone) + " without a pair or connection";
}

std::string batchCloudMarks(bool theFixedCloud, bool locked, int32_t stateCode) {
    // A negative stateCode adds no state word. With code 17 the fixed cloud shows only "(fixed)"
    // and another cloud "[held where it stood]"; the fixed cloud in any other state shows both
    // marks.
    std::string marks = theFixedCloud ? "  (fixed)" : "";
    if (locked) marks += "  [locked]";
    // "(fixed)" already says what its state word would.
    if (stateCode >= 0 && !(theFixedCloud && (stateCode & 15) == 1))
        marks += std::string("  [") + solveStateWord(stateCode & 15, theFixedCloud) + "]";
    return marks;
}

// Takes the state alone, so callers must mask off the component first: a whole code such as 18
// would fall through to "not connected".
const char* solveStateWord(int32_t state, bool theFixedCloud) {
    switch (state) {
    case 1: return theFixedCloud ? "fixed" : "held where it stood";
    case 2: return "solved";
    case kSolveApart: return "separate bundle";
    case kSolveUnchecked: return "not placed until checked";
    default: return "not connected";
    }
}

}  // namespace tolm
