// The drawing's panels and steps the App is called by (Draw/Edit, Guides and dimensions, Work
// plane, Section and its slab step): a base of the App, so the frame's panel list, the keys and the
// tests call App::f while this list lives with the drawing. Each hands over to drawing/gui's free
// functions with the App's services (shell/gui/app_rooms.cpp).
#pragma once

namespace tolm {

struct DrawingNamedSteps {
    void drawDrawEdit();
    void drawGuidesAndDimensions();
    void drawWorkPlane();
    void drawSection();
    // Moves the visible section slab one step (+1 up, -1 down) and reports it on the status line.
    void drawSlabStatus(int direction);

protected:
    DrawingNamedSteps() = default;
    ~DrawingNamedSteps() = default;
};

}  // namespace tolm
