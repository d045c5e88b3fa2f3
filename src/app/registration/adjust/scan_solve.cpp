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

namespace tolm::sr {

namespace {

bool srFail(Result& result, const char* why) {
    result.error = why;
    return false;
}

bool srCancelled(const Control* c) { return c && c->cancel && c->cancel->load(); }

void srProgress(Control* c, float v) {
    if (c && c->progress) c->progress->store(v);
}

// The free directions of a translation block: eigenvalues far below the largest.
std::string srFreeDirections(const double T[9]) {
    double values[3], vectors[9];
    symmetricEigen(T, 3, values, vectors);
    const double maxV = std::max({values[0], values[1], values[2]});
    if (!(maxV > 0.0)) return "no match: not moved";
    std::string text;
    for (int k = 0; k < 3; ++k) {
        if (!(values[k] < 0.002 * maxV)) continue;
        const glm::dvec3 e(vectors[k], vectors[3 + k], vectors[6 + k]);
        char buf[64];
        if (std::fabs(e.z) > 0.8) {
            std::snprintf(buf, sizeof buf, "vertical");
        } else {
            const double az = std::fmod(std::atan2(e.x, e.y) * 180.0 / M_PI + 360.0, 180.0);
            std::snprintf(buf, sizeof buf, "horizontal, azimuth %.0f deg", az);
        }
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

}  // namespace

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
            if (size_t(c.a) < scans) st.scanReferenceRms[size_t(c.a)] += r2, ++st.scanReferenceCount[size_t(c.a)];
        } else {
            sum += r2;
            ++count;
            for (int32_t s : {c.a, c.b})
                if (size_t(s) < scans) st.scanRms[size_t(s)] += r2, ++st.scanCount[size_t(s)];
        }
    }
    for (size_t i = 0; i < scans; ++i) {
        st.scanRms[i] = st.scanCount[i] ? std::sqrt(st.scanRms[i] / double(st.scanCount[i])) : 0.0;
        st.scanReferenceRms[i] =
            st.scanReferenceCount[i] ? std::sqrt(st.scanReferenceRms[i] / double(st.scanReferenceCount[i])) : 0.0;
    }
    st.rms = count ? std::sqrt(sum / double(count)) : 0.0;
    st.referenceRms = refCount ? std::sqrt(refSum / double(refCount)) : 0.0;
    return st;
}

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

bool solve(Problem& problem, const Options& options, Control* control, Result& result, const RefIn* reference,
           std::chrono::steady_clock::time_point start) {
    const size_t n = problem.works.size();
    const int L = std::clamp(options.levels, 1, 5);
    auto gateOf = [&](int l) { return std::max(options.coarsestGate / std::pow(3.0, double(L - 1 - l)), options.minGate); };
    MatchState state;
    state.problem = &problem;
    state.options = &options;
    state.cosLimit = std::cos(options.maxNormalAngleDeg * M_PI / 180.0);
    // 1. reference levels
    if (reference) {
        std::string error;
        if (!buildReferenceLevels(*reference, problem, options, L, control, state.refLevels, &result.referencePoints,
                                  &error))
            return srFail(result, "cancelled");
    }
    const bool hasRef = !state.refLevels.empty();
    // 2. columns
    const int per = options.levelled ? 4 : 6;
    std::vector<int32_t> column(n, -1);
    int32_t N = 0;
    for (size_t i = 0; i < n; ++i)
        if (!problem.fixed[i] && problem.works[i]->usable) column[i] = N, N += per;
    if (N == 0) return srFail(result, "no scan can move (every one fixed, or without a scanner position)");
    // Range scales, one unknown a usable scan (the fixed ones too: a fixed scan holds the frame,
    // not its scanner's ranges), after the poses.
    std::vector<int32_t> scaleColumn(n, -1);
    int32_t unknowns = N;
    if (options.fitRangeScale)
        for (size_t i = 0; i < n; ++i)
            if (problem.works[i]->usable) scaleColumn[i] = unknowns++;
    problem.scales.assign(n, 1.0);
    // 3. pairs, 4. adjacency
    std::set<std::pair<int32_t, int32_t>> pairs;
    for (size_t i = 0; i < n; ++i)
        for (int32_t j : problem.neighbours[i])
            if (j >= 0 && size_t(j) < n && size_t(j) != i && problem.works[i]->usable && problem.works[size_t(j)]->usable)
                pairs.emplace(std::min(int32_t(i), j), std::max(int32_t(i), j));
    if (pairs.empty() && !hasRef) return srFail(result, "no two connected scans with a scanner position");
    state.adjacency.assign(n, {});
    for (const auto& p : pairs) {
        state.adjacency[size_t(p.first)].push_back(p.second);
        state.adjacency[size_t(p.second)].push_back(p.first);
    }
    auto pickAll = [&](int l) {
        state.samples.assign(n, {});
        for (size_t i = 0; i < n; ++i)
            if (problem.works[i]->usable) state.samples[i] = pickSamples(*problem.works[i], int32_t(i), l, options);
    };
    auto pairCountOf = [](const std::vector<PairCount>& counts, int32_t a, int32_t b) -> uint64_t {
        for (const PairCount& c : counts)
            if (c.a == a && c.b == b) return c.before;
        return 0;
    };
    // 5. first evaluation
    std::vector<Correspondence> cs;
    const double gF = gateOf(0);
    pickAll(0);
    findCorrespondences(state, 0, gF, cs);
    {
        const ResidualStats st = residualStats(cs, n);
        result.rmsBefore = st.rms;
        result.referenceRmsBefore = st.referenceRms;
        result.correspondencesBefore = cs.size();
        for (size_t i = 0; i < n; ++i) {
            result.scans[i].rmsBefore = st.scanRms[i];
            result.scans[i].referenceRmsBefore = st.scanReferenceRms[i];
        }
        const std::vector<PairCount> counts = countPairCorrespondences(cs);
        result.pairs.clear();
        for (const auto& p : pairs) result.pairs.push_back({p.first, p.second, pairCountOf(counts, p.first, p.second), 0});
    }
    // 6. rounds
    const int rounds = std::max(1, options.roundsPerLevel);
    if (control) {
        control->stage.store(2);
        control->total.store(rounds * L);
    }
    int32_t G = 0;
    std::vector<double> accumulated(size_t(N), 0.0);
    PoseStep step;
    const double capR = options.capRotationDeg * M_PI / 180.0;
    for (int l = L - 1; l >= 0; --l) {
        const double gl = gateOf(l);
        const double sigma = gl / 2.0;
        pickAll(l);
        for (int r = 0; r < rounds; ++r) {
            if (srCancelled(control)) return srFail(result, "cancelled");
            ++G;
            if (control) control->current.store(G);
            findCorrespondences(state, l, gl, cs);
            if (cs.empty()) break;
            std::vector<glm::dvec3> centre(n);
            for (size_t i = 0; i < n; ++i)
                centre[i] = glm::dvec3(problem.corrections[i] * glm::dvec4(problem.works[i]->station, 1.0));
            step.begin(options.levelled, unknowns);
            for (size_t i = 0; i < n; ++i)
                if (scaleColumn[i] >= 0) step.extraColumns.push_back(scaleColumn[i]);
            for (const Correspondence& c : cs) {
                const double res = glm::dot(c.n, c.pa - c.pb);
                const double robust = sigma * sigma / (res * res + sigma * sigma);
                const int32_t colA = column[size_t(c.a)], colB = c.b >= 0 ? column[size_t(c.b)] : -1;
                const glm::dvec3 qa = c.pa - centre[size_t(c.a)];
                const glm::dvec3 qb = c.b >= 0 ? c.pb - centre[size_t(c.b)] : glm::dvec3(0.0);
                const double w = c.w * robust * robust;
                step.add(colA, qa, colB, qb, c.n, res, w, false);
                // A range scale stretches a scan along the lines from its station.
                const int32_t xa = scaleColumn[size_t(c.a)], xb = c.b >= 0 ? scaleColumn[size_t(c.b)] : -1;
                if (xa >= 0 || xb >= 0)
                    step.addExtra(colA, qa, colB, qb, xa, glm::dot(c.n, qa), xb, -glm::dot(c.n, qb), c.n, res, w);
            }
            std::vector<double>& H = step.H;
            std::vector<double>& v = step.g;
            const size_t NT = size_t(unknowns);
            // free directions
            const int tOff = options.levelled ? 1 : 3;
            for (size_t i = 0; i < n; ++i) {
                if (column[i] < 0) continue;
                double T[9];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        T[a * 3 + b] = H[size_t(column[i] + tOff + a) * NT + size_t(column[i] + tOff + b)];
                result.scans[i].status = srFreeDirections(T);
            }
            // pull toward the start, damping
            const int rotCount = options.levelled ? 1 : 3;
            double mR = 0.0, mT = 0.0;
            step.diagonalMeans(column, mR, mT);
            for (size_t i = 0; i < n; ++i) {
                if (column[i] < 0) continue;
                for (int k = 0; k < per; ++k) {
                    const size_t idx = size_t(column[i] + k);
                    const double lam = options.priorWeight * (k < rotCount ? mR : mT);
                    H[idx * (NT + 1)] += lam;
                    v[idx] += lam * accumulated[idx];
                }
            }
            if (!step.extraColumns.empty()) {
                double sum = 0.0, drift = 0.0;
                for (int32_t x : step.extraColumns) sum += H[size_t(x) * (NT + 1)];
                step.meanExtra = std::max(sum / double(step.extraColumns.size()), 1e-12);
                // Without a reference nothing holds the scales' common part (every scan and
                // every distance between stations stretched alike fits as well): their mean
                // is held at 1.
                if (!hasRef) {
                    for (size_t i = 0; i < n; ++i)
                        if (scaleColumn[i] >= 0) drift += problem.scales[i] - 1.0;
                    for (int32_t x : step.extraColumns) {
                        v[size_t(x)] += step.meanExtra * drift;
                        for (int32_t y : step.extraColumns) H[size_t(x) * NT + size_t(y)] += step.meanExtra;
                    }
                }
            }
            if (!step.solve(column, 1e-9, mR, mT)) return srFail(result, "the fit could not be solved");
            // capped step
            double maxT = 0.0, maxR = 0.0;
            const double s = step.apply(column, centre, options.capTranslation, capR, problem.corrections, &maxT, &maxR);
            for (size_t i = 0; i < n; ++i) {
                if (scaleColumn[i] >= 0) problem.scales[i] += s * step.x[size_t(scaleColumn[i])];
                if (column[i] < 0) continue;
                for (int k = 0; k < per; ++k) accumulated[size_t(column[i] + k)] += s * step.x[size_t(column[i] + k)];
            }
            if (options.verbose) {
                const ResidualStats st = residualStats(cs, n);
                std::fprintf(stderr, "V3 level %d gate %.3f round %d: %zu residuals, rms %.2f mm, step %.4f m / %.4f deg%s\n",
                             l, gl, r + 1, cs.size(), st.rms * 1000.0, s * maxT, s * maxR * 180.0 / M_PI,
                             s < 1.0 ? " (capped)" : "");
            }
            srProgress(control, float(0.6 * G / double(rounds * L) + 0.4));
            if (s * maxT < 5e-5 && s * maxR < 1e-6) break;
        }
    }
    result.rounds = G;
    // 9. final evaluation
    pickAll(0);
    findCorrespondences(state, 0, gF, cs);
    const ResidualStats st = residualStats(cs, n);
    result.rmsAfter = st.rms;
    result.referenceRmsAfter = st.referenceRms;
    result.correspondencesAfter = cs.size();
    const std::vector<PairCount> counts = countPairCorrespondences(cs);
    for (PairCount& p : result.pairs) p.after = pairCountOf(counts, p.a, p.b);
    for (size_t i = 0; i < n; ++i) {
        ScanResult& sr = result.scans[i];
        sr.rmsAfter = st.scanRms[i];
        sr.correspondences = st.scanCount[i];
        sr.referenceRmsAfter = st.scanReferenceRms[i];
        sr.referenceCorrespondences = st.scanReferenceCount[i];
        const ScanWork& w = *problem.works[i];
        if (column[i] >= 0) {
            const uint64_t least = uint64_t(std::max(1, options.minCorrespondences));
            if (sr.correspondences < least) {
                std::string text = "few correspondences (" + std::to_string(sr.correspondences) + ")";
                if (!sr.status.empty()) text += "; " + sr.status;
                sr.status = text;
            }
        } else if (!problem.fixed[i]) {
            if (!problem.hasStation[i]) sr.status = "no scanner position: not refined";
            else if (sr.kept < 1000) sr.status = "too few points past the near drop: not refined";
            else sr.status = "too few clean normals: not refined";
        }
        (void)w;
        const glm::dmat4& P = problem.corrections[i];
        sr.correction = P;
        sr.rangeScale = problem.scales[i];
        const glm::dvec3 c = problem.centroids[i];
        sr.moved = glm::length(glm::dvec3(P * glm::dvec4(c, 1.0)) - c);
        sr.turned = rotationAngleDeg(glm::dmat3(P));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    srProgress(control, 1.0f);
    return true;
}

bool refineScans(std::vector<ScanIn>& scans, const Options& options, Control* control, Result* destination,
                 const RefIn* reference) {
    const auto start = std::chrono::steady_clock::now();
    Result result;
    const size_t n = scans.size();
    result.scans.assign(n, ScanResult{});
    bool ok = false;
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
        for (size_t i = 0; i < n; ++i) {
            if (srCancelled(control)) return finish(srFail(result, "cancelled"));
            if (control) control->current.store(int32_t(i));
            result.scans[i].id = scans[i].id;
            result.scans[i].points = scans[i].xyz.size() / 3;
            if (!scans[i].hasStation) continue;
            prepareScan(scans[i].xyz, scans[i].station, options, L, works[i], result.scans[i], problem.centroids[i],
                        scans[i].cells, scans[i].gridWidth, scans[i].gridHeight);
            std::vector<float>().swap(scans[i].xyz);
            std::vector<uint32_t>().swap(scans[i].cells);
            srProgress(control, float(double(i + 1) * 0.4 / double(n)));
        }
        ok = solve(problem, options, control, result, reference, start);
    } catch (const std::exception& e) {
        ok = srFail(result, "");
        result.error = std::string("the refine stopped: ") + e.what();
    } catch (...) {
        ok = srFail(result, "the refine stopped on an unknown error");
    }
    return finish(ok);
}

}  // namespace tolm::sr
