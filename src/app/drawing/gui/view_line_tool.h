// The line tool's glue in a Spectator 3D window: the view record its logic takes and the
// overlay of the tool (rubber band, snap marker, prompts).
#pragma once

#include <imgui.h>

#include "drawing/snapping.h"
#include "drawing/view_picks.h"

class SpectatorView;
namespace tolm {
struct ViewWindowFrame;
struct AppServices;
}

// The camera and filters of the live window as the picks and snaps take them.
tolm::DrawView lineToolDrawView(tolm::AppServices& sv);
tolm::SnapSettings lineToolSnapSettings(const tolm::AppServices& app);
tolm::CloudPointPick lineToolCloudPick(tolm::AppServices& app);
// Mouse position in the view image's pixels (the render size, not the shown size).
glm::vec2 lineToolImagePixel(const tolm::AppServices& app, const tolm::ViewWindowFrame& f);
glm::vec2 lineToolImagePixel(const SpectatorView& view, const tolm::ViewWindowFrame& f);
// The reverse: a view image pixel where it shows on screen.
ImVec2 viewImageToScreen(const tolm::AppServices& app, const tolm::ViewWindowFrame& f, glm::vec2 p);
ImVec2 viewImageToScreen(const SpectatorView& view, const tolm::ViewWindowFrame& f, glm::vec2 p);
// Overlay step of the line tool.
void drawLineToolOverlay(tolm::AppServices& app, tolm::ViewWindowFrame& f);
