// The Sections / profiles and Quantities cards of the Surfaces panel: profile sheet options and
// exports along the selected lines, the volume between two chosen surfaces (or a datum plane)
// and the quantity report of the whole model.
#include <imgui.h>

#include <cstdio>
#include <mutex>

#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"
#include "surfaces/gui/surfaces_panel.h"
#include "surfaces/surface_exports.h"
#include "surfaces/surface_panel_ops.h"

using tolm::SaveDialog;
using tolm::SurfacesSave;

// The drags and checkboxes write straight into p, so the sheet options last as long as the panel
// state. The two buttons export nothing themselves: each hands its export kind and a suggested
// file name to beginSurfacesSave, which opens the save dialog.
void tolm::drawSurfacesProfiles(SurfacesPanelState& p, AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    bool lines = false;
    {
        // Only the yes/no answer leaves this block, so the selection mutex is not held while
        // widgets are drawn. The answer holds for this frame only.
        std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
        lines = !shared.selection.items.empty();
    }
    // Both selections must be non-empty, but their sizes are not looked at: one line with three
    // surfaces passes, three lines with no surface do not.
    const bool ok = lines && !view.drawingSelection.selectedSurfaces.empty();
    if (!ok) ImGui::TextDisabled("Select a section LINE and a 3D surface.");
    tolm::propDragFloat("Vertical exagg.", &p.verticalExaggeration, 0.05f, 0.1f, 50.0f, "x%.1f");
    tolm::propDragFloat("Station step", &p.stationStep, 0.5f, 0.5f, 1000.0f, "%.1f m");
    tolm::propDragFloat("Elevation step", &p.elevationStep, 0.1f, 0.1f, 100.0f, "%.2f m");
    tolm::propDragFloat("Text height", &p.textHeight, 0.05f, 0.05f, 20.0f, "%.2f m");
    ImGui::Checkbox("Auto datum##prof", &p.autoDatum);
    // With auto datum on, the field is hidden but sheetDatum keeps its number, so switching auto
    // off brings the earlier value back.
    if (!p.autoDatum) tolm::propDragFloat("Sheet datum", &p.sheetDatum, 0.1f, -10000.0f, 10000.0f, "%.2f m");
    // Only the exports are greyed out. The options above stay editable with nothing selected, so a
    // sheet can be set up first.
    ImGui::BeginDisabled(!ok);
    if (tolm::surfacesButton("Export profile DXF...", tolm::kSurfBlue))
        tolm::beginSurfacesSave(p, SurfacesSave::profileDxf, SaveDialog::dxf, "profile.dxf");
    ImGui::SameLine();
    tolm::helpMarker(
        "Cuts the selected 3D surface(s) along the SELECTED line(s) (chained in the order drawn; branches refused). "
        "Sheet X is the station, sheet Y the elevation above the datum. Vertical exaggeration stretches the GEOMETRY "
        "only -- text stays true height. Each surface's trace goes on a profile layer of its own in its colour.");
    if (tolm::surfacesButton("Export profile CSV...", tolm::kSurfTeal))
        tolm::beginSurfacesSave(p, SurfacesSave::profileCsv, SaveDialog::report, "profile.csv");
    ImGui::SameLine();
    tolm::helpMarker("station,elevation rows per surface and run -- opens straight in a spreadsheet for chainage tables or plotting.");
    ImGui::EndDisabled();
}

namespace {

// One row of the surface choices. index is the zero-based position in shared.surfaces.items and is
// what volumeA and volumeB store; the label counts from one, so index 0 reads "Surface 1 (...)".
struct QtyEntry {
    int32_t index;
    std::string label;
};

std::string qtyChoiceLabel(int32_t i, float datumZ, const std::vector<QtyEntry>& list) {
    char buf[96];
    if (i == -1) {
        std::snprintf(buf, sizeof buf, "Datum plane Z=%.3f", double(datumZ));
        return buf;
    }
    for (const QtyEntry& e : list)
        if (e.index == i) return e.label;
    return "(pick)";
}

}  // namespace

void tolm::drawSurfacesQuantities(SurfacesPanelState& p, AppServices& sv) {
    VrShared& shared = sv.shared;
    std::vector<QtyEntry> list;
    {
        // The labels are copied out under the surfaces mutex and the rest of the card draws from
        // that copy. The lock is gone before volumeOfChoice is called with the same shared data.
        std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
        for (size_t i = 0; i < shared.surfaces.items.size(); ++i) {
            const tolm::Surface3D& s = shared.surfaces.items[i];
            char buf[96];
            // vertices is a flat array with three numbers per point, so 300 entries read "100
            // pts". A layer name too long for the 96 bytes is cut off by snprintf.
            std::snprintf(buf, sizeof buf, "Surface %d (%s, %d pts)", int(i + 1), tolm::surfaceLayerBase(s).c_str(),
                          int(s.vertices.size() / 3));
            list.push_back({int32_t(i), buf});
        }
    }
    // Without surfaces the whole card ends here, the report button included. The choices and the
    // last result stay in p.
    if (list.empty()) {
        ImGui::TextDisabled("Create a 3D surface first (Draw / Edit > Surfaces).");
        return;
    }
    ImGui::TextUnformatted("Volume (cut / fill)");
    ImGui::SameLine();
    tolm::helpMarker(
        "Grid-method earthworks volume between two surfaces, or between a surface and a horizontal datum plane. "
        "FILL where the proposed is ABOVE the existing, CUT where below. The report carries the method and a check "
        "at twice the spacing.");
    // For A, -1 means nothing picked, while qtyChoiceLabel reads -1 as the datum plane. The sign
    // test keeps the datum text out of this combo; only B may be the datum.
    const std::string a = p.volumeA >= 0 ? qtyChoiceLabel(p.volumeA, p.datumZ, list) : "(pick)";
    if (ImGui::BeginCombo("Existing (A)", a.c_str())) {
        for (const QtyEntry& e : list)
            if (ImGui::Selectable(e.label.c_str(), e.index == p.volumeA)) p.volumeA = e.index;
        ImGui::EndCombo();
    }
    tolm::reportText("##qtyA", "Existing (A)");  // a combo does not report its label itself
    const std::string b = p.volumeB >= -1 ? qtyChoiceLabel(p.volumeB, p.datumZ, list) : "(pick)";
    if (ImGui::BeginCombo("Proposed (B)", b.c_str())) {
        if (ImGui::Selectable(qtyChoiceLabel(-1, p.datumZ, list).c_str(), p.volumeB == -1)) p.volumeB = -1;
        for (const QtyEntry& e : list)
            if (ImGui::Selectable(e.label.c_str(), e.index == p.volumeB)) p.volumeB = e.index;
        ImGui::EndCombo();
    }
    tolm::reportText("##qtyB", "Proposed (B)");
    if (p.volumeB == -1) tolm::propDragFloat("Datum Z", &p.datumZ, 0.05f, -10000.0f, 10000.0f, "%.3f m");
    // A spacing of 0 is shown as the word "auto" and is passed on to volumeOfChoice as 0, not
    // replaced here.
    tolm::propDragFloat("Grid spacing", &p.volumeSpacing, 0.01f, 0.0f, 50.0f, p.volumeSpacing <= 0.0f ? "auto" : "%.2f m");
    // The initial pair -1 and -2 keeps the button grey. A = 0 with B = -1 (datum) is accepted,
    // while A = 0 with B = 0 is refused because a surface cannot be compared with itself.
    ImGui::BeginDisabled(p.volumeA < 0 || p.volumeB < -1 || p.volumeB == p.volumeA);
    if (tolm::surfacesButton("Compute volume", tolm::kSurfGreen)) {
        std::string err;
        tolm::VolumeResult r;
        if (tolm::volumeOfChoice(shared, p.volumeA, p.volumeB, double(p.datumZ), double(p.volumeSpacing), &r, &err)) {
            p.lastVolume = r;
            p.volumeComputed = true;
            // The names are stored as text along with the result, because the choices and the
            // datum height can be edited afterwards and an index alone would no longer tell what
            // was measured.
            p.volumeNameA = qtyChoiceLabel(p.volumeA, p.datumZ, list);
            p.volumeNameB = qtyChoiceLabel(p.volumeB, p.datumZ, list);
            shared.setStatus(tolm::volumeStatus(r));
        } else {
            // A failed run hides the earlier figures, so they cannot be taken for the answer to
            // the new choice. lastVolume itself is left as it was.
            p.volumeComputed = false;
            shared.setStatus("Volume: " + err);
        }
    }
    ImGui::EndDisabled();
    // These figures come from the last successful computation. Changing a combo, the datum or the
    // spacing does not recompute them; only the button does.
    if (p.volumeComputed) {
        const tolm::VolumeResult& r = p.lastVolume;
        // Each figure line is also reported by its text, so the automation can read the result.
        char line[128];
        std::snprintf(line, sizeof line, "CUT  %12.3f m3", r.cut);
        ImGui::TextUnformatted(line);
        tolm::reportText("##volcut", line);
        std::snprintf(line, sizeof line, "FILL %12.3f m3", r.fill);
        ImGui::TextUnformatted(line);
        tolm::reportText("##volfill", line);
        std::snprintf(line, sizeof line, "NET  %12.3f m3", r.net);
        ImGui::TextUnformatted(line);
        tolm::reportText("##volnet", line);
        // The longer lines below wrap at the card's edge.
        ImGui::PushTextWrapPos(0.0f);
        const std::string plan = tolm::volumePlanLine(r);
        // The text goes through "%s" because ImGui would read a percent sign in it as a format.
        // The note below is passed the same way.
        ImGui::TextDisabled("%s", plan.c_str());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Heights are sampled over the whole plan box: five in each grid cell, and 16 more in "
                              "a cell that an edge of the surface crosses. Only the plan area holds volume.");
        tolm::reportText("##volplan", plan.c_str());
        ImGui::TextDisabled("at 2x spacing: cut %.3f / fill %.3f m3", r.cut2x, r.fill2x);
        if (r.multiValued) ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "Multi-valued in plan: highest z used");
        if (!r.note.empty()) ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "%s", r.note.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::Separator();
    // This stands outside the result block, so a report can be exported before a volume has been
    // computed.
    if (tolm::surfacesButton("Export report (TXT + CSV)...", tolm::kSurfBlue))
        tolm::beginSurfacesSave(p, SurfacesSave::report, SaveDialog::report, "quantities.txt");
    ImGui::SameLine();
    tolm::helpMarker(
        "The report covers the WHOLE model (every surface, face, and per-layer line lengths) plus the last computed "
        "volume, headed by the Project info fields. Areas include hidden layers.");
}
