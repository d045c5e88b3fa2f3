// What the VR view shows while the user draws and measures, gathered from the tools' state each
// frame: the shape (or the moved lines) the next click makes, the locked work plane's grid, the
// drawing's dimensions with their lengths, the angle dial and the length of the segment being
// drawn. The builders shape the lists; this step picks their inputs.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "vr/overlay/drawing_aids.h"
#include "vr/text/vr_text_atlas.h"
#include "vr/tools/xr_overlay_panels.h"

namespace tolm {

namespace {

// The hand whose cursor draws: right when located, else left; -1 for none.
int xdaCursorHand(const XrSessionLogic& st) { return st.poseValid[1] ? 1 : st.poseValid[0] ? 0 : -1; }

glm::vec3 xdaLocal(const XrSessionLogic& st, const double w[3]) { return st.toLocal(w); }

// Shows what the next click would make, by treating the cursor as one more placed point. For the
// Move tool it shows the selected lines shifted by the distance from the first placed point to the
// cursor. The output lists were cleared by the caller, so an early return means no preview.
void xdaPreview(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared, int hand) {
    if (st.placedPoints.empty() || hand < 0) return;
    std::vector<Seg3f> segs;
    if (shared.drawTool.load() == 8) {
        if (st.lineSelection.empty()) return;
        const glm::vec3 offset = st.cursor[hand] - st.placedPoints.front();
        // Mode 2 is extrude, as in the mode names of command 10.
        const bool extrude = shared.moveMode.load() == 2;
        std::vector<glm::vec3> ends;
        // Keeps one entry per corner, so ends that meet within 1e-5 share a single connecting
        // edge: extruding a square of four lines gives 4 such edges instead of 8.
        auto collect = [&](const glm::vec3& p) {
            for (const glm::vec3& q : ends)
                if (glm::length(q - p) < 1e-5f) return;
            ends.push_back(p);
        };
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            const std::vector<LineSeg>& lines = shared.lines.items;
            for (int32_t i : st.lineSelection) {
                if (i < 0 || size_t(i) >= lines.size()) continue;
                const glm::vec3 a = xdaLocal(st, lines[size_t(i)].a), b = xdaLocal(st, lines[size_t(i)].b);
                segs.push_back({a + offset, b + offset});
                if (extrude) {
                    collect(a);
                    collect(b);
                }
            }
        }
        // Connects each old corner to its moved copy. The list is empty unless extruding, so move
        // and copy skip this.
        for (const glm::vec3& p : ends) segs.push_back({p, p + offset});
    } else {
        std::vector<glm::vec3> pts = st.placedPoints;
        pts.push_back(st.cursor[hand]);
        // The clamp stops at 7 because tool 8 was handled above.
        buildShapeOutline(std::clamp(shared.drawTool.load(), 0, 7), pts, segs);
    }
    if (!segs.empty()) buildShapePreview(segs, shared.lineThickness.load(), st.lockedAxis, ov.previewTubes, ov.previewOutline);
}

// The lines are kept between frames and rebuilt only when the revision changes. The texts are laid
// out on each call because they turn with the head.
void xdaDimensions(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared, const VrTextAtlas& atlas) {
    std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
    const std::vector<Dimension>& dims = shared.dimensions.items;
    // Read under the same lock as the list, then compared with the revision of the last build.
    const uint64_t rev = shared.dimensions.revision.load();
    if (rev != ov.dimensionRevisionSeen) {
        ov.dimensionRevisionSeen = rev;
        std::vector<DimensionView> views;
        for (const Dimension& d : dims)
            views.push_back({d.k, glm::dvec3(d.a[0], d.a[1], d.a[2]), glm::dvec3(d.b[0], d.b[1], d.b[2]),
                             glm::dvec3(d.off[0], d.off[1], d.off[2])});
        ov.dimensionLines.clear();
        buildDimensionLines(views, st.origin, st.worldScale, ov.dimensionLines);
    }
    const glm::vec3 up = st.headOrientation * glm::vec3(0, 1, 0);
    for (const Dimension& d : dims) {
        // The limit is tested before a label is added, so the last one can run past it; the resize
        // after the loop cuts that excess.
        if (d.k != 0 || ov.dimensionText.size() >= overlay_caps::kDimensionText) continue;
        const glm::dvec3 a(d.a[0], d.a[1], d.a[2]), b(d.b[0], d.b[1], d.b[2]), o(d.off[0], d.off[1], d.off[2]);
        // The origin is subtracted in double precision before the conversion to float. Near 500000
        // a float can only step by about 0.03, which would make labels of a drawing far from zero
        // jump.
        const glm::vec3 mid((a + b) * 0.5 + o - st.origin);
        // The offset is added after worldMatrix, so the label keeps the same 0.03 lift towards the
        // top of the user's view at any zoom.
        const glm::vec3 anchor = glm::vec3(st.worldMatrix * glm::vec4(mid, 1.0f)) + 0.03f * up;
        // Marks where this label's entries begin, so that placeFacingText can leave earlier labels
        // in place.
        const size_t from = ov.dimensionText.size();
        layoutVrText(ov.dimensionText, atlas, vrLengthText(glm::length(b - a)), 0, 0, 0.004f, 255, 220, 90);
        placeFacingText(ov.dimensionText, from, anchor, st.headOrientation);
    }
    if (ov.dimensionText.size() > overlay_caps::kDimensionText) ov.dimensionText.resize(overlay_caps::kDimensionText);
}

}  // namespace

void xrBuildDrawingAids(XrSessionLogic& st, XrOverlayState& ov, VrShared& shared) {
    // dimensionLines is left out on purpose: xdaDimensions refills it only when the dimensions
    // change, so clearing it here would make the lines disappear on the next frame.
    for (auto* v : {&ov.previewTubes, &ov.previewOutline, &ov.gridLines, &ov.dialLines}) v->clear();
    ov.dimensionText.clear();
    ov.dialText.clear();
    ov.segmentLabel.clear();
    // Stands in when no atlas is set, so the layout calls below get a valid reference with no
    // glyphs in it.
    static const VrTextAtlas kNoAtlas;
    const VrTextAtlas& atlas = ov.atlas ? *ov.atlas : kNoAtlas;
    const int hand = xdaCursorHand(st);
    xdaPreview(st, ov, shared, hand);
    if (st.workPlaneLocked && shared.showPlaneGridVR.load()) {
        // Without a valid cursor on the plane both pointers are null, so the grid is built without
        // cursor positions.
        const bool pc = st.workPlaneCursorValid;
        buildPlaneGrid(st.workPlaneNormal, st.workPlanePoint, shared.planeGridSize.load(),
                       shared.planeGridSpacing.load(), pc ? &st.cursor[1] : nullptr, pc ? &st.workPlaneCursor : nullptr,
                       ov.gridLines);
    }
    xdaDimensions(st, ov, shared, atlas);
    if (st.orthoLocalShown) {
        AngleDialView dial;
        dial.centre = st.orthoAnchor;
        dial.u = st.orthoAxisU;
        dial.v = st.orthoAxisV;
        dial.degrees = st.orthoAngleDeg;
        dial.length = st.orthoPlanarLength;
        std::string label;
        float size = 0;
        uint8_t rgb[3] = {0, 0, 0};
        glm::vec3 point(0.0f);
        // Fills the dial's lines and also returns the label's text, size, colour and position,
        // which the calls below need. The position is in drawing coordinates and still has to go
        // through worldMatrix.
        buildAngleDial(dial, st.worldScale, st.now, ov.dialLines, label, size, rgb, point);
        const glm::vec3 anchor(st.worldMatrix * glm::vec4(point, 1.0f));
        layoutVrText(ov.dialText, atlas, label, 0, 0, size, rgb[0], rgb[1], rgb[2]);
        placeFacingText(ov.dialText, 0, anchor, st.headOrientation);
        if (ov.dialText.size() > overlay_caps::kDialText) ov.dialText.resize(overlay_caps::kDialText);
    }
    // The length of the segment in progress, from the last placed point to the drawing cursor. It
    // is hidden while the menu is open.
    if (!st.placedPoints.empty() && hand >= 0 && !st.menuOpen) {
        const glm::vec3 last = st.placedPoints.back(), c = st.cursor[hand];
        const std::string text = vrLengthText(glm::length(c - last));
        const glm::vec3 up = st.headOrientation * glm::vec3(0, 1, 0);
        const glm::vec3 anchor = glm::vec3(st.worldMatrix * glm::vec4((last + c) * 0.5f, 1.0f)) + 0.04f * up;
        // The rotation applies first and the translation second, so the label turns about its own
        // anchor to match the head. Its text can therefore be laid out flat around the origin.
        ov.segmentLabel.model = glm::translate(glm::mat4(1.0f), anchor) * glm::mat4_cast(st.headOrientation);
        layoutVrText(ov.segmentLabel.text, atlas, text, 0, 0, 0.004f, 255, 240, 90);
        // The backing is sized from the number of characters, with the same 0.004 text size as the
        // layout call above; the two must change together.
        appendLabelBacking(ov.segmentLabel.geom, text.size(), 0.004f, 0.018f, 150);
    }
}

}  // namespace tolm
