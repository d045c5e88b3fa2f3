// The line tool in a Spectator 3D window: D turns it on, clicks place snapped or axis-locked
// points, typed lengths place exact ones, and Enter, right click and Esc end shapes. The
// shapes, snaps and constraints are the drawing logic's; this file only reads input.
#include "drawing/gui/view_line_tool.h"

#include <algorithm>

#include "imgui.h"
#include "drawing/draw_constraints.h"
#include "drawing/drawing_add.h"
#include "drawing/gui/snap_marker.h"
#include "drawing/line_tool.h"
#include "render/view_status_text.h"
#include "render/view_toolbar.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"

namespace {

// No key repeat: a held D or axis key would otherwise keep switching its setting on and off.
bool ltPressed(ImGuiKey k) {
    return ImGui::IsKeyPressed(k, false);
}

// The point under the cursor: on the locked axis through the anchor, else the snap.
bool ltCursorPoint(tolm::AppServices& app, const tolm::DrawView& dv, glm::vec2 m, glm::dvec3* out, int* code) {
    // A lock takes effect only once there is an anchor to run it through. With none placed yet, or
    // if axisLockPoint finds nothing, the ordinary snap decides. A locked point reports code -1,
    // which drawLineToolOverlay takes as no snap marker. On false, code is left as the caller had
    // it.
    tolm::ViewToolState& t = app.view.tools;
    const tolm::SnapSettings on = lineToolSnapSettings(app);
    const tolm::CloudPointPick pick = lineToolCloudPick(app);
    glm::dvec3 anchor;
    if (t.axisLock >= 0 && app.view.lineToolAnchor(&anchor) &&
        tolm::axisLockPoint(app.shared, dv, on, t.axisLock, m.x, m.y, anchor, out, pick)) {
        *code = -1;
        return true;
    }
    int32_t c = -1;
    if (!tolm::snapPoint(app.shared, dv, on, m.x, m.y, out, &c, false, pick)) return false;
    *code = c;
    return true;
}

// Ends a dimension by a typed offset in place of a third click. linePoints must hold two points,
// which the Enter branch in ltKeys checks before calling.
void ltTypedOffset(tolm::AppServices& app) {
    tolm::ViewToolState& t = app.view.tools;
    const glm::dvec3 a = t.linePoints[0], b = t.linePoints[1];
    const double len = tolm::typedNumber(t.typedInput);
    glm::dvec3 dir;
    // On failure the points and the typed text stay, so the user can move the cursor or lock an
    // axis and press Enter again.
    if (!tolm::dimensionOffsetDir(app.shared, t.axisLock, a, b, t.cursorValid, t.cursorPoint, &dir)) {
        app.shared.setStatus("Offset needs a direction: point the cursor to one side, or lock an axis with X / Y / Z.");
        return;
    }
    // The offset is passed on as a vector, not as a position: direction (0, 1, 0) with 1.5 typed
    // gives (0, 1.5, 0).
    const glm::dvec3 off = dir * len;
    const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, po[3] = {off.x, off.y, off.z};
    tolm::addDimension(app.view.drawingUndo, app.shared, pa, pb, po);
    // All three are cleared together; typed text left behind would be read as a length by the next
    // Enter.
    t.linePoints.clear();
    t.typedInput.clear();
    t.axisLock = -1;
}

void ltKeys(tolm::AppServices& app, const tolm::DrawView& dv) {
    tolm::ViewToolState& t = app.view.tools;
    const ImGuiIO& io = ImGui::GetIO();
    // Read once, before any key is handled, because digits have two roles: they pick a shape while
    // typing is off and enter a length while it is on. The fixed value keeps a digit that has just
    // changed the shape from also being typed.
    const bool typing = tolm::lineToolTypingEnabled(t);
    if (!io.WantTextInput) {
        if (!typing && t.typedInput.empty()) {
            static const ImGuiKey kDigits[10] = {ImGuiKey_0, ImGuiKey_1, ImGuiKey_2, ImGuiKey_3, ImGuiKey_4,
                                                 ImGuiKey_5, ImGuiKey_6, ImGuiKey_7, ImGuiKey_8, ImGuiKey_9};
            for (int d = 0; d < 10; ++d) {
                if (!ltPressed(kDigits[d])) continue;
                const int shape = tolm::shapeForDigit(d);
                if (shape != t.shapeKind) {
                    // Reset first, then set the kind, so the new shape outlasts whatever the reset
                    // does. The digit of the current shape is ignored and its placed points stay.
                    app.view.resetLineTool();
                    t.shapeKind = shape;
                }
            }
        }
        if (typing && !io.KeyCtrl) {
            const ImGuiKey axes[3] = {ImGuiKey_X, ImGuiKey_Y, ImGuiKey_Z};
            for (int k = 0; k < 3; ++k)
                if (ltPressed(axes[k])) t.axisLock = t.axisLock == k ? -1 : k;
        }
        if (typing) {
            for (int i = 0; i < io.InputQueueCharacters.Size; ++i)
                tolm::lineToolTypeChar(t, unsigned(io.InputQueueCharacters[i]));
            // The empty test is required, as pop_back on an empty string is undefined. Key repeat
            // is left on here, so holding Backspace clears the text.
            if (ImGui::IsKeyPressed(ImGuiKey_Backspace) && !t.typedInput.empty()) t.typedInput.pop_back();
        }
        if (ltPressed(ImGuiKey_Enter) || ltPressed(ImGuiKey_KeypadEnter)) {
            glm::dvec3 anchor;
            // The order decides what Enter means. Two dimension points with text give a typed
            // offset; text with an anchor and a valid cursor gives a point at that length; the
            // remaining cases commit the shape.
            if (t.shapeKind == tolm::kShapeDimension && t.linePoints.size() == 2 && !t.typedInput.empty()) {
                ltTypedOffset(app);
            } else if (!t.typedInput.empty() && typing && t.cursorValid && app.view.lineToolAnchor(&anchor)) {
                glm::dvec3 p;
                // The exact point goes through drawToolClick like a mouse click, but with false
                // where the click passes Shift. The text is cleared whether or not a point came
                // out, so a length is used once.
                if (tolm::typedLengthPoint(anchor, t.cursorPoint, tolm::typedNumber(t.typedInput), &p))
                    tolm::drawToolClick(app.view.drawingUndo, app.shared, dv, t, p, false);
                t.typedInput.clear();
            } else {
                tolm::commitShape(app.view.drawingUndo, app.shared, dv, t);
            }
        }
    }
    if (ltPressed(ImGuiKey_Escape)) {
        // Esc works in two steps: the first drops the typed text and keeps the placed points, the
        // next resets the tool.
        if (!t.typedInput.empty())
            t.typedInput.clear();
        else
            app.view.resetLineTool();
    }
}

// Draws the line twice: the dark 4 pixel stroke leaves a 1 pixel rim on either side of the 2 pixel
// coloured one, which keeps it readable over a bright cloud. If either end cannot be projected the
// whole segment is left out. f.dl must not be null.
void ltSegment(tolm::AppServices& app, const tolm::DrawView& dv, const tolm::ViewWindowFrame& f, const glm::dvec3& a,
               const glm::dvec3& b, ImU32 colour) {
    glm::vec2 pa, pb;
    if (!tolm::projectWorld(dv, a, &pa) || !tolm::projectWorld(dv, b, &pb)) return;
    f.dl->AddLine(viewImageToScreen(app, f, pa), viewImageToScreen(app, f, pb), IM_COL32(10, 12, 16, 200), 4.0f);
    f.dl->AddLine(viewImageToScreen(app, f, pa), viewImageToScreen(app, f, pb), colour, 2.0f);
}

}  // namespace

tolm::DrawView lineToolDrawView(tolm::AppServices& sv) {
    tolm::DrawView v;
    v.vm = tolm::viewMatrices(sv.view);
    v.eye = sv.view.eye;
    v.fontScale = ImGui::GetIO().FontGlobalScale;
    // Without a cloud, origin and slabs keep their defaults, so callers get a usable value in an
    // empty view as well.
    if (sv.cloud) {
        v.origin = sv.cloud->origin;
        v.slabs = sv.view.sectionSlabs(sv.shared, *sv.cloud);
    }
    return v;
}

// Each switch is copied by hand from the view's settings; a new kind of snap must be added here
// too, or its setting never reaches the tools.
tolm::SnapSettings lineToolSnapSettings(const tolm::AppServices& app) {
    const tolm::ViewSettings& s = app.view.settings;
    tolm::SnapSettings on;
    on.ends = s.snapEnds;
    on.mid = s.snapMid;
    on.xsec = s.snapIntersections;
    on.surfPts = s.snapSurfacePoints;
    on.guides = s.snapGuides;
    on.onLine = s.snapOnLine;
    on.plane = s.snapPlane;
    on.cloud = s.snapCloud;
    on.grid = s.snapGrid;
    return on;
}

// The returned function keeps a reference to app and must not outlive it. It looks the cloud up on
// each call, so it simply finds nothing once the cloud is gone or empty. The picked point is
// relative to the cloud's origin and is widened to double before the origin is added: near 500000
// a float moves in steps of about 0.03, which would spoil the snap.
tolm::CloudPointPick lineToolCloudPick(tolm::AppServices& app) {
    return [&app](float x, float y, float radius, glm::dvec3* world) {
        if (!app.cloud || app.cloud->points.empty()) return false;
        glm::vec3 local;
        if (!app.view.pickPoint(app.shared, *app.cloud, x, y, radius, local)) return false;
        *world = glm::dvec3(local) + app.cloud->origin;
        return true;
    };
}

ImVec2 viewImageToScreen(const tolm::AppServices& app, const tolm::ViewWindowFrame& f, glm::vec2 p) {
    return viewImageToScreen(app.view, f, p);
}

// An image of 1600 x 900 shown at 800 x 450 with its corner at (100, 50) puts pixel (400, 200) at
// (300, 150) on screen. A size of 0 gives scale 1.
ImVec2 viewImageToScreen(const SpectatorView& view, const tolm::ViewWindowFrame& f, glm::vec2 p) {
    const float sx = view.live.width > 0 ? f.imageSize.x / float(view.live.width) : 1.0f;
    const float sy = view.live.height > 0 ? f.imageSize.y / float(view.live.height) : 1.0f;
    return ImVec2(f.imageMin.x + p.x * sx, f.imageMin.y + p.y * sy);
}

glm::vec2 lineToolImagePixel(const tolm::AppServices& app, const tolm::ViewWindowFrame& f) { return lineToolImagePixel(app.view, f); }

// The inverse scaling, but f.mouse is already relative to the image corner, so imageMin is not
// subtracted.
glm::vec2 lineToolImagePixel(const SpectatorView& view, const tolm::ViewWindowFrame& f) {
    const float sx = f.imageSize.x > 0 ? float(view.live.width) / f.imageSize.x : 1.0f;
    const float sy = f.imageSize.y > 0 ? float(view.live.height) / f.imageSize.y : 1.0f;
    return glm::vec2(f.mouse.x * sx, f.mouse.y * sy);
}

namespace tolm {

bool viewLineToolOn(AppServices& sv) {
    auto& view = sv.view;
    return view.tools.lineToolOn;
}

void viewLineToolInput(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::ViewToolState& t = view.tools;
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.WantTextInput && !io.KeyCtrl && !io.KeyAlt && !io.KeyShift && ltPressed(ImGuiKey_D)) {
        t.lineToolOn = !t.lineToolOn;
        if (!t.lineToolOn) view.resetLineTool();
        shared.setStatus(t.lineToolOn ? "Line tool on (D turns it off)" : "Line tool off");
        return;
    }
    if (!t.lineToolOn) {
        // Cleared on each call while the tool is off, so it does not come back on with an old lock
        // or cursor point.
        t.axisLock = -1;
        t.cursorValid = false;
        return;
    }
    const tolm::DrawView dv = lineToolDrawView(sv);
    const glm::vec2 m = lineToolImagePixel(sv, f);
    glm::dvec3 p;
    int code = -1;
    t.cursorValid = ltCursorPoint(sv, dv, m, &p, &code);
    if (t.cursorValid) {
        glm::dvec3 anchor;
        // Shift straightens the preview only when there is an anchor and no axis lock; a lock
        // already fixes the direction.
        if (io.KeyShift && t.axisLock < 0 && tolm::lineToolAnchor(t, &anchor)) p = tolm::orthoConstrain(shared, anchor, p);
        t.cursorPoint = p;
        t.cursorCode = code;
    }
    // Must follow the cursor update, since a typed length takes its direction from cursorPoint.
    ltKeys(sv, dv);
    const int frame = ImGui::GetFrameCount();
    // A point is placed on release, and only if the mouse stayed within 4 pixels of the press: 3
    // pixels give 9, below 16, and count as a click, while 4 give 16 and count as a drag.
    const bool click = f.leftReleased && io.MouseDragMaxDistanceSqr[0] < 16.0f && !f.overWidget &&
                       !tolm::clickConsumed(view.clicks, frame);
    if (click) {
        glm::dvec3 q;
        int c = -1;
        // Picked again because ltKeys may have changed the lock or ended the shape since the
        // preview. The point is passed unstraightened, with Shift alongside it.
        if (ltCursorPoint(sv, dv, m, &q, &c)) {
            tolm::drawToolClick(view.drawingUndo, shared, dv, t, q, io.KeyShift);
        }
    }
    if (f.rightClicked) {
        // The commit has to come before the reset, which would otherwise discard the points to be
        // committed.
        tolm::commitShape(view.drawingUndo, shared, dv, t);
        view.resetLineTool();
        view.clicks.rightClickUsed = true;
    }
}

}  // namespace tolm

void drawLineToolOverlay(tolm::AppServices& app, tolm::ViewWindowFrame& f) {
    const tolm::ViewToolState& t = app.view.tools;
    if (!f.dl) return;
    const tolm::DrawView dv = lineToolDrawView(app);
    // Stands before the lineToolOn test so that the measured line stays visible with the tool off.
    if (t.measureShown) ltSegment(app, dv, f, t.measureA, t.measureB, IM_COL32(255, 160, 40, 255));
    if (!t.lineToolOn) return;
    const ImU32 colour = IM_COL32(255, 230, 60, 255);
    glm::dvec3 lockFrom;
    if (t.axisLock >= 0 && t.axisLock <= 2 && tolm::lineToolAnchor(t, &lockFrom)) {
        // The locked axis both ways from the last point, far enough to read past the cursor.
        const double reach = std::max(3.0 * double(app.view.live.camera.distance), 2.0);
        const glm::dvec3 d = tolm::workPlaneAxis(app.shared, t.axisLock);
        glm::vec2 a, b;
        // Each half is projected and drawn on its own, so one side still shows when the other's
        // far end cannot be projected. The reach is three camera distances but at least 2: a
        // distance of 10 gives 30, one of 0.2 gives 2.
        if (tolm::projectWorld(dv, lockFrom, &a))
            for (double s : {-reach, reach})
                if (tolm::projectWorld(dv, lockFrom + s * d, &b))
                    f.dl->AddLine(viewImageToScreen(app, f, a), viewImageToScreen(app, f, b), tolm::lockGuideColour(t.axisLock), 1.5f);
    }
    if (t.cursorValid && f.hovered) {
        glm::dvec3 anchor;
        if (t.shapeKind == tolm::kShapeLine) {
            if (tolm::lineToolAnchor(t, &anchor)) ltSegment(app, dv, f, anchor, t.cursorPoint, colour);
        } else if (!t.linePoints.empty()) {
            // A copy, so the cursor can stand in as the next point for the outline without being
            // stored as placed.
            std::vector<glm::dvec3> pts = t.linePoints;
            pts.push_back(t.cursorPoint);
            std::vector<tolm::Seg3d> segs;
            tolm::shapeOutline(app.shared, dv, t.shapeKind, pts, segs);
            for (const tolm::Seg3d& s : segs)
                ltSegment(app, dv, f, glm::dvec3(s.a[0], s.a[1], s.a[2]), glm::dvec3(s.b[0], s.b[1], s.b[2]), colour);
        }
        glm::vec2 at;
        if (t.cursorCode >= 0 && tolm::projectWorld(dv, t.cursorPoint, &at)) {
            const ImVec2 s = viewImageToScreen(app, f, at);
            tolm::drawSnapMarker(f.dl, glm::vec2(s.x, s.y), t.cursorCode);
        }
    }
    float y = f.imageMin.y + 8.0f;
    // y is captured by reference, so each line drawn pushes the next one down: at a font size of
    // 13 they sit 8, 31 and 54 pixels below the image's top.
    auto line = [&](const tolm::StatusLine& l) {
        tolm::drawStatusLine(f.dl, ImVec2(f.imageMin.x + 48.0f, y), l);
        y += ImGui::GetFontSize() + 10.0f;
    };
    line(tolm::lineToolLine(t.shapeKind, t.linePoints.size()));
    if (t.axisLock >= 0) line(tolm::lineAxisLockLine(t.axisLock, app.workPlaneActive()));
    if (!t.typedInput.empty())
        line(t.shapeKind == tolm::kShapeDimension && t.linePoints.size() == 2 ? tolm::lineTypedOffsetLine(t.typedInput)
                                                                               : tolm::lineTypedLengthLine(t.typedInput));
}
