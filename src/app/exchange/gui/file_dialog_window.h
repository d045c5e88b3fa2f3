// The program's own file dialog, drawn with Dear ImGui as a modal window over the main one.
// It never blocks: Browse... opens it, the frame loop draws it, and the frame in which it
// closes hands over the chosen paths. Every part carries a label (the file and folder names,
// "Up", "Open", "Cancel", "##fdname"), so the automation harness can drive it.
#pragma once

#include <string>
#include <vector>

#include "exchange/file_dialog_model.h"

namespace tolm {

struct FileDialogWindow {
    bool open = false;
    bool popupPending = false;  // open the popup in the next frame
    FileDialogModel model;
    char name[1024] = {};
    std::string message;              // a typed name that does not exist, or an unreadable folder
    std::vector<std::string> result;  // the chosen paths once closed; empty when cancelled
    // Save dialogs: what is saved (it decides the extension and the files written beside it),
    // the confirmed choice while the overwrite question is asked, and the ReCap flag.
    SaveDialog saveWhich = SaveDialog::las;
    SaveCompanions companions;
    SaveChoice pending;
    bool askingOverwrite = false;
    uint32_t recap = 0;
};

// The folder the last dialog closed in (shared by every dialog of the program), and setting it
// (the program remembers it across runs).
const std::string& lastDialogFolder();
void setLastDialogFolder(const std::string& folder);

// Opens the dialog in startFolder, else where the last dialog closed, else the working folder.
void beginFileDialog(FileDialogWindow& w, const FileDialogSpec& spec, const std::string& startFolder = {});
// Opens a save dialog with a suggested file name. The overwrite question names the file that
// will really be written (its extension settled) and every file written beside it.
void beginSaveDialog(FileDialogWindow& w, SaveDialog which, const std::string& suggestedName,
                     const std::string& startFolder = {}, SaveCompanions companions = {});
// Draws the dialog; true in the frame it closes (result then holds the choice).
bool drawFileDialog(FileDialogWindow& w);

}  // namespace tolm
