// The feature side of the feature-based match: keypoint normals, 33-bin FPFH descriptors and
// the pairing of source and reference keypoints by nearest descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct KdTree;

constexpr int kFpfhBins = 33;

// Normal of every point from its k nearest (k at least 4), turned towards viewpoint; (0, 0, 1)
// with fewer than 3 neighbours.
void kdNormals(const std::vector<float>& points, const KdTree& tree, int k, const glm::dvec3& viewpoint,
               std::vector<float>& normals);


// FPFH descriptors (33 floats a keypoint, three groups of 11 bins each summing to 100 or 0).
void computeFpfh(const std::vector<float>& keypoints, const std::vector<float>& normals, const KdTree& tree, int k,
                 std::vector<float>& descriptors);

// For queries [begin, end): the index of the nearest candidate descriptor (squared distance over
// the 33 bins, ties to the lower index), -1 without candidates. Reads the cancel flag every 64
// queries and stops when it is set (false).
bool nearestDescriptors(const std::vector<float>& queries, const std::vector<float>& candidates, int32_t begin,
                        int32_t end, int32_t* nearest, const std::atomic<bool>* cancel);

// Mutual nearest-descriptor pairs (source index, reference index) in increasing source order;
// fewer than 12: every source keypoint with a nearest reference instead, and oneWay is set.
// False when cancelled.
bool featureCorrespondences(const std::vector<float>& srcDesc, const std::vector<float>& refDesc,
                            std::vector<int32_t>& srcIdx, std::vector<int32_t>& refIdx, bool& oneWay,
                            const std::atomic<bool>* cancel);

}  // namespace tolm
