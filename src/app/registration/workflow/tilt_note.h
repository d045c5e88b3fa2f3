// Scans whose scanner was not levelled. A levelled solve keeps every scan level; each pair's
// tilt probe (a few free-tilt steps from its levelled pose) shows where that is wrong, and the
// solve summary names those pairs and the option that takes the tilt.
#pragma once

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/reg_job.h"

namespace tolm {

// A tilt the probe reads beyond this is a scanner not levelled, degrees. Levelled scanners
// keep within about 0.05 deg of each other, and the probe itself reads up to 0.1 deg on pairs
// of levelled scans (the simulated jobs' pairs, weak doorway views among them): twice that.
constexpr double kNotLevelTiltDeg = 0.2;
// A tilt counts only when the fit gains at least this share of its RMSE by it: two more
// freedoms always fit the noise a little better.
constexpr double kTiltFitGain = 0.01;

// A pair the solve did not use still measures its scans' tilt where they stand when its pose
// is one the registration was sure of and places them within this of the solved layout, m and
// degrees (the passes that follow the global search start each pair from where the search
// placed it, and a robot scanner's pairs fail their RMSE gate there).
constexpr double kTiltRowAgreementM = 0.1;
constexpr double kTiltRowAgreementDeg = 0.5;
bool rowStandsAsSolved(const glm::dmat4& measured, const glm::dmat4& solvedRelative);

// The pair's probe found its scans tilted against each other beyond levelled scanners.
bool pairNotLevel(const RegResult& r);

struct TiltedPair {
    std::string nameA, nameB;
    double tiltDeg = 0.0;
};

// The note for a levelled solve's tilted pairs (empty when none): the most tilted first.
std::string notLevelNote(std::vector<TiltedPair> pairs);

}  // namespace tolm
