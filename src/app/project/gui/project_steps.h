// The project's steps on its state with the App's shared services: save, load and join, the
// job pump's project parts, the saved-cloud landing and its ticked-cloud batch, and the project
// pop-ups with the exit question. The App's frame calls them in its order (the job pump and the
// landing of a loaded project, with the other roles' parts between, are the App's own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/gui/project_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct ProjLoad;

// Save (project_save.cpp). A successful write changes the project's identity in one go.
void setProjectMessage(ProjectState& st, const std::string& text);
void saveProject(ProjectState& st, AppServices& sv);
void finishSaveProject(ProjectState& st, AppServices& sv, const std::string& path);
void projectSaveFailed(ProjectState& st, AppServices& sv, const std::string& why);
void askSaveFolder(ProjectState& st, const std::string& path, bool forCloud);
void answerSaveFolder(ProjectState& st, AppServices& sv, bool create);
void drawSaveFolderQuestion(ProjectState& st, AppServices& sv);
std::string writeCloudLine(AppServices& sv, const CloudSlot& s, bool visible);
void projectCloudLists(AppServices& sv, std::vector<std::string>* paths, std::vector<std::string>* lines);
// The written steps of a save: the file's text as the frame holds it (false with why, noted),
// and a written file becoming the open project (its path, name, title, recent entry and the
// clean state it holds). writeProject runs both with the write between, on the caller's thread.
bool composeProjectSave(AppServices& sv, const std::string& path, std::string& text, std::string* error);
void takeSavedProject(AppServices& sv, const std::string& path, uint64_t stateHash);
bool writeProject(AppServices& sv, const std::string& path, std::string* error);
// A save off the frame (project_save_behind.cpp): composed here and written on the writer
// thread; false, told as a failed save, when it cannot be composed. Its pump lands it once the
// file is on the disk (a progress row meanwhile); a save, an open or a join asked meanwhile
// waits for it.
bool startProjectSave(ProjectState& st, AppServices& sv, const std::string& path, ProjectSaveThen then);
void projectSavePump(ProjectState& st, AppServices& sv);
bool projectSaveUnderWay(const ProjectState& st);
void landAskedProjectSave(ProjectState& st, AppServices& sv, const std::string& path);
std::vector<uint8_t> makeProjectThumbnail(AppServices& sv);
bool hasUnsavedEdits(AppServices& sv);
std::string unsavedEditsText(AppServices& sv);
bool anyCloudUnsavedEdits(AppServices& sv);
// The clouds whose point edits live only in memory, listed for "Point clouds modified"; true when any.
bool listDirtyClouds(ProjectState& st, AppServices& sv);
void releaseThumbTexture(const std::string& path);
// The project as a save writes it, for path, without changing the project's identity (false
// with why when it cannot be composed).
bool composeProjectSnapshot(AppServices& sv, const std::string& path, std::string& text, std::string* error);
// The autosave of the drawing whose signature is given, composed here and written on the writer
// thread (project_save_behind.cpp); one asked while another is written waits for it, or takes its
// place when that one has not started. Its pump takes the outcome: a failed write is noted and
// leaves the saved signature, so the next check writes again.
void startAutosave(ProjectState& st, AppServices& sv, const std::string& path, uint64_t signature);
void autosavePump(ProjectState& st);
// "Save as default" the same way: told once the file is on the disk (or why it is not); one
// asked meanwhile waits for it.
void startDefaultSave(ProjectState& st, AppServices& sv);
void defaultSavePump(ProjectState& st, AppServices& sv);

// Load and join (project_load.cpp). A loaded project's landing: the finished job taken (null
// after a failure or a join, both landed here), its clouds queued, the project taking the
// file's identity.
bool projectJobRunning(ProjectState& st);
void startProjectJob(ProjectState& st, AppServices& sv, const std::string& path, bool remember, bool applyWindow,
                     bool join);
std::shared_ptr<ProjLoad> takeLandedProject(ProjectState& st, AppServices& sv);
void queueProjectClouds(ProjectState& st, AppServices& sv, const ProjLoad& job);
void adoptLandedProject(ProjectState& st, AppServices& sv, const ProjLoad& job);
void landJoin(ProjectState& st, AppServices& sv, ProjLoad& job);
void continueJoin(ProjectState& st, AppServices& sv);
std::vector<std::string> untrustedOutside(AppServices& sv, const ProjLoad& job, const std::vector<std::string>& list);
void answerOutsideClouds(ProjectState& st, AppServices& sv, bool open);
bool joinShift(ProjectState& st, AppServices& sv, double here[3], double there[3]);
void joinProject(ProjectState& st, AppServices& sv, const double shift[3]);
void startOctreeRebuild(ProjectState& st, const std::string& lasPath, const std::string& octreeDir);

// The job pump's project parts (project_pump.cpp), in its order.
void projectProgressRows(ProjectState& st, AppServices& sv);
void drawLoadingProjectDialog(ProjectState& st);
// The "Project info" pop-up (project_details_window.cpp) and one labelled row of it.
void drawProjectDetails(ProjectState& st, AppServices& sv);
void drawDetailsRow(float labelWidth, const char* label, char* buffer, size_t size);
void serveProjectRequests(ProjectState& st, AppServices& sv);
// A project the open router picked, handed over: joined, loaded, or loaded once the open one is
// saved (served by serveProjectRequests and the project's pop-ups).
void requestProjectOpen(ProjectState& st, const std::string& project, ProjectOpenAction action);
void drawSaveFollowUps(ProjectState& st, AppServices& sv);
void openAfterSave(ProjectState& st, AppServices& sv);
void serveLaterProjectRequests(ProjectState& st, AppServices& sv);
void drawOctreeRebuildLanding(ProjectState& st, AppServices& sv);
// True when "Octree updated" should open (outside a ticked-cloud batch).
bool landOctreeRebuild(ProjectState& st, AppServices& sv, int code);

// Saved clouds (cloud_save_landing.cpp): the landing of a save the save area ran, its follow-up
// dialogs and the ticked-cloud batch; a batch told of a cloud the save area could not write.
void landSavedCloud(ProjectState& st, AppServices& sv, const std::string& path, SaveAreaLanding& saveArea);
void drawCloudSaveDialogs(ProjectState& st, AppServices& sv);
void cloudBatchSaveFailed(ProjectState& st, const std::string& why);
bool cloudBatchIdle(ProjectState& st, AppServices& sv, bool popupOpen);
void cloudBatchStep(ProjectState& st, AppServices& sv, bool popupOpen);
void finishCloudBatch(ProjectState& st, AppServices& sv);

// The pop-ups of the last modal step and the close over a modal job (project_modals.cpp): the
// job dialogs stand back while the exit question is up, and a yes quits once the jobs stop.
void drawProjectPopups(ProjectState& st, AppServices& sv);
std::vector<std::string> runningModalJobs(ProjectState& st, AppServices& sv);
bool modalStandsBackForExit(ProjectState& st, AppServices& sv);
void cancelModalJobs(ProjectState& st, AppServices& sv);
void quitProgram(ProjectState& st, AppServices& sv);
void quitWhenJobsEnd(ProjectState& st, AppServices& sv);
void takeCloseStep(ProjectState& st, AppServices& sv);
void closeButtonOverModal(ProjectState& st, AppServices& sv);
void drawDeleteModals(ProjectState& st, AppServices& sv);

}  // namespace tolm
