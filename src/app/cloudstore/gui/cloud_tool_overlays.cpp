// What the 3D view draws for the cloud list's tools: the links between clouds (with the pair
// Guided has under review, registration's), the other clouds' centres, the active cloud's pivots
// and gizmo, the picks and guides of the running cloud tool with its status line.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "cloudstore/gizmo_handles.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/app_services.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/label_spread.h"
#include "shell/link_colours.h"
#include "shell/view_picking.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Draws the cloud tools' layer of the 3D view in a fixed order, later items on top: links and
// centre markers of the clouds, then the active cloud's pivots and gizmo, then the guides and
// status line of whichever tool is running. Cloud points go from slot-local to world to image
// pixels, and the helper here adds the image's corner to reach draw list coordinates. The tool
// state in CloudListState decides what appears, and early returns end the drawing once a stage has
// nothing more to show. Apart from the cached hover pick, the code reads that state without
// writing to it directly.
ImVec2 ctAt(ImVec2 o, glm::vec2 p) {
    return ImVec2(o.x + p.x, o.y + p.y);
}

// Indexed by axis, 0 to 2 for X, Y and Z, the same index that the gizmo's arrows, rings and cubes
// use.
constexpr ImU32 kAxisColours[3] = {IM_COL32(235, 95, 95, 255), IM_COL32(95, 215, 115, 255),
                                   IM_COL32(95, 155, 255, 255)};

}  // namespace

void drawCloudToolOverlays(CloudListState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::vector<CloudSlot>& clouds = sv.clouds;
    const int& activeCloud = sv.activeCloud;
    const std::vector<CloudLink>& bundleLinks = sv.bundleLinks;
    ImDrawList* dl = f.dl;
    // Without a draw list the whole overlay is skipped, the hover pick's refresh included.
    if (!dl) return;
    const ImVec2 o = f.imageMin;
    const tolm::ViewMatrices vm = tolm::viewMatrices(view);
    // Returns false when the point has no place on the screen. The callers must then skip it,
    // because px holds nothing to draw with.
    auto screenOf = [&](int slot, const glm::dvec3& local, glm::vec2* px) {
        return tolm::localToScreen(vm, sv.cloudToWorld(slot, local), px);
    };
    // Uses the default pivot, not the active one, so a link's end and a centre marker stay put
    // when another pivot is chosen.
    auto centreOf = [](const CloudSlot& s) { return glm::dvec3(s.defaultPivot[0], s.defaultPivot[1], s.defaultPivot[2]); };
    // Registration links.
    if (shared.specShowLinks.load() && !bundleLinks.empty()) {
        // The clamps keep a link visible at extreme settings: an alpha of 0 is raised to 0.05,
        // which still gives the dark outline an alpha of 10 out of 255.
        const float alpha = std::clamp(shared.specLinkAlpha.load(), 0.05f, 1.0f);
        const float width = std::clamp(shared.specLinkWidth.load(), 0.5f, 12.0f);
        for (size_t li : tolm::shownBundleLinks(sv)) {
            const tolm::CloudLink& l = bundleLinks[li];
            // Links name their clouds by id, so the slots are looked up anew in each frame. A
            // negative slot means no such cloud, and the test below rejects it before either index
            // is used.
            const int a = sv.cloudSlotById(l.idA), b = sv.cloudSlotById(l.idB);
            glm::vec2 s, t;
            if (a < 0 || b < 0 || !screenOf(a, centreOf(clouds[size_t(a)]), &s) ||
                !screenOf(b, centreOf(clouds[size_t(b)]), &t))
                continue;
            char label[40];
            ImU32 colour;
            double c = 0.0;
            // Three cases share the label: a negative overlap reads "linked", a pair that yields a
            // confidence shows it, and the rest read "by hand". The confidence is a fraction, so
            // 0.87 prints as "conf 87%".
            if (l.overlap < 0.0) {
                colour = IM_COL32(235, 60, 225, int(std::lround(alpha * 230.0f)));
                std::snprintf(label, sizeof label, "linked");
            } else if (sv.pairConfidence(l.idA, l.idB, l.overlap, l.rmse, &c)) {
                colour = tolm::confidenceColour(true, c, alpha);
                std::snprintf(label, sizeof label, "conf %.0f%%", c * 100.0);
            } else {
                colour = tolm::confidenceColour(false, c, alpha);
                std::snprintf(label, sizeof label, "by hand");
            }
            // The dark line goes first and is 3 pixels wider, which leaves a 1.5 pixel edge on
            // both sides of the coloured one whatever the background.
            dl->AddLine(ctAt(o, s), ctAt(o, t), IM_COL32(10, 12, 18, int(std::lround(alpha * 200.0f))), width + 3.0f);
            dl->AddLine(ctAt(o, s), ctAt(o, t), colour, width);
            const glm::vec2 m = (s + t) * 0.5f;
            tolm::automationViewMark("Link '" + clouds[size_t(a)].name + "' - '" + clouds[size_t(b)].name + "'##viewmark",
                                     o.x + m.x, o.y + m.y);
            // The dark copy sits one pixel right of and below the coloured one, as a shadow that
            // keeps the label readable.
            dl->AddText(ImVec2(o.x + m.x + 6, o.y + m.y - 7), IM_COL32(10, 12, 18, 220), label);
            dl->AddText(ImVec2(o.x + m.x + 5, o.y + m.y - 8), colour, label);
        }
    }
    // Called outside the links block, so this line does not depend on the setting that shows the
    // links, and it lies over them.
    st.drawGuidedPairLine(f);
    const bool markers = shared.specShowCloudPivots.load();
    if (markers) {
        // Markers first, then the names, spread so that clouds whose centres fall together on
        // screen never print their names over each other.
        std::vector<size_t> named;
        // named, at and boxes grow together, one entry per drawn marker. Entry k of each belongs
        // to the same cloud, and so does shift[k] below, so a push must not be skipped in just one
        // of them.
        std::vector<tolm::LabelBox> boxes;
        std::vector<ImVec2> at;
        for (size_t i = 0; i < clouds.size(); ++i) {
            const CloudSlot& s = clouds[i];
            // The active cloud is left out because its pivots and gizmo are drawn further down.
            if (static_cast<int>(i) == activeCloud || !s.cloud || !s.style.visible || !sv.cloudLayerVisible(s)) continue;
            glm::vec2 c;
            if (!screenOf(static_cast<int>(i), centreOf(s), &c)) continue;
            const ImVec2 p = ctAt(o, c);
            // A cloud with a locked Transform gets a greyer dot than one that can be moved.
            dl->AddCircleFilled(p, 4.5f,
                                s.pose.transformLocked ? IM_COL32(200, 190, 170, 200) : IM_COL32(255, 220, 140, 220));
            dl->AddCircle(p, 8.0f, IM_COL32(60, 45, 15, 200), 0, 1.5f);
            tolm::automationViewMark("Cloud centre '" + s.name + "'##viewmark", p.x, p.y);
            const ImVec2 size = ImGui::CalcTextSize(s.name.c_str());
            named.push_back(i);
            at.push_back(ImVec2(p.x + 11, p.y - 7));
            boxes.push_back({{at.back().x, at.back().y}, {at.back().x + size.x, at.back().y + size.y}});
        }
        const float line = ImGui::GetTextLineHeight();
        // The shifts count whole text lines. With a line height of 13 pixels, a shift of 2 puts
        // the name 26 pixels lower, and a negative shift drops the name while its marker stays.
        const std::vector<int> shift = tolm::spreadLabels(boxes, line);
        for (size_t k = 0; k < named.size(); ++k) {
            if (shift[k] < 0) continue;
            const char* name = clouds[named[k]].name.c_str();
            const ImVec2 p(at[k].x, at[k].y + float(shift[k]) * line);
            dl->AddText(ImVec2(p.x + 1, p.y + 1), IM_COL32(10, 12, 18, 200), name);
            dl->AddText(p, IM_COL32(255, 235, 190, 200), name);
        }
    }
    // A hidden cloud shows neither its pivots nor its gizmo, as it shows no centre marker.
    if (!tolm::cloudShownInView(sv, activeCloud)) return;
    // This function makes no range check of its own on activeCloud, so the indexing relies on
    // cloudShownInView having accepted it just before.
    const CloudSlot& a = clouds[size_t(activeCloud)];
    if (markers) {
        for (size_t k = 0; k < a.pivots.size(); ++k) {
            // The active pivot is left to the gizmo, whose centre carries its name. With
            // activePivot at -1 no index matches, and the named pivots are all candidates for a
            // diamond.
            if (static_cast<int>(k) == a.activePivot) continue;
            glm::vec2 q;
            const NamedPivot& pv = a.pivots[k];
            if (!screenOf(activeCloud, glm::dvec3(pv.p[0], pv.p[1], pv.p[2]), &q)) continue;
            const ImVec2 p = ctAt(o, q);
            // Corners of a diamond reaching 6 pixels from the pivot, listed in order around it so
            // that the fill and the closed outline follow the same edge.
            const ImVec2 quad[4] = {ImVec2(p.x + 6, p.y), ImVec2(p.x, p.y + 6), ImVec2(p.x - 6, p.y), ImVec2(p.x, p.y - 6)};
            dl->AddConvexPolyFilled(quad, 4, IM_COL32(50, 38, 12, 210));
            dl->AddPolyline(quad, 4, IM_COL32(255, 210, 120, 230), ImDrawFlags_Closed, 1.5f);
            tolm::drawOutlinedText(dl, ImVec2(p.x + 9, p.y - 8), pv.name.c_str(), IM_COL32(255, 210, 120, 230));
        }
    }
    // The pivot gizmo.
    const tolm::PivotGizmoLayout L = st.slotPivotGizmo(activeCloud);
    // An armed gizmo is drawn even with the markers switched off, since it is in use. An unarmed
    // one needs the markers and shows just its centre and label.
    if (L.valid && (markers || st.gizmoArmed)) {
        // A locked cloud keeps its handles at half strength, which tells the user that they cannot
        // be dragged.
        const float am = a.pose.transformLocked ? 0.5f : 1.0f;
        // A turn without a locked axis goes about Z, so the Z ring lights up. This has to agree
        // with the axis that cloudToolModalStep picks.
        const int rotAxis = st.axisLock >= 0 ? st.axisLock : 2;
        if (st.gizmoArmed) {
            for (int k = 0; k < 3; ++k) {
                // Handles are numbered 0 to 2 for the arrows, 3 to 5 for the rings and 6 for the
                // cubes. Handle 4 therefore lights ring 1, the Y ring.
                const bool hot = st.gizmoHandle == 3 + k || (st.gestureKind == 2 && rotAxis == k);
                const ImU32 col = hot ? IM_COL32(255, 255, 255, 255) : tolm::withAlpha(kAxisColours[k], am * 0.85f);
                for (int j = 0; j < 32; ++j) {
                    // The ring is a closed loop of 32 points: after point 31 the next index is 32
                    // % 32 = 0. A segment needs both its ends visible, so the hidden part of a
                    // ring stays open.
                    const int n = (j + 1) % 32;
                    if (L.ringVisible[k][j] && L.ringVisible[k][n])
                        dl->AddLine(ctAt(o, L.ring[k][j]), ctAt(o, L.ring[k][n]), col, hot ? 3.0f : 1.6f);
                }
            }
            const char* letters[3] = {"X", "Y", "Z"};
            for (int k = 0; k < 3; ++k) {
                const bool hot = st.gizmoHandle == k || (st.gestureKind == 1 && st.axisLock == k);
                const ImU32 col = hot ? IM_COL32(255, 255, 255, 255) : tolm::withAlpha(kAxisColours[k], am);
                dl->AddLine(ctAt(o, L.centre), ctAt(o, L.tip[k]), col, hot ? 4.0f : 2.4f);
                const glm::vec2 d = L.tip[k] - L.centre;
                // An axis that points along the line of sight has its tip on the centre. Its
                // length is then near zero and dividing by it would give no direction, so the
                // head, letter and mark are left out.
                if (glm::length(d) > 0.001f) {
                    // u is the unit direction on screen, b the middle of the head's base 10 pixels
                    // behind the tip, and side the perpendicular. The head comes out 10 pixels
                    // long and 10 wide.
                    const glm::vec2 u = d / glm::length(d), b = L.tip[k] - 10.0f * u, side(-u.y, u.x);
                    dl->AddTriangleFilled(ctAt(o, L.tip[k]), ctAt(o, b + 5.0f * side), ctAt(o, b - 5.0f * side), col);
                    tolm::drawOutlinedText(dl, ctAt(o, L.tip[k] + 14.0f * u - glm::vec2(3, 7)), letters[k], col);
                    // Where a drag takes the arrow: on its shaft, clear of the centre's click.
                    const glm::vec2 grab = L.centre + 0.7f * d;
                    // The mark is set only where the hit test really returns this arrow. The grab
                    // point lies at 70% of the shaft, so an arrow of 30 pixels puts it 21 from the
                    // centre and passes, while one of 15 gives 10.5 and gets no mark.
                    if (glm::length(grab - L.centre) > 14.0f &&
                        tolm::pivotGizmoHandleAt(L, grab, shared.spec2dPivotScale.load()) == k)
                        tolm::automationViewMark(std::string("Move along ") + letters[k] + "##viewmark", o.x + grab.x,
                                                 o.y + grab.y, 3.0f);
                }
            }
            if (shared.spec2dPivotScale.load())
                for (int k = 0; k < 3; ++k) {
                    // The three cubes are one handle, number 6, so they light up together.
                    const bool hot = st.gizmoHandle == 6 || st.gestureKind == 3;
                    const ImVec2 c = ctAt(o, L.cube[k]);
                    dl->AddRectFilled(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5),
                                      hot ? IM_COL32(255, 255, 255, 255) : tolm::withAlpha(kAxisColours[k], am), 1.5f);
                    dl->AddRect(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), IM_COL32(10, 12, 18, 220), 1.5f, 0,
                                1.0f);
                }
        }
        const ImVec2 c = ctAt(o, L.centre);
        const ImU32 centreColour = st.gizmoArmed ? IM_COL32(255, 165, 40, 255) : IM_COL32(255, 220, 140, 255);
        dl->AddCircleFilled(c, st.gizmoArmed ? 7.0f : 5.5f, centreColour);
        dl->AddCircle(c, 10.0f, st.gizmoArmed ? IM_COL32(255, 230, 180, 240) : IM_COL32(60, 45, 15, 220), 0, 2.0f);
        tolm::automationViewMark("Pivot gizmo '" + a.name + "'##viewmark", c.x, c.y);
        const char* lockedSuffix = st.gizmoArmed && a.pose.transformLocked ? "  (locked)" : "";
        char label[192];
        // An activePivot outside the list means that the default pivot is in use. The label then
        // gives the cloud's name and whether that pivot comes from the scanner's station.
        if (a.activePivot >= 0 && a.activePivot < static_cast<int>(a.pivots.size()))
            std::snprintf(label, sizeof label, "%s%s", a.pivots[size_t(a.activePivot)].name.c_str(), lockedSuffix);
        else
            std::snprintf(label, sizeof label, "%s (%s)%s", a.name.c_str(),
                          a.pivotFromStation ? "Scanner" : "Cloud centre", lockedSuffix);
        tolm::drawOutlinedText(dl, ImVec2(c.x + 13, c.y - 8), label, centreColour);
    }
    // The hover pick of set pivot and the rotation centre, the rotation guides.
    const ImVec2 linePos(o.x + 8, o.y + 34);
    if (st.setPivotMode || st.rotatePickCentre) {
        // The pick is repeated only after the mouse has moved more than 2 pixels in x or y, and
        // its result is kept in between. The kept point is in world coordinates and is projected
        // anew each frame, so its marker follows the camera.
        if (std::fabs(f.mouse.x - st.hoverPickMouse.x) > 2.0f || std::fabs(f.mouse.y - st.hoverPickMouse.y) > 2.0f) {
            st.hoverPickMouse = f.mouse;
            st.hoverPickHit = st.pickCloudPointInView(activeCloud, f, &st.hoverPickWorld);
        }
        glm::vec2 q;
        if (st.hoverPickHit && tolm::localToScreen(vm, st.hoverPickWorld, &q)) {
            const ImVec2 p = ctAt(o, q);
            dl->AddCircle(p, 9.0f, IM_COL32(255, 200, 80, 240), 0, 2.0f);
            dl->AddCircleFilled(p, 3.0f, IM_COL32(255, 200, 80, 255));
            if (st.setPivotMode) {
                char label[64];
                // Previews the number of the pivot about to be added: with two named pivots it
                // reads "Pivot 3".
                std::snprintf(label, sizeof label, "Pivot %d", static_cast<int>(a.pivots.size()) + 1);
                tolm::drawOutlinedText(dl, ImVec2(p.x + 12, p.y - 8), label, IM_COL32(255, 220, 140, 255));
            }
        }
        tolm::drawStatusLine(dl, linePos, st.setPivotMode ? tolm::setPivotLine() : tolm::rotatePickCentreLine());
        // The picks come before a running gesture, in the same order as in cloudToolModalStep, so
        // the status line describes the step that takes the next click.
        return;
    }
    if (st.rotatePickStart) {
        glm::vec2 c;
        if (tolm::localToScreen(vm, st.cloudGesture.customCentre, &c)) {
            const ImVec2 p = ctAt(o, c);
            // mouseAbs is already in draw list coordinates, unlike f.mouse and the projected
            // points, which still need the image's corner added.
            tolm::drawDashedLine(dl, p, f.mouseAbs, IM_COL32(10, 12, 18, 200), 3.5f);
            tolm::drawDashedLine(dl, p, f.mouseAbs, IM_COL32(255, 230, 160, 230), 1.5f);
            dl->AddCircle(p, 7.0f, IM_COL32(255, 200, 80, 240), 0, 2.0f);
            dl->AddCircleFilled(p, 2.5f, IM_COL32(255, 200, 80, 255));
        }
        tolm::drawStatusLine(dl, linePos, tolm::rotatePickStartLine());
        return;
    }
    if (st.gestureKind == 2) {
        glm::vec2 c, s;
        if (tolm::localToScreen(vm, st.cloudGesture.pivot, &c)) {
            const ImVec2 p = ctAt(o, c);
            // The dashed arm shows where the turn started and the solid one follows the mouse, so
            // the angle between them can be read off the screen.
            if (st.cloudGesture.startPointSet && tolm::localToScreen(vm, st.cloudGesture.startPoint, &s)) {
                tolm::drawDashedLine(dl, p, ctAt(o, s), IM_COL32(10, 12, 18, 170), 3.0f);
                tolm::drawDashedLine(dl, p, ctAt(o, s), IM_COL32(205, 210, 220, 215), 1.3f);
                dl->AddCircleFilled(ctAt(o, s), 3.0f, IM_COL32(205, 210, 220, 235));
            }
            dl->AddLine(p, f.mouseAbs, IM_COL32(10, 12, 18, 200), 3.5f);
            dl->AddLine(p, f.mouseAbs, IM_COL32(255, 230, 160, 230), 1.5f);
            dl->AddCircle(p, 7.0f, IM_COL32(255, 200, 80, 240), 0, 2.0f);
            dl->AddCircleFilled(p, 2.5f, IM_COL32(255, 200, 80, 255));
        }
    }
    // A keyboard gesture has a gestureKind and no handle, a handle drag the reverse. With neither
    // there is no motion to report.
    if (st.gestureKind == 0 && st.gizmoHandle < 0) return;
    char tail[96];
    std::snprintf(tail, sizeof tail, "%s   %s",
                  st.gizmoHandle >= 0 && st.gestureKind == 0 ? "release: set   Esc: cancel" : "click / Enter: set   Esc: cancel",
                  st.cloudGesture.fine ? "FINE (Alt)" : "Alt: fine");
    // Measured against the pose saved at the start, so the line shows the total shift: tx going
    // from 10 to 12.5 reads as 2.5.
    const glm::dvec3 moved(a.pose.tx - st.cloudGesture.savedPose.tx, a.pose.ty - st.cloudGesture.savedPose.ty,
                           a.pose.tz - st.cloudGesture.savedPose.tz);
    tolm::StatusLine line;
    if ((st.gestureKind == 1 && st.axisLock >= 0) || (st.gizmoHandle >= 0 && st.gizmoHandle <= 2)) {
        // A dragged handle decides the axis ahead of any axis lock.
        const int axis = st.gizmoHandle >= 0 ? st.gizmoHandle : st.axisLock;
        line = tolm::cloudMoveAxisLine(axis, moved[axis], tail);
    } else if (st.gestureKind == 1) {
        line = tolm::cloudMoveLine(moved.x, moved.y, moved.z, tail);
    } else if (st.gestureKind == 2 || (st.gizmoHandle >= 3 && st.gizmoHandle <= 5)) {
        // Ring handles 3 to 5 become axes 0 to 2. A keyboard turn passes its axis lock, which is
        // -1 while no axis is chosen.
        line = tolm::cloudRotateLine(st.gizmoHandle >= 3 ? st.gizmoHandle - 3 : st.axisLock, st.cloudGesture.shownAngle, tail);
    } else {
        // What remains is scaling, by the S key or by handle 6.
        line = tolm::cloudScaleLine(st.cloudGesture.shownFactor, tail);
    }
    tolm::drawStatusLine(dl, linePos, line);
}

}  // namespace tolm
