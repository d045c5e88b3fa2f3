// V3's solve: levels from coarse to fine, and in each, rounds of association and one damped
// Gauss-Newton step for every free scan at once about its station, with a robust weight that
// shrinks with the gate, a weak pull back to the start and a cap on one round's move.
#include "registration/adjust/scan_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <glm/mat3x3.hpp>

#include "common/sym_eigen.h"
#include "registration/adjust/dense_solve.h"
#include "registration/engines/shared_surface.h"

namespace tolm::sr {

namespace {

// Returns false so that a caller can set the error and leave in one expression, as in `return
// finish(srFail(result, "cancelled"))`.
bool srFail(Result& result, const char* why) {
    result.error = why;
    return false;
}

// A null control or a control without a flag means the run can't be cancelled; both are tested
// before the flag is loaded.
bool srCancelled(const Control* c) { return c && c->cancel && c->cancel->load(); }

void srProgress(Control* c, float v) {
    if (c && c->progress) c->progress->store(v);
}

// The free directions of a translation block: eigenvalues far below the largest.
std::string srFreeDirections(const double T[9]) {
    // The eigenvectors are the columns of the row-major 3x3, so component c of vector k is at
    // vectors[3 * c + k]. An empty text means that the matches hold all three directions.
    double values[3], vectors[9];
    symmetricEigen(T, 3, values, vectors);
    const double maxV = std::max({values[0], values[1], values[2]});
    // Written as a negated comparison so that a NaN also ends here, as well as a block of zeros
    // from a scan without matches.
    if (!(maxV > 0.0)) return "no match: not moved";
    std::string text;
    for (int k = 0; k < 3; ++k) {
        // Eigenvalues of 1000, 800 and 1 put the limit at 2, so just the third direction counts as
        // free: sliding along it hardly changes the residuals.
        if (!(values[k] < 0.002 * maxV)) continue;
        const glm::dvec3 e(vectors[k], vectors[3 + k], vectors[6 + k]);
        char buf[64];
        if (std::fabs(e.z) > 0.8) {
            std::snprintf(buf, sizeof buf, "vertical");
        } else {
            // Azimuth runs from +y towards +x. An eigenvector has no sign, so opposite directions
            // must read alike: (1, 0) gives 90 + 360 = 450 and (-1, 0) gives -90 + 360 = 270, and
            // both come to 90 modulo 180.
            const double az = std::fmod(std::atan2(e.x, e.y) * 180.0 / M_PI + 360.0, 180.0);
            std::snprintf(buf, sizeof buf, "horizontal, azimuth %.0f deg", az);
        }
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

}  // namespace

// Point-to-plane residuals, the offset of the two points along the normal. A match between two
// scans enters the total once but the figures of both its scans, so the per-scan counts add up to
// twice the total. Matches with the reference are summed apart and don't touch the scan-to-scan
// RMS. Residuals of 3 and 4 mm give sqrt((9 + 16) / 2) = 3.54 mm.
ResidualStats residualStats(const std::vector<Correspondence>& cs, size_t scans) {
    ResidualStats st;
    st.scanRms.assign(scans, 0.0);
    st.scanReferenceRms.assign(scans, 0.0);
    st.scanCount.assign(scans, 0);
    st.scanReferenceCount.assign(scans, 0);
    double sum = 0.0, refSum = 0.0;
    uint64_t count = 0, refCount = 0;
    for (const Correspondence& c : cs) {
        const double r = glm::dot(c.n, c.pa - c.pb);
        const double r2 = r * r;
        if (c.b < 0) {
            refSum += r2;
            ++refCount;
            // The cast turns a negative index into a huge one, so this single comparison guards
            // both ends of the range.
            if (size_t(c.a) < scans) st.scanReferenceRms[size_t(c.a)] += r2, ++st.scanReferenceCount[size_t(c.a)];
        } else {
            sum += r2;
            ++count;
            for (int32_t s : {c.a, c.b})
                if (size_t(s) < scans) st.scanRms[size_t(s)] += r2, ++st.scanCount[size_t(s)];
        }
    }
    for (size_t i = 0; i < scans; ++i) {
        // The sum of squares is replaced by its root mean in place; a scan without matches reads
        // 0, which therefore doesn't by itself mean a perfect fit.
        st.scanRms[i] = st.scanCount[i] ? std::sqrt(st.scanRms[i] / double(st.scanCount[i])) : 0.0;
        st.scanReferenceRms[i] =
            st.scanReferenceCount[i] ? std::sqrt(st.scanReferenceRms[i] / double(st.scanReferenceCount[i])) : 0.0;
    }
    st.rms = count ? std::sqrt(sum / double(count)) : 0.0;
    st.referenceRms = refCount ? std::sqrt(refSum / double(refCount)) : 0.0;
    return st;
}

// Matches found from a to b and from b to a are counted together under (smaller, larger). Sorting
// brings equal keys next to each other, so comparing with the last entry is enough: (2,0), (0,2),
// (1,2) give {0,2} with 2 and {1,2} with 1. The count goes into `before` whichever evaluation
// asks; evaluateAfter copies it to `after`.
std::vector<PairCount> countPairCorrespondences(const std::vector<Correspondence>& cs) {
    std::vector<PairCount> out;
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (const Correspondence& c : cs)
        if (c.b >= 0) keys.emplace_back(std::min(c.a, c.b), std::max(c.a, c.b));
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) {
        if (out.empty() || out.back().a != k.first || out.back().b != k.second) out.push_back({k.first, k.second, 0, 0});
        ++out.back().before;
    }
    return out;
}

namespace {

// The unknowns: a block of `per` for each free scan's pose, then one for each usable scan's
// range scale.
struct Columns {
    // Rotation comes first in a block, then the three translations: 1 + 3 when levelled, 3 + 3
    // otherwise. noteFreeDirections and pullToStart rely on this order.
    int per = 6;
    std::vector<int32_t> pose;   // per scan, its block's first column; -1: not moved
    std::vector<int32_t> scale;  // per scan, its range scale's column; -1: none
    int32_t poses = 0;
    int32_t unknowns = 0;
};

// What the solve's steps share.
struct Solve {
    // The references point at objects owned by the callers, so a Solve must not outlive the call
    // of solve() that builds it.
    Problem& problem;
    const Options& options;
    Control* control;
    Result& result;
    size_t n = 0;
    int levels = 1;
    MatchState state{};
    bool hasRef = false;
    Columns cols{};
    std::set<std::pair<int32_t, int32_t>> pairs{};
    // Holds the latest search only: each round and both evaluations pass it to
    // findCorrespondences, so anything that needs a round's matches has to read them before the
    // next search.
    std::vector<Correspondence> cs{};
    int32_t round = 0;                  // rounds run over all levels
    std::vector<double> accumulated{};  // the pose unknowns' sum of steps, for the pull to the start
    PoseStep step{};
};

// The gate shrinks by a factor of 3 a level. With 3 levels and a coarsest gate of 0.3 m, levels 2,
// 1 and 0 get 0.3, 0.1 and 0.033 m; with 5 levels, level 0 would come to 0.0037 m and is held at
// minGate, 0.02 m.
double gateOf(const Solve& s, int l) {
    return std::max(s.options.coarsestGate / std::pow(3.0, double(s.levels - 1 - l)), s.options.minGate);
}

// False when no scan can move.
bool layColumns(Solve& s) {
    // Poses fill the first columns without gaps and the scales follow, which lets `accumulated` be
    // indexed directly by pose column. Example: three usable scans, the first fixed, six unknowns
    // a pose: pose = -1, 0, 6, poses = 12, scale = 12, 13, 14, unknowns = 15.
    const Problem& problem = s.problem;
    Columns& c = s.cols;
    c.per = s.options.levelled ? 4 : 6;
    c.pose.assign(s.n, -1);
    for (size_t i = 0; i < s.n; ++i)
        if (!problem.fixed[i] && problem.works[i]->usable) c.pose[i] = c.poses, c.poses += c.per;
    if (c.poses == 0) return false;
    // Range scales, one unknown a usable scan (the fixed ones too: a fixed scan holds the frame,
    // not its scanner's ranges), after the poses.
    c.scale.assign(s.n, -1);
    c.unknowns = c.poses;
    if (s.options.fitRangeScale)
        for (size_t i = 0; i < s.n; ++i)
            if (problem.works[i]->usable) c.scale[i] = c.unknowns++;
    return true;
}

// The set drops duplicates, so it doesn't matter whether one or both scans name the other. Indices
// outside the list and a scan naming itself are passed over. A pair of two fixed scans stays in,
// since its matches can still read their range scales.
void gatherPairs(Solve& s) {
    const Problem& problem = s.problem;
    for (size_t i = 0; i < s.n; ++i)
        for (int32_t j : problem.neighbours[i])
            if (j >= 0 && size_t(j) < s.n && size_t(j) != i && problem.works[i]->usable &&
                problem.works[size_t(j)]->usable)
                s.pairs.emplace(std::min(int32_t(i), j), std::max(int32_t(i), j));
}

// Each pair is entered on both sides, so either scan finds the other as a partner even if the
// neighbours were given one way.
void linkAdjacency(Solve& s) {
    s.state.adjacency.assign(s.n, {});
    for (const auto& p : s.pairs) {
        s.state.adjacency[size_t(p.first)].push_back(p.second);
        s.state.adjacency[size_t(p.second)].push_back(p.first);
    }
}

// A scan that isn't usable keeps an empty sample list, so the lists stay indexed by scan.
void pickAll(Solve& s, int l) {
    s.state.samples.assign(s.n, {});
    for (size_t i = 0; i < s.n; ++i)
        if (s.problem.works[i]->usable)
            s.state.samples[i] = pickSamples(*s.problem.works[i], int32_t(i), l, s.options);
}

// Expects a < b, the order in which both gatherPairs and countPairCorrespondences store their
// pairs; a pair without matches gives 0.
uint64_t pairCountOf(const std::vector<PairCount>& counts, int32_t a, int32_t b) {
    for (const PairCount& c : counts)
        if (c.a == a && c.b == b) return c.before;
    return 0;
}

// Every sample picked, the correspondences at the first level's gate and their residuals: what
// the solve is judged by before and after.
ResidualStats evaluateNow(Solve& s) {
    // Replaces the samples and the matches held in the shared state, so runLevels has to pick its
    // own samples afterwards for every level.
    pickAll(s, 0);
    findCorrespondences(s.state, 0, gateOf(s, 0), s.cs);
    return residualStats(s.cs, s.n);
}

// Per scan, the RMS misfit the solve's rigid moves show on its correspondences after it: each
// match's two points taken back to where the moves found them, read along its normal. Own: its
// move alone, its partners staying; with them: every scan's move (a block that moves as one
// shows none inside itself).
void moveMisfits(const Solve& s, std::vector<double>& own, std::vector<double>& withPartners) {
    own.assign(s.n, 0.0);
    withPartners.assign(s.n, 0.0);
    std::vector<uint64_t> count(s.n, 0);
    std::vector<glm::dmat4> back(s.n);
    // Only the rigid correction is undone; the range scale stays in the points, so the misfit
    // shows the move alone.
    for (size_t i = 0; i < s.n; ++i) back[i] = glm::inverse(s.problem.corrections[i]);
    for (const Correspondence& c : s.cs) {
        const double da = glm::dot(c.n, c.pa - glm::dvec3(back[size_t(c.a)] * glm::dvec4(c.pa, 1.0)));
        const double db = c.b >= 0 ? glm::dot(c.n, c.pb - glm::dvec3(back[size_t(c.b)] * glm::dvec4(c.pb, 1.0))) : 0.0;
        // Two scans that both moved 5 mm along the normal have da = db = 5 mm: each adds 25 to its
        // own sum and 0 to the one with partners. The reference doesn't move, so db is 0 and both
        // sums get the same share.
        const double rel = (da - db) * (da - db);
        own[size_t(c.a)] += da * da, withPartners[size_t(c.a)] += rel, ++count[size_t(c.a)];
        if (c.b >= 0) own[size_t(c.b)] += db * db, withPartners[size_t(c.b)] += rel, ++count[size_t(c.b)];
    }
    for (size_t i = 0; i < s.n; ++i)
        if (count[i]) {
            own[i] = std::sqrt(own[i] / double(count[i]));
            withPartners[i] = std::sqrt(withPartners[i] / double(count[i]));
        }
}

void evaluateBefore(Solve& s) {
    Result& result = s.result;
    const ResidualStats st = evaluateNow(s);
    result.rmsBefore = st.rms;
    result.referenceRmsBefore = st.referenceRms;
    result.correspondencesBefore = s.cs.size();
    for (size_t i = 0; i < s.n; ++i) {
        result.scans[i].rmsBefore = st.scanRms[i];
        result.scans[i].referenceRmsBefore = st.scanReferenceRms[i];
    }
    const std::vector<PairCount> counts = countPairCorrespondences(s.cs);
    result.pairs.clear();
    // Every connected pair gets an entry, with 0 for one that has no matches, so that a lost or
    // missing overlap shows in the result.
    for (const auto& p : s.pairs)
        result.pairs.push_back({p.first, p.second, pairCountOf(counts, p.first, p.second), 0});
}

// The normal equations of this round's correspondences, each with a robust weight of sigma.
void addResiduals(Solve& s, const std::vector<glm::dvec3>& centre, double sigma) {
    // The robust weights are computed from the residuals as they stand and then held constant for
    // this one linear step; the next round computes them anew from its own matches.
    const Columns& cols = s.cols;
    PoseStep& step = s.step;
    step.begin(s.options.levelled, cols.unknowns);
    for (size_t i = 0; i < s.n; ++i)
        if (cols.scale[i] >= 0) step.extraColumns.push_back(cols.scale[i]);
    for (const Correspondence& c : s.cs) {
        const double res = glm::dot(c.n, c.pa - c.pb);
        // The factor is squared below. A residual equal to sigma gives 0.5 and thus a weight of
        // 0.25; one of twice sigma, which is the gate itself as runRound passes gate / 2, gives
        // 0.2 and thus 0.04. Matches near the gate pull little, and those crossing it between
        // rounds cause no jump.
        const double robust = sigma * sigma / (res * res + sigma * sigma);
        // A column of -1 stands for a side that doesn't move: a fixed scan or the reference. The
        // match still pulls on the other side.
        const int32_t colA = cols.pose[size_t(c.a)], colB = c.b >= 0 ? cols.pose[size_t(c.b)] : -1;
        const glm::dvec3 qa = c.pa - centre[size_t(c.a)];
        const glm::dvec3 qb = c.b >= 0 ? c.pb - centre[size_t(c.b)] : glm::dvec3(0.0);
        const double w = c.w * robust * robust;
        step.add(colA, qa, colB, qb, c.n, res, w, false);
        // A range scale stretches a scan along the lines from its station.
        const int32_t xa = cols.scale[size_t(c.a)], xb = c.b >= 0 ? cols.scale[size_t(c.b)] : -1;
        // The change of the residual per unit of scale is the normal's share of the ray, negative
        // for b because pb is subtracted. On a surface 20 m away and facing the station, a scale
        // change of 0.0001 shifts the residual by 2 mm; on one seen edge-on, hardly at all.
        if (xa >= 0 || xb >= 0)
            step.addExtra(colA, qa, colB, qb, xa, glm::dot(c.n, qa), xb, -glm::dot(c.n, qb), c.n, res, w);
    }
}

// Must run between addResiduals and pullToStart: the pull adds to the diagonal and would make a
// direction that no match holds look held. Each round overwrites the status, so the one left at
// the end comes from the last round that had matches.
void noteFreeDirections(Solve& s) {
    const std::vector<double>& H = s.step.H;
    const size_t NT = size_t(s.cols.unknowns);
    const int tOff = s.options.levelled ? 1 : 3;
    for (size_t i = 0; i < s.n; ++i) {
        const int32_t col = s.cols.pose[i];
        if (col < 0) continue;
        double T[9];
        // Copies the scan's own 3x3 translation block out of the row-major system, past the one or
        // three rotation unknowns.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                T[a * 3 + b] = H[size_t(col + tOff + a) * NT + size_t(col + tOff + b)];
        s.result.scans[i].status = srFreeDirections(T);
    }
}

// A weak pull of every pose toward the start; the mean diagonals in mR and mT.
void pullToStart(Solve& s, double& mR, double& mT) {
    PoseStep& step = s.step;
    const size_t NT = size_t(s.cols.unknowns);
    const int rotCount = s.options.levelled ? 1 : 3;
    mR = 0.0, mT = 0.0;
    // Rotations and translations have different units and sizes of diagonal, so each kind is
    // damped by its own mean. A priorWeight of 0.001 and a mean of 5000 give lam = 5.
    step.diagonalMeans(s.cols.pose, mR, mT);
    for (size_t i = 0; i < s.n; ++i) {
        if (s.cols.pose[i] < 0) continue;
        for (int k = 0; k < s.cols.per; ++k) {
            const size_t idx = size_t(s.cols.pose[i] + k);
            const double lam = s.options.priorWeight * (k < rotCount ? mR : mT);
            step.H[idx * (NT + 1)] += lam;
            // This term makes it a pull to the start. With the diagonal alone each step would only
            // be shortened, and many rounds could still drift far along a direction that no match
            // holds.
            step.g[idx] += lam * s.accumulated[idx];
        }
    }
}

// Works on the scale columns alone and needs the residuals to be in H already, since the strength
// of the hold is taken from their diagonal.
void holdScales(Solve& s) {
    PoseStep& step = s.step;
    if (step.extraColumns.empty()) return;
    std::vector<double>& H = step.H;
    const size_t NT = size_t(s.cols.unknowns);
    double sum = 0.0, drift = 0.0;
    for (int32_t x : step.extraColumns) sum += H[size_t(x) * (NT + 1)];
    // The floor keeps the value positive when no match reads a scale.
    step.meanExtra = std::max(sum / double(step.extraColumns.size()), 1e-12);
    // Without a reference nothing holds the scales' common part (every scan and every distance
    // between stations stretched alike fits as well): their mean is held at 1.
    if (s.hasRef) return;
    for (size_t i = 0; i < s.n; ++i)
        if (s.cols.scale[i] >= 0) drift += s.problem.scales[i] - 1.0;
    for (int32_t x : step.extraColumns) {
        // A penalty on the square of the summed deviations, which is why every pair of scale
        // columns gets the same term. Scales of 1.0002 and 1.0001 give a drift of 0.0003, and the
        // step is pulled to take that much off their sum; differences between the scales aren't
        // penalised.
        step.g[size_t(x)] += step.meanExtra * drift;
        for (int32_t y : step.extraColumns) H[size_t(x) * NT + size_t(y)] += step.meanExtra;
    }
}

// Applies the solved step, capped; returns the cap's scale, the largest step before it in
// maxT and maxR.
double applyStep(Solve& s, const std::vector<glm::dvec3>& centre, double& maxT, double& maxR) {
    // `centre` must be the same positions that addResiduals used, as the solved turns are about
    // them.
    const double capR = s.options.capRotationDeg * M_PI / 180.0;
    maxT = 0.0, maxR = 0.0;
    const double scale = s.step.apply(s.cols.pose, centre, s.options.capTranslation, capR,
                                      s.problem.corrections, &maxT, &maxR);
    for (size_t i = 0; i < s.n; ++i) {
        // The cap's factor shortens the range scales along with the poses, so the step keeps its
        // direction: at 0.25, a quarter of each solved change is applied.
        if (s.cols.scale[i] >= 0) s.problem.scales[i] += scale * s.step.x[size_t(s.cols.scale[i])];
        if (s.cols.pose[i] < 0) continue;
        // Sums what was really applied after the cap, not what was solved; pullToStart needs the
        // true distance from the start.
        for (int k = 0; k < s.cols.per; ++k)
            s.accumulated[size_t(s.cols.pose[i] + k)] += scale * s.step.x[size_t(s.cols.pose[i] + k)];
    }
    return scale;
}

// `settled` and `noResiduals` end the current level and the solve goes on with the next finer one;
// `cancelled` and `unsolved` end the whole solve with an error.
enum class RoundEnd { moved, settled, noResiduals, cancelled, unsolved };

RoundEnd runRound(Solve& s, int l, int r, double gate, int rounds) {
    if (srCancelled(s.control)) return RoundEnd::cancelled;
    ++s.round;
    if (s.control) s.control->current.store(s.round);
    // The search reads the corrections and scales through the state's pointer to the problem, so
    // it sees the step applied by the round before.
    findCorrespondences(s.state, l, gate, s.cs);
    if (s.cs.empty()) return RoundEnd::noResiduals;
    // The stations are taken to where the corrections have them now, and anew each round because
    // every step moves them.
    std::vector<glm::dvec3> centre(s.n);
    for (size_t i = 0; i < s.n; ++i)
        centre[i] = glm::dvec3(s.problem.corrections[i] * glm::dvec4(s.problem.works[i]->station, 1.0));
    // The order matters from here: residuals build the system, the free directions are read from
    // it untouched, and only then do the pull and the hold on the scales add their terms before
    // solving.
    addResiduals(s, centre, gate / 2.0);
    noteFreeDirections(s);
    double mR = 0.0, mT = 0.0;
    pullToStart(s, mR, mT);
    holdScales(s);
    if (!s.step.solve(s.cols.pose, 1e-9, mR, mT)) return RoundEnd::unsolved;
    double maxT = 0.0, maxR = 0.0;
    const double scale = applyStep(s, centre, maxT, maxR);
    if (s.options.verbose) {
        // These residuals belong to the matches found before the step, so the line shows the
        // misfit the round started from next to the step it took.
        const ResidualStats st = residualStats(s.cs, s.n);
        std::fprintf(stderr,
                     "V3 level %d gate %.3f round %d: %zu residuals, rms %.2f mm, step %.4f m / %.4f deg%s\n",
                     l, gate, r + 1, s.cs.size(), st.rms * 1000.0, scale * maxT, scale * maxR * 180.0 / M_PI,
                     scale < 1.0 ? " (capped)" : "");
    }
    // Preparing the scans fills the first 0.4 and the rounds the rest: round 12 of 8 x 3 gives 0.6
    // x 12 / 24 + 0.4 = 0.7. Levels that settle early leave it short of 1, which solve() sets at
    // the end.
    srProgress(s.control, float(0.6 * s.round / double(rounds * s.levels) + 0.4));
    // Settled below 0.05 mm and a millionth of a radian, which is also 0.05 mm at 50 m. Both must
    // hold, and the capped step is what counts.
    return scale * maxT < 5e-5 && scale * maxR < 1e-6 ? RoundEnd::settled : RoundEnd::moved;
}

// The levels from coarse to fine; false with result.error when a round stops the solve.
bool runLevels(Solve& s) {
    const int rounds = std::max(1, s.options.roundsPerLevel);
    if (s.control) {
        s.control->stage.store(2);
        s.control->total.store(rounds * s.levels);
    }
    // Set to zero once, before all levels, so that the pull is measured from the start of the
    // solve and not from the start of a level.
    s.accumulated.assign(size_t(s.cols.poses), 0.0);
    for (int l = s.levels - 1; l >= 0; --l) {
        const double gate = gateOf(s, l);
        // Samples are picked once a level and stay the same over its rounds; only their matches
        // change.
        pickAll(s, l);
        for (int r = 0; r < rounds; ++r) {
            const RoundEnd end = runRound(s, l, r, gate, rounds);
            if (end == RoundEnd::cancelled) return srFail(s.result, "cancelled");
            if (end == RoundEnd::unsolved) return srFail(s.result, "the fit could not be solved");
            if (end != RoundEnd::moved) break;
        }
    }
    return true;
}

// A scan's status after the solve: few correspondences, or why it was not refined.
void noteScanStatus(const Solve& s, size_t i, ScanResult& sr) {
    // Needs the correspondence count already written to `sr`. The free directions noted in the
    // last round are kept behind the count: 37 matches with a least of 100 and "vertical" free
    // give "few correspondences (37); vertical".
    if (s.cols.pose[i] >= 0) {
        const uint64_t least = uint64_t(std::max(1, s.options.minCorrespondences));
        if (sr.correspondences < least) {
            std::string text = "few correspondences (" + std::to_string(sr.correspondences) + ")";
            if (!sr.status.empty()) text += "; " + sr.status;
            sr.status = text;
        }
    } else if (!s.problem.fixed[i]) {
        // The station is tested first: a scan without one isn't prepared, so its kept count is 0
        // and it would otherwise be reported as having too few points.
        if (!s.problem.hasStation[i])
            sr.status = "no scanner position: not refined";
        else if (sr.kept < 1000)
            sr.status = "too few points past the near drop: not refined";
        else
            sr.status = "too few clean normals: not refined";
    }
}

void evaluateAfter(Solve& s) {
    Result& result = s.result;
    // Same level and gate as evaluateBefore, so the figures before and after can be compared. It
    // also refreshes the matches that moveMisfits reads below.
    const ResidualStats st = evaluateNow(s);
    result.rmsAfter = st.rms;
    result.referenceRmsAfter = st.referenceRms;
    result.correspondencesAfter = s.cs.size();
    const std::vector<PairCount> counts = countPairCorrespondences(s.cs);
    for (PairCount& p : result.pairs) p.after = pairCountOf(counts, p.a, p.b);
    std::vector<double> own, withPartners;
    moveMisfits(s, own, withPartners);
    for (size_t i = 0; i < s.n; ++i) {
        ScanResult& sr = result.scans[i];
        sr.rmsAfter = st.scanRms[i];
        sr.correspondences = st.scanCount[i];
        sr.referenceRmsAfter = st.scanReferenceRms[i];
        sr.referenceCorrespondences = st.scanReferenceCount[i];
        noteScanStatus(s, i, sr);
        const glm::dmat4& P = s.problem.corrections[i];
        sr.correction = P;
        sr.rangeScale = s.problem.scales[i];
        const glm::dvec3 c = s.problem.centroids[i];
        // The shift of the centroid, not the matrix's translation column, which depends on the
        // distance to the origin: a turn of 0.1 deg about a station 100 m from the origin puts
        // about 0.17 m in that column though the station stays put.
        sr.moved = glm::length(glm::dvec3(P * glm::dvec4(c, 1.0)) - c);
        sr.turned = rotationAngleDeg(glm::dmat3(P));
        sr.moveMisfit = own[i];
        sr.moveMisfitWithPartners = withPartners[i];
        double sum = 0.0;
        for (const glm::vec3& p : s.problem.works[i]->points) {
            const glm::dvec3 d = glm::dvec3(p) - c;
            sum += glm::dot(d, d);
        }
        const size_t kept = s.problem.works[i]->points.size();
        sr.reach = kept ? std::sqrt(sum / double(kept)) : 0.0;
    }
}

}  // namespace

bool solve(Problem& problem, const Options& options, Control* control, Result& result, const RefIn* reference,
           std::chrono::steady_clock::time_point start) {
    Solve s{.problem = problem, .options = options, .control = control, .result = result};
    s.n = problem.works.size();
    // The same clamp as in refineScans, which prepares the scans for that many levels; the two
    // must stay equal, as the rounds work on levels up to this number.
    s.levels = std::clamp(options.levels, 1, 5);
    s.state.problem = &problem;
    s.state.options = &options;
    // Normals are compared by cosine: the default limit of 30 deg becomes 0.866.
    s.state.cosLimit = std::cos(options.maxNormalAngleDeg * M_PI / 180.0);
    if (reference) {
        std::string error;
        if (!buildReferenceLevels(*reference, problem, options, s.levels, control, s.state.refLevels,
                                  &result.referencePoints, &error))
            return srFail(result, "cancelled");
    }
    // Judged by the levels built, not by the pointer: a reference that yields no levels counts as
    // none, and holdScales then holds the mean scale itself.
    s.hasRef = !s.state.refLevels.empty();
    if (!layColumns(s))
        return srFail(result, "no scan can move (every one fixed, or without a scanner position)");
    // Has to come before the first evaluation, which already searches with these scales.
    problem.scales.assign(s.n, 1.0);
    gatherPairs(s);
    // With a reference, scans without any connection can still be fitted to it, so the lack of
    // pairs alone is no reason to stop.
    if (s.pairs.empty() && !s.hasRef) return srFail(result, "no two connected scans with a scanner position");
    linkAdjacency(s);
    evaluateBefore(s);
    if (!runLevels(s)) return false;
    result.rounds = s.round;
    evaluateAfter(s);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    srProgress(control, 1.0f);
    return true;
}

namespace {

// Connects the scans with a station that share surface where they stand, beyond the neighbours
// given; how many connections it added.
int32_t joinOverlaps(const std::vector<ScanIn>& scans, std::vector<std::vector<int32_t>>& neighbours) {
    std::vector<const std::vector<float>*> clouds(scans.size(), nullptr);
    // Scans without a station leave a null in their place, so that the indices in the returned
    // pairs are still indices into the scan list.
    for (size_t i = 0; i < scans.size(); ++i)
        if (scans[i].hasStation) clouds[i] = &scans[i].xyz;
    int32_t added = 0;
    for (const SharedSurfacePair& p : sharedSurfacePairs(clouds, SharedSurfaceOptions{})) {
        std::vector<int32_t>& a = neighbours[size_t(p.a)];
        std::vector<int32_t>& b = neighbours[size_t(p.b)];
        // Looks in both lists because the neighbours given may name a pair from one side only;
        // such a pair isn't counted as added.
        const bool had = std::find(a.begin(), a.end(), p.b) != a.end() || std::find(b.begin(), b.end(), p.a) != b.end();
        if (had) continue;
        a.push_back(p.b);
        b.push_back(p.a);
        ++added;
    }
    return added;
}

}  // namespace

bool refineScans(std::vector<ScanIn>& scans, const Options& options, Control* control, Result* destination,
                 const RefIn* reference) {
    const auto start = std::chrono::steady_clock::now();
    Result result;
    const size_t n = scans.size();
    result.scans.assign(n, ScanResult{});
    bool ok = false;
    // Moves the result out, so it has to be the last use of `result` on every path. On failure the
    // corrections go back to the identity, while the error and the figures gathered so far still
    // reach the caller.
    auto finish = [&](bool success) {
        if (!success)
            for (ScanResult& s : result.scans) s.correction = glm::dmat4(1.0);
        if (destination) *destination = std::move(result);
        return success;
    };
    if (n < 2) return finish(srFail(result, "fewer than two scans"));
    try {
        const int L = std::clamp(options.levels, 1, 5);
        if (control) {
            control->stage.store(1);
            control->total.store(int32_t(n));
        }
        // Sized once and not resized afterwards: the problem keeps pointers to these elements.
        std::vector<ScanWork> works(n);
        Problem problem;
        problem.works.resize(n);
        problem.fixed.resize(n);
        problem.hasStation.resize(n);
        problem.neighbours.resize(n);
        problem.centroids.assign(n, glm::dvec3(0.0));
        problem.corrections.assign(n, glm::dmat4(1.0));
        for (size_t i = 0; i < n; ++i) {
            problem.works[i] = &works[i];
            problem.fixed[i] = scans[i].fixed ? 1 : 0;
            problem.hasStation[i] = scans[i].hasStation ? 1 : 0;
            problem.neighbours[i] = scans[i].neighbours;
        }
        // Must run before the loop below, which empties each scan's points. The connections go
        // into the problem's copy of the neighbours; the caller's lists stay as they were.
        if (options.joinEveryOverlap) result.overlapsJoined = joinOverlaps(scans, problem.neighbours);
        for (size_t i = 0; i < n; ++i) {
            if (srCancelled(control)) return finish(srFail(result, "cancelled"));
            if (control) control->current.store(int32_t(i));
            result.scans[i].id = scans[i].id;
            result.scans[i].points = scans[i].xyz.size() / 3;
            // Left unprepared, its work stays unusable, so it gets no columns, pairs or samples;
            // noteScanStatus gives the reason unless the scan is fixed.
            if (!scans[i].hasStation) continue;
            prepareScan(scans[i].xyz, scans[i].station, options, L, works[i], result.scans[i], problem.centroids[i],
                        scans[i].cells, scans[i].gridWidth, scans[i].gridHeight);
            // Swapping with an empty vector gives the memory back at once, where clear() would
            // keep the capacity. The caller's scans are used up by this: their points and cells
            // are gone after the call.
            std::vector<float>().swap(scans[i].xyz);
            std::vector<uint32_t>().swap(scans[i].cells);
            srProgress(control, float(double(i + 1) * 0.4 / double(n)));
        }
        ok = solve(problem, options, control, result, reference, start);
    } catch (const std::exception& e) {
        // Turns an exception, such as a failed allocation, into an ordinary failure, so the caller
        // gets false and a text instead of a throw on the job's thread.
        ok = srFail(result, "");
        result.error = std::string("the refine stopped: ") + e.what();
    } catch (...) {
        ok = srFail(result, "the refine stopped on an unknown error");
    }
    return finish(ok);
}

}  // namespace tolm::sr
