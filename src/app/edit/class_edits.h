// Class edits with undo and redo, one batch an assignment. A class reaches the points the view
// holds and, where a job's unchanged selection on a reduced view gives it, the folder records the
// job found that the view does not hold: their classes are kept here by place, and every read of
// the folder (the jobs, the save) lays them over the folder's own, as the delete record leaves
// its records out. So a class given on a reduced view is what a save of the scan writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm {

struct ClassStack {
    std::vector<uint32_t> idx;     // held points, batch after batch
    std::vector<uint8_t> was;      // the class each held point had before its batch
    std::vector<uint64_t> places;  // folder records the view does not hold, batch after batch
    std::vector<uint64_t> batches, folderBatches;  // held points and folder records of each batch
    std::vector<uint8_t> given;                    // the class each batch gave
    void clear();
    bool empty() const { return batches.empty(); }
};

struct ClassEdits {
    ClassStack undo, redo;
    void clear() { undo.clear(), redo.clear(); }
};

// Gives class c to the listed held points (out of range ones skipped) and the folder records
// (when given) as one batch, and empties the redo stack. Returns the points and records given it.
size_t giveClass(ClassEdits& e, std::vector<uint8_t>& classes, const std::vector<uint32_t>& idx,
                 const std::vector<uint64_t>* places, uint8_t c);
// The newest batch undone (the held points get their classes back, its records their folder's
// or an older batch's) or redone; touched gets the held points it changed. Returns the points
// and records changed (0: nothing to undo or redo).
size_t undoClass(ClassEdits& e, std::vector<uint8_t>& classes, std::vector<uint32_t>* touched = nullptr);
size_t redoClass(ClassEdits& e, std::vector<uint8_t>& classes, std::vector<uint32_t>* touched = nullptr);

// The classes the undo stack gives folder records, by place ascending, the newest batch's where
// several gave one (the cloud's folderClasses); null for none.
std::shared_ptr<const std::vector<FolderClass>> folderClassesOf(const ClassEdits& e);

}  // namespace tolm
