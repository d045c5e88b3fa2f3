// The drawing's tools in a Spectator 3D window, on the App's shared services: the gestures of
// the move, grab and edit tools, the line tool, the selection clicks and handles, Create Face
// and the faces that follow the line selection. Each is called at its place in the window
// frame's order (shell/gui/view_window_input.cpp and the overlay pass).
#pragma once

#include <vector>

#include <glm/vec2.hpp>

#include "shell/gui/app_services.h"

namespace tolm {

struct ViewWindowFrame;

// The move tool and the grab of the selection (view_drawing_steps.cpp).
void viewToolGestures(AppServices& sv, ViewWindowFrame& f);
void drawViewMoveToolAndGrab(AppServices& sv, ViewWindowFrame& f);
bool viewFrameSelection(AppServices& sv);
// While the view is not framed: frames the visible points of a cloud with hidden ones.
void viewFrameEditedCloud(AppServices& sv);

// The knife, slide and grab gestures, Create Face and "Split line here" (view_edit_gestures.cpp).
// viewToolEngaged: one of the tools holds the mouse (orbit and double click stand back).
void viewEditGestures(AppServices& sv, ViewWindowFrame& f);
bool viewToolEngaged(AppServices& sv);
void drawViewKnifeSlideAndEdits(AppServices& sv, ViewWindowFrame& f);
void createFaceFromSelectedLines(AppServices& sv);
// Create Face once per change of the shared request counter (panels, the VR session).
void serveFaceRequests(AppServices& sv);
// "Split line here" at the context menu's pixel: whether a line is there; run splits it.
bool contextSplitLine(AppServices& sv, bool run);

// The line tool (view_line_tool.cpp).
bool viewLineToolOn(AppServices& sv);
void viewLineToolInput(AppServices& sv, ViewWindowFrame& f);

// Selection (view_selection_tools.cpp): a click, the dimension handles, a box or polygon drawn
// for the drawing (the selected 3D surfaces' points, else the lines), and the selected faces
// that follow the line selection.
void viewSelectionClick(AppServices& sv, ViewWindowFrame& f);
void cancelDeferredDeselect(AppServices& sv);
void viewDimensionHandleDrag(AppServices& sv, ViewWindowFrame& f);
void drawViewSelectionHandles(AppServices& sv, ViewWindowFrame& f);
void applyDrawingShape(AppServices& sv, const std::vector<glm::vec2>& polygon);
void serveFaceSelection(AppServices& sv);

}  // namespace tolm
