// Cloud paths relative to the project folder, so that a project and its clouds moved together
// still find each other. Strings are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// The folder part of the project file's path (root kept); the current folder when it has none.
std::string projectFolder(const std::string& projectPath);

// path relative to folder, in generic form ("../scans/a.las"); path unchanged when it is not
// absolute, the folder is empty, or no relative form can be made.
std::string relativeToProject(const std::string& folder, const std::string& path);

// folder joined with a relative path and normalised without touching the disk; an absolute
// path is returned unchanged; empty for an empty path.
std::string joinProjectPath(const std::string& folder, const std::string& relative);

// The relative path's target when something exists there, else the absolute path when it
// exists, else the absolute path when given, else the relative path's target.
std::string resolveProjectPath(const std::string& folder, const std::string& relative,
                               const std::string& absolute);

// The same, also telling whether the result was taken from the relative path and lies outside
// the project folder ("../.." steps out of it) at a file other than the absolute path the
// project names. Such a cloud was named by the project file only: the caller asks the user
// before it opens it (an open writes beside it).
struct ResolvedProjectPath {
    std::string path;
    bool fromRelative = false;
    bool leavesFolder = false;
};
ResolvedProjectPath resolveProjectPathChecked(const std::string& folder, const std::string& relative,
                                              const std::string& absolute);

// Where the project save dialog starts: the open project's folder, else the folder the last
// dialog closed in, else the first open cloud's folder, else the Desktop; the first of them that
// is a folder on disk, empty when none is.
std::string projectDialogFolder(const std::string& projectPath, const std::string& lastFolder,
                                const std::string& firstCloudPath, const std::string& desktop);

// True when the project file is one the user saved or opened on this machine: it is on the
// recent-projects list or is the default starting project (compared as files on disk).
bool projectIsUsersOwn(const std::string& projectPath, const std::vector<std::string>& recentProjects,
                       const std::string& defaultProjectPath);

}  // namespace tolm
