// Per-point support of the registration engines over float x, y, z arrays: normals by PCA
// within a radius, nearest distances to another cloud and voxel thinning under a cap.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "registration/engines/voxel_hash.h"

namespace tolm {

// One normal per point (three floats) from the neighbours within radius, found through a
// hash built on the same points; (0, 0, 1) with 4 neighbours or fewer. The sign is whatever
// the iteration gives: callers orient it. sparseZero: (0, 0, 0) instead for those points, for
// callers that must tell "no normal" from "level".
void estimateNormals(const std::vector<float>& pts, const VoxelHash& hash, double radius,
                     std::vector<float>& normals, bool sparseZero = false);

// One distance per point to the nearest point of the hash within radius, -1 when none (or
// when x is NaN). A set cancel flag stops each worker at its next multiple of 4096 points.
void nearestDistances(const std::vector<float>& pts, const VoxelHash& hash, double radius,
                      std::vector<float>& out, const std::atomic<bool>* cancel);

// Indices of one point per voxel under a cap, the same points in the same order whatever
// order pts comes in: about three times the cap drawn by each point's own draw (pointDraw), in
// each voxel the drawn point whose draw is lowest (ties: the smaller x, y, z), never one chosen
// for where it lies in the voxel, over the cap the voxels whose keys draw lowest; in voxel-key
// order.
void voxelDownsampleIndices(const std::vector<float>& pts, double voxel, uint64_t cap,
                            std::vector<uint32_t>& out);

// The picked points' x, y, z.
void voxelDownsample(const std::vector<float>& pts, double voxel, uint64_t cap, std::vector<float>& out);

// The same, carrying one byte per point (0 where the byte array is short); between equal
// points the smaller byte stands for the voxel.
void voxelDownsampleTagged(const std::vector<float>& pts, const std::vector<uint8_t>& tags, double voxel,
                           uint64_t cap, std::vector<float>& out, std::vector<uint8_t>& outTags);

}  // namespace tolm
