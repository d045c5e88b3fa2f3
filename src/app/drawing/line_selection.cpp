// Line ends are found through the end index, so the connected set and the loop walk stay linear
// on long chains instead of testing every pair of lines.
#include "drawing/line_selection.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "drawing/line_end_index.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Turns clicks, searches and polygons into changes of two selections: line indices in the shared
// state and (line, end) pairs held by the view. A line selected whole makes the entries at its end
// points redundant, so those are dropped, and a line with both ends picked is promoted to the line
// selection. Stored indices are checked before they are used to read a line. Code that needs both
// mutexes at once takes selection before lines; elsewhere one is released before the next is
// taken. The selection revision rises after the locks are gone.
constexpr double kSameVertex2 = 1e-6;

glm::dvec3 selEnd(const LineSeg& l, int e) {
    const double* p = e == 0 ? l.a : l.b;
    return glm::dvec3(p[0], p[1], p[2]);
}

bool selSame(const glm::dvec3& p, const glm::dvec3& q) {
    const glm::dvec3 d = p - q;
    // The limit is a squared distance, which saves a root: ends 0.0008 apart give 6.4e-7 and
    // match, ends 0.0012 apart give 1.44e-6 and do not. Matching is not transitive, since two ends
    // can both match a third and still miss each other.
    return glm::dot(d, d) <= kSameVertex2;
}

bool selValidLine(const std::vector<LineSeg>& lines, int32_t i) {
    return i >= 0 && size_t(i) < lines.size();
}

bool selHasVertex(const DrawingSelection& sel, int32_t line, int32_t end) {
    return std::find(sel.selectedVertices.begin(), sel.selectedVertices.end(), std::make_pair(line, end)) !=
           sel.selectedVertices.end();
}

// Removes vertex entries that are invalid or lie on one of the points; lines held by the caller.
void selDropAt(const std::vector<LineSeg>& lines, DrawingSelection& sel, const std::vector<glm::dvec3>& pts) {
    auto& v = sel.selectedVertices;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::pair<int32_t, int32_t>& e) {
                               // The range check must come before the line is read; an entry whose
                               // line no longer exists is dropped whatever the points are.
                               if (!selValidLine(lines, e.first)) return true;
                               const glm::dvec3 p = selEnd(lines[size_t(e.first)], e.second);
                               for (const glm::dvec3& q : pts)
                                   if (selSame(p, q)) return true;
                               return false;
                           }),
            v.end());
}

// Keeps the existing order and adds new lines at the back. Repeats within the added list are
// skipped too, because the search covers what was just appended.
void selAppendAbsent(std::vector<int32_t>& selection, const std::vector<int>& lines) {
    for (int l : lines)
        if (std::find(selection.begin(), selection.end(), l) == selection.end()) selection.push_back(l);
}

}  // namespace

void dropVerticesOfLine(const VrShared& s, DrawingSelection& sel, int32_t line) {
    std::lock_guard<RankedMutex> g(s.lines.mutex);
    const auto& lines = s.lines.items;
    if (!selValidLine(lines, line)) return;
    // Matching is by position, so entries of neighbouring lines that share either end go as well,
    // not just those naming this line.
    selDropAt(lines, sel, {selEnd(lines[size_t(line)], 0), selEnd(lines[size_t(line)], 1)});
}

void toggleLineSelection(VrShared& s, DrawingSelection& sel, int32_t line) {
    {
        std::lock_guard<RankedMutex> g(s.selection.mutex);
        auto& items = s.selection.items;
        auto it = std::find(items.begin(), items.end(), line);
        if (it != items.end())
            items.erase(it);
        else
            items.push_back(line);
    }
    // This call takes the lines mutex itself, so it runs after the block above has released the
    // selection mutex; holding both here would have to follow the selection-then-lines order.
    dropVerticesOfLine(s, sel, line);
    s.selection.revision.fetch_add(1);
}

// Treats all line ends at the clicked point as one vertex: they enter or leave together, decided
// by whether the clicked entry is present. Lines that now have both ends picked are then moved to
// the line selection.
void toggleVertexSelection(VrShared& s, DrawingSelection& sel, int32_t line, int32_t end) {
    std::vector<int32_t> promoted;
    {
        std::lock_guard<RankedMutex> g(s.lines.mutex);
        const auto& lines = s.lines.items;
        if (!selValidLine(lines, line)) return;
        const glm::dvec3 P = selEnd(lines[size_t(line)], end);
        std::vector<std::pair<int32_t, int32_t>> same;
        // The clicked end is at distance zero from itself, so it is part of this group along with
        // the coincident ends of other lines.
        for (size_t j = 0; j < lines.size(); ++j)
            for (int e = 0; e < 2; ++e)
                if (selSame(selEnd(lines[j], e), P)) same.emplace_back(int32_t(j), e);
        auto& v = sel.selectedVertices;
        if (selHasVertex(sel, line, end)) {
            v.erase(std::remove_if(v.begin(), v.end(),
                                   [&](const std::pair<int32_t, int32_t>& e) {
                                       return std::find(same.begin(), same.end(), e) != same.end();
                                   }),
                    v.end());
        } else {
            for (const auto& e : same)
                if (!selHasVertex(sel, e.first, e.second)) v.push_back(e);
        }
        // One bit per picked end: end 0 sets 1, end 1 sets 2, so a mask of 3 means both. A line
        // shorter than the match distance gets both bits from a single click and is promoted at
        // once.
        std::unordered_map<int32_t, int> ends;
        for (const auto& e : v)
            if (selValidLine(lines, e.first)) ends[e.first] |= 1 << e.second;
        for (const auto& [l, mask] : ends)
            if (mask == 3) promoted.push_back(l);
    }
    // A change confined to vertices stops here and leaves the line selection's revision alone.
    if (promoted.empty()) return;
    // The map yields lines in no defined order; sorting makes the order in which they join the
    // selection repeatable.
    std::sort(promoted.begin(), promoted.end());
    bool appended = false;
    {
        std::lock_guard<RankedMutex> g(s.selection.mutex);
        for (int32_t l : promoted)
            if (std::find(s.selection.items.begin(), s.selection.items.end(), l) == s.selection.items.end()) {
                s.selection.items.push_back(l);
                appended = true;
            }
    }
    // Runs with neither mutex held, as the call locks the lines. It also clears the neighbours'
    // entries at the promoted line's ends.
    for (int32_t l : promoted) dropVerticesOfLine(s, sel, l);
    if (appended) s.selection.revision.fetch_add(1);
}

void pruneVerticesOnSelectedLines(const VrShared& s, DrawingSelection& sel) {
    if (sel.selectedVertices.empty()) return;
    // Both locks are needed together, because the selected indices are resolved against the line
    // list; lassoSelectLines takes them in the same order, which rules out a deadlock between the
    // two.
    std::lock_guard<RankedMutex> gs(s.selection.mutex);
    std::lock_guard<RankedMutex> gl(s.lines.mutex);
    const auto& lines = s.lines.items;
    std::vector<glm::dvec3> pts;
    for (int32_t l : s.selection.items)
        if (selValidLine(lines, l)) {
            pts.push_back(selEnd(lines[size_t(l)], 0));
            pts.push_back(selEnd(lines[size_t(l)], 1));
        }
    if (!pts.empty()) selDropAt(lines, sel, pts);
}

void clickSelect(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, int mode) {
    int32_t line = -1, end = -1;
    if (pickVertex(s, v, x, y, &line, &end)) {
        if (mode == 0) {
            clearLineSelection(s, sel);
            toggleVertexSelection(s, sel, line, end);
        } else if ((mode == 1) != selHasVertex(sel, line, end)) {
            toggleVertexSelection(s, sel, line, end);
        }
        return;
    }
    line = pickLine(s, v, x, y);
    if (line >= 0) {
        if (mode == 0) clearLineSelection(s, sel);
        bool present;
        {
            std::lock_guard<RankedMutex> g(s.selection.mutex);
            // Read after the clearing above, so in replace mode the test sees the emptied
            // selection and not the one from before the click.
            present = std::find(s.selection.items.begin(), s.selection.items.end(), line) != s.selection.items.end();
        }
        if ((mode == 2 && present) || (mode != 2 && !present)) toggleLineSelection(s, sel, line);
        return;
    }
    const int32_t d = pickDimension(s, v, x, y);
    if (d >= 0) {
        if (mode == 0) clearLineSelection(s, sel);
        sel.selectedDimension = (sel.selectedDimension == d && mode == 2) ? -1 : d;
        return;
    }
    if (mode == 0) clearLineSelection(s, sel);
}

// Flood fill over shared ends with an explicit stack, so a long chain cannot exhaust the call
// stack.
std::vector<int> connectedLineSet(const std::vector<LineSeg>& lines, int start) {
    if (start < 0 || size_t(start) >= lines.size()) return {};
    const LineEndIndex index(lines);
    std::vector<char> marked(lines.size(), 0);
    std::vector<int> stack{start};
    marked[size_t(start)] = 1;
    while (!stack.empty()) {
        const int c = stack.back();
        stack.pop_back();
        for (int e = 0; e < 2; ++e)
            index.forEachNear(selEnd(lines[size_t(c)], e), [&](int id) {
                const int j = id / 2;
                if (marked[size_t(j)]) return;
                // Marked when pushed, not when popped; otherwise a line reached from several
                // neighbours would be stacked more than once.
                marked[size_t(j)] = 1;
                stack.push_back(j);
            });
    }
    std::vector<int> out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (marked[i]) out.push_back(int(i));
    return out;
}

std::vector<int> closedLineLoop(const std::vector<LineSeg>& lines, int start) {
    if (start < 0 || size_t(start) >= lines.size()) return {};
    const glm::dvec3 S = selEnd(lines[size_t(start)], 0);
    glm::dvec3 P = selEnd(lines[size_t(start)], 1);
    if (selSame(S, P)) return {};
    const LineEndIndex index(lines);
    // Lines other than `current` with an end at p; the answer holds at most two.
    auto others = [&](const glm::dvec3& p, int current) {
        std::vector<int> out;
        for (int id : index.near(p)) {
            const int j = id / 2;
            // A line with both ends near p is reported twice by the index but must count once, or
            // it would look like a fork.
            if (j != current && std::find(out.begin(), out.end(), j) == out.end()) out.push_back(j);
        }
        return out;
    };
    // A fork at the start's own end a leaves the loop ambiguous, as any other fork does.
    if (others(S, start).size() > 1) return {};
    std::vector<char> marked(lines.size(), 0);
    marked[size_t(start)] = 1;
    std::vector<int> loop{start};
    int current = start;
    for (;;) {
        const std::vector<int> next = others(P, current);
        // No candidate is a dead end, two are a fork, and a marked one means the walk met itself
        // away from S.
        if (next.size() != 1 || marked[size_t(next[0])]) return {};
        const int j = next[0];
        marked[size_t(j)] = 1;
        loop.push_back(j);
        // Lines may be drawn in either direction, so the walk enters by whichever end matches P
        // and leaves by the other.
        P = selSame(selEnd(lines[size_t(j)], 0), P) ? selEnd(lines[size_t(j)], 1) : selEnd(lines[size_t(j)], 0);
        if (loop.size() > lines.size()) return {};
        if (selSame(P, S)) return loop;
        current = j;
    }
}

namespace {

// Shared body of the two cursor searches. It returns -1 with no line under the cursor, 0 when a
// required result is empty, and otherwise the size of the set found, which includes lines that
// were already selected.
template <class Fn>
int selApplyAtCursor(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, bool add, Fn&& search,
                     bool needNonEmpty) {
    const int32_t line = pickLine(s, v, x, y);
    if (line < 0) return -1;
    std::vector<int> set;
    {
        std::lock_guard<RankedMutex> g(s.lines.mutex);
        set = search(s.lines.items, line);
    }
    // Leaves before the clearing below, so a failed loop search keeps the current selection even
    // in replace mode.
    if (needNonEmpty && set.empty()) return 0;
    {
        std::lock_guard<RankedMutex> g(s.selection.mutex);
        if (!add) s.selection.items.clear();
        selAppendAbsent(s.selection.items, set);
    }
    pruneVerticesOnSelectedLines(s, sel);
    s.selection.revision.fetch_add(1);
    return int(set.size());
}

}  // namespace

bool selectConnectedAtCursor(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, bool add) {
    return selApplyAtCursor(s, sel, v, x, y, add, connectedLineSet, false) >= 0;
}

int selectLoopAtCursor(VrShared& s, DrawingSelection& sel, const DrawView& v, float x, float y, bool add) {
    // A miss (-1) and a line without a closed loop (0) both come back as 0.
    return std::max(0, selApplyAtCursor(s, sel, v, x, y, add, closedLineLoop, true));
}

// Even-odd rule: counts the edges crossed by a ray from p toward larger x. For the square (0,0),
// (4,0), (4,4), (0,4) and p = (2,1), just the edge at x = 4 lies to the right, so one flip gives
// inside.
bool pointInPolygon2d(const std::vector<glm::vec2>& poly, const glm::vec2& p) {
    bool inside = false;
    const size_t n = poly.size();
    // j trails i and starts at the last vertex, which tests the closing edge too; an empty polygon
    // skips the loop and returns false.
    for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
        const glm::vec2 a = poly[i], b = poly[j];
        // The first test fails for horizontal edges, so the division never sees equal y values. It
        // also counts a vertex at the ray's height for one side alone, which avoids double flips.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

void lassoSelectLines(VrShared& s, DrawingSelection& sel, const DrawView& v, const std::vector<glm::vec2>& polygon,
                      int mode) {
    // A degenerate polygon or view leaves the selection as it was, even in replace mode.
    if (polygon.size() < 3 || v.vm.width < 1 || v.vm.height < 1) return;
    const auto hidden = hiddenLayerNames(s.copyLayers());
    {
        std::lock_guard<RankedMutex> gs(s.selection.mutex);
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        auto& selection = s.selection.items;
        if (mode == 0) selection.clear();
        const auto& lines = s.lines.items;
        std::vector<int> inside;
        for (size_t i = 0; i < lines.size(); ++i) {
            const LineSeg& l = lines[i];
            if (onHiddenLayer(hidden, l.layer, sizeof l.layer)) continue;
            glm::vec2 pa, pb;
            // Both ends must project and lie inside; a line that merely crosses the polygon is not
            // taken.
            if (!projectWorld(v, selEnd(l, 0), &pa) || !projectWorld(v, selEnd(l, 1), &pb)) continue;
            if (pointInPolygon2d(polygon, pa) && pointInPolygon2d(polygon, pb)) inside.push_back(int(i));
        }
        if (mode == 2) {
            selection.erase(std::remove_if(selection.begin(), selection.end(),
                                           [&](int32_t l) {
                                               // The binary search relies on inside being
                                               // ascending, which holds because the loop above
                                               // appends indices in order.
                                               return std::binary_search(inside.begin(), inside.end(), int(l));
                                           }),
                            selection.end());
        } else {
            selAppendAbsent(selection, inside);
        }
    }
    pruneVerticesOnSelectedLines(s, sel);
    s.selection.revision.fetch_add(1);
}

void selectLinesAtSelectedVertices(VrShared& s, DrawingSelection& sel) {
    std::vector<int> at;
    {
        std::lock_guard<RankedMutex> g(s.lines.mutex);
        const auto& lines = s.lines.items;
        std::vector<glm::dvec3> pts;
        for (const auto& e : sel.selectedVertices)
            if (selValidLine(lines, e.first)) pts.push_back(selEnd(lines[size_t(e.first)], e.second));
        // With no valid picked end the function returns early, so the line selection is not
        // replaced by an empty one.
        if (pts.empty()) return;
        const LineEndIndex index(lines);
        for (const glm::dvec3& p : pts) index.forEachNear(p, [&](int id) { at.push_back(id / 2); });
        // Duplicates arise when both ends of a line are picked or when coincident entries find the
        // same lines, so they are sorted and merged.
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
    }
    {
        std::lock_guard<RankedMutex> g(s.selection.mutex);
        s.selection.items.assign(at.begin(), at.end());
    }
    sel.selectedVertices.clear();
    s.selection.revision.fetch_add(1);
}

}  // namespace tolm
