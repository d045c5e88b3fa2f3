// The drawing's modal gestures in a Spectator 3D window: K (knife), Shift+V (slide), G (grab),
// E (extrude) of lines or of 3D-surface points, Ctrl+drag of a surface point, R (rotate),
// Shift+F (Create Face), "Split line here", and their previews. This file reads keys and the
// mouse and draws; what the gestures compute is the drawing logic's.
#include <imgui.h>

#include <cmath>
#include <vector>

#include "drawing/face_edits.h"
#include "drawing/face_selection.h"
#include "drawing/gestures.h"
#include "drawing/gui/snap_marker.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/smooth_edit_ring.h"
#include "render/view_status_text.h"
#include "surfaces/surface_grab_moves.h"
#include "surfaces/surface_sprouts.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"

namespace {

// Passes false for ImGui's repeat argument, so a held key answers once, on the frame it goes down.
// With repeat on, a held K would arm the knife and reset it again in turn.
bool egPressed(ImGuiKey k) {
    return ImGui::IsKeyPressed(k, false);
}

// Bundles the camera, the snap switches and the cloud pick into the one value the gesture logic
// takes. viewEditGestures builds it afresh on each call, so a zoom or a snap change in the middle
// of a gesture counts from the next call. The cloud pick inside holds a reference to app, so the
// value must not outlive it.
tolm::GestureView egView(tolm::AppServices& app) {
    tolm::GestureView gv;
    gv.dv = lineToolDrawView(app);
    gv.snaps = lineToolSnapSettings(app);
    gv.cloudPick = lineToolCloudPick(app);
    gv.ortho = app.view.settings.ortho;
    gv.orbitDistance = app.view.live.camera.distance;
    return gv;
}

// The callbacks through which a finished slide, grab or line split reaches the surfaces' break
// lines. They hold app by reference and are built at the point of use rather than stored. The
// first two report false whatever the view did; the third passes on the result of
// extendSurfaceBreakLines.
tolm::SurfaceLinks egLinks(tolm::AppServices& app) {
    tolm::SurfaceLinks l;
    l.followBreakLines = [&app](const std::vector<glm::dvec3>& from, const std::vector<glm::dvec3>& to) {
        app.view.followMovedBreakLines(app.shared, from, to);
        return false;
    };
    l.splitBreakLine = [&app](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p) {
        app.view.splitSurfaceBreakLine(app.shared, a, b, p);
        return false;
    };
    // resSpacing is read when the callback runs, not when the links are built, so the spacing in
    // force at the commit is the one used.
    l.extendBreakLines = [&app](const std::vector<tolm::Seg3d>& sprouts) {
        return tolm::extendSurfaceBreakLines(app.shared, sprouts, double(app.view.settings.resSpacing));
    };
    return l;
}

// An empty string means there is nothing to report, and the status text already shown stays in
// place.
void egStatus(tolm::AppServices& app, const std::string& s) {
    if (!s.empty()) app.shared.setStatus(s);
}

// Typed characters of this frame, Backspace as '\b'.
std::vector<unsigned> egTyped() {
    std::vector<unsigned> out;
    const ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < io.InputQueueCharacters.Size; ++i) out.push_back(unsigned(io.InputQueueCharacters[i]));
    // Backspace keeps ImGui's default key repeat, so holding it goes on deleting. It is appended
    // after the characters: a 5 and a Backspace in the same frame give '5', '\b', and the deletion
    // is handled last.
    if (ImGui::IsKeyPressed(ImGuiKey_Backspace)) out.push_back('\b');
    return out;
}

// One frame of the armed knife. The cursor is tracked first, so a point added below is this
// frame's point. After that at most one action runs: Esc comes before Enter and right click, and
// those come before a left click.
void egKnifeInput(tolm::AppServices& app, tolm::ViewWindowFrame& f, const tolm::GestureView& gv, glm::vec2 m) {
    tolm::KnifeState& k = app.view.gestures.knife;
    glm::dvec3 p;
    k.cursorValid = tolm::knifeTrack(app.shared, gv.dv, k, m.x, m.y, &p);
    // A failed track leaves the last good point in k.cursor; cursorValid is what keeps that old
    // point from being clicked or drawn.
    if (k.cursorValid) k.cursor = p;
    const int frame = ImGui::GetFrameCount();
    if (f.escape) {
        app.view.resetKnife();
        app.shared.setStatus("Knife: cancelled");
    } else if (f.enter || f.rightClicked) {
        if (f.rightClicked) app.view.clicks.rightClickUsed = true;
        // A cut needs at least one segment, so two points. With none or one, Enter and right click
        // end the knife just as Esc does.
        if (k.path.size() >= 2) {
            egStatus(app, tolm::knifeCut(app.view.drawingUndo, app.shared, app.view.drawingSelection, k, false));
        } else {
            app.view.resetKnife();
            app.shared.setStatus("Knife: cancelled");
        }
    } else if (f.leftClicked && !f.overWidget && k.cursorValid) {
        glm::vec2 first;
        // With three or more points, a click within 10 image pixels of the first one closes the
        // path instead of adding to it. If the first point projects to (200, 100), a click at
        // (206, 108) is exactly 10 away and closes; one at (207, 108) is about 10.6 away and
        // becomes a new point. The distance is taken from the mouse itself, not from the tracked
        // cursor.
        if (k.path.size() >= 3 && tolm::projectWorld(gv.dv, k.path[0], &first) &&
            std::hypot(first.x - m.x, first.y - m.y) <= 10.0f)
            egStatus(app, tolm::knifeCut(app.view.drawingUndo, app.shared, app.view.drawingSelection, k, true));
        else
            k.path.push_back(k.cursor);
    }
    // Reached from each branch above, also when the click placed nothing because it was over a
    // widget or the cursor had no valid point. viewLineToolInput asks clickConsumed before it
    // places a point of its own.
    tolm::consumeClick(app.view.clicks, frame, f.leftClicked);
}

void egSlideInput(tolm::AppServices& app, tolm::ViewWindowFrame& f, const tolm::GestureView& gv, glm::vec2 m) {
    tolm::SlideState& s = app.view.gestures.slide;
    std::string status;
    // The slide follows the mouse before the buttons are read, so a click finishes it where the
    // cursor is now. A false result ends the frame here: neither the cancel nor the finish below
    // may run on a slide that could not be carried on.
    if (!tolm::slideDrag(app.shared, gv, s, m.x, m.y, &status)) {
        egStatus(app, status);
        return;
    }
    // Tested ahead of the left click, so when both arrive in one frame the slide is cancelled.
    if (f.escape || f.rightClicked) {
        if (f.rightClicked) app.view.clicks.rightClickUsed = true;
        tolm::cancelSlide(app.shared, s, true);
        app.shared.setStatus("Slide: cancelled");
    } else if (f.leftClicked) {
        egStatus(app, tolm::finishSlide(app.view.drawingUndo, app.shared, s, egLinks(app)));
    }
    tolm::consumeClick(app.view.clicks, ImGui::GetFrameCount(), f.leftClicked);
}

// Serves move, extrude and rotate, which share one GrabState; g.rotate picks the key set and the
// frame function. Keys are handled before the frame function, so a lock or digit pressed now
// already shapes this frame's geometry.
void egGrabInput(tolm::AppServices& app, tolm::ViewWindowFrame& f, const tolm::GestureView& gv, glm::vec2 m) {
    tolm::GrabState& g = app.view.gestures.grab;
    const ImGuiIO& io = ImGui::GetIO();
    // Ctrl blocks the letters as well as the digits; without this a shortcut such as Ctrl+Z would
    // also lock the Z axis.
    const bool keys = !io.WantTextInput && !io.KeyCtrl;
    bool ok = true;
    if (g.rotate) {
        if (keys) {
            const ImGuiKey axes[3] = {ImGuiKey_X, ImGuiKey_Y, ImGuiKey_Z};
            for (int a = 0; a < 3; ++a)
                if (egPressed(axes[a])) tolm::rotateAxisKey(g, a);
            for (unsigned c : egTyped()) tolm::rotateTypeChar(g, c);
        }
        ok = tolm::rotateFrame(app.shared, gv, g, m.x, m.y);
    } else {
        if (keys) {
            const ImGuiKey axes[3] = {ImGuiKey_X, ImGuiKey_Y, ImGuiKey_Z};
            for (int a = 0; a < 3; ++a)
                if (egPressed(axes[a])) tolm::grabLockKey(app.shared, gv, g, a, io.KeyShift, m.x, m.y);
            // Lock 3 is the one after X, Y and Z (0 to 2). For lines it is offered to extrusions
            // alone, while egSurfaceGrabInput takes N for each surface grab.
            if (egPressed(ImGuiKey_N) && g.extrude) tolm::grabLockKey(app.shared, gv, g, 3, false, m.x, m.y);
            // A typed distance needs a direction to run along, so characters are read only under
            // locks 0 to 3 and dropped otherwise. Rotation has no such test.
            if (g.axisLock >= 0 && g.axisLock <= 3)
                for (unsigned c : egTyped()) tolm::grabTypeChar(g, c);
        }
        ok = tolm::grabFrame(app.shared, gv, g, m.x, m.y);
    }
    // The frame could not be applied, so the grab is ended without a commit. This comes before the
    // buttons are looked at, so a click in the same frame cannot commit it, and finishGrab's own
    // text gives way to the shared message.
    if (!ok) {
        tolm::finishGrab(app.view.drawingUndo, app.shared, app.view.drawingSelection, g, false, egLinks(app));
        app.shared.setStatus(tolm::kGestureChangedElsewhere);
        return;
    }
    const bool commit = f.leftClicked || f.enter;
    const bool cancel = f.rightClicked || f.escape;
    if (commit || cancel) {
        if (f.rightClicked) app.view.clicks.rightClickUsed = true;
        // Cancel outranks commit: a left click and Esc in one frame give commit true and cancel
        // true, so finishGrab receives false.
        egStatus(app, tolm::finishGrab(app.view.drawingUndo, app.shared, app.view.drawingSelection, g, commit && !cancel,
                                       egLinks(app)));
    }
    tolm::consumeClick(app.view.clicks, ImGui::GetFrameCount(), f.leftClicked);
}

// A grab or extrusion of surface points: the line grab's locks and typed distances drive the
// offset; click or Enter commits, Esc or a right click cancels.
void egSurfaceGrabInput(tolm::AppServices& app, tolm::ViewWindowFrame& f, const tolm::GestureView& gv, glm::vec2 m) {
    // Three pieces of view state work together here: surfaceGrab holds the points,
    // surfaceGrabMotion their movement, and surfaceDrag the locks, the typed digits and the
    // offset. The last is a GrabState so that the line grab's key functions can work on it
    // unchanged.
    SpectatorView& v = app.view;
    tolm::GrabState& d = v.surfaceDrag;
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.WantTextInput && !io.KeyCtrl) {
        const ImGuiKey axes[3] = {ImGuiKey_X, ImGuiKey_Y, ImGuiKey_Z};
        for (int a = 0; a < 3; ++a)
            if (egPressed(axes[a])) tolm::grabLockKey(app.shared, gv, d, a, io.KeyShift, m.x, m.y);
        if (egPressed(ImGuiKey_N)) tolm::grabLockKey(app.shared, gv, d, 3, false, m.x, m.y);
        if (d.axisLock >= 0 && d.axisLock <= 3)
            for (unsigned c : egTyped()) tolm::grabTypeChar(d, c);
    }
    // Only the offset is computed here; moveGrabbedSurfacePoints then applies it to the points. It
    // is handed the smooth edit settings on each frame, so a change of radius during the drag is
    // passed on at once.
    d.offset = tolm::grabFrameOffset(app.shared, gv, d, m.x, m.y);
    const bool moved = tolm::moveGrabbedSurfacePoints(app.shared, v.surfaceGrab, v.surfaceGrabMotion, d.offset,
                                                      v.settings.smoothEdit, v.settings.smoothRadius);
    // Letting go of the button commits only a grab that began with a press (mouseDrag). One
    // started by G or E has no button held, so its release is ignored. If the points could not be
    // moved, commit is false and cancel true, whatever was pressed.
    const bool commit = moved && (f.leftClicked || f.enter || (v.surfaceGrab.mouseDrag && f.leftReleased));
    const bool cancel = !moved || f.rightClicked || f.escape;
    if (commit || cancel) {
        if (f.rightClicked) v.clicks.rightClickUsed = true;
        egStatus(app, tolm::finishSurfaceGrab(v.drawingUndo, app.shared, v.drawingSelection, v.surfaceGrab,
                                              v.surfaceGrabMotion, commit && !cancel));
        // finishSurfaceGrab is given the grab and the motion but not the drag, so the flag is
        // cleared here. Left set, it would keep viewEditGestures coming back to this function and
        // viewToolEngaged answering true.
        d.active = false;
    }
    tolm::consumeClick(v.clicks, ImGui::GetFrameCount(), f.leftClicked);
}

// Starts a surface grab in a fixed order: the points are gathered into surfaceGrab, the motion is
// begun, then the drag is set up from the filled grab. Returns false, with a status and no drag
// begun, when no points could be taken.
bool egStartSurfaceGrab(tolm::AppServices& app, const tolm::GestureView& gv, glm::vec2 m, bool extrude) {
    SpectatorView& v = app.view;
    std::string status;
    const bool held = extrude ? tolm::startExtrude(app.shared, v.drawingSelection, v.surfaceGrab, status)
                              : tolm::beginSurfacePointGrab(app.shared, v.drawingSelection, v.surfaceGrab);
    if (!held) {
        // startExtrude supplies its own reason; beginSurfacePointGrab returns just a bool, so its
        // text is written here.
        egStatus(app, extrude ? status : std::string("Nothing to grab: the selected points are pinned"));
        return false;
    }
    tolm::beginSurfaceGrabMotion(app.shared, v.surfaceGrabMotion);
    tolm::startSurfaceDrag(v.surfaceDrag, v.surfaceGrab, app.shared, gv, m.x, m.y);
    app.shared.setStatus(std::string(extrude ? "Extrude" : "Grab") + " " +
                         std::to_string(v.surfaceGrab.points.size()) +
                         " surface point(s): move the mouse, X / Y / Z / N lock, click / Enter sets, Esc cancels");
    return true;
}

// Ctrl+press on a point of a selected surface: the point joins the selection and is dragged
// along the surface normal until the button is released. The press is held, so neither the
// selection click nor a cloud drag acts on it.
bool egCtrlDragSurfacePoint(tolm::AppServices& app, const tolm::ViewWindowFrame& f, const tolm::GestureView& gv, glm::vec2 m) {
    SpectatorView& v = app.view;
    const ImGuiIO& io = ImGui::GetIO();
    // The press is left alone whenever another tool may want it, when Shift or Alt is held too, or
    // when an earlier handler has consumed it. False tells viewEditGestures to carry on with its
    // other keys.
    if (!f.leftClicked || !io.KeyCtrl || io.KeyShift || io.KeyAlt || f.overWidget || !app.cloud ||
        v.drawingSelection.selectedSurfaces.empty() || tolm::viewLineToolOn(app) || app.viewPointToolArmed() ||
        v.tools.placeArmed || app.cloudToolActive || v.faceSurface.on ||
        tolm::clickConsumed(v.clicks, ImGui::GetFrameCount()))
        return false;
    const std::vector<int32_t> surfaces = v.drawingSelection.selectedSurfaces;
    for (int32_t si : surfaces) {
        const int pt = v.pickSurfacePoint(app.shared, *app.cloud, si, m.x, m.y);
        // Surfaces are tried in selection order and the first with a point under the cursor wins.
        // Where surfaces 7 and 4 overlap and are listed in that order, 7 gets the drag even if a
        // point of 4 is closer.
        if (pt < 0) continue;
        tolm::selectSurfacePointPair(v.drawingSelection, si, pt, 1);
        // Consumed before the grab is tried, and true is returned even if it fails, so a press on
        // a pinned point selects it and does nothing more.
        tolm::consumeClick(v.clicks, ImGui::GetFrameCount(), true);
        if (!egStartSurfaceGrab(app, gv, m, false)) return true;
        // These two steps must follow the start, which sets up the grab and the drag they change.
        // mouseDrag makes the release commit, and lock 3 holds the movement to the surface normal
        // from the first frame.
        v.surfaceGrab.mouseDrag = true;
        tolm::grabLockKey(app.shared, gv, v.surfaceDrag, 3, false, m.x, m.y);
        app.shared.setStatus("Surface point: dragging along the surface normal");
        return true;
    }
    return false;
}

}  // namespace

namespace tolm {

void createFaceFromSelectedLines(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    shared.setStatus(tolm::createFaceFromSelection(view.drawingUndo, shared));
}

// True while a gesture holds the mouse. An armed knife counts even before its first point, and
// dragDimension counts from 0 up. The line tool being on does not count.
bool viewToolEngaged(AppServices& sv) {
    auto& cloudToolActive = sv.cloudToolActive;
    auto& view = sv.view;
    const tolm::DrawGestures& g = view.gestures;
    return cloudToolActive || view.tools.dragDimension >= 0 || g.knife.armed || g.slide.active || g.grab.active ||
           view.surfaceDrag.active;
}

// A running gesture is served first and returns, so the start keys further down are reached only
// when the knife, slide, grab and surface drag are all idle. That keeps two of them from being
// started on top of each other. A gesture started by a key here gets its first frame of input on
// the next call.
void viewEditGestures(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& cloudToolActive = sv.cloudToolActive;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    const auto& viewPointToolArmed = sv.viewPointToolArmed;
    tolm::DrawGestures& gs = view.gestures;
    // Stored ahead of all the early returns, since contextSplitLine needs the place of the right
    // click later, when the mouse has moved on to the menu.
    if (f.rightClicked) {
        const glm::vec2 m = lineToolImagePixel(sv, f);
        gs.menuPixel[0] = m.x;
        gs.menuPixel[1] = m.y;
    }
    if (!hasCurrentCloud()) return;
    const tolm::GestureView gv = egView(sv);
    const glm::vec2 m = lineToolImagePixel(sv, f);
    if (gs.knife.armed) {
        // The same key arms and disarms. Returning here keeps one press of K from resetting the
        // knife and then being taken as input by it.
        if (egPressed(ImGuiKey_K) && !ImGui::GetIO().WantTextInput) {
            view.resetKnife();
            return;
        }
        egKnifeInput(sv, f, gv, m);
        return;
    }
    if (gs.slide.active) {
        if (egPressed(ImGuiKey_V) && ImGui::GetIO().KeyShift && !ImGui::GetIO().WantTextInput) {
            tolm::cancelSlide(shared, gs.slide, true);
            return;
        }
        egSlideInput(sv, f, gv, m);
        return;
    }
    if (gs.grab.active) {
        egGrabInput(sv, f, gv, m);
        return;
    }
    if (view.surfaceDrag.active) {
        egSurfaceGrabInput(sv, f, gv, m);
        return;
    }
    // Has to stand before the guard below, which returns whenever Ctrl is held; after it this drag
    // could never start.
    if (egCtrlDragSurfacePoint(sv, f, gv, m)) return;
    const ImGuiIO& io = ImGui::GetIO();
    // Shift is not refused here because Shift+V needs it; each key below makes its own Shift test.
    if (io.WantTextInput || io.KeyCtrl || io.KeyAlt || cloudToolActive || viewLineToolOn(sv)) return;
    std::string status;
    if (egPressed(ImGuiKey_K) && !io.KeyShift && !view.faceSurface.on) {
        tolm::startKnife(shared, view.drawingSelection, gs.knife, &status);
        egStatus(sv, status);
    } else if (egPressed(ImGuiKey_V) && io.KeyShift && !viewPointToolArmed()) {
        tolm::startSlide(shared, view.drawingSelection, gs.slide, &status);
        egStatus(sv, status);
    } else if ((egPressed(ImGuiKey_G) || egPressed(ImGuiKey_E)) && !io.KeyShift) {
        // Selected surface points take G and E ahead of lines. The return holds even if the grab
        // was refused, so pinned points do not make the key fall through and move the selected
        // lines instead.
        if (!view.drawingSelection.selectedSurfacePoints.empty()) {
            egStartSurfaceGrab(sv, gv, m, egPressed(ImGuiKey_E));
            return;
        }
        tolm::beginLineGrab(shared, view.drawingSelection, gs.grab, gv, egPressed(ImGuiKey_E), m.x, m.y);
    } else if (egPressed(ImGuiKey_R) && !io.KeyShift) {
        const bool vertices = !view.drawingSelection.selectedVertices.empty();
        // beginRotate is not called at all with no vertex and no line selected. The text names the
        // pivot by the same vertices flag, and no status is set if beginRotate refuses.
        if ((vertices || !shared.selection.copy().empty()) &&
            tolm::beginRotate(shared, view.drawingSelection, gs.grab, gv))
            shared.setStatus(std::string("Rotate about ") +
                             (vertices ? "the last selected vertex" : "the selection's centre") +
                             ": move the mouse, X / Y / Z pick the axis, digits type degrees, click / Enter sets, "
                             "Esc cancels");
    }
}

void serveFaceRequests(AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    // A counter rather than a flag: requests that pile up between two calls are answered together.
    // With 4 served and the counter at 7, one face creation runs and 7 is noted as served, so the
    // next call returns at once.
    const uint64_t v = shared.faceRequests.load();
    if (v == view.gestures.faceRequestsServed) return;
    view.gestures.faceRequestsServed = v;
    createFaceFromSelectedLines(sv);
}

// Called with run false it only tells whether a line lies under the last right click; with run
// true it also splits that line. Both calls pick anew, so no line index has to stay valid between
// them.
bool contextSplitLine(AppServices& sv, bool run) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    const tolm::DrawView dv = lineToolDrawView(sv);
    const float x = view.gestures.menuPixel[0], y = view.gestures.menuPixel[1];
    double t = 0.0;
    const int32_t i = tolm::pickLine(shared, dv, x, y, &t);
    if (i < 0 || !run) return i >= 0;
    tolm::splitLineAtParam(view.drawingUndo, shared, view.drawingSelection, i, t, egLinks(sv));
    return true;
}

void drawViewKnifeSlideAndEdits(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (!f.dl) return;
    const tolm::DrawGestures& gs = view.gestures;
    const tolm::DrawView dv = lineToolDrawView(sv);
    const ImVec2 hint(f.imageMin.x + tolm::kToolLineOffset.x, f.imageMin.y + tolm::kToolLineOffset.y);
    if (gs.knife.armed) {
        const tolm::KnifeState& k = gs.knife;
        const ImU32 path = IM_COL32(255, 95, 95, 240);
        bool havePrev = false;
        ImVec2 prev, first;
        for (size_t i = 0; i < k.path.size(); ++i) {
            glm::vec2 p;
            // A point that cannot be projected is skipped while prev stays, so the path is joined
            // across the gap: with A, B, C and B out of view, one line runs from A to C.
            if (!tolm::projectWorld(dv, k.path[i], &p)) continue;
            const ImVec2 s = viewImageToScreen(sv, f, p);
            if (havePrev) f.dl->AddLine(prev, s, path, 2.0f);
            f.dl->AddCircleFilled(s, 4.0f, path);
            if (i == 0) first = s;
            prev = s;
            havePrev = true;
        }
        glm::vec2 c;
        if (k.cursorValid && tolm::projectWorld(dv, k.cursor, &c)) {
            const ImVec2 s = viewImageToScreen(sv, f, c);
            if (havePrev) f.dl->AddLine(prev, s, IM_COL32(255, 160, 90, 220), 1.5f);
            f.dl->AddCircleFilled(s, 4.0f, IM_COL32(255, 205, 90, 255));
            if (k.snapKind >= 0) tolm::drawSnapMarker(f.dl, glm::vec2(s.x, s.y), k.snapKind);
            if (k.path.size() >= 3 && std::hypot(s.x - first.x, s.y - first.y) <= 10.0f)
                f.dl->AddCircle(first, 9.0f, IM_COL32(120, 255, 170, 255), 0, 2.0f);
        }
        tolm::drawStatusLine(f.dl, hint, tolm::knifeLine(int(k.path.size())));
    }
    if (gs.slide.active) {
        glm::vec2 p;
        if (tolm::projectWorld(dv, gs.slide.point, &p)) {
            const ImVec2 s = viewImageToScreen(sv, f, p);
            f.dl->AddCircleFilled(s, 4.0f, IM_COL32(255, 205, 90, 255));
            if (gs.slide.snapKind >= 0) tolm::drawSnapMarker(f.dl, glm::vec2(s.x, s.y), gs.slide.snapKind);
        }
        tolm::drawStatusLine(f.dl, hint, tolm::slideLine(!gs.slide.lineMode));
    }
    const tolm::GrabState& sd = view.surfaceDrag;
    // The smooth edit's sculpt radius around the cursor, at the grab or the surface point there.
    if (view.settings.smoothEdit && !view.drawingSelection.selectedSurfaces.empty() && f.hovered && cloud) {
        const glm::vec2 m = lineToolImagePixel(sv, f);
        // Starts as the grab's pivot and stays so during a drag, because the test below then stops
        // at sd.active. Otherwise nearestSelectedSurfacePoint fills it in, or the ring is not
        // drawn.
        glm::dvec3 at = view.surfaceGrab.pivot();
        if (sd.active || view.nearestSelectedSurfacePoint(shared, *cloud, m.x, m.y, at)) {
            const double r = tolm::screenLengthAt(dv, at, double(view.settings.smoothRadius), m.x, m.y);
            // Turns image pixels into screen pixels. An image 1600 wide shown 800 wide gives 0.5,
            // so a ring of radius 60 is drawn with 30. A width of 0 falls back to 1 instead of
            // dividing by it.
            const float sx = view.live.width > 0 ? f.imageSize.x / float(view.live.width) : 1.0f;
            tolm::SmoothEditRing ring;
            if (tolm::smoothEditRing(r, &ring)) {
                for (size_t i = 0; i < ring.circles.size(); ++i) {
                    const tolm::RingCircle& c = ring.circles[i];
                    const ImU32 col = IM_COL32(c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]);
                    // The dot keeps its pixel size; the rings follow the image's scale on screen.
                    if (c.filled) f.dl->AddCircleFilled(f.mouseAbs, c.radius, col);
                    else f.dl->AddCircle(f.mouseAbs, c.radius * sx, col, c.segments, c.thickness);
                }
            }
        }
    }
    if (sd.active) {
        // The sign is kept apart from the digits: typed "2.5" with typedSign -1 is passed as
        // pending, negative, "2.5".
        tolm::GrabSuffixInput in;
        in.lockMode = sd.axisLock;
        in.typedPending = !sd.typed.empty();
        in.typedNegative = sd.typedSign < 0;
        in.typedDigits = sd.typed;
        in.snapKind = sd.snapKind;
        tolm::drawStatusLine(f.dl, hint,
                             tolm::grabMoveLine(true, view.surfaceGrab.extrude, sd.offset.x, sd.offset.y, sd.offset.z,
                                                tolm::grabSuffix(in)));
    }
    const tolm::GrabState& g = gs.grab;
    if (g.active && g.rotate) {
        tolm::drawStatusLine(f.dl, hint, tolm::grabRotateLine(g.rotateAxis, g.rotateAngle, !g.rotateTyped.empty()));
    } else if (g.active) {
        tolm::GrabSuffixInput in;
        in.lockMode = g.axisLock;
        in.typedPending = !g.typed.empty();
        in.typedNegative = g.typedSign < 0;
        in.typedDigits = g.typed;
        in.snapKind = g.snapKind;
        tolm::drawStatusLine(f.dl, hint,
                             tolm::grabMoveLine(g.vertexMode, g.extrude, g.offset.x, g.offset.y, g.offset.z,
                                                tolm::grabSuffix(in)));
        glm::vec2 p;
        // The grab's snap ring on the snapped target.
        if (g.snapKind >= 0 && tolm::projectWorld(dv, g.snapPoint, &p)) {
            const ImVec2 s = viewImageToScreen(sv, f, p);
            f.dl->AddCircle(s, 9.0f, IM_COL32(255, 230, 60, 255), 0, 2.0f);
            tolm::drawSnapMarker(f.dl, glm::vec2(s.x, s.y), g.snapKind);
        }
    }
}

}  // namespace tolm
