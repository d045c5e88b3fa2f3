// What the save area of the Point cloud edit panel keeps between frames: its dialog, the paths
// waiting for a ReCap export, the replace question, and the points shown for a running save.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/source_record_save.h"
#include "exchange/gui/file_dialog_window.h"

namespace tolm {

struct SaveAreaState {
    FileDialogWindow dialog;
    std::string lastSavedPath;
    std::string message;  // the outcome of the last save, shown under the button
    uint64_t messageCloud = 0;  // the cloud it tells of: shown only while that cloud is selected
    std::string decapPath;            // a picked indexer; empty: the built-in writer
    uint8_t builtinWriter = 0;        // the writer choice of the ReCap writer dialog
    int exportDensity = 1;            // the built-in writer's grid: 0 Full, 1 Balanced, 2 Compact
    std::string recapAwaitingWriter;  // a ReCap path waiting for the writer choice
    std::string pendingRecapExport;   // started at the next frame
    std::string replacePath;          // the "Replace ReCap project?" question is up
    int replaceFiles = 0;
    uint64_t replaceBytes = 0;
    FileDialogWindow decapDialog;
    bool writeShifted = false;  // a shifted cloud saves its shifted coordinates, not its real ones
    bool savedShifted = false;  // what the running save writes
    bool writeFiner = false;    // a moved cloud of a coarse source saves at a millimetre's scale
    // The next save's choice, made from a failed save's offer: the format that holds classes
    // above 31 or painted colours, or a coarser scale.
    bool widen = false, withColour = false;
    double scale[3] = {0, 0, 0};
    RecordSaveOutcome offer;  // a failed save's nearest right choice
    std::string offerPath;    // the file that save was for: offered again
    // The points a running save shows (crop- and class-hidden, display filters), hidden again
    // when it ends.
    std::shared_ptr<LoadedOctree> shownCloud;
    std::vector<uint32_t> shownIndices;
};

}  // namespace tolm
