// The state of the program's own file dialog, apart from its drawing: the folder shown, its
// sub-folders and the files that pass the chosen filter, the selection (a click picks one
// file, Ctrl+click adds or removes one, Shift+click a range) and what a typed name means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/file_dialogs.h"

namespace tolm {

struct FileDialogEntry {
    std::string name;
    bool folder = false;
};

struct FileDialogModel {
    FileDialogSpec spec;
    std::string folder;                    // absolute, without a trailing '/' (except "/")
    uint32_t filterIndex = 0;              // into spec.filters
    std::vector<FileDialogEntry> entries;  // folders first, then files, each by name
    std::vector<uint8_t> selected;         // one flag per entry; folders are never selected
    int anchor = -1;                       // the entry a Shift+click range starts from
    std::string error;                     // why the folder could not be listed
};

// Shows a folder: its sub-folders and the files that match the filter (hidden names left
// out). False, keeping the previous listing, when it cannot be read.
bool fileDialogOpenFolder(FileDialogModel& m, const std::string& folder);
void fileDialogSetFilter(FileDialogModel& m, uint32_t index);
// The folder above; the folder itself at the root.
std::string fileDialogParent(const std::string& folder);

// A click on entry i with the modifiers held. A dialog that takes one file keeps one.
void fileDialogClick(FileDialogModel& m, int i, bool ctrl, bool shift);
// The selected files as paths, in list order.
std::vector<std::string> fileDialogSelection(const FileDialogModel& m);

// What the name field holds: nothing; a folder to show; files to open (one name, or several
// in double quotes, each relative to the folder shown or absolute); or a name that does not
// exist.
enum class TypedName { empty, folder, files, missing };
TypedName fileDialogTyped(const FileDialogModel& m, const std::string& text, std::string* folder,
                          std::vector<std::string>* paths);

}  // namespace tolm
