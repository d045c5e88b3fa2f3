// Dragging in VR with the right trigger: an end or the middle of a selected line (every end
// touching it comes along; faces follow at the release), or a sample point of a 3D surface
// (along its up direction unless freed). One undo step per drag; the handles as markers.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "drawing/face_loops.h"
#include "render/section_slabs.h"
#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
// Tests both ends of each line, selected or not, so a line shorter than the tolerance can be added
// twice, once per end. The stored position is the end's place at the time of the grab, which a
// middle drag later uses as its starting point.
void xrgCollectEndsNear(const XrSessionLogic& st, const std::vector<LineSeg>& lines, const glm::vec3& p, float tol,
                        std::vector<XrLineEnd>& out) {
    for (size_t k = 0; k < lines.size(); ++k) {
        const glm::vec3 a = st.toLocal(lines[k].a), b = st.toLocal(lines[k].b);
        if (glm::length(a - p) < tol) out.push_back({a, 0, int32_t(k)});
        if (glm::length(b - p) < tol) out.push_back({b, 1, int32_t(k)});
    }
}

// The release of a line drag: faces whose corners sat on moved ends follow; one undo step.
void xrgFinishLineDrag(XrSessionLogic& st, VrShared& shared) {
    // Also runs for a grab that never moved. That case skips the block below, so it leaves no undo
    // step, but it still needs the reset at the end.
    st.hapticPulse(1, 0.3f, 0.03f);
    if (st.grabMoved) {
        std::vector<glm::dvec3> oldPts, newPts;
        XrUndoStep step;
        step.kind = 1;
        step.withFaces = true;
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            const std::vector<LineSeg>& now = shared.lines.items;
            for (const XrLineEnd& e : st.grabEnds) {
                // The index must fit both the list copied at the grab and the live one, since the
                // live list may have changed length during the drag.
                if (e.line < 0 || size_t(e.line) >= st.grabLinesBefore.size() || size_t(e.line) >= now.size()) continue;
                // Old positions come from the snapshot and new ones from the live list, pushed in
                // pairs, so oldPts[k] and newPts[k] describe the same end.
                // followMovedVerticesLocked relies on matching lists.
                const double* o = e.end == 0 ? st.grabLinesBefore[size_t(e.line)].a : st.grabLinesBefore[size_t(e.line)].b;
                const double* n = e.end == 0 ? now[size_t(e.line)].a : now[size_t(e.line)].b;
                oldPts.emplace_back(o[0], o[1], o[2]);
                newPts.emplace_back(n[0], n[1], n[2]);
            }
            step.linesAfter = now;
        }
        followMovedVerticesLocked(shared, oldPts, newPts);
        step.linesBefore = std::move(st.grabLinesBefore);
        step.facesBefore = std::move(st.grabFacesBefore);
        // Copied after the faces have followed the moved ends, so redo has their final corners.
        // The earlier state was saved at the grab.
        step.facesAfter = XrSessionLogic::copyFaces(shared);
        st.pushUndo(std::move(step));
        if (shared.orthoMode.load() != 0) shared.orthoMode.exchange(0);
    }
    st.grabbedLine = -1;
    st.lineGrabActive = false;
    st.grabMoved = false;
    // After a recorded drag these were already moved into the undo step. For a grab without
    // movement the clear is what drops the snapshots.
    st.grabLinesBefore.clear();
    st.grabFacesBefore.clear();
}
}  // namespace

// Limits each radius to 0.24 of the line's length so that the three handles stay apart: an end and
// the middle are 0.5 L apart, while their radii add up to at most 0.48 L. With r = 0.5, a line of
// length 10 gets 0.5 and 0.65, and one of length 1 gets 0.24 for both. A line of no length keeps
// only the middle handle.
void XrSessionLogic::handleRadii(const glm::vec3& a, const glm::vec3& b, float r, float& endRadius,
                                 float& midRadius) {
    const float L = glm::length(b - a);
    if (L >= 1e-6f) {
        endRadius = std::min(0.24f * L, r);
        midRadius = std::min(0.24f * L, 1.3f * r);
    } else {
        endRadius = 0.0f;
        midRadius = 1.3f * r;
    }
}

// Runs one step of the drag from the trigger's present and previous state: a press picks a handle
// and takes snapshots, holding moves the ends, and a release goes to xrgFinishLineDrag. It also
// sets pickRadius, which surfacePointStep and handleMarkers read.
void XrSessionLogic::lineDragStep(VrShared& shared) {
    // Dividing by worldScale turns a fixed size in the room into drawing units: sphere size 1
    // gives 0.02 at scale 1 and 0.04 at scale 0.5. The lower bounds keep handles from vanishing
    // and prevent a division by zero.
    pickRadius = std::max(shared.sphereSize.load(), 0.2f) * 0.02f / std::max(1e-5f, worldScale);
    const float r = pickRadius;
    const bool ok = !lineSelection.empty() && poseValid[1] && !shared.ptSelMode.load() &&
                    shared.drawTool.load() != 8 && !guideBusy;
    if (!ok) {
        // A drag cut short by a condition is finished as a release, never left without undo.
        if (grabbedLine >= 0) xrgFinishLineDrag(*this, shared);
        // With the previous state cleared, a trigger that is still held when the conditions return
        // counts as a new press and can grab again.
        lineGrabTriggerWasDown = false;
        grabbedLine = -1;
        lineGrabActive = false;
        return;
    }
    const glm::vec3 T = cursor[1];
    const bool D = rightTriggerDown;
    if (D && !lineGrabTriggerWasDown) {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const std::vector<LineSeg>& lines = shared.lines.items;
        // Distances are measured as a fraction of each handle's radius, so handles of different
        // sizes compare fairly and 1 is the edge. A cursor 0.01 from an end of radius 0.02 scores
        // 0.5 and beats a middle that scores 0.6.
        float best = 1.0f;
        int line = -1, part = 0;
        glm::vec3 point(0.0f), other(0.0f);
        for (int32_t i : lineSelection) {
            // The selection can hold indices that no longer fit the list, so each one is checked
            // under the lock before use.
            if (i < 0 || size_t(i) >= lines.size()) continue;
            const glm::vec3 a = toLocal(lines[size_t(i)].a), b = toLocal(lines[size_t(i)].b);
            float e, m;
            handleRadii(a, b, r, e, m);
            if (e > 1e-9f) {
                if (glm::length(T - a) / e <= best) best = glm::length(T - a) / e, line = i, part = 0, point = a;
                if (glm::length(T - b) / e <= best) best = glm::length(T - b) / e, line = i, part = 1, point = b;
            }
            if (m > 1e-9f) {
                const float dm = glm::length(T - 0.5f * (a + b)) / m;
                // A middle grab records both ends, because the whole line moves and the neighbours
                // at either end have to come along.
                if (dm <= best) best = dm, line = i, part = 2, point = a, other = b;
            }
        }
        grabEnds.clear();
        if (line >= 0) {
            // The grabbed end itself is within the tolerance, so this list covers it together with
            // every line end that meets it.
            xrgCollectEndsNear(*this, lines, point, 0.6f * r, grabEnds);
            if (part == 2) xrgCollectEndsNear(*this, lines, other, 0.6f * r, grabEnds);
        }
        grabbedLine = line;
        grabPart = part;
        grabPoint = point;
        grabStartCursor = T;
        lineGrabActive = line >= 0;
        if (line >= 0) {
            // The snapshots are taken before any end moves. The undo step, the face update and
            // cancelDrawing all depend on this untouched copy.
            grabLinesBefore = lines;
            grabFacesBefore = copyFaces(shared);
            grabMoved = false;
            hapticPulse(1, 0.6f, 0.04f);
        }
    } else if (D && lineGrabTriggerWasDown && grabbedLine >= 0) {
        glm::vec3 target = T;
        // An end drag is constrained relative to where the end was. A middle drag is constrained
        // relative to where the cursor was at the grab, since only the cursor's displacement
        // matters there.
        const glm::vec3 A = grabPart == 2 ? grabStartCursor : grabPoint;
        const int ortho = shared.orthoMode.load();
        if (ortho == 2)
            target = axisLock(A, T, nullptr);
        else if (ortho == 1)
            target = angleSnap(A, T, lineDirectionsAt(shared, A, 0.6f * r, &grabEnds), nullptr, nullptr, nullptr,
                               nullptr);
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            std::vector<LineSeg>& lines = shared.lines.items;
            for (const XrLineEnd& e : grabEnds) {
                if (e.line < 0 || size_t(e.line) >= lines.size()) continue;
                // For an end drag all collected ends go to one target, which also joins ends that
                // were slightly apart. For a middle drag each end is its grab position plus the
                // total displacement, so rounding does not build up from frame to frame: an end at
                // x = 2 with the cursor moved from 5 to 6 goes to 3.
                const glm::vec3 p = grabPart == 2 ? e.position + (target - grabStartCursor) : target;
                toWorld(p, e.end == 0 ? lines[size_t(e.line)].a : lines[size_t(e.line)].b);
            }
            shared.lines.revision.fetch_add(1);
        }
        grabMoved = true;
    } else if (!D && grabbedLine >= 0) {
        xrgFinishLineDrag(*this, shared);
    }
    lineGrabTriggerWasDown = D;
}

// Uses pickRadius and the line-drag state left by lineDragStep. Running after it lets a line
// handle win the press when a line end and a sample point are both in reach.
void XrSessionLogic::surfacePointStep(VrShared& shared) {
    const float r = pickRadius;
    const glm::vec3 T = cursor[1];
    const bool available = shared.vrShowSurfOverlay.load() && poseValid[1] && !shared.ptSelMode.load() && !menuOpen &&
                           !guideBusy && shared.drawTool.load() != 8 && openRadial == 0 && placedPoints.empty();
    // Hover is found anew on each call, but hoverVertexPos keeps its last value, which
    // handleMarkers uses as a fallback during a grab.
    hoverSurface = hoverVertex = -1;
    const bool lineDrag = lineGrabActive || grabbedLine >= 0;
    if (available && !surfacePointGrabActive && !lineDrag) {
        // Layers and slabs are gathered before surfaces.mutex is taken, so the search holds only
        // that one lock.
        std::vector<LayerView> layers = shared.copyLayers();
        auto visible = [&](const char* name) {
            for (const LayerView& l : layers)
                if (l.name == name) return l.visible;
            // A layer name that is not in the list counts as visible, so its surfaces can still be
            // picked.
            return true;
        };
        const std::vector<SectionSlab> slabs = sectionSlabs(shared, &boundsMin.x);
        auto inSlab = [&](const glm::vec3& p) {
            // Without slabs there is no restriction. With several, being inside one is enough: a
            // slab with d = 1 and half = 0.1 accepts distances from 0.9 to 1.1 along its normal.
            if (slabs.empty()) return true;
            for (const SectionSlab& s : slabs) {
                const float d = s.nx * p.x + s.ny * p.y + s.nz * p.z;
                if (d >= s.d - s.half && d <= s.d + s.half) return true;
            }
            return false;
        };
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        float best = r;
        for (size_t si = 0; si < shared.surfaces.items.size(); ++si) {
            const Surface3D& s = shared.surfaces.items[si];
            const size_t nv = s.vertices.size() / 3;
            if (nv == 0 || !visible(s.layer)) continue;
            std::vector<uint8_t> pinned;
            // The mask stays empty for an unlocked surface, and the size check in the loop then
            // lets every vertex through. On a locked boundary the fixed vertices can be neither
            // hovered nor grabbed.
            if (s.lockBoundary) pinned = fixedEdgeVertexMask(s);
            for (size_t v = 0; v < nv; ++v) {
                if (v < pinned.size() && pinned[v]) continue;
                const glm::vec3 p = toLocal(&s.vertices[3 * v]);
                const float d = glm::length(p - T);
                // The cheap distance test goes first, so the slabs are checked only for a vertex
                // that would become the new nearest.
                if (d < best && inSlab(p)) {
                    best = d;
                    hoverSurface = int32_t(si);
                    hoverVertex = int32_t(v);
                    hoverVertexPos = p;
                }
            }
        }
    }
    const bool D = rightTriggerDown;
    if (D && !surfaceTriggerWasDown && available && !lineDrag && hoverSurface >= 0) {
        surfacePointGrabActive = true;
        surfaceGrabMoved = false;
        grabbedSurface = hoverSurface;
        grabbedVertex = hoverVertex;
        surfacePointAnchor = hoverVertexPos;
        // The state before the drag, used as the undo step's "before" and by cancelDrawing to
        // restore the surfaces.
        surfaceGrabSnapshot = copySurfaces(shared);
        // Each grab starts with an empty cache, so nothing kept from an earlier surface is handed
        // to smoothSurface.
        smoothCache = SmoothCache{};
        surfacePointLocked = true;
        glm::vec3 axis(0, 0, 1);
        {
            std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
            if (size_t(grabbedSurface) < shared.surfaces.items.size())
                axis = glm::vec3(shared.surfaces.items[size_t(grabbedSurface)].planeNormal);
        }
        // Written as a negated comparison so that a NaN length also takes the fallback. It has to
        // come before normalize, which would divide by zero on an empty normal.
        if (!(glm::length(axis) >= 1e-6f)) axis = workPlaneLocked ? workPlaneNormal : glm::vec3(0, 0, 1);
        surfaceGrabAxis = glm::normalize(axis);
        showToast("Surface point: locked to the surface normal (R stick = free)", 2.0);
        hapticPulse(1, 0.6f, 0.04f);
    } else if (D && surfaceTriggerWasDown && surfacePointGrabActive && grabbedSurface >= 0 && poseValid[1]) {
        glm::vec3 target = T;
        // When locked, only the part of the cursor's movement along the axis counts: with axis (0,
        // 0, 1) and anchor (1, 1, 0), a cursor at (3, 2, 5) gives (1, 1, 5). Ortho applies only
        // once the lock is off.
        if (surfacePointLocked)
            target = surfacePointAnchor + surfaceGrabAxis * glm::dot(T - surfacePointAnchor, surfaceGrabAxis);
        else if (shared.orthoMode.load() != 0)
            target = axisLock(surfacePointAnchor, T, nullptr);
        bool changed = false;
        {
            std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
            if (size_t(grabbedSurface) >= shared.surfaces.items.size()) {
                // If the surface has gone from the list, the grab loses its target. The active
                // flag stays set until the release, which then records no undo step.
                grabbedSurface = grabbedVertex = -1;
            } else {
                Surface3D& s = shared.surfaces.items[size_t(grabbedSurface)];
                // The drag edits the base points, so a surface without any first takes its present
                // vertices as the base.
                if (s.baseVertices.empty()) s.baseVertices = s.vertices;
                if (grabbedVertex >= 0 && size_t(grabbedVertex) * 3 + 2 < s.baseVertices.size())
                    toWorld(target, &s.baseVertices[size_t(grabbedVertex) * 3]);
                smoothSurface(s, &smoothCache);
                changed = true;
            }
        }
        if (changed) {
            shared.surfaces.revision.fetch_add(1);
            surfaceGrabMoved = true;
        }
    } else if (!D && surfacePointGrabActive) {
        hapticPulse(1, 0.3f, 0.03f);
        if (surfaceGrabMoved && grabbedSurface >= 0) {
            XrUndoStep step;
            step.kind = 4;
            step.surfacesBefore = std::move(surfaceGrabSnapshot);
            step.surfacesAfter = copySurfaces(shared);
            pushUndo(std::move(step));
            if (shared.orthoMode.load() != 0) shared.orthoMode.exchange(0);
        }
        surfaceGrabSnapshot.clear();
        surfacePointGrabActive = surfaceGrabMoved = false;
        grabbedSurface = grabbedVertex = -1;
    }
    surfaceTriggerWasDown = D;
}

void XrSessionLogic::handleMarkers(VrShared& shared) {
    const float r = pickRadius;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const std::vector<LineSeg>& lines = shared.lines.items;
        for (int32_t i : lineSelection) {
            if (i < 0 || size_t(i) >= lines.size()) continue;
            const glm::vec3 a = toLocal(lines[size_t(i)].a), b = toLocal(lines[size_t(i)].b), mid = 0.5f * (a + b);
            float e, m;
            handleRadii(a, b, r, e, m);
            // During a drag only the grabbed handle is lit. Otherwise it is the handle nearest to
            // the right cursor, measured in radii as in lineDragStep, and only when the cursor is
            // within it.
            int lit = -1;
            if (i == grabbedLine) {
                lit = grabPart;
            } else if (poseValid[1] && grabbedLine < 0) {
                const glm::vec3 T = cursor[1];
                const float d[3] = {glm::length(T - a) / std::max(1e-9f, e), glm::length(T - b) / std::max(1e-9f, e),
                                    glm::length(T - mid) / std::max(1e-9f, m)};
                int k = 0;
                for (int j = 1; j < 3; ++j)
                    if (d[j] < d[k]) k = j;
                if (d[k] <= 1.0f) lit = k;
            }
            pushMarker(a, e, 70, 200, 255, lit == 0);
            pushMarker(b, e, 70, 200, 255, lit == 1);
            pushMarker(mid, m, 235, 90, 235, lit == 2);
        }
    }
    if (surfacePointGrabActive) {
        // Starts from the last hover position and is replaced by the live vertex when that still
        // exists, so the marker follows the surface after smoothing.
        glm::vec3 p = hoverVertexPos;
        {
            std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
            if (grabbedSurface >= 0 && size_t(grabbedSurface) < shared.surfaces.items.size()) {
                const Surface3D& s = shared.surfaces.items[size_t(grabbedSurface)];
                if (grabbedVertex >= 0 && size_t(grabbedVertex) * 3 + 2 < s.vertices.size())
                    p = toLocal(&s.vertices[size_t(grabbedVertex) * 3]);
            }
        }
        pushMarker(p, r, 255, 235, 60, true);
    } else if (hoverSurface >= 0 && !lineGrabActive) {
        pushMarker(hoverVertexPos, r, 255, 235, 60, true);
    }
}

}  // namespace tolm
