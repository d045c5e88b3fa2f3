// The small pieces of state the 3D view's drawing tools keep between frames (collected points,
// the knife's path, the line tool's shape) and the background jobs of the surface tools, with
// the resets the tools and the frame keys share.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"

namespace tolm {

struct ViewToolState {
    // Points collected by the point-pick tools, two sets with their counters.
    std::vector<glm::dvec3> toolPoints[2];
    int toolPointCount[2] = {0, 0};
    int toolHover = -1;
    // The knife's cut path.
    std::vector<glm::dvec3> knifePath;
    int knifeCount = 0;
    int knifeActive = -1;
    bool knifePending = false;
    // The line tool: shape kind (0 line .. 9), collected points, the typed value, two picked
    // indices and the chain from the end of the last line drawn.
    int shapeKind = 0;
    std::vector<glm::dvec3> linePoints;
    std::string typedInput;
    int lineIndexA = -1, lineIndexB = -1;
    bool chainOn = false;
    glm::dvec3 chainPoint{0.0};
    int chainIndex = -1;
    // The line tool is on (D); the work-plane axis the next point is locked to (-1 none).
    bool lineToolOn = false;
    int axisLock = -1;
    // The Measure tool's transient result, never stored in the drawing.
    bool measureShown = false;
    glm::dvec3 measureA{0.0}, measureB{0.0};
    // The point under the cursor of the last frame and its snap code (-1 unsnapped).
    bool cursorValid = false;
    glm::dvec3 cursorPoint{0.0};
    int cursorCode = -1;
    // A dimension handle being dragged: the dimension, its handle and the list as it began.
    int dragDimension = -1;
    int dragHandle = -1;
    std::vector<Dimension> dragDimsBefore;
    // The two-click placement of the selected lines: armed, its kind (0 duplicate, 1 move) and
    // the snapped origin once the first click is in.
    bool placeArmed = false;
    int placeKind = 0;
    bool placeHasOrigin = false;
    glm::dvec3 placeOrigin{0.0};
    // A click on empty space clears the selection only once the double-click time has passed
    // (-1: none pending); the release of a double click selects nothing.
    double deselectAt = -1.0;
    bool ignoreNextRelease = false;
    // The selection, lines and faces revisions the selected faces were last worked out for.
    uint64_t faceSelectionRevisions[3] = {0, 0, 0};
    bool faceSelectionKnown = false;
    // The work-plane gizmo: its arrows answer clicks while shown; the arrow dragged (-1 none),
    // the plane point (world) when the drag began and the grab's place along the arrow.
    bool gizmoShown = false;
    int gizmoAxis = -1;
    glm::dvec3 gizmoStart{0.0};
    bool gizmoOffsetTaken = false;
    double gizmoOffset = 0.0;
};

void resetToolPoints(ViewToolState& s);
void resetKnife(ViewToolState& s);
void resetLineTool(ViewToolState& s);
// The anchor of typed coordinates and locks: the chain point while a line chain runs, else the
// last collected point; false when there is none.
bool lineToolAnchor(const ViewToolState& s, glm::dvec3* out);

// A background job of the view (surface preview, surface build): its worker and flags.
struct ViewJob {
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
};
// Asks the worker to stop and joins it when there is one; then clears its flags. A job that
// never ran returns at once.
void stopViewJob(ViewJob& job);

}  // namespace tolm
