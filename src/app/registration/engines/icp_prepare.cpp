/*
 * Turns a point cloud into the coarse-to-fine levels that an ICP run works through, plus one level
 * for evaluation. icpPrepare asks icpSchedule for the voxel and gate of each level, builds one
 * thinned sample with normals per distinct voxel size, then lets fillLevel tie each level to its
 * sample by index and build its hash. Samples must therefore all exist before the first level is
 * filled. A failure leaves a message in out.error and returns early.
 */
#include <algorithm>
#include <cmath>

#include "registration/engines/icp_types.h"
#include "registration/engines/point_support.h"

namespace tolm {

// Halves voxel and gate from level to level until the fine voxel is reached. With captureRange
// 1.0, fineVoxel 0.05, evalGate 0.05, the loop gives voxel/gate pairs 0.2/1.0, 0.1/0.5 and
// 0.05/0.25; the closing gate is 0.1, and as 0.25 > 0.12 a fourth level 0.05/0.1 follows.
void icpSchedule(const IcpOptions& opt, std::vector<IcpLevelSpec>& levels, IcpLevelSpec& eval) {
    levels.clear();
    double gate = std::max(opt.captureRange, 0.05);
    const double fine = std::max(opt.fineVoxel, 0.01);
    double voxel = std::max(gate / 5.0, fine);
    for (int counter = 0;;) {
        // Under refineTilt only the levels with a gate wider than refineTiltGate stay levelled;
        // the tighter ones release the tilt.
        levels.push_back(IcpLevelSpec{voxel, gate, std::max(1.01 * gate, voxel),
                                      opt.levelled && (!opt.refineTilt || gate > opt.refineTiltGate)});
        // The 0.1 % tolerance keeps a voxel that is fine but for rounding from adding another
        // level.
        if (1.001 * fine >= voxel) break;
        voxel = std::max(voxel / 2.0, fine);
        ++counter;
        // The gate never falls below three voxels, however far it has been halved.
        gate = std::max(gate / 2.0, 3.0 * voxel);
        // Caps the loop at eight levels, even if the fine voxel has not been reached.
        if (counter == 8) break;
    }
    const double final = std::max(1.5 * fine, 2.0 * opt.evalGate);
    if (levels.back().gate > 1.2 * final)
        levels.push_back(
            IcpLevelSpec{fine, final, std::max(1.01 * final, fine), opt.levelled && !opt.refineTilt});
    // Evaluation uses the fine voxel too, so it needs no sample of its own when a level already
    // has that size. It follows opt.levelled alone, whatever refineTilt says.
    const double g = std::max(opt.evalGate, 0.005);
    eval = IcpLevelSpec{fine, g, std::max(g, fine), opt.levelled};
}

namespace icpprep {

// Thins the points at voxel v, estimates normals within 2.5 v and turns them to the station.
bool buildSample(const std::vector<float>& pts, const std::vector<uint8_t>* grey, double v,
                 const IcpOptions& opt, const glm::dvec3* station, IcpSample& s) {
    // Kept exactly as passed in, because fillLevel finds the sample by comparing voxel sizes for
    // equality.
    s.voxel = v;
    if (grey)
        voxelDownsampleTagged(pts, *grey, v, opt.maxPoints, s.xyz, s.grey);
    else
        voxelDownsample(pts, v, opt.maxPoints, s.xyz);
    const size_t n = s.xyz.size() / 3;
    // Checked before the normals are estimated, and it also keeps n from being zero in the
    // division below.
    if (n < 20) return false;
    s.normalRadius = 2.5 * v;
    VoxelHash hash;
    hash.build(s.xyz, 2.5 * v);
    estimateNormals(s.xyz, hash, s.normalRadius, s.normals, false, opt.normalReach,
                    opt.normalReach > 1.0 ? &s.doublings : nullptr);
    for (size_t i = 0; i < n; ++i) {
        float* m = &s.normals[i * 3];
        if (station) {
            const double toS = (station->x - s.xyz[i * 3]) * m[0] + (station->y - s.xyz[i * 3 + 1]) * m[1] +
                               (station->z - s.xyz[i * 3 + 2]) * m[2];
            // A negative dot product means the normal points away from the station. Without a
            // station the signs stay as estimated.
            if (toS < 0) m[0] = -m[0], m[1] = -m[1], m[2] = -m[2];
        }
        // The absolute value counts floors and ceilings alike, whichever way the normal was
        // turned. The count is added to, so s must arrive fresh.
        if (std::fabs(m[2]) > opt.horizontalNz) ++s.horizontalCount;
    }
    s.horizontalFraction = double(s.horizontalCount) / double(n);
    return true;
}

void fillLevel(const IcpLevelSpec& spec, IcpPrepared& out, IcpLevel& level) {
    level.voxel = spec.voxel;
    level.gate = spec.gate;
    level.radius = spec.radius;
    level.levelled = spec.levelled;
    level.sample = 0;
    for (size_t i = 0; i < out.samples.size(); ++i)
        if (out.samples[i].voxel == spec.voxel) {
            level.sample = int32_t(i);
            break;
        }
    // Each level builds its own hash, even over a shared sample, because the radius differs with
    // the gate.
    level.hash.build(out.samples[size_t(level.sample)].xyz, spec.radius);
}

}  // namespace icpprep

void icpPrepare(const std::vector<float>& pts, const IcpOptions& opt, IcpPrepared& out,
                const std::vector<uint8_t>* grey, const glm::dvec3* station) {
    out = IcpPrepared();
    out.pointCount = pts.size() / 3;
    // A station with a NaN coordinate is treated as absent, so it cannot spoil the normals'
    // orientation.
    const bool known =
        station && !std::isnan(station->x) && !std::isnan(station->y) && !std::isnan(station->z);
    if (out.pointCount < 100) {
        out.error = "too few points to register";
        return;
    }
    std::vector<IcpLevelSpec> specs;
    IcpLevelSpec evalSpec;
    icpSchedule(opt, specs, evalSpec);
    // Levels with the same voxel share one sample; the four levels of the example at icpSchedule
    // and the evaluation need just three.
    std::vector<double> voxels;
    for (const auto& l : specs)
        if (std::find(voxels.begin(), voxels.end(), l.voxel) == voxels.end()) voxels.push_back(l.voxel);
    if (std::find(voxels.begin(), voxels.end(), evalSpec.voxel) == voxels.end())
        voxels.push_back(evalSpec.voxel);

    // A grey array that does not hold one byte a point is ignored.
    const std::vector<uint8_t>* tags = grey && grey->size() == out.pointCount ? grey : nullptr;
    out.samples.resize(voxels.size());
    for (size_t i = 0; i < voxels.size(); ++i) {
        if (!icpprep::buildSample(pts, tags, voxels[i], opt, known ? station : nullptr, out.samples[i])) {
            // One failed size drops the samples already built, so no partial set is left behind.
            out.samples.clear();
            out.error = "too few points after sampling";
            return;
        }
    }
    out.levels.resize(specs.size());
    for (size_t k = 0; k < specs.size(); ++k) icpprep::fillLevel(specs[k], out, out.levels[k]);
    icpprep::fillLevel(evalSpec, out, out.evalLevel);

    // The centroid comes from the evaluation sample, so densely scanned areas pull on it less than
    // they would in the raw points.
    const std::vector<float>& e = out.samples[size_t(out.evalLevel.sample)].xyz;
    glm::dvec3 sum(0.0);
    for (size_t i = 0; i < e.size() / 3; ++i) sum += glm::dvec3(e[i * 3], e[i * 3 + 1], e[i * 3 + 2]);
    out.centroid = sum / double(std::max<size_t>(e.size() / 3, 1));
    out.stationKnown = known;
    if (known) out.station = *station;
    // Set last, once both early returns are behind.
    out.prepared = true;
}

}  // namespace tolm
