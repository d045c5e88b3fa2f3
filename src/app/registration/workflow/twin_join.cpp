// A join read against its half-turned twin: the same ICP from both starts, and both poses'
// points against what each scanner saw.
#include "registration/workflow/twin_join.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "edit/parallel_for.h"
#include "registration/engines/icp.h"
#include "registration/engines/range_panorama.h"
#include "registration/engines/search_params.h"
#include "registration/workflow/reg_passes.h"

namespace tolm {

namespace {

// The cells the half turn that lays the source best on the reference is sought in, m: coarse
// over the whole extent, then fine about the best; the source's points sampled.
constexpr double kTwinCoarseCellM = 1.0;
constexpr double kTwinFineCellM = 0.25;
constexpr double kWallRiseM = 1.0;
// A twin whose overlap is below this share of the join's fits clearly worse. Two poses of one
// pair read from scanners that stand elsewhere against the walls share 20-50 % more or less
// alike as they are (the parts of a yard each sees), so only a wide gap tells.
constexpr double kTwinFitTold = 0.5;
// Centres of rival half turns closer than this are one, m.
constexpr double kTwinCentresApartM = 1.5;
// A twin that settled within these of the join slid back onto it: no pose of its own.
constexpr double kTwinOwnPoseDeg = 30.0;

uint64_t planKey(double x, double y, double cell) {
    return (uint64_t(uint32_t(int32_t(std::floor(x / cell)))) << 32) | uint32_t(int32_t(std::floor(y / cell)));
}

// The plan cells a cloud's points stand up in by more than kWallRiseM: its walls, trunks and
// furniture sides, not its floor, ground or ceiling, which every shift lays on each other.
std::unordered_set<uint64_t> wallCells(const std::vector<float>& pts, double cell) {
    std::unordered_map<uint64_t, std::pair<float, float>> span;
    for (size_t i = 0; i + 2 < pts.size(); i += 3) {
        auto [it, fresh] = span.try_emplace(planKey(pts[i], pts[i + 1], cell), pts[i + 2], pts[i + 2]);
        if (!fresh) it->second = {std::min(it->second.first, pts[i + 2]), std::max(it->second.second, pts[i + 2])};
    }
    std::unordered_set<uint64_t> out;
    for (const auto& [k, z] : span)
        if (z.second - z.first > kWallRiseM) out.insert(k);
    return out;
}

}  // namespace

IcpOptions twinIcpOptions(const glm::dvec3& refScanner, const glm::dvec3& srcScanner) {
    IcpOptions o;
    o.levelled = true;
    o.referenceStation = refScanner;
    o.sourceStation = srcScanner;
    o.normalReach = kRowNormalReach;
    return o;
}

void freeBothWays(const std::vector<float>& ref, const std::vector<float>& src, const glm::dvec3& refScanner,
                  const glm::dvec3& srcScanner, const glm::dmat4& pose, std::array<double, 2>& share,
                  std::array<int32_t, 2>& tested) {
    if (!std::isfinite(refScanner.x) || !std::isfinite(srcScanner.x)) return;
    const SearchParams sp;
    RangePanorama panRef, panSrc;
    panRef.buildForScan(ref, refScanner, sp.panoramaCellDeg, uint64_t(sp.panoramaPoints));
    panSrc.buildForScan(src, srcScanner, sp.panoramaCellDeg, uint64_t(sp.panoramaPoints));
    const uint64_t samples = uint64_t(sp.freeSpaceSamples);
    const FreeSpaceFigure a = panRef.freeSpaceViolation(src, pose, sp.freeSpaceAbsMargin, sp.freeSpaceRelMargin, samples);
    const FreeSpaceFigure b =
        panSrc.freeSpaceViolation(ref, glm::inverse(pose), sp.freeSpaceAbsMargin, sp.freeSpaceRelMargin, samples);
    share = {a.fraction, b.fraction};
    tested = {a.tested, b.tested};
}

std::vector<glm::dvec3> halfTurnCentres(const std::vector<float>& ref, const std::vector<float>& src, size_t most) {
    std::vector<glm::dvec3> out;
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (const std::vector<float>* c : {&ref, &src})
        for (size_t i = 0; i + 2 < c->size(); i += 3)
            for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], double((*c)[i + k])), hi[k] = std::max(hi[k], double((*c)[i + k]));
    if (lo[0] > hi[0] || most == 0) return {glm::dvec3(0.0)};
    // Turned half about c a point goes to 2c - p in plan: c runs over the two clouds' extent,
    // first on a coarse grid of coarse wall cells, then finely about each of the best.
    auto hitsOver = [&](double cell, const double from[2], const double to[2], double step) {
        const std::unordered_set<uint64_t> walls = wallCells(ref, cell);
        std::vector<glm::dvec2> turned;  // the source's wall cells' centres
        for (uint64_t k : wallCells(src, cell))
            turned.emplace_back((double(int32_t(uint32_t(k >> 32))) + 0.5) * cell,
                                (double(int32_t(uint32_t(k & 0xffffffffu))) + 0.5) * cell);
        std::vector<std::pair<size_t, glm::dvec3>> grid;
        for (double cx = from[0]; cx <= to[0]; cx += step)
            for (double cy = from[1]; cy <= to[1]; cy += step) {
                size_t hits = 0;
                for (const glm::dvec2& p : turned) hits += walls.count(planKey(2.0 * cx - p.x, 2.0 * cy - p.y, cell));
                grid.emplace_back(hits, glm::dvec3(cx, cy, 0.0));
            }
        return grid;
    };
    // The first of the most hits in the grid's order wins a tie.
    auto bestOf = [](const std::vector<std::pair<size_t, glm::dvec3>>& grid, const glm::dvec3& none) {
        size_t bestHits = 0;
        glm::dvec3 found = none;
        for (const auto& [hits, c] : grid)
            if (hits > bestHits) bestHits = hits, found = c;
        return found;
    };
    const double step = kTwinCoarseCellM * 0.5;
    std::vector<std::pair<size_t, glm::dvec3>> coarse = hitsOver(kTwinCoarseCellM, lo, hi, step);
    std::stable_sort(coarse.begin(), coarse.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [hits, found] : coarse) {
        if (out.size() >= most || (hits == 0 && !out.empty())) break;
        // No wall laid on another anywhere: settled about the plan origin.
        const glm::dvec3 c = hits > 0 ? found : glm::dvec3(0.0);
        bool apart = true;
        for (const glm::dvec3& o : out) apart = apart && glm::length(glm::dvec2(c - o)) >= kTwinCentresApartM;
        if (!apart) continue;
        const double from[2] = {c.x - step, c.y - step}, to[2] = {c.x + step, c.y + step};
        out.push_back(bestOf(hitsOver(kTwinFineCellM, from, to, kTwinCoarseCellM * 0.25), c));
        if (hits == 0) break;
    }
    return out;
}

glm::dvec3 bestHalfTurnCentre(const std::vector<float>& ref, const std::vector<float>& src) {
    return halfTurnCentres(ref, src, 1).front();
}

glm::dmat4 halfTurnAbout(const glm::dvec3& centre) {
    const glm::dvec3 c(centre.x, centre.y, 0.0);
    return glm::translate(glm::dmat4(1.0), c) * glm::rotate(glm::dmat4(1.0), M_PI, glm::dvec3(0, 0, 1)) *
           glm::translate(glm::dmat4(1.0), -c);
}

TwinJoinReading readHalfTurnedTwin(const std::vector<float>& ref, const std::vector<float>& src,
                                   const glm::dvec3& refScanner, const glm::dvec3& srcScanner) {
    TwinJoinReading r;
    // The join read from where it stands by the ICP that reads the twin: figures alike read.
    const IcpOptions here = twinIcpOptions(refScanner, srcScanner);
    IcpResult own;
    glm::dmat4 ownPose(1.0);
    if (icpRegister(ref, src, here, &own, nullptr) && own.ok) {
        r.fit = own.matchedShare;
        r.rmse = own.rmse;
        ownPose = own.pose;
    }
    freeBothWays(ref, src, refScanner, srcScanner, ownPose, r.free, r.freeTested);
    // The twin from the half-turned start, with the reach a pair read from where it stands has.
    const glm::dmat4 turn = halfTurnAbout(bestHalfTurnCentre(ref, src));
    std::vector<float> turned = src;
    movePoints(turned, turn);
    const glm::dvec3 turnedScanner =
        std::isfinite(srcScanner.x) ? glm::dvec3(turn * glm::dvec4(srcScanner, 1.0)) : srcScanner;
    IcpOptions there = twinIcpOptions(refScanner, turnedScanner);
    IcpResult twin;
    if (!icpRegister(ref, turned, there, &twin, nullptr) || !twin.ok) return r;
    r.twinPose = twin.pose * turn;
    if (rotationAngleDeg(glm::inverse(ownPose) * r.twinPose) < kTwinOwnPoseDeg) return r;
    r.twinFound = true;
    r.twinFit = twin.matchedShare;
    r.twinRmse = twin.rmse;
    freeBothWays(ref, src, refScanner, srcScanner, r.twinPose, r.twinFree, r.twinFreeTested);
    return r;
}

bool joinToldFromTwin(const TwinJoinReading& r) {
    if (!r.twinFound) return true;
    auto clearlyBelow = [&](const std::array<double, 2>& lo, const std::array<int32_t, 2>& nLo,
                            const std::array<double, 2>& hi, const std::array<int32_t, 2>& nHi) {
        return lo[0] >= 0.0 && lo[1] >= 0.0 && hi[0] >= 0.0 && hi[1] >= 0.0 &&
               freeSpaceWorseWayClearlyBelow(lo, nLo, hi, nHi);
    };
    const bool twinWorse = r.twinFit < kTwinFitTold * r.fit || clearlyBelow(r.free, r.freeTested, r.twinFree, r.twinFreeTested);
    const bool joinWorse = r.fit < kTwinFitTold * r.twinFit || clearlyBelow(r.twinFree, r.twinFreeTested, r.free, r.freeTested);
    return twinWorse && !joinWorse;
}

void readTwinJoinPoints(TwinJoinInput& in, TwinJoinReads& how) {
    if (how.ref) std::exchange(how.ref, nullptr)(in.ref);
    if (how.src) {
        std::exchange(how.src, nullptr)(in.src);
        movePoints(in.src, how.srcMove);
    }
}

bool TwinJoinsJob::start(std::string* error) {
    readings.clear();
    return launchNoting(
        [this] {
            // The joins are read side by side on the cores the process may use: each reading's
            // own ICP keeps its steps' workers, so it reads the same alone; the rows wait on them all.
            std::vector<TwinJoinReading> out(inputs.size());
            std::atomic<size_t> next{0}, done{0};
            runWorkers(std::min(inputs.size(), scanHardwareThreads()), [&](size_t) {
                for (size_t k; !cancel.load() && (k = next.fetch_add(1)) < inputs.size();) {
                    TwinJoinInput& in = inputs[k];
                    if (k < reads.size()) readTwinJoinPoints(in, reads[k]);
                    out[k] = readHalfTurnedTwin(in.ref, in.src, in.refScanner, in.srcScanner);
                    progress.store(float(done.fetch_add(1) + 1) / float(inputs.size()));
                }
            });
            if (!cancel.load()) readings = std::move(out);
        },
        &failure, error);
}

std::string twinJoinWhy(const TwinJoinReading& r) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "its pose turned half about the block fits as well (overlap %.1f %% against %.1f %%, RMSE %.1f "
                  "against %.1f mm) and what the scanners saw does not tell the two apart",
                  100.0 * r.twinFit, 100.0 * r.fit, 1000.0 * r.twinRmse, 1000.0 * r.rmse);
    return text;
}

}  // namespace tolm
