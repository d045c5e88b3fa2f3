// The save area of the Point cloud edit panel: "Save Point Cloud..." writes the selected cloud
// as LAS on the save-LAS job or hands a ReCap path to the ReCap export, asking before an
// existing project is replaced.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/export_points.h"
#include "common/paths.h"
#include "cloudstore/source_record_layout.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/point_filters.h"
#include "formats/recap_export.h"
#include "imgui.h"
#include "panels/save_las_job.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

namespace {

const float kSaveTeal[3] = {0.13f, 0.66f, 0.60f};

std::string saSizeText(uint64_t bytes) {
    char b[48];
    if (bytes < (1ull << 30)) std::snprintf(b, sizeof b, "%.1f MB", double(bytes) / double(1 << 20));
    else std::snprintf(b, sizeof b, "%.1f GB", double(bytes) / double(1ull << 30));
    return b;
}

// The matrix from a slot's source coordinates to its saved file's.
glm::dmat4 saSaveMatrix(const tolm::CloudSlot& s, const tolm::LoadedOctree& c, bool shifted) {
    return tolm::savedFromSource(s.renderMatrix(), c.origin, glm::dvec3(s.shift[0], s.shift[1], s.shift[2]), shifted);
}

// The scale of a moved cloud's source where it is coarser than the finer one a save offers; 0
// when it is not (or the cloud is not moved, so its records are copied as they are).
double saCoarseMovedScale(const tolm::CloudSlot& s, const tolm::LoadedOctree& c, bool shifted) {
    const tolm::CloudSource& src = c.madeFrom.files.empty() ? c.source : c.madeFrom.files.front();
    if (!src.known || saSaveMatrix(s, c, shifted) == glm::dmat4(1.0)) return 0.0;
    const double coarsest = std::max({src.scale[0], src.scale[1], src.scale[2]});
    return coarsest > tolm::kFinerSavedScale * (1 + 1e-9) ? coarsest : 0.0;
}

// A ReCap export's end reaches the status line too: the save area may be out of sight.
void saRecapOutcome(tolm::VrShared& shared) {
    recap::ExportJobState& st = recap::recapExportJobState();
    if (st.busy.load() || st.result.load() == 0) return;
    st.result.store(0);
    shared.setStatus(st.statusText());
}

}  // namespace

bool App::saveLasRunning() const {
    return tolm::saveLasJob().busy.load();
}

// Crop- and class-hidden points and the display filters' points come back for the write;
// deleted points stay hidden. Their indices are kept so the end of the save hides them again.
void App::unhideForWrite(tolm::LoadedOctree& c) {
    std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
    auto show = [&](const std::vector<uint32_t>& idx, const std::vector<float>& pos) {
        tolm::restorePointPositions(c, idx, pos);
        const size_t n = std::min(idx.size(), pos.size() / 3);
        saveArea.shownIndices.insert(saveArea.shownIndices.end(), idx.begin(), idx.begin() + std::ptrdiff_t(n));
    };
    if (cloud.get() == &c) show(view.edits.crop.idx, view.edits.crop.pos);
    const int slot = activeCloud;
    if (slot >= 0 && slot < int(clouds.size()) && clouds[size_t(slot)].cloud.get() == &c &&
        view.classState.hiddenCloud == clouds[size_t(slot)].id)
        show(view.classState.hiddenIdx, view.classState.hiddenPos);
    show(c.horizontalHidden, c.horizontalSaved);
    show(c.confidenceHidden, c.confidenceSaved);
}

void App::doSaveCloudLasTo(const std::string& path) {
    if (!cloud || cloud->points.empty()) return;
    tolm::SaveLasJob& job = tolm::saveLasJob();
    if (path.empty() || job.busy.load()) return;
    // A missing folder is asked about as the project save asks; the answer saves again.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        services().askCloudSaveFolder(path);
        return;
    }
    clearResidualColouring();  // painted residuals are never written into a file
    saveArea.shownCloud = cloud;
    saveArea.shownIndices.clear();
    unhideForWrite(*cloud);
    job.progress = 0.0f;
    job.result = 0;
    job.busy = true;
    saveArea.lastSavedPath = path;
    saveArea.message = "Saving " + std::filesystem::path(path).filename().string() + "...";
    saveArea.messageCloud = activeCloud >= 0 && activeCloud < int(clouds.size()) ? clouds[size_t(activeCloud)].id : 0;
    auto in = std::make_shared<tolm::SaveLasInput>();
    in->path = path;
    in->cloud = cloud;
    in->how.compressed = tolm::lowerExtension(path) == ".laz";
    in->how.widen = saveArea.widen;
    in->how.withColour = saveArea.withColour;
    for (int a = 0; a < 3; ++a) in->how.scale[a] = saveArea.scale[a];
    saveArea.widen = saveArea.withColour = false;
    saveArea.scale[0] = saveArea.scale[1] = saveArea.scale[2] = 0.0;
    saveArea.offerPath.clear();
    saveArea.savedShifted = false;
    if (activeCloud >= 0 && activeCloud < int(clouds.size()) && clouds[size_t(activeCloud)].cloud == cloud) {
        const CloudSlot& s = clouds[size_t(activeCloud)];
        const glm::dvec3 shift(s.shift[0], s.shift[1], s.shift[2]);
        saveArea.savedShifted = saveArea.writeShifted && shift != glm::dvec3(0.0);
        in->how.sourceToSaved = {saSaveMatrix(s, *cloud, saveArea.savedShifted)};
        in->how.shift = saveArea.savedShifted ? glm::dvec3(0.0) : shift;
        // A moved cloud of a coarse source, at the finer scale the user chose.
        if (saveArea.writeFiner && in->how.scale[0] == 0.0 && saCoarseMovedScale(s, *cloud, saveArea.savedShifted) > 0)
            in->how.scale[0] = in->how.scale[1] = in->how.scale[2] = tolm::kFinerSavedScale;
    }
    // The true colours, never a derived colouring's.
    const size_t n3 = cloud->points.size() * 3;
    if (view.classState.coloursOn && view.classState.savedColours.size() == n3)
        in->colours = std::make_shared<const std::vector<uint8_t>>(view.classState.savedColours);
    else if (cloud->colourBackup.size() == n3)
        in->colours = std::make_shared<const std::vector<uint8_t>>(cloud->colourBackup);
    if (!tolm::startSaveLas(in, job)) saveLasPump();  // busy is clear: hide the points again now
}

// Which coordinates the file gets: a cloud opened with a global shift saves its real ones
// unless the shifted ones are asked for.
void App::drawSaveCoordinates() {
    const int sel = selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud;
    if (sel < 0 || sel >= int(clouds.size())) return;
    const CloudSlot& s = clouds[size_t(sel)];
    ImGui::PushTextWrapPos(0.0f);
    if (s.shift[0] == 0 && s.shift[1] == 0 && s.shift[2] == 0) {
        ImGui::TextDisabled("Writes the cloud's own coordinates.");
    } else {
        char text[200];
        std::snprintf(text, sizeof text, "%s (global shift %.3f, %.3f, %.3f).",
                      saveArea.writeShifted ? "Writes the shifted coordinates" : "Writes the real coordinates",
                      s.shift[0], s.shift[1], s.shift[2]);
        ImGui::TextDisabled("%s", text);
        tolm::reportText("##savecoords", text);
        ImGui::Checkbox("Write shifted coordinates##saveshifted", &saveArea.writeShifted);
    }
    // Moved points are rounded to their source's scale; a finer one keeps them closer.
    const double coarse = s.cloud ? saCoarseMovedScale(s, *s.cloud, saveArea.writeShifted) : 0.0;
    if (coarse > 0) {
        const std::string label = "Write at the scale " + tolm::scaleText(tolm::kFinerSavedScale) + " (the source's is " +
                                  tolm::scaleText(coarse) + ")##savefiner";
        ImGui::Checkbox(label.c_str(), &saveArea.writeFiner);
    }
    ImGui::PopTextWrapPos();
}

// Save Point Cloud of the panel, the File menu and a cloud's right-click menu: that cloud made
// the active one, the panel opened, its save dialog started.
void App::openSaveCloudDialog(int slot) {
    if (slot < 0 || slot >= int(clouds.size()) || !clouds[size_t(slot)].cloud) return;
    if (saveLasRunning() || recap::recapExportJobState().busy.load()) return;
    if (slot != activeCloud) setActiveCloud(slot);
    selectedCloud = slot;
    panels.pointCloudEdit = true;
    std::string name = clouds[size_t(slot)].name.empty() ? std::string("cloud") : clouds[size_t(slot)].name;
    tolm::beginSaveDialog(saveArea.dialog, tolm::SaveDialog::cloudFile,
                          std::filesystem::path(name).stem().string() + ".las");
}

bool App::saveMessageShown() const {
    if (saveArea.messageCloud == 0) return true;
    const int shown = selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud;
    return shown >= 0 && shown < int(clouds.size()) && clouds[size_t(shown)].id == saveArea.messageCloud;
}

// The end of a save: the points it showed are hidden again and the outcome is told.
void App::saveLasPump() {
    saRecapOutcome(shared);
    tolm::SaveLasJob& job = tolm::saveLasJob();
    if (job.busy.load() || job.result.load() == 0) return;
    const int result = job.result.exchange(0);
    if (saveArea.shownCloud) {
        tolm::LoadedOctree& c = *saveArea.shownCloud;
        std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (uint32_t i : saveArea.shownIndices)
            if (i < c.points.size()) c.points[i].x = c.points[i].y = c.points[i].z = nan;
    }
    saveArea.shownIndices.clear();
    if (result == 1) {
        // The landing finds the saved cloud through shownCloud and writes the area's message.
        tolm::SaveAreaLanding landing{saveArea.shownCloud, saveArea.savedShifted, saveArea.message,
                                      saveArea.messageCloud};
        services().landSavedCloud(saveArea.lastSavedPath, landing);
        saveArea.message = std::move(landing.message);
        saveArea.messageCloud = landing.messageCloud;
        saveArea.shownCloud.reset();
        return;
    }
    saveArea.shownCloud.reset();
    const std::string why = job.copyText();
    saveArea.message = "Save failed: " + why;
    saveArea.offer = job.takeOffer();
    const tolm::RecordSaveOutcome& o = saveArea.offer;
    if (o.widenWould || o.colourWould || o.scaleWould[0] > 0) saveArea.offerPath = saveArea.lastSavedPath;
    // The panel may be out of sight: the status line names the file too.
    shared.setStatus("Save failed: " + saveArea.lastSavedPath + ": " + why);
    services().cloudBatchSaveFailed(std::filesystem::path(saveArea.lastSavedPath).filename().string() + ": " + why);
}

// A failed save's nearest right choice, as a button that saves again with it.
void App::drawSaveOffer() {
    const tolm::RecordSaveOutcome& o = saveArea.offer;
    if (saveArea.offerPath.empty() || tolm::saveLasJob().busy.load()) return;
    const std::string again = saveArea.offerPath;
    if ((o.widenWould || o.colourWould) && ImGui::Button(("Save as " + o.colourLayout + "##saveformat").c_str())) {
        saveArea.widen = o.widenWould;
        saveArea.withColour = o.colourWould;
        doSaveCloudLasTo(again);
        return;
    }
    const double s = std::max({o.scaleWould[0], o.scaleWould[1], o.scaleWould[2]});
    if (s > 0 && ImGui::Button(("Save at scale " + tolm::scaleText(s) + "##savescale").c_str())) {
        for (int a = 0; a < 3; ++a) saveArea.scale[a] = o.scaleWould[a];
        doSaveCloudLasTo(again);
    }
}

void App::startRecapExport(const std::string& path, recap::ReplaceStash stash, bool builtin) {
    recap::ExportJobState& st = recap::recapExportJobState();
    if (st.busy.load()) return;
    if (builtin || saveArea.decapPath.empty()) {
        if (!cloud) {
            recap::restoreStash(stash);
            return;
        }
        clearResidualColouring();  // painted residuals are never written into a file
        auto job = std::make_shared<recap::BuiltinExport>();
        auto points = std::make_shared<std::vector<recap::WPt>>();
        std::vector<tolm::HiddenPoints> viewLists;
        viewLists.push_back({&view.edits.crop.idx, &view.edits.crop.pos});
        const int slot = activeCloud;
        if (slot >= 0 && slot < int(clouds.size()) && view.classState.hiddenCloud == clouds[size_t(slot)].id)
            viewLists.push_back({&view.classState.hiddenIdx, &view.classState.hiddenPos});
        std::string err;
        uint64_t skipped = 0;
        if (!recap::collectExportPoints(*cloud, viewLists,
                                        view.classState.coloursOn ? &view.classState.savedColours : nullptr, *points,
                                        &skipped, &err)) {
            // restoreSentence puts the old project back.
            st.finish("ReCap export failed: " + err + recap::restoreSentence(stash), false);
            return;
        }
        job->points = points;
        job->projectPath = path;
        job->spacing = recap::exportSpacingMm(saveArea.exportDensity);
        job->stash = stash;
        st.result = 0;
        st.busy = true;
        st.setStatus("Writing the ReCap project...");
        recap::startBuiltinExport(job, st);
        return;
    }
    const std::filesystem::path P(path);
    auto job = std::make_shared<recap::IndexerExport>();
    job->indexer = saveArea.decapPath;
    job->folder = P.parent_path().string();
    job->stem = P.stem().string();
    job->lasPath = (P.parent_path() / (job->stem + "_source.las")).string();
    job->projectPath = path;
    job->stash = stash;
    std::string err;
    if (!cloud) {
        recap::restoreStash(stash);
        return;
    }
    saveArea.shownCloud.reset();
    std::vector<tolm::HiddenPoints> viewLists;
    viewLists.push_back({&view.edits.crop.idx, &view.edits.crop.pos});
    // The indexer's LAS keeps the frame the built-in writer uses: the cloud's own coordinates,
    // its global shift in them.
    tolm::CloudFileSave how;
    if (activeCloud >= 0 && activeCloud < int(clouds.size()) && clouds[size_t(activeCloud)].cloud == cloud) {
        const CloudSlot& s = clouds[size_t(activeCloud)];
        glm::dmat4 shifted(1.0);
        shifted[3] = glm::dvec4(s.shift[0], s.shift[1], s.shift[2], 1.0);
        how.sourceToSaved = {shifted};
    }
    if (!tolm::writeSourceLas(job->lasPath, *cloud, viewLists,
                              view.classState.coloursOn ? &view.classState.savedColours : nullptr, how, &err)) {
        recap::restoreStash(stash);
        st.finish("ReCap export: LAS write failed: " + job->lasPath + ": " + err, false);
        return;
    }
    st.result = 0;
    st.busy = true;
    st.setStatus("ReCap (decap.exe) is indexing the cloud...");
    recap::startIndexerExport(job, st);
}

// "ReCap writer": with Autodesk's indexer located, each ReCap export asks which writer makes it.
void App::drawRecapWriterDialog() {
    if (saveArea.recapAwaitingWriter.empty()) return;
    if (!ImGui::IsPopupOpen("ReCap writer")) {
        tolm::centreNextWindow(true);
        ImGui::OpenPopup("ReCap writer");
    }
    if (!ImGui::BeginPopupModal("ReCap writer", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Write this ReCap project with:");
    ImGui::TextDisabled("%s", saveArea.recapAwaitingWriter.c_str());
    if (ImGui::RadioButton("Autodesk decap.exe", saveArea.builtinWriter == 0)) saveArea.builtinWriter = 0;
    ImGui::TextDisabled(
        "   Autodesk's own indexer produces the .rcs. The\n   reference route for client deliverables, and\n   slower "
        "-- it re-reads the cloud through a LAS.");
    if (ImGui::RadioButton("NIRPO built-in writer", saveArea.builtinWriter != 0)) saveArea.builtinWriter = 1;
    ImGui::TextDisabled("   NIRPO writes the .rcs itself: near-instant, and\n   no Autodesk software involved.");
    if (saveArea.builtinWriter != 0) {
        ImGui::Indent();
        static const char* const kDensity[] = {"Full", "Balanced", "Compact"};
        tolm::propChoiceButtons("Export density", &saveArea.exportDensity, kDensity, 3, 3);
        ImGui::SameLine();
        tolm::helpMarker(
            "Point spacing of the written ReCap scan. Built-in writer only -- decap.exe does its own indexing.\n\nFull "
            "-- every point (1 mm grid, lossless for scanner data). Biggest file, heaviest to orbit in AutoCAD.\n\n"
            "Balanced (default) -- one point per 2 mm. Visually identical at working zoom, roughly decap-sized "
            "files.\n\nCompact -- one point per 4 mm for lightweight sharing.\n\nThe RCS format itself caps "
            "resolution at 1/32768 of the cloud's extent (ReCap's own limit) -- about 2.6 mm on an 85 m site. On "
            "large sites the options floor there, exactly as ReCap's own import would.");
        ImGui::Unindent();
    }
    ImGui::Separator();
    bool close = false;
    if (tolm::colourButton("Export", kSaveTeal, ImVec2(150, 0))) {
        saveArea.pendingRecapExport = saveArea.recapAwaitingWriter;
        close = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(150, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) close = true;
    if (close) {
        saveArea.recapAwaitingWriter.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void App::drawSaveArea() {
    recap::ExportJobState& rx = recap::recapExportJobState();
    tolm::SaveLasJob& job = tolm::saveLasJob();
    if (!saveArea.pendingRecapExport.empty() && cloud && !cloud->points.empty()) {
        const std::string path = std::move(saveArea.pendingRecapExport);
        saveArea.pendingRecapExport.clear();
        if (!recap::projectExists(path)) {
            startRecapExport(path, recap::ReplaceStash(), saveArea.builtinWriter != 0 || saveArea.decapPath.empty());
        } else {
            saveArea.replacePath = path;
            recap::measureProject(path, &saveArea.replaceFiles, &saveArea.replaceBytes);
        }
    }

    const bool loaded = cloud && !cloud->points.empty();
    ImGui::BeginDisabled(!loaded || rx.busy.load() || job.busy.load());
    if (tolm::colourButton("Save Point Cloud...", kSaveTeal, ImVec2(ImGui::GetContentRegionAvail().x, 0)))
        openSaveCloudDialog(selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud);
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Writes the selected cloud as it is now, as LAS or LAZ: each kept point's own record of its source file, "
        "every field as read, in the source's point format, scale and header records (coordinate system included). "
        "Only what you changed is rewritten: deleted points are left out, classes you set and colours you painted "
        "are written, a moved cloud's coordinates are computed from the source's. Points hidden by a crop or a "
        "class are written. A ReCap project asks before it replaces an existing one.");
    drawSaveCoordinates();
    if (job.busy.load()) ImGui::ProgressBar(job.progress.load(), ImVec2(-1, 0), "Saving...");
    if (!saveArea.message.empty() && saveMessageShown()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(saveArea.message.c_str());
        tolm::reportText("##savemessage", saveArea.message.c_str());
        ImGui::PopTextWrapPos();
        drawSaveOffer();
    }
    if (tolm::drawFileDialog(saveArea.dialog) && !saveArea.dialog.result.empty() &&
        !saveArea.dialog.result[0].empty()) {
        const std::string path = saveArea.dialog.result[0];
        if (saveArea.dialog.recap == 0) doSaveCloudLasTo(path);
        else if (!saveArea.decapPath.empty()) saveArea.recapAwaitingWriter = path;
        else saveArea.pendingRecapExport = path;
    }

    drawRecapWriterDialog();

    // The replace question.
    if (!saveArea.replacePath.empty() && !ImGui::IsPopupOpen("Replace ReCap project?")) {
        tolm::centreNextWindow(true);
        ImGui::OpenPopup("Replace ReCap project?");
    }
    if (ImGui::BeginPopupModal("Replace ReCap project?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const std::filesystem::path P(saveArea.replacePath);
        ImGui::TextUnformatted("A ReCap project of that name is already there.");
        ImGui::TextUnformatted("Exporting replaces it. Deleted first:");
        ImGui::Text("%s", P.filename().string().c_str());
        ImGui::Text("%s\\", std::filesystem::path(recap::supportFolderFor(saveArea.replacePath)).filename().string().c_str());
        ImGui::Text("%d file%s, %s in total.", saveArea.replaceFiles, saveArea.replaceFiles == 1 ? "" : "s",
                    saSizeText(saveArea.replaceBytes).c_str());
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
        ImGui::TextDisabled(
            "The whole Support folder is replaced. The old project is only set aside and deleted once the new one is "
            "written; when the export fails, or the project is locked by ReCap or AutoCAD, the old files are put "
            "back untouched.");
        ImGui::PopTextWrapPos();
        bool close = false;
        if (ImGui::Button("Replace", ImVec2(160, 0))) {
            const std::string path = saveArea.replacePath;
            recap::ReplaceStash stash;
            std::string err;
            if (!recap::stashProject(path, &stash, &err)) rx.finish("ReCap export: " + err, false);
            else if (!cloud || cloud->points.empty()) recap::restoreStash(stash);
            else startRecapExport(path, stash, saveArea.builtinWriter != 0 || saveArea.decapPath.empty());
            close = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(160, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) close = true;
        if (close) {
            saveArea.replacePath.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    tolm::helpMarker(
        "A ReCap project (.rcp with its Support folder) is what AutoCAD, Revit and Navisworks attach. With "
        "Autodesk's indexer located, the cloud is saved as LAS and indexed by it; otherwise NIRPO's built-in "
        "writer makes the scan. An existing project is replaced whole after asking.");
    if (saveArea.decapPath.empty()) {
        // Wrapped on lines of its own, the button below: after the help mark the line would get
        // a sliver of width, and a button after it would sit beyond the panel's edge.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("Autodesk ReCap not found -- using NIRPO's built-in writer.");
        ImGui::PopTextWrapPos();
        if (ImGui::SmallButton("Locate decap.exe..."))
            tolm::beginFileDialog(saveArea.decapDialog, tolm::openDialogSpec(tolm::OpenDialog::cloudFile));
    }
    if (tolm::drawFileDialog(saveArea.decapDialog) && !saveArea.decapDialog.result.empty() &&
        recap::acceptableIndexer(saveArea.decapDialog.result[0]))
        saveArea.decapPath = saveArea.decapDialog.result[0];
    if (rx.busy.load()) {
        const float t = float(std::fmod(ImGui::GetTime() * 0.25, 1.0));
        ImGui::ProgressBar(t, ImVec2(-1, 0), "ReCap indexing...");
    } else {
        const std::string text = rx.statusText();
        if (!text.empty()) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(text.c_str());
            tolm::reportText("##recapstatus", text.c_str());
            ImGui::PopTextWrapPos();
        }
    }
}
