// The App's side of the project: the job pump, which lands the project jobs and calls every
// role's pump and dialog in one fixed order, the landing of a loaded project, whose parts are
// each role's own, and the members that hand a project step to the project's gui code.
#include <memory>
#include <string>

#include "analysis/features/gui/geo_features.h"
#include "analysis/roomplan/gui/room_plan_command.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open.h"
#include "imgui.h"
#include "panels/gui/panel_layout_state.h"
#include "panels/gui/save_area.h"
#include "project/gui/project_steps.h"
#include "project/project_jobs.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/guided_state.h"
#include "panels/gui/colour_scale_manager.h"
#include "project/gui/project_dialogs.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"
#include "shell/panel_states.h"
#include "shell/crash_notes.h"

void App::projectMachinery() {
    tolm::AppServices& sv = services();
    tolm::ProjectState& st = *projectState;
    landProject();
    if (st.joinAnswered) {
        st.joinAnswered = false;
        tolm::joinProject(st, sv, st.joinChosenShift);
    }
    if (scalesChanged) {
        scalesChanged = false;
        writeScalesFile();
    }
    // The registration landings; the alignment queue and the other subsystems' pumps come
    // with those subsystems, here in this place.
    registrationPumps();
    finishGeoJob();
    movPump();
    tolm::normalsPump(*geoFeatures, sv);
    tolm::roomPlanPump(sv, *roomPlan);
    view.orthoTiffPump(shared, tolm::hasCurrentCloud(sv) ? cloud.get() : nullptr);
    view.imageJobPump(shared, tolm::hasCurrentCloud(sv) ? cloud.get() : nullptr);
    tolm::projectSavePump(st, sv);
    tolm::projectProgressRows(st, sv);
    tolm::drawLoadingProjectDialog(st);
    tolm::saveLasPump(*saveArea, sv);
    tolm::drawCloudSaveDialogs(st, sv);
    tolm::serveProjectRequests(st, sv);
    tolm::drawSaveFollowUps(st, sv);
    tolm::cloudBatchStep(st, sv, ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    tolm::openAfterSave(st, sv);
    tolm::drawDxfImportDialog(*projectDialogs, sv);
    tolm::serveLaterProjectRequests(st, sv);
    tolm::openCommandLineFiles(*cloudList, sv);
    tolm::cloudShiftLandingStep(*projectDialogs, sv);
    tolm::drawUnloadQuestion(*projectDialogs, sv);
    tolm::drawCloudShiftDialog(*projectDialogs, sv);
    tolm::drawColourScaleManager(*scaleManager, sv);
    tolm::drawOctreeRebuildLanding(st, sv);
    tolm::drawBuildOctreeQuestion(*cloudOpen, sv);
}

// A loaded project lands in the roles' order: the project takes the job (a failure and a join
// land there and end it), registration ends a running Guided run and forgets the old project's
// lines, the window takes the layout and the panels, the drawing's history starts again, the
// project queues its clouds, the style settings apply, and the project takes the file's name.
void App::landProject() {
    tolm::AppServices& sv = services();
    const std::shared_ptr<tolm::ProjLoad> job = tolm::takeLandedProject(*projectState, sv);
    if (!job) return;
    // Another project: a running guided run ends, and only this project's guided lines count.
    if (guided->active) guidedFinish(false);
    tolm::guidedLinesForget(*guidedRun);
    cloudList->pendingLinkLines.clear();
    tolm::regLinesForget(*regRun);
    projectDetails.set(job->details);
    if (!job->layout.empty()) {
        std::string ini = job->layout;
        tolm::renameIniWindow(ini, "View 2D", "View 3D");
        tolm::renameIniWindow(ini, "File & VR", "Open/Save");
        tolm::renameIniWindow(ini, "Open V2", "Open");
        if (ini.find("[Window][Open]") == std::string::npos) tolm::renameIniWindow(ini, "Open/Save", "Open");
        panelLayout->pendingLayoutIni = std::move(ini);
        panelLayout->pendingLayoutFrames = 2;
    }
    if (!job->panelStates.empty()) tolm::parsePanelStates(job->panelStates);
    tolm::crashNote("project lands: layout %zu bytes, panels \"%s\"", job->layout.size(), job->panelFlags.c_str());
    if (!job->panelFlags.empty()) applyPanelFlags(job->panelFlags, job->applyWindow);

    // A landed project starts its own history: the drawing it replaced is not undoable.
    tolm::clearUndoHistory(view.drawingUndo, shared, view.drawingSelection);
    view.drawingSelection.selectedSurfaces.clear();
    view.drawingSelection.selectedSurfacePoints.clear();

    tolm::queueProjectClouds(*projectState, sv, *job);
    applyStyleSettings();
    tolm::adoptLandedProject(*projectState, sv, *job);
}

// The project's steps the specification names on the App, and those the App's other code calls.
void tolm::ProjectNamedSteps::joinProject(const double shift[3]) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::joinProject(*self.projectState, s, shift);
}

bool tolm::ProjectNamedSteps::joinShift(double here[3], double there[3]) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::joinShift(*self.projectState, s, here, there);
}

bool App::projectJobRunning() const {
    return tolm::projectJobRunning(*projectState);
}

void tolm::ProjectNamedSteps::startOctreeRebuild(const std::string& lasPath, const std::string& octreeDir) {
    App& self = appOf(*this);
    tolm::startOctreeRebuild(*self.projectState, lasPath, octreeDir);
}

void tolm::ProjectNamedSteps::startProjectJob(const std::string& path, bool remember, bool applyWindow, bool join) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::startProjectJob(*self.projectState, s, path, remember, applyWindow, join);
}

void tolm::ProjectNamedSteps::drawDeleteModals() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::drawDeleteModals(*self.projectState, s);
}

bool tolm::ProjectNamedSteps::hasUnsavedEdits() const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::hasUnsavedEdits(s);
}

std::vector<uint8_t> tolm::ProjectNamedSteps::makeProjectThumbnail() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::makeProjectThumbnail(s);
}

void tolm::ProjectNamedSteps::releaseThumbTexture(const std::string& path) {
    tolm::releaseThumbTexture(path);
}

void tolm::ProjectNamedSteps::saveProject() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::saveProject(*self.projectState, s);
}

std::string tolm::ProjectNamedSteps::unsavedEditsText() const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::unsavedEditsText(s);
}

std::string tolm::ProjectNamedSteps::writeCloudLine(const CloudSlot& slot, bool visible) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::writeCloudLine(s, slot, visible);
}

bool tolm::ProjectNamedSteps::writeProject(const std::string& path, std::string* error) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::writeProject(s, path, error);
}

void tolm::ProjectNamedSteps::drawDetailsRow(float labelWidth, const char* label, char* buffer, size_t size) {
    tolm::drawDetailsRow(labelWidth, label, buffer, size);
}

tolm::ProjectMeta tolm::ProjectNamedSteps::projectMeta() const { return appOf(*this).projectDetails.meta(); }

void tolm::ProjectNamedSteps::setProjectDetail(const ProjectMeta& m) { appOf(*this).projectDetails.set(m); }

std::string tolm::ProjectNamedSteps::autosavePathFor(const std::string& projectPath,
                                                     const std::string& defaultAutosavePath) {
    return tolm::autosavePathFor(projectPath, defaultAutosavePath);
}
