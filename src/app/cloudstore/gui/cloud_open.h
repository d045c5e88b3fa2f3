// Opening clouds, on the open state with the App's shared services: the picked files, one cloud
// opened on the spot with its questions, a batch with its text clouds asked about first, the
// open job with its folder and global shift questions, and the load queue a batch goes into.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/gui/cloud_open_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct CloudListState;

// A path's file name, as the open's messages name it.
std::string openFileName(const std::string& path);
// The Open panel's rows for these paths (cloud_open.cpp).
void setPickedFiles(CloudOpenState& op, const std::vector<std::string>& paths);
// The pending path opens: its decoder question for a text cloud, "Build octree?" for a cloud
// without an octree, else the load starts.
void startOpenCloud(CloudOpenState& op, AppServices& sv);
// The picked files opened, each kind its own way: a project goes to the project (joined, loaded
// or asked to save the open one first), one cloud opens on the spot, several go to the open job
// or the load queue, the first drawing is imported (open_paths.cpp). The list's state holds the
// open's state and says whether the project has unsaved changes.
void openPaths(CloudListState& st, AppServices& sv, bool fromCommandLine);
// The loader started on the pending path with the Open panel's three settings.
void loadPendingPath(CloudOpenState& op, AppServices& sv);
// Files dropped on the window become the Open panel's picked files (the panel opened) and open
// unless the list is locked; the command line's files open; the empty cloud of a view with none
// (open_requests.cpp).
void takeDroppedFiles(CloudOpenState& op, AppServices& sv, bool& openPanel);
void openCommandLineFiles(CloudListState& st, AppServices& sv);
void makePlaceholderCloud(AppServices& sv);
// The column dialog shown for a text cloud, from its sample and its starting settings.
void showAsciiDialog(CloudOpenState& op, const std::string& path, std::vector<std::string> lines,
                     const ascii::DecoderSettings& settings);
// The column dialog or "Build octree?" answered Cancel: the status says nothing opened.
void cancelOpenQuestion(CloudOpenState& op, AppServices& sv, std::string path);
void noteOpenFailure(CloudOpenState& op, AppServices& sv, const std::string& path, const std::string& reason);
void drawBuildOctreeQuestion(CloudOpenState& op, AppServices& sv);
void drawOctreeQuestionPlace(CloudOpenState& op);
// Build on "Build octree?": the place it chose is noted, then the load starts.
void answerOctreeBuild(CloudOpenState& op, AppServices& sv);

// Several clouds opened together (text_batch.cpp): the text clouds are asked about first, then
// they and the rest open; returns the status line.
std::string openCloudBatch(CloudOpenState& op, AppServices& sv, const SortedOpenList& list, bool fromCommandLine);
bool textBatchAsking(CloudOpenState& op);
void askNextBatchText(CloudOpenState& op, AppServices& sv);
void finishTextBatch(CloudOpenState& op, AppServices& sv);
// The column dialog (text_import_modal.cpp) and its Import: the settings saved and the file
// opened (or, in a batch, the files that read alike answered and the next one asked).
void drawAsciiImportModal(CloudOpenState& op, AppServices& sv);
void confirmAsciiImport(CloudOpenState& op, AppServices& sv);

// The open job and the load queue (open_job_steps.cpp).
bool folderOpenStart(CloudOpenState& op, AppServices& sv, std::vector<std::string> paths,
                     bool fromCommandLine = false);
// The folder question's title (its id the same whichever): the files named on the command line
// are no folder.
const char* folderQuestionTitle(CloudOpenState& op);
void landOpenJobOutcome(CloudOpenState& op, AppServices& sv);
void folderOpenFinish(CloudOpenState& op, AppServices& sv, const std::vector<std::string>& paths);
bool askBatchShiftFromFirst(CloudOpenState& op, AppServices& sv, const std::vector<std::string>& paths);
void setOpenQueue(CloudOpenState& op, const std::vector<std::string>& paths, const glm::dvec3* shift);
void openCloudsInSequence(CloudOpenState& op, AppServices& sv, const std::vector<std::string>& paths,
                          const glm::dvec3* shift);
void drawOpenJobDialogs(CloudOpenState& op, AppServices& sv);
void answerFolderQuestion(CloudOpenState& op, AppServices& sv, FolderAnswer answer);
void drawBatchShiftQuestion(CloudOpenState& op, AppServices& sv);
// The batch's Global shift answered: shift (the edited value, or each far cloud its own) or keep.
void answerBatchShift(CloudOpenState& op, AppServices& sv, bool shift);

// The Open panel (open_panel.cpp): pick files, see and open what is picked, set the three load
// settings every cloud load uses, and pick a recent project by its picture.
void drawOpenPanel(CloudOpenState& op, AppServices& sv, bool& open);
void drawPickedList(CloudOpenState& op);
void drawLoadSettings(AppServices& sv);
void drawRecentProjects(CloudOpenState& op, AppServices& sv);
void drawRecentTile(CloudOpenState& op, AppServices& sv, const std::string& path, bool exists);

}  // namespace tolm
