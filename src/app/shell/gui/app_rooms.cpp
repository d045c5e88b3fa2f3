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

void App::drawSurfaces() {
    tolm::AppServices s = services();
    tolm::drawSurfacesPanel(*surfacesPanel, s, panels.surfaces);
}

void App::pumpSurfaceJobs() {
    tolm::AppServices s = services();
    tolm::pumpSurfaceJobs(s);
}

void App::drawVrMirror() {
    tolm::AppServices s = services();
    tolm::drawVrMirror(*vrMirror, s, panels.vrMirror);
}

void App::drawScanGridPanel() {
    tolm::AppServices s = services();
    tolm::drawScanGridPanel(*scanGridState, s, panels.scanGrid);
}

void App::queueScanGridRead(int slot, int mode) {
    tolm::AppServices s = services();
    tolm::queueScanGridRead(*scanGridState, s, slot, mode);
}

void App::drawViewVr() {
    tolm::AppServices s = services();
    tolm::drawViewVr(s, panels.viewVr);
}

void App::drawControls() {
    tolm::AppServices s = services();
    tolm::drawControls(*controllerButtons, s, panels.controls);
}

void App::drawControllerButtons() {
    tolm::AppServices s = services();
    tolm::drawControllerButtons(*controllerButtons, s);
}

void App::drawAbout() { tolm::drawAbout(*helpWindows); }

void App::drawKeyboardShortcuts() { tolm::drawKeyboardShortcuts(*helpWindows, layouts); }

void App::movStart(const std::vector<uint64_t>& cloudIds, int kind) {
    tolm::AppServices s = services();
    tolm::movStart(*detection, s, cloudIds, kind);
}

void App::movPump() {
    tolm::AppServices s = services();
    tolm::movPump(*detection, s);
}

void App::movFinish(const std::string& message) {
    tolm::AppServices s = services();
    tolm::movFinish(*detection, s, message);
}

void App::movRestoreToScans() {
    tolm::AppServices s = services();
    tolm::movRestoreToScans(s);
}

bool App::isDetectionCloud(int slot) const { return tolm::isDetectionCloud(clouds, slot); }

void App::autoRoomPlan() {
    tolm::AppServices s = services();
    tolm::autoRoomPlan(s, *roomPlan);
}

void App::resetGeoJob() { tolm::resetGeoJob(geoFeatures->job); }

void App::finishGeoJob() {
    tolm::AppServices s = services();
    tolm::finishGeoJob(*geoFeatures, s);
}

void App::startGeoMeasure(int slot, int measure) {
    tolm::AppServices s = services();
    tolm::startGeoMeasure(*geoFeatures, s, slot, measure);
}

void App::buildGlobalConfidence(int slot) {
    tolm::AppServices s = services();
    tolm::buildGlobalConfidence(*geoFeatures, s, slot);
}

bool App::colourByMeasure(int slot, int measure) {
    tolm::AppServices s = services();
    return tolm::colourByMeasure(s, slot, measure);
}

bool App::isColouredByMeasure(int slot, int measure) {
    tolm::AppServices s = services();
    return tolm::isColouredByMeasure(s, slot, measure);
}

void App::measureColourTable(int measure, uint8_t table[256][3]) {
    tolm::AppServices s = services();
    tolm::measureColourTable(s, measure, table);
}

void App::recolourMeasureClouds() {
    tolm::AppServices s = services();
    tolm::recolourMeasureClouds(s);
}

void App::clearShownPlanes() {
    tolm::AppServices s = services();
    tolm::clearShownPlanes(*geoFeatures, s);
}

bool App::computeCloudNormals(int slot) {
    tolm::AppServices s = services();
    return tolm::computeCloudNormals(*geoFeatures, s, slot);
}

void App::drawGeometricFeatures() {
    tolm::AppServices s = services();
    tolm::drawGeometricFeatures(*geoFeatures, s, panels.geometricFeatures);
}

// The point edits' side of the cloud list (edit/gui/point_edits.h); the cloud list's hooks call
// the rest of it (app_cloud_list_rooms.cpp).
void App::restoreCropsAfterRebuild(int slot, bool keepCrops) {
    tolm::AppServices s = services();
    tolm::restoreCropsAfterRebuild(*pointEdits, s, slot, keepCrops);
}

void App::startVrChecked() {
    tolm::AppServices s = services();
    tolm::startVrChecked(s);
}

void App::openScaleManager(int target, int pick) { tolm::openScaleManager(*scaleManager, target, pick); }

void App::drawColourScaleManager() {
    tolm::AppServices s = services();
    tolm::drawColourScaleManager(*scaleManager, s);
}

void App::setPickedFiles(const std::vector<std::string>& paths) { tolm::setPickedFiles(*cloudOpen, paths); }

void App::startOpenCloud() {
    tolm::AppServices s = services();
    tolm::startOpenCloud(*cloudOpen, s);
}

void App::drawAsciiImportModal() {
    tolm::AppServices s = services();
    tolm::drawAsciiImportModal(*cloudOpen, s);
}

bool App::folderOpenStart(std::vector<std::string> paths, bool fromCommandLine) {
    tolm::AppServices s = services();
    return tolm::folderOpenStart(*cloudOpen, s, std::move(paths), fromCommandLine);
}

void App::folderOpenFinish(const std::vector<std::string>& paths) {
    tolm::AppServices s = services();
    tolm::folderOpenFinish(*cloudOpen, s, paths);
}

void App::setOpenQueue(const std::vector<std::string>& paths, const glm::dvec3* shift) {
    tolm::setOpenQueue(*cloudOpen, paths, shift);
}

void App::openCloudsInSequence(const std::vector<std::string>& paths, const glm::dvec3* shift) {
    tolm::AppServices s = services();
    tolm::openCloudsInSequence(*cloudOpen, s, paths, shift);
}

void App::requestUnloadCloud(int slot) {
    tolm::AppServices s = services();
    tolm::requestUnloadCloud(*projectDialogs, s, slot);
}

void App::requestCloudShift(int slot) {
    tolm::AppServices s = services();
    tolm::requestCloudShift(*projectDialogs, s, slot);
}

void App::cloudShiftLandingStep() {
    tolm::AppServices s = services();
    tolm::cloudShiftLandingStep(*projectDialogs, s);
}

void App::drawUnloadQuestion() {
    tolm::AppServices s = services();
    tolm::drawUnloadQuestion(*projectDialogs, s);
}

void App::drawCloudShiftDialog() {
    tolm::AppServices s = services();
    tolm::drawCloudShiftDialog(*projectDialogs, s);
}

bool App::readPendingDxf(const std::string& path, std::string* error) {
    tolm::AppServices s = services();
    return tolm::readPendingDxf(*projectDialogs, s, path, error);
}

void App::drawDxfImportDialog() {
    tolm::AppServices s = services();
    tolm::drawDxfImportDialog(*projectDialogs, s);
}

void App::importDxf(bool append) {
    tolm::AppServices s = services();
    tolm::importDxf(*projectDialogs, s, append);
}

// The view's point jobs and the merge are taken in once a frame.
void App::pumpViewJobs() {
    view.noisePump(shared, cloud);
    view.subsamplePump(shared, cloud);
    tolm::AppServices s = services();
    tolm::pumpObjectSelect(s);
    tolm::finishMerge(*mergeCard, s);
}

void App::drawSlabStatus(int direction) {
    tolm::AppServices s = services();
    tolm::drawSlabStatus(s, direction);
}

void App::drawSection() {
    tolm::AppServices s = services();
    tolm::drawSection(s, panels.section, panels.spectator3d);
}

void App::drawDrawEdit() {
    tolm::AppServices s = services();
    tolm::drawDrawEdit(s, panels.drawEdit);
}

void App::drawBetaTools() {
    tolm::AppServices s = services();
    tolm::drawBetaTools(s, panels.betaTools);
}

std::string App::captureTitle(double mpp) {
    tolm::AppServices s = services();
    return tolm::captureTitle(s, mpp);
}

void App::burnAnnotations(const tolm::RasterRgba8& image, const tolm::WorldToPixel& toPixel, double mpp) {
    tolm::AppServices s = services();
    tolm::burnAnnotations(s, image, toPixel, mpp);
}

void App::drawWorkPlane() {
    tolm::AppServices s = services();
    tolm::drawWorkPlane(s, panels.workPlane);
}

void App::drawOpenPanel() {
    tolm::AppServices s = services();
    tolm::drawOpenPanel(*cloudOpen, s, panels.open);
}

void App::drawView3d() {
    tolm::AppServices s = services();
    tolm::drawView3d(s, panels.view3d);
}

void App::pushViewPointStyle() {
    tolm::AppServices s = services();
    tolm::pushViewPointStyle(s);
}

void App::reapplyHorizontalFilters() {
    tolm::AppServices s = services();
    tolm::reapplyHorizontalFilters(s);
}

void App::recolourByNormal() {
    tolm::AppServices s = services();
    tolm::recolourByNormal(s);
}

void App::setGuidedHideHorizontal(bool on) {
    tolm::AppServices s = services();
    tolm::setGuidedHideHorizontal(s, on);
}

void App::drawLayers() {
    tolm::AppServices s = services();
    tolm::drawLayers(s, panels.layers);
}

void App::runDrawingLineOp(int op) {
    tolm::AppServices s = services();
    tolm::runDrawingLineOp(s, op);
}

void App::drawDebugOptions() {
    tolm::AppServices s = services();
    tolm::drawDebugOptions(s, panels.debugOptions);
}

void App::drawGuidesAndDimensions() {
    tolm::AppServices s = services();
    tolm::drawGuidesAndDimensions(s, panels.drawEdit);
}
