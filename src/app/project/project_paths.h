// Cloud paths relative to the project folder, so that a project and its clouds moved together
// still find each other. Strings are UTF-8.
#pragma once

#include <string>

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
// the project folder ("../.." steps out of it). Such a cloud was named by the project file only:
// the caller opens it read-only, or asks the user, before it writes anything beside it.
struct ResolvedProjectPath {
    std::string path;
    bool fromRelative = false;
    bool leavesFolder = false;
};
ResolvedProjectPath resolveProjectPathChecked(const std::string& folder, const std::string& relative,
                                              const std::string& absolute);

}  // namespace tolm
