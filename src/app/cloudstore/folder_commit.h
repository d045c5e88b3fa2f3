// A finished octree folder is used as soon as its files are written; their way to the disk
// (about half a second for 20 million points here, the disk's own pace) runs behind the build
// instead of inside it. A marker put on the disk at the build's start says that the folder may
// not be whole on the disk yet: it goes once every file of the folder is there. A folder found
// with the marker while this process is not putting it on the disk was cut off (a crash, a
// failed write) and counts as not built.
#pragma once

#include <string>
#include <vector>

#include "cloudstore/file_io.h"

namespace tolm {

inline constexpr const char* kOctreeNotOnDiskFile = "not_on_disk";

// Makes the folder's marker and puts it on the disk; false with the reason when it cannot.
bool markFolderNotOnDisk(const std::string& dir, std::string* error);

// Takes the folder's written files and, on a thread of its own, puts them, its
// "metadata.json" and its entries on the disk, then removes the marker (kept when a write
// fails: the folder is built again when next opened). A build's temporary folder given as
// `scratch` is removed there first: removing gigabytes of spools waited for the disk
// inside the build, and what of them had not gone to the disk yet then never does.
void finishFolderOnDisk(const std::string& dir, std::vector<fio::Fd> files, const std::string& scratch = {});

// Waits until this process is no longer putting dir (or any folder) on the disk.
void awaitFolderOnDisk(const std::string& dir);
void awaitFoldersOnDisk();

// This process is putting the folder on the disk now.
bool folderGoingToDisk(const std::string& dir);

// The folder holds the marker and this process is not putting it on the disk.
bool folderCutOffBeforeDisk(const std::string& dir);

// For tests: while held, no folder's way to the disk ends (a slow disk); a wait for a folder
// waits until the hold ends.
void holdFoldersOffDisk(bool hold);

}  // namespace tolm
