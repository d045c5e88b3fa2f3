// The Export and Contours cards of the Surfaces panel: which exports can run, their save
// dialogs, the push of surface points to the CAD program, and the contour settings written to
// every selected surface.
#include <imgui.h>

#include <cstdio>
#include <mutex>

#include "exchange/live_cad_link.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"
#include "surfaces/gui/surfaces_panel.h"
#include "surfaces/surface_exports.h"
#include "surfaces/surface_panel_ops.h"

using tolm::SaveDialog;
using tolm::SurfacesSave;

// Draws two cards that work on the selected surfaces. The first enables its exports by what is
// selected; the file buttons only note which export is wanted and open the shared save dialog, so
// writing waits for the answer, while the CAD button builds and pushes its points at once. The
// second edits a copy of the first selected surface's contour settings, hands it with two change
// flags to applyContourSettings, and then counts the contours to enable the baking and DXF
// buttons.
void tolm::drawSurfacesExport(SurfacesPanelState& p, AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::unique_ptr<LiveCadLink>& liveCad = sv.liveCad;
    const size_t S = view.drawingSelection.selectedSurfaces.size(), F = view.drawingSelection.selectedFaces.size();
    ImGui::Checkbox("Shift to local origin##meshorg", &p.meshShift);
    ImGui::SameLine();
    tolm::helpMarker(
        "A round local origin is subtracted from every exported coordinate and recorded in the file (an OBJ or PLY "
        "comment, or the STL header). Keep this ON for STL: an STL stores vertices as float32, which resolves only "
        "~7 digits.");
    char label[128];
    std::snprintf(label, sizeof label, "Export mesh (%zu)...##meshexp", F + S);
    // Selected faces alone are enough for a mesh; the point and LandXML exports below need a
    // surface.
    ImGui::BeginDisabled(S == 0 && F == 0);
    if (tolm::surfacesButton(label, tolm::kSurfBlue)) tolm::beginSurfacesSave(p, SurfacesSave::mesh, SaveDialog::mesh, "surface.obj");
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "The selected surfaces and any selected faces in the format of the chosen extension (OBJ with a material "
        "file, STL, PLY, GLB). Surfaces export as displayed, i.e. with 'Smooth samples' applied. Contours are NOT "
        "included.");

    // This disabled block runs on to the LandXML button, so with no surface selected the CAD
    // button is off as well, whatever its own nested block says.
    ImGui::BeginDisabled(S == 0);
    ImGui::Checkbox("Elevation labels##ptdxf", &p.pointLabels);
    ImGui::SameLine();
    tolm::helpMarker("A TEXT entity with each point's level on a separate text layer, offset by half the text height. Off by default.");
    // The label settings serve both the DXF file and the CAD push. The part after ## is not shown
    // but counts for the widget's ID, which keeps this field apart from the Label height of the
    // contour card in the same window.
    if (p.pointLabels) tolm::propDragFloat("Label height##ptdxf", &p.pointLabelHeight, 0.05f, 0.05f, 20.0f, "%.2f m");
    std::snprintf(label, sizeof label, "Surface points to DXF (%zu)...##ptdxf", S);
    if (tolm::surfacesButton(label, tolm::kSurfTeal))
        tolm::beginSurfacesSave(p, SurfacesSave::pointsDxf, SaveDialog::dxf, "surface_points.dxf");
    ImGui::SameLine();
    tolm::helpMarker(
        "The selected surfaces' own vertices become DXF POINT entities, one layer per surface; coordinates are the "
        "surface as displayed, NOT shifted by 'Set custom height'.");

    // liveCad may be null, so it is tested before each use; without a program name the button says
    // CAD.
    const bool connected = liveCad && liveCad->isConnected();
    const std::string program = liveCad ? liveCad->cadProgramName() : std::string();
    std::snprintf(label, sizeof label, "Send surface points to %s (%zu)##ptsend",
                  program.empty() ? "CAD" : program.c_str(), S);
    ImGui::BeginDisabled(!connected);
    if (tolm::surfacesButton(label, tolm::kSurfBlue) && liveCad) {
        tolm::CadDrawing d;
        std::string err;
        const int n = view.exportSurfacePoints(shared, p.pointLabels, double(p.pointLabelHeight), d, &err);
        if (n >= 1) {
            // Placement has to come before the push, which is given the drawing by move, so d is
            // not to be used afterwards.
            tolm::placeCadDrawing(d, tolm::cadPlacementFromShared(shared));
            liveCad->push(std::move(d), "NIRPOPTS-");
            shared.setStatus("Sending " + std::to_string(n) + " surface point(s) to " +
                             (program.empty() ? std::string("the CAD") : program) +
                             " -- progress on Draw / Edit > DXF interchange.");
        } else {
            shared.setStatus("Send surface points: " + err);
        }
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "The same POINT entities (and labels) go into the open drawing of the connected CAD program on their own "
        "layers, which the next send replaces; one undo there undoes one send. 10,000 points take on the order of "
        "a minute, and labels double the count. The CAD placement is applied when it is on.");
    if (tolm::surfacesButton("LandXML (TIN + break lines)...", tolm::kSurfTeal))
        tolm::beginSurfacesSave(p, SurfacesSave::landXml, SaveDialog::landXml, "surface.xml");
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "A LandXML 1.2 TIN with the break lines, full real-world coordinates. TIN only: faces are not included. "
        "Point order inside the file is Northing Easting Elevation, per the standard.");

    // The export itself calls surfacePointSet in the same way, so the count on the button matches
    // the file as long as selection and surfaces stay the same. The button stands outside the
    // disabled block above because this export also works with nothing selected.
    const size_t N = tolm::surfacePointCount(shared, tolm::surfacePointSet(shared, view.drawingSelection.selectedSurfaces));
    char las[80];
    std::snprintf(las, sizeof las, S > 0 ? "Export surface points as LAS... (%zu pts)" : "Export ALL surface points as LAS... (%zu pts)", N);
    ImGui::BeginDisabled(N == 0);
    if (tolm::surfacesButton(las, tolm::kSurfGreen))
        tolm::beginSurfacesSave(p, SurfacesSave::las, SaveDialog::las, "surface_points.las");
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "The surface vertices (the resampled grid points) as a LAS 1.2 cloud in absolute survey coordinates with "
        "each surface's display colour, edge points magenta. Selected surfaces only, or every surface when none is "
        "selected.");
}

namespace {

// Splits 0xRRGGBB into the 0..1 floats the colour picker edits: 0xFF8000 gives 255, 128 and 0, so
// 1.0, about 0.502 and 0.0. Bits above the low 24 are ignored.
void ctrColour(uint32_t packed, float rgb[3]) {
    rgb[0] = float((packed >> 16) & 255) / 255.0f;
    rgb[1] = float((packed >> 8) & 255) / 255.0f;
    rgb[2] = float(packed & 255) / 255.0f;
}

// Reverse of ctrColour, with fractions cut off: 1.0, 0.5, 0.0 gives 255, 127, 0, thus 0xFF7F00.
// Components must lie in 0..1; green at 2.0 would give 510 and spill a bit into red.
uint32_t ctrPack(const float rgb[3]) {
    return (uint32_t(rgb[0] * 255.0f) << 16) | (uint32_t(rgb[1] * 255.0f) << 8) | uint32_t(rgb[2] * 255.0f);
}

}  // namespace

// The widgets edit s, a local copy, so with several surfaces selected the fields show the first
// one's values. Changes are flagged as geometry when they affect which contour lines exist or
// their shape, and as style when they affect labels, widths or colours; a new setting has to raise
// the right flag.
void tolm::drawSurfacesContours(SurfacesPanelState& p, AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::vector<int32_t>& sel = view.drawingSelection.selectedSurfaces;
    if (sel.empty()) {
        ImGui::TextDisabled("Click a 3D surface in the 2D view to select it.");
        return;
    }
    tolm::Surface3D s;
    if (!tolm::firstSelectedSurface(shared, sel, s)) return;
    tolm::ContourEdit edit;
    // The |= always evaluates its right side, so the widget is drawn even when the flag is already
    // set; a || would skip it.
    edit.geometry |= ImGui::Checkbox("Show contours", &s.showContours);
    ImGui::SameLine();
    tolm::helpMarker(
        "Contours are DERIVED from the surface: they follow it live as you drag its points or change these "
        "settings, and they are not selectable.");
    // The conversion to float stays in these copies. s is written only on a change, so merely
    // showing the card never alters a stored step or base.
    float major = float(s.majorStep), minor = float(s.minorStep), base = float(s.contourBaseZ);
    if (tolm::propDragFloat("Major step", &major, 0.05f, 0.0f, 500.0f, "%.2f m")) edit.geometry = true, s.majorStep = major;
    if (tolm::propDragFloat("Minor step", &minor, 0.02f, 0.0f, 500.0f, "%.2f m")) edit.geometry = true, s.minorStep = minor;
    ImGui::SameLine();
    tolm::helpMarker("A level that is both is drawn as major. Set either step to 0 to switch that set off.");
    if (tolm::propDragFloat("Start at Z", &base, 0.05f, -100000.0f, 100000.0f, "%.2f m")) edit.geometry = true, s.contourBaseZ = base;
    ImGui::SameLine();
    tolm::helpMarker("The levels sit at this Z plus whole multiples of the step.");
    // The doubling adds up: the top setting of 8 passes means about 256 times the points.
    edit.geometry |= ImGui::SliderInt("Smoothing##ctr", &s.contourSmoothPasses, 0, 8, "%d");
    ImGui::SameLine();
    tolm::helpMarker("Chaikin corner-cutting passes; 0 keeps the raw mesh intersection. Each pass doubles the point count.");
    if (s.contourSmoothPasses > 0) {
        // Chaikin puts new points at this fraction from both ends of a segment. At 0.5 the two
        // would meet in the middle; the range stops short of that.
        edit.geometry |= tolm::propDragFloat("Smooth strength##ctr", &s.contourSmoothStrength, 0.005f, 0.05f, 0.45f, "%.2f");
        ImGui::SameLine();
        tolm::helpMarker("How far each corner is cut; 0.25 is the classic Chaikin curve.");
    }
    edit.geometry |= tolm::propDragFloat("Drop shorter than##ctr", &s.contourMinLength, 0.02f, 0.0f, 500.0f, "%.2f m");
    ImGui::SameLine();
    tolm::helpMarker("Discards contour fragments shorter than this.");
    edit.style |= ImGui::Checkbox("Height labels", &s.heightLabels);
    ImGui::SameLine();
    tolm::helpMarker("Heights are printed at the ends of each major contour.");
    edit.style |= tolm::propDragFloat("Major thickness", &s.majorThickness, 0.05f, 0.5f, 12.0f, "%.1f px");
    edit.style |= tolm::propDragFloat("Minor thickness", &s.minorThickness, 0.05f, 0.5f, 12.0f, "%.1f px");
    ImGui::SameLine();
    tolm::helpMarker("On-screen widths, in both the 2D view and the headset.");
    edit.style |= ImGui::Checkbox("Custom contour colours", &s.customContourColours);
    ImGui::SameLine();
    tolm::helpMarker("Without custom colours contours take the surface's (or its layer's) colour.");
    if (s.customContourColours) {
        float c[3];
        ctrColour(s.majorColour, c);
        // Packing only on a change keeps the cut-off fractions in ctrPack from touching a colour
        // that nobody edited.
        if (tolm::propColour3("Major colour", c)) edit.style = true, s.majorColour = ctrPack(c);
        // One buffer serves both pickers, so it has to be refilled for the minor colour.
        ctrColour(s.minorColour, c);
        if (tolm::propColour3("Minor colour", c)) edit.style = true, s.minorColour = ctrPack(c);
    }
    tolm::applyContourSettings(shared, sel, s, edit, &view.contourStyleStamp);

    // The count is read from view.contourCache, so the sync stands between applying the settings
    // and counting; in another order the card could show the number from before the edit.
    view.syncSurfaceCache(shared);
    const size_t n = tolm::contourLineCount(view.contourCache, sel);
    char count[64];
    std::snprintf(count, sizeof count, "-> %zu contour line(s)", n);
    ImGui::TextDisabled("%s", count);
    tolm::reportText("##contourcount", count);
    // With no contour to work on, this block disables all the remaining controls, label options
    // included.
    ImGui::BeginDisabled(n == 0);
    if (tolm::surfacesButton("Contour to lines", tolm::kSurfTeal)) {
        uint32_t contours = 0;
        std::string err;
        // A result below 1 is a failure, and err then supplies the status text. contours and lines
        // are separate counts, and the message gives both.
        const int lines = view.bakeContours(shared, &contours, &err);
        shared.setStatus(lines >= 1 ? std::to_string(contours) + " contour(s) baked into " + std::to_string(lines) +
                                          " line(s); live display off"
                                    : "Contours: " + err);
    }
    ImGui::SameLine();
    tolm::helpMarker("The shown contours become drawing lines on the active layer and the live display is switched off. Undo with Ctrl+Z.");
    ImGui::Checkbox("Include elevation labels##ctrdxf", &p.contourLabels);
    if (p.contourLabels) tolm::propDragFloat("Label height##ctrdxf", &p.contourLabelHeight, 0.05f, 0.05f, 20.0f, "%.2f m");
    if (tolm::surfacesButton("Contours to DXF...", tolm::kSurfBlue))
        tolm::beginSurfacesSave(p, SurfacesSave::contoursDxf, SaveDialog::dxf, "contours.dxf");
    ImGui::SameLine();
    tolm::helpMarker(
        "One 3D polyline per contour with its elevation per vertex, major and minor levels on separate layers with a "
        "LAYER table, label texts in the datum of 'Set custom height'. The surface and its live contours are "
        "unchanged.");
    ImGui::EndDisabled();
}
