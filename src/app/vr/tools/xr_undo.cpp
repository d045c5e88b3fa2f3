// The VR session's undo history: every VR edit and every desktop edit made while the session
// runs is one step; undo and redo write whole lists back under their mutexes.
#include <algorithm>
#include <mutex>

#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
constexpr size_t kXruCap = 200;

// The appended lines of a step, found from the end of the list: a line is removed only while
// the list still ends with the step's lines, so lines that others added later stay.
void xruRemoveAppended(std::vector<LineSeg>& lines, const std::vector<LineSeg>& appended) {
    auto same = [](const LineSeg& x, const LineSeg& y) {
        return std::equal(x.a, x.a + 3, y.a) && std::equal(x.b, x.b + 3, y.b) && std::equal(x.rgba, x.rgba + 4, y.rgba) &&
               std::equal(x.layer, x.layer + 32, y.layer);
    };
    // Prefer the exact tail; else remove the last matching copy of each appended line.
    const size_t n = appended.size();
    if (lines.size() >= n && std::equal(appended.begin(), appended.end(), lines.end() - std::ptrdiff_t(n), same)) {
        lines.resize(lines.size() - n);
        return;
    }
    for (size_t k = n; k-- > 0;) {
        for (size_t i = lines.size(); i-- > 0;) {
            if (same(lines[i], appended[k])) {
                lines.erase(lines.begin() + std::ptrdiff_t(i));
                break;
            }
        }
    }
}
}  // namespace

std::vector<LineSeg> XrSessionLogic::copyLines(VrShared& shared) {
    return shared.lines.copy();
}
std::vector<Face> XrSessionLogic::copyFaces(VrShared& shared) {
    return shared.faces.copy();
}
std::vector<Dimension> XrSessionLogic::copyDimensions(VrShared& shared) {
    return shared.dimensions.copy();
}
std::vector<VrBookmark> XrSessionLogic::copyBookmarks(VrShared& shared) {
    return shared.bookmarks.copy();
}
std::vector<Surface3D> XrSessionLogic::copySurfaces(VrShared& shared) {
    return shared.surfaces.copy();
}

void XrSessionLogic::pushUndo(XrUndoStep step) {
    undoStack.push_back(std::move(step));
    if (undoStack.size() > kXruCap) undoStack.erase(undoStack.begin());
    redoStack.clear();
}

void XrSessionLogic::undo(VrShared& shared) {
    if (undoStack.empty()) return;
    XrUndoStep step = std::move(undoStack.back());
    undoStack.pop_back();
    applyUndoStep(shared, step, true);
    redoStack.push_back(std::move(step));
}

void XrSessionLogic::redo(VrShared& shared) {
    if (redoStack.empty()) return;
    XrUndoStep step = std::move(redoStack.back());
    redoStack.pop_back();
    applyUndoStep(shared, step, false);
    undoStack.push_back(std::move(step));
}

void XrSessionLogic::applyUndoStep(VrShared& shared, const XrUndoStep& step, bool backwards) {
    switch (step.kind) {
        case 0: {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            if (backwards)
                xruRemoveAppended(shared.lines.items, step.appendedLines);
            else
                shared.lines.items.insert(shared.lines.items.end(), step.appendedLines.begin(), step.appendedLines.end());
            shared.lines.revision.fetch_add(1);
            break;
        }
        case 1: {
            {
                std::lock_guard<RankedMutex> g(shared.lines.mutex);
                shared.lines.items = backwards ? step.linesBefore : step.linesAfter;
                shared.lines.revision.fetch_add(1);
            }
            if (step.withFaces) shared.faces.replace(backwards ? step.facesBefore : step.facesAfter);
            break;
        }
        case 2: {
            std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
            shared.dimensions.items = backwards ? step.dimensionsBefore : step.dimensionsAfter;
            shared.dimensions.revision.fetch_add(1);
            break;
        }
        case 3: {
            std::lock_guard<RankedMutex> g(shared.bookmarks.mutex);
            shared.bookmarks.items = backwards ? step.bookmarksBefore : step.bookmarksAfter;
            shared.bookmarkCount.store(int32_t(shared.bookmarks.items.size()));
            shared.bookmarks.revision.fetch_add(1);
            break;
        }
        case 4:
            shared.surfaces.replace(backwards ? step.surfacesBefore : step.surfacesAfter);
            break;
        default:
            break;
    }
}

}  // namespace tolm
