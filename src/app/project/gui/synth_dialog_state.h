// What the two synthetic-data pop-ups keep between frames: their open flags, the generator
// settings as the rows edit them, the folder and file-name fields, their folder dialogs, and the
// two jobs they start (each may run beside the other) with where the scan job writes. The App
// owns one.
#pragma once

#include <string>

#include "exchange/gui/file_dialog_window.h"
#include "project/synth_jobs.h"

namespace tolm {

struct SynthDialogState {
    bool open = false;  // "Generate synthetic clouds##synth"
    SynthCloudsInput clouds;
    char folder[1024] = {};
    char fileName[256] = {};
    FileDialogWindow folderDialog;

    bool scanOpen = false;  // "Generate a synthetic scan job##scanjob"
    ScanJobParams scan;
    char scanFolder[1024] = {};
    FileDialogWindow scanFolderDialog;

    SynthJob cloudsJob;
    SynthJob scanJob;
    std::string scanJobFolder;
    bool scanJobBuildOctrees = true;

    SynthDialogState() {
        clouds.heightPoints = 200000;
    }
};

}  // namespace tolm
