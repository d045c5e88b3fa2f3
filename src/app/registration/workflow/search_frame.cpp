// Millimetres are counted in 64-bit integers so the frame's offset is subtracted exactly.
#include "registration/workflow/search_frame.h"

#include <cmath>
#include <limits>

namespace tolm {

namespace {

// Rounds to the nearest whole millimetre, halves away from zero: 12.3456 m gives 12346.
int64_t sfMm(double metres) {
    return int64_t(std::llround(metres * 1000.0));
}

}  // namespace

SearchFrame searchFrameOf(const glm::dmat4& transform, const glm::dvec3& origin,
                          const std::array<double, 3>& station, const glm::vec3& centre) {
    SearchFrame f;
    f.toLanded = glm::inverse(transform);
    f.axes = glm::dmat3(transform);
    f.origin = origin;
    const bool known = std::isfinite(station[0]) && std::isfinite(station[1]) && std::isfinite(station[2]);
    const glm::dvec3 at = known ? glm::dvec3(station[0], station[1], station[2]) : glm::dvec3(centre);
    // Undoing the transform and adding the origin back gives coordinates that do not depend on
    // where the cloud now stands.
    const glm::dvec3 file = glm::dvec3(f.toLanded * glm::dvec4(at, 1.0)) + origin;
    // A known station is anchored to the millimetre, a centre only to the metre: 12.6 m gives
    // 13000, so slightly different centres usually share an anchor.
    for (int a = 0; a < 3; ++a) f.anchorMm[a] = known ? sfMm(file[a]) : 1000 * int64_t(std::llround(file[a]));
    const glm::dvec3 anchor(double(f.anchorMm[0]) * 0.001, double(f.anchorMm[1]) * 0.001,
                            double(f.anchorMm[2]) * 0.001);
    // Taken from the rounded anchor, not from the station itself, because toSearchFrame subtracts
    // that same anchor; otherwise poses turned back would be off by the rounding.
    f.originShared = glm::dvec3(transform * glm::dvec4(anchor - origin, 1.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.station = {nan, nan, nan};
    if (known) {
        // What the anchor's rounding left over, at most about half a millimetre along each file
        // axis.
        const glm::dvec3 s = f.axes * (file - anchor);
        f.station = {s.x, s.y, s.z};
    }
    return f;
}

void toSearchFrame(const SearchFrame& f, float x, float y, float z, float out[3]) {
    const glm::dvec3 file =
        glm::dvec3(f.toLanded * glm::dvec4(double(x), double(y), double(z), 1.0)) + f.origin;
    glm::dvec3 d;
    // Both terms are whole millimetres, so large coordinates cancel before anything is narrowed to
    // float: 500000123 - 500000000 gives 0.123 m.
    for (int a = 0; a < 3; ++a) d[a] = double(sfMm(file[a]) - f.anchorMm[a]) * 0.001;
    const glm::dvec3 v = f.axes * d;
    out[0] = float(v.x), out[1] = float(v.y), out[2] = float(v.z);
}

// The rotation stays and only the translation changes: an identity pose with fa at x = 10 and fb
// at x = 4 becomes a move of 6 along x.
glm::dmat4 searchPoseToShared(const glm::dmat4& pose, const glm::dvec3& fa, const glm::dvec3& fb) {
    glm::dmat4 m = pose;
    // translate(fa) * pose * translate(-fb)
    const glm::dvec3 t = glm::dvec3(pose[3]) - glm::dmat3(pose) * fb + fa;
    m[3] = glm::dvec4(t, 1.0);
    return m;
}

// Works in place, so call it once per result: a second call would add the frame offsets again.
void searchResultToShared(BlockResult& r, const glm::dvec3& fa, const glm::dvec3& fb) {
    r.pose = searchPoseToShared(r.pose, fa, fb);
    r.startPose = searchPoseToShared(r.startPose, fa, fb);
    for (BlockStart& s : r.starts) {
        s.startPose = searchPoseToShared(s.startPose, fa, fb);
        s.finalPose = searchPoseToShared(s.finalPose, fa, fb);
    }
    for (PoseHypothesis& h : r.hypotheses) h.pose = searchPoseToShared(h.pose, fa, fb);
    for (PoseHypothesis& h : r.shareRefused) h.pose = searchPoseToShared(h.pose, fa, fb);
}

}  // namespace tolm
