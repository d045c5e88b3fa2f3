// Files beside the executable, the file named on the command line, autosave paths and the
// project details.
#pragma once

#include <string>

namespace tolm {

// A file or folder name in the executable's folder (or in NIRPO_SETTINGS_DIR when that is
// set, so that tests and portable installs keep their own settings). Backslashes in name
// are folder separators. With no known folder, name is returned unchanged.
std::string pathBesideExe(const char* name);

// The one file named on the command line: the first argument that does not begin with '-',
// when it exists; else empty. Later arguments are ignored.
std::string commandLineFiles();

// Where a project autosaves: "<stem>_autosave.json" beside the project, or the default
// autosave file for a project that was never saved.
std::string autosavePathFor(const std::string& projectPath, const std::string& defaultAutosavePath);

// True for a ".nirpo" or ".json" path (extension compared in lower case).
bool isProjectPath(const std::string& path);

// The lower-cased extension of a path's file name, with its dot ("" when none).
std::string lowerExtension(const std::string& path);

struct ProjectMeta {
    std::string project, client, site, job, surveyor, notes;
};

// The six fixed text fields of the project details.
struct ProjectDetails {
    char project[128] = {};
    char client[128] = {};
    char site[128] = {};
    char job[64] = {};
    char surveyor[128] = {};
    char notes[512] = {};

    ProjectMeta meta() const;
    // Each value is cut to its field's capacity - 1 bytes, on a UTF-8 character boundary.
    void set(const ProjectMeta& m);
};

// Copies text into a fixed field of n bytes: at most n - 1 bytes, never splitting a UTF-8
// character, always zero-terminated.
void copyUtf8Field(char* field, size_t n, const std::string& text);

}  // namespace tolm
