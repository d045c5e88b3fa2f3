// Files beside the executable, the file named on the command line and autosave paths: every
// role asks these the same way.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// A file or folder name in the executable's folder (or in NIRPO_SETTINGS_DIR when that is
// set, so that tests and portable installs keep their own settings). Backslashes in name
// are folder separators. With no known folder, name is returned unchanged.
std::string pathBesideExe(const char* name);

// path made absolute against the current folder and normalised, so that a name given relative
// to the folder the program started in still names the same file once saved in a project read
// from elsewhere; an absolute path is returned as it stands, an empty one stays empty.
std::string absolutePath(const std::string& path);

// The files named on the command line: every argument that does not begin with '-', in order,
// those that exist (made absolute) in found and the others (or names too long for a path) in
// missing, as given.
struct CommandLineFiles {
    std::vector<std::string> found, missing;
};
CommandLineFiles commandLineFiles();

// Where a project autosaves: "<stem>_autosave.json" beside the project, or the default
// autosave file for a project that was never saved.
std::string autosavePathFor(const std::string& projectPath, const std::string& defaultAutosavePath);

// True for a ".nirpo" or ".json" path (extension compared in lower case).
bool isProjectPath(const std::string& path);

// The lower-cased extension of a path's file name, with its dot ("" when none).
std::string lowerExtension(const std::string& path);

}  // namespace tolm
