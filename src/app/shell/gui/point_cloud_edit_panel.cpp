// The "Point cloud edit" panel: the frame that holds the cloud cards of every role (the save
// area, registration, the boundary, the Transform card, the point cards, the merge) in their
// fixed order. It is the App's: each card is drawn by its own role.
#include "cloudstore/gui/cloud_list.h"
#include "imgui.h"
#include "panels/gui/boundary_card.h"
#include "panels/gui/merge_card.h"
#include "panels/gui/panel_layout_state.h"
#include "panels/gui/point_edit_cards.h"
#include "panels/gui/save_area.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/pairwise_card.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

void App::drawPointCloudEdit() {
    tolm::AppServices sv = services();
    tolm::saveLasPump(*saveArea, sv);  // a finished save hides its points again whether the panel is open or not
    // Guided's locked-clouds question, asked from its card or a pair's menu in Layers or the
    // view: drawn whether this panel shows or not, so a start never waits on a question unseen.
    tolm::drawLockedCloudsWarning(*regRun, sv, tolm::kLockedAskGuided);
    if (!panels.pointCloudEdit) return;
    if (tolm::beginPanel("Point cloud edit", &panels.pointCloudEdit)) {
        tolm::drawSaveArea(*saveArea, sv);
        ImGui::Separator();
        tolm::drawRegistrationCard(*pairwise, sv);
        tolm::drawBatchRegistrationCard(*regRun, sv);
        tolm::drawGuidedRegistrationCard(*guidedRun, sv);
        tolm::drawBoundaryCard(*boundaryCard, sv, [&sv] { return tolm::editCardLocked(sv); });
        const float blue[3] = {0.30f, 0.55f, 0.90f};
        if (tolm::beginCard("Transform", blue, true)) {
            tolm::AppServices s = services();
            tolm::drawTransformCard(*cloudList, s, panels.spectator3d,
                                    selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud);
            tolm::endCard();
        }
        tolm::AppServices s = services();
        const auto locked = [&s] { return tolm::editCardLocked(s); };
        tolm::drawClassificationCard(*pointEditCards, s);
        tolm::drawCropPointsCard(s);
        tolm::drawSelectPointsCard(s);
        tolm::drawNoiseCard(s, locked);
        tolm::drawSubsampleCard(s, locked);
        tolm::drawMergeCard(*mergeCard, s);
    }
    tolm::endPanel();
}

// The save area's steps the specification names on the App (panels/gui/save_area.h).
void App::doSaveCloudLasTo(const std::string& path) {
    tolm::AppServices s = services();
    tolm::doSaveCloudLasTo(*saveArea, s, path);
}

void App::startRecapExport(const std::string& path, recap::ReplaceStash stash, bool builtin) {
    tolm::AppServices s = services();
    tolm::startRecapExport(*saveArea, s, path, stash, builtin);
}

void App::unhideForWrite(tolm::LoadedOctree& cloud) {
    tolm::AppServices s = services();
    tolm::unhideForWrite(*saveArea, s, cloud);
}
