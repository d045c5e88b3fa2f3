/*
 * Makes faces from the selected lines, and supplies or cuts the lines that edges run along. The
 * undoable edits copy the shared lists first, change them under their mutexes, raise the revision
 * and then hand the copies to the undo recorders; ensureEdgeLine changes the lists without
 * recording a step. Lines are known by their index, and a cut inserts the second half right behind
 * the first, so the indices of later lines go up by one. Mutexes are held for short stretches
 * only, so an index found under one lock is checked again by splitLineAt under the next.
 */
#include "drawing/face_edits.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/drawing_add.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/face_loops.h"
#include "shell/vr_shared.h"

namespace tolm {

std::vector<Seg3d> selectedLineSegments(VrShared& shared) {
    std::vector<Seg3d> segs;
    // Both locks are held together so that the indices are read against one state of the lines.
    // Code that needs both at once must take them in this order, or two threads can block each
    // other.
    std::lock_guard<RankedMutex> gs(shared.selection.mutex);
    std::lock_guard<RankedMutex> gl(shared.lines.mutex);
    const auto& lines = shared.lines.items;
    for (int32_t i : shared.selection.items) {
        // An index that no longer fits the list is skipped, so the result can be shorter than the
        // selection.
        if (i < 0 || size_t(i) >= lines.size()) continue;
        Seg3d s;
        std::copy(lines[size_t(i)].a, lines[size_t(i)].a + 3, s.a);
        std::copy(lines[size_t(i)].b, lines[size_t(i)].b + 3, s.b);
        segs.push_back(s);
    }
    return segs;
}

std::string createFaceFromSelection(DrawingUndo& u, VrShared& shared) {
    const std::vector<Seg3d> segs = selectedLineSegments(shared);
    const FaceLoop loop = buildFaceLoop(segs);
    // Leaves before anything shared has changed; the text goes to the caller as the result.
    if (loop.error) return loop.error;
    uint8_t rgba[4] = {200, 200, 210, 255};
    std::string layer;
    {
        std::lock_guard<RankedMutex> g(shared.layers.mutex);
        const int32_t li = activeLayerIndex(shared, shared.layers.items.size());
        if (li >= 0) {
            const Layer& l = shared.layers.items[size_t(li)];
            // Three bytes only: alpha stays 255. Without an active layer the grey and the empty
            // layer name remain.
            std::copy(l.rgba, l.rgba + 3, rgba);
            layer = fixedText(l.name);
        }
    }
    // Taken before the connectors are added, so that undoing the face removes the new connector
    // lines as well.
    std::vector<LineSeg> linesBefore = snapshotLines(shared);
    std::vector<Face> facesBefore = snapshotFaces(shared);
    bool appended = false;
    if (!loop.connectors.empty()) {
        std::vector<int32_t> found;
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            auto& lines = shared.lines.items;
            const double tol = loop.weldTolerance;
            for (const Seg3d& c : loop.connectors) {
                const glm::dvec3 ca = toVec(c.a), cb = toVec(c.b);
                int32_t idx = -1;
                // Looks for a line that already joins the connector's ends, in either direction,
                // and stops at the first. Connectors appended in earlier turns are in the list
                // too, so none is added twice.
                for (size_t i = 0; i < lines.size() && idx < 0; ++i) {
                    const glm::dvec3 la = toVec(lines[i].a), lb = toVec(lines[i].b);
                    if ((glm::length(la - ca) <= tol && glm::length(lb - cb) <= tol) ||
                        (glm::length(la - cb) <= tol && glm::length(lb - ca) <= tol))
                        idx = int32_t(i);
                }
                if (idx < 0) {
                    LineSeg l;
                    std::copy(c.a, c.a + 3, l.a);
                    std::copy(c.b, c.b + 3, l.b);
                    std::copy(rgba, rgba + 3, l.rgba);
                    l.rgba[3] = 255;
                    setFixedText(l.layer, layer);
                    lines.push_back(l);
                    idx = int32_t(lines.size() - 1);
                    appended = true;
                }
                found.push_back(idx);
            }
        }
        if (appended) shared.lines.revision.fetch_add(1);
        // The connectors join the selection whether they were found or added. The count is stored
        // inside the edit so that it matches the list it describes.
        shared.selection.edit([&](std::vector<int32_t>& selIdx) {
            for (int32_t i : found)
                if (std::find(selIdx.begin(), selIdx.end(), i) == selIdx.end()) selIdx.push_back(i);
            shared.selectedLineCount.store(int32_t(selIdx.size()));
        });
    }
    Face f = makeFace(loop.ring, rgba, layer.c_str());
    shared.faces.edit([&](std::vector<Face>& faces) { faces.push_back(std::move(f)); });
    const std::string n = std::to_string(loop.ring.size());
    // Only new lines need the line lists in the step; when every connector was already there,
    // recording the faces is enough.
    if (appended) {
        pushLinesFacesUndo(u, shared, std::move(linesBefore), std::move(facesBefore));
        return "Face created (" + n + " vertices, " + std::to_string(loop.connectors.size()) + " connector(s))";
    }
    pushFacesUndo(u, shared, std::move(facesBefore));
    return "Face created (" + n + " vertices)";
}

const char* edgeLineWord(int result) {
    switch (result) {
        case kEdgeReused:
            return "reused";
        case kEdgeSplit:
            return "split";
        case kEdgeCreated:
            return "CREATED";
        default:
            return "SKIPPED-degenerate";
    }
}

// Line i keeps the first part and the rest goes in at i + 1: a line from x = 0 to 10 cut at t =
// 0.3 becomes 0 to 3 and 3 to 10. A t closer than 0.0001 to an end is refused. The caller holds
// the lines mutex and raises the revision.
bool splitLineAt(std::vector<LineSeg>& lines, int32_t i, double t) {
    if (i < 0 || size_t(i) >= lines.size() || t < 0.0001 || t > 0.9999) return false;
    LineSeg& l = lines[size_t(i)];
    const glm::dvec3 a = toVec(l.a), b = toVec(l.b);
    const glm::dvec3 m = a + t * (b - a);
    // Copied while l still has its old end b; colour and layer come along.
    LineSeg tail = l;
    fromVec(tail.a, m);
    // Must come before the insert, which may move the vector's storage and leave l dangling.
    fromVec(l.b, m);
    lines.insert(lines.begin() + std::ptrdiff_t(i) + 1, tail);
    return true;
}

namespace {

// Direction does not matter, but both ends must match within 0.001.
bool feJoins(const std::vector<LineSeg>& lines, const glm::dvec3& p, const glm::dvec3& q) {
    for (const LineSeg& l : lines) {
        const glm::dvec3 a = toVec(l.a), b = toVec(l.b);
        if ((glm::length(a - p) <= 0.001 && glm::length(b - q) <= 0.001) ||
            (glm::length(a - q) <= 0.001 && glm::length(b - p) <= 0.001))
            return true;
    }
    return false;
}

// Parameter of p along a-b when p lies on the line within 1 mm; false otherwise.
bool feOnLine(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p, double* t) {
    const glm::dvec3 d = b - a;
    const double len2 = glm::dot(d, d);
    // Divides by the squared length, so the caller must leave out lines without length, as
    // ensureEdgeLine does.
    const double tp = glm::dot(p - a, d) / len2;
    if (tp < -1e-9 || tp > 1.000000001) return false;
    // The distance is measured to the clamped foot, while the caller gets the unclamped parameter,
    // which may lie about 1e-9 outside 0 to 1.
    const glm::dvec3 foot = a + std::clamp(tp, 0.0, 1.0) * d;
    if (glm::length(p - foot) > 0.001) return false;
    *t = tp;
    return true;
}

}  // namespace

// Tries reuse, then cutting, then a new line. With a line from x = 0 to 10, p at 2 and q at 6, the
// first round cuts at 2, the second cuts the piece from 2 to 10 at 6, and the piece from 2 to 6 is
// the edge.
int ensureEdgeLine(VrShared& shared, const glm::dvec3& p, const glm::dvec3& q, const uint8_t rgba[4],
                   const std::string& layer) {
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        if (feJoins(shared.lines.items, p, q)) return kEdgeReused;
    }
    // Comes after the reuse test, so a very short line that is already there still counts as
    // reused.
    if (glm::length(p - q) <= 0.001) return kEdgeDegenerate;
    // Two rounds are enough for one cut at p and one at q.
    for (int round = 0; round < 2; ++round) {
        int32_t idx = -1;
        double t = 0.0;
        glm::dvec3 a, b;
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            const auto& lines = shared.lines.items;
            for (size_t i = 0; i < lines.size() && idx < 0; ++i) {
                a = toVec(lines[i].a);
                b = toVec(lines[i].b);
                if (glm::dot(b - a, b - a) < 1e-18) continue;
                double tp = 0, tq = 0;
                if (!feOnLine(a, b, p, &tp) || !feOnLine(a, b, q, &tq)) continue;
                // Only a point inside the line needs a cut; one at an end is already a line end.
                if (tp > 0.0001 && tp < 0.9999) {
                    t = tp;
                } else if (tq > 0.0001 && tq < 0.9999) {
                    t = tq;
                } else {
                    continue;
                }
                idx = int32_t(i);
            }
        }
        if (idx < 0) break;
        // The cut point lies on the line itself, so it can be up to 0.001 away from p or q.
        const glm::dvec3 m = a + t * (b - a);
        bool split = false;
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            split = splitLineAt(shared.lines.items, idx, t);
        }
        if (!split) break;
        shared.lines.revision.fetch_add(1);
        // Gets the ends from before the cut, which no single line in the list holds any more.
        splitFaceEdges(shared, a, b, m);
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            if (feJoins(shared.lines.items, p, q)) return kEdgeSplit;
        }
    }
    LineSeg l;
    fromVec(l.a, p);
    fromVec(l.b, q);
    std::copy(rgba, rgba + 3, l.rgba);
    l.rgba[3] = 255;
    setFixedText(l.layer, layer.substr(0, 31));
    shared.lines.edit([&](std::vector<LineSeg>& lines) { lines.push_back(l); });
    return kEdgeCreated;
}

bool splitLineAtParam(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, int32_t i, double t,
                      const SurfaceLinks& links) {
    if (i < 0) return false;
    glm::dvec3 a, b;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        if (size_t(i) >= shared.lines.items.size()) return false;
        // The ends are kept here because the cut overwrites b in the list, and the face and break
        // line updates need the whole old line.
        a = toVec(shared.lines.items[size_t(i)].a);
        b = toVec(shared.lines.items[size_t(i)].b);
    }
    const glm::dvec3 p = a + t * (b - a);
    std::vector<LineSeg> linesBefore = snapshotLines(shared);
    std::vector<Face> facesBefore = snapshotFaces(shared);
    SurfacesSnapshot surf = snapshotSurfacesRev(shared);
    bool cut = false;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        cut = splitLineAt(shared.lines.items, i, t);
    }
    // Nothing has changed yet, so there is neither a revision nor an undo step.
    if (!cut) return false;
    shared.lines.revision.fetch_add(1);
    splitFaceEdges(shared, a, b, p);
    if (links.splitBreakLine) links.splitBreakLine(a, b, p);
    // These pairs hold line indices, and those behind i are out of date after the insert.
    sel.selectedVertices.clear();
    // Surfaces go into the step only when their revision moved since the copy; otherwise the copy
    // is dropped and the step stays smaller.
    const bool surfacesChanged = shared.surfaces.revision.load() != surf.revision;
    pushLinesFacesUndo(u, shared, std::move(linesBefore), std::move(facesBefore),
                       surfacesChanged ? std::optional<std::vector<Surface3D>>(std::move(surf.surfaces))
                                       : std::nullopt);
    shared.selection.edit([&](std::vector<int32_t>& s) {
        s = {i, i + 1};
        shared.selectedLineCount.store(2);
    });
    return true;
}

}  // namespace tolm
