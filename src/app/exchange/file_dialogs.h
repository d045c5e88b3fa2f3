// What the open, save and folder dialogs show and how a save dialog turns what the user typed
// into the file that will really be written, with the overwrite question asked about that file
// and every file written beside it. The dialog window itself is drawn by the GUI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct FileFilter {
    std::string description;
    std::string patterns;  // wildcard patterns joined by ';', such as "*.las;*.laz"
};

enum class FileDialogKind { openMany, openOne, pickFolder, save };

struct FileDialogSpec {
    FileDialogKind kind = FileDialogKind::openOne;
    std::string title;
    std::vector<FileFilter> filters;  // the first is selected when the dialog opens
    std::string defaultExtension;     // without the dot; empty for none
    bool overwritePrompt = false;     // the dialog asks before an existing file is replaced
};

enum class OpenDialog { files, dxf, cloudFile, controllerConfig, project };
enum class SaveDialog { cloudFile, dxf, controllerConfig, landXml, las, mesh, png, project, report, bigTiff, regReport };

FileDialogSpec openDialogSpec(OpenDialog which);
FileDialogSpec saveDialogSpec(SaveDialog which);

// Results whose UTF-8 form with its terminating zero does not fit this many bytes are dropped.
inline constexpr size_t kDialogResultBytes = 4096;

// True when the file name (no folder) matches one of the filter's patterns ('*' and '?',
// letters compared without case).
bool fileMatchesFilter(const std::string& fileName, const FileFilter& filter);

// The typed path with an extension added when its file name has none: the selected filter's
// (1-based) when that names one, else the dialog's default.
std::string withDialogExtension(const std::string& typed, const FileDialogSpec& spec, uint32_t filterIndex);

// The mesh dialog: a ".obj" name with the STL, PLY or GLB filter (2, 3, 4) takes that format's
// extension; every other name stays.
std::string meshDialogPath(const std::string& path, uint32_t filterIndex);

// The point-cloud save dialog: ".rcp", ".las" or ".laz" as typed, else the filter's (1 LAS,
// 2 LAZ, 3 ReCap) extension appended, never a second one; recap receives 1 for a ReCap
// project, 0 for LAS and LAZ.
std::string cloudDialogPath(const std::string& path, uint32_t filterIndex, uint32_t* recap);

// Every file a save writes for its chosen path: the path itself and its companions (the
// material library of an OBJ, the world file of an image, the CSV of a report).
struct SaveCompanions {
    bool materialLibrary = false;
    bool worldFile = false;
};
std::vector<std::string> filesWrittenBy(SaveDialog which, const std::string& finalPath,
                                        SaveCompanions companions);

// The overwrite question for the existing files among them, or empty when none exists.
std::string overwriteQuestion(const std::vector<std::string>& existing);

// What a save dialog returns for a confirmed name: the final path (empty when the result does
// not fit), the files that already exist and need the question, and the ReCap flag.
struct SaveChoice {
    std::string path;
    std::vector<std::string> existing;
    uint32_t recap = 0;
};
SaveChoice resolveSaveChoice(SaveDialog which, const std::string& typed, uint32_t filterIndex,
                             SaveCompanions companions = {});

// The Desktop folder: $XDG_DESKTOP_DIR, else ~/Desktop; empty without a home folder.
std::string desktopFolder();

}  // namespace tolm
