/*
 * Copies the shared line, face and surface lists into plain vectors, which the undo recorders and
 * face edits keep as before and after states.
 */
#include "drawing/drawing_snapshots.h"

namespace tolm {

std::vector<LineSeg> snapshotLines(const VrShared& shared) {
    return shared.lines.copy();
}

std::vector<Face> snapshotFaces(const VrShared& shared) {
    return shared.faces.copy();
}

std::vector<Surface3D> snapshotSurfaces(const VrShared& shared) {
    return shared.surfaces.copy();
}

SurfacesSnapshot snapshotSurfacesRev(const VrShared& shared) {
    SurfacesSnapshot s;
    s.surfaces = shared.surfaces.copy();
    s.revision = shared.surfaces.revision.load();
    return s;
}

}  // namespace tolm
