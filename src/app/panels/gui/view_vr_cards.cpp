// The View VR panel's cards beyond the session and points: each control shows the shared
// setting and stores a change into it at once (clamped to the range the headset accepts).
#include "panels/gui/view_vr_cards.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "imgui.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Draws the View VR panel's drawing, point style and display controls as immediate-mode widgets
// over the atomics in VrShared. A setting is loaded into a local, the widget edits the local, and
// it is stored only when the widget reports an edit, so an idle panel does not overwrite a value
// changed elsewhere and shows it at the next draw. Most checkboxes and drags go through vrcCheck
// and vrcDrag; combos, the packed colour and the snap bits are handled in place. The work plane
// and the recenter are asked for by raising request counters. The segment list is read under its
// mutex.
bool vrcCheck(const char* label, std::atomic<bool>& v, const char* help = nullptr) {
    bool b = v.load();
    const bool changed = ImGui::Checkbox(label, &b);
    if (changed) v.store(b);
    if (help) {
        ImGui::SameLine();
        helpMarker(help);
    }
    // Returns the state after this frame's click, not whether it changed, so a caller can wrap
    // dependent rows in if (vrcCheck(...)) and they come or go on the same frame.
    return b;
}

// Takes two ranges: lo to hi goes to the drag widget, storeLo to storeHi bounds what reaches the
// setting, and the second may be wider. Splat scale drags over 0.25 to 4 but stores 0.1 to 8, so
// an edited value of 6 is kept and 10 becomes 8. storeLo must not exceed storeHi, as std::clamp
// requires.
void vrcDrag(const char* label, std::atomic<float>& v, float speed, float lo, float hi, const char* format,
             float storeLo, float storeHi, const char* help = nullptr) {
    float f = v.load();
    // The clamp runs on an edit alone: a setting that already lies outside the store range keeps
    // its value until it is changed here.
    if (propDragFloat(label, &f, speed, lo, hi, format)) v.store(std::clamp(f, storeLo, storeHi));
    if (help) {
        ImGui::SameLine();
        helpMarker(help);
    }
}

}  // namespace

// running greys out the work plane box and the recenter button, which act through requests; the
// stored settings stay editable without a session. The recenter, move speed and grid rows lie
// outside the card's block, so they are drawn even when beginCard returns false.
void drawVrDrawingCard(VrShared& shared, bool running) {
    if (beginCard("Drawing - VR (controllers)", kUiSky, true)) {
        // The bound 8 is the last position in the list below and has to move with it. A number
        // outside the range shows as the nearest end, and the shared value stays until a tool is
        // picked.
        int tool = std::clamp(shared.drawTool.load(), 0, 8);
        // Entries are separated by null characters and their order is the stored number: Line is
        // 0, Polyline 6, Spline 7, Move 8. The rows below test these numbers and the mirror
        // panel's short tool names follow the same order, so an entry inserted in the middle would
        // shift them all.
        if (propCombo("Tool##p_Tool", &tool,
                      "Line\0Rectangle\0Circle 3-point\0Circle centre+radius\0Arc (3-point)\0Dimension (2-pt)\0"
                      "Polyline\0Spline\0Move\0"))
            shared.drawTool.store(tool);
        if (tool == 6 || tool == 7)
            ImGui::TextDisabled("In VR: tap to add points; double-tap the last point to finish, or use Close to "
                                "make a loop.");
        // tool is the local the combo has just written, so the mode row appears on the same frame
        // Move is chosen.
        if (tool == 8) {
            int mode = std::clamp(shared.moveMode.load(), 0, 2);
            if (propCombo("Mode##p_MoveMode", &mode, "Move\0Copy\0Extrude\0")) shared.moveMode.store(mode);
            ImGui::SameLine();
            helpMarker("Select lines, then in VR pick an origin point and a destination; the selection is translated "
                       "by that vector (a live preview is shown). 'Copy' keeps the originals; 'Extrude' copies them "
                       "and also draws a line from every original vertex to its copy. In VR arm it from the EXTRAS "
                       "radial (right B): MOVE / COPY / EXTRUDE -- while it's active the origin can be picked "
                       "directly on a selected line's grip sphere (repositioning is suspended), and the B button "
                       "cycles the three modes.");
        }
        propLabel("VR snap");
        static const char* const kSnapNames[5] = {"Vertex##vrsnap", "Line##vrsnap", "Midpoint##vrsnap",
                                                  "Cloud surface##vrsnap", "Work plane##vrsnap"};
        // One bit per snap target, in the order of kSnapNames: 1 vertex, 2 line, 4 midpoint, 8
        // cloud surface, 16 work plane. The mirror panel's status bar decodes the same bits.
        int flags = shared.snapMode.load();
        for (int i = 0; i < 5; ++i) {
            // Lays the boxes out in two rows: index 3, Cloud surface, gets no SameLine and so
            // starts the second.
            if (i == 1 || i == 2 || i == 4) ImGui::SameLine();
            bool on = (flags >> i) & 1;
            if (ImGui::Checkbox(kSnapNames[i], &on)) {
                // Changes one bit and keeps the rest, including bits above the five shown. With
                // vertex and midpoint on, flags is 5; ticking Cloud surface gives 5 | 8 = 13, and
                // then unticking Vertex gives 13 & ~1 = 12.
                flags = on ? (flags | (1 << i)) : (flags & ~(1 << i));
                shared.snapMode.store(flags);
            }
        }
        ImGui::SameLine();
        helpMarker("VR controller snapping (multi-select; also on the left X SNAP radial in the headset). Endpoints "
                   "have priority over construction guides. Cloud surface sticks the cursor to the point cloud; Work "
                   "plane projects it onto the locked work plane. (Desktop-mouse snapping has its own targets in the "
                   "'Snap (desktop)' section.)");
        static const char* const kOrtho[3] = {"Off", "Local", "World"};
        int ortho = std::clamp(shared.orthoMode.load(), 0, 2);
        if (propChoiceButtons("Ortho mode", &ortho, kOrtho, 3, 3)) shared.orthoMode.store(ortho);
        ImGui::SameLine();
        helpMarker("Local: constrains the segment to 15-degree increments (relative to reference lines or the work "
                   "plane). World: locks the cursor to a world axis (X/Y/Z, or the work-plane axes) from the line's "
                   "start point; the preview is coloured by the locked axis.");
        ImGui::BeginDisabled(!running);
        bool plane = shared.planeLocked.load();
        // The click does not write planeLocked, it only counts a toggle request. The local is
        // loaded afresh at each draw, so the tick stays changed only once the shared flag itself
        // has changed.
        if (ImGui::Checkbox("Work plane", &plane)) shared.planToggleRequests.fetch_add(1);
        ImGui::EndDisabled();
        ImGui::SameLine();
        helpMarker("Fits a drawing plane to the cloud so you draw 2D-on-3D. In VR, first SELECT cloud points "
                   "(left-trigger SELECT radial: brush or box), then pick PLAN to fit and lock the work plane through "
                   "those points. Pick PLAN again to turn it off.");
        size_t segments = 0;
        {
            // The list's mutex is held just long enough to copy the size, so that neither text
            // formatting nor drawing happens under the lock.
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            segments = shared.lines.items.size();
        }
        ImGui::Text("Segments: %zu   -   Pending points: %d", segments, shared.placedPointCount.load());
        endCard();
    }
    ImGui::BeginDisabled(!running);
    // A negative width makes ImGui stop the button that far from the right edge, which leaves room
    // for the help marker on the same line. Clicks are counted rather than flagged, so two of them
    // before the counter is read remain two.
    if (ImGui::Button("RECENTER (level view)", ImVec2(-helpMarkerWidth(), 0))) shared.recenterRequests.fetch_add(1);
    ImGui::EndDisabled();
    ImGui::SameLine();
    helpMarker("Levels the horizon: removes camera pitch and roll while keeping the direction you face and your "
               "position. In VR, hold the right grip to do the same.");
    vrcDrag("Move speed (VR)", shared.vrMoveSpeed, 0.02f, 0.05f, 25.0f, "%.2f m/s", 0.05f, 25.0f,
            "How fast the LEFT thumbstick flies you through the scene, and the right stick's up/down with it "
            "(vertical stays two-thirds of horizontal, so raising this keeps the same feel). Takes effect "
            "immediately -- no need to restart the session.\n\n\xE2\x9A\xA0 This is metres of REAL movement per "
            "second. How far a second of flying carries you through the survey also depends on 'Cloud scale': on a "
            "site shrunk to tabletop size one second crosses many survey metres, while on a cloud magnified past "
            "life size it crosses a fraction of one. Expect to set this differently for a room scan and a whole "
            "site.\n\nTurning speed is deliberately NOT changed by this -- fast yaw is the main cause of discomfort "
            "in VR. How quickly the speed ramps up while you hold the stick is 'Move acceleration', on the Controls "
            "tab under Locomotion.");
    vrcCheck("Show work plane grid (VR)", shared.showPlaneGridVR,
             "Draw the active work plane's grid inside the headset view. Spacing / thickness / size are on the Work "
             "plane tab (Grid).");
}

// One float, pointAtten, holds both the switch and the distance for perspective sizing: 0 is off,
// and a value above 0 is on with that base distance.
void drawVrPointStyleRows(VrShared& shared) {
    // Bigger when closer is an attenuation above 0: its base distance.
    static float lastBase = 8.0f;
    const float atten = shared.pointAtten.load();
    // Switching off overwrites the distance with 0, so the last positive one is remembered here,
    // whoever set it. With 5 in use, unticking stores 0 and ticking again stores 5; if no positive
    // value has been seen since the program began, ticking stores 8.
    if (atten > 0.0f) lastBase = atten;
    bool bigger = atten > 0.0f;
    if (ImGui::Checkbox("Bigger when closer", &bigger)) shared.pointAtten.store(bigger ? lastBase : 0.0f);
    ImGui::SameLine();
    helpMarker("Points grow as they get closer to the camera (perspective sizing).");
    // The lower bound of 0.5 keeps this drag from reaching 0, which would mean off and make the
    // row disappear while it is being dragged.
    if (bigger) vrcDrag("Base distance", shared.pointAtten, 0.02f, 0.5f, 8.0f, "%.1f m", 0.5f, 8.0f);
    vrcCheck("Round points", shared.roundPoints,
             "Draw flat points as circles instead of squares (no effect in octahedron mode).");
    ImGui::SameLine();
    vrcCheck("Soft splats", shared.splatPoints,
             "Render points as soft, alpha-blended round splats for smoother, less-aliased results. Slightly "
             "heavier; overrides round points.");
    vrcCheck("Draw points as 3D octahedrons", shared.octaPoints,
             "Render each point as a small solid octahedron instead of a flat dot. Looks great but is much heavier "
             "on large clouds.");
    // The same settings the 3D view and the point selection use: one value, both views.
    vrcCheck("Density-aware point size##vr", shared.splatDensity,
             "Size every point to cover the spacing of the points around it, taken from its octree node (with LOD "
             "culling on). Shared with the 3D view.");
    // Loaded after the checkbox has stored its change, so the scale row follows the click on the
    // same frame.
    if (shared.splatDensity.load())
        vrcDrag("Splat scale##vr", shared.splatScale, 0.01f, 0.25f, 4.0f, "%.2fx", 0.1f, 8.0f,
                "Multiplier of the density-aware size; 1 draws each point just covering its spacing.");
    vrcDrag("Highlight size##vr", shared.ptSelOverlayMul, 0.01f, 0.25f, 4.0f, "x%.2f", 0.25f, 4.0f,
            "Size of the cyan selected-points overlay, in VR and the 2D view.");
    vrcCheck("VR highlight effects##vr", shared.ptSelVrEffects,
             "Animate the VR selected-points highlight (cyan<->white pulse). Off by default -- the highlight is drawn "
             "as a static, smaller cyan overlay.");
}

// endCard is called only inside a block whose beginCard returned true; a new card must keep that
// pairing. The rows of a card whose beginCard returns false are not run at all, so their settings
// are left untouched.
void drawVrDisplayCards(VrShared& shared) {
    if (beginCard("Colour", kUiOrange, true)) {
        vrcDrag("Brightness", shared.brightness, 0.005f, -0.5f, 0.5f, "%.2f", -0.5f, 0.5f);
        vrcDrag("Contrast", shared.contrast, 0.01f, 0.2f, 3.0f, "%.2f", 0.2f, 3.0f);
        const uint32_t bg = shared.bgColor.load();
        // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7;
        // each byte is scaled to the 0 to 1 range the colour widget works in.
        float rgb[3] = {float((bg >> 16) & 255) / 255.0f, float((bg >> 8) & 255) / 255.0f, float(bg & 255) / 255.0f};
        if (propColour3("VR background", rgb)) {
            // Clamping comes before the conversion because a channel above 1 would spill into its
            // neighbour: 1.2 would give 306, which does not fit in a byte. The fraction is cut
            // off, so 0.5 gives 127, and the colour (1, 0.5, 0) is packed as 0xFF7F00.
            auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
            shared.bgColor.store((byte(rgb[0]) << 16) | (byte(rgb[1]) << 8) | byte(rgb[2]));
        }
        ImGui::SameLine();
        helpMarker("Clear colour behind the point cloud in the headset (and mirror).");
        ImGui::TextDisabled("Colour by intensity: 'View 3D' > Points.");
        endCard();
    }
    if (beginCard("Lines", kUiTeal, true)) {
        vrcCheck("Show lines##vr", shared.vrShowLines,
                 "Draw the CAD lines in the headset at all. Off hides every line regardless of layer; selection, "
                 "snapping and editing still work.");
        ImGui::Separator();
        vrcDrag("Line thickness", shared.lineThickness, 0.02f, 1.0f, 12.0f, "%.1f px", 1.0f, 12.0f,
                "Thickness of the drawn CAD lines (rendered as 3D cylinders). Lines take the active layer's colour "
                "(Layers panel).");
        vrcDrag("Min on-screen width", shared.lineMinPx, 0.02f, 1.0f, 12.0f, "%.1f px", 1.0f, 12.0f,
                "Lines never render thinner than this on screen, so distant lines stay visible. Lower it for "
                "hairline-accurate widths; raise it to keep far lines bold.");
        vrcCheck("Line outline", shared.lineOutline, "Dark casing stroke behind each line so it stands out against "
                                                     "any background.");
        ImGui::SameLine();
        vrcCheck("Ghost hidden", shared.lineGhost,
                 "Show the parts of lines that are behind the cloud as a faint overlay, so a line is never fully "
                 "lost.");
        vrcCheck("X-ray (always on top)", shared.lineXray,
                 "Draw all lines over everything, ignoring the point cloud depth.");
        ImGui::SameLine();
        vrcCheck("Glow", shared.lineGlow, "Soft colour halo around each line so it pops against the cloud.");
        endCard();
    }
    if (beginCard("Faces", kUiTeal, true)) {
        vrcCheck("Show faces##vr", shared.vrShowFaces,
                 "Draw the 3D faces (Solids) in the headset. Off leaves their lines and any 3D surfaces visible; "
                 "selection and editing are unaffected.");
        float o = shared.faceOpacity.load();
        // The floor of 0.05 means this slider cannot make faces fully transparent; hiding them is
        // the job of the checkbox above, which leaves the opacity as it was.
        if (propSliderFloat("Face opacity##vr", &o, 0.05f, 1.0f, "%.2f"))
            shared.faceOpacity.store(std::clamp(o, 0.05f, 1.0f));
        ImGui::SameLine();
        helpMarker("Shared with View 3D > Faces -- one opacity for both views.");
        endCard();
    }
    if (beginCard("Surfaces", kUiTeal, true)) {
        vrcCheck("Show surfaces##vr", shared.vrShowSurfaces,
                 "Draw the 3D surface meshes in the headset. Off leaves faces, lines and the surface overlay below "
                 "visible.");
        vrcCheck("Show surface overlays##vr", shared.vrShowSurfOverlay,
                 "Draw the surfaces' boundary edges, points and derived contours in the headset. While shown, "
                 "surface points can be grabbed with the right trigger to reposition them (the drag locks to the "
                 "surface normal; click the right stick to free it). Pinned boundary points draw grey and stay put. "
                 "Surface meshes take the face opacity above; contour colours and thickness are on Draw / Edit > "
                 "Surfaces.");
        ImGui::Separator();
        // The drag covers 1 to 32 px while the store accepts up to 64, the same ceiling as the
        // minimum and maximum sizes below.
        vrcDrag("Point size##vrsurf", shared.vrSurfPtSize, 0.1f, 1.0f, 32.0f, "%.1f px", 1.0f, 64.0f,
                "On-screen size of the surface points in the headset.");
        // The three rows inside are drawn only while the box is ticked. Unticking hides them but
        // keeps their values, so ticking again brings back the same sizes and falloff.
        if (vrcCheck("Bigger when closer##vrsurf", shared.vrSurfPtPersp,
                     "Scale the surface points by distance, so the ones near your hand are easy to see and grab "
                     "while far ones stay small.")) {
            vrcDrag("Min size##vrsurf", shared.vrSurfPtMin, 0.1f, 1.0f, 64.0f, "%.1f px", 1.0f, 64.0f,
                    "Far points never shrink below this.");
            vrcDrag("Max size##vrsurf", shared.vrSurfPtMax, 0.1f, 1.0f, 64.0f, "%.1f px", 1.0f, 64.0f,
                    "Near points never grow past this.");
            vrcDrag("Falloff distance##vrsurf", shared.vrSurfPtFalloff, 0.02f, 0.05f, 50.0f, "%.2f m", 0.01f, 100.0f,
                    "The distance at which a point draws at its nominal size: closer than this it grows, further it "
                    "shrinks. Bigger values keep points large further out. Measured in world metres, so it holds as "
                    "you scale the cloud.");
        }
        endCard();
    }
    if (beginCard("Cursor & markers", kUiSky, true)) {
        vrcDrag("Cursor size", shared.cursorSize, 0.01f, 0.2f, 3.0f, "x%.2f", 0.2f, 3.0f);
        vrcDrag("Cursor thickness", shared.cursorThickness, 0.02f, 1.0f, 12.0f, "%.1f px", 1.0f, 12.0f,
                "Line width of the controller crosshairs in VR.");
        vrcDrag("Sphere size", shared.sphereSize, 0.01f, 0.2f, 4.0f, "x%.2f", 0.2f, 4.0f,
                "Size of the snap / edit-handle spheres in VR.");
        endCard();
    }
    if (beginCard("Shading (EDL / SSAO)", kUiBlue, false)) {
        // Strength and radius belong to the effect above them and show only while it is on; they
        // live in their own settings, so turning the effect off does not lose them. The SSAO rows
        // work the same way.
        if (vrcCheck("Eye-Dome Lighting", shared.edlEnabled,
                     "Screen-space shading that darkens depth edges, making the point cloud's structure much easier "
                     "to read in VR.")) {
            vrcDrag("EDL strength", shared.edlStrength, 0.01f, 0.0f, 3.0f, "%.2f", 0.0f, 3.0f);
            vrcDrag("EDL radius", shared.edlRadius, 0.01f, 0.5f, 4.0f, "%.2f px", 0.5f, 4.0f);
        }
        ImGui::Separator();
        if (vrcCheck("Ambient occlusion (SSAO)", shared.ssaoEnabled)) {
            vrcDrag("SSAO strength", shared.ssaoStrength, 0.01f, 0.0f, 4.0f, "%.2f", 0.0f, 4.0f);
            vrcDrag("SSAO radius", shared.ssaoRadius, 0.05f, 0.5f, 12.0f, "%.2f px", 0.5f, 12.0f);
        }
        ImGui::Separator();
        // Normal shading and the outline have no further rows here, so the state vrcCheck returns
        // is not used.
        vrcCheck("Normal shading (SSNE)", shared.ssneEnabled);
        ImGui::SameLine();
        vrcCheck("Depth-edge outline (Sobel)", shared.sobelEnabled);
        endCard();
    }
}

}  // namespace tolm
