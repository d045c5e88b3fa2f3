// The Spectator 3D view's steps the App is called by (the empty view's cloud pick, the open and
// edit gates, the overlay pass, the context menu, the point tools' arming): a base of the App, so
// the panels and the tests call App::f while the view's list lives beside its steps
// (view_steps.h). Each hands over to them with the windows' state and the App's services
// (app_view_rooms.cpp).
#pragma once

#include <glm/fwd.hpp>

namespace tolm {
struct ViewWindowFrame;

struct ViewNamedSteps {
    void pickCloudFile();
    bool canOpenPendingPath() const;
    bool canEditActiveCloud();
    bool firstCloudOrigin(glm::dvec3* origin) const;
    void drawViewOverlay(tolm::ViewWindowFrame& f);
    // The view's context menu: opened on what lay under a right click, and its items.
    void openViewContextMenu(const tolm::ViewWindowFrame& f);
    void drawViewContextMenu();
    void armPointTool(int tool, int target);

protected:
    ViewNamedSteps() = default;
    ~ViewNamedSteps() = default;
};

}  // namespace tolm
