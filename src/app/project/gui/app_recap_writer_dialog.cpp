// "ReCap writer": a ReCap project path waits here for the choice of writer (Autodesk's
// indexer or the built-in one, with its density) before the Point cloud edit panel exports it.
#include <algorithm>
#include <string>

#include "imgui.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

// Draws the modal each frame for as long as saveArea.recapAwaitingWriter holds a path; that string
// is both the request to open and the project in question. The writer and density choices are
// edited directly in saveArea, so they outlive the pop-up. Export hands the path on through
// saveArea.pendingRecapExport, while Cancel or Escape drops it. Either way the waiting path must
// end up empty, or the next frame would open the pop-up again.
void App::drawRecapWriterDialog() {
    const char* kTitle = "ReCap writer";
    if (!saveArea.recapAwaitingWriter.empty() && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Write this ReCap project with:");
    ImGui::TextDisabled("%s", saveArea.recapAwaitingWriter.c_str());
    if (ImGui::RadioButton("Autodesk decap.exe", saveArea.builtinWriter == 0)) saveArea.builtinWriter = 0;
    ImGui::TextDisabled(
        "   Autodesk's own indexer produces the .rcs. The\n   reference route for client deliverables, and\n   slower -- "
        "it re-reads the cloud through a LAS.");
    if (ImGui::RadioButton("NIRPO built-in writer", saveArea.builtinWriter != 0)) saveArea.builtinWriter = 1;
    ImGui::TextDisabled("   NIRPO writes the .rcs itself: near-instant, and\n   no Autodesk software involved.");
    if (saveArea.builtinWriter != 0) {
        ImGui::Indent();
        static const char* const kDensity[3] = {"Full", "Balanced", "Compact"};
        // The value indexes kDensity's three names, so it is brought into 0 to 2 before the
        // buttons use it: a stored 7 becomes 2, "Compact".
        saveArea.exportDensity = std::clamp(saveArea.exportDensity, 0, 2);
        tolm::propChoiceButtons("Export density", &saveArea.exportDensity, kDensity, 3, 3);
        ImGui::SameLine();
        tolm::helpMarker(
            "Point spacing of the written ReCap scan. Built-in writer only -- decap.exe does its own indexing.\n\n"
            "Full -- every point (1 mm grid, lossless for scanner data). Biggest file, heaviest to orbit in "
            "AutoCAD.\n\nBalanced (default) -- one point per 2 mm. Visually identical at working zoom, roughly "
            "decap-sized files.\n\nCompact -- one point per 4 mm for lightweight sharing.\n\nThe RCS format itself "
            "caps resolution at 1/32768 of the cloud's extent (ReCap's own limit) -- about 2.6 mm on an 85 m site. "
            "On large sites the options floor there, exactly as ReCap's own import would.");
        ImGui::Unindent();
    }
    ImGui::Separator();
    if (tolm::colourButton("Export", tolm::kUiTeal, ImVec2(150, 0))) {
        saveArea.pendingRecapExport = std::move(saveArea.recapAwaitingWriter);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        saveArea.recapAwaitingWriter.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // If Escape arrives in the same frame as Export, the path has already moved on and the export
    // stands.
    if (ImGui::Button("Cancel", ImVec2(150, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        saveArea.recapAwaitingWriter.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
