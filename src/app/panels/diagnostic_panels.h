// The decisions of the Beta tools and Debug options panels, kept apart from Dear ImGui: which
// Edge Finder controls may be pressed and what a press asks of the VR thread, and the ranges
// the diagnostic settings are held to.
#pragma once

#include <string>

namespace tolm {

class VrShared;

// What the Edge Finder controls allow, from the session state and the VR thread's counts.
struct EdgeFinderGates {
    bool autoRun = false, project = false, island = false, trace = false, simplify = false;
    bool commit = false, clear = false, showCounts = false;
    std::string hint;  // shown above the buttons when a session or a locked plane is missing
};
EdgeFinderGates edgeFinderGates(bool vrRunning, bool planeLocked, int projectedPoints, int previewEdges);

// A step button: the step to run is stored first, then its counter is raised once.
void requestEdgeFinderStep(VrShared& shared, int step);
// The Edge Finder switch; turning it off also asks the VR thread to drop what it projected.
void setEdgeFinderEnabled(VrShared& shared, bool on);
// A typed splat scale is held to 0.1..8 (the slider itself spans 0.25..4).
float clampSplatScale(float v);

// The GUI font scale (0.6..2.5) and the two heading sizes (0.8..3.0), as typed values are held.
float clampFontScale(float v);
float clampHeadingScale(float v);
// "Reset heading sizes" puts back the sizes the program starts with.
inline constexpr float kStartTitleScale = 1.5f;
inline constexpr float kStartSectionScale = 1.3f;
// The cull cube's angle; its reset button shows only while the angle differs from it.
inline constexpr float kDefaultCubeAngle = 60.0f;
inline bool cubeAngleResettable(float angle) {
    return angle != kDefaultCubeAngle;
}

}  // namespace tolm
