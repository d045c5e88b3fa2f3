// A scanner that stood off level, measured from the scan itself: the floor it stood on and the
// ceiling above it, where the walls about it agree. A levelled search (the wall maps, Levelled
// ICP's first pass) reads a pair a degree or more off level as no pair at all, so a road first
// turns such a scan level to the common up about its scanner; what remains of the tilt its
// pairs measure.
#pragma once

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// A scan whose floor stands this far off the common up is turned level first, degrees:
// levelled scanners keep within a few hundredths of a degree, a floor fitted to a scan within
// about a tenth, and the levelled search still reads pairs 0.3 deg apart.
constexpr double kLevelFirstDeg = 0.5;
// A floor counts only when its supporting points span at least this in both directions, m.
constexpr double kLevelFloorSpanM = 2.0;

// A floor tells the scanner's tilt only where a ceiling above it and the walls about it agree
// with it, degrees: ground outside slopes, under a sky (no ceiling) and beside plumb facades and
// trunks. A floor and a ceiling fit to a tenth of a degree or better, the walls to about 0.3.
constexpr double kLevelCeilingAgreeDeg = 0.3;
constexpr double kLevelWallsAgreeDeg = 0.5;

// The up of a scan: its floor's normal, from its points about its scanner (x y z, any frame
// whose z is roughly up); false when no floor is found.
bool scanFloorUp(const std::vector<float>& aboutScanner, glm::dvec3& up);

// The up the scan's walls give: the direction across which the normals of its plumb surfaces
// (within 10 deg of square to near) spread least; false when they face fewer than two ways.
bool scanWallsUp(const std::vector<float>& aboutScanner, const glm::dvec3& near, glm::dvec3& up);

// The up a scan's ceiling gives (its plane's normal, turned up); false when none is found.
bool scanCeilingUp(const std::vector<float>& aboutScanner, glm::dvec3& up);

// A scan's three ups, each found or not.
struct ScanUps {
    bool floorFound = false, ceilingFound = false, wallsFound = false;
    glm::dvec3 floor{0.0, 0.0, 1.0}, ceiling{0.0, 0.0, 1.0}, walls{0.0, 0.0, 1.0};
    // The floor, where the ceiling and the walls agree with it.
    bool agreed() const;
    // The up the floor and the ceiling give together.
    glm::dvec3 up() const;
};
ScanUps scanUps(const std::vector<float>& aboutScanner);

// Whether a scan stands off level against target so far that it is turned level first: its
// floor, ceiling and walls agree and its floor and walls stand more than kLevelFirstDeg off it
// (tilt: up()'s).
bool levelFirst(const ScanUps& ups, const glm::dvec3& target, double* tiltDeg);

// The angle between two directions, degrees.
double upAngleDeg(const glm::dvec3& a, const glm::dvec3& b);

// A pair's tilt against its two scans' own levels, degrees: A's up against B's up carried into
// A's axes by the pair's pose (bInA: B's pose in A's frame; each up in its own scan's axes).
// Right pairs of scans whose floors and ceilings agree read a tenth of a degree or two: what two
// fitted levels differ by.
double pairLevelOffDeg(const glm::dmat4& bInA, const glm::dvec3& upA, const glm::dvec3& upB);

// The move that turns a scan whose up is `up` so that it is `target`, about the pivot.
glm::dmat4 levellingMove(const glm::dvec3& up, const glm::dvec3& target, const glm::dvec3& pivot);

// The move that turns a scan standing at transform back to the level it was measured at, about
// the pivot: upInScan is the common up (+Z) in the scan's own axes then. Whatever heading it
// took since (a join turning it half about) is kept. Its own z turned back to where it pointed
// then instead tips a scan off level, turned about since, by up to twice its tilt.
glm::dmat4 levelAgainMove(const glm::dmat4& transform, const glm::dvec3& upInScan, const glm::dvec3& pivot);

struct LevelledScan {
    std::string name;
    double tiltDeg = 0.0;
};

// The note for the scans turned level first (empty when none): the most tilted first.
std::string levelledFirstNote(std::vector<LevelledScan> scans);

}  // namespace tolm
