// Line and face selection in VR: toggling the line under the right cursor, taking the lines of
// the face under it, following connected lines, and a face built from the selected lines.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "drawing/face_loops.h"
#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
// Works out what the right cursor points at among the shared lines and faces and keeps the result
// in lineSelection, a list of indices into shared.lines.items. Distances are measured in local
// space against radii divided by worldScale, so they follow the zoom. selectLine and
// selectConnected change the selection and then publish its size in selectedLineCount;
// createFaceFromSelection reads it and records its edit as one undo step. Where the lines and
// faces locks are held together, lines is taken first, and new code has to keep that order.
bool xrsSame(const double* p, const glm::dvec3& q) {
    const glm::dvec3 d = glm::dvec3(p[0], p[1], p[2]) - q;
    return glm::dot(d, d) <= 1e-6;
}
}  // namespace

// Compares the four pairings of end points, so a line ending on the middle of another does not
// count as touching. Both indices must already be in range.
bool XrSessionLogic::linesTouch(const std::vector<LineSeg>& lines, int i, int j, float tolerance) const {
    const glm::vec3 ai = toLocal(lines[size_t(i)].a), bi = toLocal(lines[size_t(i)].b);
    const glm::vec3 aj = toLocal(lines[size_t(j)].a), bj = toLocal(lines[size_t(j)].b);
    return glm::length(ai - aj) < tolerance || glm::length(ai - bj) < tolerance || glm::length(bi - aj) < tolerance ||
           glm::length(bi - bj) < tolerance;
}

// Returns the index of the line nearest to c within the radius, or -1. The caller holds the lines
// lock, and the strict comparison keeps the lower index when two lines are equally near.
int XrSessionLogic::linePick(const std::vector<LineSeg>& lines, const glm::vec3& c) const {
    float best = 0.1f / std::max(worldScale, 1e-5f);
    int hit = -1;
    for (size_t k = 0; k < lines.size(); ++k) {
        const glm::vec3 a = toLocal(lines[k].a), b = toLocal(lines[k].b);
        const glm::vec3 d = b - a;
        const float dd = glm::dot(d, d);
        // Clamping t keeps the nearest point on the segment instead of its endless extension: with
        // a=(0,0,0), b=(2,0,0) and c=(3,0,0), t is 6/4, clamped to 1, and the distance is 1. A
        // line without length would divide by zero, so it counts as the point a.
        const float t = dd <= 1e-9f ? 0.0f : std::clamp(glm::dot(c - a, d) / dd, 0.0f, 1.0f);
        const float dist = glm::length(c - (a + t * d));
        if (dist < best) {
            best = dist;
            hit = int(k);
        }
    }
    return hit;
}

// Drops c onto the plane of each usable face and tests the foot against the outline; among the
// faces that hold it within the radius, the one with the nearest plane wins.
int XrSessionLogic::facePick(const std::vector<Face>& faces, const glm::vec3& c) const {
    const float radius = 0.1f / std::max(worldScale, 1e-5f);
    float best = 1e30f;
    int found = -1;
    for (size_t f = 0; f < faces.size(); ++f) {
        const size_t k = faces[f].v.size() / 3;
        if (k < 3) continue;
        std::vector<glm::vec3> r(k);
        for (size_t i = 0; i < k; ++i) r[i] = toLocal(&faces[f].v[3 * i]);
        glm::vec3 n(float(faces[f].n[0]), float(faces[f].n[1]), float(faces[f].n[2]));
        if (glm::length(n) < 1e-6f) continue;
        n = glm::normalize(n);
        const float dist = glm::dot(c - r[0], n);
        if (std::fabs(dist) > radius) continue;
        glm::vec3 u = r[1] - r[0];
        if (glm::length(u) < 1e-6f) continue;
        u = glm::normalize(u);
        const glm::vec3 w = glm::cross(n, u);
        const glm::vec3 q = c - dist * n - r[0];
        const float qu = glm::dot(q, u), qw = glm::dot(q, w);
        bool inside = false;
        for (size_t i = 0, j = k - 1; i < k; j = i++) {
            const float ui = glm::dot(r[i] - r[0], u), wi = glm::dot(r[i] - r[0], w);
            const float uj = glm::dot(r[j] - r[0], u), wj = glm::dot(r[j] - r[0], w);
            // Counts the edges crossed to the right of the foot, odd meaning inside. For the
            // square (0,0), (2,0), (2,2), (0,2) and the foot (1,1), the right edge crosses at x=2
            // and flips the flag, the left one at x=0 does not. The condition also keeps wj - wi
            // from being zero.
            if ((wi > qw) != (wj > qw)) {
                const float x = ui + (uj - ui) * (qw - wi) / (wj - wi);
                if (x > qu) inside = !inside;
            }
        }
        if (inside && std::fabs(dist) < best) {
            best = std::fabs(dist);
            found = int(f);
        }
    }
    return found;
}

// One button with meanings in order of priority: a held surface point toggles its lock, a held
// line or a started drawing toggles world ortho, and otherwise the cursor picks a line, then a
// face, and empty space clears the selection.
void XrSessionLogic::selectLine(VrShared& shared) {
    if (surfacePointGrabActive && grabbedSurface >= 0) {
        surfacePointLocked = !surfacePointLocked;
        if (surfacePointLocked) {
            std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
            if (size_t(grabbedSurface) < shared.surfaces.items.size()) {
                const Surface3D& s = shared.surfaces.items[size_t(grabbedSurface)];
                if (grabbedVertex >= 0 && size_t(grabbedVertex) * 3 + 2 < s.vertices.size())
                    surfacePointAnchor = toLocal(&s.vertices[size_t(grabbedVertex) * 3]);
            }
        }
        showToast(surfacePointLocked ? "Surface point: locked to the surface normal" : "Surface point: free move", 1.6);
        hapticPulse(1, 0.4f, 0.03f);
        return;
    }
    if (grabbedLine >= 0) {
        const bool wasWorld = shared.orthoMode.load() == 2;
        shared.orthoMode.exchange(wasWorld ? 0 : 2);
        showToast(wasWorld ? "Ortho: OFF" : "Ortho: WORLD (reposition)", 1.6);
        hapticPulse(1, 0.4f, 0.03f);
        return;
    }
    if (!placedPoints.empty()) {
        orthoWorldToggle = !orthoWorldToggle;
        shared.orthoMode.exchange(orthoWorldToggle ? 2 : 0);
        showToast(!orthoWorldToggle ? "Ortho: OFF"
                                    : (workPlaneLocked ? "Draw along the work-plane normal (ortho world)" : "Ortho: WORLD"),
                  1.6);
        hapticPulse(1, 0.4f, 0.03f);
        return;
    }
    if (!poseValid[1]) return;
    const glm::vec3 c = cursor[1];
    // Held to the end of the function, since the face branch below still compares the face's edges
    // with lines.
    std::lock_guard<RankedMutex> gl(shared.lines.mutex);
    const std::vector<LineSeg>& lines = shared.lines.items;
    const int hit = linePick(lines, c);
    if (hit >= 0) {
        auto it = std::find(lineSelection.begin(), lineSelection.end(), hit);
        // The order of picking is kept, and it matters: moveSelectedLines takes the first valid
        // entry as the template for an extrusion's connecting lines.
        if (it != lineSelection.end())
            lineSelection.erase(it);
        else
            lineSelection.push_back(hit);
        shared.selectedLineCount.exchange(int32_t(lineSelection.size()));
        hapticPulse(1, 0.4f, 0.03f);
        return;
    }
    {
        std::lock_guard<RankedMutex> gf(shared.faces.mutex);
        const int f = facePick(shared.faces.items, c);
        if (f >= 0) {
            // A face replaces the selection. An outline edge without a drawn line adds nothing, so
            // a triangle with two of its sides drawn selects two lines.
            lineSelection.clear();
            const Face& face = shared.faces.items[size_t(f)];
            const size_t k = face.v.size() / 3;
            for (size_t li = 0; li < lines.size(); ++li) {
                for (size_t m = 0; m < k; ++m) {
                    const glm::dvec3 p(face.v[3 * m], face.v[3 * m + 1], face.v[3 * m + 2]);
                    const size_t m2 = (m + 1) % k;
                    const glm::dvec3 q(face.v[3 * m2], face.v[3 * m2 + 1], face.v[3 * m2 + 2]);
                    // A line may run either way along the edge; the break below adds it once even
                    // if the outline passes the edge twice.
                    if ((xrsSame(lines[li].a, p) && xrsSame(lines[li].b, q)) ||
                        (xrsSame(lines[li].a, q) && xrsSame(lines[li].b, p))) {
                        lineSelection.push_back(int32_t(li));
                        break;
                    }
                }
            }
            shared.selectedLineCount.exchange(int32_t(lineSelection.size()));
            showToast("Face selected (" + std::to_string(lineSelection.size()) + " lines)", 1.4);
            hapticPulse(1, 0.5f, 0.04f);
            return;
        }
    }
    if (!lineSelection.empty()) {
        lineSelection.clear();
        shared.selectedLineCount.exchange(0);
        showToast("Selection cleared", 1.4);
        hapticPulse(1, 0.4f, 0.03f);
    }
}

// Spreads from the picked line through touching ends and replaces the selection with what it
// reached, in list order. With lines from 0 to 1, 1 to 2 and 5 to 6 on one axis and a small
// tolerance, picking the first selects the first two.
void XrSessionLogic::selectConnected(VrShared& shared) {
    if (!placedPoints.empty() || !poseValid[1]) return;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const std::vector<LineSeg>& lines = shared.lines.items;
    const int hit = linePick(lines, cursor[1]);
    if (hit < 0) return;
    const float tol = 0.02f / std::max(worldScale, 1e-5f);
    std::vector<uint8_t> visited(lines.size(), 0);
    visited[size_t(hit)] = 1;
    std::vector<int> stack{hit};
    while (!stack.empty()) {
        const int j = stack.back();
        stack.pop_back();
        for (size_t k = 0; k < lines.size(); ++k)
            if (!visited[k] && linesTouch(lines, j, int(k), tol)) {
                // Marked when pushed, not when popped, so a line reached from two sides enters the
                // stack once.
                visited[k] = 1;
                stack.push_back(int(k));
            }
    }
    lineSelection.clear();
    for (size_t k = 0; k < lines.size(); ++k)
        if (visited[k]) lineSelection.push_back(int32_t(k));
    shared.selectedLineCount.exchange(int32_t(lineSelection.size()));
    hapticPulse(1, 0.6f, 0.05f);
}

// Returns the text to show, an error or the success message. The lines lock is released while the
// loop is built, so the segments are copied out first and the connectors are later compared with
// the list as it is by then.
std::string XrSessionLogic::createFaceFromSelection(VrShared& shared) {
    std::vector<Seg3d> segs;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        for (int32_t i : lineSelection) {
            if (i < 0 || size_t(i) >= shared.lines.items.size()) continue;
            Seg3d s;
            std::copy(shared.lines.items[size_t(i)].a, shared.lines.items[size_t(i)].a + 3, s.a);
            std::copy(shared.lines.items[size_t(i)].b, shared.lines.items[size_t(i)].b + 3, s.b);
            segs.push_back(s);
        }
    }
    const FaceLoop loop = buildFaceLoop(segs);
    // Leaves before a shared list is touched, so a failed loop adds no undo step.
    if (loop.error) return loop.error;
    uint8_t rgba[4] = {200, 200, 210, 255};
    char layer[32] = {};
    {
        std::lock_guard<RankedMutex> g(shared.layers.mutex);
        const int32_t n = int32_t(shared.layers.items.size());
        // With no layers i is -1, and the default colour and empty name above stay; otherwise the
        // active layer is clamped into the list.
        const int32_t i = n > 0 ? std::clamp(shared.activeLayer.load(), 0, n - 1) : -1;
        if (i >= 0) {
            const Layer& l = shared.layers.items[size_t(i)];
            std::copy(l.rgba, l.rgba + 3, rgba);
            std::copy(l.name, l.name + 32, layer);
            layer[31] = 0;
        }
    }
    XrUndoStep step;
    step.kind = 1;
    step.withFaces = true;
    bool added = false;
    {
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        std::vector<LineSeg>& lines = shared.lines.items;
        step.linesBefore = lines;
        const double tol = loop.weldTolerance;
        auto near = [&](const double* p, const double* q) {
            return glm::length(glm::dvec3(p[0] - q[0], p[1] - q[1], p[2] - q[2])) <= tol;
        };
        for (const Seg3d& s : loop.connectors) {
            bool exists = false;
            // The list grows in this loop, so a connector that repeats an earlier one is also
            // found and skipped.
            for (const LineSeg& l : lines)
                if ((near(l.a, s.a) && near(l.b, s.b)) || (near(l.a, s.b) && near(l.b, s.a))) exists = true;
            if (exists) continue;
            LineSeg l;
            std::copy(s.a, s.a + 3, l.a);
            std::copy(s.b, s.b + 3, l.b);
            std::copy(rgba, rgba + 4, l.rgba);
            std::copy(layer, layer + 32, l.layer);
            lines.push_back(l);
            added = true;
        }
        if (added) shared.lines.revision.fetch_add(1);
        step.linesAfter = lines;
        std::lock_guard<RankedMutex> gf(shared.faces.mutex);
        step.facesBefore = shared.faces.items;
        shared.faces.items.push_back(makeFace(loop.ring, rgba, layer));
        step.facesAfter = shared.faces.items;
    }
    shared.faces.revision.fetch_add(1);
    pushUndo(std::move(step));
    return "Face created (" + std::to_string(loop.ring.size()) + " vertices)";
}

}  // namespace tolm
