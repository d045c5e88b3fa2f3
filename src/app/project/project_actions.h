// What the App's project commands compute before they touch a window: the texts of the save
// summary and the dialogs, the shift proposed for joining a far-away project, where a cloud's
// octree folder is, whether quitting must ask, and the clouds a batch save works through.
// Kept apart from the GUI so each rule can be tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drawing/drawing_types.h"
#include "shell/vr_shared.h"

namespace tolm {

// "%ldm %02lds" or "%ldh %02ldm %02lds"; negative durations count as 0.
std::string formatWorktime(double seconds);
// The file name without folder and extension.
std::string pathStem(const std::string& path);
// The last path component.
std::string pathFileName(const std::string& path);

// "unknown" (size < 0), "%llu B", "%.1f KB" or "%.2f MB".
std::string projectFileSizeText(long long bytes);
// "%.0f MB" below 1 GiB, else "%.1f GB".

struct SaveSummaryInputs {
    std::string savedPath;
    long long fileBytes = -1;
    size_t lines = 0, faces = 0, surfaces = 0, dimensions = 0;
    std::string cloudPath;  // empty: "(none)"
    size_t cloudPoints = 0;
    // Open clouds and their points together: with more than one the project's clouds are
    // counted, since one cloud's name would read as all that was saved.
    size_t clouds = 0;
    unsigned long long allPoints = 0;
    double worktime = 0.0, vrTime = 0.0;
};
// The "Project saved" text, at most 767 characters.
std::string saveSummaryText(const SaveSummaryInputs& in);
// The status line after a save: "Project saved: site.nirpo (47 point clouds)".
std::string projectSavedStatus(const std::string& projectPath, size_t clouds);

// Joining: beyond this distance the shift is proposed and asked for.
constexpr double kJoinAskDistance = 10000.0;
struct JoinShiftProposal {
    double distance = 0.0;
    double shift[3] = {0, 0, 0};  // here - there, each rounded to whole 10 m (halves away from 0)
    bool ask = false;             // farther than kJoinAskDistance
};
JoinShiftProposal proposeJoinShift(const double here[3], const double there[3]);

// The centre of the joined drawing's extent (lines, face rings, surface vertices); false when
// it holds no point.
bool drawingCentre(const std::vector<LineSeg>& lines, const std::vector<Face>& faces,
                   const std::vector<Surface3D>& surfaces, double centre[3]);

// The octree folder of a cloud source: a "metadata.json" names its folder, an ".octree" path
// is itself, a converted kind goes through the LAS it converts to, LAS and LAZ directly.
std::string findOctreeFolder(const std::string& path);
// The centre of the bounds in the source's octree "metadata.json" (cloudMin, cloudMax).
bool readCloudBounds(const std::string& path, double centre[3]);

// "Joined %s: %zu drawn item%s, %d cloud%s opening%s%s."
std::string joinMessage(const std::string& projectPath, size_t drawnItems, int cloudsOpening, bool shifted,
                        bool someAlreadyOpen);

// Quitting asks unless the project is unchanged and no open cloud has edits only in memory.
bool exitMustAsk(uint64_t stateHash, uint64_t savedHash, bool anyCloudEdited);

// What a close request (the window's close button, the window manager, File > Quit) does. A
// job whose dialog holds the window (a synthetic job, a folder open, a project load) is
// cancelled by quitting, so the question is always asked over it.
enum class CloseStep { quit, ask };
CloseStep closeStep(bool mustAsk, bool modalJobRuns);

// The ticked-cloud batch works on cloud ids, so a cloud closed or activated meanwhile never
// makes it save another one.
struct DirtyCloud {
    uint64_t id = 0;
    uint8_t ticked = 1;
};
struct CloudBatch {
    std::vector<uint64_t> queue;  // ids still to save, in order
    uint64_t saving = 0;          // id being saved, 0 none
    bool running = false;
    int successes = 0, failures = 0;
    bool reportRequested = false;
    std::string lastFailure;  // the last failed cloud's reason, shown by the batch report
};
// The ticked ids, in list order, become the queue; running when it is not empty.
void startCloudBatch(CloudBatch& b, const std::vector<DirtyCloud>& list);
// "%d point cloud%s saved and %s octree%s rebuilt." or the failure lines' first text.
std::string batchDoneText(int successes);
std::string batchFailedText(int failures);

// Where a batch writes a cloud back: the LAS inside its octree folder, named by the folder's
// stem; for a converted source that is the converter's own LAS, so a later open of the source
// finds it current and does not convert over the saved edits.
std::string batchSaveTarget(const std::string& octreeDir);

// The "Import DXF" message ("Appended "/"Imported " ... " line(s)" ...), then "; " and what the
// reader left out when it left anything.
std::string dxfImportMessage(bool append, size_t lines, size_t layersAdded, bool placementSync,
                             const std::string& leftOut = {});

// Appends or replaces the drawing's lines with the read ones and adds the layers they name
// that are missing (colour of the first line naming it). Returns the lines as they were, for
// one undo step, and the number of layers added. Replacing clears the shared line selection.
struct DxfImportResult {
    std::vector<LineSeg> linesBefore;
    size_t layersAdded = 0;
};
DxfImportResult applyDxfImport(VrShared& shared, const std::vector<LineSeg>& lines, bool append);

// What the surface-delete question counts: vertices and break-line links of the selected
// surfaces still present.
struct SurfaceDeleteCounts {
    size_t points = 0, links = 0;
};
SurfaceDeleteCounts countSelectedSurfaces(const VrShared& shared, const std::vector<int32_t>& selection);

}  // namespace tolm
