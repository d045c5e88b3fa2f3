// The point tools of a 3D view: the keys that arm a box, polygon or brush for selecting or
// cropping cloud points, the single-key actions (object select, invert, undo crop, unhide
// all), the mouse gestures that draw the shapes, and their outlines over the image.
#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "imgui.h"
#include "cloudstore/loaded_octree.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/view_picks.h"
#include "edit/point_selection.h"
#include "render/face_hatch.h"
#include "render/view_input_state.h"
#include "shell/view_picking.h"
#include "drawing/gui/view_drawing_tools.h"
#include "edit/gui/point_edits.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/view_steps.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"

namespace tolm {

namespace {

// Turns keys and mouse gestures into point edits, crops and drawing selections, and draws the
// unfinished shapes over the image. The shared state is view.pointTool: the keys arm it,
// viewPointToolInput feeds the mouse into it and hands a finished box or polygon to
// applyPointShape, and the overlay reads the same fields. Shapes are kept in render pixels, so
// input scales the mouse by render size over image size and drawing scales back. A box or polygon
// disarms itself after one shape, while the brush stays armed. The auto plane and the instant
// section run on flags of their own.
constexpr const char* kHiddenCloudTool =
    "The selected cloud is hidden -- show it (or click a visible cloud) to crop or select its points.";
constexpr const char* kHiddenCloudEdit =
    "The selected cloud is hidden -- show it (or click a visible cloud) to edit its points.";

// The false turns key repeat off: with repeat, a held B would toggle the box over and over.
bool keyPressed(ImGuiKey k) { return ImGui::IsKeyPressed(k, false); }

// For keys that edit at once. Callers test it last, after the key and the loaded cloud, because it
// sets the status text: tested earlier, it would report a hidden cloud with no key pressed.
bool pointEditGuard(AppServices& sv) {
    if (canEditActiveCloud(sv)) return true;
    sv.shared.setStatus(kHiddenCloudEdit);
    return false;
}

// Takes the outline in render pixels; a target that is neither drawing nor points is a crop. The
// cloud's visibility is tested here although armPointTool tested it, since the cloud can be hidden
// between arming and the last click.
void applyPointShape(AppServices& sv, const std::vector<glm::vec2>& polygon, int target) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    // Handled before the cloud tests, so a missing or hidden cloud does not stop a drawing
    // selection here.
    if (target == tolm::TargetDrawing) {
        applyDrawingShape(sv, polygon);  // lines, or the selected 3D surfaces' points
        return;
    }
    if (!cloud || cloud->points.empty()) return;
    if (!canEditActiveCloud(sv)) {
        shared.setStatus("The selected cloud is hidden -- nothing cropped or selected.");
        return;
    }
    if (target == tolm::TargetPoints) {
        // The modifier keys are read now, when the shape is finished, not when it was begun.
        view.selectInPolygon(shared, *cloud, polygon, pointSelectionMode(sv, target));
    } else {
        view.cropByOutline(shared, *cloud, polygon, view.settings.cropHideInside,
                           activeFileToCurrent(sv.clouds, sv.activeCloud));
    }
}

}  // namespace

void armPointTool(AppServices& sv, int tool, int target) {
    tolm::PointToolState& t = sv.view.pointTool;
    // The refusal is skipped for the tool already in hand, so its key can still put it away after
    // the cloud was hidden. A refused call leaves the tool state as it was.
    if (tolm::pointToolNeedsCloud(tool, target) && !canEditActiveCloud(sv) && t.tool != tool) {
        sv.shared.setStatus(kHiddenCloudTool);
        return;
    }
    t.toggle(tool, target);
}

// The stored shape mode counts for cloud points only; other targets start from 0. Shift and Ctrl
// are read live, and as the overlay's badge asks here too, it shows what finishing the shape at
// this moment would do.
int pointSelectionMode(const AppServices& sv, int target) {
    const ImGuiIO& io = ImGui::GetIO();
    const int d = target == tolm::TargetPoints ? sv.view.settings.shapeMode : 0;
    return tolm::shapeSelectMode(io.KeyShift, io.KeyCtrl, d, sv.view.settings.stickySelections);
}

bool viewPointToolArmed(const AppServices& sv) { return sv.view.pointTool.tool != tolm::ToolNone; }

void viewPointToolKeys(AppServices& sv, ViewWindowFrame&) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    // While another view tool has the view the letters do nothing here, so one key press cannot
    // drive two tools.
    if (viewToolEngaged(sv) || viewLineToolOn(sv)) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool loaded = cloud && !cloud->points.empty();
    if (keyPressed(ImGuiKey_B) && !io.KeyCtrl) armPointTool(sv, tolm::ToolBox, tolm::TargetDrawing);
    if (keyPressed(ImGuiKey_P) && !io.KeyCtrl) armPointTool(sv, tolm::ToolPolygon, tolm::TargetDrawing);
    if (keyPressed(ImGuiKey_C) && !io.KeyCtrl) {
        if (!io.KeyShift) {
            armPointTool(sv, tolm::ToolBox, tolm::TargetCrop);
        } else if (loaded && pointEditGuard(sv)) {
            view.undoCrop(shared, *cloud);  // the control-point pick takes Shift+C once it comes
        }
    }
    if (keyPressed(ImGuiKey_V) && !io.KeyShift && !io.KeyCtrl) armPointTool(sv, tolm::ToolPolygon, tolm::TargetCrop);
    if (keyPressed(ImGuiKey_U) && !io.KeyCtrl && loaded && pointEditGuard(sv)) view.clearCrops(shared, *cloud);
    if (keyPressed(ImGuiKey_O) && !io.KeyCtrl && loaded && pointEditGuard(sv))
        view.objectSelect(shared, *cloud, pointSelectionMode(sv, tolm::TargetPoints));
    if (keyPressed(ImGuiKey_I) && io.KeyCtrl && loaded && pointEditGuard(sv)) view.invertSelection(shared, *cloud);
    if (keyPressed(ImGuiKey_X) && !io.KeyCtrl) {
        if (io.KeyShift) shared.clearPointFlags();
        else armPointTool(sv, tolm::ToolBox, tolm::TargetPoints);
    }
    if (keyPressed(ImGuiKey_L) && !io.KeyCtrl) armPointTool(sv, tolm::ToolPolygon, tolm::TargetPoints);
    // R rotates a drawing selection (the view's edit gestures); with nothing to rotate it arms
    // the brush.
    const bool drawingToRotate =
        !view.drawingSelection.selectedVertices.empty() || !shared.selection.copy().empty();
    if (keyPressed(ImGuiKey_R) && !io.KeyCtrl && !drawingToRotate) armPointTool(sv, tolm::ToolBrush, tolm::TargetPoints);
}

// Escape clears the auto plane, the point tool and the instant section together, as each has its
// own state. A right click ends just the auto plane here, because for a polygon it means finish,
// which viewPointToolInput handles.
void viewEscapeTools(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (view.settings.autoPlaneArmed && (f.escape || f.rightClicked)) {
        view.settings.autoPlaneArmed = false;
        if (f.rightClicked) view.clicks.rightClickUsed = true;  // no context menu on its release
    }
    if (!f.escape) return;
    if (view.pointTool.tool != tolm::ToolNone) view.pointTool.disarm();
    if (view.instantSectionState != 0) {
        view.instantSectionState = 0;
        sv.shared.setStatus("Instant section cancelled.");
    }
}

// Advances the gesture in hand by one frame. A finished box or polygon follows a fixed order: copy
// the outline and target, set ToolNone, then apply, so the edit already meets an idle tool and the
// state can be reused.
void viewPointToolInput(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    tolm::PointToolState& t = view.pointTool;
    // The auto plane: each click on a cloud point fits a plane there and selects its island.
    if (view.settings.autoPlaneArmed && t.tool == tolm::ToolNone && f.leftClicked && !f.overWidget && cloud &&
        !cloud->points.empty() && canEditActiveCloud(sv)) {
        // The mouse is in image pixels and the pick wants render pixels: a render 1600 wide shown
        // 800 wide gives sx = 2, so mouse x 100 becomes 200.
        const float sx = f.imageSize.x > 0 ? float(view.live.width) / f.imageSize.x : 1.0f;
        const float sy = f.imageSize.y > 0 ? float(view.live.height) / f.imageSize.y : 1.0f;
        glm::vec3 p;
        if (view.pickPoint(shared, *cloud, f.mouse.x * sx, f.mouse.y * sy, tolm::uiScaled(14.0f), p)) {
            const ImGuiIO& io = ImGui::GetIO();
            // Shift wins when both keys are held, and the stored mode counts only when neither is.
            const int mode = io.KeyShift ? 1 : io.KeyCtrl ? 2 : view.settings.shapeMode;
            view.matchPlaneAtPoint(shared, *cloud, p, mode);
        }
        // Used up after a miss as well; the auto plane stays armed for the next click.
        tolm::consumeClick(view.clicks, ImGui::GetFrameCount(), true);  // not a line or cloud click too
        return;
    }
    if (t.tool == tolm::ToolNone) return;
    const float sx = f.imageSize.x > 0 ? float(view.live.width) / f.imageSize.x : 1.0f;
    const float sy = f.imageSize.y > 0 ? float(view.live.height) / f.imageSize.y : 1.0f;
    const glm::vec2 m(f.mouse.x * sx, f.mouse.y * sy);
    if (t.tool == tolm::ToolBox) {
        if (!t.boxDragging) {
            if (f.leftClicked && !f.overWidget) {
                t.boxDragging = true;
                t.boxA = t.boxB = m;
            }
            return;
        }
        // Updated before the release test, so the corner is where the button came up. The release
        // is read from the button itself, so a drag also ends over a widget.
        t.boxB = m;
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            // Two opposite corners become four in order round the box: A (10, 20) and B (50, 60)
            // give (10, 20), (50, 20), (50, 60), (10, 60). Dragging up or left gives a proper ring
            // too.
            std::vector<glm::vec2> poly = {t.boxA, {t.boxB.x, t.boxA.y}, t.boxB, {t.boxA.x, t.boxB.y}};
            const int target = t.target;
            t.boxDragging = false;
            t.tool = tolm::ToolNone;
            applyPointShape(sv, poly, target);
        }
        return;
    }
    if (t.tool == tolm::ToolPolygon) {
        // With two points down, the first press of a double click adds the third and the second
        // press closes the shape; this branch returns before a fourth could be added.
        const bool closing = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && t.polygon.size() >= 3;
        if (closing || f.rightClicked || ImGui::IsKeyPressed(ImGuiKey_Enter, false)) {
            if (closing) view.clicks.doubleClickUsed = true;
            std::vector<glm::vec2> poly;
            // The swap takes the points and leaves t.polygon empty, so the next polygon starts
            // afresh.
            poly.swap(t.polygon);
            const int target = t.target;
            t.tool = tolm::ToolNone;
            applyPointShape(sv, poly, target);
            return;
        }
        // The first point waits for the release and needs a nearly still mouse: a move of (3, 3)
        // places it, one of (5, 0) does not, so a left drag before the shape begins leaves no
        // corner. Later points are set on the press.
        if (t.polygon.empty()) {
            if (f.leftReleased && !f.overWidget) {
                ImVec2 d = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
                if (std::fabs(d.x) < 4 && std::fabs(d.y) < 4) t.polygon.push_back(m);
            }
        } else if (f.leftClicked && !f.overWidget) {
            t.polygon.push_back(m);
        }
        return;
    }
    if (t.tool == tolm::ToolBrush && cloud && !cloud->points.empty()) {
        // The press that starts a stroke goes on to paint in the same frame, from m to m, so a
        // single click already marks points.
        if (!t.brushPainting) {
            if (f.leftClicked && !f.overWidget) {
                t.brushPainting = true;
                t.brushLast = m;
            } else {
                return;
            }
        }
        // Read in every frame of the stroke, so Ctrl can switch between adding and erasing
        // halfway.
        const bool erase = ImGui::GetIO().KeyCtrl;
        view.brushSelect(shared, *cloud, t.brushLast, m, view.settings.brushRadius, erase);
        t.brushLast = m;
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            t.brushPainting = false;
            // Raised once the stroke's last piece is painted, so a reader comparing revisions
            // finds the whole stroke.
            shared.pointFlags.revision.fetch_add(1);
            shared.setStatus(std::to_string(shared.selectedPointCount.load()) +
                             " point(s) selected -- brush still armed (Esc or R puts it away)");
        }
    }
}

// Works on the given slot, active or not. A bad index, a slot without points or a miss returns
// false and leaves world untouched; world may be null when only the hit matters.
bool pickCloudPointInView(const AppServices& sv, int slot, const ViewWindowFrame& f, glm::dvec3* world) {
    SpectatorView& view = sv.view;
    const std::vector<CloudSlot>& clouds = sv.clouds;
    const auto& previewTransforms = sv.previewTransforms;
    if (slot < 0 || slot >= static_cast<int>(clouds.size())) return false;
    const CloudSlot& s = clouds[size_t(slot)];
    if (!s.cloud || s.cloud->points.empty()) return false;
    const float sx = f.imageSize.x > 0 ? float(view.live.width) / f.imageSize.x : 1.0f;
    const float sy = f.imageSize.y > 0 ? float(view.live.height) / f.imageSize.y : 1.0f;
    glm::vec3 p;
    if (!view.pickPoint(sv.shared, *s.cloud, f.mouse.x * sx, f.mouse.y * sy, tolm::uiScaled(14.0f), p)) return false;
    // The points already hold the cloud's pose: the picked point is where it is drawn, moved
    // only by a gesture still previewed.
    glm::dmat4 preview(1.0);
    if (auto it = previewTransforms.find(s.cloud.get()); it != previewTransforms.end()) preview = it->second;
    if (world) *world = glm::dvec3(preview * glm::dvec4(glm::dvec3(p), 1.0));
    return true;
}

// The hit is given after the cloud's draw matrix, in the space of view.eye, unlike the result of
// pickCloudPointInView. It may be null and is left untouched when nothing is found.
bool viewPickPointAllClouds(const AppServices& sv, const ViewWindowFrame& f, glm::vec3* hit) {
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const int w = view.live.width, h = view.live.height;
    if (w <= 0 || h <= 0) return false;
    const float mx = f.imageSize.x > 0 ? f.mouse.x * float(w) / f.imageSize.x : f.mouse.x;
    const float my = f.imageSize.y > 0 ? f.mouse.y * float(h) / f.imageSize.y : f.mouse.y;
    // The current cloud when shown, then the other clouds drawn in this view.
    std::vector<const tolm::LoadedOctree*> clouds;
    if (cloud && !cloud->points.empty() && view.currentCloudShown())
        clouds.push_back(cloud.get());
    // The current cloud is left out here, as it was judged above by its own test and must not come
    // in twice.
    for (const tolm::CloudDraw& d : view.otherClouds)
        if (d.visible && d.cloud && d.cloud != cloud.get() && !d.cloud->points.empty()) clouds.push_back(d.cloud);
    // The last radius is the image diagonal, 2000 for a 1600 by 1200 render, so it reaches any
    // pixel from a cursor inside the image.
    const float radii[4] = {tolm::kPointPickRadii[0], tolm::kPointPickRadii[1], tolm::kPointPickRadii[2],
                            std::hypot(float(w), float(h))};
    // The smallest radius that finds anything; then the front point among its hits.
    for (float r : radii) {
        std::vector<tolm::PointPickHit> hits;
        // Grows in step with hits, so the index from frontPointPick fits both; a cloud that is
        // skipped must add to neither.
        std::vector<glm::vec3> eyePoints;
        for (const tolm::LoadedOctree* c : clouds) {
            glm::vec3 local;
            if (!view.pickPoint(sv.shared, *c, mx, my, r, local)) continue;
            const glm::vec3 e = glm::vec3(view.cloudDrawModel(view.model, c) * glm::vec4(local, 1.0f));
            const glm::vec4 clip = view.viewProj * glm::vec4(e, 1.0f);
            // Dividing by a w at or below zero would mirror a point behind the camera into the
            // image.
            if (clip.w <= 1e-5f) continue;
            // Clip to pixels, then the offset from the mouse: x / w = -0.5 at width 800 gives 0.25
            // * 800 = 200, and with mx = 210 the offset is -10.
            const float px = (clip.x / clip.w * 0.5f + 0.5f) * float(w) - mx;
            const float py = (clip.y / clip.w * 0.5f + 0.5f) * float(h) - my;
            hits.push_back({glm::length(view.eye - e), px * px + py * py});
            eyePoints.push_back(e);
        }
        const int32_t k = tolm::frontPointPick(hits);
        if (k < 0) continue;
        if (hit) *hit = eyePoints[size_t(k)];
        return true;
    }
    return false;
}

// Selected faces read as hatched on screen; a face with a corner behind the camera is left
// plain, as its outline cannot be drawn.
// First of the overlays, so the tools' marks draw over it.
void drawViewFaceHatch(AppServices& sv, ViewWindowFrame& f) {
    const tolm::ViewSettings& vs = sv.view.settings;
    const std::vector<int32_t>& selected = sv.view.drawingSelection.selectedFaces;
    if (!vs.faceHatch || !f.dl || !sv.cloud || selected.empty()) return;
    std::vector<tolm::Face> faces;
    {
        // The faces are copied under the lock and drawn after it is released, so other threads do
        // not wait for the hatching.
        std::lock_guard<tolm::RankedMutex> g(sv.shared.faces.mutex);
        faces = sv.shared.faces.items;
    }
    const tolm::ViewMatrices vm = viewMatrices(sv.view);  // render pixels, scaled to the image below
    const float sx = vm.width > 0 ? f.imageSize.x / float(vm.width) : 1.0f;
    const float sy = vm.height > 0 ? f.imageSize.y / float(vm.height) : 1.0f;
    const glm::dvec3 origin = sv.cloud->origin;
    const ImU32 colour = IM_COL32(60, 230, 255, 200);
    std::vector<glm::vec2> ring;
    for (int32_t fi : selected) {
        // The selection holds indices, which can outlast the faces they named; those out of range
        // are skipped.
        if (fi < 0 || size_t(fi) >= faces.size()) continue;
        const std::vector<double>& v = faces[size_t(fi)].v;
        ring.clear();
        bool placed = true;
        // The corners lie flat as x, y, z: nine numbers give k = 0, 3, 6, and an incomplete triple
        // at the end is ignored. The first corner that cannot be placed ends the loop, and its
        // ring is thrown away below.
        for (size_t k = 0; k + 2 < v.size() && placed; k += 3) {
            glm::vec2 px;
            placed = tolm::worldToScreen(vm, origin, glm::dvec3(v[k], v[k + 1], v[k + 2]), &px);
            // Scaled before hatching, so the spacing is measured in image pixels and does not
            // change with the render size.
            ring.push_back(glm::vec2(px.x * sx, px.y * sy));
        }
        if (!placed) continue;
        for (const tolm::HatchSegment& h : tolm::hatchPolygon(ring, vs.hatchAngle, vs.hatchSpacing))
            f.dl->AddLine(ImVec2(f.imageMin.x + h.a.x, f.imageMin.y + h.a.y),
                          ImVec2(f.imageMin.x + h.b.x, f.imageMin.y + h.b.y), colour, vs.hatchThickness);
    }
}

void drawViewLineAndPointTools(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    drawLineToolOverlay(sv, f);
    const tolm::PointToolState& t = view.pointTool;
    if (t.tool == tolm::ToolNone || !f.dl) return;
    const float sx = view.live.width > 0 ? f.imageSize.x / float(view.live.width) : 1.0f;
    const float sy = view.live.height > 0 ? f.imageSize.y / float(view.live.height) : 1.0f;
    auto screen = [&](glm::vec2 p) { return ImVec2(f.imageMin.x + p.x * sx, f.imageMin.y + p.y * sy); };
    const ImU32 colour = t.target == tolm::TargetCrop ? IM_COL32(255, 150, 40, 255) : IM_COL32(0, 230, 255, 255);
    if (t.tool == tolm::ToolBox && t.boxDragging) {
        // The corners are sorted because a drag may run in any direction. The top byte of an ImGui
        // colour is its alpha, so the mask keeps the hue and 0x30 makes the fill 48 of 255 opaque.
        f.dl->AddRectFilled(screen(glm::min(t.boxA, t.boxB)), screen(glm::max(t.boxA, t.boxB)), (colour & 0x00FFFFFF) | 0x30000000);
        f.dl->AddRect(screen(glm::min(t.boxA, t.boxB)), screen(glm::max(t.boxA, t.boxB)), colour, 0.0f, 0, 1.5f);
    } else if (t.tool == tolm::ToolPolygon && !t.polygon.empty()) {
        for (size_t i = 1; i < t.polygon.size(); ++i) f.dl->AddLine(screen(t.polygon[i - 1]), screen(t.polygon[i]), colour, 1.5f);
        // The mouse position is already on the screen and must not go through the scaling again.
        f.dl->AddLine(screen(t.polygon.back()), f.mouseAbs, colour, 1.0f);
        for (const glm::vec2& p : t.polygon) f.dl->AddCircleFilled(screen(p), 3.0f, colour);
    } else if (t.tool == tolm::ToolBrush && f.hovered) {
        f.dl->AddCircle(f.mouseAbs, view.settings.brushRadius * sx, colour, 48, 1.5f);
    }
    // The badge of the gesture's selection operation (not for crops).
    if (t.target != tolm::TargetCrop && f.hovered) {
        // The brush only adds or erases, so its badge follows Ctrl just as the painting does. For
        // the other tools a mode of 0 shows no badge.
        const int op = t.tool == tolm::ToolBrush ? (ImGui::GetIO().KeyCtrl ? 2 : 1) : pointSelectionMode(sv, t.target);
        if (op != 0) {
            const ImVec2 c(f.mouseAbs.x + 13, f.mouseAbs.y - 13);
            f.dl->AddCircleFilled(c, 7.0f, IM_COL32(12, 14, 18, 200));
            f.dl->AddCircleFilled(c, 5.5f, op == 1 ? IM_COL32(60, 200, 90, 235) : IM_COL32(225, 80, 70, 235));
            f.dl->AddLine(ImVec2(c.x - 3.5f, c.y), ImVec2(c.x + 3.5f, c.y), IM_COL32_WHITE, 2.0f);
            if (op == 1) f.dl->AddLine(ImVec2(c.x, c.y - 3.5f), ImVec2(c.x, c.y + 3.5f), IM_COL32_WHITE, 2.0f);
        }
    }
}

// Instant section clicks: the mouse ray meets the level plane through the cloud's centre; the
// first hit starts the line, the second makes the section.
void viewInstantSectionClicks(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (view.instantSectionState == 0 || !f.mainView || !cloud || cloud->points.empty() || !f.dl) return;
    const float u = f.mouse.x / std::max(f.imageSize.x, 1.0f), v = f.mouse.y / std::max(f.imageSize.y, 1.0f);
    const glm::mat4 inv = glm::inverse(view.viewProj);
    // Unprojects the mouse pixel at depths 0 and 1 to get two points on its ray; the middle of the
    // image, u = v = 0.5, becomes clip (0, 0). Both need the division by w before they are
    // positions.
    glm::vec4 a = inv * glm::vec4(2 * u - 1, 2 * v - 1, 0, 1), b = inv * glm::vec4(2 * u - 1, 2 * v - 1, 1, 1);
    const glm::vec3 nearP = glm::vec3(a) / a.w, dir = glm::normalize(glm::vec3(b) / b.w - nearP);
    const glm::vec3 centre = glm::vec3(view.cloudDrawModel(view.model, cloud.get()) * glm::vec4(cloud->centre, 1.0f));
    // Y is the height, so a nearly level ray has no usable crossing; p is then a placeholder that
    // the hit test before the click keeps from use. With nearP.y = 5, centre.y = 1 and dir.y =
    // -0.8 the crossing lies 5 along the ray.
    bool hit = std::fabs(dir.y) > 0.0001f;
    const glm::vec3 p = hit ? nearP + dir * ((centre.y - nearP.y) / dir.y) : glm::vec3(0.0f);
    if (view.instantSectionState == 2) {
        // The first point is kept in space and projected anew in each frame, so the line's start
        // stays on it when the camera moves.
        glm::vec4 q = view.viewProj * glm::vec4(view.instantSectionFirst, 1.0f);
        if (q.w > 1e-5f) {
            ImVec2 s((q.x / q.w * 0.5f + 0.5f) * f.imageSize.x + f.imageMin.x,
                     (q.y / q.w * 0.5f + 0.5f) * f.imageSize.y + f.imageMin.y);
            f.dl->AddLine(s, f.mouseAbs, IM_COL32(10, 12, 16, 200), 4.0f);
            f.dl->AddLine(s, f.mouseAbs, IM_COL32(255, 160, 40, 255), 1.75f);
            f.dl->AddCircleFilled(s, 5.75f, IM_COL32(10, 12, 16, 200));
            f.dl->AddCircleFilled(s, 4.5f, IM_COL32(255, 160, 40, 255));
        }
    }
    const char* prompt = view.instantSectionState == 1 ? "INSTANT SECTION  click the line's first point (Esc cancels)"
                                                       : "INSTANT SECTION  click the second point (Esc cancels)";
    const ImVec2 at(f.imageMin.x + 8, f.imageMin.y + 34), ts = ImGui::CalcTextSize(prompt);
    f.dl->AddRectFilled(at, ImVec2(at.x + ts.x + 18, at.y + ts.y + 6), IM_COL32(8, 10, 16, 195), (ts.y + 6) * 0.5f);
    f.dl->AddText(ImVec2(at.x + 9, at.y + 3), IM_COL32(255, 170, 60, 255), prompt);
    // Comes after the drawing, so the prompt and the line also show in frames without a click.
    if (!hit || !f.leftClicked || f.overWidget) return;
    if (view.instantSectionState == 1) {
        view.instantSectionFirst = p;
        view.instantSectionState = 2;
        shared.setStatus("Instant section: click the SECOND point (Esc cancels).");
    } else {
        view.instantSection(shared, *cloud, view.instantSectionFirst, p);
    }
}

}  // namespace tolm
