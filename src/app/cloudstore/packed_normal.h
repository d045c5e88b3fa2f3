// The packed normal of one point: signed x, y, z of the unit normal times 127 and a validity
// byte. The record of "normals.bin", of a loaded cloud's normals and of a ".normals" sidecar.
#pragma once

#include <cstdint>

namespace tolm {

struct PackedNormal {
    int8_t x = 0, y = 0, z = 0;
    uint8_t valid = 0;
};
static_assert(sizeof(PackedNormal) == 4);

}  // namespace tolm
