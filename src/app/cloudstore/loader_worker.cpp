#include "cloudstore/loader_worker.h"

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <stdexcept>

#include "cloudstore/file_helpers.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/open_routing.h"
#include "cloudstore/point_cap.h"
#include "formats/ascii_convert.h"
#include "formats/e57_convert.h"
#include "formats/ply_convert.h"
#include "formats/pts_convert.h"
#include "formats/recap_reader.h"
#include "shell/crash_notes.h"
#include "common/paths.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace tolm {

namespace {

// Ends a load that produced no cloud; the flags are set even when the text cannot be.
void loaderEndWith(Loader* L, const std::string& text) noexcept {
    try {
        L->setStatus(text);
    } catch (...) {
    }
    L->busy = false;
    L->done = true;
}

// Converts a source of another format to LAS; false after ending the load with the reason.
// On success path names the LAS. The converters' remarks are not shown.
bool loaderConvertSource(Loader* L, const LoadRequest& req, CloudSourceKind kind,
                         const ConvertProgress& progress, const FolderBefore& folder, std::string& path,
                         std::string& recapNote) {
    const fs::path src(path);
    fs::path out;
    std::string err;
    bool ok = true;
    switch (kind) {
        case CloudSourceKind::recap:
            L->setStatus("Reading ReCap project...");
            L->progress = 0.0f;
            if (!recap::convertToLas(src, &out, &err, progress)) {
                removeFolderIfMadeEmpty(folder);
                loaderEndWith(L, "ReCap import failed: " + err);
                return false;
            }
            recapNote = err;  // the scans that were skipped, if any
            break;
        case CloudSourceKind::text: {
            L->setStatus("Decoding ASCII points...");
            L->progress = 0.0f;
            ascii::DecoderSettings settings = req.textSettings;
            if (!req.textSettingsGiven && !ascii::loadSettings(src, settings)) {
                loaderEndWith(
                    L,
                    "This text file has no decoder settings yet: open it through Open > Browse... to "
                    "choose its columns.");
                return false;
            }
            if (!ascii::convertToLas(src, settings, &out, &err, progress)) {
                removeFolderIfMadeEmpty(folder);
                loaderEndWith(L, "ASCII import failed: " + err);
                return false;
            }
            break;
        }
        case CloudSourceKind::e57:
        case CloudSourceKind::ply:
        case CloudSourceKind::pts:
            L->setStatus(kind == CloudSourceKind::ply   ? "Reading PLY vertices..."
                         : kind == CloudSourceKind::pts ? "Reading scan points..."
                                                        : "Reading E57 scans...");
            L->progress = 0.0f;
            ok = kind == CloudSourceKind::ply   ? ply::convertToLas(src, &out, &err, progress)
                 : kind == CloudSourceKind::pts ? pts::convertToLas(src, &out, &err, progress)
                                                : e57::convertToLas(src, &out, &err, progress);
            if (!ok) {
                removeFolderIfMadeEmpty(folder);
                loaderEndWith(L, kImportFailedPrefix + err);
                return false;
            }
            break;
        default:
            break;
    }
    path = out.string();
    return true;
}

// The octree folder to load for a LAS, LAZ, octree folder or metadata.json path, built when
// missing or stale; empty after ending the load.
std::string loaderOctreeFolder(Loader* L, const std::string& path, const ConvertProgress& progress,
                               const FolderBefore& folder) {
    const std::string ext = lowerExtension(path);
    if (cloudSourceKind(path) == CloudSourceKind::octree)  // the folder, or its metadata.json
        return ext == ".octree" ? path : fs::path(path).parent_path().string();
    if (ext != ".las" && ext != ".laz") {
        loaderEndWith(L, kUnsupportedFileMessage);
        return {};
    }
    std::string dir;
    if (octreeNeedsBuild(path, &dir)) {
        L->setStatus("Converting LAS to octree (this can take a while)...");
        L->progress = 0.0f;
        const OctreeBuildOptions options;  // the program's build: the defaults
        OctreeBuildStats stats;
        std::string err;
        if (!buildOctree(path, dir, options, &stats, &err, progress)) {
            removeFolderIfMadeEmpty(folder);
            loaderEndWith(L, kConversionFailedPrefix + err);
            return {};
        }
        copyNamesIntoOctree(path, dir);
    }
    return dir;
}

void loaderSteps(Loader* L, const LoadRequest& req) {
    const ConvertProgress progress = [L](float f, const char* text) {
        L->progress = f;
        if (text) L->setStatus(text);
    };
    std::string path = req.path;
    // A project or a list may name a file that has gone: said as such, with where it was looked for.
    std::error_code missing;
    if (!path.empty() && !fs::exists(fs::path(path), missing) && !missing) {
        loaderEndWith(L, notFoundReason(path));
        return;
    }
    const CloudSourceKind kind = cloudSourceKind(path);
    // A header that shows the file broken is said in the words every other way of opening it uses.
    const bool headerRead = kind == CloudSourceKind::las || kind == CloudSourceKind::e57 ||
                            kind == CloudSourceKind::ply || kind == CloudSourceKind::pts;
    if (headerRead && cloudNeedsBuild(path)) {
        const std::string headerError = octreeQuestionFor(path).error;
        if (!headerError.empty()) {
            loaderEndWith(L, headerError);
            return;
        }
    }
    // A file whose folder cannot be written is built in the user's cache, noted for next time.
    std::string placeError;
    if (!placeBuildOf(path, &placeError)) {
        loaderEndWith(L, (isConvertedKind(kind) ? kImportFailedPrefix : kConversionFailedPrefix) + placeError);
        return;
    }
    // The source's octree folder, as it was before this open: a failed conversion or build must
    // not leave an empty folder behind that it made.
    const FolderBefore folder = noteFolder(octreeFolderOfOpen(path));
    std::string recapNote;
    if (isConvertedKind(kind) && !loaderConvertSource(L, req, kind, progress, folder, path, recapNote)) return;
    const std::string dir = loaderOctreeFolder(L, path, progress, folder);
    if (dir.empty()) return;

    PointCapInputs capIn;
    capIn.budgetPoints = req.budgetPoints;
    capIn.guard = req.guard;
    capIn.residentPoints = req.residentPoints;
    capIn.freeRamBytes = freeRamBytes();
    capIn.vramBytes = req.vramBytes;
    capIn.deviceSharesRam = req.deviceSharesRam;
    capIn.thisTotal = cloudPointsBeforeLoad(dir);
    capIn.othersTotal = req.openTotals;
    for (const std::string& q : req.queuedPaths) capIn.othersTotal += cloudPointsBeforeLoad(q);
    const PointCap cap = computePointCap(capIn);

    L->setStatus("Loading octree...");
    L->progress = 0.0f;
    auto cloud = std::make_shared<LoadedOctree>();
    std::string err;
    if (!loadOctree(dir, req.level, cap.cap, cloud.get(), &err, progress)) {
        loaderEndWith(L, "Load failed: " + err);
        return;
    }
    // A folder just built may still be going to the disk: the cloud lands at once (the window
    // writes its own files behind the frame, so nothing there waits for the disk).
    const uint64_t loaded = cloud->points.size();
    const bool reduced = cap.limited && cloud->totalPoints > loaded;
    L->reduced = reduced;
    crashNote("loader: %zu points in memory (level %d, cap %zu%s%s)", static_cast<size_t>(loaded), req.level,
              static_cast<size_t>(cap.cap), cap.limited ? ", limited by " : "",
              cap.limited ? cap.limitedBy : "");
    std::string message = loadMessage(cap, capIn, loaded, cloud->totalPoints, cloud->nodeCount, reduced);
    if (!recapNote.empty()) message += "\nReCap: some scans were skipped -- " + recapNote;
    {
        std::lock_guard<std::mutex> g(L->mutex);
        L->result = std::move(cloud);
        L->status = std::move(message);
    }
    L->busy = false;
    L->done = true;
}

}  // namespace

uint64_t cloudPointsBeforeLoad(const std::string& path) {
    std::string folder = cloudSourceKind(path) == CloudSourceKind::octree
                             ? (lowerExtension(path) == ".octree" ? path : fs::path(path).parent_path().string())
                             : octreeFolderOfOpen(path);
    std::string meta;
    long long n = 0;
    if (!folder.empty() && readFileAll(octreeFile(folder, kOctreeMetadataFile), meta) &&
        metadataInteger(meta, "pointCount", &n) && n > 0)
        return uint64_t(n);
    if (cloudSourceKind(path) == CloudSourceKind::octree) return 0;
    return octreeQuestionFor(path).points;
}

void runLoad(Loader* L, LoadRequest req) noexcept {
    try {
        loaderSteps(L, req);
        return;
    } catch (const std::bad_alloc&) {
        loaderEndWith(
            L, "Load failed: not enough memory for this cloud -- lower the point budget or the detail.");
    } catch (const std::exception& e) {
        loaderEndWith(L, std::string("Load failed: ") + e.what());
    } catch (...) {
        loaderEndWith(L, "Load failed: an unexpected error stopped the load.");
    }
}

}  // namespace tolm
