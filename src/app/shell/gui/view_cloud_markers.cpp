// What the 3D view draws for the clouds a user registers and moves besides the cloud tools' own
// marks (cloudstore/gui/cloud_tool_overlays.cpp): the pair Guided has under review and the
// bounding boxes of the selected clouds.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/guided_state.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"
#include "shell/gui/view_draw.h"
#include "registration/workflow/reg_pairs.h"
#include "shell/gui/view_window_frame.h"
#include "shell/link_colours.h"

namespace {

// Turns a pixel position inside the view image into the screen position the draw list expects.
ImVec2 cmAt(ImVec2 o, glm::vec2 p) {
    return ImVec2(o.x + p.x, o.y + p.y);
}

}  // namespace

void App::collectBoundingBoxes() {
    // Cleared before the option is tested, so switching the option off also removes boxes
    // collected earlier.
    view.cloudBoxes.clear();
    if (!shared.specShowCloudBox.load()) return;
    std::vector<int> slots;
    if (selectedCloud >= 0 && selectedCloud < static_cast<int>(clouds.size())) slots.push_back(selectedCloud);
    // The id set counts only from two entries up. The search keeps a cloud from being boxed twice:
    // with selectedCloud 1 and ids for slots 1 and 3, slots ends as 1, 3.
    if (selectedCloudIds.size() >= 2)
        for (uint64_t id : selectedCloudIds) {
            const int k = cloudSlotById(id);
            if (k >= 0 && std::find(slots.begin(), slots.end(), k) == slots.end()) slots.push_back(k);
        }
    for (int k : slots) {
        const CloudSlot& s = clouds[size_t(k)];
        // A maximum below the minimum marks bounds that enclose nothing, so there is no box to
        // draw.
        if (!s.cloud || s.cloud->boundsMax.x < s.cloud->boundsMin.x) continue;
        // The float bounds hold the applied pose already; a preview pose is drawn on top.
        glm::dmat4 M(1.0);
        auto it = cloudList->previewTransforms.find(s.cloud.get());
        if (it != cloudList->previewTransforms.end()) M = it->second;
        tolm::CloudBox box;
        const glm::vec3 lo = s.cloud->boundsMin, hi = s.cloud->boundsMax;
        // The bits of c choose low or high per axis: c = 5 gives hi.x, lo.y, hi.z. Moving each
        // corner separately lets the box turn with a rotated preview instead of growing to stay
        // axis-aligned.
        for (int c = 0; c < 8; ++c) {
            const glm::dvec3 p((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
            box.corners[c] = glm::vec3(M * glm::dvec4(p, 1.0));
        }
        // The active cloud's box keeps the default colour of CloudBox.
        if (k != activeCloud) {
            box.r = 235;
            box.g = 205;
            box.b = 140;
        }
        view.cloudBoxes.push_back(box);
    }
}

// The pair guided registration has under review, dashed so it never reads as a made link, with
// how sure the shown pose is.
void tolm::drawGuidedPairLine(GuidedRunState& gs, AppServices& sv, ViewWindowFrame& f) {
    ImDrawList* dl = f.dl;
    const ImVec2 o = f.imageMin;
    const GuidedState& g = sv.guided;
    if (!g.active || g.idA == 0 || g.idB == 0) return;
    // A pair that is already linked gets no dashed line. Links have no fixed direction here, so a
    // link from 7 to 4 also matches the pair 4 and 7.
    for (const tolm::CloudLink& l : sv.bundleLinks)
        if ((l.idA == g.idA && l.idB == g.idB) || (l.idA == g.idB && l.idB == g.idA)) return;
    const int a = sv.cloudSlotById(g.idA), b = sv.cloudSlotById(g.idB);
    // The shown tests come first because the slot numbers index clouds straight after them.
    if (!tolm::cloudShownInView(sv, a) || !tolm::cloudShownInView(sv, b) ||
        sv.clouds[size_t(a)].cloud->points.empty() || sv.clouds[size_t(b)].cloud->points.empty())
        return;
    const tolm::ViewMatrices vm = tolm::viewMatrices(sv.view);
    // Takes the cloud's default pivot through its pose to the world and then to image pixels. If
    // either end cannot be placed on screen, neither line nor label is drawn.
    auto centreOnScreen = [&](int slot, glm::vec2* px) {
        const CloudSlot& c = sv.clouds[size_t(slot)];
        return tolm::localToScreen(vm, sv.cloudToWorld(slot, glm::dvec3(c.defaultPivot[0], c.defaultPivot[1], c.defaultPivot[2])),
                                   px);
    };
    glm::vec2 s, t;
    if (!centreOnScreen(a, &s) || !centreOnScreen(b, &t)) return;
    const float alpha = std::clamp(sv.shared.specLinkAlpha.load(), 0.05f, 1.0f);
    const float width = std::clamp(sv.shared.specLinkWidth.load(), 0.5f, 12.0f);
    const tolm::GuidedPairLabel pl = tolm::guidedLabel(gs, sv);
    const ImU32 colour = tolm::confidenceColour(pl.confident, pl.confidence, alpha);
    // The label's own text wins, then the hand-made states. The pointer may lead into pl.text, so
    // pl must live until the text is drawn.
    const char* label = !pl.text.empty()                       ? pl.text.c_str()
                        : g.handA == 0                          ? "no match"
                        : tolm::sameBundle(gs, sv, g.idA, g.idB) ? "connected by you"
                                                                 : "placed by hand";
    const float len = glm::length(t - s);
    // Guards the division when both centres fall on nearly the same pixel; the label is still
    // drawn.
    if (len > 1.0f) {
        const glm::vec2 u = (t - s) / len;
        const ImU32 shadow = IM_COL32(10, 12, 18, int(std::lround(alpha * 200.0f)));
        // The first pass lays a shadow 3 pixels wider, the second the colour over it. Dashes are
        // 10 pixels with gaps of 6, the last one cut at the end: a length of 40 gives 0 to 10, 16
        // to 26 and 32 to 40.
        for (int pass = 0; pass < 2; ++pass)
            for (float d = 0.0f; d < len; d += 16.0f)
                dl->AddLine(cmAt(o, s + d * u), cmAt(o, s + std::min(d + 10.0f, len) * u), pass ? colour : shadow,
                            pass ? width : width + 3.0f);
    }
    const glm::vec2 m = (s + t) * 0.5f;
    // A dark copy one pixel right and down goes first, so the coloured label stays readable over
    // bright points.
    dl->AddText(ImVec2(o.x + m.x + 6, o.y + m.y - 7), IM_COL32(10, 12, 18, 220), label);
    dl->AddText(ImVec2(o.x + m.x + 5, o.y + m.y - 8), colour, label);
}
