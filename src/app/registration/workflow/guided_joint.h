// The end of a guided run: the joined scans solved together as Register and solve ends, then
// each join the run made held against the layout that solve gives, so a join the whole job
// contradicts is named and its scan not called placed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"

namespace tolm {

// A join the solved layout moves its scan by more than this (turn, or shift at its scanner)
// is contradicted: the line past which a placed scan counts as wrong.
inline constexpr double kGuidedJoinWrongDeg = 0.1;
inline constexpr double kGuidedJoinWrongM = 0.05;

// One join of the run as the solved layout meets it.
struct GuidedJoinCheck {
    uint64_t idA = 0, idB = 0;
    glm::dmat4 relative{1.0};  // B in A's frame as the run joined them
    glm::dmat4 solvedA{1.0}, solvedB{1.0};
    glm::dvec3 stationB{0.0};  // B's scanner (shared frame, where the solve put it)
    // The solve took the scans' tilt: a join read level is held to its heading and to where it
    // puts B's scanner, not to a tilt it never read (half a degree is 15 cm at a corridor's end).
    bool headingOnly = false;
    double deg = 0.0, shift = 0.0;  // out: how far the solved layout puts B from the join
};

// Measures each check and returns the indices of those beyond the wrong line.
std::vector<size_t> guidedContradictedJoins(std::vector<GuidedJoinCheck>& checks);

// The scans the joint solve takes: those of the run (run, in order) in the largest part the
// links join, the first of equal parts; empty when no part holds two.
std::vector<uint64_t> guidedJoinedScans(const std::vector<CloudLink>& links, const std::vector<uint64_t>& run);

// "  Joint solve: <the solve's summary>" and, for contradicted joins (text "b onto a, 0.3 deg /
// 120 mm"), the scans left out.
std::string guidedJointSolveNote(const std::string& solveSummary, const std::vector<std::string>& contradicted,
                                 const std::vector<std::string>& leftOut);

}  // namespace tolm
