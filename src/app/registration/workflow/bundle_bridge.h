// A bundle a solve left apart from the fixed cloud's block that only pairs refused for how
// little they share reach: a doorway or a window scan sees a yard through one opening and the
// yard scan sees the house from outside, so a right pair between them shares a few per cent of
// each. One such pair alone is no evidence; two that put the bundle in one place are, as two
// readings through different openings do not agree on a wrong place by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// One pair between the block and the bundle: its row, the move it gives the bundle (world to
// world), and a point of the bundle the moves are compared at (its cloud's centre).
struct BundleBridgeRow {
    size_t row = 0;
    glm::dmat4 shift{1.0};
    glm::dvec3 at{0.0};
    // Sure of its pose: only such rows settle a place; a row the registration was not sure of
    // (so little in common) is taken with them where it reads the same place, and adds its
    // overlap to what holds the bundle.
    bool sure = true;
};

// Two pairs' moves of one bundle within these of each other are one place: right doorway pairs
// read the place within a few millimetres and hundredths of a degree, a wrong one metres or
// degrees away.
inline constexpr double kBundleBridgeSameM = 0.05;
inline constexpr double kBundleBridgeSameDeg = 0.15;
inline constexpr size_t kBundleBridgeMinRows = 2;

// The rows (indices into rows) that place the bundle, empty when none: at least
// kBundleBridgeMinRows sure rows agree on one place, and no other place has as many; the rows
// not sure of their pose that read that place are taken too.
std::vector<size_t> bundleBridgeRows(const std::vector<BundleBridgeRow>& rows);

// "N pairs that share little joined what stood apart to the block (a - b, c - d): ..." naming
// the pairs taken; empty for none.
std::string bundleBridgeNote(const std::vector<std::string>& pairs);

}  // namespace tolm
