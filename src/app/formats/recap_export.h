// Exporting a cloud as a ReCap project, by the built-in writers or by Autodesk's indexer, onto
// a path where a project may already be: the old project and its support folder are set aside
// under ".replaced" names first, put back when the export fails and deleted once it succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstore/export_points.h"
#include "formats/recap_page.h"

namespace recap {

struct ReplaceStash {
    std::string rcpPath, supportPath;    // what was set aside
    std::string rcpAside, supportAside;  // where it went; empty when not set aside
    bool any() const { return !rcpAside.empty() || !supportAside.empty(); }
};

// The one export's state: the status text under the mutex, then result, then busy, in that
// order, so a reader that sees busy false finds the final result and text.
struct ExportJobState {
    std::mutex mutex;
    std::string status;
    std::atomic<bool> busy{false};
    std::atomic<int> result{0};  // 0 none or running, 1 written, 2 failed
    void setStatus(const std::string& s) {
        std::lock_guard<std::mutex> g(mutex);
        status = s;
    }
    std::string statusText() {
        std::lock_guard<std::mutex> g(mutex);
        return status;
    }
    // The export's end, in the order above; the save area passes it on to the status line.
    void finish(const std::string& message, bool ok) {
        setStatus(message);
        result.store(ok ? 1 : 2);
        busy.store(false);
    }
};
ExportJobState& recapExportJobState();

std::string supportFolderFor(const std::string& projectPath);
bool projectExists(const std::string& projectPath);
// What an export onto the path would replace: the project file and every file of its support
// folder.
void measureProject(const std::string& projectPath, int* files, uint64_t* bytes);

// Sets an existing project aside. An earlier ".replaced" item is the only old copy after an
// interrupted export: it is never deleted, and the stash is refused naming it. False with a
// reason when nothing was changed.
bool stashProject(const std::string& projectPath, ReplaceStash* stash, std::string* error);
// Puts the set-aside items back; false with what is where when something could not be.
bool restoreStash(const ReplaceStash& stash, std::string* error = nullptr);
void dropStash(const ReplaceStash& stash);
// " The previous project was restored." or what went wrong putting it back; empty when
// nothing was set aside.
std::string restoreSentence(const ReplaceStash& stash);

struct BuiltinExport {
    std::shared_ptr<const std::vector<WPt>> points;
    std::string projectPath;
    int spacing = 1;  // millimetres
    ReplaceStash stash;
};
struct IndexerExport {
    std::string indexer;  // the picked executable
    std::string folder, stem, lasPath, projectPath;
    ReplaceStash stash;
    int timeoutMs = 4 * 3600 * 1000;
};

// The built-in writer's points: the cloud as the user edited it, in world millimetres. The
// view's hidden lists (crops, hidden classes) come back for the collection, the cloud's display
// filters and deleted points stay out. Colours: classColours when it holds 3 bytes a point,
// else the cloud's colour backup when it does (a derived paint never reaches the file), else
// the points' own. Class 1 when the cloud has no class byte per point. A point whose
// millimetres do not fit is left out and counted in *skipped. False with "no visible points to
// export" when nothing qualifies.
bool collectExportPoints(tolm::LoadedOctree& cloud, const std::vector<tolm::HiddenPoints>& viewLists,
                         const std::vector<uint8_t>* classColours, std::vector<WPt>& out, uint64_t* skipped,
                         std::string* error);
// The grid of the writer dialog's "Export density": 0 Full 1 mm, 1 Balanced 2 mm, 2 Compact 4 mm.
int exportSpacingMm(int density);

// The two workers' bodies: each ends with status, result and busy set, whatever happens.
void runBuiltinExport(const BuiltinExport& job, ExportJobState& state);
void runIndexerExport(const IndexerExport& job, ExportJobState& state);
// Starts a worker on a detached thread (busy must be set by the caller); a thread that cannot
// start restores the stash, reports and clears busy.
void startBuiltinExport(std::shared_ptr<BuiltinExport> job, ExportJobState& state);
void startIndexerExport(std::shared_ptr<IndexerExport> job, ExportJobState& state);

// Only an executable regular file whose name holds "decap" is taken as the indexer.
bool acceptableIndexer(const std::string& path);

}  // namespace recap
