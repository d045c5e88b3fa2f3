// The Surfaces panel: its frame of seven cards, its panel-local state and the one save dialog
// the export buttons share, whose answer runs the chosen export.
#include "surfaces/gui/surfaces_panel.h"

#include <imgui.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "exchange/dxf_writer.h"
#include "render/gui/spectator_view.h"
#include "shell/project_details.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"
#include "surfaces/profile_sheet.h"
#include "surfaces/surface_exports.h"
#include "surfaces/surface_panel_ops.h"

namespace tolm {

// Draws the save dialog first on each frame and then, if the panel is open and showing, its cards.
// An export button calls beginSurfacesSave, which stores the wanted export in pending and opens
// the one dialog; drawSurfacesDialog later takes pending out and runs that export. Selection and
// options are read at that moment, not when the button was pressed. Each export ends in one status
// text, either a summary or the error.
const float* surfacesAccent(int paletteIndex) { return accentPalette()[paletteIndex].live; }

// In ImGui's size convention a width of -1 stretches to the right edge and a height of 0 takes the
// default.
bool surfacesButton(const char* label, int accent) {
    return colourButton(label, surfacesAccent(accent), ImVec2(-1.0f, 0.0f));
}

// Takes off one item gap before halving, so two such buttons on one line fill the row: 208 px with
// a gap of 8 gives 100 each.
bool surfacesHalfButton(const char* label, int accent) {
    const float w = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    return colourButton(label, surfacesAccent(accent), ImVec2(w, 0.0f));
}

// There is one pending slot for all buttons, so a later call replaces a choice not yet answered.
// pending and the dialog must be set together, as the dialog's answer is a path and does not say
// which export it is for.
void beginSurfacesSave(SurfacesPanelState& p, SurfacesSave what, SaveDialog kind, const char* suggestedName) {
    p.pending = what;
    beginSaveDialog(p.dialog, kind, suggestedName);
}

}  // namespace tolm

using tolm::surfacesAccent;

void tolm::drawSurfacesPanel(SurfacesPanelState& p, AppServices& sv, bool& open) {
    drawSurfacesDialog(p, sv);  // the save dialog lives outside the panel
    // Tested only after the dialog is drawn, so an answer still gets through once the panel has
    // been closed.
    if (!open) return;
    // A panel behind another tab of its dock node is not begun: its cards would land in some
    // other window (and close that window's popups), so they are drawn only when it shows.
    if (tolm::beginPanel("Surfaces", &open)) drawSurfacesCards(p, sv);
    // Runs whether or not beginPanel returned true, unlike endCard, which belongs inside its if.
    tolm::endPanel();
}

// endCard is called only when beginCard returned true, so a new card needs the same pairing. The
// order of the blocks is the order in which the cards are drawn.
void tolm::drawSurfacesCards(SurfacesPanelState& p, AppServices& sv) {
    if (tolm::beginCard("Resample", surfacesAccent(tolm::kSurfOrange), true)) {
        drawSurfacesResample(sv);
        tolm::endCard();
    }
    if (tolm::beginCard("Create", surfacesAccent(tolm::kSurfSky), true)) {
        drawSurfacesCreate(sv);
        tolm::endCard();
    }
    if (tolm::beginCard("Sculpt", surfacesAccent(tolm::kSurfTeal), true)) {
        drawSurfacesSculpt(p, sv);
        tolm::endCard();
    }
    if (tolm::beginCard("Export", surfacesAccent(tolm::kSurfBlue), true)) {
        drawSurfacesExport(p, sv);
        tolm::endCard();
    }
    if (tolm::beginCard("Contours", surfacesAccent(tolm::kSurfAmber), true)) {
        drawSurfacesContours(p, sv);
        tolm::endCard();
    }
    if (tolm::beginCard("Sections / profiles", surfacesAccent(tolm::kSurfSlate), true)) {
        drawSurfacesProfiles(p, sv);
        tolm::endCard();
    }
    if (tolm::beginCard("Quantities", surfacesAccent(tolm::kSurfGreen), true)) {
        drawSurfacesQuantities(p, sv);
        tolm::endCard();
    }
}

namespace {

// An empty project field falls back to the name passed in: with projectName Quarry the title is
// "Quarry - profile".
std::string surfPanelProfileTitle(const tolm::ProjectMeta& meta, const std::string& projectName) {
    return (meta.project.empty() ? projectName : meta.project) + " - profile";
}

}  // namespace

void tolm::drawSurfacesDialog(SurfacesPanelState& p, AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::string& projectName = sv.projectName;
    const std::string& projectPath = sv.projectPath;
    const std::string& cloudPath = sv.cloudPath;
    if (!tolm::drawFileDialog(p.dialog)) return;
    // Emptying pending before the cancel check keeps a cancelled choice from lingering until a
    // later answer.
    const tolm::SurfacesSave what = std::exchange(p.pending, tolm::SurfacesSave::none);
    if (p.dialog.result.empty()) return;  // cancelled: nothing happens
    const std::string path = p.dialog.result.front();
    std::string err;
    char buf[512];
    switch (what) {
    case tolm::SurfacesSave::mesh: {
        tolm::MeshExportInfo info;
        const int n = view.exportSurfacesMesh(shared, path, p.meshShift, &info, &err);
        if (n < 1) {
            shared.setStatus("Export mesh: " + err);
            break;
        }
        // snprintf cuts the text at the buffer's end, so a very long path shortens only the
        // message; the export was given the full path.
        std::snprintf(buf, sizeof buf, "%d mesh(es), %d verts, %d tris -> %s", n, int(info.vertices),
                      int(info.triangles), path.c_str());
        std::string text = buf;
        // Adding this origin to the file's coordinates gives the real ones back, so it is reported
        // whenever the shift is on.
        if (p.meshShift) {
            char o[160];
            std::snprintf(o, sizeof o, "  [origin %.3f %.3f %.3f]", info.origin[0], info.origin[1], info.origin[2]);
            text += o;
        }
        if (!info.warning.empty()) text += "  WARNING: " + info.warning;
        shared.setStatus(text);
        break;
    }
    case tolm::SurfacesSave::pointsDxf: {
        const int n = view.exportSurfacePointsDxf(shared, path, p.pointLabels, double(p.pointLabelHeight), &err);
        shared.setStatus(n >= 1 ? std::to_string(n) + " surface point(s) exported to " + path
                                : "Surface points to DXF: " + err);
        break;
    }
    case tolm::SurfacesSave::landXml: {
        tolm::LandXmlInfo info;
        const int n = view.exportSurfacesLandXml(shared, path, projectName, &info, &err);
        if (n < 1) {
            shared.setStatus("LandXML: " + err);
            break;
        }
        char t[384];
        std::snprintf(t, sizeof t, "%d surface(s), %d points, %d faces, %d break line(s) -> %s", int(info.surfaces),
                      int(info.points), int(info.faces), int(info.breakLines), path.c_str());
        shared.setStatus(t);
        break;
    }
    case tolm::SurfacesSave::las: {
        const std::vector<int32_t> set = tolm::surfacePointSet(shared, view.drawingSelection.selectedSurfaces);
        const size_t n = tolm::exportSurfacePointsLas(shared, set, path, &err);
        shared.setStatus(n > 0 ? "Exported " + std::to_string(n) + " surface points to " + path
                               : "Surface LAS export failed: " + err);
        break;
    }
    case tolm::SurfacesSave::contoursDxf: {
        const int n = view.exportContoursDxf(shared, path, p.contourLabels, double(p.contourLabelHeight), &err);
        shared.setStatus(n >= 1 ? std::to_string(n) + " contour polyline(s) exported to " + path
                                : "Contours to DXF: " + err);
        break;
    }
    case tolm::SurfacesSave::profileDxf: {
        std::vector<tolm::SurfaceProfile> profiles;
        // The profiles are requested anew for the present selection instead of being taken from
        // the panel state.
        if (!tolm::profileFromSelection(shared, view.drawingSelection.selectedSurfaces, profiles, &err)) {
            shared.setStatus("Profile: " + err);
            break;
        }
        tolm::ProfileSheetOptions o;
        o.verticalExaggeration = p.verticalExaggeration;
        o.stationStep = p.stationStep;
        o.elevationStep = p.elevationStep;
        o.textHeight = p.textHeight;
        o.datum = p.sheetDatum;
        o.autoDatum = p.autoDatum;
        o.title = surfPanelProfileTitle(sv.projectDetails.meta(), projectName);
        tolm::CadDrawing d;
        // The || stops at the first failure: the file is written only once the sheet is built, and
        // err belongs to the step that failed.
        if (!tolm::profileSheet(profiles, o, d, &err) || !tolm::writeDxf(path, d, &err)) {
            shared.setStatus("Profile DXF: " + err);
            break;
        }
        // A profile can hold several runs, so the message gives both counts: two profiles with 3
        // and 1 runs read as 2 profile(s), 4 run(s).
        size_t runs = 0;
        for (const tolm::SurfaceProfile& sp : profiles) runs += sp.runs.size();
        shared.setStatus(std::to_string(profiles.size()) + " profile(s), " + std::to_string(runs) + " run(s) -> " +
                         path);
        break;
    }
    case tolm::SurfacesSave::profileCsv: {
        std::vector<tolm::SurfaceProfile> profiles;
        // As with the sheet, writing is skipped when no profile could be made.
        if (!tolm::profileFromSelection(shared, view.drawingSelection.selectedSurfaces, profiles, &err) ||
            !tolm::writeProfileCsv(path, profiles, &err)) {
            shared.setStatus("Profile CSV: " + err);
            break;
        }
        shared.setStatus("Profile CSV -> " + path);
        break;
    }
    case tolm::SurfacesSave::report: {
        tolm::QuantityReport r;
        const tolm::ProjectMeta meta = sv.projectDetails.meta();
        r.project = meta.project;
        r.client = meta.client;
        r.site = meta.site;
        r.jobNo = meta.job;
        r.surveyor = meta.surveyor;
        r.notes = meta.notes;
        char date[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        // localtime_r fills this local tm instead of a static one shared between calls; the
        // report's date is local time.
        localtime_r(&now, &tm);
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
        r.date = date;
        r.projectFile = projectPath;
        r.pointCloud = cloudPath;
        tolm::fillQuantityRows(shared, r);
        // Adds the volume result kept in the panel state without computing it again; if none was
        // computed, no volume is added here.
        if (p.volumeComputed) r.volumes.push_back({p.volumeNameA, p.volumeNameB, p.lastVolume});
        std::string csv;
        shared.setStatus(tolm::writeQuantityReports(path, r, &csv, &err)
                             ? "Report written: " + path + " (+ .csv)"
                             : "Report: " + err);
        break;
    }
    // An answer with nothing pending does nothing. As the switch has no default, a compiler can
    // warn when a new export lacks its case.
    case tolm::SurfacesSave::none:
        break;
    }
}
