// Drawn twice, a dark outline under the kind's colour, so the marker reads over any cloud.
#include "drawing/gui/snap_marker.h"

#include <algorithm>

#include "imgui.h"
#include "drawing/snapping.h"
#include "shell/gui/widgets.h"

namespace tolm {

namespace {

// Draws a snap's glyph and word in the colour of its code. drawSnapMarker clamps the code, then
// calls markerGlyph with a wide dark pen and again with a narrower coloured one. The table is
// indexed by that code, so it needs an entry for each value the clamp lets through.
constexpr ImU32 kMarkerColours[9] = {
    IM_COL32(0, 230, 255, 255),  IM_COL32(255, 210, 60, 255), IM_COL32(255, 150, 60, 255),
    IM_COL32(235, 235, 245, 255), IM_COL32(140, 200, 255, 255), IM_COL32(110, 165, 255, 255),
    IM_COL32(255, 120, 210, 255), IM_COL32(120, 255, 170, 255), IM_COL32(120, 255, 170, 255)};

// Both passes share one geometry, and w alone makes the rim: width 4 under width 2 leaves one
// pixel on each side.
void markerGlyph(ImDrawList* dl, ImVec2 c, int code, ImU32 col, float w, bool outline) {
    const float h = 6.0f;
    switch (code) {
    case 0:
        dl->AddRect(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), col, 0.0f, 0, w);
        break;
    case 1:
        dl->AddTriangle(ImVec2(c.x, c.y - h), ImVec2(c.x - h, c.y + h), ImVec2(c.x + h, c.y + h), col, w);
        break;
    case 2:
        dl->AddLine(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), col, w);
        dl->AddLine(ImVec2(c.x - h, c.y + h), ImVec2(c.x + h, c.y - h), col, w);
        break;
    // These two kinds share the diamond and differ by colour and word.
    case 3:
    case 6:
        dl->AddNgon(c, h, col, 4, w);
        break;
    case 4:
        dl->AddLine(ImVec2(c.x - h, c.y - 3), ImVec2(c.x + h, c.y - 3), col, w);
        dl->AddLine(ImVec2(c.x - h, c.y + 3), ImVec2(c.x + h, c.y + 3), col, w);
        break;
    case 5:
        dl->AddCircle(c, h, col, 0, w);
        break;
    case 7:
        dl->AddLine(ImVec2(c.x - h, c.y), ImVec2(c.x + h, c.y), col, w * 0.75f);
        dl->AddLine(ImVec2(c.x, c.y - h), ImVec2(c.x, c.y + h), col, w * 0.75f);
        dl->AddRect(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), col, 0.0f, 0, w * 0.5f);
        break;
    default:
        // A filled dot has no pen width, so its rim comes from the larger radius of the outline
        // pass.
        dl->AddCircleFilled(c, outline ? 4.2f : 2.7f, col);
        dl->AddCircle(c, h, col, 0, w);
        break;
    }
}

}  // namespace

void drawSnapMarker(ImDrawList* dl, glm::vec2 at, int32_t code) {
    if (!dl) return;
    // Keeps the table lookup in bounds: -1 is drawn as 0 and 12 as 8.
    code = std::clamp(code, 0, 8);
    const ImVec2 c(at.x, at.y);
    const ImU32 dark = IM_COL32(12, 14, 18, 220);
    markerGlyph(dl, c, code, dark, 4.0f, true);
    markerGlyph(dl, c, code, kMarkerColours[code], 2.0f, false);
    const char* word = snapMarkerWord(code);
    const ImVec2 t(at.x + 10, at.y - 7);
    // Eight dark copies, each shifted by a pixel, form the text's outline; the centre is left for
    // the coloured copy.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) dl->AddText(ImVec2(t.x + float(dx), t.y + float(dy)), dark, word);
    dl->AddText(t, kMarkerColours[code], word);
    reportText("##snapmarker", word);  // which snap takes the click, read by the automation
}

}  // namespace tolm
