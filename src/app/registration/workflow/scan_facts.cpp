// A scan's facts read off its sample (see the header).
#include "registration/workflow/scan_facts.h"

#include "registration/engines/pair_candidates.h"
#include "registration/engines/scene_descriptor.h"

namespace tolm {

glm::dvec3 scannerAtOriginOf(const std::vector<float>& xyz, const glm::dvec3& origin, const glm::dvec3& station) {
    // All three coordinates become NaN, so callers need to test x alone.
    return scannerClearlyAt(xyz, origin, station) ? origin : glm::dvec3(std::nan(""));
}

int kindWhereSearchStandsIt(const std::vector<float>& xyz, const glm::dvec3& station, const glm::dvec3& scanner) {
    const glm::dvec3 at = std::isfinite(scanner.x) ? scanner : station;
    // Neither a scanner nor a floor spot is known, so the kind stays 0 and no scene is described.
    if (!std::isfinite(at.x)) return 0;
    SceneDescriptor d;
    return describeScene(d, xyz, &at)->sceneClass;
}

ScanFactsSeen scanFactsSeen(const std::vector<float>& xyz, const glm::dvec3* fileStation, const glm::dvec3& fileOrigin,
                            bool judgeWhereStood) {
    ScanFactsSeen f;
    // A file station settles the matter: scanner stays NaN and kindWhereStood stays 0, whatever
    // judgeWhereStood says.
    if (fileStation) {
        f.station = *fileStation;
        SceneDescriptor d;
        describeScene(d, xyz, fileStation);
        f.detected = d.sceneClass;
        return f;
    }
    const glm::dvec3 spot = estimateFloorSpot(xyz);
    // Without a floor spot both station and scanner stay NaN, and the judgement below then gives
    // 0.
    if (std::isfinite(spot.x)) {
        f.station = spot + glm::dvec3(0.0, 0.0, kScannerAboveFloorSpot);
        f.scanner = scannerAtOriginOf(xyz, fileOrigin, f.station);
    }
    if (judgeWhereStood) f.kindWhereStood = kindWhereSearchStandsIt(xyz, f.station, f.scanner);
    return f;
}

}  // namespace tolm
