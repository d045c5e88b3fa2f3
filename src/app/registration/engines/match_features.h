// The feature side of the feature-based match: keypoint normals, 33-bin FPFH descriptors and
// the pairing of source and reference keypoints by nearest descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct KdTree;

constexpr int kFpfhBins = 33;

// Normal of every point from its k nearest (k at least 4), turned towards viewpoint; (0, 0, 1)
// with fewer than 3 neighbours.
void kdNormals(const std::vector<float>& points, const KdTree& tree, int k, const glm::dvec3& viewpoint,
               std::vector<float>& normals);

// kdNormals' normal of point i alone (k at least 1); idx and d2 hold k entries, out 3 floats.
void kdPointNormal(const float* points, const KdTree& tree, int k, const glm::dvec3& viewpoint, int64_t i, int* idx,
                   float* d2, float* out);

// The normals of a reference cloud of which an ICP meets only part (a fine level's points
// far outside the overlap never need one): each computed on first use, the same value
// kdNormals gives, and kept. get may be called from several threads at once.
class LazyNormals {
public:
    static constexpr int kMaxK = 64;  // neighbour scratch on the stack up to this k
    // points and tree must outlive the normals; k below 4 is taken as 4, as kdNormals does.
    void reset(const std::vector<float>& points, const KdTree& tree, int k, const glm::dvec3& viewpoint);
    void get(int32_t i, float* out) const;  // (0, 0, 1) for an index outside the cloud
    size_t size() const { return size_; }
    size_t computed() const;  // how many are kept (for tests)

private:
    const std::vector<float>* points_ = nullptr;
    const KdTree* tree_ = nullptr;
    int k_ = 24;
    glm::dvec3 viewpoint_{0.0};
    size_t size_ = 0;
    mutable std::vector<float> normals_;
    mutable std::unique_ptr<std::atomic<uint8_t>[]> state_;  // 0 none, 1 being kept, 2 kept
};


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
