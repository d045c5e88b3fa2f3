// The far side of a pair the block hangs on alone read again from its other places: each place
// settled by the pair's own ICP, then every row across read from there.
#include "registration/workflow/side_reread.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "registration/engines/icp.h"
#include "registration/engines/search_params.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/twin_join.h"

namespace tolm {

namespace {

bool srSamePlace(const glm::dmat4& a, const glm::dmat4& b, const glm::dvec3& at) {
    const glm::dvec4 p(at, 1.0);
    return rotationAngleDeg(glm::inverse(a) * b) < kSideSamePlaceDeg &&
           glm::length(glm::dvec3(a * p) - glm::dvec3(b * p)) < kSideSamePlaceM;
}

// Where the far side's places are told apart: its first known scanner, else the plan origin.
glm::dvec3 srWhere(const std::vector<SideScan>& far) {
    for (const SideScan& s : far)
        if (std::isfinite(s.scanner.x)) return s.scanner;
    return glm::dvec3(0.0);
}

std::vector<float> srAll(const std::vector<SideScan>& scans) {
    std::vector<float> out;
    for (const SideScan& s : scans) out.insert(out.end(), s.pts.begin(), s.pts.end());
    return out;
}

// The middle of a scan's extent in plan: a room scanned from inside turns on it.
glm::dvec3 srPlanCentre(const std::vector<float>& pts) {
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (size_t i = 0; i + 2 < pts.size(); i += 3)
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], double(pts[i + k])), hi[k] = std::max(hi[k], double(pts[i + k]));
    return lo[0] > hi[0] ? glm::dvec3(0.0) : glm::dvec3(0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), 0.0);
}

}  // namespace

bool sideRowHolds(const SideRowFigures& f, const SideRowGates& gates) {
    if (!f.ok || !(f.fit >= gates.minFit) || !(f.rmse <= gates.maxRmse)) return false;
    if (!(f.slidM <= kSideRowHoldM) || !(f.turnDeg <= kSideRowHoldDeg)) return false;
    const SearchParams sp;
    return !freeSpaceViolated(sp, freeSpaceGates(sp, false, 1, 1), f.free[0], f.free[1]);
}

SideVerdict sidePlaceVerdict(const std::vector<std::vector<SideRowFigures>>& readings,
                             const std::vector<SidePlace>& places, const SideRowGates& gates) {
    SideVerdict v;
    bool turnedAll = false, pairTurned = false;
    for (size_t i = 0; i < readings.size() && i < places.size(); ++i) {
        if (readings[i].empty()) continue;
        bool all = true;
        for (const SideRowFigures& f : readings[i]) all = all && sideRowHolds(f, gates);
        if (places[i].turned) {
            pairTurned = pairTurned || sideRowHolds(readings[i].front(), gates);
            turnedAll = turnedAll || all;
        } else if (all && v.folded < 0) {
            v.folded = int32_t(i);
        }
    }
    v.named = v.folded >= 0 && pairTurned && !turnedAll;
    return v;
}

SideRowFigures readSideRow(const SideScan& near, const SideScan& far, const glm::dmat4& move) {
    SideRowFigures f;
    std::vector<float> src = far.pts;
    movePoints(src, move);
    const glm::dvec3 at = std::isfinite(far.scanner.x) ? glm::dvec3(move * glm::dvec4(far.scanner, 1.0)) : far.scanner;
    IcpResult r;
    if (!icpRegister(near.pts, src, twinIcpOptions(near.scanner, at), &r, nullptr) || !r.ok) return f;
    f.ok = true;
    f.fit = r.matchedShare;
    f.rmse = r.rmse;
    f.pose = r.pose;
    const glm::dvec3 from = std::isfinite(at.x) ? at : glm::dvec3(r.centre);
    f.slidM = glm::length(glm::dvec3(r.pose * glm::dvec4(from, 1.0)) - from);
    f.turnDeg = rotationAngleDeg(r.pose);
    std::array<int32_t, 2> tested{0, 0};
    freeBothWays(near.pts, src, near.scanner, at, r.pose, f.free, tested);
    return f;
}

namespace {

// The slid places of the far side before any is told from another: each slid move settled by the
// pair's own ICP from there. next as for sidePlaces; false: stopped.
bool srSlidPlaces(const SideScan& n, const SideScan& f, const std::vector<glm::dmat4>& slid,
                  const std::function<bool()>& next, std::vector<SidePlace>& found) {
    for (const glm::dmat4& m : slid) {
        if (next && !next()) return false;
        const SideRowFigures settled = readSideRow(n, f, m);
        found.push_back({settled.ok ? settled.pose * m : m, false});
    }
    return true;
}

// The places found, none where the side stands and no two alike (the first of two kept).
std::vector<SidePlace> srDistinct(const std::vector<SidePlace>& found, const glm::dvec3& at) {
    std::vector<SidePlace> out;
    for (const SidePlace& p : found) {
        bool seen = srSamePlace(p.move, glm::dmat4(1.0), at);
        for (const SidePlace& o : out) seen = seen || srSamePlace(p.move, o.move, at);
        if (!seen) out.push_back(p);
    }
    return out;
}

// The turned places of the far side: the half-turned twin's reading, then each half turn about a
// centre settled by the pair's own ICP from there. next as for sidePlaces; false: stopped.
bool srTurnedPlaces(const std::vector<SideScan>& near, const std::vector<SideScan>& far, const SideRow& bridge,
                    const std::function<bool()>& next, std::vector<SidePlace>& found) {
    auto goOn = [&next] { return !next || next(); };
    const SideScan& n = near[size_t(bridge.near)];
    const SideScan& f = far[size_t(bridge.far)];
    if (!goOn()) return false;
    if (const TwinJoinReading t = readHalfTurnedTwin(n.pts, f.pts, n.scanner, f.scanner); t.twinFound)
        found.push_back({t.twinPose, true});
    std::vector<glm::dvec3> centres = halfTurnCentres(srAll(near), srAll(far), kSideTurnCentres);
    centres.push_back(srPlanCentre(n.pts));
    centres.push_back(srPlanCentre(f.pts));
    for (const glm::dvec3& c : centres) {
        if (!goOn()) return false;
        const glm::dmat4 turn = halfTurnAbout(c);
        const SideRowFigures settled = readSideRow(n, f, turn);
        found.push_back({settled.ok ? settled.pose * turn : turn, true});
    }
    return true;
}

}  // namespace

std::vector<SidePlace> sidePlaces(const std::vector<SideScan>& near, const std::vector<SideScan>& far,
                                  const SideRow& bridge, const std::vector<glm::dmat4>& slid,
                                  const std::function<bool()>& next) {
    std::vector<SidePlace> found;
    if (!srTurnedPlaces(near, far, bridge, next, found)) return found;
    if (!srSlidPlaces(near[size_t(bridge.near)], far[size_t(bridge.far)], slid, next, found)) return found;
    return srDistinct(found, srWhere(far));
}

namespace {

// The rows read from place p in order until one does not hold (what follows cannot change the
// place's part in the verdict); whether every row held. known: the figures read from the same
// place before (each a pure function of it), taken instead. False from next: stopped.
bool srReadPlace(const std::vector<SideScan>& near, const std::vector<SideScan>& far,
                 const std::vector<SideRow>& rows, const SidePlace& p, const SideRowGates& gates,
                 const std::function<bool()>& next, const std::vector<SideRowFigures>* known,
                 std::vector<SideRowFigures>& figs, bool& all) {
    if (known && !known->empty()) {
        figs = *known;
        all = figs.size() == rows.size() && sideRowHolds(figs.back(), gates);
        return true;
    }
    all = true;
    for (const SideRow& r : rows) {
        if (!next()) return false;
        figs.push_back(readSideRow(near[size_t(r.near)], far[size_t(r.far)], p.move));
        if (!sideRowHolds(figs.back(), gates)) return all = false, true;
    }
    return true;
}

// The places' rows read as far as the verdict needs them (sidePlaceVerdict over what is read
// gives what it gives over every reading): the slid places in order until one where every row
// holds (the fold; none, and nothing is named); then, the fold found, each turned place's pair and,
// where it holds, its rows across, until one where every row holds (then nothing is named either).
// before: places read already, their figures taken again. False from next: stopped.
bool srReadPlaces(const std::vector<SideScan>& near, const std::vector<SideScan>& far,
                  const std::vector<SideRow>& rows, const SideRowGates& gates, const std::function<bool()>& next,
                  const SideReread* before, SideReread& out, bool& folded) {
    auto knownOf = [&](const SidePlace& p) -> const std::vector<SideRowFigures>* {
        for (size_t j = 0; before && j < before->places.size(); ++j)
            if (before->places[j].turned == p.turned && before->places[j].move == p.move) return &before->readings[j];
        return nullptr;
    };
    out.readings.assign(out.places.size(), {});
    folded = false;
    bool all = false;
    for (size_t i = 0; i < out.places.size() && !folded; ++i) {
        if (out.places[i].turned) continue;
        if (!srReadPlace(near, far, rows, out.places[i], gates, next, knownOf(out.places[i]), out.readings[i], folded))
            return false;
    }
    for (size_t i = 0; i < out.places.size() && folded && !all; ++i) {
        if (!out.places[i].turned) continue;
        if (!srReadPlace(near, far, rows, out.places[i], gates, next, nullptr, out.readings[i], all)) return false;
    }
    return true;
}

}  // namespace

SideReread rereadFarSide(const std::vector<SideScan>& near, const std::vector<SideScan>& far,
                         const std::vector<SideRow>& rows, const std::vector<glm::dmat4>& slid,
                         const SideRowGates& gates, const SideReadTick& tick) {
    SideReread out;
    if (rows.empty()) return out;
    // The share told: the readings done of those to do, the places' count guessed from the
    // starts until they are found.
    const size_t starts = 1 + kSideTurnCentres + 2 + slid.size();
    size_t done = 0, total = starts * (1 + rows.size());
    auto next = [&] {
        if (!out.whole || !tick) return out.whole;
        out.whole = tick(std::min(1.0f, float(done++) / float(std::max<size_t>(total, 1))));
        return out.whole;
    };
    const SideRow& bridge = rows.front();
    const SideScan& n = near[size_t(bridge.near)];
    const SideScan& f = far[size_t(bridge.far)];
    // The slid places first, each but those where the side stands (two alike both read: which of
    // them is kept depends on the turned places): where every row holds from none, no place names
    // the side, and the turned places are not settled.
    std::vector<SidePlace> slidFound;
    if (!srSlidPlaces(n, f, slid, next, slidFound)) return out;
    const glm::dvec3 at = srWhere(far);
    for (const SidePlace& p : slidFound)
        if (!srSamePlace(p.move, glm::dmat4(1.0), at)) out.places.push_back(p);
    total = done + out.places.size() * rows.size();
    bool folded = false;
    if (!srReadPlaces(near, far, rows, gates, next, nullptr, out, folded)) return out;
    if (folded) {
        // The fold found: the turned places settled and put before the slid ones (as sidePlaces
        // orders them), the slid places and their rows kept as read.
        const SideReread slidRead = out;
        std::vector<SidePlace> found;
        if (!srTurnedPlaces(near, far, bridge, next, found)) return out;
        found.insert(found.end(), slidFound.begin(), slidFound.end());
        out.places = srDistinct(found, at);
        total = done + out.places.size() * rows.size();
        if (!srReadPlaces(near, far, rows, gates, next, &slidRead, out, folded)) return out;
    }
    out.verdict = sidePlaceVerdict(out.readings, out.places, gates);
    return out;
}

void readFarSidePoints(FarSideInput& in) {
    for (size_t k = 0; k < in.nearReads.size() && k < in.near.size(); ++k)
        if (in.nearReads[k]) std::exchange(in.nearReads[k], nullptr)(in.near[k].pts);
    for (size_t k = 0; k < in.farReads.size() && k < in.far.size(); ++k)
        if (in.farReads[k]) std::exchange(in.farReads[k], nullptr)(in.far[k].pts);
}

bool FarSidesJob::start(std::string* error) {
    rereads.clear();
    return launchNoting(
        [this] {
            std::vector<SideReread> out;
            out.reserve(inputs.size());
            for (FarSideInput& in : inputs) {
                if (cancel.load()) return;
                readFarSidePoints(in);
                const size_t k = out.size();
                out.push_back(rereadFarSide(in.near, in.far, in.rows, in.slid, in.gates, [&](float share) {
                    progress.store((float(k) + share) / float(inputs.size()));
                    return !cancel.load();
                }));
                if (!out.back().whole) return;
            }
            rereads = std::move(out);
        },
        &failure, error);
}

}  // namespace tolm
