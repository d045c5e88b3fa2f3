#include "registration/engines/reg_roads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <cstdio>
#include <string>
#include <thread>

#include "registration/engines/block_search.h"
#include "registration/engines/cloud_match.h"
#include "registration/engines/icp.h"
#include "registration/engines/icp_math.h"
#include "registration/engines/range_panorama.h"
#include "registration/engines/scene_descriptor.h"
#include "registration/engines/search_params.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace regroads {

// An engine's exception ends the job as a failed registration with its reason; the pose
// stays the identity.
void failJob(RegJob& job, const char* what) {
    std::lock_guard<std::mutex> lock(job.mutex);
    job.result = RegResult();
    job.result.error = what && *what ? std::string("registration failed: ") + what : "registration failed";
}

}  // namespace regroads

bool regPoseConfident(const RegResult& r, std::string* why) {
    const SearchParams sp;
    std::string reasons;
    auto add = [&reasons](const char* reason) {
        if (!reasons.empty()) reasons += ", ";
        reasons += reason;
    };
    if (!(r.fitness >= sp.minOverlap)) add("almost nothing overlaps");
    if (freeSpaceViolated(sp, freeSpaceGates(sp, false, 0, 0), r.freeSpaceRef, r.freeSpaceSrc))
        add("free space violated");
    if (!(r.margin >= 0.1)) add("a rival pose scored almost as well");
    if (r.backToBack > kMostlyBackToBack) add("most matched surfaces face opposite scanners (a wall's two sides)");
    if (why) *why = reasons;
    return reasons.empty();
}

namespace {

// What holds a pair's tilt besides its reading: both scans' own levels, or a start the solve
// gave a pair inside one solved part.
constexpr const char* kNothingHoldsTilt =
    "nothing else holds its tilt (a scan without a level of its own, outside a solved part)";

bool bothScansLevelled(const RegParams& p) { return std::isfinite(p.levelRef.x) && std::isfinite(p.levelSrc.x); }

bool somethingHoldsTilt(const RegParams& p) { return bothScansLevelled(p) || p.startsAsSolved; }

// Whether a reading's tilt agrees with what else holds the pair's tilt: the two scans' own
// levels, and for a pair in one solved part the start the solve gave it. Nothing else holding
// it (a yard scan has no level of its own), the reading is not trusted for its tilt. why: the
// figures, or what disagreed.
bool rereadTiltAgrees(const glm::dmat4& pose, const RegParams& p, std::string& why) {
    const glm::dmat3 turn(pose);
    const bool levels = bothScansLevelled(p);
    if (!somethingHoldsTilt(p)) {
        why = kNothingHoldsTilt;
        return false;
    }
    char text[200];
    why.clear();
    if (levels) {
        const double off = directionAngleDeg(turn * p.levelSrc, p.levelRef);
        std::snprintf(text, sizeof text, "its tilt %.3f deg off the two scans' own levels", off);
        why = text;
        if (off > kRereadTiltAgreeDeg) return false;
    }
    if (p.startsAsSolved) {
        const glm::dvec3 up(0.0, 0.0, 1.0);
        const double off = directionAngleDeg(turn * up, up);
        std::snprintf(text, sizeof text, "%s%.3f deg off the solved layout's", why.empty() ? "its tilt " : ", ", off);
        why += text;
        if (off > kRereadTiltAgreeDeg) return false;
    }
    return true;
}

// In a row of alike rooms (a narrow house, a corridor of offices) the first level's capture
// reaches the next room's cross wall: from a start a few decimetres off, the fit runs off or
// slides a room along onto the twin. A reading that ran off or moved the source's centre beyond
// half the capture is read again with half the capture, and that reading is taken when it fits
// closer (its RMSE) on as much shared as a confident pair needs and its tilt agrees with what
// else holds it (rereadTiltAgrees); where nothing holds it, no reading could be taken, so none is
// made. A pair the user laid a metre or more off keeps its first reading: the tight one does not
// reach its place.
void readAgainWithinHalfTheCapture(const Cloud& reference, const Cloud& source, const IcpOptions& opt,
                                   const RegParams& p, IcpResult& icp, std::atomic<bool>& cancel) {
    if (cancel || opt.captureRange < 2.0 * kTightestRereadCaptureM ||
        (icp.ok && icp.centreShift <= 0.5 * opt.captureRange))
        return;
    IcpOptions tight = opt;
    tight.captureRange = 0.5 * opt.captureRange;
    const char* firstReading = icp.ok ? "moved the source's centre beyond half the capture" : "failed";
    if (!somethingHoldsTilt(p)) {
        char line[300];
        std::snprintf(line, sizeof line, "not read again within %.2f m, %s (the first reading %s)\n",
                      tight.captureRange, kNothingHoldsTilt, firstReading);
        icp.log += line;
        return;
    }
    IcpResult again;
    icpRegister(reference.xyz, source.xyz, tight, &again, &cancel);
    const double least = SearchParams().minOverlap;
    std::string tilt;
    const bool closer = again.ok && again.matchedShare >= least && again.structureShare >= least &&
                        (!icp.ok || again.rmse < icp.rmse);
    const bool take = closer && rereadTiltAgrees(again.pose, p, tilt);
    char line[400];
    std::snprintf(line, sizeof line,
                  "read again within %.2f m (the first reading %s): %s, RMSE %.1f mm, overlap %.1f %%%s%s -- %s\n",
                  tight.captureRange, firstReading,
                  again.ok ? "fits" : again.error.c_str(), again.rmse * 1000.0, again.matchedShare * 100.0,
                  tilt.empty() ? "" : ", ", tilt.c_str(),
                  take ? "taken" : closer ? "not taken (its tilt is not held)" : "not taken");
    if (!take) {
        icp.log += line;
        return;
    }
    again.log = icp.log + line + again.log;
    icp = std::move(again);
}

}  // namespace

void levelledIcpRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& p) {
    IcpOptions opt;
    opt.captureRange = p.capture > 0.0 ? p.capture : 2.0;
    opt.iterations = std::max(1, p.icpIterations);
    opt.levelled = p.levelled;
    opt.refineTilt = p.refineTilt;
    opt.maxTiltDeg = p.maxTiltDeg;
    opt.probeTilt = p.probeTilt;
    opt.yawSearchDeg = p.yawSearchDeg;
    opt.maxTurnDeg = p.maxTurnDeg;
    opt.fitRangeScale = p.fitRangeScale;
    opt.robustFinish = p.robustFinish;
    opt.twoSidedFinish = p.twoSidedFinish;
    opt.scalePivotRef = p.scalePivotRef;
    opt.scalePivotSrc = p.scalePivotSrc;
    // Without a station the normals face the estimated scanners: a wall seen from a room and
    // from the street is then two faces a wall's thickness apart, not one the pair may close up.
    opt.referenceStation = p.hasStationRef ? p.stationRef : p.scalePivotRef;
    opt.sourceStation = p.hasStationSrc ? p.stationSrc : p.scalePivotSrc;
    IcpResult icp;
    icpRegister(reference.xyz, source.xyz, opt, &icp, &job.cancel);
    readAgainWithinHalfTheCapture(reference, source, opt, p, icp, job.cancel);
    // A pair that shares too little at the gate (its overlap or its structure below the 5 % of
    // confidence) overlaps where one scan holds the other's surfaces sparsely (a doorway and its
    // yard): read again with the normals reaching further (RegParams::normalReach). A pair that
    // holds from its dense parts keeps that reading: a robot scanner's sparse far walls, given
    // normals, pull its tilt off.
    const double least = SearchParams().minOverlap;
    if (p.normalReach > 1.0 && !job.cancel &&
        (!icp.ok || icp.matchedShare < least || icp.structureShare < least)) {
        IcpOptions wide = opt;
        wide.normalReach = p.normalReach;
        IcpResult again;
        icpRegister(reference.xyz, source.xyz, wide, &again, &job.cancel);
        if (again.ok) {
            again.log = icp.log + "read again with the normals of sparse surfaces (too little shared at the gate):\n" +
                        again.log;
            icp = std::move(again);
        }
    }

    double fsRef = -1.0, fsSrc = -1.0;
    if (icp.ok && p.panoramaCheck && p.hasStationRef && p.hasStationSrc && !job.cancel) {
        const SearchParams sp;
        RangePanorama panRef, panSrc;
        panRef.buildForScan(reference.xyz, p.stationRef, sp.panoramaCellDeg, uint64_t(sp.panoramaPoints));
        panSrc.buildForScan(source.xyz, p.stationSrc, sp.panoramaCellDeg, uint64_t(sp.panoramaPoints));
        const uint64_t samples = uint64_t(sp.freeSpaceSamples);
        fsRef = panRef
                    .freeSpaceViolation(source.xyz, icp.pose, sp.freeSpaceAbsMargin, sp.freeSpaceRelMargin,
                                        samples)
                    .fraction;
        fsSrc = panSrc
                    .freeSpaceViolation(reference.xyz, glm::inverse(icp.pose), sp.freeSpaceAbsMargin,
                                        sp.freeSpaceRelMargin, samples)
                    .fraction;
    }

    std::lock_guard<std::mutex> lock(job.mutex);
    RegResult& r = job.result;
    r.yawStartDeg = icp.yawStartDeg;
    r.ranOff = icp.ranOff;
    r.stretchBeyond = icp.stretchBeyond;
    if (job.cancel) {
        r.error = "cancelled";
    } else if (!icp.ok) {
        r.error = icp.error.empty() ? "no pose" : icp.error;
        r.rotationDeg = icp.turnedDeg;
    } else {
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) r.rotation[size_t(row * 3 + col)] = icp.pose[col][row];
            r.translation[size_t(row)] = icp.pose[3][row];
        }
        r.ok = true;
        r.margin = 1.0;
        r.hasStructure = true;
        r.rmse = icp.rmse;
        r.fitness = icp.matchedShare;
        r.structure = icp.structureShare;
        r.condT = icp.condT;
        r.condR = icp.condR;
        r.information = icp.information;
        r.matched = icp.matched;
        r.structureMatched = icp.structureMatched;
        r.evalPoints = icp.evalPoints;
        r.colour = icp.colourAll;
        r.rotationDeg = icp.turnedDeg;
        r.translationM = icp.centreShift;
        r.freeSpaceRef = fsRef;
        r.freeSpaceSrc = fsSrc;
        r.violation = std::max(fsRef, fsSrc);
        r.tiltDeg = icp.tiltDeg;
        r.tiltRmseLevelled = icp.tiltRmseLevelled;
        r.tiltRmseFree = icp.tiltRmseFree;
        if (std::isfinite(opt.referenceStation.x) && std::isfinite(opt.sourceStation.x) && icp.matched > 0)
            r.backToBack = double(icp.opposed) / double(icp.matched);
        // Thirty matched points make a pose, not a trusted one.
        std::string why;
        r.confident = regPoseConfident(r, &why);
        if (!r.confident) icp.log += "low confidence -- check this alignment by eye (" + why + ")\n";
        RegResult onSurface = r;
        onSurface.fitness = std::max(r.fitness, icp.surfaceShare);
        r.confidentOnSurface = regPoseConfident(onSurface, nullptr);
    }
    r.text = icp.log;
    if (!icp.log.empty() && job.log.size() < kRegLogLines) job.log.push_back(icp.log);
}

void cloudMatchRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& p) {
    CloudMatchOptions o;
    o.coarseVoxel = p.matchVoxel;
    o.targetKeypoints = 4000;
    o.normalNeighbours = 24;
    o.fpfhNeighbours = 40;
    o.ransacIterations = 250000;
    o.ransacRetries = 1;
    o.inlierDistance = 0.0;
    o.icpIterations = std::max(1, p.icpIterations);
    o.icpMaxPoints = 40000;
    o.runCoarse = p.coarse;
    o.runFine = p.fine;
    o.freeSpaceCheck = p.freeSpaceCheck;
    o.freeSpaceGate = 0.1;
    o.levelled = p.levelled;
    o.verticalTolerance = 0.0;
    o.cancelFlag = &job.cancel;

    // The free-space grids, the floor search and the normals take each cloud's origin as its
    // scanner: a cloud with a known station is moved so that the station is its origin, the
    // match starts from where the clouds stand and its pose is carried back.
    const glm::dvec3 offRef = p.hasStationRef ? p.stationRef : glm::dvec3(0.0);
    const glm::dvec3 offSrc = p.hasStationSrc ? p.stationSrc : glm::dvec3(0.0);
    Cloud movedRef, movedSrc;
    auto moved = [](const Cloud& c, const glm::dvec3& off, Cloud& out) -> const Cloud& {
        if (off == glm::dvec3(0.0)) return c;
        out.xyz.resize(c.xyz.size());
        for (size_t i = 0; i + 2 < c.xyz.size(); i += 3)
            for (int k = 0; k < 3; ++k) out.xyz[i + size_t(k)] = float(double(c.xyz[i + size_t(k)]) - off[k]);
        return out;
    };
    const Cloud& ref = moved(reference, offRef, movedRef);
    const Cloud& src = moved(source, offSrc, movedSrc);
    for (int k = 0; k < 3; ++k) o.initialPose.t[k] = offSrc[k] - offRef[k];

    CloudMatchResult m;
    std::string failure;
    std::string lastWarning;
    try {
        m = cloudMatch(ref, src, o, [&job, &lastWarning](const char* line) {
            if (line[0] == '!') lastWarning = line + 1 + (line[1] == ' ');
            job.engineLine(line);
        });
    } catch (const std::bad_alloc&) {
        failure = "registration failed: out of memory";
    } catch (const std::exception& e) {
        failure = *e.what() ? std::string("registration failed: ") + e.what() : "registration failed";
    } catch (...) {
        failure = "registration failed";
    }
    // Back to the common frame: x -> P'(x - sSrc) + sRef.
    RigidPose pose = m.pose;
    for (int k = 0; k < 3; ++k)
        pose.t[k] += offRef[k] - (pose.r[k * 3] * offSrc[0] + pose.r[k * 3 + 1] * offSrc[1] + pose.r[k * 3 + 2] * offSrc[2]);

    std::lock_guard<std::mutex> lock(job.mutex);
    RegResult& r = job.result;
    if (!failure.empty()) {
        r.error = failure;
    } else if (job.cancel) {
        r.error = "cancelled";
    } else if (!m.done) {
        // The match gave up before a verdict: its reason, not a silent empty result.
        r.error = lastWarning.empty() ? "registration failed" : "registration failed: " + lastWarning;
    } else {
        for (int k = 0; k < 9; ++k) r.rotation[size_t(k)] = pose.r[k];
        for (int k = 0; k < 3; ++k) r.translation[size_t(k)] = pose.t[k];
        r.ok = m.done;
        r.confident = m.confident;
        r.rmse = m.rmse;
        r.fitness = m.overlap;
        r.margin = m.margin;
        r.violation = m.violation;
        r.stretchBeyond = m.stretchBeyond;
        r.rotationDeg = poseAngleDeg(pose);
        r.translationM = std::sqrt(pose.t[0] * pose.t[0] + pose.t[1] * pose.t[1] + pose.t[2] * pose.t[2]);
    }
}

void landGlobalSearch(RegJob& job, bool searched, const std::vector<BlockResult>& results, const BlockReport& report,
                      int32_t referenceClass, int32_t sourceClass) {
    std::string reason = searched ? "no pose passed the gates"
                                  : (report.error.empty() ? "the global search failed" : report.error);
    bool confident = true;
    std::vector<RegCandidate> candidates;
    std::vector<char> chosen;  // the pose the search itself settled on for its pair
    for (const BlockResult& r : results) {
        if (r.hypotheses.empty()) {
            if (!r.text.empty()) reason = r.text;
            continue;
        }
        confident = r.ok;
        reason = r.ok ? std::string() : r.text;
        bool found = false;
        for (const PoseHypothesis& h : r.hypotheses) {
            RegCandidate c;
            // Every candidate carries the source (cloud 1) onto the reference (cloud 0).
            c.pose = r.a != 0 ? glm::inverse(h.pose) : h.pose;
            c.icp = h.icp;
            c.freeSpaceRef = h.freeSpace[1];
            c.freeSpaceSrc = h.freeSpace[2];
            candidates.push_back(std::move(c));
            const bool mine = !found && h.startIndex == r.startIndex && h.pose == r.pose;
            chosen.push_back(mine);
            found = found || mine;
        }
    }
    // The search's own choice leads (a turned twin of a room may fit with a lower RMSE; the
    // search weighed structure and rivals to reject it); the rest follow by RMSE.
    std::vector<size_t> order(candidates.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        if (chosen[x] != chosen[y]) return chosen[x] > chosen[y];
        return candidates[x].icp.rmse < candidates[y].icp.rmse;
    });
    {
        std::vector<RegCandidate> sorted;
        for (size_t i : order) sorted.push_back(std::move(candidates[i]));
        candidates = std::move(sorted);
    }

    std::lock_guard<std::mutex> lock(job.mutex);
    char line[240];
    std::snprintf(line, sizeof line, "global search: %s / %s scans, %zu pose%s passed the gates",
                  sceneClassName(referenceClass), sceneClassName(sourceClass), candidates.size(),
                  candidates.size() == 1 ? "" : "s");
    if (job.log.size() < kRegLogLines) job.log.push_back(line);
    RegResult& out = job.result;
    if (job.cancel) {
        out.error = "cancelled";
        return;
    }
    if (candidates.empty()) {
        out.error = reason;
        return;
    }
    const RegCandidate& best = candidates[0];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out.rotation[size_t(row * 3 + col)] = best.pose[col][row];
        out.translation[size_t(row)] = best.pose[3][row];
    }
    const IcpResult& icp = best.icp;
    out.ok = true;
    out.confident = confident;
    out.rmse = icp.rmse;
    out.fitness = icp.matchedShare;
    out.structure = icp.structureShare;
    out.hasStructure = true;
    out.condT = icp.condT;
    out.condR = icp.condR;
    out.information = icp.information;
    out.matched = icp.matched;
    out.structureMatched = icp.structureMatched;
    out.evalPoints = icp.evalPoints;
    out.colour = icp.colourAll;
    out.rotationDeg = icp.turnedDeg;
    out.translationM = icp.centreShift;
    out.freeSpaceRef = best.freeSpaceRef;
    out.freeSpaceSrc = best.freeSpaceSrc;
    out.violation = std::max(best.freeSpaceRef, best.freeSpaceSrc);
    const double bestRmse = std::max(icp.rmse, 1e-9);
    out.margin =
        candidates.size() == 1 ? 1.0 : std::clamp(candidates[1].icp.rmse / bestRmse - 1.0, 0.0, 1.0);
    std::snprintf(line, sizeof line, "best: fit %.0f%%, structure %.0f%%, RMSE %.1f cm%s%s", icp.matchedShare * 100.0,
                  icp.structureShare * 100.0, icp.rmse * 100.0, confident ? "" : " -- NOT accepted by the search: ",
                  confident ? "" : reason.c_str());
    if (job.log.size() < kRegLogLines) job.log.push_back(line);
    for (size_t i = 1; i <= 5 && i < candidates.size(); ++i) {
        const IcpResult& c = candidates[i].icp;
        std::snprintf(line, sizeof line, "runner-up %zu: fit %.0f%%, structure %.0f%%, RMSE %.1f cm (%.0f%% worse)", i,
                      c.matchedShare * 100.0, c.structureShare * 100.0, c.rmse * 100.0,
                      (c.rmse / bestRmse - 1.0) * 100.0);
        if (job.log.size() < kRegLogLines) job.log.push_back(line);
    }
}

void globalSearchRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& p) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<BlockCloud> clouds(2);
    clouds[0].points = &reference.xyz;
    clouds[1].points = &source.xyz;
    clouds[0].station = p.hasStationRef ? std::array<double, 3>{p.stationRef.x, p.stationRef.y, p.stationRef.z}
                                        : std::array<double, 3>{nan, nan, nan};
    clouds[1].station = p.hasStationSrc ? std::array<double, 3>{p.stationSrc.x, p.stationSrc.y, p.stationSrc.z}
                                        : std::array<double, 3>{nan, nan, nan};
    // Each scene is described around its scanner; without one, around its origin.
    SceneDescriptor ref, src;
    const glm::dvec3 origin(0.0);
    describeScene(ref, reference.xyz, p.hasStationRef ? &p.stationRef : &origin);
    describeScene(src, source.xyz, p.hasStationSrc ? &p.stationSrc : &origin);
    SearchParams sp = searchParamsFor(ref.sceneClass == src.sceneClass ? ref.sceneClass : 0);
    const unsigned hw = unsigned(platform::usableCores());
    sp.threads = int32_t(hw > 1 ? hw - 1 : 1);
    sp.pairsPerCloud = 1;
    sp.startsTried = 20;
    std::vector<BlockResult> results;
    BlockReport report;
    const bool searched = blockSearch(clouds, sp, &job.cancel, &job.progress, &results, &report);
    landGlobalSearch(job, searched, results, report, ref.sceneClass, src.sceneClass);
}

RegRoad chooseRoad(const RegParams& params) {
    if (params.globalSearch) return globalSearchRoad;
    if (params.levelledIcp) return levelledIcpRoad;
    return cloudMatchRoad;
}

void runRegJob(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params,
               RegRoad road) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        road(job, reference, source, params);
    } catch (const std::bad_alloc&) {
        regroads::failJob(job, "out of memory");
    } catch (const std::exception& e) {
        regroads::failJob(job, e.what());
    } catch (...) {
        regroads::failJob(job, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.result.seconds =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                       .count()) /
            1e9;
    }
    job.progress = 1.0f;
    job.running = false;
    job.resultReady = true;
}

}  // namespace tolm
