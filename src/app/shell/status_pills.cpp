/*
 * Turns one frame's state into an ordered row of coloured text pills, and works out the strip's
 * height and how a long text is shortened. Everything comes from the arguments, with no state kept
 * between frames. The order of the push_back calls is the order of the pills, and the VR timing
 * and tracking pills are present only while VR runs.
 */
#include "shell/status_pills.h"

#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace tolm {

namespace {

// The tool pill names the tool a click draws with: the mouse's while drawing with the mouse,
// else the VR controller's.
const char* drawToolPill(const StatusInputs& in) {
    static const char* const kMouse[] = {"Line", "Rect", "Cir3", "CirR", "Arc",
                                         "Dim",  "Poly", "Spln", "Meas", "Info"};
    static const char* const kVr[] = {"Line", "Rect", "Cir3", "CirR", "Arc", "Dim", "Poly", "Spln", "Move"};
    // An index past the table falls back to its last entry, so a new tool needs its name added
    // here and the limit raised. The two tables differ in length and in their last names.
    if (in.mouseTool >= 0) return kMouse[std::min(in.mouseTool, 9)];
    return kVr[std::clamp(in.drawTool, 0, 8)];
}

}  // namespace

std::vector<StatusPill> statusPills(const StatusInputs& in) {
    std::vector<StatusPill> out;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.0f FPS", static_cast<double>(in.fps));
    // The accent uses the unrounded rate: 89.6 reads "90 FPS" but is yellow.
    out.push_back({buf, in.fps >= 90 ? PillAccent::Green : in.fps >= 45 ? PillAccent::Yellow : PillAccent::Red});
    if (in.hasCloud) {
        std::string text = pointCountText(in.points, 2, "M") + " pts";
        if (in.clouds > 1) text += " in " + std::to_string(in.clouds) + " clouds";
        out.push_back({text, PillAccent::Teal, 3});
    } else {
        out.push_back({"no cloud", PillAccent::Slate});
    }
    out.push_back({drawToolPill(in), PillAccent::Yellow});
    if (in.vrRunning) {
        std::snprintf(buf, sizeof buf, "%s %.1f ms (peak %.1f)", in.vrVirtual ? "vVR" : "VR",
                      static_cast<double>(in.vrFrameMs), static_cast<double>(in.vrPeakMs));
        // Coloured by the peak, not the current time, so a single slow frame stays visible until
        // the peak is reset.
        PillAccent a = in.vrPeakMs > 11 ? PillAccent::Red : in.vrPeakMs > 5 ? PillAccent::Yellow : PillAccent::Green;
        out.push_back({buf, a, 1});
        // A virtual headset gets no tracking pill.
        if (!in.vrVirtual) {
            if (!in.vrTracked) {
                out.push_back({"6DoF LOST", PillAccent::Red, 2});
            } else {
                if (in.vrDropouts == 0)
                    std::snprintf(buf, sizeof buf, "6DoF ok");
                else
                    std::snprintf(buf, sizeof buf, "6DoF ok (%u drop%s)", in.vrDropouts, in.vrDropouts == 1 ? "" : "s");
                // The text counts dropouts while the accent follows the untracked share, so a pill
                // that lists drops can still be green.
                out.push_back({buf, in.vrUntrackedPct > 1.0f ? PillAccent::Yellow : PillAccent::Green, 2});
            }
        }
    }
    static const char kSnap[] = {'V', 'L', 'M', 'C', 'P'};
    std::string snap = "snap:";
    // Only the low five bits have letters, in the order of kSnap: 5 (bits 0 and 2) gives
    // "snap:VM", while 32 alone gives "snap:off".
    if ((in.snapBits & 31) == 0) snap += "off";
    for (int i = 0; i < 5; ++i)
        if (in.snapBits & (1 << i)) snap += kSnap[i];
    out.push_back({snap, (in.snapBits & 31) ? PillAccent::Green : PillAccent::Slate});
    std::string layer;
    // The clamp needs at least one layer, since its upper bound would otherwise be -1. With no
    // layers the pill reads "layer:" alone.
    if (!in.layerNames.empty())
        layer = in.layerNames[static_cast<size_t>(std::clamp(in.activeLayer, 0, static_cast<int>(in.layerNames.size()) - 1))];
    out.push_back({"layer:" + layer, PillAccent::Blue});
    std::snprintf(buf, sizeof buf, "sel:%d", in.selectedPoints);
    out.push_back({buf, in.selectedPoints < 1 ? PillAccent::Slate : PillAccent::Cyan});
    out.push_back(in.vrRunning ? StatusPill{"VR ON", PillAccent::Green} : StatusPill{"VR off", PillAccent::Slate});
    return out;
}

float statusStripHeight(float fontSize, float frameHeight, float itemSpacingY, const std::vector<ProgressRow>& rows) {
    // With font size 16, frame height 20 and spacing 4 the pill line takes 34; a job with a detail
    // text adds 24 and 20, making 78.
    float h = fontSize + 6 + 12;
    for (const ProgressRow& r : rows) {
        h += frameHeight + itemSpacingY;
        if (!r.detail.empty()) h += fontSize + itemSpacingY;
    }
    return h;
}

std::string fitStatusText(const std::string& text, float width, float (*measure)(const std::string&)) {
    if (text.empty() || width <= 24.0f) return {};
    if (measure(text) <= width) return text;
    std::string t = text;
    // Measured with the dots attached, because they take up part of the width. The loop stops once
    // fewer than two bytes are left, even if the result is still too wide.
    while (t.size() >= 2 && measure(t + "...") > width) {
        t.resize(utf8CutPoint(t, t.size() - 1));  // whole characters go, never half of one
    }
    return t + "...";
}

}  // namespace tolm
