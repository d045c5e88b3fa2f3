// Copies of the drawing's shared lists, each taken under its block's mutex. A snapshot is a
// plain value: editing it changes nothing shared.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/vr_shared.h"

namespace tolm {

std::vector<LineSeg> snapshotLines(const VrShared& shared);
std::vector<Face> snapshotFaces(const VrShared& shared);
std::vector<Surface3D> snapshotSurfaces(const VrShared& shared);

// The surface list with the revision read after the mutex was released: a tool compares the
// revision after its edit to see whether someone else changed the list meanwhile.
struct SurfacesSnapshot {
    std::vector<Surface3D> surfaces;
    uint64_t revision = 0;
};
SurfacesSnapshot snapshotSurfacesRev(const VrShared& shared);

}  // namespace tolm
