// What the App keeps of the project's jobs and questions: the load or join job and the join's
// shift, the clouds outside a project's folder waiting for "Open", the save's follow-ups
// ("Project saved", "Point clouds modified", "Cloud saved", "Update octree?"), the open after a
// save, the octree rebuild's dialog, the menu's and the keys' requests the frame serves, and the
// exit question over a modal job, the "Create the folder?" question of a save (the project's or
// the save area's) and the ticked-cloud batch. The frame target and the clean signature are
// shared with other roles and stay with the App. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exchange/gui/file_dialog_window.h"
#include "project/project_actions.h"
#include "project/project_format.h"

namespace tolm {

struct ProjLoad;
struct SynthDialogState;
struct WriteOutcome;

// What follows a project save once its file is on the disk: the save dialog's (its summary,
// "Save and quit"), a save to the project's own path, or the re-save after a ticked-cloud batch.
enum class ProjectSaveThen { asked, quick, batch };

// A project save written off the frame: its text composed on the frame, written and synced on
// the writer thread (a synced write waits for whatever the disk has in flight, such as a
// just-built octree folder). The save lands once the file is on the disk.
struct ProjectSaveBehind {
    std::string path;
    ProjectSaveThen then = ProjectSaveThen::asked;
    uint64_t stateHash = 0;  // the project state the file holds
    bool quitAfter = false;  // a batch's "Save and quit"
    std::shared_ptr<const WriteOutcome> outcome;  // null: no save under way
};

// The autosave written off the frame as a save is: the drawing's signature it holds, and the
// signature of the last one on the disk (an autosave whose write failed leaves it, so the next
// check writes again).
struct AutosaveBehind {
    uint64_t writing = 0;
    uint64_t saved = 0;
    std::shared_ptr<const WriteOutcome> outcome;  // null: none under way
};

// A join waiting for its shift to be chosen in the pop-up.
struct PendingJoin {
    std::string path;
    ProjectJoinData drawing;
    std::vector<std::string> clouds, lines;
    double shift[3] = {0, 0, 0};  // proposed, edited by the pop-up
    double distance = 0.0;
    bool pending = false;
    std::string note;  // added to the join's status line
};

// Clouds a project that is not the user's own names outside its folder wait for the
// "Open" or "Don't open" of the pop-up.
struct OutsideClouds {
    std::string project;
    std::vector<std::string> paths;
    bool join = false;
    bool popup = false;
};

struct ProjectState {
    // start-up and frame requests
    bool loadDefaultPending = false;
    std::string cmdProjectPath;
    bool showProjectDetails = false;
    bool saveRequested = false;
    bool saveAsRequested = false;
    bool closeRequested = false;
    bool captureCleanHash = true;
    bool inputSinceCapture = false;  // the user acted since the clean state was taken
    OutsideClouds outsideClouds;
    // Saved clouds: the follow-up dialogs.
    std::string cloudSavedPath;        // non-empty: "Cloud saved" is up
    uint64_t cloudSavedPoints = 0;
    std::string cloudSavedNotKept;  // what the saved file leaves out of the source
    std::string cloudSavedStaleOctree;  // the octree folder the save made stale
    std::string updateOctreeDir;        // non-empty: "Update octree?" is up
    std::set<std::string> savedCloudFiles;
    // A close over a modal job: the job dialogs stand back while the exit question is up, and a
    // yes cancels the jobs and quits once they have stopped.
    bool exitQuestionUp = false;
    bool quitPending = false;
    // The open router's requests (the cloud store hands a picked project over): a project to
    // load, to join, waiting for "Save the open project?", and that question asked.
    std::string projectToLoad, projectToJoin, projectAwaitingSave;
    bool projectSaveQuestion = false;
    // Where a loaded project's view looks (its camera's target, the offset to it, the cloud it
    // stands on): the loader's hand-over frames it once that cloud lands.
    bool frameTargetPending = false;
    double frameTarget[3] = {0, 0, 0};
    float frameTargetOffset[3] = {0, 0, 0};
    std::string frameTargetPath;
    float closeButtonRect[4] = {0, 0, 0, 0};  // the menu bar's close button: x0, y0, x1, y1

    std::shared_ptr<ProjLoad> projectJob;
    bool projectJobFlag = false;
    PendingJoin pendingJoin;
    bool joinShiftRequest = false, joinAnswered = false;
    double joinChosenShift[3] = {0, 0, 0};
    std::string projectMessage;  // the outcome of the last project action
    std::string saveSummary;
    bool savedDialogRequest = false;
    bool quitAfterSave = false;
    bool quitAfterDirtyClouds = false;  // "Save and quit" waits for "Point clouds modified"
    bool cloudDirtyRequest = false;
    std::vector<DirtyCloud> dirtyClouds;
    bool saveAsDefaultRequested = false;
    bool openProjectRequested = false;
    bool openAfterSavePending = false;
    std::string openAfterSavePath;
    std::string rebuildSourcePath;
    bool rebuildDialogOpen = false;
    bool faceDeleteRequest = false, surfaceDeleteRequest = false;
    FileDialogWindow projectSaveDialog;
    FileDialogWindow projectOpenDialog;
    // A save path whose folder is missing: "Create the folder?" is up; the path is a Save Point
    // Cloud target of the save area, not the project's.
    std::string saveFolderAsk;
    bool saveFolderForCloud = false;
    // "Save ticked clouds": saved, rebuilt and reloaded one at a time.
    CloudBatch cloudBatch;
    ProjectSaveBehind saveBehind;
    AutosaveBehind autosave;
    std::shared_ptr<const WriteOutcome> defaultSave;  // "Save as default" on its way to the disk
    // The synthetic-data pop-ups (the App's, set when it is made): the exit question waits for
    // their jobs and closes their dialogs.
    SynthDialogState* synth = nullptr;
};

}  // namespace tolm
