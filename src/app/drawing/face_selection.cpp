// Face selection through the line selection, and face deletion with or without the lines.
#include "drawing/face_selection.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "drawing/drawing_add.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/line_end_index.h"
#include "drawing/run_line_ops.h"

namespace tolm {

namespace {

glm::dvec3 fsVertex(const Face& f, size_t k) {
    return glm::dvec3(f.v[k * 3], f.v[k * 3 + 1], f.v[k * 3 + 2]);
}

// Uses the end index's own limit, so a direct comparison and a look-up in the index agree on what
// counts as one point.
bool fsSame(const glm::dvec3& p, const glm::dvec3& q) {
    const glm::dvec3 d = p - q;
    return glm::dot(d, d) <= LineEndIndex::kSame2;
}

// Lines (ascending) lying on some edge of the face, found through the end index.
void fsLinesOnFace(const std::vector<LineSeg>& lines, const LineEndIndex& index, const Face& f,
                   std::vector<int32_t>& out) {
    const size_t n = f.v.size() / 3;
    for (size_t k = 0; k < n; ++k) {
        const glm::dvec3 a = fsVertex(f, k), b = fsVertex(f, (k + 1) % n);
        index.forEachNear(a, [&](int id) {
            const LineSeg& l = lines[size_t(id / 2)];
            if (fsSame(lineEnd(l, 1 - id % 2), b)) out.push_back(id / 2);
        });
    }
}

void fsSortUnique(std::vector<int32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

bool lineOnFaceEdge(const LineSeg& l, const Face& f, size_t k) {
    const size_t n = f.v.size() / 3;
    // Also turns away a face without vertices, for which the remainder by n below would divide by
    // zero.
    if (k >= n) return false;
    const glm::dvec3 s = fsVertex(f, k), e = fsVertex(f, (k + 1) % n);
    const glm::dvec3 a = lineEnd(l, 0), b = lineEnd(l, 1);
    return (fsSame(a, s) && fsSame(b, e)) || (fsSame(a, e) && fsSame(b, s));
}

// Flags the face edges that have one of the lines in `only` on them. The flags of all faces lie in
// one flat array, and first holds where each face starts: faces with 4 and 3 edges give first =
// {0, 4, 7}, so edge k of face 1 is matched[4 + k].
FaceEdgeMatches faceEdgesOnLines(const std::vector<Face>& faces, const std::vector<LineSeg>& lines,
                                 const std::vector<int32_t>& only) {
    FaceEdgeMatches m;
    m.first.reserve(faces.size() + 1);
    m.first.push_back(0);
    for (const Face& f : faces) m.first.push_back(m.first.back() + f.v.size() / 3);
    m.matched.assign(m.first.back(), 0);
    if (only.empty() || m.matched.empty()) return m;
    // The smaller side is indexed and the other probes it; the answer is the same either way.
    if (m.matched.size() < only.size()) {
        // Both ends of every edge, as edge * 2 + end.
        std::vector<glm::dvec3> ends(2 * m.matched.size());
        for (size_t fi = 0; fi < faces.size(); ++fi) {
            const Face& f = faces[fi];
            const size_t n = f.v.size() / 3;
            for (size_t k = 0; k < n; ++k) {
                ends[2 * (m.first[fi] + k)] = fsVertex(f, k);
                ends[2 * (m.first[fi] + k) + 1] = fsVertex(f, (k + 1) % n);
            }
        }
        PointCells cells(LineEndIndex::kSameDistance);
        cells.reserve(ends.size());
        // A line whose first end lies outside the edges' box (widened past the 1 mm) cannot
        // match: most lines of a big drawing are skipped without a look-up.
        glm::dvec3 lo(INFINITY), hi(-INFINITY);
        for (size_t i = 0; i < ends.size(); ++i) {
            cells.add(ends[i], uint32_t(i));
            lo = glm::min(lo, ends[i]);
            hi = glm::max(hi, ends[i]);
        }
        lo -= glm::dvec3(0.002);
        hi += glm::dvec3(0.002);
        for (int32_t i : only) {
            if (i < 0 || size_t(i) >= lines.size()) continue;
            const glm::dvec3 a = lineEnd(lines[size_t(i)], 0), b = lineEnd(lines[size_t(i)], 1);
            // The negated form also drops a line whose first end is not a number.
            if (!(a.x >= lo.x && a.x <= hi.x && a.y >= lo.y && a.y <= hi.y && a.z >= lo.z && a.z <= hi.z))
                continue;
            cells.near(a, [&](uint32_t id) {
                // The two ends of an edge have neighbouring ids, and flipping the lowest bit goes
                // from one to the other: edge 5 has ends 10 and 11, and both give 5 when halved.
                // Since both ends are in the grid, probing with the line's first end covers either
                // direction.
                if (fsSame(ends[id], a) && fsSame(ends[id ^ 1u], b)) m.matched[id / 2] = 1;
            });
        }
    } else {
        // Holds just the lines in `only`, so an edge lying on some other line stays unmatched.
        const LineEndIndex index(lines, only);
        for (size_t fi = 0; fi < faces.size(); ++fi) {
            const Face& f = faces[fi];
            const size_t n = f.v.size() / 3;
            for (size_t k = 0; k < n; ++k)
                m.matched[m.first[fi] + k] =
                    index.hasSegment(fsVertex(f, k), fsVertex(f, (k + 1) % n)) ? 1 : 0;
        }
    }
    return m;
}

// Derives the face selection from the line selection: a face counts as selected when all its edges
// have a selected line on them. The old list is cleared first, so an empty line selection leaves
// no face selected.
void selectFacesOfSelectedLines(const VrShared& shared, DrawingSelection& sel) {
    sel.selectedFaces.clear();
    // The selected lines are read where they lie, with the three blocks held in their lock
    // order: a copy of a big selection would cost more than the look-ups.
    std::lock_guard<RankedMutex> gs(shared.selection.mutex);
    // The order is selection, lines, faces. Code that holds several of these locks at once must
    // take them in this order, or two threads could block each other.
    std::lock_guard<RankedMutex> gl(shared.lines.mutex);
    if (shared.selection.items.empty()) return;
    std::lock_guard<RankedMutex> g(shared.faces.mutex);
    const auto& faces = shared.faces.items;
    const FaceEdgeMatches m = faceEdgesOnLines(faces, shared.lines.items, shared.selection.items);
    for (size_t fi = 0; fi < faces.size(); ++fi) {
        // Without this test a face with no edges would pass the check below, having no edge that
        // fails it.
        if (m.first[fi + 1] - m.first[fi] < 3) continue;
        bool all = true;
        for (size_t e = m.first[fi]; e < m.first[fi + 1] && all; ++e) all = m.matched[e] != 0;
        if (all) sel.selectedFaces.push_back(int32_t(fi));
    }
}

// Takes the lines lock itself, so callers must not hold it. The result is ascending without
// repeats, which the binary search in toggleFaceSelection relies on.
std::vector<int32_t> linesOfFace(const VrShared& shared, const Face& face) {
    std::vector<int32_t> out;
    if (face.v.size() < 3) return out;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const LineEndIndex index(shared.lines.items);
    fsLinesOnFace(shared.lines.items, index, face, out);
    fsSortUnique(out);
    return out;
}

// A face is selected through its lines: mode 2 takes them out of the line selection, mode 0
// replaces the selection with them, and other modes add them.
bool toggleFaceSelection(VrShared& shared, DrawingSelection& sel, int32_t face, int mode) {
    if (face < 0) return false;
    Face f;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        if (size_t(face) >= shared.faces.items.size()) return false;
        // Works on a copy so that the faces lock is released before linesOfFace locks the lines;
        // holding both here would reverse the lock order used in selectFacesOfSelectedLines.
        f = shared.faces.items[size_t(face)];
    }
    const std::vector<int32_t> mine = linesOfFace(shared, f);
    {
        std::lock_guard<RankedMutex> g(shared.selection.mutex);
        auto& s = shared.selection.items;
        if (mode == 2) {
            s.erase(std::remove_if(s.begin(), s.end(),
                                   [&](int32_t i) { return std::binary_search(mine.begin(), mine.end(), i); }),
                    s.end());
        } else {
            if (mode == 0) s.clear();
            // Adds just the indices not yet present, as neighbouring faces share lines and a
            // repeated index would stand for the same line twice.
            for (int32_t i : mine)
                if (std::find(s.begin(), s.end(), i) == s.end()) s.push_back(i);
        }
    }
    sel.selectedVertices.clear();
    shared.selection.revision.fetch_add(1);
    shared.setStatus(std::string(mode == 2 ? "Deselected face (" : "Selected face (") + std::to_string(mine.size()) +
                     " lines)");
    return true;
}

// The nearer hit wins: a face at depth 2.0 beats a surface at 2.5, while equal depths go to the
// surface. If the face index no longer exists, toggleFaceSelection returns false and the click
// falls through to the surface, if one was hit.
bool faceOrSurfaceClick(VrShared& shared, DrawingSelection& sel, int32_t face, float faceDepth, int32_t surface,
                        float surfaceDepth, int mode) {
    if (face >= 0 && (surface < 0 || faceDepth < surfaceDepth) && toggleFaceSelection(shared, sel, face, mode)) {
        sel.selectedSurfaces.clear();
        sel.selectedSurfacePoints.clear();
        return true;
    }
    if (surface < 0) return false;
    // A plain click starts a new selection; the other modes leave the selected lines and the other
    // surfaces alone.
    if (mode == 0) {
        clearLineSelection(shared, sel);
        sel.selectedSurfaces.clear();
    }
    sel.selectedSurfacePoints.clear();
    auto& list = sel.selectedSurfaces;
    const auto at = std::find(list.begin(), list.end(), surface);
    if (mode == 2) {
        if (at != list.end()) list.erase(at);
        shared.setStatus("Deselected 3D surface");
    } else {
        if (at == list.end()) list.push_back(surface);
        shared.setStatus("Selected 3D surface -- click its points to edit");
    }
    return true;
}

// Points are held as (surface, point) pairs because a point number has a meaning only within its
// surface. A pair already in the list is not added again.
void selectSurfacePointPair(DrawingSelection& sel, int32_t surface, int32_t point, int mode) {
    auto& list = sel.selectedSurfacePoints;
    if (mode == 0) list.clear();
    const std::pair<int32_t, int32_t> p(surface, point);
    const auto at = std::find(list.begin(), list.end(), p);
    if (mode == 2) {
        if (at != list.end()) list.erase(at);
    } else if (at == list.end()) {
        list.push_back(p);
    }
}

// With keepLines the faces go alone as one faces record. Otherwise their lines go too, except
// those shared with a face that stays, and both changes are joined into one undo step where
// possible.
void deleteSelectedFaces(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, const glm::dvec3& origin,
                         double surfaceSpacing, bool keepLines) {
    if (sel.selectedFaces.empty()) return;
    // Taken before anything changes: it is the undo state, and below it also tells which lines
    // bound which face.
    std::vector<Face> facesBefore = snapshotFaces(shared);
    if (keepLines) {
        {
            std::lock_guard<RankedMutex> g(shared.faces.mutex);
            std::vector<int32_t> selection = sel.selectedFaces;
            FaceOpParams p;
            p.op = 0;
            if (applyFaceOp(shared.faces.items, selection, p)) shared.faces.revision.fetch_add(1);
        }
        pushFacesUndo(u, shared, std::move(facesBefore));
        shared.setStatus("Face(s) deleted, lines kept");
        sel.selectedFaces.clear();
        clearLineSelection(shared, sel);
        return;
    }
    // The lines of the chosen faces, less those that also bound a face that stays.
    std::vector<char> chosen(facesBefore.size(), 0);
    // Stale indices outside the list are skipped, and a repeated one just sets the same mark
    // again.
    for (int32_t i : sel.selectedFaces)
        if (i >= 0 && size_t(i) < chosen.size()) chosen[size_t(i)] = 1;
    std::vector<int32_t> doomed, kept;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const LineEndIndex index(shared.lines.items);
        for (size_t fi = 0; fi < facesBefore.size(); ++fi)
            fsLinesOnFace(shared.lines.items, index, facesBefore[fi], chosen[fi] ? doomed : kept);
    }
    fsSortUnique(doomed);
    fsSortUnique(kept);
    std::vector<int32_t> lines;
    std::set_difference(doomed.begin(), doomed.end(), kept.begin(), kept.end(), std::back_inserter(lines));
    // The faces go first, so that the line deletion finds none of them.
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        std::vector<int32_t> selection = sel.selectedFaces;
        FaceOpParams p;
        p.op = 0;
        if (applyFaceOp(shared.faces.items, selection, p)) shared.faces.revision.fetch_add(1);
    }
    // The indices refer to the list as it was before the deletion and would now point at other
    // faces.
    sel.selectedFaces.clear();
    sel.selectedVertices.clear();
    // The line deletion works on the current line selection, so the lines found must become that
    // selection first.
    shared.selection.replace(lines);
    // Read before the deletion, so that a changed value afterwards shows that lines really went
    // and a line record may exist.
    const uint64_t linesRev = shared.lines.revision.load();
    if (!lines.empty()) runLineOp(u, shared, sel, origin, surfaceSpacing, kLineOpDelete);
    // One step: the line deletion's record (the newest, when the lines changed on the desktop)
    // takes the faces as they were before this call.
    const bool linesWent = shared.lines.revision.load() != linesRev;
    // All the conditions are needed before touching the newest record; otherwise it could belong
    // to an earlier action and would be given the wrong faces. When one fails, the faces get a
    // record of their own.
    if (linesWent && !shared.running.load() && !u.undoStack.empty() && u.undoStack.back().kind == kUndoLines) {
        UndoRecord& r = u.undoStack.back();
        r.withFaces = 1;
        // Replaces the record's starting state with the snapshot from the top of the method, so
        // one undo brings back faces and lines together. The after state is read now, when both
        // deletions are done.
        r.facesBefore = std::move(facesBefore);
        r.facesAfter = snapshotFaces(shared);
    } else {
        pushFacesUndo(u, shared, std::move(facesBefore));
    }
    shared.setStatus("Face(s) and their lines deleted");
}

}  // namespace tolm
