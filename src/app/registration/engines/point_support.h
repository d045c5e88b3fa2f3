// Per-point support of the registration engines over float x, y, z arrays: normals by PCA
// within a radius, nearest distances to another cloud and voxel thinning under a cap.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "registration/engines/voxel_hash.h"

namespace tolm {

// A patch widened beyond the normal radius is a plane when its smallest spread (eigenvalue of
// its scatter) is at most this share of the middle one: its points lie within about a fifth of
// its narrower extent of one plane. A robot scanner's far points a metre apart may lie along one
// scan line, whose two smaller spreads are alike; a corner's or a bush's smallest is no small
// share of the middle either.
inline constexpr double kWidePatchPlane = 0.05;

// One normal per point (three floats) from the neighbours within radius, found through a
// hash built on the same points; (0, 0, 1) with 4 neighbours or fewer. The sign is whatever
// the iteration gives: callers orient it. sparseZero: (0, 0, 0) instead for those points, for
// callers that must tell "no normal" from "level". reach above 1: a point with too few
// neighbours looks again at twice the radius, and so on up to reach times it, before it is
// given none (a scan's points thin with range: at a few tens of thousands of points a scan,
// the walls a yard scan sees 15 m off hold a point every 25-40 cm). doublings, when given: per
// point, how many times the radius was doubled for the normal it got (0 for a point with none).
// A widened patch gives a normal only where it is a plane (kWidePatchPlane).
void estimateNormals(const std::vector<float>& pts, const VoxelHash& hash, double radius,
                     std::vector<float>& normals, bool sparseZero = false, double reach = 1.0,
                     std::vector<uint8_t>* doublings = nullptr);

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
