// The status overlay along the bottom of the 3D view.
#include <algorithm>
#include <cmath>

#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/loaded_octree.h"
#include "common/text.h"
#include "imgui.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"

namespace {
// The accent's integer value picks the entry in kIndex, and that entry picks the palette row, so
// the table must follow the order of the PillAccent values. Value 4, for example, gives row 6,
// yellow. Orange, purple and pink are passed over.
const float* accentRgb(tolm::PillAccent a) {
    // Palette order: blue, teal, green, red, orange, purple, yellow, cyan, pink, slate.
    static const int kIndex[] = {0, 1, 2, 3, 6, 7, 9};
    return tolm::accentPalette()[kIndex[static_cast<int>(a)]].live;
}

constexpr double kFailurePillSeconds = 8.0;

// Handed to fitStatusText as its ruler. It measures in the font current at the call, so text must
// be fitted and drawn under the same font.
float measureText(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }
}  // namespace

namespace tolm {
// Paints straight into the window's draw list at the cursor, which moves no layout, then reserves
// the same rectangle as an item. Callers rely on that item for SameLine and for their hover tests.
void drawPill(const char* text, const float rgb[3]) {
    ImVec2 ts = ImGui::CalcTextSize(text);
    ImVec2 p = ImGui::GetCursorScreenPos();
    // Twice the 9 and 3 pixel insets the text is drawn with below. A text of 40 by 13 makes a pill
    // of 58 by 19, with ends rounded at 9.5.
    ImVec2 size(ts.x + 18.0f, ts.y + 6.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), ImGui::GetColorU32(ImVec4(rgb[0], rgb[1], rgb[2], 0.2f)),
                      size.y * 0.5f);
    // Text takes a lightened form of the accent so it stands out on the faint fill: a channel of 0
    // becomes 0.45, 0.5 becomes 0.75, and 1 would give 1.05 and is held at 1.
    ImVec4 tc(std::min(0.6f * rgb[0] + 0.45f, 1.0f), std::min(0.6f * rgb[1] + 0.45f, 1.0f),
              std::min(0.6f * rgb[2] + 0.45f, 1.0f), 1.0f);
    dl->AddText(ImVec2(p.x + 9.0f, p.y + 3.0f), ImGui::GetColorU32(tc), text);
    ImGui::Dummy(size);
}
}  // namespace tolm

void App::drawStatusOverlayWindow(float x, float y, float w, float h) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The height allows for overlayRows, which drawStatusOverlay draws further down, so the rows
    // must not change between this call and that one.
    float strip = tolm::statusStripHeight(ImGui::GetFontSize(), ImGui::GetFrameHeight(), style.ItemSpacing.y, overlayRows);
    // A view too small for the strip goes without it: with a strip of 40 pixels the height must
    // exceed 100.
    if (!(w > 160.0f && h > strip + 60.0f)) return;
    ImGui::SetCursorScreenPos(ImVec2(x + 6.0f, y + h - strip - 6.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.045f, 0.055f, 0.085f, 0.8f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
    // A child without a border ignores WindowPadding unless AlwaysUseWindowPadding is set. The
    // width less 12 leaves the same 6 pixel margin on the right as on the left.
    if (ImGui::BeginChild("##statusOverlay", ImVec2(w - 12.0f, strip), ImGuiChildFlags_AlwaysUseWindowPadding,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav))
        drawStatusOverlay();
    // ImGui wants EndChild whatever BeginChild returned, so it stands outside the if. The pops
    // below match the two style variables and one colour pushed.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

// One cloud: its points. Several: all of them, and how many clouds (the tooltip names the
// selected one), so the count never reads as the scene's when it is one cloud's.
void App::fillPointsPill(tolm::StatusInputs& in) const {
    in.hasCloud = cloud != nullptr;
    in.points = cloud ? cloud->points.size() : 0;
    in.clouds = int(clouds.size());
    if (clouds.size() <= 1) return;
    // With several slots there is something to count even when no cloud is active. The sum starts
    // again from zero, or the active cloud would be counted twice; a slot with no cloud loaded
    // adds no points but still counts in in.clouds.
    in.hasCloud = true;
    in.points = 0;
    for (const CloudSlot& s : clouds) in.points += s.cloud ? s.cloud->points.size() : 0;
}

void App::drawStatusOverlay() {
    tolm::StatusInputs in;
    in.fps = ImGui::GetIO().Framerate;
    fillPointsPill(in);
    in.drawTool = shared.drawTool.load();
    // With the line tool off, mouseTool keeps the default StatusInputs gives it.
    if (view.tools.lineToolOn) in.mouseTool = view.tools.shapeKind;
    in.vrRunning = vrRunning;
    in.vrVirtual = shared.virtualVr.load();
    in.vrFrameMs = shared.vrFrameMs.load();
    in.vrPeakMs = shared.vrPeakMs.load();
    in.vrTracked = shared.vrTracked.load();
    in.vrDropouts = shared.vrDropouts.load();
    in.vrUntrackedPct = shared.vrUntrackedPct.load();
    in.snapBits = shared.snapMode.load();
    for (const tolm::LayerView& l : shared.copyLayers()) in.layerNames.push_back(l.name);
    in.activeLayer = shared.activeLayer.load();
    in.selectedPoints = shared.selectedPointCount.load();

    bool first = true;
    for (const tolm::StatusPill& pill : tolm::statusPills(in)) {
        if (!first) ImGui::SameLine();
        first = false;
        tolm::drawPill(pill.text.c_str(), accentRgb(pill.accent));
        // The hover test refers to the item drawPill has just reserved, so nothing that adds an
        // item may come between them.
        if (pill.kind == 1 && ImGui::IsItemHovered()) {
            tolm::tooltip("VR frame %.2f ms  (wait %.2f, record %.2f, gpu %.2f)\npeak since reset %.2f ms -- click "
                              "to reset",
                              static_cast<double>(shared.vrFrameMs.load()), static_cast<double>(shared.vrWaitMs.load()),
                              static_cast<double>(shared.vrRecordMs.load()), static_cast<double>(shared.vrGpuMs.load()),
                              static_cast<double>(shared.vrPeakMs.load()));
            // The pill drawn this frame still shows the old peak, because in was filled before the
            // click was seen.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) shared.vrPeakMs.store(0.0f);
        }
        if (pill.kind == 3 && clouds.size() > 1 && ImGui::IsItemHovered()) {
            // The index is checked against the list before use. The pointer borrows the slot's own
            // string, so clouds must not change until the tooltip is made.
            const char* name = activeCloud >= 0 && activeCloud < int(clouds.size())
                                   ? clouds[size_t(activeCloud)].name.c_str()
                                   : nullptr;
            if (name && cloud)
                tolm::tooltip("The points of all %zu open clouds together.\nThe selected cloud, %s, holds %s.",
                              clouds.size(), name, tolm::pointCountText(cloud->points.size(), 2, "M").c_str());
            else
                tolm::tooltip("The points of all %zu open clouds together.", clouds.size());
        }
        // These values are loaded afresh, so they can be slightly newer than the ones the pill's
        // text was built from.
        if (pill.kind == 2 && ImGui::IsItemHovered())
            tolm::tooltip(
                "Headset POSITIONAL tracking (orientation is separate and rarely fails).\n\nState: %s\nDropouts this "
                "session: %u\nUntracked: %.2f%% of the session\nLast dropout: %.2f s\n\nWhile position is lost the "
                "runtime still reports a pose -- an ESTIMATE -- so the headset appears to move only a fraction of what "
                "you actually move, while looking around stays perfect. NIRPO keeps rendering it (a frozen view would "
                "be worse) and warns in the headset.\n\nUsual causes, most common first: dim lighting; blank or "
                "repetitive surfaces; glossy floors, mirrors and windows; dirty tracking cameras; marginal USB "
                "bandwidth.",
                shared.vrTracked.load() ? "tracked" : "LOST (pose is estimated)", shared.vrDropouts.load(),
                static_cast<double>(shared.vrUntrackedPct.load()), static_cast<double>(shared.vrLastDropoutS.load()));
    }
    std::string status = shared.statusText();
    // A failed open stands out for a few seconds as a red pill, its file's name first.
    const bool failurePill = !cloudOpen->openFailure.empty() && cloudOpen->openFailureTime >= 0.0 &&
                             ImGui::GetTime() - cloudOpen->openFailureTime < kFailurePillSeconds;
    if (failurePill) {
        ImGui::SameLine();
        // The pill adds 18 pixels around its text; the other 4 are the spare the status line below
        // also keeps.
        const float room = ImGui::GetContentRegionAvail().x - 22.0f;
        std::string shown = tolm::fitStatusText(cloudOpen->openFailure, room, measureText);
        // When not even a shortened message fits, a fixed short text keeps the failure visible.
        if (shown.empty()) shown = "open failed";
        tolm::drawPill(shown.c_str(), accentRgb(tolm::PillAccent::Red));
        tolm::reportText("##failurepill", cloudOpen->openFailure.c_str());
        if (ImGui::IsItemHovered()) tolm::tooltip("%s", cloudOpen->openFailure.c_str());
        // Avoids showing the same message twice in one row. Only the local copy is cleared, so the
        // message can return as plain status text once the pill expires.
        if (status == cloudOpen->openFailure) status.clear();
    }
    ImGui::SameLine();
    float width = ImGui::GetContentRegionAvail().x - 4.0f;
    std::string shown = tolm::fitStatusText(status, width, measureText);
    if (!shown.empty()) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("%s", shown.c_str());
        // Only a shortened status needs the tooltip, which gives the full text.
        if (shown != status && ImGui::IsItemHovered()) tolm::tooltip("%s", status.c_str());
    }
    for (const tolm::ProgressRow& r : overlayRows) {
        ImGui::TextColored(ImVec4(1.0f, 0.82f, 0.3f, 1.0f), "%s", r.label);
        ImGui::SameLine();
        char pct[16];
        std::snprintf(pct, sizeof pct, "%.0f%%", static_cast<double>(r.fraction * 100.0f));
        // Only the bar is clamped, not the label: a fraction of 1.2 fills the bar and reads 120%.
        ImGui::ProgressBar(std::clamp(r.fraction, 0.0f, 1.0f), ImVec2(-1.0f, 0.0f), pct);
        if (!r.detail.empty()) ImGui::TextDisabled("   %s", r.detail.c_str());
    }
}
