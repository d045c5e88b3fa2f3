#include "registration/workflow/tilt_note.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/glm.hpp>

namespace tolm {

bool rowStandsAsSolved(const glm::dmat4& measured, const glm::dmat4& solvedRelative) {
    const glm::dmat4 d = glm::inverse(measured) * solvedRelative;
    const double c = std::clamp((d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0, -1.0, 1.0);
    return glm::length(glm::dvec3(d[3])) < kTiltRowAgreementM && std::acos(c) * 180.0 / M_PI < kTiltRowAgreementDeg;
}

bool pairNotLevel(const RegResult& r) {
    return r.ok && r.tiltDeg > kNotLevelTiltDeg && r.tiltRmseLevelled > 0.0 &&
           r.tiltRmseFree < (1.0 - kTiltFitGain) * r.tiltRmseLevelled;
}

namespace {

// The most tilted pairs first, four at most.
std::string tiltedList(std::vector<TiltedPair> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const TiltedPair& a, const TiltedPair& b) { return a.tiltDeg > b.tiltDeg; });
    std::string list;
    for (size_t i = 0; i < pairs.size() && i < 4; ++i) {
        char tilt[32];
        std::snprintf(tilt, sizeof tilt, " %.2f deg", pairs[i].tiltDeg);
        list += (i ? ", " : "") + pairs[i].nameA + " - " + pairs[i].nameB + tilt;
    }
    if (pairs.size() > 4) list += ", ...";
    return list;
}

}  // namespace

std::string notLevelNote(std::vector<TiltedPair> pairs) {
    if (pairs.empty()) return {};
    const std::string list = tiltedList(std::move(pairs));
    return "  Not level: the scans tilt against each other (" + list +
           "), where levelled scanners keep within a few hundredths of a degree; every scan was kept level, so "
           "their turns and heights are off. Turn on Refine tilt (Register options) and run Register and solve "
           "again.";
}

double tiltCapAfter(const RegResult& r, bool tilted) {
    if (tilted) return kTiltCapAfterTiltedDeg;
    return r.tiltDeg >= 0.0 ? std::max(kTiltCapMinDeg, kTiltCapOverMeasured * r.tiltDeg) : kTiltCapMinDeg;
}

std::string tiltTakenNote(std::vector<TiltedPair> pairs, int fromPass) {
    if (pairs.empty()) return {};
    return "  Tilt measured: the scans tilt against each other (" + tiltedList(std::move(pairs)) +
           "), beyond what levelled scanners show; the run solved their tilt from pass " + std::to_string(fromPass) +
           " on (as Refine tilt does).";
}

}  // namespace tolm
