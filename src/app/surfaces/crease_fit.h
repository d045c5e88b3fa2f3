// The crease fit behind "Place at" Eigenvalue, Edges and Edges V2: samples move onto the
// principal plane of their 3x3 neighbourhood, or onto the line where two planar halves meet.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "surfaces/plane_fit.h"

namespace tolm {

// Counters the crease workers share with the job's thread.
struct CreaseCounters {
    std::atomic<uint64_t> processed{0};
    std::atomic<uint32_t> rim{0};
    std::atomic<uint64_t> finished{0};
    uint64_t total = 0;  // output samples of the whole pass
};

struct CreaseMode {
    bool eigenvalue = false;  // place-at Eigenvalue
    bool v2 = false;          // place-at Edges V2; both clear: Edges
};

void creaseFit(const FitInput& in, CreaseMode mode, CreaseCounters& counters, std::vector<ResPoint>& out,
               size_t begin, size_t end);

// Mean and covariance (divided by the count) of the listed points; with a mask only those of
// the given side. Returns the count; 0 leaves the outputs untouched.
size_t neighbourhoodCovariance(const OctreePoint* points, const std::vector<uint32_t>& list,
                               const std::vector<uint8_t>* mask, uint8_t side, glm::dvec3& mean,
                               double cov[6]);

struct TwoPlanes {
    glm::dvec3 normalA, normalB;
    glm::dvec3 pointA, pointB;
    double variationA = 1.0, variationB = 1.0;
    double residual = 0.0;
};

// Splits the neighbourhood by the sign of (q - mean) . split and refines the two sides as
// planes; false when a side ever has fewer than 4 points.
bool fitTwoPlanes(const OctreePoint* points, const std::vector<uint32_t>& list, const glm::dvec3& mean,
                  const glm::dvec3& split, std::vector<uint8_t>& sideMask, TwoPlanes& out);

// Robust plane of the neighbourhood points within 2 s of the reference height, evaluated at
// the cell centre c and clamped to the band's height range.
bool bandRefit(const std::vector<uint32_t>& list, const OctreePoint* points, const GridFrame& f,
               const glm::vec3& c, float refHeight, float& heightOut);

// Moves p onto the plane (P, N) along the vertical through c; false when the plane is too steep
// or the height would jump more than 3 cells.
bool placeOnPlane(const glm::dvec3& P, const glm::dvec3& N, const GridFrame& f, const glm::vec3& c, float hp,
                  float lowest, float highest, ResPoint& p);

}  // namespace tolm
