// The Face -> surface mode of the 3D view: which faces it converts (with a signature that notices
// a changed face), the grid spacing, the live preview's key, and the Accept that adds the surface,
// deletes the faces (their lines stay) and records one undo step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"
#include "surfaces/face_surface.h"

namespace tolm {

struct FaceSignature {
    uint32_t count = 0;
    glm::dvec3 first{0.0};
};

struct FaceSurfaceMode {
    bool on = false;
    std::vector<int> tracked;
    float spacing = 0.25f;
    bool tooMany = false;
    std::vector<FaceSignature> signatures;
    uint64_t previewKey = ~0ull;
    uint32_t previewCount = 0;
};

void endFaceSurfaceMode(FaceSurfaceMode& m);

// Arms the mode on the selected faces; false with the status text (empty for an index out of
// range) when it cannot. With one face, planePoint and planeNormal are where the work plane is
// to be set (world coordinates) and setPlane is true.
bool startFaceSurfaceMode(FaceSurfaceMode& m, const VrShared& shared, const std::vector<int32_t>& selectedFaces,
                          std::string& status, bool& setPlane, glm::dvec3& planePoint, glm::dvec3& planeNormal);

// Copies the tracked faces in tracking order; false when one is gone or changed.
bool trackedFacesIntact(const FaceSurfaceMode& m, const VrShared& shared, std::vector<Face>& out);

// The preview's key for the face revision, tracked faces, spacing and work-plane number.
uint64_t faceSurfacePreviewKey(const FaceSurfaceMode& m, const VrShared& shared, float workPlaneNumber);

// Once a frame: true when the preview must be redrawn, samples then holding the new points
// (empty when the mode ended; status then says why).
bool faceSurfacePreview(FaceSurfaceMode& m, const VrShared& shared, const FaceWorkPlane& plane, float workPlaneNumber,
                        std::vector<FaceSample>& samples, std::string& status);

// Accept: the number of vertices of the new surface, or 0 (status says why when the mode ended).
int acceptFaceSurface(FaceSurfaceMode& m, VrShared& shared, DrawingUndo& undo, DrawingSelection& sel,
                      const FaceWorkPlane& plane, std::string& status);

}  // namespace tolm
