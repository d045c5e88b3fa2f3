// The state the 3D view keeps for its point tools between frames: the armed shape and what it
// does, the shape being drawn, and the live object selection.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

enum PointToolShape : int { ToolNone = 0, ToolBox = 1, ToolPolygon = 2, ToolBrush = 3 };
enum PointToolTarget : int { TargetDrawing = 0, TargetCrop = 1, TargetPoints = 2 };

// Crops, point selections and the brush change the active cloud's points, so they need a cloud
// that can be edited (shown, on a shown layer).
inline bool pointToolNeedsCloud(int shape, int purpose) {
    return purpose == TargetCrop || purpose == TargetPoints || shape == ToolBrush;
}

struct PointToolState {
    int tool = ToolNone;
    int target = TargetDrawing;
    bool boxDragging = false;
    glm::vec2 boxA{0.0f}, boxB{0.0f};  // image pixels
    std::vector<glm::vec2> polygon;
    bool brushPainting = false;
    glm::vec2 brushLast{0.0f};

    bool armed(int shape, int purpose) const { return tool == shape && target == purpose; }
    // Arms a tool, or disarms it when it is armed already; any shape in progress is dropped.
    void toggle(int shape, int purpose) {
        tool = armed(shape, purpose) ? ToolNone : shape;
        target = purpose;
        boxDragging = brushPainting = false;
        polygon.clear();
    }
    void disarm() {
        tool = ToolNone;
        boxDragging = brushPainting = false;
        polygon.clear();
    }
};

// Object select's live state: the last run can be re-run while its parameters are dragged.
struct ObjectSelectState {
    float groundBand = 0.08f;
    float minHeight = 0.12f;
    int mode = 0;
    bool live = false, pending = false;
    uint64_t revision = 0;
    double time = -1e9, duration = 0;
    std::vector<uint32_t> changed;
    void reset() {
        live = pending = false;
        changed.clear();
    }
};

}  // namespace tolm
