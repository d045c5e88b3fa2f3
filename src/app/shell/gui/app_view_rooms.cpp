// The Spectator 3D windows' side of the App: the hooks the windows' steps call into the other
// roles' tools (installed once), and the view's steps the specification names, handed to the
// free functions in shell/gui/view_steps.h.
#include <cmath>

#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "drawing/gui/drawing_only_state.h"
#include "drawing/gui/view_drawing_only.h"
#include "panels/gui/panel_layout_state.h"
#include "registration/adjust/gui/control_points.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"
#include "shell/gui/view_window_frame.h"

// Each hook captures this App and looks up its tools and services when it is called, not when it
// is installed. The hooks must therefore not be called after the App is gone.
void App::installViewHooks() {
    tolm::ViewWindowState& st = *viewWindows;
    st.controlPointPickStep = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        return tolm::controlPointPickStep(*controlPoints, s, f);
    };
    st.controlPointMarkerClick = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        return tolm::controlPointMarkerClick(*controlPoints, s, f, panels.controlPoints);
    };
    st.cloudToolModalStep = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        return tolm::cloudToolModalStep(*cloudList, s, f);
    };
    st.cloudToolDefaultState = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        tolm::cloudToolDefaultState(*cloudList, s, f);
    };
    st.drawCloudToolOverlays = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        tolm::drawCloudToolOverlays(*cloudList, s, f);
    };
    st.drawControlPointMarkers = [this](tolm::ViewWindowFrame& f) {
        tolm::AppServices& s = services();
        tolm::drawControlPointMarkers(*controlPoints, s, f);
    };
    st.drawStatusOverlay = [this](float x, float y, float w, float h) { drawStatusOverlayWindow(x, y, w, h); };
    st.showsDrawingOnly = [this] {
        // Any loaded cloud counts here, either the current one or one in the list, before the
        // drawing-only question is decided.
        tolm::AppServices& s = services();
        return tolm::viewShowsDrawingOnly(*drawingOnly, s, tolm::hasCurrentCloud(s) || !clouds.empty(),
                                          viewWindows->frameDrawingPending);
    };
    // The first test matters when no cloud is loaded: two null pointers would otherwise compare
    // equal and count as a match.
    st.drawingOnlyIsCurrent = [this] { return drawingOnly->cloud && cloud == drawingOnly->cloud; };
    // The drag moves the cloud as it goes and once more when it ends; clouds that follow it move too.
    st.moveDraggedCloud = [this](int slot, bool live) {
        // Both flags hold for this one call and are cleared right after it, so a later
        // retransformCloud from elsewhere does not carry the followers along by accident.
        cloudList->followBundles = cloudList->followSelection = true;
        retransformCloud(slot, live);
        cloudList->followBundles = cloudList->followSelection = false;
    };
    st.pushCloudMoveUndo = [this](int slot, const glm::dmat4& before, const char* label) {
        pushCloudMoveUndo(slot, before, label);
    };
    st.hoverPick = [this](const tolm::ViewWindowFrame& f, glm::dvec3* world) {
        tolm::CloudListState& cl = *cloudList;
        // Picking a point is repeated only after the mouse has moved more than 2 on either axis
        // since the last pick. From 100, a move to 102 returns the kept answer and 103 picks
        // again. The comparison is with the place of the last pick, so slow movement adds up.
        if (std::fabs(f.mouse.x - cl.hoverPickMouse.x) > 2.0f || std::fabs(f.mouse.y - cl.hoverPickMouse.y) > 2.0f) {
            cl.hoverPickMouse = f.mouse;
            cl.hoverPickHit = tolm::pickCloudPointInView(services(), cl.activeCloud, f, &cl.hoverPickWorld);
        }
        *world = cl.hoverPickWorld;
        // The kept point is handed out even on a miss, so the caller has to test this result
        // before using it.
        return cl.hoverPickHit;
    };
}

// This and the following steps find their App through appOf and pass its state on. The tolm:: in
// front of the call is needed: inside the member, the bare name would mean the member itself and
// hide the free function.
void tolm::ViewNamedSteps::pickCloudFile() {
    App& self = appOf(*this);
    tolm::pickCloudFile(*self.viewWindows);
}

bool tolm::ViewNamedSteps::canOpenPendingPath() const {
    const App& self = appOf(*this);
    // The App is const here, so services() has to be callable on a const App.
    return tolm::canOpenPendingPath(self.services());
}

bool tolm::ViewNamedSteps::canEditActiveCloud() {
    App& self = appOf(*this);
    return tolm::canEditActiveCloud(self.services());
}

bool tolm::ViewNamedSteps::firstCloudOrigin(glm::dvec3* origin) const {
    const App& self = appOf(*this);
    return tolm::firstCloudOrigin(self.services(), origin);
}

void tolm::ViewNamedSteps::drawViewOverlay(tolm::ViewWindowFrame& f) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawViewOverlay(*self.viewWindows, s, f);
}

// Opening gets the frame that was clicked in, while drawing gets none. What the menu must remember
// between the two has to live in viewWindows or the services.
void tolm::ViewNamedSteps::openViewContextMenu(const tolm::ViewWindowFrame& f) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::openViewContextMenu(*self.viewWindows, s, f);
}

void tolm::ViewNamedSteps::drawViewContextMenu() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawViewContextMenu(*self.viewWindows, s);
}

void tolm::ViewNamedSteps::armPointTool(int tool, int target) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::armPointTool(s, tool, target);
}
