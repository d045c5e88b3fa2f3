// The Spectator 3D windows' steps, on the windows' state (render/gui/view_window_state.h) and
// the shared services: the windows, the view's gates, the window input in its fixed order, the
// context menu, the camera, the overlay pass and the point tools. They stay beside the App: every tool role's view
// step meets here, so the render library, which those roles use, cannot hold them.
#pragma once

#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_gesture.h"

class SpectatorView;

namespace tolm {

struct AppServices;
struct GuidedRunState;
struct ViewWindowState;
struct ViewWindowFrame;

// Windows (spectator_windows.cpp): the main window and the extra ones, each with its image,
// input and overlay pass; the empty view's file dialog.
void drawSpectatorWindows(ViewWindowState& st, AppServices& sv);
// The main view's auto orbit: it turns (the frame keeps drawing), and its step of this frame.
bool turntableAnimating(const AppServices& sv);
void turnTurntable(ViewWindowState& st, AppServices& sv);
void pickCloudFile(ViewWindowState& st);
// A cloud is open and is the one the view shows (without one the App holds the placeholder).
bool hasCurrentCloud(const AppServices& sv);
bool canOpenPendingPath(const AppServices& sv);
// The current cloud's view frame as the next rendered frame will have it.
glm::mat4 currentViewModel(const AppServices& sv);
bool workPlaneActive(const AppServices& sv);
bool viewGizmoOnPlane(const AppServices& sv);
glm::vec3 viewGizmoAxis(const AppServices& sv, int k);

// Gates of the view's tools (view_tool_gates.cpp): the active cloud may be edited (it shows),
// the first open cloud's origin, the active saved work plane is locked.
bool canEditActiveCloud(const AppServices& sv);
bool firstCloudOrigin(const AppServices& sv, glm::dvec3* origin);
bool activePlaneLocked(const AppServices& sv);

// Input (view_window_input.cpp), in the order of the window frame.
void viewWindowInput(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f);
void setViewNote(SpectatorView& view, const std::string& note);

// The view's context menu (view_context_menu.cpp): a right click that is not a drag records what
// lay under it and opens the menu; its items act on that spot.
void viewContextMenu(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f);
void openViewContextMenu(ViewWindowState& st, AppServices& sv, const ViewWindowFrame& f);
void drawViewContextMenu(ViewWindowState& st, AppServices& sv);

// Camera input (view_camera_input.cpp) and what the camera does for the cloud list
// (view_camera_services.cpp).
void viewCloudDrag(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f);
void viewOrbitAndPan(AppServices& sv, ViewWindowFrame& f);
void viewDoubleClick(AppServices& sv, ViewWindowFrame& f);
void viewFrameKey(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f);
void startFirstPerson(ViewWindowState& st, AppServices& sv);
void firstPersonCursorMode(ViewWindowState& st, AppServices& sv);
GestureCamera gestureCamera(const SpectatorView& view);
void viewShiftCameras(SpectatorView& view, float dx, float dy, float dz);
void viewFrameBox(const AppServices& sv, const glm::vec3& lo, const glm::vec3& hi);
void viewClearCameraSet(SpectatorView& view);
void viewSetOrbitTarget(const AppServices& sv, const glm::dvec3& world);

// The overlay pass (view_overlay.cpp) and its first steps (view_tool_overlays.cpp).
void drawViewOverlay(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f);
void drawViewToolOverlays(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f);
// The pair Guided has under review (view_cloud_markers.cpp), drawn by the cloud list's overlays.
void drawGuidedPairLine(GuidedRunState& gs, AppServices& sv, ViewWindowFrame& f);

// The point tools (view_point_tools.cpp) and the plane-sample tool (view_plane_sample.cpp).
void armPointTool(AppServices& sv, int tool, int target);
int pointSelectionMode(const AppServices& sv, int target);
bool viewPointToolArmed(const AppServices& sv);
void viewPointToolKeys(AppServices& sv, ViewWindowFrame& f);
void viewEscapeTools(AppServices& sv, ViewWindowFrame& f);
void viewPointToolInput(AppServices& sv, ViewWindowFrame& f);
void viewInstantSectionClicks(AppServices& sv, ViewWindowFrame& f);
// The cloud point of slot under the mouse, in the frame the cloud's transform maps to.
bool pickCloudPointInView(const AppServices& sv, int slot, const ViewWindowFrame& f, glm::dvec3* world);
bool viewPickPointAllClouds(const AppServices& sv, const ViewWindowFrame& f, glm::vec3* hit);
void drawViewFaceHatch(AppServices& sv, ViewWindowFrame& f);
void drawViewLineAndPointTools(AppServices& sv, ViewWindowFrame& f);
void viewPlaneSampleTools(AppServices& sv, ViewWindowFrame& f);
void drawViewMatchPlane(AppServices& sv, ViewWindowFrame& f);
void drawViewPointNames(AppServices& sv, ViewWindowFrame& f);

}  // namespace tolm
