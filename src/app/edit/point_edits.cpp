// Crops and deletes with their undo and redo. The scans run on the parallel-for with one
// list per worker, joined in worker order, so every batch is ascending.
#include "edit/point_edits.h"

#include <algorithm>
#include <iterator>

#include <glm/matrix.hpp>

#include "edit/parallel_for.h"

namespace tolm {

// Empties both sides of each history and sets the clean marks to 0. With no delete batches and a
// resampleDepth of 0, pointsEdited() and pointsResampled() then read false. cropRevision is left
// alone, so clearing does not by itself show as a change of crops.
void PointEdits::clear() {
    crop.clear(), cropRedo.clear(), deleteRedo.clear(), del.clear(), resample.clear();
    resampleColours.clear();
    cropRecords.clear(), cropRedoRecords.clear();
    classEdits.clear();
    classesEdited = false;
    resampleDepth = 0;
    cleanDeletes = cleanResamples = 0;
    highlightList.clear();
}

namespace {

// What one worker found: pos holds three floats for each entry of idx, in the same order. Each
// worker appends to its own list, so the scan needs no lock.
struct WorkerList {
    std::vector<uint32_t> idx;
    std::vector<float> pos;
};

// Hides the points of [0, n) that take(i) chooses, in parallel; appends them to the stack.
template <class Take>
size_t hideScan(std::vector<OctreePoint>& points, size_t n, HideStack& to, Take&& take) {
    const size_t T = workerCountFor(n);
    // At least one list, so lists[0] exists even when the worker count comes out as 0.
    std::vector<WorkerList> lists(std::max<size_t>(T, 1));
    OctreePoint* pts = points.data();
    parallelFor(n, T, [&](size_t w, size_t b, size_t e) {
        WorkerList& l = lists[w];
        for (size_t i = b; i < e; ++i) {
            OctreePoint& p = pts[i];
            // A point hidden earlier is passed over before take is asked: its position is already
            // saved by the operation that hid it, and a second entry would file it twice.
            if (pointHidden(p) || !take(i, p)) continue;
            l.idx.push_back(uint32_t(i));
            // The position is saved before hidePoint changes the point, because undo writes back
            // what is stored here.
            l.pos.insert(l.pos.end(), {p.x, p.y, p.z});
            hidePoint(p);
        }
    });
    size_t total = 0;
    for (const WorkerList& l : lists) total += l.idx.size();
    // With nothing found the stack is left as it was, and the caller pushes no batch.
    if (total == 0) return 0;
    to.idx.reserve(to.idx.size() + total);
    to.pos.reserve(to.pos.size() + 3 * total);
    for (const WorkerList& l : lists) {
        to.idx.insert(to.idx.end(), l.idx.begin(), l.idx.end());
        to.pos.insert(to.pos.end(), l.pos.begin(), l.pos.end());
    }
    return total;
}

// Hides the flagged points of [0, n) and appends them to the stack, in two passes over the same
// chunks (count, then write in place): no worker lists to grow and copy, which took half a second
// of the window's time for 15 M points.
size_t hideFlagged(std::vector<OctreePoint>& points, size_t n, const uint8_t* f, HideStack& to) {
    const size_t T = std::max<size_t>(workerCountFor(n), 1);
    OctreePoint* pts = points.data();
    // first[w + 1] takes worker w's count, and the running sum below turns first[w] into the place
    // where worker w starts writing. Counts of 3, 0 and 2 give 0, 3, 3, 5: worker 2 starts at 3
    // and the total is 5.
    std::vector<size_t> first(T + 1, 0);
    parallelFor(n, T, [&](size_t w, size_t b, size_t e) {
        size_t k = 0;
        // This pass changes no point, and its test must stay the same as the one in the write
        // pass. If the two disagreed, a worker would run into the next one's entries or leave a
        // gap.
        for (size_t i = b; i < e; ++i) k += f[i] != 0 && !pointHidden(pts[i]);
        first[w + 1] = k;
    });
    for (size_t w = 0; w < T; ++w) first[w + 1] += first[w];
    const size_t total = first[T];
    if (total == 0) return 0;
    const size_t base = to.idx.size();
    // Both lists get their full size before the raw pointers are taken, since a resize may move
    // the storage. The workers then write disjoint ranges behind the entries already there.
    to.idx.resize(base + total);
    to.pos.resize(3 * (base + total));
    uint32_t* idx = to.idx.data() + base;
    float* pos = to.pos.data() + 3 * base;
    parallelFor(n, T, [&](size_t w, size_t b, size_t e) {
        size_t at = first[w];  // the chunks are cut as the count cut them
        for (size_t i = b; i < e; ++i) {
            OctreePoint& p = pts[i];
            if (!f[i] || pointHidden(p)) continue;
            idx[at] = uint32_t(i);
            pos[3 * at] = p.x, pos[3 * at + 1] = p.y, pos[3 * at + 2] = p.z;
            hidePoint(p);
            ++at;
        }
    });
    return total;
}

// Describes the newest count entries of a stack: with 10 entries and a count of 4, first is 6. The
// touch points at the stack's own index list rather than a copy, so it has to be used before that
// stack changes again. A null touch is allowed.
void setTouch(EditTouch* t, const HideStack& s, size_t count) {
    if (!t) return;
    t->idx = &s.idx;
    t->count = std::min(count, s.idx.size());
    t->first = s.idx.size() - t->count;
    t->whole = false;
}

// Entries that have both an index and a whole position; the shorter list decides. 7 indices with
// 18 floats make 6 entries.
size_t entriesOf(const HideStack& s) { return std::min(s.idx.size(), s.pos.size() / 3); }

// A new delete empties the redo side, so a saved mark above the current depth is gone.
void pushDeleteBatch(PointEdits& e, size_t total, uint64_t folder = 0) {
    // Must be tested before the push. If the file was saved at 5 batches, two were undone and a
    // new delete follows, 3 < 5 sets the mark to -1. Otherwise two further deletes would bring the
    // depth back to 5 and pointsEdited() would call different points saved.
    if (int64_t(e.del.batches.size()) < e.cleanDeletes) e.cleanDeletes = -1;
    e.del.batches.push_back(total);
    e.del.pushFolderCount(folder);
    e.deleteRedo.clear();
}

// Undo of the newest batch of `from` onto `to`.
size_t undoBatch(std::vector<OctreePoint>& points, HideStack& from, HideStack& to, EditTouch* touch) {
    if (from.batches.empty()) return 0;
    const size_t entries = entriesOf(from);
    // The batch size is clamped to the entries present, so s cannot wrap below zero.
    const size_t k = std::min<uint64_t>(from.batches.back(), entries);
    const size_t s = entries - k;
    // The positions are written back while the batch is still at the end of `from`, where s and k
    // address it. The lists are then cut to whole entries, so that the last k indices and the last
    // 3 * k floats belong together when they move.
    restoreBatchPositions(points, from.idx, from.pos, s, k);
    from.idx.resize(entries), from.pos.resize(3 * entries);
    moveLastBatch(from.idx, from.pos, k, to.idx, to.pos);
    // A batch of 0 moves across like any other and the result is 0, so a return of 0 does not
    // prove that the history stayed the same.
    to.batches.push_back(k);
    from.moveLastFolderBatch(to);
    from.batches.pop_back();
    setTouch(touch, to, k);
    return k;
}

}  // namespace

size_t applyCrop(PointEdits& e, std::vector<OctreePoint>& points, const glm::mat4& clipFromPoints, float viewWidth,
                 float viewHeight, const std::vector<glm::vec2>& outline, bool hideInside, EditTouch* touch) {
    // Fewer than three corners enclose nothing. Writing the size tests as !(x > 0) turns away NaN
    // as well as zero and negative sizes.
    if (outline.size() < 3 || !(viewWidth > 0) || !(viewHeight > 0) || points.empty()) return 0;
    const OutlineEdges edges = polygonEdges(outline);
    const ScreenProjector proj{&clipFromPoints[0][0], viewWidth, viewHeight};
    size_t total = hideScan(points, points.size(), e.crop,
                            [&](size_t, const OctreePoint& p) { return cropHides(proj, edges, p, hideInside); });
    // A crop that hides nothing returns before the redo stack is emptied, so a stray outline does
    // not cost the user the redo.
    if (total == 0) return 0;
    e.crop.batches.push_back(total);
    // The redo records stay here and are the caller's to clear, as cropByOutline and replayCrops
    // do. Until then cropHistoryConsistent() can read false.
    e.cropRedo.clear();
    ++e.cropRevision;
    setTouch(touch, e.crop, total);
    return total;
}

size_t cropByOutline(PointEdits& e, std::vector<OctreePoint>& points, const glm::mat4& M, int width, int height,
                     const std::vector<glm::vec2>& outline, bool hideInside, const glm::dmat4& fileToCurrent,
                     EditTouch* touch) {
    if (outline.size() < 3 || width < 1 || height < 1 || points.empty()) return 0;
    size_t hidden = applyCrop(e, points, M, float(width), float(height), outline, hideInside, touch);
    if (hidden == 0) return 0;
    Crop c;
    // M takes current coordinates to clip space, so multiplying by fileToCurrent gives a matrix
    // that starts from file coordinates. The record therefore stays valid when the cloud is moved
    // later; replayCrops multiplies by the inverse of the transform in force then.
    const glm::dmat4 clip = glm::dmat4(M) * fileToCurrent;
    // Stored column by column: the element in column 3, row 0 goes to index 12. replayCrops reads
    // it back with the same formula.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) c.clipFromFile[col * 4 + row] = clip[col][row];
    c.viewWidth = float(width);
    c.viewHeight = float(height);
    c.hideInside = hideInside;
    for (const glm::vec2& v : outline) c.outline.insert(c.outline.end(), {v.x, v.y});
    e.cropRecords.push_back(std::move(c));
    e.cropRedoRecords.clear();
    return hidden;
}

size_t replayCrops(PointEdits& e, std::vector<OctreePoint>& points, const std::vector<Crop>& crops,
                   const glm::dmat4& fileToCurrent) {
    // Records and batches must already be in step, because the loop adds one of each per crop and
    // would carry an existing offset along.
    if (crops.empty() || points.empty() || !e.cropHistoryConsistent()) return 0;
    const glm::dmat4 currentToFile = glm::inverse(fileToCurrent);
    size_t total = 0;
    for (const Crop& c : crops) {
        // Six floats are three corners. A crop skipped here gets neither a batch nor a record,
        // which keeps the two lists the same length.
        if (c.outline.size() < 6 || !(c.viewWidth > 0) || !(c.viewHeight > 0)) continue;
        std::vector<glm::vec2> outline;
        for (size_t k = 0; k + 1 < c.outline.size(); k += 2) outline.emplace_back(c.outline[k], c.outline[k + 1]);
        glm::dmat4 clip;
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) clip[col][row] = c.clipFromFile[col * 4 + row];
        // The product is formed in double and rounded to float once at the end, so large offsets
        // can cancel before precision is lost.
        const glm::mat4 M = glm::mat4(clip * currentToFile);
        size_t hidden = applyCrop(e, points, M, c.viewWidth, c.viewHeight, outline, c.hideInside);
        // applyCrop pushes its own batch when it hides something; the batch of 0 gives the record
        // below its partner in the other case.
        if (hidden == 0) e.crop.batches.push_back(0);
        total += hidden;
        e.cropRecords.push_back(c);
    }
    // Cleared here as well, since a replay in which no crop hides anything never reaches the
    // clearing in applyCrop.
    e.cropRedo.clear();
    e.cropRedoRecords.clear();
    ++e.cropRevision;
    return total;
}

size_t undoCrop(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch) {
    if (e.crop.batches.empty()) return 0;
    size_t k = undoBatch(points, e.crop, e.cropRedo, touch);
    // Raised even when the batch held no points, because the list of crops in force has changed
    // all the same.
    ++e.cropRevision;
    // The records can be empty while batches remain: applyCrop called on its own pushes a batch
    // without a record.
    if (!e.cropRecords.empty()) {
        e.cropRedoRecords.push_back(std::move(e.cropRecords.back()));
        e.cropRecords.pop_back();
    }
    return k;
}

size_t redoCrop(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch) {
    if (e.cropRedo.batches.empty()) return 0;
    size_t j = rehideBatch(points, e.cropRedo, e.crop);
    if (!e.cropRedoRecords.empty()) {
        // The record goes back to the applied side when points were hidden again; a redo that
        // hides nothing drops it and leaves the revision and the touch unchanged.
        if (j > 0) e.cropRecords.push_back(std::move(e.cropRedoRecords.back()));
        e.cropRedoRecords.pop_back();
    }
    if (j > 0) {
        ++e.cropRevision;
        setTouch(touch, e.crop, j);
    }
    return j;
}

size_t clearCrops(PointEdits& e, std::vector<OctreePoint>& points) {
    if (e.crop.idx.empty()) return 0;
    const size_t entries = entriesOf(e.crop);
    restoreBatchPositions(points, e.crop.idx, e.crop.pos, 0, entries);
    e.crop.idx.resize(entries), e.crop.pos.resize(3 * entries);
    // Records are carried over when there is exactly one per batch, since index b below is used
    // for both lists.
    const bool bank = e.cropRecords.size() == e.crop.batches.size();
    // Goes from the newest batch to the oldest, so that redo brings the crops back in the order
    // they were made. Batches of 5, 0 and 3 become 3, 5 on the redo stack with the 5 on top; the
    // empty one is dropped together with its record.
    for (size_t b = e.crop.batches.size(); b-- > 0;) {
        size_t k = std::min<uint64_t>(e.crop.batches[b], e.crop.idx.size());
        if (k == 0) continue;
        moveLastBatch(e.crop.idx, e.crop.pos, k, e.cropRedo.idx, e.cropRedo.pos);
        e.cropRedo.batches.push_back(k);
        if (bank) e.cropRedoRecords.push_back(e.cropRecords[b]);
    }
    e.crop.clear();
    e.cropRecords.clear();
    ++e.cropRevision;
    return entries;
}

namespace {

// The folder records the stack took, ascending: each batch's are one run (a job gives them
// sorted, so this is a merge, not a sort of millions on the window's thread).
std::vector<uint64_t> sortedFolderPlaces(const HideStack& d) {
    // Works on a copy: the stack itself must keep its batch order, because undo takes records off
    // its end.
    std::vector<uint64_t> t = d.folder.places;
    size_t at = 0;
    for (size_t b = 0; b < d.batches.size() && at < t.size(); ++b) {
        const size_t k = std::min<size_t>(d.folderCount(b), t.size() - at);
        // Everything before first is already sorted from the earlier rounds, which inplace_merge
        // relies on. Batches {4, 9} and {2, 7} become 2, 4, 7, 9.
        const auto first = t.begin() + std::ptrdiff_t(at), mid = first + std::ptrdiff_t(k);
        if (!std::is_sorted(first, mid)) std::sort(first, mid);
        std::inplace_merge(t.begin(), first, mid);
        at += k;
    }
    // Places that no batch counts are sorted and merged in too, so the whole result is ascending,
    // as the binary search and the set union need.
    if (at < t.size()) {
        std::sort(t.begin() + std::ptrdiff_t(at), t.end());
        std::inplace_merge(t.begin(), t.begin() + std::ptrdiff_t(at), t.end());
    }
    return t;
}

// The folder's records a delete takes beside its points, each once (one taken already stays
// where it is); returns how many.
uint64_t takeFolderBatch(HideStack& del, const FolderTake& folder) {
    const size_t m = folder.size();
    // With nothing taken before there is nothing to compare against, so the take is copied whole,
    // without a search per record.
    const bool first = del.folder.places.empty();
    const std::vector<uint64_t> have = first ? std::vector<uint64_t>() : sortedFolderPlaces(del);
    del.folder.places.reserve(del.folder.places.size() + m);
    del.folder.pos.reserve(del.folder.pos.size() + 3 * m);
    if (first) {
        del.folder.places.insert(del.folder.places.end(), folder.places.begin(), folder.places.begin() + long(m));
        del.folder.pos.insert(del.folder.pos.end(), folder.pos.begin(), folder.pos.begin() + long(3 * m));
        return m;
    }
    uint64_t records = 0;
    for (size_t k = 0; k < m; ++k) {
        // Searched in the sorted copy made before this take. If 2, 4, 7 and 9 are held and 4 and 5
        // arrive, 5 alone is added and counted.
        if (std::binary_search(have.begin(), have.end(), folder.places[k])) continue;
        del.folder.places.push_back(folder.places[k]);
        del.folder.pos.insert(del.folder.pos.end(), folder.pos.begin() + std::ptrdiff_t(3 * k),
                              folder.pos.begin() + std::ptrdiff_t(3 * k + 3));
        ++records;
    }
    return records;
}

// The held points just hidden (total of them) and the folder's records taken with them as one
// undo step; what the delete reached.
size_t closeDeleteBatch(PointEdits& e, size_t total, EditTouch* touch, const FolderTake* folder) {
    // The points are already on the stack when this runs; the records join them before the batch
    // is pushed, so one undo covers both.
    const uint64_t records = folder ? takeFolderBatch(e.del, *folder) : 0;
    // A delete that reached neither points nor records leaves no batch, and so keeps the redo side
    // and the clean mark.
    if (total == 0 && records == 0) return 0;
    pushDeleteBatch(e, total, records);
    // The touch covers points alone. A delete of nothing but folder records gives a count of 0,
    // for which data() returns null, while the return value still counts the records.
    setTouch(touch, e.del, total);
    return total + size_t(records);
}

}  // namespace

size_t deleteFlagged(PointEdits& e, std::vector<OctreePoint>& points, std::vector<uint8_t>& flags,
                     EditTouch* touch, const FolderTake* folder) {
    const size_t n = std::min(points.size(), flags.size());
    size_t total = hideFlagged(points, n, flags.data(), e.del);
    // The whole selection is dropped, including flags past the end of the cloud, even when no
    // point was deleted.
    std::fill(flags.begin(), flags.end(), uint8_t{0});
    return closeDeleteBatch(e, total, touch, folder);
}

size_t deletePrepared(PointEdits& e, std::vector<OctreePoint>& points, std::vector<uint8_t>& flags,
                      std::vector<uint32_t>&& idx, std::vector<float>&& pos, EditTouch* touch,
                      const FolderTake* folder) {
    const size_t total = std::min(idx.size(), pos.size() / 3);
    // Cut to whole entries, so that appending cannot shift later positions against their indices.
    idx.resize(total), pos.resize(3 * total);
    OctreePoint* pts = points.data();
    const uint32_t* at = idx.data();
    const size_t n = points.size();
    // The indices are distinct, so no two workers touch the same point. The positions come from
    // pos and not from the cloud, so hiding can run before the lists reach the stack.
    parallelFor(total, std::max<size_t>(workerCountFor(total), 1), [&](size_t, size_t b, size_t end) {
        for (size_t k = b; k < end; ++k)
            if (at[k] < n) hidePoint(pts[at[k]]);
    });
    std::fill(flags.begin(), flags.end(), uint8_t{0});
    // Both lists must be empty before the buffers are handed over; otherwise they are appended
    // behind the entries of earlier deletes.
    if (e.del.idx.empty() && e.del.pos.empty()) {
        e.del.idx = std::move(idx);
        e.del.pos = std::move(pos);
    } else {
        e.del.idx.insert(e.del.idx.end(), idx.begin(), idx.end());
        e.del.pos.insert(e.del.pos.end(), pos.begin(), pos.end());
    }
    return closeDeleteBatch(e, total, touch, folder);
}

size_t deleteIndices(PointEdits& e, std::vector<OctreePoint>& points, const std::vector<uint32_t>& indices,
                     EditTouch* touch, const FolderTake* folder) {
    size_t total = 0;
    for (uint32_t i : indices) {
        // Each point is hidden as soon as it is met, so a repeated index fails this test the
        // second time: 7, 3, 7 deletes two points. The entries keep the order of the given list.
        if (i >= points.size() || pointHidden(points[i])) continue;
        OctreePoint& p = points[i];
        e.del.idx.push_back(i);
        e.del.pos.insert(e.del.pos.end(), {p.x, p.y, p.z});
        hidePoint(p);
        ++total;
    }
    return closeDeleteBatch(e, total, touch, folder);
}

std::shared_ptr<const std::vector<uint64_t>> folderTakenOf(const PointEdits& e) {
    if (e.del.folder.places.empty() && e.resample.folder.places.empty()) return nullptr;
    if (e.resample.folder.places.empty()) return std::make_shared<std::vector<uint64_t>>(sortedFolderPlaces(e.del));
    const std::vector<uint64_t> a = sortedFolderPlaces(e.del), b = sortedFolderPlaces(e.resample);
    auto t = std::make_shared<std::vector<uint64_t>>();
    t->reserve(a.size() + b.size());
    // A place held by both stacks comes out once: {2, 5} and {5, 8} give 2, 5, 8. Both inputs have
    // to be ascending.
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(*t));
    return t;
}

bool takeFolderRecords(LoadedOctree& cloud, const PointEdits& e) {
    std::shared_ptr<const std::vector<uint64_t>> now = folderTakenOf(e);
    // folderTakenOf builds a new list each time there are records, so comparing pointers alone
    // would report a change on each call; equal contents count as the same. Two nulls match
    // through the first test.
    const bool same = now == cloud.folderTaken || (now && cloud.folderTaken && *now == *cloud.folderTaken);
    // The pointer is replaced rather than the list edited, so a reader that still holds the old
    // list keeps it intact.
    cloud.folderTaken = std::move(now);
    return !same;
}

void takeResampleFolder(PointEdits& e, const FolderTake& folder) {
    const size_t m = folder.size();
    // The batch counts 0 points because only folder records are filed here. It is pushed even when
    // m is 0, which keeps one batch per resample.
    e.resample.batches.push_back(0);
    // Fills in zeros for earlier batches that have no folder count yet, so that m lands at the
    // index of the new batch. With three batches before and no counts, the list becomes 0, 0, 0,
    // m.
    e.resample.folderBatches.resize(e.resample.batches.size() - 1, 0);
    e.resample.folderBatches.push_back(m);
    e.resample.folder.places.insert(e.resample.folder.places.end(), folder.places.begin(),
                                    folder.places.begin() + std::ptrdiff_t(m));
    e.resample.folder.pos.insert(e.resample.folder.pos.end(), folder.pos.begin(),
                                 folder.pos.begin() + std::ptrdiff_t(3 * m));
}

void undoResampleFolder(PointEdits& e) {
    HideStack& r = e.resample;
    if (r.batches.empty()) return;
    const size_t b = r.batches.size() - 1;
    // The newest batch's records are the last ones in the list, so cutting the tail gives them
    // back. They are dropped, not moved to a redo stack.
    const size_t m = std::min<size_t>(r.folderCount(b), r.folder.places.size());
    r.folder.places.resize(r.folder.places.size() - m);
    // The minimum keeps resize from ever lengthening the positions with zeros.
    r.folder.pos.resize(std::min(r.folder.pos.size(), 3 * r.folder.places.size()));
    r.batches.pop_back();
    if (r.folderBatches.size() > r.batches.size()) r.folderBatches.resize(r.batches.size());
}

// Takes back the newest delete with its folder records. The return value counts points, so undoing
// a delete that took records alone gives 0. cleanDeletes stays put, so undoing or redoing to the
// saved depth makes pointsEdited() false again.
size_t undoDelete(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch) {
    if (e.del.batches.empty()) return 0;
    return undoBatch(points, e.del, e.deleteRedo, touch);
}

size_t redoDelete(PointEdits& e, std::vector<OctreePoint>& points, EditTouch* touch) {
    if (e.deleteRedo.batches.empty()) return 0;
    // Does not go through pushDeleteBatch, which would empty the rest of the redo stack and might
    // drop the clean mark.
    size_t j = rehideBatch(points, e.deleteRedo, e.del);
    if (j > 0) setTouch(touch, e.del, j);
    return j;
}

void transformEditPositions(PointEdits& e, const float m[12]) {
    // Redo stacks and folder positions are moved too: a batch can cross between the sides after
    // the transform, and its saved positions must match the cloud's new place by then.
    for (HideStack* s : {&e.crop, &e.del, &e.cropRedo, &e.deleteRedo, &e.resample}) {
        transformPositions(m, s->pos);
        transformPositions(m, s->folder.pos);
    }
}

// glm indexes by column first, so m[c][r] is read across to fill rows. The translation in m[3]
// lands in out[3], out[7] and out[11]; the bottom row is dropped, which suits affine matrices.
void affineRows(const glm::dmat4& m, float out[12]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = float(m[c][r]);
}

void stashEdits(PointEdits& active, EditStash& stash, uint64_t id) {
    if (id == 0) return;
    const uint64_t revision = active.cropRevision;
    // Replaces whatever was stashed under this id. Moving empties the lists at best, while plain
    // numbers such as resampleDepth keep their values, hence the fresh PointEdits on the next
    // line.
    stash[id] = std::move(active);
    active = PointEdits();
    active.cropRevision = revision + 1;
}

void restoreEdits(PointEdits& active, EditStash& stash, uint64_t id) {
    const uint64_t revision = active.cropRevision;
    active = PointEdits();
    // A cloud with nothing stashed starts with an empty history and the revision as it stood.
    active.cropRevision = revision;
    auto it = stash.find(id);
    if (it == stash.end()) return;
    const uint64_t keep = revision + 1;
    active = std::move(it->second);
    // The revision only grows, so a switch always reads as a change of crops.
    active.cropRevision = std::max(active.cropRevision, keep);
    stash.erase(it);
}

size_t restoreDeletedPoints(EditStash& stash, std::vector<OctreePoint>& points, uint64_t id,
                            const std::vector<uint64_t>& entries, std::vector<uint32_t>* restored) {
    auto it = stash.find(id);
    if (it == stash.end() || entries.empty()) return 0;
    HideStack& d = it->second.del;
    const size_t n = entriesOf(d), nf = d.folder.size();
    // One mark per entry, so an entry listed twice is put back and counted once.
    std::vector<uint8_t> marked(n, 0), markedFolder(nf, 0);
    for (uint64_t e : entries) {
        // With 10 point entries and 4 folder records, entry 12 is folder record 2, and 14 or more
        // is ignored.
        if (e < n) marked[size_t(e)] = 1;
        else if (e - n < nf) markedFolder[size_t(e - n)] = 1;
    }
    // Each batch keeps what is not put back, its points and its folder records; an emptied one goes.
    std::vector<uint64_t> batches, folderBatches;
    size_t at = 0, atFolder = 0;
    // One more round when there are point entries: entries that no batch counts are treated as a
    // last batch of their own.
    const size_t count = d.batches.size() + (n > 0 ? 1 : 0);
    for (size_t b = 0; b < count; ++b) {
        const bool tail = b == d.batches.size();
        const size_t k = tail ? n - at : size_t(std::min<uint64_t>(d.batches[b], n - at));
        const size_t f = tail ? nf - atFolder : size_t(std::min<uint64_t>(d.folderCount(b), nf - atFolder));
        size_t kept = 0, keptFolder = 0;
        for (size_t e = at; e < at + k; ++e) kept += !marked[e];
        for (size_t e = atFolder; e < atFolder + f; ++e) keptFolder += !markedFolder[e];
        // Both counts are pushed together, so the two lists stay in step. With batches of 4 and 3,
        // putting back entries 1, 4, 5 and 6 leaves a single batch of 3.
        if (kept || keptFolder) batches.push_back(kept), folderBatches.push_back(keptFolder);
        at += k;
        atFolder += f;
    }
    std::vector<uint32_t> back;
    size_t out = 0;
    for (size_t e = 0; e < n; ++e) {
        if (marked[e]) {
            uint32_t i = d.idx[e];
            // A position is written only to a point that is still hidden. If the point is visible
            // or out of range, its entry leaves the stack but is not reported in back.
            if (i < points.size() && pointHidden(points[i])) {
                points[i].x = d.pos[3 * e], points[i].y = d.pos[3 * e + 1], points[i].z = d.pos[3 * e + 2];
                back.push_back(i);
            }
            continue;
        }
        // Kept entries slide down in place. out never passes e, so nothing is overwritten before
        // it has been read.
        d.idx[out] = d.idx[e];
        d.pos[3 * out] = d.pos[3 * e], d.pos[3 * out + 1] = d.pos[3 * e + 1], d.pos[3 * out + 2] = d.pos[3 * e + 2];
        ++out;
    }
    d.idx.resize(out), d.pos.resize(3 * out);
    size_t outFolder = 0;
    for (size_t e = 0; e < nf; ++e) {
        if (markedFolder[e]) continue;
        d.folder.places[outFolder] = d.folder.places[e];
        std::copy_n(d.folder.pos.begin() + std::ptrdiff_t(3 * e), 3, d.folder.pos.begin() + std::ptrdiff_t(3 * outFolder));
        ++outFolder;
    }
    const size_t folderBack = nf - outFolder;
    d.folder.places.resize(outFolder), d.folder.pos.resize(3 * outFolder);
    d.batches = std::move(batches);
    d.folderBatches.clear();
    if (outFolder > 0) d.folderBatches = std::move(folderBatches);
    if (!back.empty() || folderBack > 0) {
        // Entries of several deletes are not ascending as a whole, so the indices are sorted for
        // the caller.
        std::sort(back.begin(), back.end());
        it->second.cleanDeletes = -1;  // the batches were cut: no undo leads back to the file
    }
    // Set even when no point came back, but left untouched by the early return above. Folder
    // records appear in the returned count and not in this list.
    if (restored) *restored = back;
    return back.size() + folderBack;
}

}  // namespace tolm
