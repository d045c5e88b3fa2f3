// The panels' steps the App is called by: the panels the frame draws (View VR, View 3D, Beta
// tools, Debug options, Point cloud edit and its save area, Controls, Layers, VR mirror, and the
// Surfaces and Scan grid panels of their roles), View 3D's captures and colourings, and the View
// menu's Start VR. A base of the App, so the frame's panel list, the menus and the tests call App::f
// while this list lives with the panels. Each hands over to the panel's own gui code with its state
// and the App's services (shell/gui/app_rooms.cpp, point_cloud_edit_panel.cpp).
#pragma once

#include <string>

#include "render/overlay_burn.h"

namespace recap {
struct ReplaceStash;
}

namespace tolm {
struct LoadedOctree;

struct PanelNamedSteps {
    void drawViewVr();
    void drawView3d();
    void recolourByNormal();
    void reapplyHorizontalFilters();
    void setGuidedHideHorizontal(bool on);
    void burnAnnotations(const tolm::RasterRgba8& image, const tolm::WorldToPixel& toPixel, double mpp);
    std::string captureTitle(double mpp);
    void drawBetaTools();
    void drawDebugOptions();
    // The Surfaces panel (surfaces/gui/), drawn by the role's own functions on its state.
    void drawSurfaces();
    void drawPointCloudEdit();
    // The Scan grid panel and the scan-grid reads (formats/gui/), on the role's state.
    void drawScanGridPanel();
    // The save area of the Point cloud edit panel (panels/gui/save_area.h, on saveArea).
    void doSaveCloudLasTo(const std::string& path);
    void unhideForWrite(tolm::LoadedOctree& cloud);
    void startRecapExport(const std::string& path, recap::ReplaceStash stash, bool builtin);
    void drawControls();
    void drawLayers();
    void drawVrMirror();
    // The View menu's Start VR (the session is panels/gui/view_vr_panel.h's); the menu bar's
    // right end.
    void startVrChecked();

protected:
    PanelNamedSteps() = default;
    ~PanelNamedSteps() = default;
};

}  // namespace tolm
