// Small file and path helpers of the loading road: free memory, octree folder naming and
// freshness, the names sidecar copy, file stamps, type labels, child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// Available physical memory in bytes; 0 when unknown.
uint64_t freeRamBytes();

// True exactly for ".txt", ".xyz", ".csv" and ".asc" (callers pass it lower-cased).
bool isTextCloudExt(const std::string& ext);

// The cloud files directly in a folder (not in its sub-folders), sorted: LAS, LAZ, E57, PLY,
// PTS, PTX and text clouds, by lower-cased extension. Empty when the folder cannot be read.
std::vector<std::string> cloudFilesInFolder(const std::string& folder);
// The paths an open takes from those named or dropped: a folder stands for the cloud files in
// it, except an octree folder (named ".octree", or holding a "metadata.json"), which is a cloud
// itself. emptyFolders, when given, receives the folders that held none.
std::vector<std::string> expandCloudFolders(const std::vector<std::string>& paths,
                                            std::vector<std::string>* emptyFolders);

// The octree folder of a source: the path itself when its extension is ".octree"; the folder
// that holds the file when that folder's extension is ".octree" (a converted LAS lives inside
// its octree folder); else the path with its extension replaced by ".octree", in the place
// noted for the file's folder when it has one (common/derived_place.h) -- but a current
// octree folder beside the file, with none built in the place, is used where it is.
std::string octreeDirFor(const std::string& sourcePath);

// True when the source's octree folder must be built (again): no "metadata.json", a "version"
// below 2, no "class.bin", or a source written more than one second after "points.bin".
// outDir, when given, receives the folder.
bool octreeNeedsBuild(const std::string& sourcePath, std::string* outDir = nullptr);
// The opposite: the folder can be loaded without a build.
bool octreeIsCurrent(const std::string& sourcePath, std::string* outDir = nullptr);

// A folder an attempt may create (an octree folder beside a scan), noted before it: a failed
// attempt takes away only a folder it made itself and left empty, never one that was there.
struct FolderBefore {
    std::string dir;
    bool existed = true;
};
FolderBefore noteFolder(const std::string& dir);
// After a failed attempt: removes the folder when it was not there before and is empty now.
void removeFolderIfMadeEmpty(const FolderBefore& before);

// Copies "<LAS path without extension>.names" into the folder as "names.txt", replacing an
// older copy, written behind (writes_behind.h); does nothing without the sidecar. Errors are
// ignored.
void copyNamesIntoOctree(const std::string& lasPath, const std::string& octreeDir);

// Last-write time (100-nanosecond ticks) and size; each 0 when it cannot be read.
void fileStamp(const std::string& path, uint64_t* time, uint64_t* size);

// The kind of a file as the Open panel lists it ("point cloud (LAS)", "not recognised", ...).
const char* fileTypeLabel(const std::string& path);

// Autodesk ReCap's indexer: not available on this platform, so always empty ("not installed").
std::string recapDecapFromRegistry(int root);
std::string findDecapExe();

// Runs argv (no shell) and waits, at most timeoutMs when above 0; output receives the tail of
// its standard output and error (at least the last 8192 bytes of a long output, at most
// 16384), exitCode its exit status (0 when unknown). False when it could not be started.
bool runProcess(const std::vector<std::string>& argv, std::string* output = nullptr,
                uint32_t* exitCode = nullptr, int timeoutMs = 0);

// Default file names of the synthetic generators: 1 "synth_dam.las", 2 "terrain_noise.las",
// 3 "helix.las", 4 "height_field.las", any other kind "".
const char* synthFileName(int kind);

}  // namespace tolm
