// Face -> surface mode: start, the per-frame preview check and the Accept with its undo step.
#include "surfaces/face_surface_mode.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/drawing_snapshots.h"

namespace tolm {

// Turns selected faces into one gridded surface in stages that share a FaceSurfaceMode. Starting
// stores the face indices with a small signature; the preview compares a key each frame and lays
// samples only when it differs; accepting meshes the faces, adds the surface, erases the faces and
// commits the undo step. Preview and accept both fetch the faces anew through trackedFacesIntact,
// and a mismatch ends the mode. Ending keeps the spacing and sets previewKey to all ones, which
// stands for no preview yet.
void endFaceSurfaceMode(FaceSurfaceMode& m) {
    m.on = false;
    m.tracked.clear();
    m.signatures.clear();
    m.previewCount = 0;
    m.tooMany = false;
    m.previewKey = ~0ull;
}

// m is written only after the checks have passed, so a failed start leaves a running mode as it
// was. planePoint and planeNormal hold a result only when setPlane comes back true.
bool startFaceSurfaceMode(FaceSurfaceMode& m, const VrShared& shared, const std::vector<int32_t>& selectedFaces,
                          std::string& status, bool& setPlane, glm::dvec3& planePoint, glm::dvec3& planeNormal) {
    setPlane = false;
    status.clear();
    if (selectedFaces.empty()) {
        status = "Face -> surface: select a face first";
        return false;
    }
    if (selectedFaces.size() > 1 && !shared.workPlaneOn.load()) {
        status = "Face -> surface: several faces need an ACTIVE work plane to grid on";
        return false;
    }
    std::vector<Face> faces;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        for (int32_t i : selectedFaces) {
            if (i < 0 || size_t(i) >= shared.faces.items.size()) return false;
            faces.push_back(shared.faces.items[size_t(i)]);
        }
    }
    glm::dvec3 p0, n0;
    if (!facePlane(faces[0], p0, n0)) {
        status = "Face -> surface: the face has no usable plane";
        return false;
    }
    if (faces.size() == 1) {
        glm::dvec3 c(0.0);
        const size_t nv = faces[0].v.size() / 3;
        for (size_t k = 0; k < nv; ++k) c += glm::dvec3(faces[0].v[3 * k], faces[0].v[3 * k + 1], faces[0].v[3 * k + 2]);
        c /= double(nv);
        // Drops the vertex average onto the face's plane by taking off its offset along n0, which
        // must have unit length. With p0 (0, 0, 0), n0 (0, 0, 1) and an average of (2, 3, 0.5) the
        // point is (2, 3, 0).
        planePoint = c - glm::dot(c - p0, n0) * n0;
        planeNormal = n0;
        setPlane = true;
    }
    m.spacing = faceSurfaceSpacing(faces);
    m.tracked.assign(selectedFaces.begin(), selectedFaces.end());
    m.signatures.clear();
    for (const Face& f : faces)
        m.signatures.push_back({uint32_t(f.v.size() / 3), glm::dvec3(f.v[0], f.v[1], f.v[2])});
    m.on = true;
    m.tooMany = false;
    m.previewKey = ~0ull;
    status = faces.size() > 1 ? "Faces -> surface: gridding on the active work plane; Enter accepts"
                              : "Face -> surface: set the grid spacing, Enter accepts, Esc cancels";
    return true;
}

// The signature covers the vertex count and the first vertex, which may move by up to 0.001. Edits
// to other vertices pass, and out carries them as they now stand. After a false return out may
// hold the faces copied so far.
bool trackedFacesIntact(const FaceSurfaceMode& m, const VrShared& shared, std::vector<Face>& out) {
    out.clear();
    if (m.tracked.empty() || m.tracked.size() != m.signatures.size()) return false;
    std::lock_guard<RankedMutex> g(shared.faces.mutex);
    const auto& list = shared.faces.items;
    for (size_t k = 0; k < m.tracked.size(); ++k) {
        const int i = m.tracked[k];
        if (i < 0 || size_t(i) >= list.size()) return false;
        const Face& f = list[size_t(i)];
        const size_t nv = f.v.size() / 3;
        if (nv != m.signatures[k].count || nv < 3) return false;
        if (glm::length(glm::dvec3(f.v[0], f.v[1], f.v[2]) - m.signatures[k].first) > 0.001) return false;
        out.push_back(f);
    }
    return true;
}

uint64_t faceSurfacePreviewKey(const FaceSurfaceMode& m, const VrShared& shared, float workPlaneNumber) {
    uint64_t key = shared.faces.revision.load() * 1000003ull;
    // Multiplying before each addition makes the order of the faces count.
    for (int k : m.tracked) key = key * 1000033ull + uint64_t(int64_t(k) + 1);
    // Held to whole millionths: 0.25 becomes 250000 and, times 31, 7750000. Overflow in these
    // unsigned products simply wraps.
    key = (uint64_t(std::llround(double(m.spacing) * 1000000.0)) * 31ull) ^ key;
    key = (uint64_t(std::llround(double(workPlaneNumber) * 10000.0)) * 131ull) ^ key;
    return key;
}

bool faceSurfacePreview(FaceSurfaceMode& m, const VrShared& shared, const FaceWorkPlane& plane, float workPlaneNumber,
                        std::vector<FaceSample>& samples, std::string& status) {
    // Runs before the key check, so an unchanged frame returns empty samples too; the caller has
    // to go by the return value.
    samples.clear();
    if (!m.on) {
        m.previewCount = 0;
        m.previewKey = ~0ull;
        return false;
    }
    const uint64_t key = faceSurfacePreviewKey(m, shared, workPlaneNumber);
    if (key == m.previewKey) return false;
    // Stored before sampling, so faces that give no samples are not tried again on each frame,
    // only after the key changes.
    m.previewKey = key;
    m.previewCount = 0;
    m.tooMany = false;
    std::vector<Face> faces;
    if (!trackedFacesIntact(m, shared, faces)) {
        endFaceSurfaceMode(m);
        status = "Face -> surface: the face is gone -- cancelled";
        return true;
    }
    std::vector<Seg2d> outline;
    bool tooMany = false;
    if (faceSamplePoints(faces, plane, m.spacing, kFaceSurfacePointLimit, samples, outline, tooMany)) {
        m.tooMany = tooMany;
        m.previewCount = uint32_t(samples.size());
    } else {
        samples.clear();
    }
    return true;
}

int acceptFaceSurface(FaceSurfaceMode& m, VrShared& shared, DrawingUndo& undo, DrawingSelection& sel,
                      const FaceWorkPlane& plane, std::string& status) {
    if (!m.on) return 0;
    std::vector<Face> faces;
    if (!trackedFacesIntact(m, shared, faces)) {
        endFaceSurfaceMode(m);
        status = "Face -> surface: the face changed -- cancelled";
        return 0;
    }
    Surface3D s;
    if (!faceToSurface(faces, plane, m.spacing, s)) return 0;  // the mode stays for another spacing
    const int count = int(s.vertices.size() / 3);
    // Both copies must precede the edits, as they are the state the undo step goes back to.
    std::vector<Face> facesBefore = shared.faces.copy();
    std::vector<Surface3D> surfacesBefore = snapshotSurfaces(shared);
    shared.surfaces.edit([&](std::vector<Surface3D>& l) { l.push_back(std::move(s)); });
    std::vector<int> order = m.tracked;
    // Highest index first, so an erase never shifts a face still to be removed: 2, 5, 3 becomes 5,
    // 3, 2. The sort also brings equal indices together for unique; a repeated index would
    // otherwise erase the face that slid into its place.
    std::sort(order.begin(), order.end(), std::greater<>());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    shared.faces.edit([&](std::vector<Face>& l) {
        for (int i : order)
            if (i >= 0 && size_t(i) < l.size()) l.erase(l.begin() + i);
    });
    commitFaceSurface(undo, shared, std::move(facesBefore), std::move(surfacesBefore));
    sel.selectedFaces.clear();
    clearLineSelection(shared, sel);
    endFaceSurfaceMode(m);
    return count;
}

}  // namespace tolm
