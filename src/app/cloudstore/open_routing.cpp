/*
 * Decides how a picked path is opened and supplies the texts shown along the way. Names are sorted
 * by extension into kinds, with metadata.json recognised before any .json rule. The kind then
 * leads to the converted LAS, from there to the octree folder, and so to whether a build is
 * needed. octreeQuestionFor gathers point count, disk estimate and build place for one file. A
 * BuildPlace starts in buildPlaceOf, may be redirected by chooseBuildFolder, and is recorded by
 * noteBuildPlace. The functions keep no state of their own; what lasts is on disk.
 */
#include "cloudstore/open_routing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/las_reader.h"
#include "formats/ascii_convert.h"
#include "formats/e57_catalogue.h"
#include "formats/e57_convert.h"
#include "formats/ply_convert.h"
#include "formats/ply_reader.h"
#include "formats/pts_convert.h"
#include "formats/pts_reader.h"
#include "formats/recap_reader.h"
#include "common/derived_place.h"
#include "common/paths.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace tolm {

namespace {

std::string routingLower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string routingFileName(const std::string& path) {
    return fs::path(path).filename().string();
}

bool routingPathExists(const std::string& path) {
    struct stat st;
    // An empty path counts as missing, which suits convertedTargetOf, whose answer is empty for
    // kinds that are not converted.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing path and for anything but a regular file, such as a folder, so that 0
// still means an empty file.
double routingFileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1.0;
    return static_cast<double>(st.st_size);
}

std::string sourceFolderOf(const std::string& path) {
    // Made absolute first: a bare "a.las" has no parent path of its own.
    return fs::path(absolutePath(path)).parent_path().string();
}

// Moves the build under place but keeps the last part of the folder's name: /scans/a with place
// /data/p becomes /data/p/a. where.folder must be filled in before the call.
void setBuildPlace(BuildPlace& where, const std::string& place) {
    where.place = place;
    where.folder = (fs::path(place) / fs::path(where.folder).filename()).string();
    where.elsewhere = true;
}

}  // namespace

PickedFile pickedFileFor(const std::string& path) {
    PickedFile f;
    f.path = absolutePath(path);
    f.name = routingFileName(path);
    f.typeLabel = fileTypeLabel(path);
    const double bytes = routingFileSize(path);
    // The negative marker is passed on undivided; pickedSizeText turns it into an empty text.
    f.sizeMb = bytes < 0 ? -1.0 : bytes / 1048576.0;
    return f;
}

std::string pickedSizeText(double sizeMb) {
    if (sizeMb < 0) return {};
    char buf[48];
    // Kilobytes are rounded up and never shown below 1, so an empty file reads "1 KB". 0.5 gives
    // "512 KB", 1.5 gives "1.5 MB" and 1536 gives "1.50 GB".
    if (sizeMb < 1.0)
        std::snprintf(buf, sizeof buf, "%.0f KB", std::max(1.0, std::ceil(sizeMb * 1024.0)));
    else if (sizeMb < 1024.0)
        std::snprintf(buf, sizeof buf, "%.1f MB", sizeMb);
    else
        std::snprintf(buf, sizeof buf, "%.2f GB", sizeMb / 1024.0);
    return buf;
}

std::string batchTallyText(size_t opened, const std::vector<RefusedFile>& refused) {
    std::string s = std::to_string(opened) + " opened, " + std::to_string(refused.size()) + " refused";
    // At most kTallyNamed refusals are spelled out, which keeps the line short; the rest are only
    // counted. One opened and one refused file read "1 opened, 1 refused: a.las: reason".
    for (size_t i = 0; i < refused.size() && i < kTallyNamed; ++i)
        s += (i == 0 ? ": " : "; ") + openFailureMessage(refused[i].path, refused[i].reason);
    if (refused.size() > kTallyNamed)
        s += "; and " + std::to_string(refused.size() - kTallyNamed) + " more (see the Open panel)";
    return s;
}

// Records the end of one awaited cloud, an empty failure meaning success. False, with the tally
// untouched, when no batch is active or the path is not awaited, so clouds opened outside the
// batch are not counted.
bool tallyBatchCloud(OpenBatchTally& tally, const std::string& path, const std::string& failure) {
    auto it = std::find(tally.waiting.begin(), tally.waiting.end(), path);
    if (!tally.active || it == tally.waiting.end()) return false;
    // Removes one entry only: a path that waits twice has to be reported twice.
    tally.waiting.erase(it);
    if (failure.empty())
        ++tally.opened;
    else
        tally.refused.push_back({path, failure});
    return true;
}

CommandLineRoute commandLineRoute(const std::vector<std::string>& found) {
    if (found.empty()) return CommandLineRoute::none;
    if (found.size() > 1) return CommandLineRoute::pick;
    const std::string& file = found.front();
    // The second test keeps an octree's metadata.json from being taken for a project. It has to
    // come before the other routes, since the last line sends everything left over to the cloud
    // loader.
    if (isProjectPath(file) && cloudSourceKind(file) != CloudSourceKind::octree) return CommandLineRoute::project;
    if (openListKind(file) == OpenListKind::drawing || cloudSourceKind(file) == CloudSourceKind::text)
        return CommandLineRoute::pick;
    return CommandLineRoute::cloud;  // a kind nothing opens is named as unsupported by the loader
}

OpenListKind openListKind(const std::string& fileName) {
    const std::string ext = lowerExtension(fileName);
    if (ext == ".dxf") return OpenListKind::drawing;
    // Must stand before the .json test below, which would otherwise make an octree's metadata.json
    // a project.
    if (routingLower(routingFileName(fileName)) == "metadata.json") return OpenListKind::directCloud;
    if (ext == ".nirpo" || ext == ".json") return OpenListKind::project;
    if (ext == ".las" || ext == ".laz" || ext == ".e57" || ext == ".ply" || ext == ".pts" || ext == ".ptx")
        return OpenListKind::jobCloud;
    if (ext == ".rcp" || ext == ".rcs" || isTextCloudExt(ext)) return OpenListKind::directCloud;
    return OpenListKind::unopenable;
}

SortedOpenList sortOpenList(const std::vector<PickedFile>& rows) {
    SortedOpenList s;
    for (const PickedFile& r : rows) {
        // The kind is judged by the row's name, but the full path is what goes into the list.
        // Picked order is kept within each list, and unopenable rows are only counted.
        switch (openListKind(r.name)) {
            case OpenListKind::drawing:
                s.drawings.push_back(r.path);
                break;
            case OpenListKind::directCloud:
                s.directClouds.push_back(r.path);
                break;
            case OpenListKind::project:
                s.projects.push_back(r.path);
                break;
            case OpenListKind::jobCloud:
                s.jobClouds.push_back(r.path);
                break;
            case OpenListKind::unopenable:
                ++s.unopenable;
                break;
        }
    }
    return s;
}

ProjectOpenAction projectOpenAction(bool joinTicked, bool unsaved) {
    // Joining wins over unsaved changes: with joinTicked set, the question about saving is not
    // asked.
    if (joinTicked) return ProjectOpenAction::join;
    return unsaved ? ProjectOpenAction::askSaveFirst : ProjectOpenAction::load;
}

std::string projectOpenStatus(ProjectOpenAction action, const std::string& fileName, size_t pickedRows) {
    std::string s;
    if (action == ProjectOpenAction::join) s = "Joining " + fileName + " to the open project";
    if (action == ProjectOpenAction::load) s = "Opening " + fileName;
    // pickedRows includes the project itself, so 3 picked rows read "the other 2".
    if (pickedRows > 1)
        s += " -- the other " + std::to_string(pickedRows - 1) +
             " left as they are: a project brings its own clouds";
    return s;
}

std::string cloudsOpenStatus(size_t total, const std::string& singleFileName) {
    if (total == 1) return "Opening " + singleFileName;
    if (total >= 2) return "Opening " + std::to_string(total) + " clouds";
    return {};
}

std::string openCancelledStatus(const std::string& fileName) {
    return fileName + " not opened: cancelled";
}

void appendStatusPart(std::string& status, const std::string& part) {
    if (!status.empty()) status += "; ";
    status += part;
}

CloudSourceKind cloudSourceKind(const std::string& path) {
    if (routingLower(routingFileName(path)) == "metadata.json") return CloudSourceKind::octree;
    const std::string ext = lowerExtension(path);
    if (ext == ".rcp" || ext == ".rcs") return CloudSourceKind::recap;
    if (ext == ".e57") return CloudSourceKind::e57;
    if (ext == ".ply") return CloudSourceKind::ply;
    if (ext == ".pts" || ext == ".ptx") return CloudSourceKind::pts;
    if (isTextCloudExt(ext)) return CloudSourceKind::text;
    if (ext == ".las" || ext == ".laz") return CloudSourceKind::las;
    if (ext == ".octree") return CloudSourceKind::octree;
    return CloudSourceKind::unsupported;
}

// These kinds go through a LAS file before an octree is built. LAS and LAZ are built from
// directly, and an octree needs neither step.
bool isConvertedKind(CloudSourceKind kind) {
    return kind == CloudSourceKind::recap || kind == CloudSourceKind::e57 || kind == CloudSourceKind::ply ||
           kind == CloudSourceKind::pts || kind == CloudSourceKind::text;
}

std::string convertedTargetOf(CloudSourceKind kind, const std::string& path) {
    switch (kind) {
        case CloudSourceKind::e57:
            return e57::convertedTarget(path).string();
        case CloudSourceKind::ply:
            return ply::convertedTarget(path).string();
        case CloudSourceKind::pts:
            return pts::convertedTarget(path).string();
        case CloudSourceKind::text:
            return ascii::convertedTarget(path).string();
        case CloudSourceKind::recap:
            return recap::convertedTarget(path).string();
        // LAS, octree and unsupported paths have no converted file; callers take the empty string
        // as "none".
        default:
            return {};
    }
}

std::string openFailureMessage(const std::string& path, const std::string& reason) {
    std::string name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has an empty file name, so the whole path is shown instead.
    if (name.empty()) name = path;
    return reason.empty() ? name + ": could not be opened" : name + ": " + reason;
}

std::string notFoundReason(const std::string& path) {
    return "not found: " + absolutePath(path);
}

// Works out where the octree of a path goes without creating anything. A converted kind gets the
// folder of its LAS, not of the source file. Empty for an octree or an unsupported path.
std::string octreeFolderOfOpen(const std::string& path) {
    const CloudSourceKind kind = cloudSourceKind(path);
    if (kind == CloudSourceKind::las) return octreeDirFor(path);
    if (!isConvertedKind(kind)) return {};
    const std::string target = convertedTargetOf(kind, path);
    return target.empty() ? std::string() : octreeDirFor(target);
}

bool cloudNeedsBuild(const std::string& path) {
    const CloudSourceKind kind = cloudSourceKind(path);
    if (isConvertedKind(kind)) {
        const std::string target = convertedTargetOf(kind, path);
        // The existence test comes first, so octreeNeedsBuild is asked only about a target that is
        // there.
        return !routingPathExists(target) || octreeNeedsBuild(target);
    }
    if (kind == CloudSourceKind::las) return octreeNeedsBuild(path);
    return false;
}

OctreeQuestion octreeQuestionFor(const std::string& path) {
    OctreeQuestion q;
    q.path = path;
    const CloudSourceKind kind = cloudSourceKind(path);
    // The header is read first: a file it shows to be broken fails at once, before any question.
    if (kind == CloudSourceKind::las) {
        LasReader reader;
        if (reader.open(path, &q.error)) {
            q.points = reader.pointCount;
            // One million points come to 17,085,000 + 65,536 = 17,150,536 bytes. The product is
            // taken in double, so a huge point count cannot overflow an integer.
            q.diskBytes = static_cast<double>(q.points) * 17.0 * 1.005 + 65536.0;
            // Only uncompressed files are judged by availablePoints. A header that declares no
            // points is not an error here.
            if (!reader.compressed && q.points > 0 && reader.availablePoints == 0)
                q.error = "the file ends before its first point (it is cut short)";
        }
    } else if (isConvertedKind(kind)) {
        switch (kind) {
            case CloudSourceKind::e57: {
                e57::FileInfo info;
                if (e57::readInfo(path, info, &q.error)) q.points = info.totalPoints;
                break;
            }
            case CloudSourceKind::ply: {
                ply::FileInfo info;
                if (ply::readInfo(path, info, &q.error)) q.points = info.vertexCount;
                break;
            }
            case CloudSourceKind::pts: {
                pts::PtsInfo info;
                if (pts::probePts(path, &info, &q.error)) q.points = info.totalPoints;
                break;
            }
            case CloudSourceKind::text:
                q.points = ascii::countPoints(path);
                // Marks the count as approximate, which makes octreeEstimateText put "About" in
                // front of it.
                q.pointsEstimated = true;
                break;
            case CloudSourceKind::recap:
                q.points = recap::countPoints(path);
                break;
            default:
                break;
        }
        // One million points come to 43,085,000 + 65,536 = 43,150,536 bytes. When the reader
        // failed, points keeps its initial value and q.error tells why.
        q.diskBytes = static_cast<double>(q.points) * 43.085 + 65536.0;
    }
    q.sourceBytes = routingFileSize(path);
    // Size and place are filled in even when the header failed, so a caller has to look at q.error
    // before it uses the estimate.
    q.where = buildPlaceOf(path);
    return q;
}

std::string octreeEstimateText(const OctreeQuestion& q) {
    return (q.pointsEstimated ? "About " : "") + pointCountText(q.points) + " points -> about " +
           diskSizeText(q.diskBytes) + " on disk.";
}

BuildPlace buildPlaceOf(const std::string& path) {
    BuildPlace where;
    where.folder = octreeFolderOfOpen(path);
    // Octree and unsupported paths have no folder from the line above; this gives the comparison
    // below something to work on.
    if (where.folder.empty()) where.folder = octreeDirFor(path);
    const std::string own = sourceFolderOf(path);
    where.besideWritable = folderIsWritable(own);
    where.elsewhere = fs::path(absolutePath(where.folder)).parent_path() != fs::path(own);
    // A default place is looked up only when the folder would lie beside the file and that spot
    // cannot be written. If none is found, elsewhere stays false, and buildPlaceText then asks the
    // user to choose a folder.
    if (!where.elsewhere && !where.besideWritable) {
        const std::string place = defaultPlaceFor(own);
        if (!place.empty()) setBuildPlace(where, place);
    }
    return where;
}

void chooseBuildFolder(BuildPlace& where, const std::string& path, const std::string& picked) {
    // An empty pick changes nothing, not even an error already shown.
    if (picked.empty()) return;
    // A folder that cannot be written sets only the error; the place chosen earlier stays in
    // force.
    if (!folderIsWritable(picked)) {
        where.error = picked + " cannot be written either: pick another folder.";
        return;
    }
    where.error.clear();
    // The place is derived from both the picked folder and the source folder, not from the pick
    // alone.
    setBuildPlace(where, placeUnder(picked, sourceFolderOf(path)));
}

bool noteBuildPlace(const BuildPlace& where, const std::string& path, std::string* error) {
    // An empty place means setBuildPlace was not applied, so there is nothing to record and the
    // answer is true. Otherwise the place is noted for the whole source folder, not just for this
    // file.
    return where.place.empty() || notePlace(sourceFolderOf(path), where.place, error);
}

std::string buildPlaceText(const BuildPlace& where) {
    // Both flags count: a writable source folder can still have its octrees elsewhere, and that
    // case gets its own wording.
    if (!where.besideWritable)
        return where.elsewhere ? "The file's folder cannot be written, so it will be built in:"
                               : "The file's folder cannot be written: choose a folder to build it in.";
    return where.elsewhere ? "It will be built where this folder's octrees go:" : "It will be built next to the file:";
}

std::string asciiImportNote(const std::string& path, const BuildPlace& where) {
    const std::string las = fs::path(convertedTargetOf(CloudSourceKind::text, path)).filename().string();
    const std::string folder = fs::path(where.folder).filename().string();
    std::string at = "in " + folder + " next to the file";
    // The plain folder name is enough beside the file; elsewhere the full path is given, with the
    // reason for it.
    if (where.elsewhere)
        at = "in " + where.folder +
             (where.besideWritable ? ", where this folder's octrees go" : ", since the file's folder cannot be written");
    return "The decoded points are written once as " + las + ", with this column mapping, " + at +
           "; the file itself is left as it is.";
}

std::string nearestExistingFolder(const std::string& path) {
    // Normalising first resolves ".." by text alone, so each parent_path below really climbs one
    // level.
    fs::path p = fs::path(absolutePath(path)).lexically_normal();
    for (;;) {
        // The error_code form makes an unreadable or missing folder count as "not a directory"
        // instead of throwing, and the climb goes on.
        std::error_code ec;
        if (fs::is_directory(p, ec)) return p.string();
        // At the root nothing relative is left and parent_path would return the same path, so this
        // test ends the loop. With only /data present, /data/new/run climbs to /data.
        if (!p.has_relative_path()) return {};
        p = p.parent_path();
    }
}

bool placeBuildOf(const std::string& path, std::string* error) {
    // An up-to-date cloud returns true before any place is asked for, so it still opens from a
    // folder that cannot be written.
    return !cloudNeedsBuild(path) || ensureWritablePlace(path, error);
}

std::string octreeBuildNote(const std::string& path) {
    std::string ext = lowerExtension(path);
    // Keeps the sentence whole for a name without an extension: "The original file is untouched."
    if (ext.empty()) ext = "file";
    return "Building briefly uses about the same again in temporary\nfiles, freed as it finishes. The original " + ext +
           " is untouched.";
}

}  // namespace tolm
