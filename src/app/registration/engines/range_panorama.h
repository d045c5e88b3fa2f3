// The smallest range a scanner measured in each direction cell around its station: the
// free-space test of registrations (points of another scan must not float where this
// station saw empty space) and the probe of the moving-object detection.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

struct FreeSpaceFigure {
    double fraction = -1.0;  // violating / tested; -1 when nothing was tested
    int32_t tested = 0;
    int32_t violating = 0;
};

// How far in front of what a station saw a point must lie to contradict it: abs metres plus rel
// of the range seen.
struct FreeSpaceMargins {
    double abs = 0.0;
    double rel = 0.0;
};

// Whether share `low` of nLow points lies below share `high` of nHigh points by more than three
// standard errors of the two: a few stray points either way tell two free-space figures nothing.
bool sharesClearlyApart(double low, int64_t nLow, double high, int64_t nHigh);

// Whether a pose's two free-space ways (shares and the points each is of) are clearly cleaner than
// another's: its worse way clearly below the other's better way.
bool freeSpaceWaysClearlyBelow(const std::array<double, 2>& low, const std::array<int32_t, 2>& nLow,
                               const std::array<double, 2>& high, const std::array<int32_t, 2>& nHigh);

// Whether one pair contradicts the scanners clearly less than another: its worse way clearly
// below the other's worse way.
bool freeSpaceWorseWayClearlyBelow(const std::array<double, 2>& low, const std::array<int32_t, 2>& nLow,
                                   const std::array<double, 2>& high, const std::array<int32_t, 2>& nHigh);

// The mean angle between a scan's neighbouring points seen from a station, in degrees: the
// root of the solid angle its points cover (counted in 2-degree cells) over their number, at
// most maxSamples of them drawn as a panorama draws them; 0 when there are none.
double angularSpacingDeg(const std::vector<float>& pts, const glm::dvec3& station, uint64_t maxSamples);

// The cells a scan's panorama is built in, seen from where it stood: cellDeg, or its own spacing
// where that is coarser. A scan coarser than its cells leaves most of them empty in a fixed
// pattern, and the other scans' points are tested against the holes: at 40,000 points a scan a
// right pose read 5-11 % of its points where the scanner saw through.
double scanPanoramaCellDeg(const std::vector<float>& pts, const glm::dvec3& station, double cellDeg,
                           uint64_t maxSamples);

struct RangePanorama {
    int32_t azimuthBins = 0;    // angles: bins around the vertical; grid: column blocks
    int32_t elevationBins = 0;  // angles: bins from straight down to up; grid: row blocks
    double cellDeg = 0.4;
    glm::dvec3 station{0.0};
    std::vector<float> range;  // bin (i, j) at i * elevationBins + j; 1e30 when unseen
    uint64_t filled = 0;       // bins below 1e29
    uint64_t binned = 0;       // points the build put in a bin
    bool valid = false;        // at least 2000 bins filled
    bool fromGrid = false;
    std::vector<int32_t> lookup;  // grid: nearest-range bin of each angular cell, -1 none
    int32_t lookupAzimuthBins = 0;
    int32_t lookupElevationBins = 0;
    int32_t lookupFirstRow = 0;

    // From angles: records of `stride` bytes starting with float x, y, z (points may be null).
    void build(const void* points, uint64_t count, uint32_t stride, const glm::dvec3* station, double cellDeg,
               uint64_t maxSamples);
    void buildFromPoints(const std::vector<float>& pts, const glm::dvec3* station, double cellDeg,
                         uint64_t maxSamples);
    // A scan's own panorama for the free-space test, seen from where it stood: in cellDeg cells,
    // or the scan's spacing where that is coarser (scanPanoramaCellDeg).
    void buildForScan(const std::vector<float>& pts, const glm::dvec3& station, double cellDeg, uint64_t maxSamples);
    // From a scan grid: one cell per point (row * columns + column, 0xFFFFFFFF none) and a
    // block of grid cells per bin (clamped to 1..8). Returns valid.
    bool buildFromGrid(const void* points, uint64_t count, uint32_t stride, const uint32_t* cells,
                       int32_t columns, int32_t rows, const glm::dvec3* station, int32_t block);

    // Range and bin of a direction by angles; false below 1e-6 m.
    bool angleBin(const glm::dvec3& d, double& r, int32_t& i, int32_t& j) const;
    // The same through the lookup for a grid panorama, else by angles.
    bool binOf(const glm::dvec3& d, double& r, int32_t& i, int32_t& j) const;
    // Smallest range of the 3 x 3 bins around a direction; 1e30 when none.
    float minRangeAround(const glm::dvec3& d) const;
    // What the station saw around a direction: smallest range, whether some bin is within
    // tol of dist, the number of filled bins. True when any of the 3 x 3 bins is filled. Empty
    // bins from row skyRow up count as seen and free (the sky; see skyRowAbove).
    bool probe(const glm::dvec3& d, double dist, double tol, float& minRange, bool& near,
               int32_t& seen, int32_t skyRow = INT32_MAX) const;
    // The first angle row wholly above this elevation (degrees); none for a grid panorama,
    // whose rows are not angles.
    int32_t skyRowAbove(double elevationDeg) const;
    // Share of the other cloud's points, moved by pose into this cloud's coordinates, that lie
    // in front of what the station saw by more than the margins.
    FreeSpaceFigure freeSpaceViolation(const std::vector<float>& pts, const glm::dmat4& pose,
                                       double absMargin, double relMargin, uint64_t maxSamples) const;
    // The same at two margins over one pass (each point's range looked up once).
    std::array<FreeSpaceFigure, 2> freeSpaceViolations(const std::vector<float>& pts, const glm::dmat4& pose,
                                                       const std::array<FreeSpaceMargins, 2>& margins,
                                                       uint64_t maxSamples) const;
    // Share of the points it was built from (every one of them) that lie behind the nearest
    // range of their own bin by more than the margins. Seen from where the scanner stood no
    // point of its scan hides behind another but for glass and strays; seen from elsewhere the
    // shadows of the edges no longer line up with it.
    FreeSpaceFigure hiddenShare(const std::vector<float>& pts, double absMargin, double relMargin) const;
};

}  // namespace tolm
