// Grab, rotate and extrude of the drawing's selection: what they take hold of at the start, how
// the grabbed and attached ends and the faces at them move, and the commit or cancel. Faces
// follow from the copy taken at the start every frame, so they never drift.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "common/large_pages.h"
#include "drawing/draw_constraints.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/face_loops.h"
#include "drawing/gestures.h"
#include "drawing/line_end_index.h"
#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

glm::dvec3 grEnd(const LineSeg& l, int end) {
    return end == 0 ? toVec(l.a) : toVec(l.b);
}
// The pointer leads into the line's own three coordinates, so it holds only while the line list is
// neither resized nor unlocked.
double* grEndPtr(LineSeg& l, int end) {
    return end == 0 ? l.a : l.b;
}

// Both revisions must match: a gesture writes lines and faces as a pair, and a change to either
// list makes its stored indices and start copies stale.
bool grListsUnchanged(const VrShared& shared, const GrabState& g) {
    return shared.lines.revision.load() == g.linesRev && shared.faces.revision.load() == g.facesRev;
}

// Call this after the gesture's own writes have bumped the revisions. Taken earlier, the next
// check would mistake those writes for someone else's and end the gesture.
void grRemember(const VrShared& shared, GrabState& g) {
    g.linesRev = shared.lines.revision.load();
    g.facesRev = shared.faces.revision.load();
}

// The ends grabbed so far, one flag per line * 2 + end, so that a long selection is not scanned
// per end.
struct GrSeen {
    std::vector<char> flags;
    bool insert(size_t key) {
        if (key >= flags.size()) flags.resize(std::max(key + 1, flags.size() * 2), 0);
        if (flags[key]) return false;
        flags[key] = 1;
        return true;
    }
};

// Appends to ends and start together, so index i means the same end in both. Indices past the list
// (a selection may be out of date) and ends already grabbed are skipped, so an end is moved once
// however often it was selected.
void grGrabEnd(GrabState& g, GrSeen& seen, const std::vector<LineSeg>& lines, int32_t line, int32_t end) {
    if (line < 0 || size_t(line) >= lines.size()) return;
    if (!seen.insert(size_t(line) * 2 + size_t(end))) return;
    const std::pair<int32_t, int32_t> e(line, end);
    g.ends.push_back(e);
    g.start.push_back(grEnd(lines[size_t(line)], end));
}

// Finds the ends of other lines that touch a grabbed end, so that connected lines stay connected.
// Needs ends and start filled, and the caller holding the lines lock.
void grAttach(GrabState& g, const std::vector<LineSeg>& lines) {
    std::vector<int32_t> idx;
    for (const auto& e : g.ends) idx.push_back(e.first);
    // A line with one grabbed end counts as listed here, so its other end is never attached and
    // stays where it is.
    g.attached = linesTouchingSelection(lines, idx, g.start);
    g.attachedSource.clear();
    for (const auto& a : g.attached) {
        const glm::dvec3 p = grEnd(lines[size_t(a.first)], a.second);
        double best = 1e300;
        uint64_t bi = 0;
        // Each attached end follows its nearest grabbed start, stored as an index into start. On a
        // tie the lower index wins, because the comparison is strict.
        for (size_t i = 0; i < g.start.size(); ++i) {
            const glm::dvec3 d = g.start[i] - p;
            const double d2 = glm::dot(d, d);
            if (d2 < best) {
                best = d2;
                bi = i;
            }
        }
        g.attachedSource.push_back(bi);
    }
}

// How far the first grabbed end has moved from its start; d is left alone when that end's line
// is gone.
void grFirstEndMoved(const std::vector<LineSeg>& lines, const GrabState& g, glm::dvec3* d) {
    // A grab or rotate has ends; an extrude has none and is measured on its first new line
    // instead: end a of the first copy against the line it was copied from or, with vertices
    // extruded and nothing copied, end b of the first joining line against its base.
    if (!g.ends.empty() && !g.start.empty()) {
        const auto& e = g.ends[0];
        if (e.first >= 0 && size_t(e.first) < lines.size()) *d = grEnd(lines[size_t(e.first)], e.second) - g.start[0];
    } else if (!g.copiedFrom.empty()) {
        const int32_t i = g.copiedFrom[0];
        if (i >= 0 && size_t(i) < lines.size() && g.linesKept < lines.size())
            *d = grEnd(lines[g.linesKept], 0) - grEnd(lines[size_t(i)], 0);
    } else if (!g.joinBases.empty() && g.linesKept < lines.size()) {
        *d = grEnd(lines[g.linesKept], 1) - g.joinBases[0];
    }
}

// Takes the depth of the anchor in the view, so the anchor must be set first. When the anchor
// cannot be projected, the orbit distance stands in.
void grPickDepth(GrabState& g, const GestureView& gv) {
    float w = 0.0f;
    glm::vec2 px;
    g.pickDepth = projectWorld(gv.dv, g.anchor, &px, &w) ? w : gv.orbitDistance;
}

// Clears what an earlier gesture may have left in the state. The copies of the lists, the saved
// selection and gestureLines are not touched here; the two begin functions fill those themselves.
void grStartCommon(GrabState& g) {
    g.linesKept = 0;
    g.ends.clear();
    g.start.clear();
    g.copiedFrom.clear();
    g.joinBases.clear();
    g.attached.clear();
    g.attachedSource.clear();
    g.typed.clear();
    g.rotateTyped.clear();
    g.typedSign = 1;
    g.vertexMode = false;
    g.snapKind = -1;
    g.capFaces.clear();
    g.sideEdges.clear();
    g.sprouts.clear();
    g.offset = glm::dvec3(0.0);
    g.baseOffset = glm::dvec3(0.0);
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> linesTouchingSelection(const std::vector<LineSeg>& lines,
                                                                const std::vector<int32_t>& indices,
                                                                const std::vector<glm::dvec3>& positions) {
    // Flags per line and a grid of 1 mm cells over the positions keep this near linear, instead of
    // comparing every line end with every position.
    std::vector<char> marked(lines.size(), 0);
    for (int32_t i : indices)
        if (i >= 0 && size_t(i) < lines.size()) marked[size_t(i)] = 1;
    PointCells cells(0.001);
    for (size_t i = 0; i < positions.size(); ++i) cells.add(positions[i], uint32_t(i));
    std::vector<std::pair<int32_t, int32_t>> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (marked[i]) continue;
        // The ends are tested separately, so a line touching at both gives two entries. The result
        // is ascending by line, with end a before end b.
        for (int e = 0; e < 2; ++e) {
            const glm::dvec3 p = grEnd(lines[i], e);
            bool at = false;
            cells.near(p, [&](uint32_t k) { at = at || samePoint(p, positions[k]); });
            if (at) out.emplace_back(int32_t(i), e);
        }
    }
    return out;
}

// True when every edge of the face, the closing one included, has a segment whose two ends lie
// within tol of the edge's ends, in either direction. A ring of fewer than three points is never
// covered.
bool faceEdgesInSegments(const Face& f, const std::vector<Seg3d>& segments, double tol) {
    const std::vector<glm::dvec3> ring = faceRing(f);
    if (ring.size() < 3) return false;
    const double t2 = tol * tol;
    auto near = [&](const glm::dvec3& p, const double q[3]) {
        const glm::dvec3 d = p - toVec(q);
        return glm::dot(d, d) <= t2;
    };
    for (size_t i = 0; i < ring.size(); ++i) {
        const glm::dvec3& p = ring[i];
        const glm::dvec3& q = ring[(i + 1) % ring.size()];
        bool found = false;
        for (const Seg3d& s : segments)
            if ((near(p, s.a) && near(q, s.b)) || (near(p, s.b) && near(q, s.a))) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

// Appends the faces of an extrude by d and returns how many were added. A square cap gives five:
// the moved cap and four sides; the original cap is not added again. caps must not be the faces
// list itself, since appending could move its storage during the loop.
int32_t extrudeFaces(std::vector<Face>& faces, const std::vector<Face>& caps, const std::vector<LineSeg>& sideEdges,
                     const glm::dvec3& d) {
    // d is compared by its square, so 1e-14 means a length of 1e-7. Anything shorter would give
    // side faces without area.
    if ((caps.empty() && sideEdges.empty()) || glm::dot(d, d) < 1e-14) return 0;
    int32_t count = 0;
    for (const LineSeg& e : sideEdges) {
        // The quad runs along the base edge and back along the moved one: a, b, b + d, a + d.
        const glm::dvec3 a = toVec(e.a), b = toVec(e.b);
        faces.push_back(makeFace({a, b, b + d, a + d}, e.rgba, e.layer));
        ++count;
    }
    for (const Face& cap : caps) {
        const std::vector<glm::dvec3> ring = faceRing(cap);
        if (ring.size() < 3) continue;
        std::vector<glm::dvec3> moved;
        for (const glm::dvec3& p : ring) moved.push_back(p + d);
        const std::string layer = fixedText(cap.layer);
        faces.push_back(makeFace(moved, cap.rgba, layer.c_str()));
        ++count;
        for (size_t i = 0; i < ring.size(); ++i) {
            const glm::dvec3& a = ring[i];
            const glm::dvec3& b = ring[(i + 1) % ring.size()];
            faces.push_back(makeFace({a, b, b + d, a + d}, cap.rgba, layer.c_str()));
            ++count;
        }
    }
    return count;
}

// The normal of the first cap, else the work plane's third axis when the plane is on, else Z. A
// normal or axis of near zero length falls through to the next choice, as normalizing it would
// give NaN.
glm::dvec3 extrudeDirection(const VrShared& shared, const GrabState& g) {
    if (!g.capFaces.empty()) {
        const glm::dvec3 n = toVec(g.capFaces[0].n);
        if (glm::length(n) > 1e-9) return glm::normalize(n);
    }
    if (shared.workPlaneOn.load()) {
        const glm::dvec3 n = workPlaneAxis(shared, 2);
        if (glm::length(n) > 1e-9) return glm::normalize(n);
    }
    return glm::dvec3(0, 0, 1);
}

bool beginLineGrab(VrShared& shared, DrawingSelection& sel, GrabState& g, const GestureView& gv, bool copy,
                   float mx, float my) {
    grStartCommon(g);
    g.extrude = copy;
    g.rotate = false;
    g.facesBefore = snapshotFaces(shared);
    // An extrude leaves the lines it starts from as they are: no copy of them is needed.
    std::vector<LineSeg> linesBefore;
    if (!copy) linesBefore = snapshotLines(shared);
    // An extrude takes the selection over when it replaces it, below.
    if (copy)
        g.savedSelection.clear();
    else
        g.savedSelection = shared.selection.copy();
    g.savedVertices = sel.selectedVertices;
    std::vector<int32_t> newSelection;
    std::vector<std::pair<int32_t, int32_t>> newVertices;
    GrSeen seen;
    {
        // The locks are taken in the order selection, lines and, for an extrude, faces. The
        // selection stays locked so that its indices and the lines they point to are read
        // together.
        std::lock_guard<RankedMutex> gs(shared.selection.mutex);
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        auto& lines = shared.lines.items;
        const auto& selected = shared.selection.items;
        if (!copy) {
            // Selected vertices take precedence: with any present, the selected lines are ignored
            // and only those ends move.
            if (sel.selectedVertices.empty()) {
                for (int32_t i : selected) {
                    grGrabEnd(g, seen, lines, i, 0);
                    grGrabEnd(g, seen, lines, i, 1);
                }
            } else {
                g.vertexMode = true;
                for (const auto& v : sel.selectedVertices) grGrabEnd(g, seen, lines, v.first, v.second);
            }
            if (g.ends.empty()) return false;
            grAttach(g, lines);
        } else {
            // Caps and side edges, from the selected lines only.
            std::vector<int32_t> toCopy;
            // With vertices selected toCopy stays empty, so there are no copies, caps or side
            // edges, only one joining line per distinct vertex.
            if (sel.selectedVertices.empty()) {
                toCopy.reserve(selected.size());
                for (int32_t i : selected)
                    if (i >= 0 && size_t(i) < lines.size()) toCopy.push_back(i);
            }
            std::unique_lock<RankedMutex> gf(shared.faces.mutex);
            const auto& faces = shared.faces.items;
            // Without faces there are no caps or side edges to find.
            if (!toCopy.empty() && !faces.empty()) {
                // Indices of the selected lines (where they lie) and of the faces' edges: caps
                // and side edges are found by look-ups, not by scanning every face per line.
                const LineEndIndex selIndex(lines, toCopy);
                std::vector<LineSeg> faceEdges, capEdges;
                std::vector<int32_t> edgeFace;
                for (size_t fi = 0; fi < faces.size(); ++fi) {
                    const std::vector<glm::dvec3> ring = faceRing(faces[fi]);
                    // A face is a cap when it has at least three edges and each lies on a selected
                    // line. The loop still runs to the end after a miss, because faceEdges needs
                    // the edges of every face for the owner look-up below.
                    bool cap = ring.size() >= 3;
                    for (size_t i = 0; i < ring.size(); ++i) {
                        LineSeg e;
                        fromVec(e.a, ring[i]);
                        fromVec(e.b, ring[(i + 1) % ring.size()]);
                        faceEdges.push_back(e);
                        edgeFace.push_back(int32_t(fi));
                        cap = cap && selIndex.hasSegment(ring[i], ring[(i + 1) % ring.size()]);
                    }
                    if (!cap) continue;
                    g.capFaces.push_back(faces[fi]);
                    // The edges of this face are the last ring.size() entries of faceEdges, as
                    // they were just appended.
                    for (size_t i = 0; i < ring.size(); ++i)
                        capEdges.push_back(faceEdges[faceEdges.size() - ring.size() + i]);
                }
                const LineEndIndex capIndex(capEdges), edgeIndex(faceEdges);
                for (int32_t li : toCopy) {
                    const LineSeg& sg = lines[size_t(li)];
                    const glm::dvec3 a = toVec(sg.a), b = toVec(sg.b);
                    // extrudeFaces already raises a side face on each edge of a cap; listing the
                    // line as a side edge too would put a second face in the same place.
                    if (capIndex.hasSegment(a, b)) continue;
                    // The first face (in list order) with the segment as an edge.
                    int32_t owner = -1;
                    // An id is twice the edge index plus the end. For id 7, end 1 of edge 3 lies
                    // at a, so end 0 of that edge is compared with b. The look-up follows
                    // positions, not face order, hence the smallest face index is kept.
                    edgeIndex.forEachNear(a, [&](int id) {
                        const glm::dvec3 d = lineEnd(faceEdges[size_t(id / 2)], 1 - id % 2) - b;
                        if (glm::dot(d, d) > LineEndIndex::kSame2) return;
                        const int32_t fi = edgeFace[size_t(id / 2)];
                        if (owner < 0 || fi < owner) owner = fi;
                    });
                    if (owner < 0) continue;
                    const Face& f = faces[size_t(owner)];
                    // The side edge takes its colour and layer from the face, not from the line.
                    // It is a full copy, so it stays valid once the faces are unlocked.
                    LineSeg e;
                    std::copy(sg.a, sg.a + 3, e.a);
                    std::copy(sg.b, sg.b + 3, e.b);
                    std::copy(f.rgba, f.rgba + 4, e.rgba);
                    setFixedText(e.layer, fixedText(f.layer));
                    g.sideEdges.push_back(e);
                }
            }
            gf.unlock();
            // At most this many positions: an end equal to the one before it (lines of a chain,
            // in order) is never a new one.
            size_t most = sel.selectedVertices.size();
            // For a chain A-B, B-C, C-D the six ends count as four. The comparison is exact, so
            // ends that merely lie close together raise the bound but never make it too small.
            if (sel.selectedVertices.empty()) {
                const double* prev = nullptr;
                for (int32_t i : toCopy)
                    for (const double* e : {lines[size_t(i)].a, lines[size_t(i)].b}) {
                        if (!prev || !std::equal(e, e + 3, prev)) ++most;
                        prev = e;
                    }
            }
            // Ends within 1 mm of each other share one position, so a corner where two lines meet
            // gets one joining line instead of two.
            DistinctPoints distinct(0.001, most);
            auto addPos = [&](const glm::dvec3& p) { distinct.add(p, samePoint); };
            int32_t templ = -1;
            if (sel.selectedVertices.empty()) {
                for (int32_t i : toCopy) {
                    addPos(toVec(lines[size_t(i)].a));
                    addPos(toVec(lines[size_t(i)].b));
                }
                // The first line taken is the pattern for the joining lines, which keep everything
                // of it except the coordinates.
                if (!toCopy.empty()) templ = toCopy[0];
            } else {
                g.vertexMode = true;
                for (const auto& v : sel.selectedVertices) {
                    if (v.first < 0 || size_t(v.first) >= lines.size()) continue;
                    addPos(grEnd(lines[size_t(v.first)], v.second));
                    if (templ < 0) templ = v.first;
                }
            }
            // Nothing valid was selected. This returns before the lines or the selection have been
            // changed.
            if (distinct.points().empty()) return false;
            g.joinBases = distinct.take();
            const std::vector<glm::dvec3>& positions = g.joinBases;
            g.linesKept = lines.size();
            // Large drawings grow by tens of megabytes here; fresh small pages were most of the cost.
            reserveOnLargePages(lines, lines.size() + toCopy.size() + positions.size());
            newSelection.reserve(toCopy.size());
            // The grabbed ends are the new lines' (see copiedFrom): none is listed one by one.
            for (int32_t i : toCopy) {
                lines.push_back(lines[size_t(i)]);
                newSelection.push_back(int32_t(lines.size() - 1));
            }
            LineSeg tmpl = templ >= 0 ? lines[size_t(templ)] : LineSeg();
            for (const glm::dvec3& p : positions) {
                LineSeg j = tmpl;
                // Both ends start on the base, so the line has no length until moveGrabbed moves
                // its end b.
                fromVec(j.a, p);
                fromVec(j.b, p);
                lines.push_back(j);
                const int32_t ni = int32_t(lines.size() - 1);
                // Only extruded vertices make sprouts, which the commit hands to extendBreakLines.
                // The moving end of each becomes the new vertex selection, so another extrude
                // carries on from there.
                if (g.vertexMode) {
                    g.sprouts.emplace_back(ni, p);
                    newVertices.emplace_back(ni, 1);
                }
            }
            // The old selection is kept for a cancel, and the copies become the selection.
            g.savedSelection = std::move(shared.selection.items);
            shared.selection.items = std::move(newSelection);
            shared.selectedLineCount.store(int32_t(shared.selection.items.size()));
            g.copiedFrom = std::move(toCopy);
        }
        // An extrude moves ends of its new lines only, the list's tail from linesKept on.
        g.gestureLines.clear();
        if (!copy) {
            g.gestureLines.reserve(g.ends.size());
            for (const auto& e : g.ends) g.gestureLines.push_back(e.first);
        }
    }
    if (copy) {
        shared.lines.revision.fetch_add(1);
        sel.selectedVertices = newVertices;
        shared.selection.revision.fetch_add(1);
    }
    glm::dvec3 sum(0.0);
    // forEachGrabStart locks the lines itself, so this has to come after the block above has
    // released them. The count cannot be zero, because both branches returned early when they
    // found nothing.
    forEachGrabStart(shared, g, [&](const glm::dvec3& p) { sum += p; });
    g.anchor = sum / double(grabStartCount(g));
    grPickDepth(g, gv);
    g.linesBefore = std::move(linesBefore);
    // An extrude has already appended its lines, so a cancel must remove them even if the mouse
    // never moved.
    g.changed = copy;
    g.axisLock = -1;
    anchorGrabDrag(shared, gv, g, mx, my, glm::dvec3(0.0));
    g.active = true;
    // Comes last, after the extrude's own bump of the line revision.
    grRemember(shared, g);
    return true;
}

bool beginRotate(VrShared& shared, DrawingSelection& sel, GrabState& g, const GestureView& gv) {
    grStartCommon(g);
    g.extrude = false;
    g.rotateTypedSign = 1;
    g.facesBefore = snapshotFaces(shared);
    std::vector<LineSeg> linesBefore = snapshotLines(shared);
    g.savedSelection = shared.selection.copy();
    g.savedVertices = sel.selectedVertices;
    bool pivotFound = false;
    glm::dvec3 pivot(0.0);
    GrSeen seen;
    {
        std::lock_guard<RankedMutex> gs(shared.selection.mutex);
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        // Unlike a grab, a rotate takes the selected lines and the selected vertices together;
        // seen drops the ends that occur in both.
        for (int32_t i : shared.selection.items) {
            grGrabEnd(g, seen, lines, i, 0);
            grGrabEnd(g, seen, lines, i, 1);
        }
        for (const auto& v : sel.selectedVertices) grGrabEnd(g, seen, lines, v.first, v.second);
        if (g.ends.empty()) return false;
        // The vertex selected last is the pivot. It is grabbed as well, but a rotation about
        // itself leaves it in place.
        if (!sel.selectedVertices.empty()) {
            const auto& last = sel.selectedVertices.back();
            if (last.first >= 0 && size_t(last.first) < lines.size()) {
                pivot = grEnd(lines[size_t(last.first)], last.second);
                pivotFound = true;
            }
        }
        grAttach(g, lines);
        g.gestureLines.clear();
        for (const auto& e : g.ends) g.gestureLines.push_back(e.first);
    }
    if (!pivotFound) {
        // The pivot is the mean over the grabbed ends, so a shared corner counts once per line.
        // Lines (0,0)-(2,0) and (2,0)-(2,3) give (1.5, 0.75).
        for (const glm::dvec3& p : g.start) pivot += p;
        pivot /= double(g.start.size());
    }
    g.rotatePivot = g.anchor = pivot;
    grPickDepth(g, gv);
    g.linesBefore = std::move(linesBefore);
    // Nothing has moved yet: ending the gesture now writes nothing and adds no undo step.
    g.changed = false;
    g.axisLock = -1;
    g.rotateAxis = 2;
    g.rotateAngle = 0.0;
    g.rotateTurned = 0.0;
    g.rotateStarted = false;
    g.rotate = true;
    g.active = true;
    grRemember(shared, g);
    return true;
}

// The offset is the whole way from the start, not a step since the last frame. An end that began
// at x = 1 and gets offsets 2 and then 3 finishes at 4, not 6.
bool moveGrabbed(VrShared& shared, GrabState& g, const glm::dvec3& offset) {
    if (shared.lines.revision.load() != g.linesRev) return false;
    {
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        auto& lines = shared.lines.items;
        // An extrude's new lines: the copies, then the joining lines.
        size_t ni = g.linesKept;
        // The copied line itself never moves and so serves as the start of its copy. ni advances
        // even when a line is skipped, which keeps the later new lines paired with their sources.
        for (int32_t i : g.copiedFrom) {
            if (i >= 0 && size_t(i) < lines.size() && ni < lines.size()) {
                const glm::dvec3 a = grEnd(lines[size_t(i)], 0), b = grEnd(lines[size_t(i)], 1);
                fromVec(lines[ni].a, a + offset);
                fromVec(lines[ni].b, b + offset);
            }
            ++ni;
        }
        for (const glm::dvec3& p : g.joinBases) {
            // Only end b moves; end a stays on the base and ties the extruded copy to the
            // original.
            if (ni < lines.size()) fromVec(lines[ni].b, p + offset);
            ++ni;
        }
        for (size_t i = 0; i < g.ends.size() && i < g.start.size(); ++i) {
            const auto& e = g.ends[i];
            if (e.first >= 0 && size_t(e.first) < lines.size())
                fromVec(grEndPtr(lines[size_t(e.first)], e.second), g.start[i] + offset);
        }
        // An attached end is put exactly on its source's new position, which also closes the gap
        // of up to 1 mm it had at the start.
        for (size_t i = 0; i < g.attached.size(); ++i) {
            const auto& a = g.attached[i];
            if (a.first < 0 || size_t(a.first) >= lines.size() || g.start.empty()) continue;
            const uint64_t src = i < g.attachedSource.size() && g.attachedSource[i] < g.start.size()
                                     ? g.attachedSource[i]
                                     : 0;
            fromVec(grEndPtr(lines[size_t(a.first)], a.second), g.start[src] + offset);
        }
    }
    // The new revision is stored at once, so the next frame recognises this write as the gesture's
    // own.
    shared.lines.revision.fetch_add(1);
    g.linesRev = shared.lines.revision.load();
    g.changed = true;
    g.offset = offset;
    return true;
}

// Like moveGrabbed, but with a finished position for each grabbed end, as a rotation needs.
// Attached ends take the position of their source.
bool setGrabbedVertices(VrShared& shared, GrabState& g, const std::vector<glm::dvec3>& positions) {
    if (shared.lines.revision.load() != g.linesRev) return false;
    // A list of the wrong length is ignored. True here means only that the drawing did not change
    // elsewhere, not that something was written.
    if (positions.size() != g.ends.size()) return true;
    {
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        auto& lines = shared.lines.items;
        for (size_t i = 0; i < g.ends.size(); ++i) {
            const auto& e = g.ends[i];
            if (e.first >= 0 && size_t(e.first) < lines.size())
                fromVec(grEndPtr(lines[size_t(e.first)], e.second), positions[i]);
        }
        for (size_t i = 0; i < g.attached.size(); ++i) {
            const auto& a = g.attached[i];
            if (a.first < 0 || size_t(a.first) >= lines.size()) continue;
            const uint64_t src =
                i < g.attachedSource.size() && g.attachedSource[i] < positions.size() ? g.attachedSource[i] : 0;
            fromVec(grEndPtr(lines[size_t(a.first)], a.second), positions[src]);
        }
    }
    shared.lines.revision.fetch_add(1);
    g.linesRev = shared.lines.revision.load();
    g.changed = true;
    return true;
}

bool facesFollowPoints(VrShared& shared, GrabState& g, const std::vector<glm::dvec3>& positions) {
    if (g.facesBefore.empty() || g.start.empty() || positions.size() != g.start.size()) return true;
    if (shared.faces.revision.load() != g.facesRev) return false;
    {
        std::lock_guard<RankedMutex> gf(shared.faces.mutex);
        // The start copy goes back first because vertices are found by their start positions:
        // after one frame's move they would no longer lie within 1 mm of g.start.
        shared.faces.items = g.facesBefore;
        followMovedVertices(shared.faces.items, g.start, positions, 0.001);
    }
    shared.faces.revision.fetch_add(1);
    g.facesRev = shared.faces.revision.load();
    return true;
}

bool facesFollowOffset(VrShared& shared, GrabState& g, const glm::dvec3& offset) {
    // The faces an extrude starts from stay where they are; finishGrab adds the new ones at the
    // commit.
    if (g.extrude) return true;
    std::vector<glm::dvec3> moved = g.start;
    for (glm::dvec3& p : moved) p += offset;
    return facesFollowPoints(shared, g, moved);
}

// degrees is the total angle, applied to the starts and not to the current points. About a pivot
// at (1,0,0) with Z as the axis, 90 degrees takes (3,0,0) to (1,2,0).
std::vector<glm::dvec3> rotatedGrabPoints(const VrShared& shared, const GrabState& g, double degrees) {
    const int k = std::clamp(int(g.rotateAxis), 0, 2);
    const glm::dvec3 axis = workPlaneAxis(shared, k);
    // Read from right to left: bring the pivot to the origin, turn, and bring it back. The factor
    // is pi / 180.
    const glm::dmat4 m = glm::translate(glm::dmat4(1.0), g.rotatePivot) *
                         glm::rotate(glm::dmat4(1.0), degrees * 0.017453292519943295, axis) *
                         glm::translate(glm::dmat4(1.0), -g.rotatePivot);
    std::vector<glm::dvec3> out;
    out.reserve(g.start.size());
    for (const glm::dvec3& p : g.start) out.push_back(glm::dvec3(m * glm::dvec4(p, 1.0)));
    return out;
}

// Resets everything but pickDepth and drops the copies of the lists, so whatever is still needed
// from the state must be taken out before.
void abandonGrab(GrabState& g) {
    const float depth = g.pickDepth;
    g = GrabState();
    g.pickDepth = depth;
}

std::string finishGrab(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, GrabState& g, bool commit,
                       const SurfaceLinks& links) {
    // Checked before anything is written: the stored copies and indices fit only the lists the
    // gesture left, and restoring them would wipe out the other change.
    if (!grListsUnchanged(shared, g)) {
        abandonGrab(g);
        return kGestureChangedElsewhere;
    }
    // An extrude dropped where it began would leave copies and zero-length lines: a cancel.
    if (commit && g.extrude && grabStartCount(g) > 0) {
        glm::dvec3 d(0.0);
        {
            std::lock_guard<RankedMutex> gl(shared.lines.mutex);
            grFirstEndMoved(shared.lines.items, g, &d);
        }
        // This is the same limit as in extrudeFaces, so an extrude that passes here does get its
        // faces.
        if (glm::dot(d, d) < 1e-14) commit = false;
    }
    std::string status;
    if (!commit && g.changed) {
        if (g.extrude) {
            // The lists are as the extrude left them (checked above): its lines are the tail.
            shared.lines.edit([&](std::vector<LineSeg>& lines) { lines.resize(std::min(lines.size(), g.linesKept)); });
        } else {
            shared.lines.replace(g.linesBefore);
        }
        shared.faces.replace(g.facesBefore);
        if (g.extrude) {
            // The count of selected lines is stored inside the edit, together with the list it
            // describes. A grab or rotate never replaced the selection, so only an extrude has to
            // restore it.
            shared.selection.edit([&](std::vector<int32_t>& s) {
                s = g.savedSelection;
                shared.selectedLineCount.store(int32_t(s.size()));
            });
            sel.selectedVertices = g.savedVertices;
        }
    } else if (commit && g.changed) {
        std::vector<Face> facesBefore = std::move(g.facesBefore);
        // The surfaces are copied only when a link below may change them.
        const bool surfacesMayChange =
            g.extrude ? !g.sprouts.empty() && bool(links.extendBreakLines) : bool(links.followBreakLines);
        SurfacesSnapshot surf;
        // Must come before the links run, because it holds the surfaces and the revision that the
        // undo step is compared with.
        if (surfacesMayChange) surf = snapshotSurfacesRev(shared);
        {
            std::lock_guard<RankedMutex> gf(shared.faces.mutex);
            // The shared faces already follow the last frame. They go back to the start so that
            // the final move or the extrude is applied once, to the same state the undo step
            // keeps.
            shared.faces.items = facesBefore;
        }
        if (g.extrude) {
            glm::dvec3 d(0.0);
            std::vector<Seg3d> sprouts;
            {
                std::lock_guard<RankedMutex> gl(shared.lines.mutex);
                const auto& lines = shared.lines.items;
                // One offset serves the whole extrude, read back from the first new line as it now
                // lies.
                grFirstEndMoved(lines, g, &d);
                for (const auto& s : g.sprouts) {
                    if (s.first < 0 || size_t(s.first) >= lines.size()) continue;
                    Seg3d seg;
                    fromVec(seg.a, s.second);
                    std::copy(lines[size_t(s.first)].b, lines[size_t(s.first)].b + 3, seg.b);
                    sprouts.push_back(seg);
                }
            }
            {
                std::lock_guard<RankedMutex> gf(shared.faces.mutex);
                extrudeFaces(shared.faces.items, g.capFaces, g.sideEdges, d);
            }
            // The link is called after the lines and faces locks are released, as is
            // followBreakLines below.
            if (!sprouts.empty() && links.extendBreakLines) links.extendBreakLines(sprouts);
        } else {
            std::vector<glm::dvec3> from, to;
            {
                std::lock_guard<RankedMutex> gl(shared.lines.mutex);
                const auto& lines = shared.lines.items;
                // Each target is read back from the line, so this works alike for a move and a
                // rotation. Ends whose line is gone are left out of both lists, which keeps from
                // and to paired.
                for (size_t i = 0; i < g.ends.size() && i < g.start.size(); ++i) {
                    const auto& e = g.ends[i];
                    if (e.first < 0 || size_t(e.first) >= lines.size()) continue;
                    from.push_back(g.start[i]);
                    to.push_back(grEnd(lines[size_t(e.first)], e.second));
                }
            }
            {
                std::lock_guard<RankedMutex> gf(shared.faces.mutex);
                followMovedVertices(shared.faces.items, from, to, 0.001);
            }
            if (links.followBreakLines && !from.empty()) links.followBreakLines(from, to);
        }
        shared.faces.revision.fetch_add(1);
        // The undo step carries surfaces only when a link really changed them; otherwise the
        // snapshot is dropped.
        const bool surfacesChanged = surfacesMayChange && shared.surfaces.revision.load() != surf.revision;
        std::optional<std::vector<Surface3D>> surfacesBefore;
        if (surfacesChanged) surfacesBefore = std::move(surf.surfaces);
        // An extrude only appended lines: its step keeps those, not the list twice over.
        if (g.extrude)
            pushAppendedLinesFacesUndo(u, shared, g.linesKept, std::move(facesBefore), std::move(surfacesBefore));
        else
            pushLinesFacesUndo(u, shared, std::move(g.linesBefore), std::move(facesBefore), std::move(surfacesBefore));
    }
    // A committed grab or extrude returns an empty text. The mode is read here because abandonGrab
    // clears it.
    if (!commit) status = g.rotate ? "Rotate: cancelled" : "Reposition: cancelled";
    else if (g.rotate) status = "Rotate: set";
    abandonGrab(g);
    return status;
}

}  // namespace tolm
