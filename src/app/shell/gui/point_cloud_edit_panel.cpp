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

void tolm::PanelNamedSteps::drawPointCloudEdit() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::saveLasPump(*self.saveArea, sv);  // a finished save hides its points again whether the panel is open or not
    // Guided's locked-clouds question, asked from its card or a pair's menu in Layers or the
    // view: drawn whether this panel shows or not, so a start never waits on a question unseen.
    tolm::drawLockedCloudsWarning(*self.regRun, sv, tolm::kLockedAskGuided);
    if (!self.panels.pointCloudEdit) return;
    if (tolm::beginPanel("Point cloud edit", &self.panels.pointCloudEdit)) {
        tolm::drawSaveArea(*self.saveArea, sv);
        ImGui::Separator();
        tolm::drawRegistrationCard(*self.pairwise, sv);
        tolm::drawBatchRegistrationCard(*self.regRun, sv);
        tolm::drawGuidedRegistrationCard(*self.guidedRun, sv);
        tolm::drawBoundaryCard(*self.boundaryCard, sv, [&sv] { return tolm::editCardLocked(sv); });
        const float blue[3] = {0.30f, 0.55f, 0.90f};
        if (tolm::beginCard("Transform", blue, true)) {
            tolm::AppServices& s = self.services();
            const int slot = self.selectedCloud >= 0 && self.selectedCloud < int(self.clouds.size()) ? self.selectedCloud
                                                                                                     : self.activeCloud;
            tolm::drawTransformCard(*self.cloudList, s, self.panels.spectator3d, slot);
            tolm::endCard();
        }
        tolm::AppServices& s = self.services();
        const auto locked = [&s] { return tolm::editCardLocked(s); };
        tolm::drawClassificationCard(*self.pointEditCards, s);
        tolm::drawCropPointsCard(s);
        tolm::drawSelectPointsCard(s);
        tolm::drawNoiseCard(s, locked);
        tolm::drawSubsampleCard(s, locked);
        tolm::drawMergeCard(*self.mergeCard, s);
    }
    tolm::endPanel();
}

// The save area's steps the specification names on the App (panels/gui/save_area.h).
void tolm::PanelNamedSteps::doSaveCloudLasTo(const std::string& path) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::doSaveCloudLasTo(*self.saveArea, s, path);
}

void tolm::PanelNamedSteps::startRecapExport(const std::string& path, recap::ReplaceStash stash, bool builtin) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::startRecapExport(*self.saveArea, s, path, stash, builtin);
}

void tolm::PanelNamedSteps::unhideForWrite(tolm::LoadedOctree& cloud) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::unhideForWrite(*self.saveArea, s, cloud);
}
