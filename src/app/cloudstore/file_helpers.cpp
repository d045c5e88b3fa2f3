/*
 * Finds the cloud files behind the paths a user gives, decides which octree folder belongs to a
 * source and tells whether that folder must be built again. octreeDirFor picks the folder and
 * folderNeedsBuild judges it; octreeNeedsBuild joins the two, and octreeDirFor itself asks
 * folderNeedsBuild when it has two places to choose from. noteFolder has to run before a folder is
 * made, so that removeFolderIfMadeEmpty can later tell a new folder from an old one. The other
 * helpers read file stamps, name file types and start processes. No state is kept here between
 * calls.
 */
#include "cloudstore/file_helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "cloudstore/folder_commit.h"
#include "cloudstore/octree_format.h"
#include "platform/atomic_file.h"
#include "platform/writes_behind.h"
#include "platform/platform.h"
#include "common/derived_place.h"
#include "common/paths.h"

namespace fs = std::filesystem;

namespace tolm {

namespace {

// A lone "/" stays as it is; "/a/scan.octree//" becomes "/a/scan.octree", which the extension
// tests and the folder comparison below rely on.
std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Modification time in ticks of 100 ns, so one second is 10,000,000 ticks. On failure the output
// is left untouched.
bool statTime(const std::string& path, uint64_t* ticks) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *ticks = static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
             static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100ull;
    return true;
}

// True for a folder as well as a file; a link whose target is gone counts as absent.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

uint64_t freeRamBytes() {
    return platform::availableMemoryBytes();
}

// Expects the extension in lower case with its dot: ".XYZ" or "xyz" does not match.
bool isTextCloudExt(const std::string& ext) {
    return ext == ".txt" || ext == ".xyz" || ext == ".csv" || ext == ".asc";
}

// Looks at one level only, not into subfolders. A folder that cannot be opened gives an empty
// list, and an error midway ends the walk with what was found so far.
std::vector<std::string> cloudFilesInFolder(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        const std::string ext = lowerExtension(it->path().string());
        const bool cloud = ext == ".las" || ext == ".laz" || ext == ".e57" || ext == ".ply" || ext == ".pts" ||
                           ext == ".ptx" || isTextCloudExt(ext);
        // The entry's own error code keeps one unreadable entry from ending the loop, which stops
        // on ec.
        if (cloud && it->is_regular_file(fe)) found.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> expandCloudFolders(const std::vector<std::string>& paths,
                                            std::vector<std::string>* emptyFolders) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        std::error_code ec, mc;
        // An octree folder is a cloud in itself, so it is passed on whole instead of being
        // searched for files.
        const bool octree = lowerExtension(withoutTrailingSlashes(p)) == ".octree" ||
                            fs::exists(fs::path(p) / "metadata.json", mc);
        // Files and missing paths also go through unchanged, leaving any error to whoever opens
        // them.
        if (!fs::is_directory(p, ec) || octree) {
            out.push_back(p);
            continue;
        }
        const std::vector<std::string> inside = cloudFilesInFolder(p);
        out.insert(out.end(), inside.begin(), inside.end());
        if (inside.empty() && emptyFolders) emptyFolders->push_back(p);
    }
    return out;
}

namespace {

// The folder's own state is tested first, so a missing, cut-off or outdated octree is rebuilt
// whatever the file times say.
bool folderNeedsBuild(const std::string& sourcePath, const std::string& dir) {
    const std::string meta = octreeFile(dir, kOctreeMetadataFile);
    if (!fileExists(meta) || folderCutOffBeforeDisk(dir)) return true;
    if (octreeVersion(meta) < kOctreeVersion) return true;
    if (!fileExists(octreeFile(dir, kOctreeClassFile))) return true;
    if (dir == withoutTrailingSlashes(sourcePath)) return false;  // the folder itself: no source to compare
    uint64_t src = 0, pts = 0;
    // When either time cannot be read, for instance because the source is gone, the existing
    // octree stays in use.
    if (!statTime(sourcePath, &src) || !statTime(octreeFile(dir, kOctreePointsFile), &pts)) return false;
    // The source must be more than one second newer than the points: 1.5 s later asks for a build,
    // exactly 1 s does not.
    return src > pts + 10000000ull;
}

}  // namespace

// "/a/s.octree" and a file directly inside it both give "/a/s.octree". For "/a/s.las" the choice
// is between "/a/s.octree" and the same folder name under derivedFolderOf's place.
std::string octreeDirFor(const std::string& sourcePath) {
    const std::string p = withoutTrailingSlashes(sourcePath);
    if (lowerExtension(p) == ".octree") return p;
    fs::path fp(p);
    fs::path parent = fp.parent_path();
    if (!parent.empty() && lowerExtension(parent.string()) == ".octree") return parent.string();
    const std::string beside = fp.replace_extension(".octree").string();
    const std::string place = derivedFolderOf(p);
    if (place == parent.string()) return beside;
    // A folder already at this place wins, even over a current one beside the source.
    const std::string placed = (fs::path(place) / fs::path(beside).filename()).string();
    // An octree built beside the file before its folder got a place (a disc burnt with its
    // octrees) is used where it is while it is current.
    if (!fileExists(placed) && !folderNeedsBuild(p, beside)) return beside;
    return placed;
}

// outDir is filled whatever the answer, so the caller can build into it or open it.
bool octreeNeedsBuild(const std::string& sourcePath, std::string* outDir) {
    const std::string dir = octreeDirFor(sourcePath);
    if (outDir) *outDir = dir;
    return folderNeedsBuild(sourcePath, dir);
}

bool octreeIsCurrent(const std::string& sourcePath, std::string* outDir) {
    return !octreeNeedsBuild(sourcePath, outDir);
}

// An empty path also counts as existing, so nothing is removed for it.
FolderBefore noteFolder(const std::string& dir) {
    FolderBefore f;
    f.dir = dir;
    std::error_code ec;
    // A folder whose existence cannot be tested counts as there: it is never removed.
    f.existed = dir.empty() || std::filesystem::exists(dir, ec) || ec;
    return f;
}

void removeFolderIfMadeEmpty(const FolderBefore& before) {
    if (before.existed) return;
    std::error_code ec;
    if (std::filesystem::is_directory(before.dir, ec) && std::filesystem::is_empty(before.dir, ec) && !ec)
        std::filesystem::remove(before.dir, ec);  // only an empty folder goes; errors leave it
}

// Takes "scan.names" for "scan.las"; a missing or unreadable names file is passed over silently.
void copyNamesIntoOctree(const std::string& lasPath, const std::string& octreeDir) {
    const std::string names = fs::path(lasPath).replace_extension(".names").string();
    std::string text;
    if (!fileExists(names) || !readFileAll(names, text)) return;
    // Behind the build: a synced write here waited for the whole folder's way to the disk. A
    // landing that finds no copy yet reads the file beside the scan, the same text.
    writeFileBehind(octreeFile(octreeDir, "names.txt"), std::move(text));
}

// Either pointer may be null. A file that cannot be examined gives zero for both values.
void fileStamp(const std::string& path, uint64_t* time, uint64_t* size) {
    struct stat st;
    const bool ok = ::stat(path.c_str(), &st) == 0;
    if (time) *time = 0;
    if (size) *size = 0;
    if (!ok) return;
    if (time) statTime(path, time);
    if (size) *size = static_cast<uint64_t>(st.st_size);
}

const char* fileTypeLabel(const std::string& path) {
    std::string name = fs::path(withoutTrailingSlashes(path)).filename().string();
    // The cast matters because tolower is undefined for negative values, which bytes of non-ASCII
    // names can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested before the extensions, or ".json" would label it a legacy project.
    if (name == "metadata.json") return "octree";
    const std::string e = lowerExtension(path);
    if (e == ".nirpo") return "project";
    if (e == ".json") return "project (legacy)";
    if (e == ".dxf") return "drawing";
    if (e == ".las") return "point cloud (LAS)";
    if (e == ".laz") return "point cloud (LAZ)";
    if (e == ".e57") return "point cloud (E57)";
    if (e == ".ply") return "point cloud (PLY)";
    if (e == ".pts" || e == ".ptx") return "point cloud (Cyclone text)";
    if (e == ".rcp" || e == ".rcs") return "point cloud (ReCap)";
    if (isTextCloudExt(e)) return "point cloud (text)";
    return "not recognised";
}

std::string recapDecapFromRegistry(int) {
    return {};
}

std::string findDecapExe() {
    return {};
}

// True means only that the process started; a failing program still returns true, so exitCode has
// to be read. When it does not start, both outputs are left untouched.
bool runProcess(const std::vector<std::string>& argv, std::string* output, uint32_t* exitCode,
                int timeoutMs) {
    platform::SpawnResult r = platform::spawnProcess(argv, timeoutMs, 16384, true);
    if (!r.started) return false;
    if (output) *output = std::move(r.output);
    if (exitCode) *exitCode = r.exitCode >= 0 ? static_cast<uint32_t>(r.exitCode) : 0u;
    return true;
}

// An unknown kind gives an empty string, never null.
const char* synthFileName(int kind) {
    switch (kind) {
        case 1:
            return "synth_dam.las";
        case 2:
            return "terrain_noise.las";
        case 3:
            return "helix.las";
        case 4:
            return "height_field.las";
        default:
            return "";
    }
}

}  // namespace tolm
