// The Move tool of the VR session: two picks (origin, destination, each snapped to the nearest
// end of a selected line) move, copy or extrude the selected lines by their difference.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
// Turns a pair of picks into one shift of the selected lines. placeMovePoint keeps the snapped
// picks in placedPoints; the second one hands their difference to moveSelectedLines, which edits
// the shared list under its lock, and the picks are then cleared for the next move. The mode,
// clamped to 0, 1 or 2, chooses the edit as well as the words shown to the user.
const char* const kXrmName[3] = {"Move", "Copy", "Extrude"};
const char* const kXrmDone[3] = {"Moved", "Copied", "Extruded"};

void xrmShift(double p[3], const glm::vec3& d) {
    p[0] += double(d.x);
    p[1] += double(d.y);
    p[2] += double(d.z);
}
}  // namespace

void XrSessionLogic::placeMovePoint(VrShared& shared, int hand) {
    if (hand < 0 || hand > 1) return;
    if (lineGrabActive || surfacePointGrabActive || !poseValid[hand] || menuOpen) return;
    if (lineSelection.empty()) {
        showToast("Move: select lines first", 1.5);
        hapticPulse(hand, 0.2f, 0.02f);
        return;
    }
    const glm::vec3 c = cursor[hand];
    glm::vec3 p = c;
    // A sphereSize of 1 at a worldScale of 0.01 gives R = 0.02 / 0.01 = 2 local units; the floors
    // keep R above zero and the division defined.
    const float R = std::max(shared.sphereSize.load(), 0.2f) * 0.02f / std::max(worldScale, 1e-5f);
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        float best = 1.0f;
        for (int32_t i : lineSelection) {
            if (i < 0 || size_t(i) >= shared.lines.items.size()) continue;
            const glm::vec3 a = toLocal(shared.lines.items[size_t(i)].a), b = toLocal(shared.lines.items[size_t(i)].b);
            const float r = std::min(R, 0.24f * glm::length(b - a));
            if (r < 1e-9f) continue;
            const float da = glm::length(c - a) / r, db = glm::length(c - b) / r;
            // Distances are in units of the line's own radius, so starting best at 1 means an end
            // counts only inside its zone.
            if (da <= best) {
                best = da;
                p = a;
            }
            if (db <= best) {
                best = db;
                p = b;
            }
        }
    }
    placedPoints.push_back(p);
    const int mode = std::clamp(shared.moveMode.load(), 0, 2);
    if (placedPoints.size() >= 2) {
        moveSelectedLines(shared, lineSelection, placedPoints[1] - placedPoints[0], mode);
        showToast(kXrmDone[mode], 1.2);
        hapticPulse(hand, 0.7f, 0.05f);
        placedPoints.clear();
    } else {
        showToast(std::string(kXrmName[mode]) + ": pick destination", 1.5);
        hapticPulse(hand, 0.4f, 0.03f);
    }
}

void XrSessionLogic::moveSelectedLines(VrShared& shared, std::vector<int32_t>& selection, const glm::vec3& delta,
                                       int mode) {
    if (selection.empty()) return;
    XrUndoStep step;
    step.kind = 1;
    {
        // Copy, edit and copy again under one hold, so the step is exactly this edit.
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        std::vector<LineSeg>& lines = shared.lines.items;
        step.linesBefore = lines;
        std::vector<int32_t> valid;
        // The indices may be older than the list, so those out of range are dropped.
        for (int32_t i : selection)
            if (i >= 0 && size_t(i) < lines.size()) valid.push_back(i);
        if (!valid.empty()) {
            if (mode == 0) {
                for (int32_t i : valid) {
                    xrmShift(lines[size_t(i)].a, delta);
                    xrmShift(lines[size_t(i)].b, delta);
                }
            } else {
                // Copied by value: the push_back calls below may move the list and would leave a
                // reference dangling.
                const LineSeg tmpl = lines[size_t(valid.front())];
                std::vector<LineSeg> copies;
                std::vector<glm::dvec3> ends;
                for (int32_t i : valid) {
                    LineSeg c = lines[size_t(i)];
                    xrmShift(c.a, delta);
                    xrmShift(c.b, delta);
                    copies.push_back(c);
                    if (mode == 2) {
                        for (const double* e : {lines[size_t(i)].a, lines[size_t(i)].b}) {
                            const glm::dvec3 v(e[0], e[1], e[2]);
                            bool seen = false;
                            for (const glm::dvec3& q : ends) {
                                const glm::dvec3 d = v - q;
                                // Shared corners count once, within 0.0001 units. Two lines
                                // meeting at a corner have three distinct ends, so extruding them
                                // adds two copies and three connecting lines.
                                if (glm::dot(d, d) <= 1e-8) seen = true;
                            }
                            if (!seen) ends.push_back(v);
                        }
                    }
                }
                // The copies become the selection, so the next move acts on them; the connecting
                // lines stay out of it.
                selection.clear();
                for (const LineSeg& c : copies) {
                    lines.push_back(c);
                    selection.push_back(int32_t(lines.size() - 1));
                }
                for (const glm::dvec3& e : ends) {
                    LineSeg l = tmpl;
                    l.a[0] = e.x, l.a[1] = e.y, l.a[2] = e.z;
                    l.b[0] = e.x, l.b[1] = e.y, l.b[2] = e.z;
                    xrmShift(l.b, delta);
                    lines.push_back(l);
                }
            }
        }
        shared.lines.revision.fetch_add(1);
        step.linesAfter = lines;
    }
    pushUndo(std::move(step));
    shared.selectedLineCount.exchange(int32_t(selection.size()));
}

}  // namespace tolm
