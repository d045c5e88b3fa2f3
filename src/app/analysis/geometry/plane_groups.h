// Plane groups: points with oriented normals split into direction clusters, then each
// cluster into dense bands of offset along its direction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/parallel_for.h"

namespace tolm {

struct PlaneGroup {
    float nx = 0, ny = 0, nz = 1;  // the direction cluster's unit direction
    float d = 0;                   // plane offset: mean of p . n over the members
    int32_t count = 0;
    float spread = 0;     // degrees, RMS angle of the members' normals to the direction
    float thickness = 0;  // metres, RMS of p . n - d
    uint16_t direction = 0;  // direction cluster index, 65535 when larger
};

// Labels: 0..249 a group index, 254 in no group. angleDeg clamped to 1..45, planeDistance at
// least 0.0001, minGroup 0 taken as 1, maxGroups clamped to 1..250. directions (may be null)
// receives the number of direction clusters.
bool groupPlanes(const std::vector<float>& points, const std::vector<float>& normals, float angleDeg,
                 float planeDistance, uint64_t minGroup, int maxGroups, std::vector<uint8_t>* labels,
                 std::vector<PlaneGroup>* groups, GeoCtl* ctl, std::string* error, int* directions);

// The cube-map side used for an angle tolerance (degrees, clamped to 1..45).
int planeGroupCubeSide(float angleDeg);

}  // namespace tolm
