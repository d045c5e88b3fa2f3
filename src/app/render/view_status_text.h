// The one-line status lines that the 3D view's tools draw over the view image: their texts,
// colours and places. Every line is rebuilt each frame from the tools' state, so these are
// plain functions of that state. Formatted lines use fixed buffer sizes and are cut there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <glm/vec2.hpp>

#include "render/overlay_colour.h"

namespace tolm {

struct StatusLine {
    std::string text;
    uint32_t colour = 0;  // packed RGBA, see overlay_colour.h
};

// printf into a buffer of `size` bytes: a longer result is cut to size - 1 bytes.
std::string formatCut(size_t size, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Anchors relative to the image's top-left corner: tool lines, and lock lines one row lower.
inline constexpr glm::vec2 kToolLineOffset{8.0f, 34.0f};
inline constexpr glm::vec2 kLockLineOffset{8.0f, 60.0f};

// The rounded box of a status line whose text has the given size, drawn at pos.
struct StatusPillGeometry {
    glm::vec2 boxMin{0.0f}, boxMax{0.0f};
    float rounding = 0.0f;
    glm::vec2 textPos{0.0f};
};
StatusPillGeometry statusPillGeometry(const glm::vec2& pos, const glm::vec2& textSize);
inline constexpr uint32_t kStatusPillFill = overlayRgba(8, 10, 16, 195);
// The dark outline of labels drawn with an outline.
inline constexpr uint32_t kOutlinedTextShadow = overlayRgba(10, 12, 18, 230);

// The first-person line sits left of the navigation widget in a frame that drew it, else in
// the top-right corner of the image.
glm::vec2 firstPersonLinePos(const glm::vec2& imageMin, float imageWidth, const glm::vec2& textSize,
                             bool widgetDrawn);
// The transient note sits at the bottom-left, raised while the status overlay is shown.
glm::vec2 transientNotePos(const glm::vec2& imageMin, float imageHeight, float textHeight,
                           bool statusOverlayOn);

const char* axisLetter(int axis);      // "X", "Y", "Z" for 0..2 (clamped)
const char* grabLockName(int mode);    // "X", "Y", "Z", "N", "ZY", "ZX", "XY" for 0..6; "" else
const char* grabSnapName(int kind);    // the short snap names for kinds 0..7; nullptr else
const char* lineToolPrompt(int mode);  // the prompt of a line-tool mode, clamped to 0..9

// Composite parts.
std::string cloudGestureTail(bool handleDragWithoutGesture, bool fine);
std::string moveDuplicateSuffix(bool axisLocked, int axis);
struct GrabSuffixInput {
    int lockMode = -1;          // -1 none, 0..3 axis or normal, 4..6 plane
    bool typedPending = false;  // a typed distance waits
    bool typedNegative = false;
    std::string typedDigits;
    int snapKind = -1;  // the grab cursor's snap kind, -1 none
};
std::string grabSuffix(const GrabSuffixInput& in);

// The lines, in drawing order.
StatusLine instantSectionLine(bool waitingForFirstPoint);
StatusLine planeDragLine(int axis, double offset);
StatusLine knifeLine(int pathPoints);
StatusLine slideLine(bool vertex);
StatusLine faceToSurfaceLine(double gridSpacing, unsigned points);
StatusLine matchPlaneLine();
StatusLine grabRotateLine(int axis, double degrees, bool typed);
StatusLine controlPointPickLine(const std::string& name, bool anyVisibleCloud);
StatusLine setPivotLine();
StatusLine rotatePickCentreLine();
StatusLine rotatePickStartLine();
StatusLine cloudMoveAxisLine(int axis, double change, const std::string& tail);
StatusLine cloudMoveLine(double dx, double dy, double dz, const std::string& tail);
StatusLine cloudRotateLine(int axis, double degrees, const std::string& tail);  // axis -1: about Z
StatusLine cloudScaleLine(double factor, const std::string& tail);
StatusLine autoPlaneLine();
StatusLine moveToolTargetLine(bool duplicate, double dx, double dy, double dz, const std::string& suffix);
StatusLine moveToolPromptLine(bool duplicate, bool anchorSet, const std::string& suffix);
StatusLine grabMoveLine(bool vertex, bool extrude, double dx, double dy, double dz,
                        const std::string& suffix);
StatusLine firstPersonLine(float speed);
StatusLine transientNoteLine(const std::string& note);
StatusLine grabAxisLockLine(int mode, bool workPlaneActive);
StatusLine grabPlaneLockLine(int mode, bool workPlaneActive);
StatusLine lineAxisLockLine(int axis, bool workPlaneActive);
StatusLine lineTypedLengthLine(const std::string& digits);
StatusLine lineTypedOffsetLine(const std::string& digits);  // a dimension's typed offset
StatusLine lineLengthLine(double dx, double dy, double dz, bool ortho);
// The tool's prompt; placed (the points clicked so far) moves the dimension's prompt on.
StatusLine lineToolLine(int mode, size_t placed = 0);

enum class PointToolPurpose { Crop, SelectPoints, Other };
uint32_t pointToolColour(PointToolPurpose purpose);
StatusLine pointBoxLine(PointToolPurpose purpose, bool hideInside);
StatusLine pointBrushLine(PointToolPurpose purpose, float radiusPixels);
StatusLine pointPolygonLine(PointToolPurpose purpose, bool hideInside);

}  // namespace tolm
