// A DXF drawing offered for import: its lines read and placed as the CAD placement says, the
// dialog that appends them to the drawing or replaces it, and the import as one undo step.
#include "imgui.h"

#include "exchange/cad_drawing.h"
#include "exchange/dxf_reader.h"
#include "project/gui/project_dialogs.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {
// Keeps a parsed drawing in the pending fields of ProjectDialogsState from the call that reads the
// file until the user answers. readPendingDxf fills those fields, drawDxfImportDialog shows the
// modal for as long as the path or the lines have content, and importDxf, called from inside that
// modal, hands the lines to the shared drawing, records the undo step and empties the fields.
// Emptying both is what ends the dialog: with either left filled, the next draw opens the pop-up
// again.
const ImVec4 kPlacement(0.45f, 0.9f, 0.65f, 1.0f);
}  // namespace

namespace tolm {

// Reads a DXF's lines into the pending import that the dialog below offers; false with the
// reader's reason.
bool readPendingDxf(ProjectDialogsState& pd, AppServices& sv, const std::string& path,
                    std::string* error) {
    auto& pendingDxfLeftOut = pd.pendingDxfLeftOut;
    auto& pendingDxfLines = pd.pendingDxfLines;
    auto& pendingDxfPath = pd.pendingDxfPath;
    auto& pendingDxfPlacementOn = pd.pendingDxfPlacementOn;
    auto& shared = sv.shared;
    std::vector<tolm::LineSeg> lines;
    std::vector<tolm::DxfLeftOut> leftOut;
    // Reading goes into locals, so a failed read returns before any pending field changes and an
    // earlier offer stays whole.
    if (!tolm::readDxfLines(path, lines, error, &leftOut)) return false;
    const tolm::CadPlacement placement = tolm::cadPlacementFromShared(shared);
    tolm::placeLinesFromCad(lines, placement);
    pendingDxfLines = std::move(lines);
    pendingDxfPath = path;
    // Taken from the same placement that moved the lines, so the dialog and the message tell what
    // was done to these coordinates even if the shared setting changes while the dialog is open.
    pendingDxfPlacementOn = placement.on;
    pendingDxfLeftOut = tolm::dxfLeftOutText(leftOut);
    return true;
}

void drawDxfImportDialog(ProjectDialogsState& pd, AppServices& sv) {
    auto& pendingDxfLeftOut = pd.pendingDxfLeftOut;
    auto& pendingDxfLines = pd.pendingDxfLines;
    auto& pendingDxfPath = pd.pendingDxfPath;
    auto& pendingDxfPlacementOn = pd.pendingDxfPlacementOn;
    auto& shared = sv.shared;
    const char* kTitle = "Import DXF##dxfimp";
    // Both have to be empty: a file read without any lines still has its path, and is offered with
    // "0 line(s) read".
    if (pendingDxfPath.empty() && pendingDxfLines.empty()) return;
    if (!ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextDisabled("%s", tolm::pathFileName(pendingDxfPath).c_str());
    size_t have = 0;
    {
        // The lock covers just the count, which is for display and is not handed to the import.
        std::lock_guard<tolm::RankedMutex> g(shared.lines.mutex);
        have = shared.lines.items.size();
    }
    ImGui::Text("%zu line(s) read; the drawing has %zu.", pendingDxfLines.size(), have);
    if (!pendingDxfLeftOut.empty()) ImGui::TextDisabled("%s", pendingDxfLeftOut.c_str());
    if (pendingDxfPlacementOn)
        ImGui::TextColored(kPlacement, "AutoCAD placement sync is ON -- coordinates were\nconverted into the NIRPO frame.");
    const bool append = ImGui::Button("Append", ImVec2(120, 0));
    ImGui::SameLine();
    const bool replace = ImGui::Button("Replace drawing", ImVec2(150, 0));
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", ImVec2(100, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape);
    if (append || replace) {
        importDxf(pd, sv, append);
    } else if (cancel) {
        pendingDxfLines.clear();
        pendingDxfPath.clear();
        pendingDxfLeftOut.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Call it between BeginPopupModal and EndPopup, because the closing CloseCurrentPopup acts on the
// pop-up being drawn.
void importDxf(ProjectDialogsState& pd, AppServices& sv, bool append) {
    auto& pendingDxfLeftOut = pd.pendingDxfLeftOut;
    auto& pendingDxfLines = pd.pendingDxfLines;
    auto& pendingDxfPath = pd.pendingDxfPath;
    auto& pendingDxfPlacementOn = pd.pendingDxfPlacementOn;
    auto& fileMessage = sv.fileMessage;
    auto& frameDrawingPending = sv.frameDrawingPending;
    auto& projectMessage = sv.projectMessage;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& setProjectMessage = sv.setProjectMessage;
    tolm::DxfImportResult r = tolm::applyDxfImport(shared, pendingDxfLines, append);
    // What was selected goes with the replaced drawing; an append keeps the selection.
    if (!append) view.drawingSelection = tolm::DrawingSelection{};
    tolm::pushLinesUndo(view.drawingUndo, shared, std::move(r.linesBefore));
    // Built before the pending fields are cleared below, since the line count and the left-out
    // text come from them.
    setProjectMessage(tolm::dxfImportMessage(append, pendingDxfLines.size(), r.layersAdded, pendingDxfPlacementOn,
                                             pendingDxfLeftOut));
    fileMessage = projectMessage;
    shared.setStatus(projectMessage);
    frameDrawingPending = true;  // with no cloud open, the view frames what was imported
    pendingDxfLines.clear();
    pendingDxfPath.clear();
    pendingDxfLeftOut.clear();
    ImGui::CloseCurrentPopup();
}

}  // namespace tolm
