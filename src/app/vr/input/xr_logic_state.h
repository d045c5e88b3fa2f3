// What a VR session computes each frame apart from OpenXR and the GPU: the controllers after
// the dead zone, head and hand poses, navigation, the tools and their undo history. The
// session's own state derives from this struct, so every step here runs (and is tested) on a
// plain frame of input without a runtime or a device.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "edit/point_grid.h"
#include "render/push_blocks.h"
#include "render/shape_outline.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_model.h"
#include "surfaces/height_smoothing.h"

namespace tolm {

struct LoadedOctree;

// Button slots: hand x 6 + button (trigger, grip, stick click, menu, A/X, B/Y).
enum XrButton : int { kXrTrigger = 0, kXrGrip = 1, kXrStickClick = 2, kXrMenu = 3, kXrFaceA = 4, kXrFaceB = 5 };

// One frame as the runtime reported it (seconds for the display time).
struct XrFrameInput {
    double displayTime = 0.0;
    bool stickActive[2] = {false, false};
    glm::vec2 stickRaw[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
    bool buttonActive[12] = {};
    float buttonValue[12] = {};  // triggers and grips 0..1, other buttons 0 or 1
    // Located views: count, validity and tracking flags, each view's pose.
    uint32_t viewCount = 0;
    bool orientationValid = false, positionValid = false, positionTracked = false;
    glm::vec3 viewPosition[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
    glm::quat viewOrientation[2] = {glm::quat(1, 0, 0, 0), glm::quat(1, 0, 0, 0)};
    // Controller poses located this frame (both valid bits set).
    bool handLocated[2] = {false, false};
    glm::vec3 handPosition[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
    glm::quat handOrientation[2] = {glm::quat(1, 0, 0, 0), glm::quat(1, 0, 0, 0)};
};

struct XrHapticRequest {
    int hand = 0;
    float amplitude = 0.0f;
    float seconds = 0.0f;
};

// One marker of the VR view: cube (1), pyramid (2), else a sphere.
struct XrMarker {
    glm::vec3 position{0.0f};
    float size = 0.0f;
    uint8_t r = 0, g = 0, b = 0, pad = 0;
    float opacity = 0.5f;
    uint32_t kind = 0;
    glm::mat3 orientation{1.0f};
};

// One step of the session's undo history.
struct XrUndoStep {
    int32_t kind = 0;  // 0 lines appended, 1 lines replaced, 2 dimensions, 3 bookmarks, 4 surfaces
    std::vector<LineSeg> appendedLines;
    std::vector<LineSeg> linesBefore, linesAfter;
    std::vector<Dimension> dimensionsBefore, dimensionsAfter;
    std::vector<VrBookmark> bookmarksBefore, bookmarksAfter;
    std::vector<Face> facesBefore, facesAfter;
    std::vector<Surface3D> surfacesBefore, surfacesAfter;
    bool withFaces = false;
};

struct XrLineEnd {
    glm::vec3 position{0.0f};
    int32_t end = 0;  // 0 a, 1 b
    int32_t line = -1;
};

struct XrHandHistory {
    std::deque<glm::vec3> positions;
    std::deque<glm::quat> orientations;
};

// The drive of commands 1 to 20 and the tool names.
extern const char* const kVrCommandLabels[21];
extern const char* const kVrToolNames[9];
extern const uint32_t kVrPalette[7];

// Capacities of the per-frame vertex lists.
constexpr size_t kXrLineTubeCapacity = 262144;
constexpr size_t kXrLineStrokeCapacity = 16384;
constexpr size_t kXrFaceMeshCapacity = 131072;
constexpr size_t kXrGuideCapacity = 32768;
constexpr size_t kXrOutlineCapacity = 512;
constexpr size_t kXrPreviewCapacity = 1048576;
constexpr uint32_t kXrSelectionCap = 8388608;

struct XrSessionLogic {
    // The cloud (held by the session for its whole life) and what the tools read of it.
    const LoadedOctree* cloud = nullptr;
    glm::dvec3 origin{0.0};
    glm::vec3 boundsMin{0.0f}, boundsMax{0.0f};
    PointGrid pointGrid;

    // Frame clock.
    int32_t frameIndex = 0;
    float frameDt = 0.0f;
    double now = 0.0;  // predicted display time, seconds
    float markerPulse = 1.0f;

    // Cloud frame, scales and navigation.
    glm::mat4 cloudModel{1.0f};
    glm::mat4 homePlacement{1.0f};
    glm::mat4 worldMatrix{1.0f}, worldInverse{1.0f};
    float baseScale = 1.0f, scaleMin = 0.1f, scaleMax = 100.0f;
    float worldScale = 1.0f, scaleTarget = 1.0f, pointSize = 1.0f;
    // What the frame read of the shared scale and point size; only its own changes go back.
    float worldScaleRead = 1.0f, pointSizeRead = 1.0f;
    bool recenterRequested = false;
    float moveHoldTime = 0.0f;
    float driveYawApplied = 0.0f, drivePitchApplied = 0.0f;
    bool worldGrabActive = false;
    glm::vec3 worldGrabMidpoint{0.0f}, worldGrabDirection{1.0f, 0.0f, 0.0f};
    float worldGrabDistance = 1.0f;
    bool rightClickDuringLeft = false, leftClickWasDown = false;

    // Controllers and head.
    glm::vec2 leftStick{0.0f}, rightStick{0.0f};
    float deadZone = 0.0f;
    bool leftTriggerDown = false, leftGripDown = false, xDown = false, yDown = false;
    bool rightTriggerDown = false, leftStickClickDown = false, rightStickClickDown = false;
    bool buttonPressed[12] = {};
    bool viewsValid = false;
    glm::vec3 headPosition{0.0f};
    glm::quat headOrientation{1, 0, 0, 0};
    glm::vec3 headForward{0, 0, -1}, headUp{0, 1, 0}, forwardFlat{0, 0, -1}, rightFlat{1, 0, 0};
    glm::mat4 headMatrix{1.0f};
    glm::mat4 handMatrix[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
    bool poseValid[2] = {false, false};
    XrHandHistory handHistory[2];
    glm::mat4 aimMatrix{1.0f};
    glm::vec3 cursor[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
    glm::vec3 workPlaneCursor{0.0f};
    bool workPlaneCursorValid = false;
    // Tracking loss.
    double trackStart = -1.0, trackPrevTime = -1.0, untrackedSeconds = 0.0, lostSince = -1.0;
    bool trackingLost = false;
    uint32_t dropoutCount = 0;
    double estimateUntil = -1.0;

    // Commands, toast and haptics.
    std::string toastText;
    double toastUntil = 0.0;
    bool menuOpen = false, guideShown = false, guideHovered = false;
    int32_t hoveredChip = -1;
    int32_t colourIndex = 0;
    int32_t lastSnapMask = 1;
    std::vector<XrHapticRequest> pendingPulses;

    // Undo history.
    std::vector<XrUndoStep> undoStack, redoStack;

    // Drawing with placed points.
    std::vector<glm::vec3> placedPoints;
    bool continuousDrawing = false, chainStarted = false;
    glm::vec3 chainStart{0.0f};
    bool orthoWorldToggle = false;
    std::vector<Seg3f> shapeSegments;
    std::vector<int32_t> lineSelection;

    // Work plane.
    bool workPlaneLocked = false;
    glm::vec3 workPlanePoint{0.0f}, workPlaneNormal{0.0f, 0.0f, 1.0f};
    bool edgeRefinePending = false, threePointArmed = false;
    std::vector<glm::vec3> threePointPicks;

    // Buttons and the tool cursor.
    bool buttonDown[12] = {};
    double buttonDownSince[12] = {};
    bool buttonFired[12] = {};
    bool rightTriggerWasDown = false, guideBusy = false;
    float reach = 0.0f;
    int32_t openRadial = 0;  // radial menus are drawn by the overlay; 0 = none open

    // Point selection.
    glm::vec3 brushCentre{0.0f}, brushHalfSize{0.0f};
    glm::mat3 brushOrientation{1.0f};
    int32_t brushShapeShown = -1;
    bool brushRemoveShown = false;
    bool boxDragging = false;
    glm::vec3 boxCorner{0.0f};
    std::vector<uint8_t> boxSnapshot;
    int32_t boxStartCount = 0;
    std::vector<uint32_t> boxInside;
    std::vector<PointVertex> brushOutline, brushPreview;
    std::vector<uint32_t> queryScratch;
    std::vector<uint8_t> brushChanged;  // per query entry: the brush changed its flag this frame
    size_t brushResume = 0;             // grid cell ordinal the held brush goes on from
    // Selection overlay: entries (CPU copy of the GPU list), their points and the bookkeeping.
    bool selectionBufferExists = false;
    uint32_t selectionCapacity = 0;
    std::vector<PointVertex> selectionVertices;
    std::vector<uint32_t> selectionIndices;
    std::vector<uint8_t> selectionInBuffer;
    bool selectionRebuilding = false;
    uint32_t selectionCursor = 0;
    uint64_t selectionTargetRev = 0;
    uint64_t ownPointFlagsRevision = ~0ull;
    bool selectionOverlayStale = false;
    double lastSelectionWork = -1e9;
    bool selectionOverlayDirty = false;  // the GPU copy needs the entries again

    // Snapping and ortho.
    bool snapHit = false, snapHitBefore = false, snapIsVertex = false;
    glm::vec3 snapPoint{0.0f};
    bool orthoLocalShown = false;
    glm::vec3 orthoAnchor{0.0f}, orthoAxisU{1, 0, 0}, orthoAxisV{0, 0, 1};
    float orthoAngleDeg = 0.0f, orthoPlanarLength = 0.0f;
    int32_t lockedAxis = -1;

    // Dragging line ends and surface points.
    float pickRadius = 0.0f;
    int32_t grabbedLine = -1, grabPart = 0;
    bool lineGrabActive = false, lineGrabTriggerWasDown = false, grabMoved = false;
    glm::vec3 grabStartCursor{0.0f}, grabPoint{0.0f};
    std::vector<XrLineEnd> grabEnds;
    std::vector<LineSeg> grabLinesBefore;
    std::vector<Face> grabFacesBefore;
    bool surfacePointGrabActive = false, surfacePointLocked = false, surfaceGrabMoved = false;
    int32_t grabbedSurface = -1, grabbedVertex = -1;
    glm::vec3 surfacePointAnchor{0.0f}, surfaceGrabAxis{0, 0, 1};
    std::vector<Surface3D> surfaceGrabSnapshot;
    SmoothCache smoothCache;
    int32_t hoverSurface = -1, hoverVertex = -1;
    glm::vec3 hoverVertexPos{0.0f};
    bool surfaceTriggerWasDown = false;

    // Construction guides.
    bool guidePlacing = false;
    bool guideEndLocked[2] = {false, false};
    glm::vec3 guideEnds[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
    std::vector<PointVertex> guideVertices;

    // What the scene pass draws this frame.
    std::vector<XrMarker> markers;
    std::vector<PointVertex> lineTubes, lineStrokes, faceMesh;
    uint64_t lineGeometryKey[5] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
    uint64_t meshGeometryKey[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    bool lineGeometryBuilt = false, meshGeometryBuilt = false;
    uint64_t lineGeometryGeneration = 0, meshGeometryGeneration = 0;  // raised by each rebuild

    // Requests from the desktop: the value of each counter last served.
    uint64_t undoSeen = 0, redoSeen = 0, planSeen = 0, threePointSeen = 0, addBookmarkSeen = 0;
    uint64_t lineOpSeen = 0, recenterSeen = 0, desktopPlaneSeen = 0, desktopResetSeen = 0, menuToggleSeen = 0;
    uint64_t lineInboxSeen = 0, editInboxSeen = 0, selectionSeen = ~0ull;

    // ---- Input and head (xr_input.cpp) ----
    glm::vec2 applyDeadZone(float x, float y) const;
    void hapticPulse(int hand, float amplitude, float seconds);
    void showToast(const std::string& text, double seconds);

    // ---- Undo history (tools/xr_undo.cpp) ----
    void pushUndo(XrUndoStep step);
    void undo(VrShared& shared);
    void redo(VrShared& shared);
    void applyUndoStep(VrShared& shared, const XrUndoStep& step, bool backwards);
    static std::vector<LineSeg> copyLines(VrShared& shared);
    static std::vector<Face> copyFaces(VrShared& shared);
    static std::vector<Dimension> copyDimensions(VrShared& shared);
    static std::vector<VrBookmark> copyBookmarks(VrShared& shared);
    static std::vector<Surface3D> copySurfaces(VrShared& shared);

    // ---- Commands (tools/xr_commands.cpp) ----
    void runCommand(VrShared& shared, int command, int hand);
    void toggleSnap(VrShared& shared);
    void runHudItem(VrShared& shared, int item);
    void runChip(VrShared& shared, int chip);
    void clearLineSelection(VrShared& shared);

    // ---- Drawing (tools/xr_drawing.cpp) ----
    void addLine(VrShared& shared, const glm::vec3& a, const glm::vec3& b);
    void addSegmentsAsLines(VrShared& shared, const std::vector<Seg3f>& segments);
    void addShape(VrShared& shared, int tool, const std::vector<glm::vec3>& points);
    void placePoint(VrShared& shared, int hand);
    void closePolygon(VrShared& shared, int hand);
    void cancelDrawing(VrShared& shared);
    void resetOrtho(VrShared& shared);

    // ---- Move, copy, extrude (tools/xr_move.cpp) ----
    void placeMovePoint(VrShared& shared, int hand);
    void moveSelectedLines(VrShared& shared, std::vector<int32_t>& selection, const glm::vec3& delta, int mode);

    // ---- Line and face selection (tools/xr_line_select.cpp) ----
    bool linesTouch(const std::vector<LineSeg>& lines, int i, int j, float tolerance) const;
    int linePick(const std::vector<LineSeg>& lines, const glm::vec3& c) const;
    int facePick(const std::vector<Face>& faces, const glm::vec3& c) const;
    void selectLine(VrShared& shared);
    void selectConnected(VrShared& shared);
    std::string createFaceFromSelection(VrShared& shared);

    // ---- Work plane (tools/xr_work_plane.cpp) ----
    void threePointPick(VrShared& shared, int hand);
    void toggleWorkPlane(VrShared& shared);
    void workPlaneFromDesktop(VrShared& shared);
    void placeGuide(VrShared& shared);
    void buildGuideVertices(VrShared& shared);

    // ---- Buttons and reach (tools/xr_buttons.cpp) ----
    void dispatchButtons(VrShared& shared);
    void updateReach(VrShared& shared);

    // ---- Point selection (tools/xr_point_select.cpp) ----
    static bool insideBrush(int shape, const glm::mat3& transposed, const glm::vec3& apex, float r,
                            const glm::vec3& p);
    void pushBrushEdge(const glm::vec3& a, const glm::vec3& b, bool remove);
    void appendSelectionOverlay(uint32_t index);
    void stepSelectionOverlay(uint32_t count, const std::vector<uint8_t>& flags);
    void pruneSelectionOverlay(const std::vector<uint8_t>& flags);
    void updateSelectionOverlay(VrShared& shared);
    void brushSizeStep(VrShared& shared);
    void pointSelectStep(VrShared& shared);

    // ---- Snapping and ortho (tools/xr_snap.cpp) ----
    glm::vec3 axisLock(const glm::vec3& anchor, const glm::vec3& point, int* axisIndex) const;
    glm::vec3 angleSnap(const glm::vec3& anchor, const glm::vec3& point, const std::vector<glm::vec3>& refs,
                        glm::vec3* u, glm::vec3* v, float* azimuth, float* planar) const;
    std::vector<glm::vec3> lineDirectionsAt(VrShared& shared, const glm::vec3& point, float radius,
                                            const std::vector<XrLineEnd>* excluded) const;
    void snapCursor(VrShared& shared);

    // ---- Drags (tools/xr_drag.cpp) ----
    static void handleRadii(const glm::vec3& a, const glm::vec3& b, float r, float& endRadius, float& midRadius);
    void lineDragStep(VrShared& shared);
    void surfacePointStep(VrShared& shared);
    void handleMarkers(VrShared& shared);

    // ---- Scene geometry (render/xr_scene_geometry.cpp) ----
    void pushMarker(const glm::vec3& position, float size, uint8_t r, uint8_t g, uint8_t b, bool highlighted,
                    uint32_t kind = 0, const glm::mat3& orientation = glm::mat3(1.0f), float opacity = -1.0f);
    void buildLineGeometry(VrShared& shared);
    void buildMeshGeometry(VrShared& shared);

    // Cloud-local float of a world point and back.
    glm::vec3 toLocal(const double p[3]) const;
    void toWorld(const glm::vec3& p, double out[3]) const;
};

}  // namespace tolm
