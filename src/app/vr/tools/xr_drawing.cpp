// Drawing in VR with placed points: lines, rectangles, circles, arcs, polylines, splines and
// dimensions from the points a controller places, continuous chains, closing and cancelling,
// and the one way the session adds lines to the drawing.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
// Points each tool needs before its shape is built (Polyline and Spline finish otherwise).
constexpr int kXrdNeeded[6] = {2, 3, 3, 3, 3, 2};

// One NaN or infinite coordinate is enough to make a point unusable; addSegmentsAsLines drops such
// segments.
bool xrdFinite(const glm::vec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The active layer's name and colour, or layer "0" in the drawing yellow.
void xrdLayerStyle(VrShared& shared, LineSeg& l) {
    std::lock_guard<RankedMutex> g(shared.layers.mutex);
    const int32_t n = int32_t(shared.layers.items.size());
    // The active layer is clamped into the list: with 3 layers, 7 becomes 2 and -1 becomes 0. An
    // empty list gives -1 and so the fallback style.
    const int32_t i = n > 0 ? std::clamp(shared.activeLayer.load(), 0, n - 1) : -1;
    if (i >= 0) {
        const Layer& layer = shared.layers.items[size_t(i)];
        std::copy(layer.name, layer.name + 32, l.layer);
        // The copy takes all 32 characters, so the terminator is forced in case the name filled
        // them.
        l.layer[31] = 0;
        l.rgba[0] = layer.rgba[0];
        l.rgba[1] = layer.rgba[1];
        l.rgba[2] = layer.rgba[2];
    } else {
        setFixedText(l.layer, "0");
        l.rgba[0] = 255;
        l.rgba[1] = 234;
        l.rgba[2] = 0;
    }
    l.rgba[3] = 255;
}
}  // namespace

void XrSessionLogic::addLine(VrShared& shared, const glm::vec3& a, const glm::vec3& b) {
    addSegmentsAsLines(shared, {Seg3f{a, b}});
}

// All segments of one call become one undo step, so a circle is undone as a whole. Lines are
// converted to world coordinates first, outside the lock, and the very same copies go into the
// drawing and the step.
void XrSessionLogic::addSegmentsAsLines(VrShared& shared, const std::vector<Seg3f>& segments) {
    LineSeg style;
    xrdLayerStyle(shared, style);
    XrUndoStep step;
    step.kind = 0;
    for (const Seg3f& s : segments) {
        if (!xrdFinite(s.a) || !xrdFinite(s.b)) continue;
        LineSeg l = style;
        toWorld(s.a, l.a);
        toWorld(s.b, l.b);
        step.appendedLines.push_back(l);
    }
    // With no valid segment left, neither the revision nor the undo history changes.
    if (step.appendedLines.empty()) return;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        shared.lines.items.insert(shared.lines.items.end(), step.appendedLines.begin(), step.appendedLines.end());
    }
    shared.lines.revision.fetch_add(1);
    pushUndo(std::move(step));
}

void XrSessionLogic::addShape(VrShared& shared, int tool, const std::vector<glm::vec3>& points) {
    buildShapeOutline(tool, points, shapeSegments);
    if (!shapeSegments.empty()) addSegmentsAsLines(shared, shapeSegments);
}

void XrSessionLogic::resetOrtho(VrShared& shared) {
    if (shared.orthoMode.load() != 0) shared.orthoMode.exchange(0);
    orthoWorldToggle = false;
}

// Collects points until the tool has enough, then builds the shape. Nothing is placed during a
// drag, with the menu open or without a located controller.
void XrSessionLogic::placePoint(VrShared& shared, int hand) {
    if (hand < 0 || hand > 1) return;
    if (lineGrabActive || surfacePointGrabActive || !poseValid[hand] || menuOpen) return;
    const int tool = std::clamp(shared.drawTool.load(), 0, 8);
    const glm::vec3 p = cursor[hand];
    if (tool == 6 || tool == 7) {
        // Polyline and Spline finish when a click lands on the previous point; that click is not
        // added to the shape. The distance is 0.02 in the room, so 0.04 in drawing units at scale
        // 0.5.
        if (placedPoints.size() >= 2 && glm::length(p - placedPoints.back()) < 0.02f / std::max(worldScale, 1e-5f)) {
            addShape(shared, tool, placedPoints);
            hapticPulse(hand, 0.7f, 0.05f);
            placedPoints.clear();
        } else {
            placedPoints.push_back(p);
            hapticPulse(hand, 0.4f, 0.03f);
        }
        return;
    }
    // Tool 8 has its own placing routine, and kXrdNeeded has entries only for tools 0 to 5.
    if (tool > 5) return;
    if (continuousDrawing && placedPoints.empty() && !chainStarted) {
        // Remembers where the chain began, because placedPoints later holds only the latest end.
        // closePolygon draws back to this point.
        chainStart = p;
        chainStarted = true;
    }
    placedPoints.push_back(p);
    if (int(placedPoints.size()) < kXrdNeeded[tool]) {
        hapticPulse(hand, 0.4f, 0.03f);
        return;
    }
    const glm::vec3 last = placedPoints.back();
    if (tool == 5) {
        Dimension d;
        toWorld(placedPoints[0], d.a);
        toWorld(placedPoints[1], d.b);
        d.k = 0;
        XrUndoStep step;
        step.kind = 2;
        {
            std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
            // Both copies are taken under one hold, so they differ by exactly this dimension.
            step.dimensionsBefore = shared.dimensions.items;
            shared.dimensions.items.push_back(d);
            step.dimensionsAfter = shared.dimensions.items;
        }
        shared.dimensions.revision.fetch_add(1);
        pushUndo(std::move(step));
    } else {
        addShape(shared, tool, placedPoints);
    }
    hapticPulse(hand, 0.7f, 0.05f);
    if (continuousDrawing && tool == 0) {
        // The end of this line becomes the start of the next: clicks A, B, C give the lines AB and
        // BC. Ortho is left on for as long as the chain runs.
        placedPoints.assign(1, last);
    } else {
        placedPoints.clear();
        resetOrtho(shared);
    }
}

// An open polyline or spline is closed by repeating its first point, so A, B, C is built as A, B,
// C, A. A line chain gets one more line from its last point to chainStart. Ortho is reset even
// when there was nothing to close.
void XrSessionLogic::closePolygon(VrShared& shared, int hand) {
    const int tool = shared.drawTool.load();
    if ((tool == 6 || tool == 7) && placedPoints.size() >= 3) {
        std::vector<glm::vec3> ring = placedPoints;
        ring.push_back(placedPoints.front());
        buildShapeOutline(tool, ring, shapeSegments);
        if (!shapeSegments.empty()) addSegmentsAsLines(shared, shapeSegments);
        hapticPulse(hand, 0.7f, 0.05f);
        placedPoints.clear();
    } else if (chainStarted && !placedPoints.empty()) {
        addSegmentsAsLines(shared, {Seg3f{placedPoints.back(), chainStart}});
        hapticPulse(hand, 0.7f, 0.05f);
        placedPoints.clear();
        chainStarted = false;
    }
    resetOrtho(shared);
}

void XrSessionLogic::cancelDrawing(VrShared& shared) {
    if (grabbedLine >= 0) {
        // Only the lines need restoring, since faces follow a line drag at its release. The
        // trigger's previous state is left alone, so a trigger still held does not grab again
        // until it is released and pressed.
        shared.lines.replace(grabLinesBefore);
        grabbedLine = -1;
        lineGrabActive = false;
        grabMoved = false;
        showToast("Move cancelled", 1.5);
        hapticPulse(1, 0.4f, 0.03f);
    } else if (surfacePointGrabActive) {
        // A grab that has not moved anything leaves the surfaces as they were, so there is nothing
        // to put back.
        if (surfaceGrabMoved) shared.surfaces.replace(surfaceGrabSnapshot);
        surfacePointGrabActive = false;
        grabbedSurface = grabbedVertex = -1;
        surfaceGrabMoved = false;
        showToast("Move cancelled", 1.5);
        hapticPulse(1, 0.4f, 0.03f);
    } else {
        placedPoints.clear();
        chainStarted = false;
        resetOrtho(shared);
    }
}

}  // namespace tolm
