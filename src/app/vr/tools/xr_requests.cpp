// The desktop's requests served by the VR frame: undo and redo of the one history, the work
// plane toggle, a bookmark of the live view, line operations on the VR selection, clearing
// all lines, the line and edit inboxes, and the line selection both sides share.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "drawing/line_ops.h"
#include "vr/input/xr_logic_state.h"
#include "vr/tools/xr_tools.h"

namespace tolm {

void xrStartRequests(XrSessionLogic& st, VrShared& shared) {
    // Only raises made while this session runs are served; the navigation request and the
    // bookmark jump keep their program-long served values (a project opened before counts).
    st.undoSeen = shared.undoRequests.load();
    st.redoSeen = shared.redoRequests.load();
    st.planSeen = shared.planToggleRequests.load();
    st.threePointSeen = shared.threePointRequests.load();
    st.addBookmarkSeen = shared.addBookmarkRequests.load();
    st.lineOpSeen = shared.lineOpRequests.load();
    st.recenterSeen = shared.recenterRequests.load();
    st.menuToggleSeen = shared.menuToggleRequests.load();
    st.desktopPlaneSeen = shared.workPlaneHandovers.load();
    st.desktopResetSeen = shared.desktopPlaneResets.load();
    shared.clearLinesRequest.exchange(false);
    st.lineInboxSeen = ~0ull;  // lines waiting in an inbox are taken in the first frame
    st.editInboxSeen = ~0ull;
    // This value also holds back xrSelectionToDesktop until xrSelectionFromDesktop has taken in
    // the desktop's selection once.
    st.selectionSeen = ~0ull;
}

// Each counter is compared with the value last served, so several raises between two frames are
// served as one: with 3 seen and 5 found, undo runs once.
void xrServeEarlyRequests(XrSessionLogic& st, VrShared& shared) {
    uint64_t c = shared.undoRequests.load();
    if (c != st.undoSeen) {
        st.undoSeen = c;
        st.undo(shared);
        // The selection holds positions in the line list, and a history step can put back a
        // different list, so old positions could point at other lines.
        st.clearLineSelection(shared);
    }
    c = shared.redoRequests.load();
    if (c != st.redoSeen) {
        st.redoSeen = c;
        st.redo(shared);
        st.clearLineSelection(shared);
    }
    c = shared.planToggleRequests.load();
    if (c != st.planSeen) {
        st.planSeen = c;
        st.runCommand(shared, 14, 1);
    }
    c = shared.menuToggleRequests.load();
    if (c != st.menuToggleSeen) {
        st.menuToggleSeen = c;
        st.runCommand(shared, 4, 1);  // the menu panel, as the right grip's default tap
    }
    c = shared.addBookmarkRequests.load();
    if (c != st.addBookmarkSeen) {
        st.addBookmarkSeen = c;
        VrBookmark bm;
        bm.nav = st.homePlacement;
        bm.scale = st.worldScale;
        XrUndoStep step;
        // The kind tells which before and after lists a step carries: 1 for lines, 2 for
        // dimensions, 3 for bookmarks.
        step.kind = 3;
        {
            // Both copies are taken under one lock, so no other bookmark edit can slip into this
            // step.
            std::lock_guard<RankedMutex> g(shared.bookmarks.mutex);
            step.bookmarksBefore = shared.bookmarks.items;
            shared.bookmarks.items.push_back(bm);
            step.bookmarksAfter = shared.bookmarks.items;
            shared.bookmarkCount.store(int32_t(shared.bookmarks.items.size()));
        }
        shared.bookmarks.revision.fetch_add(1);
        st.pushUndo(std::move(step));
    }
    c = shared.lineOpRequests.load();
    if (c != st.lineOpSeen) {
        st.lineOpSeen = c;
        const int32_t op = shared.pendingLineOp.load();
        if (op == kLineOpClearSelection) {
            st.lineSelection.clear();
        } else if (op == kLineOpSelectAll) {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            st.lineSelection.resize(shared.lines.items.size());
            for (size_t i = 0; i < st.lineSelection.size(); ++i) st.lineSelection[i] = int32_t(i);
        } else if (!st.lineSelection.empty()) {
            char layer[32] = {};
            if (op == kLineOpToLayer) {
                std::lock_guard<RankedMutex> g(shared.layers.mutex);
                const int32_t n = int32_t(shared.layers.items.size());
                if (n > 0) {
                    // An active layer of 7 with three layers present becomes 2, the last one. The
                    // name is copied out so that it outlives this lock and need not be read while
                    // the lines are locked.
                    const int32_t i = std::clamp(shared.activeLayer.load(), 0, n - 1);
                    std::copy(shared.layers.items[size_t(i)].name, shared.layers.items[size_t(i)].name + 32, layer);
                    layer[31] = 0;
                }
            }
            LineOpParams p;
            p.op = op;
            p.offset[0] = shared.lineOpStepX.load();
            p.offset[1] = shared.lineOpStepY.load();
            p.offset[2] = shared.lineOpStepZ.load();
            p.count = shared.lineOpCount.load();
            p.axis = shared.lineOpMirrorAxis.load();
            p.distance = shared.lineOpOffset.load();
            p.usePlane = st.workPlaneLocked;
            for (int k = 0; k < 3; ++k) {
                p.planePoint[k] = st.workPlanePoint[k];
                p.planeNormal[k] = st.workPlaneNormal[k];
            }
            // Null for other operations, and also when there are no layers or the name is empty.
            p.layer = layer[0] ? layer : nullptr;
            const double origin[3] = {st.origin.x, st.origin.y, st.origin.z};
            XrUndoStep step;
            step.kind = 1;
            bool changed;
            {
                std::lock_guard<RankedMutex> g(shared.lines.mutex);
                step.linesBefore = shared.lines.items;
                std::vector<int> sel(st.lineSelection.begin(), st.lineSelection.end());
                // The operation works on a copy of the selection, which is read back afterwards,
                // so the indices it leaves there become the VR selection. If it reports no change,
                // neither the revision nor the history moves.
                changed = applyLineOp(shared.lines.items, sel, origin, p);
                st.lineSelection.assign(sel.begin(), sel.end());
                if (changed) {
                    shared.lines.revision.fetch_add(1);
                    step.linesAfter = shared.lines.items;
                }
            }
            if (changed) st.pushUndo(std::move(step));
        }
        shared.selectedLineCount.exchange(int32_t(st.lineSelection.size()));
    }
    // Reading and clearing are one atomic step, so a request raised just afterwards stays for the
    // next frame.
    if (shared.clearLinesRequest.exchange(false)) {
        XrUndoStep step;
        step.kind = 1;
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            step.linesBefore = std::move(shared.lines.items);
            // A moved-from vector has no guaranteed content, so it is emptied explicitly. The
            // step's linesAfter stays empty, which is exactly the state after clearing.
            shared.lines.items.clear();
        }
        shared.lines.revision.fetch_add(1);
        st.pushUndo(std::move(step));
        st.placedPoints.clear();
        st.clearLineSelection(shared);
    }
}

void xrServeInboxes(XrSessionLogic& st, VrShared& shared) {
    if (shared.lineInbox.revision.load() != st.lineInboxSeen) {
        std::vector<LineSeg> pending;
        {
            std::lock_guard<RankedMutex> g(shared.lineInbox.mutex);
            // Read again under the lock so the remembered revision belongs to the items swapped
            // out; the check above only avoids locking when nothing is new. The swap leaves the
            // inbox empty, and the conversion runs after the lock is released.
            st.lineInboxSeen = shared.lineInbox.revision.load();
            pending.swap(shared.lineInbox.items);
        }
        if (!pending.empty()) {
            std::vector<Seg3f> segs;
            segs.reserve(pending.size());
            for (const LineSeg& l : pending) segs.push_back({st.toLocal(l.a), st.toLocal(l.b)});
            st.addSegmentsAsLines(shared, segs);
        }
    }
    if (shared.editInbox.revision.load() != st.editInboxSeen) {
        std::vector<VrEditRecord> records;
        {
            std::lock_guard<RankedMutex> g(shared.editInbox.mutex);
            st.editInboxSeen = shared.editInbox.revision.load();
            records.swap(shared.editInbox.items);
        }
        // These records only become history steps, in the order they arrived; the line and
        // dimension lists are not touched here.
        for (VrEditRecord& r : records) {
            XrUndoStep step;
            if (r.kind == 0) {
                step.kind = 1;
                step.linesBefore = std::move(r.linesBefore);
                step.linesAfter = std::move(r.linesAfter);
                // Faces are carried only when the record says so, which keeps a step without them
                // distinct from one whose face lists are empty.
                if (r.withFaces) {
                    step.withFaces = true;
                    step.facesBefore = std::move(r.facesBefore);
                    step.facesAfter = std::move(r.facesAfter);
                }
            } else {
                step.kind = 2;
                step.dimensionsBefore = std::move(r.dimsBefore);
                step.dimensionsAfter = std::move(r.dimsAfter);
            }
            st.pushUndo(std::move(step));
        }
    }
}

void xrSelectionFromDesktop(XrSessionLogic& st, VrShared& shared) {
    if (shared.selection.revision.load() == st.selectionSeen) return;
    // Both locks are held together, selection before lines; code that takes both in the opposite
    // order could deadlock with this.
    std::lock_guard<RankedMutex> gs(shared.selection.mutex);
    std::lock_guard<RankedMutex> gl(shared.lines.mutex);
    st.selectionSeen = shared.selection.revision.load();
    st.lineSelection.clear();
    // Indices that no longer fit the line list are dropped: with five lines, 2, 7 and -1 leave
    // only 2.
    for (int32_t i : shared.selection.items)
        if (i >= 0 && size_t(i) < shared.lines.items.size()) st.lineSelection.push_back(i);
    shared.selectedLineCount.exchange(int32_t(st.lineSelection.size()));
}

void xrSelectionToDesktop(XrSessionLogic& st, VrShared& shared) {
    std::lock_guard<RankedMutex> g(shared.selection.mutex);
    // A desktop change not yet taken in is never overwritten.
    if (shared.selection.revision.load() != st.selectionSeen) return;
    // The revision is deliberately left alone, since raising it would make xrSelectionFromDesktop
    // take this write for a desktop change.
    shared.selection.items = st.lineSelection;
}

}  // namespace tolm
