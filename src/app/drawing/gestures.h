// The modal gestures of the desktop 3D view on the drawing: slide (a vertex or lines along a
// rail), grab (move with locks, typed distances and snaps), rotate and extrude. Their state is
// plain records the view holds; the frame loop calls these steps once a frame. Each gesture
// remembers the revisions of the line and face lists it left: when someone else (the VR
// session, a project load) changed a list meanwhile, the gesture ends without writing back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"
#include "drawing/face_edits.h"
#include "drawing/knife.h"
#include "drawing/snapping.h"
#include "drawing/view_picks.h"

namespace tolm {

// What a gesture needs of the view: picks and snaps, and the depth rule of cursor points.
struct GestureView {
    DrawView dv;
    SnapSettings snaps;
    CloudPointPick cloudPick;
    bool ortho = false;
    float orbitDistance = 10.0f;
};

inline constexpr const char* kGestureChangedElsewhere =
    "The drawing changed elsewhere: the gesture ended without writing back";

struct SlideState {
    bool active = false;
    bool lineMode = false;
    glm::dvec3 anchor{0.0}, railDir{0.0}, point{0.0}, delta{0.0};
    int32_t snapKind = -1;
    std::vector<std::pair<int32_t, int32_t>> ends;  // line, end (0 a, 1 b)
    std::vector<glm::dvec3> start;
    std::vector<glm::dvec3> railDirs, railOrigins;
    std::vector<LineSeg> linesBefore;
    std::vector<Face> facesBefore;
    std::vector<int32_t> gestureLines;
    uint64_t linesRev = 0, facesRev = 0;  // the revisions the slide's own writes left
};

bool startSlide(VrShared& shared, const DrawingSelection& sel, SlideState& s, std::string* status);
// False when the drawing changed elsewhere: the slide has then ended (status set).
bool slideDrag(VrShared& shared, const GestureView& gv, SlideState& s, float mx, float my, std::string* status);
std::string finishSlide(DrawingUndo& u, VrShared& shared, SlideState& s, const SurfaceLinks& links);
// restore puts the lines and faces of the start back, unless the drawing changed elsewhere.
void cancelSlide(VrShared& shared, SlideState& s, bool restore);

struct GrabState {
    bool active = false, vertexMode = false, extrude = false, rotate = false;
    glm::dvec3 rotatePivot{0.0};
    int32_t rotateAxis = 2;
    double rotateAngle = 0.0, rotateLastMouseAngle = 0.0, rotateTurned = 0.0;
    bool rotateStarted = false;
    std::string rotateTyped;
    int32_t rotateTypedSign = 1;
    float pickDepth = 1.0f;
    std::vector<std::pair<int32_t, int32_t>> ends;
    std::vector<glm::dvec3> start;
    // An extrude's ends are not listed in ends and start: they are its new lines, from linesKept
    // on. First a copy of each line in copiedFrom (both ends, starting where the copied line's
    // ends are, which the extrude leaves alone), then one joining line per base (its end b).
    std::vector<int32_t> copiedFrom;
    std::vector<glm::dvec3> joinBases;
    std::string typed;
    int32_t typedSign = 1;
    int32_t snapKind = -1;
    glm::dvec3 snapPoint{0.0};
    std::vector<int32_t> gestureLines;
    std::vector<int32_t> savedSelection;
    std::vector<std::pair<int32_t, int32_t>> savedVertices;
    glm::dvec3 cursorStart{0.0}, baseOffset{0.0};
    double axisStart = 0.0;
    bool changed = false;
    // A grab or rotate keeps the whole list of its start. An extrude only appends, so it keeps
    // the count of lines before it instead: a cancel cuts the list back, a commit records them.
    std::vector<LineSeg> linesBefore;
    size_t linesKept = 0;
    std::vector<std::pair<int32_t, int32_t>> attached;
    std::vector<uint64_t> attachedSource;
    std::vector<Face> facesBefore;
    std::vector<Face> capFaces;
    std::vector<LineSeg> sideEdges;
    std::vector<std::pair<int32_t, glm::dvec3>> sprouts;  // grown line, its base point
    glm::dvec3 normalAxis{0.0, 0.0, 1.0};
    glm::dvec3 planeStart{0.0};
    bool planeStartValid = false;
    int32_t axisLock = -1;  // -1 free; 0..2 axis; 3 normal axis; 4..6 plane across axis 0..2
    glm::dvec3 anchor{0.0};
    glm::dvec3 offset{0.0};  // the last frame's offset
    uint64_t linesRev = 0, facesRev = 0;
};

// The starts of the grabbed ends, in the order of the ends: fn(point) for each.
template <class Fn>
void forEachGrabStart(const VrShared& shared, const GrabState& g, Fn&& fn) {
    for (const glm::dvec3& p : g.start) fn(p);
    if (!g.copiedFrom.empty()) {
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        for (int32_t i : g.copiedFrom) {
            if (i < 0 || size_t(i) >= lines.size()) continue;
            const LineSeg& l = lines[size_t(i)];
            fn(glm::dvec3(l.a[0], l.a[1], l.a[2]));
            fn(glm::dvec3(l.b[0], l.b[1], l.b[2]));
        }
    }
    for (const glm::dvec3& p : g.joinBases) fn(p);
}
inline size_t grabStartCount(const GrabState& g) {
    return g.start.size() + 2 * g.copiedFrom.size() + g.joinBases.size();
}

// Ends of lines outside the index list that lie at one of the positions (within 1 mm).
std::vector<std::pair<int32_t, int32_t>> linesTouchingSelection(const std::vector<LineSeg>& lines,
                                                                const std::vector<int32_t>& indices,
                                                                const std::vector<glm::dvec3>& positions);

// G (copy clear) and E (copy set). False when nothing valid is selected.
bool beginLineGrab(VrShared& shared, DrawingSelection& sel, GrabState& g, const GestureView& gv, bool copy,
                   float mx, float my);
bool beginRotate(VrShared& shared, DrawingSelection& sel, GrabState& g, const GestureView& gv);
// The frame steps write only while the lists are as the gesture left them; false otherwise.
bool moveGrabbed(VrShared& shared, GrabState& g, const glm::dvec3& offset);
bool setGrabbedVertices(VrShared& shared, GrabState& g, const std::vector<glm::dvec3>& positions);
bool facesFollowOffset(VrShared& shared, GrabState& g, const glm::dvec3& offset);
bool facesFollowPoints(VrShared& shared, GrabState& g, const std::vector<glm::dvec3>& positions);
std::vector<glm::dvec3> rotatedGrabPoints(const VrShared& shared, const GrabState& g, double degrees);
// Ends the gesture; returns the status text ("" when none). A commit of an extrude without
// any offset counts as a cancel.
std::string finishGrab(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, GrabState& g, bool commit,
                       const SurfaceLinks& links);
// Ends without touching the drawing (it changed elsewhere).
void abandonGrab(GrabState& g);

// Extrude geometry.
bool faceEdgesInSegments(const Face& f, const std::vector<Seg3d>& segments, double tol);
int32_t extrudeFaces(std::vector<Face>& faces, const std::vector<Face>& caps, const std::vector<LineSeg>& sideEdges,
                     const glm::dvec3& d);
glm::dvec3 extrudeDirection(const VrShared& shared, const GrabState& g);

// The drag (cursor to offset under the lock, with snaps).
void anchorGrabDrag(const VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my,
                    const glm::dvec3& base);
double grabAxisDistance(const VrShared& shared, const GestureView& gv, const GrabState& g, float mx, float my);
bool grabPlaneHit(const VrShared& shared, const GestureView& gv, const GrabState& g, float mx, float my,
                  glm::dvec3* out);
glm::dvec3 grabDragOffset(const VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my);
glm::dvec3 grabAxisOf(const VrShared& shared, const GrabState& g, int lock);
// Lock keys: axis 0..2 (X, Y, Z; plane when shift), 3 for N. Re-anchors at the current offset.
void grabLockKey(const VrShared& shared, const GestureView& gv, GrabState& g, int axis, bool shift, float mx,
                 float my);
// Typed characters of a locked grab: digits, '.', ',' (as '.'), '-' flips the side, '\b' erases.
void grabTypeChar(GrabState& g, unsigned c);
// The offset of this frame: the drag, or the typed distance along the locked axis.
glm::dvec3 grabFrameOffset(const VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my);
// One frame of a grab or extrude; false when the drawing changed elsewhere (gesture ended).
bool grabFrame(VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my);

// Rotate: axis keys, typed degrees, and one frame (angle from the mouse about the pivot).
void rotateAxisKey(GrabState& g, int axis);
void rotateTypeChar(GrabState& g, unsigned c);
bool rotateFrame(VrShared& shared, const GestureView& gv, GrabState& g, float mx, float my);

// All the gestures of one view, with the create-face requests it has served and the pixel of
// the last right click (where the context menu's line items act).
struct DrawGestures {
    KnifeState knife;
    SlideState slide;
    GrabState grab;
    uint64_t faceRequestsServed = 0;
    float menuPixel[2] = {-1.0f, -1.0f};
};

}  // namespace tolm
