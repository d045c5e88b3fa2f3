// The App's members that only hand a role's step to the role's own gui code, with the role's
// state and the shared services: the frame loop, the menus and the tests call the App by the
// names it always had, while the work lives with its role.
#include "analysis/detect/gui/detection.h"
#include "analysis/features/gui/geo_features.h"
#include "analysis/roomplan/gui/room_plan_command.h"
#include "cloudstore/gui/cloud_open.h"
#include "drawing/gui/view_drawing_tools.h"
#include "panels/gui/panel_cards.h"
#include "panels/gui/merge_card.h"
#include "panels/gui/panel_layout_state.h"
#include "project/gui/project_dialogs.h"
#include "edit/gui/point_edits.h"
#include "formats/gui/scan_grid_panel.h"
#include "panels/gui/boundary_card.h"
#include "panels/gui/colour_scale_manager.h"
#include "panels/gui/controls_panel.h"
#include "panels/gui/help_windows.h"
#include "panels/gui/view_vr_panel.h"
#include "panels/gui/vr_mirror_panel.h"
#include "shell/gui/app.h"
#include "surfaces/gui/surfaces_panel.h"

// Passes calls on the App to the tolm functions that do the work, adding what they need: usually
// the role's state, the services and, for a panel, its flag in panels. Members of the NamedSteps
// classes first get their App through appOf, while App's own members use its fields directly.
// Steps of one role share a state object and meet there: movStart, movPump and movFinish in
// detection, the file opening steps in cloudOpen. pumpViewJobs differs in running several jobs in
// a fixed order.
void tolm::PanelNamedSteps::drawSurfaces() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawSurfacesPanel(*self.surfacesPanel, s, self.panels.surfaces);
}

void App::pumpSurfaceJobs() {
    tolm::AppServices& s = services();
    tolm::pumpSurfaceJobs(s);
}

void tolm::PanelNamedSteps::drawVrMirror() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawVrMirror(*self.vrMirror, s, self.panels.vrMirror);
}

void tolm::PanelNamedSteps::drawScanGridPanel() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawScanGridPanel(*self.scanGridState, s, self.panels.scanGrid);
}

void tolm::CloudStoreNamedSteps::queueScanGridRead(int slot, int mode) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // Uses the same scanGridState as drawScanGridPanel, so a read queued from elsewhere lands in
    // the state the panel is drawn from. slot and mode are both int and are not range-checked
    // here.
    tolm::queueScanGridRead(*self.scanGridState, s, slot, mode);
}

void tolm::PanelNamedSteps::drawViewVr() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawViewVr(s, self.panels.viewVr);
}

void tolm::PanelNamedSteps::drawControls() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawControls(*self.controllerButtons, s, self.panels.controls);
}

void App::drawControllerButtons() {
    tolm::AppServices& s = services();
    // Shares controllerButtons with drawControls, so a change made through one is seen by the
    // other.
    tolm::drawControllerButtons(*controllerButtons, s);
}

void App::drawAbout() { tolm::drawAbout(*helpWindows); }

void App::drawKeyboardShortcuts() { tolm::drawKeyboardShortcuts(*helpWindows, layouts); }

void tolm::AnalysisNamedSteps::movStart(const std::vector<uint64_t>& cloudIds, int kind) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // The services' movStart command ends here too, so a start from a panel and one from the App
    // take the same path. kind is handed on as a plain int.
    tolm::movStart(*self.detection, s, cloudIds, kind);
}

void tolm::AnalysisNamedSteps::movPump() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::movPump(*self.detection, s);
}

void tolm::AnalysisNamedSteps::movFinish(const std::string& message) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::movFinish(*self.detection, s, message);
}

void tolm::AnalysisNamedSteps::movRestoreToScans() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // Gets no detection state, unlike the three steps above; it has the services alone to work
    // from.
    tolm::movRestoreToScans(s);
}

bool tolm::AnalysisNamedSteps::isDetectionCloud(int slot) const {
    const App& self = appOf(*this);
    // Needs just the cloud list and a slot, so the services are left out and a const App is
    // enough.
    return tolm::isDetectionCloud(self.clouds, slot);
}

void tolm::AnalysisNamedSteps::autoRoomPlan() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::autoRoomPlan(s, *self.roomPlan);
}

void tolm::AnalysisNamedSteps::resetGeoJob() {
    App& self = appOf(*this);
    // Hands over the job alone, not the whole of geoFeatures; finishGeoJob below gets the full
    // state and the services.
    tolm::resetGeoJob(self.geoFeatures->job);
}

void tolm::AnalysisNamedSteps::finishGeoJob() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::finishGeoJob(*self.geoFeatures, s);
}

void tolm::AnalysisNamedSteps::startGeoMeasure(int slot, int measure) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::startGeoMeasure(*self.geoFeatures, s, slot, measure);
}

void tolm::AnalysisNamedSteps::buildGlobalConfidence(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::buildGlobalConfidence(*self.geoFeatures, s, slot);
}

bool tolm::AnalysisNamedSteps::colourByMeasure(int slot, int measure) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // startGeoMeasure takes the geoFeatures state as well, this one the services alone. The
    // callee's bool is passed back, so look at it before relying on new colours.
    return tolm::colourByMeasure(s, slot, measure);
}

bool tolm::AnalysisNamedSteps::isColouredByMeasure(int slot, int measure) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::isColouredByMeasure(s, slot, measure);
}

// The 256 is not enforced: as a parameter the table is a pointer to rows of three bytes, so the
// caller must supply 256 rows, 256 x 3 = 768 bytes, or a full table would run past its end.
void tolm::AnalysisNamedSteps::measureColourTable(int measure, uint8_t table[256][3]) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::measureColourTable(s, measure, table);
}

void tolm::AnalysisNamedSteps::recolourMeasureClouds() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::recolourMeasureClouds(s);
}

void tolm::AnalysisNamedSteps::clearShownPlanes() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::clearShownPlanes(*self.geoFeatures, s);
}

bool tolm::AnalysisNamedSteps::computeCloudNormals(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::computeCloudNormals(*self.geoFeatures, s, slot);
}

void tolm::AnalysisNamedSteps::drawGeometricFeatures() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // panels.geometricFeatures is the flag that the services' openGeometricFeatures command sets
    // to true, so another role can bring this panel up without knowing the App.
    tolm::drawGeometricFeatures(*self.geoFeatures, s, self.panels.geometricFeatures);
}

// The point edits' side of the cloud list (edit/gui/point_edits.h); the cloud list's hooks call
// the rest of it (app_cloud_list_rooms.cpp).
void tolm::CloudStoreNamedSteps::restoreCropsAfterRebuild(int slot, bool keepCrops) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // The same pointEdits state holds rebuiltCloudPaths, into which the services'
    // keepCropsBesideRebuild command inserts a path.
    tolm::restoreCropsAfterRebuild(*self.pointEdits, s, slot, keepCrops);
}

void tolm::PanelNamedSteps::startVrChecked() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::startVrChecked(s);
}

void tolm::CloudStoreNamedSteps::setPickedFiles(const std::vector<std::string>& paths) {
    App& self = appOf(*this);
    // Gets the open state without the services; startOpenCloud is the separate call that takes
    // both.
    tolm::setPickedFiles(*self.cloudOpen, paths);
}

void tolm::CloudStoreNamedSteps::startOpenCloud() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::startOpenCloud(*self.cloudOpen, s);
}

void App::drawAsciiImportModal() {
    tolm::AppServices& s = services();
    tolm::drawAsciiImportModal(*cloudOpen, s);
}

// paths is taken by value so that the list can be moved on: a caller that passes a named vector
// keeps its own, and one that passes a temporary pays for no copy.
bool tolm::CloudStoreNamedSteps::folderOpenStart(std::vector<std::string> paths, bool fromCommandLine) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // The move may leave paths empty, so nothing added after this call may read it.
    return tolm::folderOpenStart(*self.cloudOpen, s, std::move(paths), fromCommandLine);
}

void tolm::CloudStoreNamedSteps::folderOpenFinish(const std::vector<std::string>& paths) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::folderOpenFinish(*self.cloudOpen, s, paths);
}

void tolm::CloudStoreNamedSteps::setOpenQueue(const std::vector<std::string>& paths,
                                              const glm::dvec3* shift) {
    App& self = appOf(*this);
    // shift is passed on as it came, null included, and what a null means is settled in the
    // callee. openCloudsInSequence takes the same pair with the services added.
    tolm::setOpenQueue(*self.cloudOpen, paths, shift);
}

void tolm::CloudStoreNamedSteps::openCloudsInSequence(const std::vector<std::string>& paths,
                                                      const glm::dvec3* shift) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::openCloudsInSequence(*self.cloudOpen, s, paths, shift);
}

void tolm::ProjectNamedSteps::importDxf(bool append) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::importDxf(*self.projectDialogs, s, append);
}

// The view's point jobs and the merge are taken in once a frame.
void App::pumpViewJobs() {
    // The order is fixed: noise, subsample, object selection, merge. The first two are members of
    // view and take shared and cloud straight from the App; the later two reach the App's state
    // through the services.
    view.noisePump(shared, cloud);
    view.subsamplePump(shared, cloud);
    tolm::AppServices& s = services();
    tolm::pumpObjectSelect(s);
    // Called each time without a test for a finished merge, so finishMerge itself has to cope with
    // there being none.
    tolm::finishMerge(*mergeCard, s);
}

void tolm::DrawingNamedSteps::drawSlabStatus(int direction) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawSlabStatus(s, direction);
}

void tolm::DrawingNamedSteps::drawSection() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // Two panel flags go in: its own and spectator3d, which the services also expose as
    // spectatorPanelShown.
    tolm::drawSection(s, self.panels.section, self.panels.spectator3d);
}

void tolm::DrawingNamedSteps::drawDrawEdit() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawDrawEdit(s, self.panels.drawEdit);
}

void tolm::PanelNamedSteps::drawBetaTools() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawBetaTools(s, self.panels.betaTools);
}

std::string tolm::PanelNamedSteps::captureTitle(double mpp) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::captureTitle(s, mpp);
}

void tolm::PanelNamedSteps::burnAnnotations(const tolm::RasterRgba8& image, const tolm::WorldToPixel& toPixel,
                                            double mpp) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::burnAnnotations(s, image, toPixel, mpp);
}

void tolm::DrawingNamedSteps::drawWorkPlane() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawWorkPlane(s, self.panels.workPlane);
}

void tolm::CloudStoreNamedSteps::drawOpenPanel() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawOpenPanel(*self.cloudOpen, s, self.panels.open);
}

void tolm::PanelNamedSteps::drawView3d() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawView3d(s, self.panels.view3d);
}

void tolm::PanelNamedSteps::reapplyHorizontalFilters() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::reapplyHorizontalFilters(s);
}

void tolm::PanelNamedSteps::recolourByNormal() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::recolourByNormal(s);
}

void tolm::PanelNamedSteps::setGuidedHideHorizontal(bool on) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::setGuidedHideHorizontal(s, on);
}

void tolm::PanelNamedSteps::drawLayers() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawLayers(s, self.panels.layers);
}

void tolm::PanelNamedSteps::drawDebugOptions() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawDebugOptions(s, self.panels.debugOptions);
}

void tolm::DrawingNamedSteps::drawGuidesAndDimensions() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // Takes the drawEdit flag, the same one drawDrawEdit gets, so one flag governs both; the
    // guides have none of their own.
    tolm::drawGuidesAndDimensions(s, self.panels.drawEdit);
}
