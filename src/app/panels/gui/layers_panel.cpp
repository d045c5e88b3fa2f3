// The "Layers" panel: the drawing's layers (active, visible, locked, colour, name, fold,
// delete), the open clouds listed under the layer each sits on (rows in layers_cloud_rows.cpp),
// "Add layer" and "Assign selection". Actions chosen inside the table run after it, outside
// the layer lock.
#include <imgui.h>

#include <cstring>
#include <mutex>

#include "common/text.h"
#include "drawing/drawing_add.h"
#include "drawing/layer_edits.h"
#include "drawing/line_ops.h"
#include "drawing/run_line_ops.h"
#include "panels/gui/layers_rows.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// The name field being typed in: its text lives here until the field is left, so a name is
// checked once, whole, not letter by letter.
struct LyNameEdit {
    // Index of the layer whose name is being typed, or -1 while no name field is active.
    int layer = -1;
    // Same 32 bytes as the row's temporary buffer and the length given to InputText; the copies
    // between them in drawLayers rely on the sizes agreeing.
    char text[32] = {};
};
LyNameEdit gLyEdit;

}  // namespace

// Gathers the undo history, selection, origin and spacing a line operation needs, so a caller such
// as "Assign selection" passes just the operation.
void tolm::runDrawingLineOp(AppServices& sv, int op) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    auto& cloud = sv.cloud;
    // With no current cloud the operation gets an origin of (0, 0, 0) instead of reading through a
    // null pointer.
    tolm::runLineOp(view.drawingUndo, shared, view.drawingSelection, cloud ? cloud->origin : glm::dvec3(0.0),
                    view.settings.resSpacing, op);
}

// Draws one frame of the panel in three stages. Under the layer lock it builds the listing, draws
// the table, then applies cloud moves, deletion and adding. With the lock released it applies a
// rename and runs layersAfterTable. Last come the selection and connection controls, which work on
// the drawing and not on the table.
void tolm::drawLayers(AppServices& sv, bool& open) {
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    if (!tolm::beginPanel("Layers", &open)) return;
    tolm::layersDrawDetectionRow(sv);
    tolm::LayersFrame frame;
    // Row choices are remembered here and carried out after the loop, because erasing a layer
    // inside it would invalidate the reference L and shift the indexes of the rows still to draw.
    int eraseLayer = -1, renameLayerIndex = -1;
    std::string renameTo;
    bool added = false;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
        auto& layers = shared.layers.items;
        // Read once per frame, so the rows agree on which layer is active. A radio click stores
        // the new index in shared, and the mark moves on the next frame.
        const int active = shared.activeLayer.load();
        // Set by visibility and colour changes and by a deletion; together with added it decides
        // whether the layers' revision goes up.
        bool changed = false;
        {
            // Flags for the listing, one entry per layer in layer order. A collapsed layer without
            // clouds is passed as open, the same rule as folded in the table below, so listing and
            // rows agree.
            std::vector<uint8_t> collapsed, visible;
            for (const tolm::Layer& L : layers) {
                int count = 0;
                // The layer's index comes from its address within the vector, so L has to stay a
                // reference; a copy would lie outside the array. Slots without a loaded cloud
                // count as 0.
                for (const CloudSlot& c : clouds) count += c.cloud && c.layer == int(&L - layers.data());
                collapsed.push_back(L.collapsed && count >= 1 ? 1 : 0);
                visible.push_back(L.visible ? 1 : 0);
            }
            tolm::layersBuildFrame(sv, frame, collapsed, visible, active);
        }
        // EndTable may be called only when BeginTable returned true, so it sits inside this block,
        // while the deferred actions and "Add layer" run either way.
        if (ImGui::BeginTable("##layers", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("##act", ImGuiTableColumnFlags_IndentDisable);
            ImGui::TableSetupColumn("##vis");
            ImGui::TableSetupColumn("##lock");
            ImGui::TableSetupColumn("##col");
            // ImGui indents the first column by default; that is switched off above and on here,
            // so indented rows step in at the name and the radio buttons stay aligned.
            ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_IndentEnable);
            ImGui::TableSetupColumn("##del");
            for (size_t i = 0; i < layers.size(); ++i) {
                tolm::Layer& L = layers[i];
                int count = 0;
                for (const CloudSlot& c : clouds)
                    if (c.cloud && c.layer == int(i)) ++count;
                const bool folded = L.collapsed && count >= 1;
                // The widgets have the same labels in each row, so the row index keeps their ImGui
                // IDs apart.
                ImGui::PushID(int(i));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                if (ImGui::RadioButton("##act", active == int(i))) shared.activeLayer.store(int(i));
                tolm::itemTooltip("Make this the active layer (new lines are drawn on it, and clouds open onto it).");
                ImGui::TableNextColumn();
                if (!L.visible) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.50f, 0.53f, 0.60f, 1.0f));
                const bool toggle = ImGui::SmallButton(L.visible ? "V" : "-");
                if (!L.visible) ImGui::PopStyleColor();
                // Flipped after the PopStyleColor above: push and pop both test L.visible, and a
                // change between them would leave the style stack unbalanced.
                if (toggle) L.visible = L.visible ? 0 : 1, changed = true;
                tolm::itemTooltip("Visible: show or hide this layer's lines and its clouds.");
                ImGui::TableNextColumn();
                bool locked = L.locked != 0;
                if (ImGui::Checkbox("##lock", &locked)) L.locked = locked ? 1 : 0;
                tolm::itemTooltip("Locked: protect this layer's lines from edit operations.");
                ImGui::TableNextColumn();
                // ImGui edits colours as 0 to 1 and the layer stores bytes, so 255 becomes 1.0 and
                // 0 stays 0. The fourth byte, alpha, is neither shown nor changed.
                float rgb[3] = {L.rgba[0] / 255.0f, L.rgba[1] / 255.0f, L.rgba[2] / 255.0f};
                if (ImGui::ColorEdit3("##col", rgb, ImGuiColorEditFlags_NoInputs)) {
                    for (int k = 0; k < 3; ++k) L.rgba[k] = uint8_t(rgb[k] * 255.0f);
                    changed = true;
                }
                ImGui::TableNextColumn();
                ImGui::BeginDisabled(count == 0);
                // Flips the stored flag, but folded keeps its value for this frame, so the rows
                // still match the listing built before the table.
                if (ImGui::ArrowButton("##fold", folded ? ImGuiDir_Right : ImGuiDir_Down)) L.collapsed = L.collapsed ? 0 : 1;
                ImGui::EndDisabled();
                // ImGui reports a disabled item as not hovered unless asked, and the "No cloud on
                // this layer." hint belongs to exactly that state.
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    tolm::tooltip("%s", count == 0 ? "No cloud on this layer."
                                        : folded   ? "Expand: list this layer's clouds again."
                                                   : "Collapse: fold this layer's clouds out of the list (they stay as "
                                                     "they are in the view).");
                ImGui::SameLine(0.0f, 4.0f);
                char countText[24];
                std::snprintf(countText, sizeof countText, "(%d)", count);
                // Room kept at the right for the "(3)" style count drawn after the name of a
                // folded layer; an open layer gives the name the full width.
                const float countWidth = folded ? ImGui::CalcTextSize(countText).x + ImGui::GetStyle().ItemSpacing.x : 0;
                ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - countWidth);
                // The row being typed in uses the lasting buffer; other rows show a fresh copy of
                // their layer's name each frame.
                char* buffer = gLyEdit.layer == int(i) ? gLyEdit.text : nullptr;
                char shown[32];
                if (!buffer) {
                    std::memcpy(shown, L.name, sizeof shown);
                    // Ends the text even if the stored name fills all 32 bytes.
                    shown[31] = 0;
                    buffer = shown;
                }
                ImGui::InputText("##name", buffer, 32);
                if (ImGui::IsItemActivated()) {
                    // From the next frame this row reads and writes gLyEdit.text, which starts as
                    // the name shown when the field was entered.
                    gLyEdit.layer = int(i);
                    std::memcpy(gLyEdit.text, buffer, sizeof gLyEdit.text);
                }
                if (ImGui::IsItemDeactivated() && gLyEdit.layer == int(i)) {
                    // Leaving the field without typing closes the edit but asks for no rename.
                    if (ImGui::IsItemDeactivatedAfterEdit()) {
                        renameLayerIndex = int(i);
                        renameTo = gLyEdit.text;
                    }
                    gLyEdit.layer = -1;
                }
                if (folded) {
                    ImGui::SameLine();
                    ImGui::TextDisabled("%s", countText);
                    tolm::itemTooltip("%d cloud%s folded away -- the arrow lists them again.", count,
                                      count == 1 ? "" : "s");
                }
                ImGui::TableNextColumn();
                // The last remaining layer gets no delete button, so the table cannot empty the
                // list.
                if (layers.size() >= 2 && ImGui::SmallButton("X")) eraseLayer = int(i);
                ImGui::PopID();
                if (!folded) tolm::layersDrawRows(sv, frame, int(i));
            }
            ImGui::EndTable();
        }
        // Deferred actions, still under the layer lock.
        if (frame.moveCloud >= 0 && size_t(frame.moveCloud) < clouds.size() && active >= 0 &&
            size_t(active) < layers.size())
            clouds[size_t(frame.moveCloud)].layer = active;
        // deleteLayer works on copies of the active index and the clouds' layers. They are written
        // back only when it succeeds, and a cloud with a negative layer keeps it.
        if (eraseLayer >= 0) {
            int a = active;
            std::vector<int> cloudLayers;
            for (const CloudSlot& c : clouds) cloudLayers.push_back(c.layer);
            if (tolm::deleteLayer(layers, eraseLayer, a, cloudLayers)) {
                shared.activeLayer.store(a);
                for (size_t c = 0; c < clouds.size(); ++c)
                    if (clouds[c].layer >= 0) clouds[c].layer = cloudLayers[c];
                changed = true;
            }
        }
        if (tolm::colourButton("Add layer", tolm::accentPalette()[1].live)) {
            tolm::Layer L;
            tolm::copyUtf8Field(L.name, sizeof L.name, tolm::nextFreeLayerName(layers));
            L.rgba[0] = 120, L.rgba[1] = 180, L.rgba[2] = 255, L.rgba[3] = 255;
            layers.push_back(L);
            added = true;
        }
        // Raised while the lock is still held, so the new number is published together with the
        // edits it stands for.
        if (changed || added) shared.layers.revision.fetch_add(1);
    }
    // Runs after the lock's scope has closed, since renameLayer is given the whole shared state
    // and may lock the layers itself. A refused name leaves its reason in the status line.
    if (renameLayerIndex >= 0) {
        std::string error;
        if (!tolm::renameLayer(shared, renameLayerIndex, renameTo, &error)) shared.setStatus("Layer not renamed: " + error);
    }
    tolm::layersAfterTable(sv, frame);
    ImGui::SameLine();
    if (ImGui::Button("Assign selection")) {
        // Lines, faces and surfaces are separate kinds of selection, so each has its own call; all
        // three get the same undo history.
        tolm::runDrawingLineOp(sv, tolm::kLineOpToLayer);
        tolm::moveFacesToLayer(view.drawingUndo, shared, view.drawingSelection);
        tolm::moveSurfacesToLayer(view.drawingUndo, shared, view.drawingSelection);
    }
    tolm::helpMarker(
        "Moves the selected lines -- and any selected FACE or 3D SURFACE -- to the active layer, taking its colour. "
        "Row toggles: radio = active layer, eye = visible, box = locked; the swatch is the layer's colour.\n\nPoint "
        "clouds open onto the active layer and are listed under it: a hidden layer hides its clouds too, each cloud "
        "keeps its own checkbox, and the arrow moves a cloud to the active layer.");
    tolm::layersDrawConnections(sv);
}
