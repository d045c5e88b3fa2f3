// The "Open" panel: pick files (Browse...), see and open what is picked (Load, Join), set the
// three load settings every cloud load uses, and pick a recent project by its picture.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/open_panel_thumbs.h"
#include "cloudstore/gui/vram.h"
#include "cloudstore/point_cap.h"
#include "exchange/file_dialogs.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/recent_files.h"

namespace {

// Draws the panel anew each frame around one shared list, the picked files. The file dialog and a
// click on a recent project both replace that list, and Load passes it on to openPaths, so marking
// a tile opens nothing by itself. The load settings are written straight into the App's fields,
// which are read when a load starts. Recent projects found missing while their tiles are drawn
// leave the list, in memory and on disk, after the grid is finished.
const ImVec4 kMarkedFrame(0.16f, 0.72f, 0.85f, 1.0f);

const char* kJoinTooltip =
    "Ticked, Load brings a project INTO the one that is open: its point clouds are added to the ones already "
    "here, at the positions its own project gave them, with their bundle connections, and its lines, faces, "
    "3D "
    "surfaces, dimensions and control points are added to this drawing (a layer with the same name receives "
    "them). Its settings, camera, layout and work planes are not taken.\n\nUnticked, the project REPLACES "
    "the "
    "open one -- and if that one has unsaved changes, you are asked to save it first.";

const char* kPickHelp =
    "Ctrl+click or Shift+click in the picker to take several files at once.\n\nIt offers everything NIRPO "
    "can "
    "open: octree metadata.json, LAS / LAZ, E57, PLY, PTS / PTX, ReCap (.rcp / .rcs), text clouds (.txt / "
    ".xyz / "
    ".csv / .asc), NIRPO projects (.nirpo, and the legacy .json) and DXF drawings.\n\nLoad opens the whole "
    "list: "
    "a project on its own, or every cloud one after another (with the question about laying them out for "
    "registration), plus the first drawing.\n\nFiles dropped on the NIRPO window do both at once. A folder "
    "dropped on it means the clouds inside it.";

const char* kGuardHelp =
    "How much of a cloud the loader will take, on top of your point budget. When it bites, the octree "
    "streams a "
    "coarser overview and the load message says WHICH limit bound and with what numbers.\n\nVR-safe -- fits "
    "free "
    "RAM, and fits VRAM TWICE. A VR session runs on its own Vulkan device and uploads its OWN copy of the "
    "cloud, "
    "so budgeting one copy would let you open a cloud that cannot then start VR.\n\n2D only (default) -- "
    "fits "
    "free RAM, and VRAM ONCE. Roughly DOUBLES the cloud you can open on the desktop. \xE2\x9A\xA0 A VR "
    "session "
    "may then fail to allocate its own copy; if you want VR on a cloud this big, reload on VR-safe "
    "first.\n\nOff "
    "-- only the point budget above applies. \xE2\x9A\xA0 Nothing stops you asking for more than the machine "
    "has: expect heavy paging, a failed upload, or a crash. It is here because the estimates are "
    "conservative "
    "and only you know what else is running.\n\nThe guard measures FREE RAM, not total, so closing other "
    "applications raises it.";

const char* kRecentHelp =
    "Every project carries a 256 x 256 picture of the view it was saved from. Click one to open "
    "it.\n\nProjects "
    "saved before this build have none until they are saved again, and so does one saved with no cloud open "
    "-- "
    "they show as plain tiles. What is read is kept in a `thumbcache` folder beside the program; deleting it "
    "costs nothing but a re-read.";

bool recentProjectExists(const std::string& path) {
    // The error_code overload reports a failure instead of throwing, which would otherwise break
    // off the frame halfway through the grid.
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;  // an untestable file counts as missing
}

// The caption under a tile, shortened with "..." to the tile's width.
std::string tileCaption(const std::string& path, float width) {
    // The stem leaves out the folder and the last extension, so "site/hall.nirpo" is captioned
    // "hall".
    std::string name = std::filesystem::path(path).stem().string();
    if (ImGui::CalcTextSize(name.c_str()).x <= width) return name;
    while (name.size() > 1 && ImGui::CalcTextSize((name + "...").c_str()).x > width) name.pop_back();
    // At least one character stays in front of the dots, so in a very narrow tile the result can
    // still be wider than asked.
    return name + "...";
}

}  // namespace

void App::drawOpenPanel() {
    // The dialog stays up whether or not the panel's tab is in front.
    if (tolm::drawFileDialog(cloudOpen->openFilesDialog) && !cloudOpen->openFilesDialog.result.empty()) {
        rememberOpenFolder();
        setPickedFiles(cloudOpen->openFilesDialog.result);
        shared.setStatus(cloudOpen->pickedFiles.size() == 1 ? cloudOpen->pickedFiles[0].name + " picked"
                                                 : std::to_string(cloudOpen->pickedFiles.size()) + " files picked");
    }
    // endPanel is needed even when the panel is collapsed or hidden, because the begin and end
    // calls must stay paired.
    if (!tolm::beginPanel("Open", &panels.open)) {
        tolm::endPanel();
        return;
    }
    // This only starts the dialog; its result arrives through drawFileDialog at the top of a later
    // frame.
    if (tolm::colourButton("Browse...", tolm::kUiBlue, ImVec2(170, 0)))
        tolm::beginFileDialog(cloudOpen->openFilesDialog, tolm::openDialogSpec(tolm::OpenDialog::files));
    ImGui::SameLine();
    // openPaths works on the picked list and starts loads, so the button is off while the list is
    // empty or locked by a running load.
    ImGui::BeginDisabled(cloudOpen->pickedFiles.empty() || cloudListLocked);
    if (tolm::colourButton("Load", tolm::kUiGreen, ImVec2(150, 0))) openPaths();
    ImGui::EndDisabled();
    if (cloudListLocked && !cloudOpen->pickedFiles.empty())
        tolm::itemTooltip("Something is already loading.");  // shown on the disabled button too
    ImGui::SameLine();
    // openPaths looks at this only when the picked list holds a project; for clouds and drawings
    // it changes nothing.
    ImGui::Checkbox("Join", &openJoin);
    tolm::itemTooltip("%s", kJoinTooltip);
    ImGui::SameLine();
    tolm::helpMarker(kPickHelp);
    if (!projectMessage.empty()) ImGui::TextWrapped("%s", projectMessage.c_str());
    ImGui::Separator();
    drawPickedList();
    drawLoadSettings();
    ImGui::Separator();
    ImGui::TextDisabled("Recent projects");
    ImGui::SameLine();
    tolm::helpMarker(kRecentHelp);
    // Runs before the tiles are drawn, since drawRecentTile looks its picture up in the list this
    // call works on.
    tolm::stepRecentThumbs(recentProjects);
    drawRecentProjects();
    tolm::endPanel();
}

void App::drawPickedList() {
    if (cloudOpen->pickedFiles.empty()) {
        ImGui::TextDisabled("Nothing picked yet.");
        return;
    }
    const int n = static_cast<int>(cloudOpen->pickedFiles.size());
    ImGui::Text("%d file%s picked", n, n == 1 ? "" : "s");
    int lines = n;
    // A failed file takes two more lines for its reason: three files with one failure count as
    // five.
    for (const PickedFile& f : cloudOpen->pickedFiles) lines += f.failure.empty() ? 0 : 2;
    // The box grows with its content up to eight lines; a list of twelve files gets the height of
    // eight and scrolls.
    const float h =
        static_cast<float>(std::min(std::max(lines, 1), 8)) * ImGui::GetTextLineHeightWithSpacing() + 10.0f;
    ImGui::BeginChild("##openv2list", ImVec2(0, h), ImGuiChildFlags_Borders);
    for (int i = 0; i < n; ++i) {
        const PickedFile& f = cloudOpen->pickedFiles[i];
        // The row number keeps widget ids apart, as two failed files would otherwise share
        // "##pickedfailure".
        ImGui::PushID(i);
        ImGui::TextUnformatted(f.name.c_str());
        tolm::itemTooltip("%s", f.path.c_str());
        ImGui::SameLine();
        // A negative size means there is none to show, so the type stands alone.
        if (f.sizeMb < 0)
            ImGui::TextDisabled("   %s", f.typeLabel);
        else
            ImGui::TextDisabled("   %s   %s", f.typeLabel, tolm::pickedSizeText(f.sizeMb).c_str());
        if (!f.failure.empty()) {
            // Its last open failed: the reason under its name, wrapped in the list.
            ImGui::Indent();
            // Position 0 wraps at the right edge of the list, so a long reason needs no sideways
            // scrolling.
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f), "%s", f.failure.c_str());
            ImGui::PopTextWrapPos();
            ImGui::Unindent();
            const std::string message = tolm::openFailureMessage(f.path, f.failure);
            tolm::reportText("##pickedfailure", message.c_str());
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void App::drawLoadSettings() {
    // When the card is closed the method leaves without endCard, unlike the panel, whose end call
    // is always made.
    if (!tolm::beginCard("Load settings", tolm::kUiTeal, true)) return;
    tolm::propLabel("Detail (LOD)");
    // A change here does not touch clouds already open. Queued clouds read these values when their
    // own turn comes, so a change made during a batch applies to the rest of it.
    ImGui::SliderInt("##p_DetailLOD", &detailPercent, 1, 100, "%d%%");
    tolm::propLabel("Point budget");
    // The logarithmic scale leaves room to set small budgets finely on a range that runs to 5000
    // million.
    ImGui::SliderInt("##p_PointBudget", &budgetMillions, 1, 5000, "%d M", ImGuiSliderFlags_Logarithmic);
    // The order of the labels must match the guard values, because memoryGuard is compared with
    // the tolm::kGuard constants below and handed to the loader.
    static const char* const kGuards[] = {"VR-safe", "2D only", "Off"};
    tolm::propChoiceButtons("Memory guard", &memoryGuard, kGuards, 3, 3);
    ImGui::SameLine();
    tolm::helpMarker(kGuardHelp);
    const uint64_t ram = tolm::freeRamBytes(), vram = tolm::vramBytes();
    // With neither figure known there is nothing to estimate from, so the line is left out.
    if (ram != 0 || vram != 0) {
        char line[192];
        // The estimates take nine tenths of the memory and divide by the bytes per point. With 8
        // GB of VRAM, "2D only" at 16 bytes gives 483M points and "VR-safe" at 32 bytes gives
        // 242M. A renderer that works in system memory gets one RAM figure whose cost per point
        // covers both uses. These numbers only inform; the loader gets the guard and the budget,
        // not this line.
        if (memoryGuard == tolm::kGuardOff)
            std::snprintf(line, sizeof line, "   guard off - budget %d M points", budgetMillions);
        else if (tolm::deviceSharesRam())
            std::snprintf(line, sizeof line, "   RAM %.1f GB free -> %.0fM   |   renderer in system memory",
                          ram / 1073741824.0,
                          ram * 0.9 / double(tolm::ramBytesPerPoint(memoryGuard, true)) / 1e6);
        else
            std::snprintf(line, sizeof line, "   RAM %.1f GB free -> %.0fM   |   VRAM %.1f GB -> %.0fM",
                          ram / 1073741824.0, ram * 0.9 / tolm::kRamBytesPerLoadedPoint / 1e6,
                          vram / 1073741824.0,
                          vram * 0.9 / (memoryGuard == tolm::kGuard2dOnly ? 16.0 : 32.0) / 1e6);
        ImGui::TextDisabled("%s", line);
    }
    tolm::endCard();
}

void App::drawRecentProjects() {
    if (recentProjects.empty()) {
        ImGui::TextDisabled("No projects opened yet.");
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Takes the height left in the panel but at least 140 pixels, so in a low panel the grid keeps
    // a usable size.
    ImGui::BeginChild("##openv2recent", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 140.0f)),
                      ImGuiChildFlags_Borders);
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 48.0f);
    // Each column needs 150 pixels plus a gap, and the last one needs no gap, hence the spacing
    // added on top. With 640 pixels and a spacing of 8, 648 / 158 gives 4 columns; a very narrow
    // panel still gets one.
    const int columns =
        std::max(1, static_cast<int>((avail + style.ItemSpacing.x) / (style.ItemSpacing.x + 150.0f)));
    // Missing projects are collected here and erased after the loop, because erasing inside it
    // would shift the entries still to be drawn. Their tiles show disabled for this one frame.
    std::vector<std::string> dropped;
    if (ImGui::BeginTable("##openv2grid", columns, ImGuiTableFlags_NoSavedSettings)) {
        for (int c = 0; c < columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch);
        for (size_t i = 0; i < recentProjects.size(); ++i) {
            const std::string path = recentProjects[i];
            ImGui::TableNextColumn();
            ImGui::PushID(static_cast<int>(i));
            const bool exists = recentProjectExists(path);
            if (!exists) dropped.push_back(path);
            drawRecentTile(path, exists);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    if (dropped.empty()) return;
    for (const std::string& p : dropped)
        recentProjects.erase(std::remove(recentProjects.begin(), recentProjects.end(), p),
                             recentProjects.end());
    // Written once after all removals, and only when something was dropped, so an ordinary frame
    // writes no file.
    tolm::writeRecentList(recentProjectsPath, recentProjects);
    char text[160];
    std::snprintf(text, sizeof text, "%zu recent project%s no longer on disk %s dropped from the list.",
                  dropped.size(), dropped.size() == 1 ? "" : "s", dropped.size() == 1 ? "was" : "were");
    shared.setStatus(text);
}

void App::drawRecentTile(const std::string& path, bool exists) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The tile is square and as wide as its column, so this one number also serves as its height
    // and as the caption's limit.
    const float tile = std::max(ImGui::GetContentRegionAvail().x, 24.0f);
    const std::vector<tolm::RecentThumb>& thumbs = tolm::recentThumbs();
    auto it = std::find_if(thumbs.begin(), thumbs.end(),
                           [&](const tolm::RecentThumb& t) { return t.path == path; });
    // A missing project cannot be marked, and no mark can change while a project job runs.
    ImGui::BeginDisabled(!exists || projectJobRunning());
    bool clicked;
    // No entry yet shows dots, an entry without a usable picture shows "no preview", and otherwise
    // the picture is drawn. ImageButton adds the frame padding around its image, so it is taken
    // off first: a 150 pixel tile with padding 4 holds a 142 pixel image and matches the text
    // buttons.
    if (it == thumbs.end())
        clicked = ImGui::Button("...##thumb", ImVec2(tile, tile));
    else if (!it->ok)
        clicked = ImGui::Button("no preview##thumb", ImVec2(tile, tile));
    else
        clicked = ImGui::ImageButton("##thumb", reinterpret_cast<ImTextureID>(it->texture.textureId),
                                     ImVec2(std::max(tile - 2 * style.FramePadding.x, 8.0f),
                                            std::max(tile - 2 * style.FramePadding.y, 8.0f)),
                                     ImVec2(0, 0), ImVec2(1, 1), ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
    ImGui::EndDisabled();
    // The mark is not stored but read from the picked list, so picking other files through the
    // dialog unmarks the tile. A list of several files marks none, even if this project is among
    // them.
    bool marked = cloudOpen->pickedFiles.size() == 1 && cloudOpen->pickedFiles[0].path == path;
    bool frame = marked;
    // A click toggles: it empties the list or replaces it with this project alone. The local flag
    // is flipped as well, so the tooltip below already fits the new state in this frame.
    if (clicked) {
        if (marked)
            cloudOpen->pickedFiles.clear();
        else
            setPickedFiles({path});
        frame = true;
        marked = !marked;
    }
    // The rectangle is that of the last item drawn, so this and the hover test must come before
    // the caption, which would become the last item.
    if (frame)
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(kMarkedFrame), style.FrameRounding, 0, 3.0f);
    // Disabled items do not normally count as hovered; the flag lets a missing project still show
    // its path and why it is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tolm::tooltip("%s%s\n\n%s", path.c_str(), exists ? "" : "   (missing)",
                          marked ? "Marked -- press Load to open it (click again to unmark)."
                                 : "Click to mark it, then press Load.");
    const std::string caption = tileCaption(path, tile);
    if (exists)
        ImGui::TextUnformatted(caption.c_str());
    else
        ImGui::TextDisabled("%s", caption.c_str());
}

void App::releaseGuiTextures() {
    // The pictures belong to the thumbnail store and the tiles only borrow their texture ids, so
    // they are released there.
    tolm::releaseRecentThumbs();
}
