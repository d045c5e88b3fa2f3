#include "registration/engines/reg_roads.h"

#include <chrono>
#include <exception>
#include <string>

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

RegRoad chooseRoad(const RegParams& params) {
    if (params.globalSearch)
        return [](RegJob& job, const Cloud&, const Cloud&, const RegParams&) {
            regroads::notBuilt(job, "the global-search road is not built yet");
        };
    if (params.levelledIcp) return levelledIcpRoad;
    return [](RegJob& job, const Cloud&, const Cloud&, const RegParams&) {
        regroads::notBuilt(job, "the CLOUD_MATCH road is not built yet");
    };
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
