// What the App keeps of opening clouds until they land: the Open panel's picked files, the open
// job's batch, and the questions asked on the way (the text-cloud columns, "Build octree?", the
// folder of clouds, the batch's and the one cloud's global shift), the path the next open takes,
// the files named on the command line and the last failure. The load queue and the open job's
// flag are shared with the App's frame and the project. GUI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/open_job.h"
#include "cloudstore/open_routing.h"
#include "exchange/gui/file_dialog_window.h"
#include "formats/ascii_batch.h"
#include "formats/ascii_settings.h"

namespace tolm {

// The text-cloud decoder question, and a batch's text clouds asked about in turn.
struct TextImportState {
    bool asciiDialogOpen = false;
    std::string asciiDialogPath;
    std::string asciiDialogNote;  // what an import writes and where, worked out as it opened
    std::vector<std::string> asciiSampleLines;
    ascii::DecoderSettings asciiSettings;
    int asciiSeparatorChoice = 0;
    char asciiCustomSeparator[2] = {0, 0};
    std::string asciiConfirmedPath;
    float asciiBelowTableHeight = 0.0f;  // the dialog's height below its column table, last frame
    // A batch's text clouds being asked about, the batch's other clouds held until they are, and
    // the settings each queued text cloud is decoded with.
    ascii::TextBatch textBatch;
    std::vector<std::string> textBatchJobClouds;
    bool textBatchFromCommandLine = false;  // the folder question's title, once the batch goes on
    std::map<std::string, ascii::DecoderSettings> queuedTextSettings;
};

enum class FolderAnswer { none, layOut, asTheyAre, cancel };

// A shift decided for a path before its cloud lands, used once.
struct PendingPlacement {
    double shift[3] = {0, 0, 0};
};

struct CloudOpenState {
    // The Open panel's settings: the detail level (percent), the point budget (millions of points)
    // and the memory guard (0 "VR-safe", 1 "2D only", 2 "Off").
    int detailPercent = 100;
    int budgetMillions = 5000;
    int memoryGuard = 1;
    TextImportState text;
    std::vector<PickedFile> pickedFiles;
    // The path the next single open takes; Load joins the project (the Open panel's choice).
    std::string pendingOpenPath;
    bool openJoin = false;
    // The command line's files: one cloud built without asking, several opened as one pick of the
    // Open panel, and the names that were not found (for the status line).
    bool cmdCloudPending = false;
    bool cmdPickPending = false;
    std::string cmdMissing;
    // The last failed open ("name: reason") and when it failed (Dear ImGui time): the empty view
    // says it, and the status overlay shows it as a pill for a few seconds.
    std::string openFailure;
    double openFailureTime = -1.0;
    // The one-cloud Global shift question: the cloud's slot, shown, its pop-up to open, the shift;
    // a batch's question is up.
    int shiftAskCloud = -1;
    bool shiftAskShow = false;
    bool shiftAskPopup = false;
    double shiftAskValue[3] = {0, 0, 0};
    bool shiftAskBatch = false;
    OctreeQuestion octreeQuestion;  // a question is pending while its path is not empty
    bool octreeQuestionPopup = false;
    FileDialogWindow octreePlaceDialog;  // a folder to build in, for a folder not written
    FileDialogWindow openFilesDialog;
    // The open job's batch until its last cloud has landed or failed.
    bool openJobFromCommandLine = false;  // the last batch came from the command line
    bool openJobOrderedByScanTime = false;
    OpenJobOutcome lastOpenJob;
    OpenBatchTally openBatch;
    std::map<std::string, PendingPlacement> pendingPlacement;
    // The folder question.
    bool folderQuestionOpen = false;
    std::vector<std::string> folderQuestionPaths;
    bool folderQuestionShiftOn = false;
    double folderQuestionShift[3] = {0, 0, 0};
    std::map<std::string, glm::dvec3> folderQuestionEach;  // a shift of each path's own
    // The global shift question of a batch: the far clouds' paths and the shift proposed.
    std::vector<std::string> shiftAskPaths;
    double shiftAskProposed[3] = {0, 0, 0};
    // With no cloud open: the far clouds of the batch, each with the shift that lands it near the
    // first (asked once for the batch), how many and the farthest.
    std::map<std::string, glm::dvec3> shiftAskEach;
    int shiftAskFar = 0;
    double shiftAskFarthest = 0.0;
};

}  // namespace tolm
