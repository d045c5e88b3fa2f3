// The text-cloud import dialog: the user sees the first lines of a .txt/.xyz/.csv/.asc file and
// says how its lines are laid out before anything is converted. All cutting, guessing and
// checking is the decoder's; this file only draws and hands the settings to the loader.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "formats/ascii_convert.h"
#include "formats/ascii_guess.h"
#include "imgui.h"
#include "cloudstore/gui/cloud_open.h"
#include "cloudstore/loader.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// The dialog's greatest height, as a share of the work area's.
constexpr float kAsciiDialogHeightShare = 0.9f;

// Role numbers as the presets and the verdict use them: 0 is an unused column, 1 to 3 are X, Y and
// Z, 4 to 6 red, green and blue, 7 intensity and 9 point names.
bool anyRole(const ascii::DecoderSettings& s, int role) {
    return std::find(s.roles.begin(), s.roles.end(), role) != s.roles.end();
}

// Clears every column, then assigns from the left. The column count is never changed here: with
// four columns, X Y Z R G B gives 1, 2, 3, 4 and the last two roles are dropped, while columns
// beyond the preset stay unused.
void setPreset(ascii::DecoderSettings& s, std::initializer_list<int> roles) {
    std::fill(s.roles.begin(), s.roles.end(), 0);
    size_t i = 0;
    for (int r : roles) {
        if (i >= s.roles.size()) break;
        s.roles[i++] = r;
    }
}

// Zero stands for the "Space / tab" choice. For "Other" only the first character typed counts, and
// an empty field falls back to a semicolon so that the separator is never zero by accident.
char separatorOf(int choice, const char* custom) {
    switch (choice) {
        case 0: return 0;
        case 1: return '\t';
        case 2: return ',';
        case 3: return ';';
        default: return custom[0] ? custom[0] : ';';
    }
}

}  // namespace

namespace tolm {

void drawAsciiImportModal(CloudOpenState& op, AppServices& sv) {
    auto& asciiBelowTableHeight = op.text.asciiBelowTableHeight;
    auto& asciiCustomSeparator = op.text.asciiCustomSeparator;
    auto& asciiDialogNote = op.text.asciiDialogNote;
    auto& asciiDialogOpen = op.text.asciiDialogOpen;
    auto& asciiDialogPath = op.text.asciiDialogPath;
    auto& asciiSampleLines = op.text.asciiSampleLines;
    auto& asciiSeparatorChoice = op.text.asciiSeparatorChoice;
    auto& asciiSettings = op.text.asciiSettings;
    auto& textBatch = op.text.textBatch;
    auto& loader = sv.loader;
    const char* kId = "Decode ASCII point cloud##ascii";
    // The flag asks for the dialog and ImGui holds the popup itself. Opening it only when it is
    // not open yet keeps this from being repeated on every frame.
    if (asciiDialogOpen && !ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // No wider than the work area: a file of many columns scrolls inside the table instead.
    const float tallest = vp->WorkSize.y * kAsciiDialogHeightShare;
    // The smallest width is itself limited by the work area, or on a narrow screen the minimum
    // would exceed the maximum: a work area 640 wide gives 640 for both.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(820.0f, vp->WorkSize.x), 0), ImVec2(vp->WorkSize.x, tallest));
    tolm::centreNextWindow(true);
    // When this returns false, EndPopup must not be called, so the function leaves at once.
    if (!ImGui::BeginPopupModal(kId, &asciiDialogOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Closed by its title bar's button: in a batch, as Cancel, so the other files are asked.
        if (!asciiDialogOpen && textBatchAsking(op)) cancelOpenQuestion(op, sv, asciiDialogPath);
        return;
    }
    // The dialog grows after it was centred (a wide table, a long line): it is kept inside the
    // work area, where its last columns and its buttons stay within reach.
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. For a work area from 0 to 1000 and a dialog 1200 wide, the bound is max(0, -200)
    // = 0, so the dialog's left edge stays visible.
    const ImVec2 fit(std::clamp(at.x, vp->WorkPos.x, std::max(vp->WorkPos.x, vp->WorkPos.x + vp->WorkSize.x - size.x)),
                     std::clamp(at.y, vp->WorkPos.y, std::max(vp->WorkPos.y, vp->WorkPos.y + vp->WorkSize.y - size.y)));
    // The position is set only when it has to change, which leaves the user free to drag the
    // dialog within the work area.
    if (fit.x != at.x || fit.y != at.y) ImGui::SetWindowPos(fit);
    ascii::DecoderSettings& s = asciiSettings;
    const std::filesystem::path path = asciiDialogPath;

    std::error_code ec;
    // The overload with an error code does not throw, so a file that has gone missing while the
    // dialog is up only yields a size of -1 for the text.
    const auto bytes = std::filesystem::file_size(path, ec);
    ImGui::TextUnformatted(path.filename().string().c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("   %s", tolm::pickedSizeText(ec ? -1.0 : static_cast<double>(bytes) / 1048576.0).c_str());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 800.0f);
    ImGui::TextDisabled("Tell NIRPO how each line is laid out. The guess below comes from the first lines; fix what "
                        "is wrong, then Import. A 'Name' column labels each point in the 3D view (View 3D > Point "
                        "names).");
    if (textBatchAsking(op)) {
        const std::string note = ascii::batchNote(textBatch);
        if (!note.empty()) {
            ImGui::TextColored(ImVec4(0.5f, 0.9f, 0.6f, 1), "%s", note.c_str());
            tolm::reportText("##asciibatch", note.c_str());
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();

    // The raw lines, header lines greyed.
    // Tall enough for its five lines at any font size, with room for the sideways scroll bar.
    const ImGuiStyle& rawStyle = ImGui::GetStyle();
    const float rawHeight = ImGui::GetTextLineHeightWithSpacing() * 5 + rawStyle.WindowPadding.y * 2 +
                            rawStyle.ScrollbarSize;
    ImGui::BeginChild("##asciiRaw", ImVec2(-1, rawHeight), ImGuiChildFlags_Borders,
                      ImGuiWindowFlags_HorizontalScrollbar);
    for (int i = 0; i < static_cast<int>(asciiSampleLines.size()) && i < 5; ++i) {
        const ImVec4 c = i < s.skip ? ImVec4(0.55f, 0.60f, 0.70f, 1) : ImVec4(0.85f, 0.88f, 0.92f, 1);
        ImGui::TextColored(c, "%3d  %s", i + 1, asciiSampleLines[i].c_str());
    }
    ImGui::EndChild();

    // Gathers whether the way lines are cut has changed. The |= form evaluates its right side each
    // time; a short-circuiting || would stop drawing the later widgets on the frame an earlier one
    // changed.
    bool changed = false;
    static const char* const kSeps[] = {"Space / tab", "Tab", "Comma", "Semicolon", "Other"};
    changed |= tolm::propChoiceButtons("Separator", &asciiSeparatorChoice, kSeps, 5, 5);
    if (asciiSeparatorChoice == 4) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(40);
        changed |= ImGui::InputText("##asciiCustomSep", asciiCustomSeparator, sizeof asciiCustomSeparator);
    }
    // The separator is derived from the buttons on every frame, so the choice and the custom text
    // are what has to be set; a separator written straight into the settings would be overwritten
    // here.
    s.sep = separatorOf(asciiSeparatorChoice, asciiCustomSeparator);
    changed |= ImGui::Checkbox("Merge repeated separators##asciiMerge", &s.merge);
    ImGui::SameLine();
    tolm::helpMarker("On: 'a  b' (two spaces) is two cells. Off: an empty cell between two separators counts -- "
                     "what a CSV with blank fields needs.");
    ImGui::SameLine();
    // With a comma between cells, 1,5 is two cells, so a decimal comma cannot be chosen then.
    ImGui::BeginDisabled(s.sep == ',');
    changed |= ImGui::Checkbox("Decimal comma (1,5)##asciiComma", &s.comma);
    ImGui::EndDisabled();
    tolm::propLabel("Header lines to skip");
    ImGui::SetNextItemWidth(120);
    if (ImGui::InputInt("##asciiSkip", &s.skip, 1, 100)) {
        // Typing or stepping below zero gives zero.
        s.skip = std::max(0, s.skip);
        changed = true;
    }
    // The field's value has no label of its own for the automation; the screen is unchanged.
    char skipText[48];
    std::snprintf(skipText, sizeof skipText, "Header lines to skip=%d", s.skip);
    tolm::reportText("##asciiskipvalue", skipText);
    ImGui::SameLine();
    tolm::helpMarker("Lines at the top that are not points (a title, column names, a count). Grey in the raw view "
                     "above.");
    // A new way of cutting can change what each column holds, so the roles are guessed afresh and
    // choices made by hand are given up. Changing a role or a preset does not set the flag, and so
    // those choices last.
    if (changed) ascii::guessColumns(asciiSampleLines, s);

    std::vector<std::vector<std::string>> rows;
    const int n = ascii::previewRows(asciiSampleLines, s, 128, rows);
    // From here on there is one role per previewed column, which the table relies on when it
    // indexes roles by column. New columns start unused, and the max keeps a negative count from
    // turning into a huge size.
    s.roles.resize(static_cast<size_t>(std::max(0, n)), 0);

    ImGui::Spacing();
    ImGui::TextDisabled("Columns (%d) -- choose what each one is:", n);
    ImGui::SameLine();
    // The presets fill the columns that exist, so they have to come after the resize.
    if (ImGui::SmallButton("X Y Z")) setPreset(s, {1, 2, 3});
    ImGui::SameLine();
    if (ImGui::SmallButton("X Y Z R G B")) setPreset(s, {1, 2, 3, 4, 5, 6});
    ImGui::SameLine();
    if (ImGui::SmallButton("X Y Z I")) setPreset(s, {1, 2, 3, 7});
    ImGui::SameLine();
    if (ImGui::SmallButton("X Y Z I R G B")) setPreset(s, {1, 2, 3, 7, 4, 5, 6});
    ImGui::SameLine();
    if (ImGui::SmallButton("Guess again")) ascii::guessColumns(asciiSampleLines, s);

    // Start value for when no table is drawn; otherwise it is replaced by the cursor position
    // under the table.
    float tableBottom = ImGui::GetCursorPosY();
    if (n > 0) {
        const ImGuiStyle& st = ImGui::GetStyle();
        // Height of a number of text rows plus the heading row, which is as high as a framed
        // widget because it holds the combos.
        const auto rowsHigh = [&](int rows) {
            return ImGui::GetTextLineHeightWithSpacing() * rows + ImGui::GetFrameHeight() + st.CellPadding.y * 4;
        };
        // The table gives up rows before the dialog outgrows the screen and its buttons scroll
        // out of sight (what lies below it is measured in the frame before).
        const float room = tallest - ImGui::GetCursorPosY() - asciiBelowTableHeight - st.WindowPadding.y;
        // Between two and six rows, as far as the room allows. If two rows need 80 pixels and six
        // need 150, a room of 110 gives 110, and a room of 40 still gives 80, in which case the
        // dialog itself has to scroll.
        const float h = std::max(rowsHigh(2), std::min(rowsHigh(6), room));
        const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                      ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
        if (ImGui::BeginTable("##asciiCols", n, flags, ImVec2(-1, h))) {
            for (int c = 0; c < n; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 96);
            // Freezes no column and one row, so that the role combos stay in sight while the rows
            // scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
            for (int c = 0; c < n; ++c) {
                ImGui::TableSetColumnIndex(c);
                // The column index goes on the ID stack, so that the items repeated in each column
                // do not share an ID.
                ImGui::PushID(c);
                const int role = s.roles[c];
                // Taken before the combo can change the role. The push and the pop of the colour
                // both test this value, so they stay paired on the frame where a column becomes or
                // stops being X, Y or Z.
                const bool xyz = role >= 1 && role <= 3;
                if (xyz) ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.16f, 0.32f, 0.22f, 1));
                ImGui::SetNextItemWidth(-1);
                int r = role;
                char label[32];
                std::snprintf(label, sizeof label, "##p_Column %d", c + 1);
                if (ImGui::Combo(label, &r, ascii::roleComboItems())) s.roles[c] = r;
                // A combo reports no label to the automation: its column and role are reported
                // at its place (the screen is unchanged).
                char shown[48];
                std::snprintf(shown, sizeof shown, "Column %d=%s", c + 1, ascii::roleLabel(s.roles[c]));
                tolm::reportText("##asciicolrole", shown);
                if (xyz) ImGui::PopStyleColor();
                ImGui::PopID();
            }
            for (const auto& row : rows) {
                ImGui::TableNextRow();
                // A line can have fewer cells than the widest one, so both the column count and
                // the row's own length limit the loop.
                for (int c = 0; c < n && c < static_cast<int>(row.size()); ++c) {
                    ImGui::TableSetColumnIndex(c);
                    if (s.roles[c] == 0)
                        ImGui::TextDisabled("%s", row[c].c_str());
                    else
                        ImGui::TextUnformatted(row[c].c_str());
                }
            }
            ImGui::EndTable();
        }
        tableBottom = ImGui::GetCursorPosY();
    }
    static const char* const kColourRanges[] = {"Auto", "0-255", "0-1", "0-65535"};
    static const char* const kIntensityRanges[] = {"Auto", "0-255", "0-1", "0-65535", "-2048..2047"};
    // A range is offered only when a column uses it: red stands for colour, and intensity has its
    // own. Hiding a range does not reset it.
    if (anyRole(s, 4)) tolm::propChoiceButtons("Colour range", &s.color, kColourRanges, 4, 4);
    if (anyRole(s, 7)) tolm::propChoiceButtons("Intensity range", &s.inten, kIntensityRanges, 5, 5);

    std::string why;
    // Checked after the widgets above, so the verdict and the Import button reflect the roles
    // chosen in this same frame.
    const bool valid = ascii::validateSettings(s, &why);
    ImGui::Spacing();
    const std::string verdict =
        valid ? std::string("Ready: X, Y and Z assigned") + (anyRole(s, 4) ? ", with colour" : "") +
                    (anyRole(s, 7) ? ", with intensity" : "") + (anyRole(s, 9) ? ", with point names" : "") + "."
              : "Not yet: " + why + ".";
    ImGui::TextColored(valid ? ImVec4(0.5f, 0.9f, 0.6f, 1) : ImVec4(1.0f, 0.6f, 0.4f, 1), "%s", verdict.c_str());
    tolm::reportText("##asciiverdict", verdict.c_str());
    tolm::reportText("##asciisettings", ("Decoding: " + ascii::settingsLine(s)).c_str());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 800.0f);
    ImGui::TextDisabled("%s", asciiDialogNote.c_str());
    tolm::reportText("##asciiwhere", asciiDialogNote.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();

    // Two equal buttons with one gap between them: 408 pixels and a spacing of 8 give 200 each.
    const float w = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
    // A batch's Import only answers; the loads wait in the queue.
    ImGui::BeginDisabled(!valid || (loader.busy.load() && !textBatchAsking(op)));
    if (tolm::colourButton("Import##ascii", tolm::kUiGreen, ImVec2(w, 0))) {
        // The popup is closed and each open ImGui scope ended before the import is confirmed,
        // since confirming can put up the next file's question or start a load. The early return
        // must end the same scopes as the normal way out.
        ImGui::CloseCurrentPopup();
        ImGui::EndDisabled();
        ImGui::EndPopup();
        confirmAsciiImport(op, sv);
        return;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Key repeat is off for Escape, so holding the key in a batch does not cancel one question
    // after another.
    if (ImGui::Button("Cancel##ascii", ImVec2(w, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        cancelOpenQuestion(op, sv, asciiDialogPath);
        ImGui::CloseCurrentPopup();
    }
    // Measured from below the table, not from the top, so the table's own height does not feed
    // back into the room computed for it in the next frame.
    asciiBelowTableHeight = ImGui::GetCursorPosY() - tableBottom;
    ImGui::EndPopup();
}

// Takes one of two ways. In a batch the answer is stored and the next question asked, with no load
// started here; for a single file the settings are handed to the loader and the open starts at
// once.
void confirmAsciiImport(CloudOpenState& op, AppServices& sv) {
    auto& asciiConfirmedPath = op.text.asciiConfirmedPath;
    auto& asciiDialogOpen = op.text.asciiDialogOpen;
    auto& asciiDialogPath = op.text.asciiDialogPath;
    auto& asciiSettings = op.text.asciiSettings;
    auto& textBatch = op.text.textBatch;
    auto& loader = sv.loader;
    auto& pendingOpenPath = sv.pendingOpenPath;
    std::string ignored;  // the converter writes the settings again after converting
    // Cleared first, because askNextBatchText below may put up the next dialog, and clearing the
    // flag after that would take it down again.
    asciiDialogOpen = false;
    if (textBatchAsking(op)) {
        // Every waiting file that reads like the one on screen gets the same settings saved. This
        // runs before answerFront works on the list, because the comparison needs the answered
        // file still at its front.
        for (const ascii::BatchFile& f : textBatch.asking)
            if (ascii::readAlike(f.start, textBatch.asking.front().start))
                ascii::saveSettings(f.path, asciiSettings, &ignored);
        ascii::answerFront(textBatch, asciiSettings);
        // Asks about the next file, or finishes the batch if none is waiting: finishTextBatch then
        // queues the answered files with their settings.
        askNextBatchText(op, sv);
        return;
    }
    ascii::saveSettings(asciiDialogPath, asciiSettings, &ignored);
    // The settings are set together with the path they belong to, and before startOpenCloud, so
    // that the load finds them in place.
    loader.textSettings = asciiSettings;
    loader.textSettingsPath = asciiDialogPath;
    asciiConfirmedPath = asciiDialogPath;
    pendingOpenPath = asciiDialogPath;
    startOpenCloud(op, sv);
}

}  // namespace tolm
