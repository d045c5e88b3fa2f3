// The small shared tools of the feature-based match: measuring a cloud, thinning and cleaning
// it, moving it, rigid pose arithmetic and the match's log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tolm {

struct KdTree;

// A rigid transform: rotation row by row, then translation; a point p goes to R p + t.
struct RigidPose {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};
};

// printf into a 512-byte line (cut at 511 characters) handed to log; nothing when log is empty.
void logLine(const std::function<void(const char*)>& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Median distance from a sample of up to 3000 points to their nearest other point (0.01 for
// fewer than 32 points or no answer, at least 0.0001).
double medianSpacing(const std::vector<float>& points, const KdTree& tree);

// Length of the vector of the per-axis 3rd..97th percentile spans (1.0 below 32 points, at
// least 0.001).
double robustExtent(const std::vector<float>& points);

// The points whose voxel (edge cell) holds at least minCount points, in input order; returns
// their count. Voxels are keyed by their whole cell coordinates, so far cells never merge.
size_t dropSparseVoxels(const std::vector<float>& in, double cell, int minCount, std::vector<float>& out);

// One centroid per occupied voxel of edge cell, in the order of each voxel's first point; a copy
// for cell <= 0.
void voxelCentroids(const std::vector<float>& in, double cell, std::vector<float>& out);

// voxelCentroids on a grid turned off the axes so that no level or plumb surface lies along a
// lattice plane of low index: such a surface's centroids would all sit off it the same way.
void obliqueVoxelCentroids(const std::vector<float>& in, double cell, std::vector<float>& out);

// Every max(1, step)-th point, in order.
void strideSample(const std::vector<float>& in, int step, std::vector<float>& out);

// Every point moved by pose (in double, stored as float).
void transformPoints(const std::vector<float>& in, const RigidPose& pose, std::vector<float>& out);

// out = a x b: b first, then a.
void composePose(RigidPose& out, const RigidPose& a, const RigidPose& b);
void invertPose(const RigidPose& pose, RigidPose& out);

// Rotation (row-major) of a rotation vector (radians): Rodrigues, first order below 1e-12.
void poseRotationFromVector(const double w[3], double rot[9]);

// Both the rotation angle between a and b and the distance of their translations are
// strictly below the limits.
bool posesClose(const RigidPose& a, const RigidPose& b, double maxAngle, double maxDistance);

// Rotation angle of a pose in degrees.
double poseAngleDeg(const RigidPose& pose);

// The rotation angle (degrees) that turns a's rotation into b's, and the distance of their
// translations.
double poseAngleBetweenDeg(const RigidPose& a, const RigidPose& b);
double poseShiftBetween(const RigidPose& a, const RigidPose& b);

// A range scale further off than this between two scans is no scanner's error but a poorly
// held fit (a narrow overlap where the stretch and the shift trade off): fitted rigid then.
constexpr double kMaxRangeStretch = 0.005;

// A fitted range scale stands only where it lies this many of its standard errors from none
// (two-sided 5 %): within one, a scale of the wrong sign was read about one pair in six, and
// where the view barely holds the scale apart from the shift it then lays the pair worse than
// the rigid fit.
constexpr double kRangeStretchSignificance = 1.96;

// The pose halfway between a and b: halfway along the turn from a's rotation to b's, at the
// mean of the translations. For two fits of one pose, not for poses half a turn apart.
void midPose(const RigidPose& a, const RigidPose& b, RigidPose& out);

// Applies pose to one point (double in, double out).
inline void applyPose(const RigidPose& p, double x, double y, double z, double out[3]) {
    out[0] = p.r[0] * x + p.r[1] * y + p.r[2] * z + p.t[0];
    out[1] = p.r[3] * x + p.r[4] * y + p.r[5] * z + p.t[1];
    out[2] = p.r[6] * x + p.r[7] * y + p.r[8] * z + p.t[2];
}

}  // namespace tolm
