/*
 * Draws one file dialog as an ImGui modal and leaves the picked paths in the window's result. The
 * caller starts it with beginFileDialog or beginSaveDialog, then calls drawFileDialog each frame
 * until it returns true and reads the result; an empty one means cancel. Enter in the name field
 * and the Open or Save button meet in takeTypedName, and every ending inside the popup goes
 * through closeDialog, which also records where the next dialog starts. While an overwrite
 * question is pending it takes the place of the header, list and footer.
 */
#include "exchange/gui/file_dialog_window.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tolm {

namespace {

// One folder shared by every dialog for the life of the process; empty until a dialog closes or
// setLastDialogFolder fills it.
std::string& lastFolder() {
    static std::string folder;
    return folder;
}

// ImGui hides what follows "##" but keeps it in the popup's ID, so the title bar shows the title
// alone. The same string must reach OpenPopup and BeginPopupModal.
constexpr const char* kDialogPopupId = "##filedialog";
constexpr float kDialogWidth = 700.0f;

std::string dialogPopupName(const FileDialogWindow& w) {
    return w.model.spec.title + kDialogPopupId;
}

void closeDialog(FileDialogWindow& w, std::vector<std::string> chosen) {
    // The next dialog starts where the pick was, which a typed full path may put elsewhere
    // than the folder on show.
    std::string folder = w.model.folder;
    if (!chosen.empty()) {
        std::error_code ec;
        std::filesystem::path p(chosen[0]);
        if (std::filesystem::is_directory(p, ec)) folder = p.string();
        else if (p.has_parent_path()) folder = p.parent_path().string();
    }
    w.result = std::move(chosen);
    w.open = false;
    lastFolder() = folder;
    // Acts on the popup being drawn, so closeDialog may run only between BeginPopupModal and
    // EndPopup.
    ImGui::CloseCurrentPopup();
}

void showFolder(FileDialogWindow& w, const std::string& folder) {
    if (!fileDialogOpenFolder(w.model, folder))
        w.message = w.model.error;
    else
        w.message.clear();
}

bool isSave(const FileDialogWindow& w) { return w.model.spec.kind == FileDialogKind::save; }

// A save: a typed folder is shown; a name becomes the file really written, asked about first
// when it or a file written beside it exists.
void takeSaveName(FileDialogWindow& w) {
    std::string typed = w.name;
    if (typed.empty()) return;
    std::filesystem::path p(typed);
    // Joined to the folder shown, because the checks below would otherwise look in the process's
    // working directory.
    if (p.is_relative()) p = std::filesystem::path(w.model.folder) / p;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        showFolder(w, p.lexically_normal().string());
        w.name[0] = '\0';
        return;
    }
    // The model counts filters from 0 and resolveSaveChoice from 1: the third filter, 2 here, is
    // passed as 3.
    SaveChoice c = resolveSaveChoice(w.saveWhich, p.string(), w.model.filterIndex + 1, w.companions);
    if (c.path.empty()) {
        w.message = "That name is too long.";
        return;
    }
    w.recap = c.recap;
    if (w.model.spec.overwritePrompt && !c.existing.empty()) {
        w.pending = std::move(c);
        w.askingOverwrite = true;
        // The dialog stays open and the next frame draws the question; Replace then closes it with
        // the pending path.
        return;
    }
    closeDialog(w, {c.path});
}

// Takes the name field: shows a typed folder, or closes with typed files.
void takeTypedName(FileDialogWindow& w) {
    if (isSave(w)) {
        takeSaveName(w);
        return;
    }
    std::string folder;
    std::vector<std::string> paths;
    switch (fileDialogTyped(w.model, w.name, &folder, &paths)) {
        case TypedName::folder:
            showFolder(w, folder);
            w.name[0] = '\0';
            break;
        case TypedName::files:
            closeDialog(w, std::move(paths));
            break;
        case TypedName::missing:
            w.message = std::string("Not found: ") + w.name;
            break;
        // With no name typed, the selection in the list is taken; with neither, the dialog stays
        // open.
        case TypedName::empty: {
            std::vector<std::string> chosen = fileDialogSelection(w.model);
            if (!chosen.empty()) closeDialog(w, std::move(chosen));
            break;
        }
    }
}

void drawDialogHeader(FileDialogWindow& w) {
    if (ImGui::Button("Up")) showFolder(w, fileDialogParent(w.model.folder));
    ImGui::SameLine();
    ImGui::TextUnformatted(w.model.folder.c_str());
    ImGui::SetNextItemWidth(kDialogWidth);
    if (ImGui::InputTextWithHint("##fdname", "file or folder name, or \"a.las\" \"b.las\"", w.name,
                                 sizeof w.name, ImGuiInputTextFlags_EnterReturnsTrue))
        takeTypedName(w);
}

void drawDialogList(FileDialogWindow& w) {
    const float rows = ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("##fdlist", ImVec2(kDialogWidth, rows * 16.0f), ImGuiChildFlags_Borders);
    const ImGuiIO& io = ImGui::GetIO();
    // Only the rows in view are submitted, which keeps folders with thousands of files quick to
    // draw.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(w.model.entries.size()));
    // Opening a folder replaces the entries while e and the clipper still depend on them, so the
    // loop only notes the request and it is carried out after EndChild.
    std::string enter;
    bool accept = false;
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const FileDialogEntry& e = w.model.entries[i];
            ImGui::PushID(i);
            const std::string label = e.folder ? e.name + "/" : e.name;
            if (ImGui::Selectable(label.c_str(), w.model.selected[i] != 0,
                                  ImGuiSelectableFlags_AllowDoubleClick)) {
                if (e.folder && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    enter = e.name;
                } else if (!e.folder && isSave(w)) {
                    // A save dialog never marks the row: the click fills the name field, cut to
                    // its size, and Save or Enter does the rest.
                    std::snprintf(w.name, sizeof w.name, "%s", e.name.c_str());
                    accept = false;
                } else if (!e.folder) {
                    fileDialogClick(w.model, i, io.KeyCtrl, io.KeyShift);
                    accept = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                }
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (!enter.empty()) showFolder(w, w.model.folder == "/" ? "/" + enter : w.model.folder + "/" + enter);
    if (accept) closeDialog(w, fileDialogSelection(w.model));
}

void drawDialogFooter(FileDialogWindow& w) {
    if (!w.message.empty()) ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f), "%s", w.message.c_str());
    const std::vector<FileFilter>& filters = w.model.spec.filters;
    if (!filters.empty()) {
        ImGui::SetNextItemWidth(kDialogWidth);
        const char* shown =
            filters[std::min<size_t>(w.model.filterIndex, filters.size() - 1)].description.c_str();
        if (ImGui::BeginCombo("##fdfilter", shown)) {
            for (uint32_t k = 0; k < filters.size(); ++k)
                if (ImGui::Selectable(filters[k].description.c_str(), k == w.model.filterIndex))
                    fileDialogSetFilter(w.model, k);
            ImGui::EndCombo();
        }
    }
    if (isSave(w)) {
        ImGui::BeginDisabled(w.name[0] == '\0');
        if (ImGui::Button("Save", ImVec2(120, 0))) takeTypedName(w);
        ImGui::EndDisabled();
    } else {
        const size_t picked = fileDialogSelection(w.model).size();
        ImGui::Text("%zu file%s selected", picked, picked == 1 ? "" : "s");
        ImGui::BeginDisabled(picked == 0 && w.name[0] == '\0');
        if (ImGui::Button("Open", ImVec2(120, 0))) takeTypedName(w);
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    // Without key repeat, a held Escape that has just dismissed the overwrite question does not
    // cancel the dialog on the next frame too.
    if (ImGui::Button("Cancel", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        closeDialog(w, {});
}

}  // namespace

// The overwrite question in place of the list: the files that would be replaced.
void drawOverwriteQuestion(FileDialogWindow& w) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kDialogWidth);
    ImGui::TextUnformatted(overwriteQuestion(w.pending.existing).c_str());
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Replace", ImVec2(120, 0))) {
        w.askingOverwrite = false;
        closeDialog(w, {w.pending.path});
        return;
    }
    ImGui::SameLine();
    // Keeping the file returns to the list with the typed name still in its field, ready to be
    // changed.
    if (ImGui::Button("Keep it##fdkeep", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        w.askingOverwrite = false;
        w.pending = SaveChoice();
    }
}

void beginSaveDialog(FileDialogWindow& w, SaveDialog which, const std::string& suggestedName,
                     const std::string& startFolder, SaveCompanions companions) {
    beginFileDialog(w, saveDialogSpec(which), startFolder);
    w.saveWhich = which;
    w.companions = companions;
    w.askingOverwrite = false;
    w.pending = SaveChoice();
    w.recap = 0;
    // Written last, because beginFileDialog empties the name field.
    std::snprintf(w.name, sizeof w.name, "%s", suggestedName.c_str());
}

const std::string& lastDialogFolder() { return lastFolder(); }

void setLastDialogFolder(const std::string& folder) { lastFolder() = folder; }

void beginFileDialog(FileDialogWindow& w, const FileDialogSpec& spec, const std::string& startFolder) {
    w.model = FileDialogModel();
    w.model.spec = spec;
    w.name[0] = '\0';
    w.message.clear();
    w.result.clear();
    // A given folder comes first, then the last one used, then the working directory; if that
    // choice cannot be listed, "/" is tried, and only a second failure leaves a message.
    std::string start = startFolder.empty() ? lastFolder() : startFolder;
    if (start.empty()) {
        std::error_code ec;
        start = std::filesystem::current_path(ec).string();
    }
    if (!fileDialogOpenFolder(w.model, start) && !fileDialogOpenFolder(w.model, "/"))
        w.message = w.model.error;
    w.open = true;
    // The popup is opened later by drawFileDialog, as ImGui needs OpenPopup at the same ID level
    // as BeginPopupModal.
    w.popupPending = true;
}

bool drawFileDialog(FileDialogWindow& w) {
    if (!w.open) return false;
    const std::string popup = dialogPopupName(w);
    if (w.popupPending) {
        ImGui::OpenPopup(popup.c_str());
        w.popupPending = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(popup.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Closed from outside (another modal took over): a cancel.
        w.open = false;
        w.result.clear();
        return true;
    }
    if (w.askingOverwrite) {
        drawOverwriteQuestion(w);
    } else {
        drawDialogHeader(w);
        // The header may have closed the dialog; drawing on could let an Escape in the same frame
        // replace the result with an empty one.
        if (w.open) drawDialogList(w);
        if (w.open) drawDialogFooter(w);
    }
    ImGui::EndPopup();
    // True on the closing frame alone; after that the open check at the top returns false.
    return !w.open;
}

}  // namespace tolm
