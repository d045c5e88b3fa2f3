// The end of a guided run: the joined scans solved together as Register and solve ends, then
// each join the run made held against the layout that solve gives, so a join the whole job
// contradicts is named and its scan not called placed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"

namespace tolm {

// A join the solved layout moves its scan by more than this (turn, or shift at its scanner)
// is contradicted: the line past which a placed scan counts as wrong.
inline constexpr double kGuidedJoinWrongDeg = 0.1;
inline constexpr double kGuidedJoinWrongM = 0.05;

// How far relative puts B, with A where the solve put it (solvedA), from where the solve put B
// (solvedB): turn (deg) and shift at B's scanner stationB (m, shared frame).
std::pair<double, double> guidedJoinOff(const glm::dmat4& solvedA, const glm::dmat4& relative,
                                        const glm::dmat4& solvedB, const glm::dvec3& stationB);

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

// A solved scan's own level against the anchor's: its up (floor and ceiling, where its walls
// agree) as the solve placed it. Where the joined chain carries a tilt its pairs do not hold
// (each pair of a long row of tilted rooms a few hundredths off the same way), the far scans'
// floors stand off the anchor's by what the chain gathered; a scan more than this off is not
// called placed. A net for a chain gone far, not a measure of a placed scan's tilt: on a 4x3
// house of scanners 1.5 deg off level, every scan placed within 0.04 deg of its truth, the
// floors read 0.04-0.19 deg off the anchor's.
inline constexpr double kGuidedLevelOffDeg = 0.3;
struct GuidedLevelRead {
    uint64_t id = 0;
    bool agreed = false;  // its floor, ceiling and walls agree
    glm::dvec3 up{0.0, 0.0, 1.0};
};
// reads: the anchor first, then the rest in the order the joins reach them. Each read's angle
// off the first agreed one (the reference; NaN where no evidence: not agreed, or no reference).
std::vector<double> guidedLevelOffs(const std::vector<GuidedLevelRead>& reads);

// The scans the joint solve takes: those of the run (run, in order) in the largest part the
// links join, the first of equal parts; empty when no part holds two.
std::vector<uint64_t> guidedJoinedScans(const std::vector<CloudLink>& links, const std::vector<uint64_t>& run);

// "  Joint solve: <the solve's summary>" and, for contradicted joins (text "b onto a, 0.3 deg /
// 120 mm"), the scans left out.
std::string guidedJointSolveNote(const std::string& solveSummary, const std::vector<std::string>& contradicted,
                                 const std::vector<std::string>& leftOut);
// "  Placed by the joint solve's own pairs: ..." for the joins held apart whose parts the solve's
// pairs placed with the block (text "b onto a"); empty when none.
std::string guidedPlacedBehindNote(const std::vector<std::string>& joins);
// "  Tilt not held: ..." for scans whose floors the solve left off the anchor's (text "b 0.14
// deg"); empty when none.
std::string guidedTiltNotHeldNote(const std::vector<std::string>& offLevel);

}  // namespace tolm
