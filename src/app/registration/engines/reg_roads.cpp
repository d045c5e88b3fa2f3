#include "registration/engines/reg_roads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "registration/engines/cloud_match.h"
#include "registration/engines/icp.h"
#include "registration/engines/range_panorama.h"
#include "registration/engines/search_params.h"

namespace tolm {

namespace regroads {

// A road not built yet answers so, as a failed registration.
void notBuilt(RegJob& job, const char* what) {
    std::lock_guard<std::mutex> lock(job.mutex);
    job.result.error = what;
}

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
    if (why) *why = reasons;
    return reasons.empty();
}

void levelledIcpRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& p) {
    IcpOptions opt;
    opt.captureRange = p.capture > 0.0 ? p.capture : 2.0;
    opt.iterations = std::max(1, p.icpIterations);
    opt.levelled = p.levelled;
    opt.refineTilt = p.refineTilt;
    opt.yawSearchDeg = p.yawSearchDeg;
    opt.maxTurnDeg = p.maxTurnDeg;
    if (p.hasStationRef) opt.referenceStation = p.stationRef;
    if (p.hasStationSrc) opt.sourceStation = p.stationSrc;
    IcpResult icp;
    icpRegister(reference.xyz, source.xyz, opt, &icp, &job.cancel);

    double fsRef = -1.0, fsSrc = -1.0;
    if (icp.ok && p.panoramaCheck && p.hasStationRef && p.hasStationSrc && !job.cancel) {
        const SearchParams sp;
        RangePanorama panRef, panSrc;
        panRef.buildFromPoints(reference.xyz, &p.stationRef, sp.panoramaCellDeg, uint64_t(sp.panoramaPoints));
        panSrc.buildFromPoints(source.xyz, &p.stationSrc, sp.panoramaCellDeg, uint64_t(sp.panoramaPoints));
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
        r.colour = icp.colourAll;
        r.rotationDeg = icp.turnedDeg;
        r.translationM = icp.centreShift;
        r.freeSpaceRef = fsRef;
        r.freeSpaceSrc = fsSrc;
        r.violation = std::max(fsRef, fsSrc);
        // Thirty matched points make a pose, not a trusted one.
        std::string why;
        r.confident = regPoseConfident(r, &why);
        if (!r.confident) icp.log += "low confidence -- check this alignment by eye (" + why + ")\n";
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
        r.rotationDeg = poseAngleDeg(pose);
        r.translationM = std::sqrt(pose.t[0] * pose.t[0] + pose.t[1] * pose.t[1] + pose.t[2] * pose.t[2]);
    }
}

RegRoad chooseRoad(const RegParams& params) {
    if (params.globalSearch)
        return [](RegJob& job, const Cloud&, const Cloud&, const RegParams&) {
            regroads::notBuilt(job, "the global-search road is not built yet");
        };
    if (params.levelledIcp) return levelledIcpRoad;
    return cloudMatchRoad;
}

void runRegJob(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params,
               RegRoad road) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        road(job, reference, source, params);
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
