// What a scan's own points say of where it stood and what kind of scene it saw, read the way
// Global register's search reads them. Plain figures of one sample, so that a start can read them
// beside the window and the window only records them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

// The scanner of a scan kept in its scanner's own coordinates: the file's origin, when its points
// show it there rather than above the floor spot (station); NaN otherwise.
glm::dvec3 scannerAtOriginOf(const std::vector<float>& xyz, const glm::dvec3& origin, const glm::dvec3& station);

// The kind of a scan with none of its own (no station file, none chosen), for the job's verdict
// only: judged from where the search stands it, its scanner when its points show it, else above
// its floor spot. Left unjudged, a job of alike rooms without station files got the loose
// free-space gate, and a room laid on its twin passed it.
int kindWhereSearchStandsIt(const std::vector<float>& xyz, const glm::dvec3& station, const glm::dvec3& scanner);

struct ScanFactsSeen {
    int detected = -1;  // the scene class read about the file's station; -1 without one
    glm::dvec3 station{std::nan("")}, scanner{std::nan("")};
    int kindWhereStood = 0;  // kindWhereSearchStandsIt, where it was asked for (no file station)
};

// A scan's facts from its sample xyz: with a file station, the scene seen about it; without,
// where it stood (above its floor spot, the file's origin where its points show the scanner
// there) and, when judgeWhereStood, the kind read from there.
ScanFactsSeen scanFactsSeen(const std::vector<float>& xyz, const glm::dvec3* fileStation, const glm::dvec3& fileOrigin,
                            bool judgeWhereStood);

// One scan's sample and what the window knows of where it stood, and what the sample says.
struct ScanFactsRead {
    uint64_t id = 0;
    std::vector<float> xyz;
    bool hasFileStation = false;
    glm::dvec3 fileStation{0.0}, fileOrigin{0.0};
    ScanFactsSeen seen;
};

}  // namespace tolm
