// Slide: the moved ends ride a rail (a connected line's direction, else the line's own) under
// the cursor. Every frame starts again from the lists copied at the start, so the drawing is
// always the start state plus the slide.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "drawing/drawing_snapshots.h"
#include "drawing/face_loops.h"
#include "drawing/gestures.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Runs one slide gesture on the shared lines and faces. startSlide must come first: it collects
// the moved ends and the possible rails and keeps copies of both lists. slideDrag then picks a
// rail for each mouse position and rewrites the shared lists, and finishSlide turns the copies
// into an undo step, while cancelSlide can put them back. The revision numbers held in SlideState
// tie the calls together: when either differs from the shared one, the gesture ends without
// writing.
glm::dvec3 slEnd(const LineSeg& l, int end) {
    return end == 0 ? toVec(l.a) : toVec(l.b);
}

// Leaves anchor, point, delta, railDir and the revisions as they were; startSlide sets them again
// before it returns true. Empty rail lists make slideDrag return early.
void slClear(SlideState& s) {
    s.active = false;
    s.lineMode = false;
    s.snapKind = -1;
    s.ends.clear();
    s.start.clear();
    s.railDirs.clear();
    s.railOrigins.clear();
    s.linesBefore.clear();
    s.facesBefore.clear();
    s.gestureLines.clear();
}

// Directions and origins are pushed together, so one index addresses both. Unit length lets
// slideDrag project with a plain dot product, and a line shorter than 1e-9 has no usable direction
// and adds no rail.
void slAddRail(SlideState& s, const glm::dvec3& dir, const glm::dvec3& origin) {
    const double len = glm::length(dir);
    if (len <= 1e-9) return;
    s.railDirs.push_back(dir / len);
    s.railOrigins.push_back(origin);
}

bool slUnchanged(const VrShared& shared, const SlideState& s) {
    return shared.lines.revision.load() == s.linesRev && shared.faces.revision.load() == s.facesRev;
}

// Lists each start position once with its slid position. Starts (0,0,0), (5,0,0), (5,0,0) with
// delta (0,0,2) give two pairs, ending at (0,0,2) and (5,0,2).
void slDistinct(const SlideState& s, std::vector<glm::dvec3>& from, std::vector<glm::dvec3>& to) {
    for (const glm::dvec3& p : s.start) {
        bool dup = false;
        for (const glm::dvec3& q : from) dup = dup || samePoint(p, q);
        if (dup) continue;
        from.push_back(p);
        to.push_back(p + s.delta);
    }
}

}  // namespace

// Selected vertices take precedence over selected lines. A false return leaves the gesture
// inactive, and status stays empty when the selection holds no usable index or no rail has a
// length.
bool startSlide(VrShared& shared, const DrawingSelection& sel, SlideState& s, std::string* status) {
    slClear(s);
    status->clear();
    if (!sel.selectedVertices.empty()) {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        const auto first = sel.selectedVertices[0];
        if (first.first < 0 || size_t(first.first) >= lines.size()) return false;
        const glm::dvec3 p = slEnd(lines[size_t(first.first)], first.second);
        s.anchor = p;
        for (const auto& v : sel.selectedVertices) {
            if (v.first < 0 || size_t(v.first) >= lines.size()) continue;
            if (!samePoint(slEnd(lines[size_t(v.first)], v.second), p)) {
                *status = "Slide: the selected vertices must share one position";
                return false;
            }
        }
        // Every line end at the position joins, selected or not, so a corner stays closed while it
        // slides.
        for (size_t i = 0; i < lines.size(); ++i)
            for (int e = 0; e < 2; ++e)
                if (samePoint(slEnd(lines[i], e), p)) {
                    s.ends.emplace_back(int32_t(i), e);
                    s.start.push_back(p);
                }
        // Each joined line offers a rail from p towards its other end. A corner at (0,0,0) with
        // lines to (4,0,0) and (0,3,0) gives the rails (1,0,0) and (0,1,0).
        for (const auto& e : s.ends) {
            const LineSeg& l = lines[size_t(e.first)];
            slAddRail(s, slEnd(l, 1 - e.second) - slEnd(l, e.second), p);
        }
        if (s.railDirs.empty()) {
            slClear(s);
            return false;
        }
        s.linesBefore = lines;
        *status = "Slide: move along a connected line, click to place (Esc cancels)";
    } else {
        const std::vector<int32_t> selected = shared.selection.copy();
        if (selected.empty()) {
            *status = "Slide: select a vertex or a line first";
            return false;
        }
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        // Flags the selected lines, so that below only unselected ones count as connected.
        std::vector<char> marked(lines.size(), 0);
        for (int32_t i : selected)
            if (i >= 0 && size_t(i) < lines.size()) marked[size_t(i)] = 1;
        // An index listed twice only adds the same ends again. slideDrag sets each end to start
        // plus delta, so the shift is not doubled.
        for (int32_t i : selected) {
            if (i < 0 || size_t(i) >= lines.size()) continue;
            for (int e = 0; e < 2; ++e) {
                s.ends.emplace_back(i, e);
                s.start.push_back(slEnd(lines[size_t(i)], e));
            }
        }
        if (s.ends.empty()) return false;
        // A touching line only lends its direction here; its own ends are not added to the moved
        // ones. The rail starts at the shared point, so either end of a selected line can lead the
        // slide.
        for (const glm::dvec3& p : s.start)
            for (size_t j = 0; j < lines.size(); ++j) {
                if (marked[j]) continue;
                for (int e = 0; e < 2; ++e)
                    if (samePoint(slEnd(lines[j], e), p)) slAddRail(s, slEnd(lines[j], 1 - e) - slEnd(lines[j], e), p);
            }
        const bool connected = !s.railDirs.empty();
        if (!connected)
            for (int32_t i : selected)
                if (i >= 0 && size_t(i) < lines.size())
                    slAddRail(s, toVec(lines[size_t(i)].b) - toVec(lines[size_t(i)].a), toVec(lines[size_t(i)].a));
        if (s.railDirs.empty()) {
            slClear(s);
            return false;
        }
        *status = connected ? "Slide: move the line along a connected line, click to place"
                            : "Slide: move the line along its own direction, click to place";
        s.anchor = s.railOrigins[0];
        s.linesBefore = lines;
        s.lineMode = true;
    }
    // slideDrag hands these to the snap finders as lines to skip. A line with both ends moving
    // appears twice, which their flag list tolerates.
    for (const auto& e : s.ends) s.gestureLines.push_back(e.first);
    s.facesBefore = shared.faces.copy();
    s.active = true;
    s.point = s.anchor;
    s.delta = glm::dvec3(0.0);
    s.railDir = s.railDirs[0];
    s.snapKind = -1;
    // These are the baseline for slUnchanged; slideDrag records them anew after its own writes.
    s.linesRev = shared.lines.revision.load();
    s.facesRev = shared.faces.revision.load();
    return true;
}

// False means only that the lists changed elsewhere and the gesture was dropped. With no rail, or
// none that projects, it returns true and writes nothing.
bool slideDrag(VrShared& shared, const GestureView& gv, SlideState& s, float mx, float my, std::string* status) {
    status->clear();
    if (s.railDirs.empty()) return true;
    if (!slUnchanged(shared, s)) {
        cancelSlide(shared, s, false);
        *status = kGestureChangedElsewhere;
        return false;
    }
    // Works on a copy of the view, so the moving lines can be left out of snapping; otherwise the
    // slide would catch on its own ends.
    DrawView dv = gv.dv;
    dv.gestureLines = s.gestureLines;
    const ViewRay ray = screenRay(dv.vm, mx, my);
    glm::dvec3 snapped;
    int32_t code = -1;
    const bool hasSnap = snapPoint(shared, dv, gv.snaps, mx, my, &snapped, &code, false, gv.cloudPick);
    double best = 1e300;
    int win = -1;
    glm::dvec3 winQ(0.0);
    // Each rail proposes one point, and the one nearest the cursor in pixels wins. Rails are
    // endless both ways, so a slide may pass the end of the connected line.
    for (size_t k = 0; k < s.railDirs.size(); ++k) {
        const glm::dvec3 O = s.railOrigins[k], D = s.railDirs[k];
        glm::vec3 de = glm::mat3(dv.vm.model) * glm::vec3(D);
        if (glm::length(de) < 1e-9f) continue;
        de = glm::normalize(de);
        glm::dvec3 Q;
        if (hasSnap) {
            // A snap sets only the distance along the rail. With O (0,0,0), D (1,0,0) and a snap
            // at (3,2,0), Q is (3,0,0).
            Q = O + glm::dot(snapped - O, D) * D;
        } else {
            const glm::vec3 oe = worldToEye(dv.vm, dv.origin, O);
            glm::vec3 onRail, onRay;
            closestPointsOnLines(oe, de, ray.origin, ray.dir, onRail, onRay);
            Q = eyeToWorld(dv.vm, dv.origin, onRail);
        }
        glm::vec2 px;
        if (!projectWorld(dv, Q, &px)) continue;
        const double d = std::hypot(double(px.x - mx), double(px.y - my));
        if (d < best) {
            best = d;
            win = int(k);
            winQ = Q;
        }
    }
    if (win < 0) return true;
    s.railDir = s.railDirs[size_t(win)];
    s.point = winQ;
    // Measured from the winning rail's own origin, since rails may start at different ends. Origin
    // (5,0,0) and point (5,0,2) give (0,0,2), which then shifts every moved end.
    s.delta = winQ - s.railOrigins[size_t(win)];
    s.snapKind = hasSnap ? code : -1;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        auto& lines = shared.lines.items;
        // Resetting and moving under one lock keeps other holders of the mutex from seeing the
        // list half done.
        lines = s.linesBefore;
        for (size_t i = 0; i < s.ends.size(); ++i) {
            const auto& e = s.ends[i];
            if (e.first < 0 || size_t(e.first) >= lines.size()) continue;
            fromVec(e.second == 0 ? lines[size_t(e.first)].a : lines[size_t(e.first)].b, s.start[i] + s.delta);
        }
    }
    shared.lines.revision.fetch_add(1);
    std::vector<glm::dvec3> from, to;
    slDistinct(s, from, to);
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        // The from positions are those of the start, so the faces must be back at the start before
        // their vertices are matched.
        shared.faces.items = s.facesBefore;
        followMovedVertices(shared.faces.items, from, to, 0.001);
    }
    shared.faces.revision.fetch_add(1);
    // Takes in the two increments just made; without this the next call would treat its own edit
    // as someone else's.
    s.linesRev = shared.lines.revision.load();
    s.facesRev = shared.faces.revision.load();
    return true;
}

std::string finishSlide(DrawingUndo& u, VrShared& shared, SlideState& s, const SurfaceLinks& links) {
    if (!slUnchanged(shared, s)) {
        cancelSlide(shared, s, false);
        return kGestureChangedElsewhere;
    }
    // Copied out before slClear empties the state, as are the point pairs and lineMode.
    std::vector<LineSeg> linesBefore = s.linesBefore;
    std::vector<Face> facesBefore = s.facesBefore;
    std::vector<glm::dvec3> from, to;
    slDistinct(s, from, to);
    const bool lineMode = s.lineMode;
    slClear(s);
    // Taken before followBreakLines, which may alter the surfaces. The revision comparison
    // afterwards decides whether the old surfaces go into the undo step.
    SurfacesSnapshot surf = snapshotSurfacesRev(shared);
    if (links.followBreakLines) links.followBreakLines(from, to);
    const bool surfacesChanged = shared.surfaces.revision.load() != surf.revision;
    pushLinesFacesUndo(u, shared, std::move(linesBefore), std::move(facesBefore),
                       surfacesChanged ? std::optional<std::vector<Surface3D>>(std::move(surf.surfaces))
                                       : std::nullopt);
    return lineMode ? "Line slid along its rail (selection kept)" : "Vertex slid along its line (selection kept)";
}

// The state is cleared whether or not anything is restored. An empty linesBefore means there is no
// start state to write back.
void cancelSlide(VrShared& shared, SlideState& s, bool restore) {
    // Lists someone else changed meanwhile are theirs: the copies of the start are not written back.
    if (restore && !s.linesBefore.empty() && slUnchanged(shared, s)) {
        shared.lines.replace(s.linesBefore);
        shared.faces.replace(s.facesBefore);
    }
    slClear(s);
}

}  // namespace tolm
