// A deletion is prepared before the operation runs: faces with an edge on a deleted line go,
// and 3D surfaces lose the boundary and break lines equal to it (a surface rebuilds when a break
// line went), so that one undo step brings all of it back.
#include "drawing/run_line_ops.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <glm/geometric.hpp>

#include "drawing/drawing_add.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/face_selection.h"
#include "drawing/line_end_index.h"
#include "shell/vr_shared.h"
#include "surfaces/surface_build.h"

namespace tolm {

namespace {


// Reads three consecutive doubles, so p must point at an x with its y and z behind it: a line's a
// or b array, or offset 0 or 3 of a six-value group.
glm::dvec3 runVec(const double* p) {
    return glm::dvec3(p[0], p[1], p[2]);
}

// Removes from a six-values-a-line list every line equal to one of the deleted lines.
bool runDropSegments(std::vector<double>& segs, const LineEndIndex& deleted) {
    const size_t n = segs.size() / 6;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (deleted.hasSegment(runVec(&segs[i * 6]), runVec(&segs[i * 6 + 3]))) continue;
        // Lines before the first dropped one are already in place. After it the target lies at
        // least six values before the source, so the forward copy never overwrites a value it has
        // yet to read.
        if (kept != i)
            std::copy(segs.begin() + long(i * 6), segs.begin() + long(i * 6 + 6),
                      segs.begin() + long(kept * 6));
        ++kept;
    }
    // Returning here leaves the list untouched, and false tells the caller that this surface needs
    // no rebuild on its account.
    if (kept == n) return false;
    segs.resize(kept * 6);
    return true;
}

// Whether a surface keeps a boundary or break line equal to one of the deleted lines.
bool runReachesSegments(const std::vector<double>& segs, const LineEndIndex& deleted) {
    // The test i + 6 <= size keeps both ends of a group inside the list: an empty list gives
    // false, and values short of a full line at the end are not read. Nothing is modified, so the
    // caller can ask this before paying for a snapshot.
    for (size_t i = 0; i + 6 <= segs.size(); i += 6)
        if (deleted.hasSegment(runVec(&segs[i]), runVec(&segs[i + 3]))) return true;
    return false;
}

// Removes the faces with an edge equal to one of the selected lines; the count removed.
size_t runDropFacesOnLines(std::vector<Face>& faces, const std::vector<LineSeg>& lines,
                           const std::vector<int32_t>& selection) {
    // An empty selection or no faces means nothing can match, so the edge matching is skipped.
    if (faces.empty() || selection.empty()) return 0;
    const FaceEdgeMatches m = faceEdgesOnLines(faces, lines, selection);
    size_t kept = 0;
    for (size_t fi = 0; fi < faces.size(); ++fi) {
        bool doomed = false;
        // The edges of all faces lie in one flat array: those of face fi are matched[first[fi]] up
        // to, not including, matched[first[fi + 1]]. With first = 0, 4, 7, face 1 owns entries 4
        // to 6. One matching edge is enough to drop the face.
        for (size_t e = m.first[fi]; e < m.first[fi + 1] && !doomed; ++e) doomed = m.matched[e] != 0;
        if (doomed) continue;
        // Survivors slide down over the gaps in their old order, so face indices held elsewhere no
        // longer fit after a removal. The test keeps a face from being moved onto itself.
        if (kept != fi) faces[kept] = std::move(faces[fi]);
        ++kept;
    }
    const size_t removed = faces.size() - kept;
    faces.resize(kept);
    return removed;
}

}  // namespace

// Works in two passes: the first gives every selected end a cluster number, the second moves each
// cluster of two or more ends to its mean. Positions are only written in the second pass, so the
// grouping compares the ends as they were. The lines are changed in place, and the caller must
// hold whatever lock guards them.
bool weldLineEnds(std::vector<LineSeg>& lines, const std::vector<int32_t>& selection, double tolerance) {
    struct End {
        int line, end, cluster;
    };
    std::vector<End> ends;
    // Stale indices are passed over, so a selection that outlived some lines does no harm here.
    // Each valid line gives two ends, with cluster -1 meaning not yet assigned.
    for (int32_t i : selection)
        if (i >= 0 && size_t(i) < lines.size()) {
            ends.push_back({i, 0, -1});
            ends.push_back({i, 1, -1});
        }
    if (ends.size() < 2) return false;
    auto pos = [&](const End& e) { return runVec(e.end == 0 ? lines[size_t(e.line)].a : lines[size_t(e.line)].b); };
    int clusters = 0;
    const double tol2 = tolerance * tolerance;
    // Distances are measured to the cluster's first end, not to its latest, so a cluster can't
    // creep along a row of close ends. With tolerance 0.1 and ends of three lines at x = 0, 0.08
    // and 0.15, the second joins the first (0.0064 <= 0.01) but the third does not (0.0225), and
    // the pair meets at 0.04. The order of the selection therefore decides which ends act as
    // seeds.
    for (size_t i = 0; i < ends.size(); ++i) {
        if (ends[i].cluster >= 0) continue;
        ends[i].cluster = clusters;
        const glm::dvec3 seed = pos(ends[i]);
        for (size_t j = i + 1; j < ends.size(); ++j) {
            // Skips ends already taken by an earlier seed and the seed's own other end, which
            // would otherwise collapse a line shorter than the tolerance to a point.
            if (ends[j].cluster >= 0 || ends[j].line == ends[i].line) continue;
            const glm::dvec3 d = pos(ends[j]) - seed;
            if (glm::dot(d, d) <= tol2) ends[j].cluster = clusters;
        }
        ++clusters;
    }
    bool changed = false;
    for (int c = 0; c < clusters; ++c) {
        glm::dvec3 sum(0.0);
        int n = 0;
        for (const End& e : ends)
            if (e.cluster == c) {
                sum += pos(e);
                ++n;
            }
        // An end with no partner stays exactly where it is.
        if (n < 2) continue;
        // The mean is complete before any end of the cluster moves, since pos reads the live
        // coordinates.
        const glm::dvec3 mean = sum / double(n);
        for (const End& e : ends) {
            if (e.cluster != c) continue;
            double* p = e.end == 0 ? lines[size_t(e.line)].a : lines[size_t(e.line)].b;
            // The comparison is exact: ends that already sit on their mean report no change, so
            // welding them again need not cost an undo step.
            if (p[0] != mean.x || p[1] != mean.y || p[2] != mean.z) changed = true;
            p[0] = mean.x, p[1] = mean.y, p[2] = mean.z;
        }
    }
    return changed;
}

// Clearing and selecting all finish at once on the shared selection, without an undo step. For a
// deletion, faces and surfaces are dealt with first, while the selected lines still exist to be
// compared with. Then the operation is either handed to the running session or applied here to a
// snapshot-backed line list.
void runLineOp(DrawingUndo& u, VrShared& s, DrawingSelection& sel, const glm::dvec3& origin, double surfaceSpacing,
               int op) {
    if (op == kLineOpClearSelection) {
        {
            std::lock_guard<RankedMutex> g(s.selection.mutex);
            s.selection.items.clear();
        }
        sel.selectedVertices.clear();
        s.selection.revision.fetch_add(1);
        return;
    }
    // Both locks are held together so that the indices 0 to size - 1 match the line list they were
    // counted from. Selection before lines is the order used throughout this file; reversing it in
    // one place could deadlock.
    if (op == kLineOpSelectAll) {
        {
            std::lock_guard<RankedMutex> gs(s.selection.mutex);
            std::lock_guard<RankedMutex> gl(s.lines.mutex);
            s.selection.items.resize(s.lines.items.size());
            for (size_t i = 0; i < s.selection.items.size(); ++i) s.selection.items[i] = int32_t(i);
        }
        s.selection.revision.fetch_add(1);
        return;
    }
    // Read once, so the whole operation follows one route even if the session starts or ends
    // meanwhile.
    const bool vr = s.running.load();
    std::vector<Face> facesBefore;
    SurfacesSnapshot surfacesBefore;
    bool facesChanged = false, surfacesChanged = false;
    if (op == kLineOpDelete) {
        // Copied before any face is dropped, because this is the state that undo has to bring
        // back.
        facesBefore = snapshotFaces(s);
        size_t removed = 0;
        {
            // Probed where the lines lie, the blocks held in their lock order: no copy of a
            // big selection.
            std::lock_guard<RankedMutex> gs(s.selection.mutex);
            std::lock_guard<RankedMutex> gl(s.lines.mutex);
            std::lock_guard<RankedMutex> gf(s.faces.mutex);
            removed = runDropFacesOnLines(s.faces.items, s.lines.items, s.selection.items);
        }
        if (removed) {
            s.faces.revision.fetch_add(1);
            facesChanged = true;
        }
        // During a session the line change is not made in this function, so the faces get an undo
        // record of their own here. Without one they wait and share the step pushed with the lines
        // at the end.
        if (vr && facesChanged) {
            UndoRecord r;
            r.kind = kUndoFaces;
            r.facesBefore = facesBefore;
            r.facesAfter = snapshotFaces(s);
            pushUndo(u, std::move(r));
        }
        // The surfaces are copied for the undo step only when the deletion reaches one.
        bool anySegments = false;
        {
            std::lock_guard<RankedMutex> g(s.surfaces.mutex);
            // Without a boundary or break line on any surface there is nothing to compare, so the
            // selected lines are not even copied.
            for (const Surface3D& sf : s.surfaces.items)
                anySegments = anySegments || !sf.boundaryLines.empty() || !sf.breakLines.empty();
        }
        std::vector<LineSeg> deleted;
        if (anySegments) {
            std::lock_guard<RankedMutex> gs(s.selection.mutex);
            std::lock_guard<RankedMutex> gl(s.lines.mutex);
            deleted.reserve(s.selection.items.size());
            // Copies the line values, not the indices, so the surface checks below can run without
            // holding the selection and line locks.
            for (int32_t i : s.selection.items)
                if (i >= 0 && size_t(i) < s.lines.items.size()) deleted.push_back(s.lines.items[size_t(i)]);
        }
        const LineEndIndex deletedIndex(deleted);
        bool reaches = false;
        if (!deleted.empty()) {
            std::lock_guard<RankedMutex> g(s.surfaces.mutex);
            for (const Surface3D& sf : s.surfaces.items)
                reaches = reaches || runReachesSegments(sf.boundaryLines, deletedIndex) ||
                          runReachesSegments(sf.breakLines, deletedIndex);
        }
        // Snapshot first, then edit: the revision stored with it is what the later comparison is
        // made against.
        if (reaches) {
            surfacesBefore = snapshotSurfacesRev(s);
            bool changed = false;
            {
                std::lock_guard<RankedMutex> g(s.surfaces.mutex);
                for (Surface3D& sf : s.surfaces.items) {
                    // A boundary segment that goes changes the surface as much as a break line.
                    if (runDropSegments(sf.boundaryLines, deletedIndex)) changed = true;
                    if (!runDropSegments(sf.breakLines, deletedIndex)) continue;
                    const Surface3D copy = sf;
                    if (buildSurface(sf, surfaceSpacing))
                        changed = true;
                    else
                        sf = copy;
                }
            }
            if (changed) s.surfaces.revision.fetch_add(1);
            surfacesChanged = s.surfaces.revision.load() != surfacesBefore.revision;
            if (vr && surfacesChanged) pushSurfacesUndo(u, s, surfacesBefore.surfaces);
        }
    }
    if (vr) {
        // The operation is stored before the request count goes up, so a reader that acts on the
        // new count finds the operation already in place.
        s.pendingLineOp.store(op);
        s.lineOpRequests.fetch_add(1);
        return;
    }
    LineOpParams p;
    p.op = op;
    p.offset[0] = s.lineOpStepX.load();
    p.offset[1] = s.lineOpStepY.load();
    p.offset[2] = s.lineOpStepZ.load();
    p.count = s.lineOpCount.load();
    p.axis = s.lineOpMirrorAxis.load();
    p.distance = s.lineOpOffset.load();
    p.usePlane = s.workPlaneOn.load();
    // The plane's point and normal are copied together under one lock, so they belong to the same
    // plane. With the work plane off, these fields keep their defaults.
    if (p.usePlane) {
        std::lock_guard<RankedMutex> g(s.workPlane.mutex);
        for (int k = 0; k < 3; ++k) {
            p.planePoint[k] = s.workPlane.p[k];
            p.planeNormal[k] = s.workPlane.n[k];
        }
    }
    char layer[32] = {};
    if (op == kLineOpToLayer) {
        std::lock_guard<RankedMutex> g(s.layers.mutex);
        const int32_t li = activeLayerIndex(s, s.layers.items.size());
        // Copies the full 32-byte field and then forces the last byte to zero, so the name ends
        // even when it fills the field. Without an active layer the name stays empty.
        if (li >= 0) std::memcpy(layer, s.layers.items[size_t(li)].name, sizeof layer);
        layer[31] = 0;
    }
    p.layer = layer;
    const double o[3] = {origin.x, origin.y, origin.z};
    std::vector<LineSeg> linesBefore = snapshotLines(s);
    bool changed;
    {
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        changed = applyLineOp(s.lines.items, s.selection.items, o, p);
        // Raised while the lines are still locked, so the new content and its revision appear
        // together to anyone taking the lock.
        if (changed) s.lines.revision.fetch_add(1);
    }
    if (!changed) return;
    if (op == kLineOpDelete) {
        // Picked vertices and faces may refer to what has just gone, so they are dropped with the
        // lines.
        sel.selectedVertices.clear();
        sel.selectedFaces.clear();
        // Lines, faces and surfaces go into a single step here. The surface part is left empty
        // when no surface changed, which spares the step a copy of them.
        if (facesChanged || surfacesChanged)
            pushLinesFacesUndo(u, s, std::move(linesBefore), std::move(facesBefore),
                               surfacesChanged ? std::optional<std::vector<Surface3D>>(std::move(surfacesBefore.surfaces))
                                               : std::nullopt);
        else
            pushLinesUndo(u, s, std::move(linesBefore));
    } else {
        pushLinesUndo(u, s, std::move(linesBefore));
    }
    s.selection.revision.fetch_add(1);
}

void duplicateSelectedLines(DrawingUndo& u, VrShared& s, const glm::dvec3& offset) {
    // A zero offset would lay the copies exactly over their originals, so it counts as no action
    // and leaves no undo step.
    if (glm::length(offset) < 1e-9) return;
    LineOpParams p;
    p.op = kLineOpDuplicate;
    // The offset narrows to float here, while moveSelectedLines adds its delta in double.
    p.offset[0] = float(offset.x), p.offset[1] = float(offset.y), p.offset[2] = float(offset.z);
    p.count = 3;
    p.distance = 0.2f;
    const double o[3] = {0, 0, 0};
    std::vector<LineSeg> before = snapshotLines(s);
    bool changed;
    {
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        changed = applyLineOp(s.lines.items, s.selection.items, o, p);
        if (changed) s.lines.revision.fetch_add(1);
    }
    if (!changed) return;
    pushLinesUndo(u, s, std::move(before));
    s.selection.revision.fetch_add(1);
}

void moveSelectedLines(DrawingUndo& u, VrShared& s, const glm::dvec3& delta) {
    if (glm::length(delta) < 1e-9) return;
    std::vector<LineSeg> before = snapshotLines(s);
    bool moved = false;
    {
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        // Adding the same delta to both ends keeps each line's length and direction. The selection
        // must list a line once, as a repeated index would move it twice.
        for (int32_t i : s.selection.items) {
            if (i < 0 || size_t(i) >= s.lines.items.size()) continue;
            LineSeg& l = s.lines.items[size_t(i)];
            for (int k = 0; k < 3; ++k) {
                l.a[k] += delta[k];
                l.b[k] += delta[k];
            }
            moved = true;
        }
        if (moved) s.lines.revision.fetch_add(1);
    }
    // The selection revision is left alone, since the same lines stay selected at the same
    // indices.
    if (moved) pushLinesUndo(u, s, std::move(before));
}

void weldSelectedEnds(DrawingUndo& u, VrShared& s, double tolerance) {
    // The copy is taken ahead of the weld and simply discarded when no end moved.
    std::vector<LineSeg> before = snapshotLines(s);
    bool changed;
    {
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        changed = weldLineEnds(s.lines.items, s.selection.items, tolerance);
        if (changed) s.lines.revision.fetch_add(1);
    }
    if (changed) pushLinesUndo(u, s, std::move(before));
}

}  // namespace tolm
