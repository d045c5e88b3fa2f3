// The point edits of a cloud: crops (a view filter, recorded so it can be replayed and saved)
// and deletes (an edit of the cloud), each with undo and redo, kept per cloud. Operations work
// on the cloud's point array in place; the caller holds the cloud's positions lock exclusively
// and uploads what an operation reports as touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "cloudstore/loaded_octree.h"
#include "edit/class_edits.h"
#include "edit/crops_file.h"
#include "edit/hide_stack.h"

namespace tolm {

struct PointEdits {
    HideStack crop, cropRedo, deleteRedo, del, resample;
    std::vector<uint8_t> resampleColours;  // r, g, b, intensity per resample entry
    std::vector<Crop> cropRecords, cropRedoRecords;
    uint64_t cropRevision = 0;
    ClassEdits classEdits;       // class assignments, with undo and redo
    bool classesEdited = false;  // set until written
    // Applied resample operations (their undo log is the surface jobs'), and where the delete
    // and resample histories stood when the cloud last matched its file: -1 once that state
    // cannot come back (a new edit below it, points put back by hand).
    uint64_t resampleDepth = 0;
    int64_t cleanDeletes = 0, cleanResamples = 0;

    // The points differ from the file: the histories are away from their saved marks.
    bool pointsEdited() const { return int64_t(del.batches.size()) != cleanDeletes; }
    bool pointsResampled() const { return int64_t(resampleDepth) != cleanResamples; }
    // The cloud now matches its file (it was just written).
    void markSaved() {
        cleanDeletes = int64_t(del.batches.size());
        cleanResamples = int64_t(resampleDepth);
        classesEdited = false;
    }
    // A resample applied, or its newest one undone.
    void resampleDone() {
        if (int64_t(resampleDepth) < cleanResamples) cleanResamples = -1;
        ++resampleDepth;
    }
    void resampleUndone() {
        if (resampleDepth > 0) --resampleDepth;
    }
    std::vector<uint32_t> highlightList;  // slot-to-point list of the selection highlight

    // Records and batches in step on both sides.
    bool cropHistoryConsistent() const {
        return cropRecords.size() == crop.batches.size() && cropRedoRecords.size() == cropRedo.batches.size();
    }
    // Empties every stack, record list and flag (saved positions are not written back).
    void clear();
};

// The points one operation changed: entries [first, first + count) of a stack's index list,
// or the whole cloud.
struct EditTouch {
    const std::vector<uint32_t>* idx = nullptr;
    size_t first = 0, count = 0;
    bool whole = false;
    const uint32_t* data() const { return idx && count ? idx->data() + first : nullptr; }
};

// Hides the points a crop takes; pushes one batch and empties the crop redo stack (not its
// records). Returns the number hidden (0: nothing changed).
size_t applyCrop(PointEdits& e, std::vector<OctreePoint>& points, const glm::mat4& clipFromPoints, float viewWidth,
                 float viewHeight, const std::vector<glm::vec2>& outline, bool hideInside, EditTouch* touch = nullptr);
// A crop drawn in a view of width x height with matrix M: applies it and records it.
size_t cropByOutline(PointEdits& e, std::vector<OctreePoint>& points, const glm::mat4& M, int width, int height,
                     const std::vector<glm::vec2>& outline, bool hideInside, const glm::dmat4& fileToCurrent,
                     EditTouch* touch = nullptr);
// Replays recorded crops after a load (a crop that hides nothing still gets its batch of 0).
size_t replayCrops(PointEdits& e, std::vector<OctreePoint>& points, const std::vector<Crop>& crops,
                   const glm::dmat4& fileToCurrent);
size_t undoCrop(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch = nullptr);
size_t redoCrop(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch = nullptr);
// "Unhide all": every crop lifted onto the redo stack, oldest on top. Touches the whole cloud.
size_t clearCrops(PointEdits& e, std::vector<OctreePoint>& points);

// Deletes the flagged visible points (flags beyond the cloud ignored) and clears every flag; with
// folder, its records too, in the same batch (as deleteIndices).
size_t deleteFlagged(PointEdits& e, std::vector<OctreePoint>& points, std::vector<uint8_t>& flags,
                     EditTouch* touch = nullptr, const FolderTake* folder = nullptr);
// Deletes listed points (each once; hidden and out-of-range ones skipped) as one batch, with the
// folder records a reduced view does not hold when given (folder: one taken already is skipped).
// Returns the points and records taken.
size_t deleteIndices(PointEdits& e, std::vector<OctreePoint>& points, const std::vector<uint32_t>& indices,
                     EditTouch* touch = nullptr, const FolderTake* folder = nullptr);
// A job's selection with its delete's undo written on the job's thread, and the state it
// belongs to: the selection's and the points' revisions, the cloud's refreshes and array.
struct PreparedDelete {
    std::vector<uint32_t> idx;
    std::vector<float> pos;
    const LoadedOctree* cloud = nullptr;
    const void* data = nullptr;
    uint64_t flagsRevision = 0, pointsRevision = 0, refreshes = 0;
};

// deleteFlagged of a selection whose undo a job wrote: the flagged points are exactly idx
// (ascending, visible), pos their positions; both are taken into the stack (moved while it is
// empty), so the window only hides the points. Same stack, same points as deleteFlagged.
size_t deletePrepared(PointEdits& e, std::vector<OctreePoint>& points, std::vector<uint8_t>& flags,
                      std::vector<uint32_t>&& idx, std::vector<float>&& pos, EditTouch* touch = nullptr,
                      const FolderTake* folder = nullptr);
// A resample's records of a reduced view's folder that the view does not hold (its region's
// others), one batch a resample (empty for one that took none, so the batches stay in step with
// the resample's undo log); the newest given back with its undo.
void takeResampleFolder(PointEdits& e, const FolderTake& folder);
void undoResampleFolder(PointEdits& e);
// The folder records the delete and resample stacks hold taken, ascending (the cloud's folderTaken); null for none.
std::shared_ptr<const std::vector<uint64_t>> folderTakenOf(const PointEdits& e);
// Sets the cloud's folderTaken to folderTakenOf(e) (the caller holds its lock); true when it changed.
bool takeFolderRecords(LoadedOctree& cloud, const PointEdits& e);
size_t undoDelete(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch = nullptr);
size_t redoDelete(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch = nullptr);

// Moves every saved position with its cloud (3 x 4 row-major transform). Records keep their
// file-coordinate matrices.
void transformEditPositions(PointEdits& e, const float m[12]);
// The same transform as a double matrix acting on the cloud's float coordinates.
void affineRows(const glm::dmat4& m, float out[12]);

// The saved edits of the clouds that are not active, by cloud id (0 never stored).
using EditStash = std::unordered_map<uint64_t, PointEdits>;

// Moves the active edits into the stash under id (nothing when id is 0), leaving them empty.
void stashEdits(PointEdits& active, EditStash& stash, uint64_t id);
// Empties the active edits, then moves the cloud's saved edits back (none: empty history).
void restoreEdits(PointEdits& active, EditStash& stash, uint64_t id);
// Puts back the points of the listed entries of a stashed cloud's delete stack, keeping the
// rest of its batches in order: entries below the stack's point entries are points, the next
// ones its folder records (entry points + j is folder record j). restored receives the point
// indices, ascending; returns the points and records put back.
size_t restoreDeletedPoints(EditStash& stash, std::vector<OctreePoint>& points, uint64_t id,
                            const std::vector<uint64_t>& entries, std::vector<uint32_t>* restored = nullptr);

}  // namespace tolm
