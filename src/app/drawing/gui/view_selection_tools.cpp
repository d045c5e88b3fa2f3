// The selection click of a Spectator 3D window (line ends, points of the selected 3D surfaces,
// lines, dimensions, faces and 3D surfaces), the faces that follow the line selection, the drag of the
// selected dimension's handles, and the handles drawn over the selection. The choices are the
// drawing logic's; this file reads the mouse and draws.
#include <algorithm>
#include <mutex>
#include <string>

#include "imgui.h"
#include "drawing/drawing_add.h"
#include "drawing/drawing_aids.h"
#include "drawing/face_selection.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/line_selection.h"
#include "surfaces/surface_point_edits.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_window_frame.h"

namespace {

// Turns the mouse in a view window into changes of the selected lines, vertices, faces, surfaces
// and dimensions, and draws square handles over what is selected. Input, drag and drawing each
// rebuild the camera record and the cursor's image pixel, so picks and handles share one
// projection. What must last between frames sits in view.tools: the time of a waiting deselect, a
// release to ignore, and the dimension being dragged with its old list. Before acting on a click,
// the code asks view.clicks whether another tool has used it. Shared lists are read by index under
// their mutex, with the index checked first.
void vsHandle(ImDrawList* dl, ImVec2 c, ImU32 colour, bool filled) {
    dl->AddRectFilled(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), IM_COL32(10, 12, 16, 220));
    if (filled)
        dl->AddRectFilled(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), colour);
    else
        dl->AddRect(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), colour, 0.0f, 0, 1.5f);
}

// Reads three doubles, so p must point to a whole xyz triple, such as a line's a or b.
glm::dvec3 vsVec(const double* p) {
    return glm::dvec3(p[0], p[1], p[2]);
}

}  // namespace

namespace tolm {

// A negative time means nothing is waiting; viewSelectionClick only acts on values from zero up.
void cancelDeferredDeselect(AppServices& sv) {
    auto& view = sv.view;
    view.tools.deselectAt = -1.0;
}

// Has to be called on frames without a click too, because a waiting deselect runs out by the clock
// in here. A hit is looked for in a fixed order: line end, point of a selected surface, line or
// dimension, and last face or surface.
void viewSelectionClick(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& viewPointToolArmed = sv.viewPointToolArmed;
    tolm::ViewToolState& t = view.tools;
    const ImGuiIO& io = ImGui::GetIO();
    // The second press withdraws the clear that the first empty click left waiting. Its own
    // release is marked to be ignored, or it would count as one more empty click and start the
    // wait again.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        t.ignoreNextRelease = true;
        t.deselectAt = -1.0;
    }
    // Stands before the early returns, so a tool started during the wait does not hold the clear
    // back. With a double-click time of 0.3 s, an empty click at 10.0 s clears on the first call
    // after 10.3 s.
    if (t.deselectAt >= 0.0 && ImGui::GetTime() - t.deselectAt > double(io.MouseDoubleClickTime)) {
        t.deselectAt = -1.0;
        tolm::clearLineSelection(shared, view.drawingSelection);
        view.drawingSelection.selectedSurfaces.clear();
        view.drawingSelection.selectedSurfacePoints.clear();
    }
    if (viewLineToolOn(sv) || viewToolEngaged(sv) || viewPointToolArmed() || t.placeArmed || f.overWidget) return;
    // The drag distance is squared, so 16 stands for 4 pixels: a travel of 3 gives 9 and is a
    // click, a travel of 4 is a drag. It is the largest travel since the press, so moving back to
    // the start does not make a click of it.
    if (!f.leftReleased || io.MouseDragMaxDistanceSqr[0] >= 16.0f) return;
    if (tolm::clickConsumed(view.clicks, ImGui::GetFrameCount())) return;
    if (t.ignoreNextRelease) {
        t.ignoreNextRelease = false;
        return;
    }
    const int mode = tolm::selectionMode(io.KeyShift, io.KeyCtrl, 0, view.settings.stickySelections);
    const glm::vec2 m = lineToolImagePixel(sv, f);
    const tolm::DrawView dv = lineToolDrawView(sv);
    tolm::DrawingSelection& sel = view.drawingSelection;
    int32_t line = -1, end = -1;
    const bool endHit = tolm::pickVertex(shared, dv, m.x, m.y, &line, &end);
    // A point of a selected 3D surface comes before the lines.
    if (!endHit && cloud) {
        // The first surface in selection order with a point under the cursor takes the click, even
        // if a later one has a nearer point.
        const std::vector<int32_t> surfaces = sel.selectedSurfaces;
        for (int32_t si : surfaces) {
            const int pt = view.pickSurfacePoint(shared, *cloud, si, m.x, m.y);
            if (pt < 0) continue;
            tolm::selectSurfacePointPair(sel, si, pt, mode);
            shared.setStatus("Selected " + std::to_string(sel.selectedSurfacePoints.size()) +
                             " surface point(s) -- press G to grab");
            return;
        }
    }
    // A line end counts as a line hit and saves the second pick. Lines and dimensions take
    // precedence over faces and surfaces whatever their depth, since those are only tried when
    // both of these miss.
    const bool lineHit = endHit || tolm::pickLine(shared, dv, m.x, m.y) >= 0;
    if (!lineHit && tolm::pickDimension(shared, dv, m.x, m.y) < 0) {
        // Without a cloud the surface stays -1 and its depth 1e30. Both candidates go into one
        // call with their depths, and that call settles which of them the click means.
        float faceDepth = 1e30f, surfaceDepth = 1e30f;
        const int32_t face = tolm::pickFace(shared, dv, m.x, m.y, &faceDepth);
        const int32_t surface = cloud ? view.pickSurface(shared, *cloud, m.x, m.y, &surfaceDepth) : -1;
        if (tolm::faceOrSurfaceClick(shared, sel, face, faceDepth, surface, surfaceDepth, mode)) return;
        // An empty click waits: a double click (the orbit's re-centre) keeps the selection.
        if (mode == 0) {
            t.deselectAt = ImGui::GetTime();
            return;
        }
    }
    // Reached by a hit on a line end, line or dimension, and also by an empty click whose mode is
    // not 0.
    tolm::clickSelect(shared, sel, dv, m.x, m.y, mode);
    if (mode == 0) {
        // A plain click on a line or dimension replaces the surface selection as well; the other
        // modes keep it.
        sel.selectedSurfaces.clear();
        sel.selectedSurfacePoints.clear();
    }
}

// Selected surfaces decide what the shape acts on: with at least one, only the point lasso runs,
// even if it finds nothing inside; with none, the lines are lassoed.
void applyDrawingShape(AppServices& sv, const std::vector<glm::vec2>& polygon) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    const auto& pointSelectionMode = sv.pointSelectionMode;
    if (!hasCurrentCloud()) return;
    const int op = pointSelectionMode(tolm::TargetDrawing);
    tolm::DrawingSelection& sel = view.drawingSelection;
    if (!sel.selectedSurfaces.empty()) {
        // The mode is split into two flags: 1 sets the first, 2 the second, and any other value
        // neither. The status then gives the size of the whole point selection, which can differ
        // from the number inside this shape.
        const int inside = tolm::lassoSelectSurfacePoints(shared, sel, view.surfacePickView(shared, *cloud), polygon,
                                                          op == 1, op == 2);
        shared.setStatus(inside == 0 ? std::string("No surface points inside the shape")
                                     : std::to_string(sel.selectedSurfacePoints.size()) +
                                           " surface point(s) selected -- G to move, right-click to propagate height");
        return;
    }
    tolm::lassoSelectLines(shared, view.drawingSelection, lineToolDrawView(sv), polygon, op);
}

void serveFaceSelection(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    // Faces follow the line selection; worked out again only when the lines, faces or the
    // selection changed.
    tolm::ViewToolState& t = view.tools;
    // The revisions are read and stored before the work, so an edit that lands while the faces are
    // being worked out leaves a newer number and causes another run on the next call.
    const uint64_t now[3] = {shared.selection.revision.load(), shared.lines.revision.load(),
                             shared.faces.revision.load()};
    // The flag forces the first run, when the stored revisions do not yet describe any result.
    if (t.faceSelectionKnown && std::equal(now, now + 3, t.faceSelectionRevisions)) return;
    std::copy(now, now + 3, t.faceSelectionRevisions);
    t.faceSelectionKnown = true;
    tolm::selectFacesOfSelectedLines(shared, view.drawingSelection);
}

// Works in two phases told apart by dragDimension: while it is negative, a press on a handle of
// the selected dimension starts a drag; from then on each call moves the point, and the first call
// that finds the button up ends it.
void viewDimensionHandleDrag(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::ViewToolState& t = view.tools;
    const tolm::DrawView dv = lineToolDrawView(sv);
    const glm::vec2 m = lineToolImagePixel(sv, f);
    if (t.dragDimension < 0) {
        const int32_t sel = view.drawingSelection.selectedDimension;
        if (!f.leftClicked || f.overWidget || sel < 0 || viewLineToolOn(sv) ||
            tolm::clickConsumed(view.clicks, ImGui::GetFrameCount()))
            return;
        const int32_t h = tolm::pickDimensionHandle(shared, dv, sel, m.x, m.y);
        if (h < 0) return;
        t.dragDimension = sel;
        t.dragHandle = h;
        // Later frames write straight into the shared list, so this copy is the only record of the
        // state before the drag, and the undo step needs it.
        t.dragDimsBefore = shared.dimensions.copy();
        tolm::consumeClick(view.clicks, ImGui::GetFrameCount(), true);
        view.clicks.doubleClickUsed = true;  // a grab after a select click is no re-centre
        return;
    }
    tolm::Dimension d;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.dimensions.mutex);
        // The list may have become shorter since the last frame. The drag then ends without an
        // undo step.
        if (size_t(t.dragDimension) >= shared.dimensions.items.size()) {
            t.dragDimension = -1;
            return;
        }
        // Working on a copy lets the snap search run without the dimensions lock.
        d = shared.dimensions.items[size_t(t.dragDimension)];
    }
    glm::dvec3 p;
    if (tolm::snapPoint(shared, dv, lineToolSnapSettings(sv), m.x, m.y, &p, nullptr, false,
                        lineToolCloudPick(sv))) {
        // Handles 0 and 1 are the end points a and b; the remaining one is the offset handle,
        // which changes off and leaves both ends in place.
        if (t.dragHandle == 0 || t.dragHandle == 1) {
            double* end = t.dragHandle == 0 ? d.a : d.b;
            end[0] = p.x, end[1] = p.y, end[2] = p.z;
        } else {
            const glm::dvec3 off = tolm::perpFromSegment(vsVec(d.a), vsVec(d.b), p);
            d.off[0] = off.x, d.off[1] = off.y, d.off[2] = off.z;
        }
        // The points follow the mouse directly; the drag becomes one undo step when it ends.
        std::lock_guard<tolm::RankedMutex> g(shared.dimensions.mutex);
        // The lock was released during the snap, so the index has to be checked again before the
        // write.
        if (size_t(t.dragDimension) < shared.dimensions.items.size()) shared.dimensions.items[size_t(t.dragDimension)] = d;
    }
    // Asks for the button's state instead of a release in this view, so letting go elsewhere ends
    // the drag too. If the last snap failed, d still holds the position stored before.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        tolm::updateDimension(view.drawingUndo, shared, t.dragDimension, d.a, d.b, d.off, std::move(t.dragDimsBefore));
        t.dragDimsBefore.clear();
        t.dragDimension = -1;
        t.dragHandle = -1;
    }
}

void drawViewSelectionHandles(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (!f.dl) return;
    const tolm::DrawView dv = lineToolDrawView(sv);
    const ImU32 lineColour = IM_COL32(0, 230, 255, 255), vertexColour = IM_COL32(255, 210, 60, 255);
    // A point that cannot be projected gets no handle. The projection gives image pixels, which
    // still have to be turned into screen positions.
    auto at = [&](const glm::dvec3& w, ImU32 colour, bool filled) {
        glm::vec2 p;
        if (tolm::projectWorld(dv, w, &p)) vsHandle(f.dl, viewImageToScreen(sv, f, p), colour, filled);
    };
    {
        const std::vector<int32_t> selection = shared.selection.copy();
        std::lock_guard<tolm::RankedMutex> g(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        for (int32_t i : selection) {
            if (i < 0 || size_t(i) >= lines.size()) continue;
            at(vsVec(lines[size_t(i)].a), lineColour, false);
            at(vsVec(lines[size_t(i)].b), lineColour, false);
        }
        // Drawn after the line ends, so a selected vertex's filled square covers the hollow one at
        // the same place.
        for (const auto& v : view.drawingSelection.selectedVertices) {
            if (v.first < 0 || size_t(v.first) >= lines.size()) continue;
            const tolm::LineSeg& l = lines[size_t(v.first)];
            at(vsVec(v.second == 0 ? l.a : l.b), vertexColour, true);
        }
    }
    const int32_t sd = view.drawingSelection.selectedDimension;
    if (sd >= 0) {
        tolm::Dimension d;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.dimensions.mutex);
            if (size_t(sd) >= shared.dimensions.items.size()) return;
            d = shared.dimensions.items[size_t(sd)];
        }
        const glm::dvec3 a = vsVec(d.a), b = vsVec(d.b);
        // With k equal to 1 only b gets a handle. Otherwise the third one sits at the middle plus
        // the offset: a (0,0,0), b (4,0,0) and off (0,1,0) put it at (2,1,0).
        if (d.k != 1) at(a, vertexColour, true);
        at(b, vertexColour, true);
        if (d.k != 1) at((a + b) * 0.5 + vsVec(d.off), vertexColour, true);
    }
}

}  // namespace tolm
