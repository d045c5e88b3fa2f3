// Which clouds of a scan job should be registered together: shared occupied voxels between
// clouds whose estimated stations are not too far apart, each cloud keeping its best partners.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct PairCloud {
    uint64_t id = 0;         // not read here
    std::vector<float> xyz;  // x, y, z a point, in the common frame of all clouds
};

struct PairSearchParams {
    double voxel = 1.0;           // 0.05 or less means 0.05
    double minOverlap = 0.1;      // least shared fraction of the smaller cloud's voxels
    double maxStationDist = 15.0; // 0 or less: no limit
    int32_t partners = 6;         // best pairs each cloud keeps (at least 1)
    double spacingFactor = 2.5;   // raise the limit to this times the median station spacing
    int32_t minPartners = 2;      // a cloud with fewer kept pairs takes pairs from the wider band
    const std::vector<int32_t>* classes = nullptr;  // scene class per cloud, -1 none; may be null
};

struct PairCandidate {
    int32_t a = 0;  // a < b
    int32_t b = 0;
    double overlap = 0.0;
    double stationDist = 0.0;  // 0 when either station is missing
};

// The estimated station is the densest spot of a scan's floor, where the scanner's own
// footprint lies; the scanner stood above it at about a tripod's height.
constexpr double kScannerAboveFloorSpot = 1.5;

// That floor spot of one scan (x, y, z a point); NaN when the scan has no point.
glm::dvec3 estimateFloorSpot(const std::vector<float>& xyz);

// Whether the scan's own points put its scanner at `candidate` rather than at `estimate`: seen
// from the place a scanner stood none of its points hides behind another, so the place whose
// panorama hides clearly fewer of them (by three standard errors) is the scanner's. A scan kept
// in its scanner's own coordinates has it at the file's origin, a guess from the floor does not
// know the tripod's height. False when either place is not finite or the scan too small to tell.
bool scannerClearlyAt(const std::vector<float>& xyz, const glm::dvec3& candidate, const glm::dvec3& estimate);

// Proposes pairs, largest overlap first (out is replaced). stations (may be null) receives
// each cloud's estimated station (NaN when none); limit (may be null) the station distance
// limit in force.
void findPairCandidates(const std::vector<PairCloud>& clouds, const PairSearchParams& params,
                        std::vector<PairCandidate>& out, std::vector<glm::dvec3>* stations, double* limit);

}  // namespace tolm
