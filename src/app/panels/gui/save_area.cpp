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
#include "panels/gui/save_area.h"
#include "panels/save_las_job.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/widgets.h"

namespace {

// Saves the active cloud as LAS or LAZ, or exports it as a ReCap project, and draws the controls,
// questions and messages around both. A LAS save first brings hidden points back and starts a job;
// saveLasPump later takes the result, hides those points again and reports. A ReCap path moves
// through the state one string at a time: the writer question, the pending export, then the
// replace question if the project exists. SaveAreaState carries all this between frames, so a
// non-empty path in it means that step is still waiting.
const float kSaveTeal[3] = {0.13f, 0.66f, 0.60f};

// Counts in powers of two: 1572864 bytes read "1.5 MB", and from 2^30 bytes on the text changes to
// GB, so exactly 2^30 reads "1.0 GB".
std::string saSizeText(uint64_t bytes) {
    char b[48];
    if (bytes < (1ull << 30)) std::snprintf(b, sizeof b, "%.1f MB", double(bytes) / double(1 << 20));
    else std::snprintf(b, sizeof b, "%.1f GB", double(bytes) / double(1ull << 30));
    return b;
}

// The matrix from a slot's source coordinates to its saved file's.
glm::dmat4 saSaveMatrix(const tolm::CloudSlot& s, const tolm::LoadedOctree& c, bool shifted) {
    // The save, the coarse-scale test and the checkbox in drawSaveCoordinates all rely on this one
    // matrix, so what the panel offers matches what is written.
    return tolm::savedFromSource(s.renderMatrix(), c.origin, glm::dvec3(s.shift[0], s.shift[1], s.shift[2]), shifted);
}

// The scale of a moved cloud's source where it is coarser than the finer one a save offers; 0
// when it is not (or the cloud is not moved, so its records are copied as they are).
double saCoarseMovedScale(const tolm::CloudSlot& s, const tolm::LoadedOctree& c, bool shifted) {
    // A cloud made from other files is judged by the first of them, otherwise by its own source.
    // An unknown source gives 0, as there is no scale to compare.
    const tolm::CloudSource& src = c.madeFrom.files.empty() ? c.source : c.madeFrom.files.front();
    if (!src.known || saSaveMatrix(s, c, shifted) == glm::dmat4(1.0)) return 0.0;
    const double coarsest = std::max({src.scale[0], src.scale[1], src.scale[2]});
    // The tiny margin keeps a scale equal to the finer one, but for floating-point noise, from
    // counting as coarser. If the finer scale were 0.001, source scales of 0.001, 0.001 and 0.01
    // would return 0.01.
    return coarsest > tolm::kFinerSavedScale * (1 + 1e-9) ? coarsest : 0.0;
}

// A ReCap export's end reaches the status line too: the save area may be out of sight.
void saRecapOutcome(tolm::VrShared& shared) {
    recap::ExportJobState& st = recap::recapExportJobState();
    if (st.busy.load() || st.result.load() == 0) return;
    // Cleared as it is taken, so one export's end is told once and not again on each later call.
    st.result.store(0);
    shared.setStatus(st.statusText());
}

}  // namespace

bool tolm::saveLasRunning() {
    return tolm::saveLasJob().busy.load();
}

// Crop- and class-hidden points and the display filters' points come back for the write;
// deleted points stay hidden. Their indices are kept so the end of the save hides them again.
void tolm::unhideForWrite(SaveAreaState& st, AppServices& sv, tolm::LoadedOctree& c) {
    auto& cloud = sv.cloud;
    auto& view = sv.view;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    // Held exclusively for the whole function, because positions are rewritten in place while
    // other threads may be reading them.
    std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
    auto show = [&](const std::vector<uint32_t>& idx, const std::vector<float>& pos) {
        tolm::restorePointPositions(c, idx, pos);
        // Positions are three floats for each index, and the shorter list wins: 5 indices with 12
        // floats record 4 points. Recording more would make the end of the save hide points by
        // indices that had no stored position.
        const size_t n = std::min(idx.size(), pos.size() / 3);
        st.shownIndices.insert(st.shownIndices.end(), idx.begin(), idx.begin() + std::ptrdiff_t(n));
    };
    // The crop list belongs to the view's current cloud, so its indices mean nothing in another
    // one.
    if (cloud.get() == &c) show(view.edits.crop.idx, view.edits.crop.pos);
    const int slot = activeCloud;
    // The class-hidden list names its cloud by id, so the active slot must both hold this cloud
    // and carry that id before the list is used.
    if (slot >= 0 && slot < int(clouds.size()) && clouds[size_t(slot)].cloud.get() == &c &&
        view.classState.hiddenCloud == clouds[size_t(slot)].id)
        show(view.classState.hiddenIdx, view.classState.hiddenPos);
    show(c.horizontalHidden, c.horizontalSaved);
    show(c.confidenceHidden, c.confidenceSaved);
}

// Starts a LAS or LAZ save of the active cloud and returns while the job runs; saveLasPump
// completes it. It does nothing without a cloud, points or a path, or while another save is
// running. The job gets its own input object, so later changes to the panel's choices do not reach
// a save already started.
void tolm::doSaveCloudLasTo(SaveAreaState& st, AppServices& sv, const std::string& path) {
    auto& cloud = sv.cloud;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    if (!cloud || cloud->points.empty()) return;
    tolm::SaveLasJob& job = tolm::saveLasJob();
    if (path.empty() || job.busy.load()) return;
    // A missing folder is asked about as the project save asks; the answer saves again.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        sv.askCloudSaveFolder(path);
        return;
    }
    clearResidualColouring();  // painted residuals are never written into a file
    // Keeps the cloud alive and remembered until the save ends, even if another cloud becomes
    // active meanwhile. The index list is emptied first because unhideForWrite only appends to it.
    st.shownCloud = cloud;
    st.shownIndices.clear();
    tolm::unhideForWrite(st, sv, *cloud);
    job.progress = 0.0f;
    // The old result is cleared before busy is raised, and both are set before the job starts, so
    // the pump cannot take an earlier outcome for this save's.
    job.result = 0;
    job.busy = true;
    st.lastSavedPath = path;
    st.message = "Saving " + std::filesystem::path(path).filename().string() + "...";
    // Id 0 stands for no particular cloud, and saveMessageShown then shows the message whatever is
    // selected.
    st.messageCloud = activeCloud >= 0 && activeCloud < int(clouds.size()) ? clouds[size_t(activeCloud)].id : 0;
    auto in = std::make_shared<tolm::SaveLasInput>();
    in->path = path;
    in->cloud = cloud;
    // The extension is compared in lower case, so "Site.LAZ" is compressed as well.
    in->how.compressed = tolm::lowerExtension(path) == ".laz";
    in->how.widen = st.widen;
    in->how.withColour = st.withColour;
    for (int a = 0; a < 3; ++a) in->how.scale[a] = st.scale[a];
    // The format and scale choices serve one save only. They are reset after being copied into the
    // input, or the next ordinary save would inherit a choice made for a failed one.
    st.widen = st.withColour = false;
    st.scale[0] = st.scale[1] = st.scale[2] = 0.0;
    st.offerPath.clear();
    st.savedShifted = false;
    if (activeCloud >= 0 && activeCloud < int(clouds.size()) && clouds[size_t(activeCloud)].cloud == cloud) {
        const CloudSlot& s = clouds[size_t(activeCloud)];
        const glm::dvec3 shift(s.shift[0], s.shift[1], s.shift[2]);
        // Fixed here because the checkbox can be changed while the job runs, and the landing needs
        // to know what this file really got. A cloud with a zero shift counts as unshifted even
        // with the box ticked.
        st.savedShifted = st.writeShifted && shift != glm::dvec3(0.0);
        in->how.sourceToSaved = {saSaveMatrix(s, *cloud, st.savedShifted)};
        // The shift is handed over only when the file gets the real coordinates; for shifted ones
        // it is zero.
        in->how.shift = st.savedShifted ? glm::dvec3(0.0) : shift;
        // A moved cloud of a coarse source, at the finer scale the user chose.
        if (st.writeFiner && in->how.scale[0] == 0.0 && saCoarseMovedScale(s, *cloud, st.savedShifted) > 0)
            in->how.scale[0] = in->how.scale[1] = in->how.scale[2] = tolm::kFinerSavedScale;
    }
    // The true colours, never a derived colouring's.
    const size_t n3 = cloud->points.size() * 3;
    if (view.classState.coloursOn && view.classState.savedColours.size() == n3)
        in->colours = std::make_shared<const std::vector<uint8_t>>(view.classState.savedColours);
    else if (cloud->colourBackup.size() == n3)
        in->colours = std::make_shared<const std::vector<uint8_t>>(cloud->colourBackup);
    if (!tolm::startSaveLas(in, job)) tolm::saveLasPump(st, sv);  // busy is clear: hide the points again now
}

// Which coordinates the file gets: a cloud opened with a global shift saves its real ones
// unless the shifted ones are asked for.
void tolm::drawSaveCoordinates(SaveAreaState& st, AppServices& sv) {
    auto& selectedCloud = sv.selectedCloud;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    // Falls back to the active cloud when the selection is out of range, as the Save button and
    // saveMessageShown do, so all three speak of the same cloud.
    const int sel = selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud;
    if (sel < 0 || sel >= int(clouds.size())) return;
    const CloudSlot& s = clouds[size_t(sel)];
    // Zero wraps at the window's edge; each push needs its pop before the function returns.
    ImGui::PushTextWrapPos(0.0f);
    if (s.shift[0] == 0 && s.shift[1] == 0 && s.shift[2] == 0) {
        ImGui::TextDisabled("Writes the cloud's own coordinates.");
    } else {
        char text[200];
        std::snprintf(text, sizeof text, "%s (global shift %.3f, %.3f, %.3f).",
                      st.writeShifted ? "Writes the shifted coordinates" : "Writes the real coordinates",
                      s.shift[0], s.shift[1], s.shift[2]);
        ImGui::TextDisabled("%s", text);
        tolm::reportText("##savecoords", text);
        ImGui::Checkbox("Write shifted coordinates##saveshifted", &st.writeShifted);
    }
    // Moved points are rounded to their source's scale; a finer one keeps them closer.
    const double coarse = s.cloud ? saCoarseMovedScale(s, *s.cloud, st.writeShifted) : 0.0;
    if (coarse > 0) {
        const std::string label = "Write at the scale " + tolm::scaleText(tolm::kFinerSavedScale) + " (the source's is " +
                                  tolm::scaleText(coarse) + ")##savefiner";
        ImGui::Checkbox(label.c_str(), &st.writeFiner);
    }
    ImGui::PopTextWrapPos();
}

// Save Point Cloud of the panel, the File menu and a cloud's right-click menu: that cloud made
// the active one, the panel opened, its save dialog started.
void tolm::openSaveCloudDialog(SaveAreaState& st, AppServices& sv, int slot) {
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& selectedCloud = sv.selectedCloud;
    const auto& setActiveCloud = sv.setActiveCloud;
    if (slot < 0 || slot >= int(clouds.size()) || !clouds[size_t(slot)].cloud) return;
    // One export or save at a time: the dialog is not even opened while either is running.
    if (tolm::saveLasRunning() || recap::recapExportJobState().busy.load()) return;
    // The save writes the active cloud, not the selected one, so the two are brought together
    // before the dialog opens.
    if (slot != activeCloud) setActiveCloud(slot);
    selectedCloud = slot;
    sv.openPointCloudEdit();
    std::string name = clouds[size_t(slot)].name.empty() ? std::string("cloud") : clouds[size_t(slot)].name;
    tolm::beginSaveDialog(st.dialog, tolm::SaveDialog::cloudFile,
                          std::filesystem::path(name).stem().string() + ".las");
}

bool tolm::saveMessageShown(SaveAreaState& st, AppServices& sv) {
    auto& selectedCloud = sv.selectedCloud;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    if (st.messageCloud == 0) return true;
    const int shown = selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud;
    return shown >= 0 && shown < int(clouds.size()) && clouds[size_t(shown)].id == st.messageCloud;
}

// The end of a save: the points it showed are hidden again and the outcome is told.
void tolm::saveLasPump(SaveAreaState& st, AppServices& sv) {
    auto& shared = sv.shared;
    saRecapOutcome(shared);
    tolm::SaveLasJob& job = tolm::saveLasJob();
    // Returns until a finished job has left a result, so repeated calls cost little. A result of 1
    // is success, and any other non-zero value is a failure.
    if (job.busy.load() || job.result.load() == 0) return;
    // Reading and clearing in one step means each outcome is handled once.
    const int result = job.result.exchange(0);
    if (st.shownCloud) {
        // Works on the remembered cloud, not the active one, which may have changed since the save
        // began.
        tolm::LoadedOctree& c = *st.shownCloud;
        std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
        // NaN coordinates are what hides a point. The real positions need no saving here, because
        // the crop, class and filter lists they were restored from still hold them.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (uint32_t i : st.shownIndices)
            if (i < c.points.size()) c.points[i].x = c.points[i].y = c.points[i].z = nan;
    }
    st.shownIndices.clear();
    if (result == 1) {
        // The landing finds the saved cloud through shownCloud and writes the area's message.
        tolm::SaveAreaLanding landing{st.shownCloud, st.savedShifted, st.message,
                                      st.messageCloud};
        // Called after the points are hidden again and the lock is released, so the landing sees
        // the cloud in its normal state. It may rewrite the message and the cloud it belongs to,
        // which are then taken back.
        sv.landSavedCloud(st.lastSavedPath, landing);
        st.message = std::move(landing.message);
        st.messageCloud = landing.messageCloud;
        st.shownCloud.reset();
        return;
    }
    st.shownCloud.reset();
    const std::string why = job.copyText();
    st.message = "Save failed: " + why;
    st.offer = job.takeOffer();
    const tolm::RecordSaveOutcome& o = st.offer;
    // The path is kept only when the job proposed something; drawSaveOffer draws nothing while it
    // is empty.
    if (o.widenWould || o.colourWould || o.scaleWould[0] > 0) st.offerPath = st.lastSavedPath;
    // The panel may be out of sight: the status line names the file too.
    shared.setStatus("Save failed: " + st.lastSavedPath + ": " + why);
    sv.cloudBatchSaveFailed(std::filesystem::path(st.lastSavedPath).filename().string() + ": " + why);
}

// A failed save's nearest right choice, as a button that saves again with it.
void tolm::drawSaveOffer(SaveAreaState& st, AppServices& sv) {
    const tolm::RecordSaveOutcome& o = st.offer;
    if (st.offerPath.empty() || tolm::saveLasJob().busy.load()) return;
    // A copy is needed: doSaveCloudLasTo clears st.offerPath, and a reference to it would become
    // empty in the middle of the save.
    const std::string again = st.offerPath;
    if ((o.widenWould || o.colourWould) && ImGui::Button(("Save as " + o.colourLayout + "##saveformat").c_str())) {
        st.widen = o.widenWould;
        st.withColour = o.colourWould;
        tolm::doSaveCloudLasTo(st, sv, again);
        // Leaves at once, since a save that could not start may already have replaced the offer
        // that o refers to.
        return;
    }
    const double s = std::max({o.scaleWould[0], o.scaleWould[1], o.scaleWould[2]});
    if (s > 0 && ImGui::Button(("Save at scale " + tolm::scaleText(s) + "##savescale").c_str())) {
        // Each axis keeps its own proposed scale, although the button names only the largest. For
        // 0.001, 0.001 and 0.01 it reads 0.01.
        for (int a = 0; a < 3; ++a) st.scale[a] = o.scaleWould[a];
        tolm::doSaveCloudLasTo(st, sv, again);
    }
}

// Exports through the built-in writer, or through the indexer when one is set and builtin is
// false. The stash holds the project being replaced: failures met here put it back, and once a job
// starts it travels with the job. Points are gathered before the job begins, so the call returns
// only after that work.
void tolm::startRecapExport(SaveAreaState& st, AppServices& sv, const std::string& path, recap::ReplaceStash stash, bool builtin) {
    auto& cloud = sv.cloud;
    auto& view = sv.view;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    recap::ExportJobState& exportState = recap::recapExportJobState();
    if (exportState.busy.load()) return;
    if (builtin || st.decapPath.empty()) {
        if (!cloud) {
            recap::restoreStash(stash);
            return;
        }
        clearResidualColouring();  // painted residuals are never written into a file
        auto job = std::make_shared<recap::BuiltinExport>();
        auto points = std::make_shared<std::vector<recap::WPt>>();
        std::vector<tolm::HiddenPoints> viewLists;
        // Hidden points have lost their coordinates in the cloud, so the lists holding their saved
        // positions are passed along. The cloud itself is left as it is, unlike in a LAS save.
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
            exportState.finish("ReCap export failed: " + err + recap::restoreSentence(stash), false);
            return;
        }
        job->points = points;
        job->projectPath = path;
        job->spacing = recap::exportSpacingMm(st.exportDensity);
        job->stash = stash;
        // Cleared before busy is raised, so saRecapOutcome cannot report an earlier export as this
        // one.
        exportState.result = 0;
        exportState.busy = true;
        exportState.setStatus("Writing the ReCap project...");
        recap::startBuiltinExport(job, exportState);
        return;
    }
    const std::filesystem::path P(path);
    auto job = std::make_shared<recap::IndexerExport>();
    job->indexer = st.decapPath;
    job->folder = P.parent_path().string();
    job->stem = P.stem().string();
    // The working LAS lies beside the project: "site.rcp" gets "site_source.las" in the same
    // folder.
    job->lasPath = (P.parent_path() / (job->stem + "_source.las")).string();
    job->projectPath = path;
    job->stash = stash;
    std::string err;
    if (!cloud) {
        recap::restoreStash(stash);
        return;
    }
    st.shownCloud.reset();
    std::vector<tolm::HiddenPoints> viewLists;
    viewLists.push_back({&view.edits.crop.idx, &view.edits.crop.pos});
    // The indexer's LAS keeps the frame the built-in writer uses: the cloud's own coordinates,
    // its global shift in them.
    tolm::CloudFileSave how;
    if (activeCloud >= 0 && activeCloud < int(clouds.size()) && clouds[size_t(activeCloud)].cloud == cloud) {
        const CloudSlot& s = clouds[size_t(activeCloud)];
        glm::dmat4 shifted(1.0);
        // The fourth column of a glm matrix is the translation, so the shift is added: with a
        // shift of -500000 in x, a source x of 500012 is written as 12.
        shifted[3] = glm::dvec4(s.shift[0], s.shift[1], s.shift[2], 1.0);
        how.sourceToSaved = {shifted};
    }
    // Written in full before the job starts, because the indexer works from this file. A failure
    // puts the old project back and never raises busy.
    if (!tolm::writeSourceLas(job->lasPath, *cloud, viewLists,
                              view.classState.coloursOn ? &view.classState.savedColours : nullptr, how, &err)) {
        recap::restoreStash(stash);
        exportState.finish("ReCap export: LAS write failed: " + job->lasPath + ": " + err, false);
        return;
    }
    exportState.result = 0;
    exportState.busy = true;
    exportState.setStatus("ReCap (decap.exe) is indexing the cloud...");
    recap::startIndexerExport(job, exportState);
}

// "ReCap writer": with Autodesk's indexer located, each ReCap export asks which writer makes it.
void tolm::drawRecapWriterDialog(SaveAreaState& st) {
    if (st.recapAwaitingWriter.empty()) return;
    // Opened only when not already up, since this runs every frame while a path is waiting.
    if (!ImGui::IsPopupOpen("ReCap writer")) {
        tolm::centreNextWindow(true);
        ImGui::OpenPopup("ReCap writer");
    }
    // EndPopup may be called only after a true return, hence the early exit.
    if (!ImGui::BeginPopupModal("ReCap writer", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Write this ReCap project with:");
    ImGui::TextDisabled("%s", st.recapAwaitingWriter.c_str());
    if (ImGui::RadioButton("Autodesk decap.exe", st.builtinWriter == 0)) st.builtinWriter = 0;
    ImGui::TextDisabled(
        "   Autodesk's own indexer produces the .rcs. The\n   reference route for client deliverables, and\n   slower "
        "-- it re-reads the cloud through a LAS.");
    if (ImGui::RadioButton("NIRPO built-in writer", st.builtinWriter != 0)) st.builtinWriter = 1;
    ImGui::TextDisabled("   NIRPO writes the .rcs itself: near-instant, and\n   no Autodesk software involved.");
    if (st.builtinWriter != 0) {
        ImGui::Indent();
        static const char* const kDensity[] = {"Full", "Balanced", "Compact"};
        tolm::propChoiceButtons("Export density", &st.exportDensity, kDensity, 3, 3);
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
        // Hands the path to the next step; drawSaveArea looks at it near its top, so the export
        // begins on the following frame, after this popup has closed.
        st.pendingRecapExport = st.recapAwaitingWriter;
        close = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(150, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) close = true;
    if (close) {
        // Both buttons and Escape clear the path. Left in place, it would open the dialog again on
        // the next frame.
        st.recapAwaitingWriter.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the whole area and moves a waiting ReCap path on by one step. Pending work is handled
// first and the dialogs that create it come later, so a path chosen in one frame is acted on in
// the next.
void tolm::drawSaveArea(SaveAreaState& st, AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& selectedCloud = sv.selectedCloud;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    recap::ExportJobState& rx = recap::recapExportJobState();
    tolm::SaveLasJob& job = tolm::saveLasJob();
    if (!st.pendingRecapExport.empty() && cloud && !cloud->points.empty()) {
        const std::string path = std::move(st.pendingRecapExport);
        // A moved-from string may still hold text, so it is cleared explicitly; otherwise the same
        // export could start twice.
        st.pendingRecapExport.clear();
        if (!recap::projectExists(path)) {
            tolm::startRecapExport(st, sv, path, recap::ReplaceStash(), st.builtinWriter != 0 || st.decapPath.empty());
        } else {
            st.replacePath = path;
            // Measured once when the question arises, not in every frame that it stays open.
            recap::measureProject(path, &st.replaceFiles, &st.replaceBytes);
        }
    }

    const bool loaded = cloud && !cloud->points.empty();
    ImGui::BeginDisabled(!loaded || rx.busy.load() || job.busy.load());
    if (tolm::colourButton("Save Point Cloud...", kSaveTeal, ImVec2(ImGui::GetContentRegionAvail().x, 0)))
        tolm::openSaveCloudDialog(st, sv, selectedCloud >= 0 && selectedCloud < int(clouds.size()) ? selectedCloud : activeCloud);
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Writes the selected cloud as it is now, as LAS or LAZ: each kept point's own record of its source file, "
        "every field as read, in the source's point format, scale and header records (coordinate system included). "
        "Only what you changed is rewritten: deleted points are left out, classes you set and colours you painted "
        "are written, a moved cloud's coordinates are computed from the source's. Points hidden by a crop or a "
        "class are written. A ReCap project asks before it replaces an existing one.");
    tolm::drawSaveCoordinates(st, sv);
    if (job.busy.load()) ImGui::ProgressBar(job.progress.load(), ImVec2(-1, 0), "Saving...");
    if (!st.message.empty() && tolm::saveMessageShown(st, sv)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(st.message.c_str());
        tolm::reportText("##savemessage", st.message.c_str());
        ImGui::PopTextWrapPos();
        tolm::drawSaveOffer(st, sv);
    }
    if (tolm::drawFileDialog(st.dialog) && !st.dialog.result.empty() &&
        !st.dialog.result[0].empty()) {
        const std::string path = st.dialog.result[0];
        // A plain save starts at once. A ReCap path first asks for the writer if an indexer is
        // set, and otherwise goes straight to pending.
        if (st.dialog.recap == 0) tolm::doSaveCloudLasTo(st, sv, path);
        else if (!st.decapPath.empty()) st.recapAwaitingWriter = path;
        else st.pendingRecapExport = path;
    }

    tolm::drawRecapWriterDialog(st);

    // The replace question.
    if (!st.replacePath.empty() && !ImGui::IsPopupOpen("Replace ReCap project?")) {
        tolm::centreNextWindow(true);
        ImGui::OpenPopup("Replace ReCap project?");
    }
    if (ImGui::BeginPopupModal("Replace ReCap project?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const std::filesystem::path P(st.replacePath);
        ImGui::TextUnformatted("A ReCap project of that name is already there.");
        ImGui::TextUnformatted("Exporting replaces it. Deleted first:");
        ImGui::Text("%s", P.filename().string().c_str());
        ImGui::Text("%s\\", std::filesystem::path(recap::supportFolderFor(st.replacePath)).filename().string().c_str());
        ImGui::Text("%d file%s, %s in total.", st.replaceFiles, st.replaceFiles == 1 ? "" : "s",
                    saSizeText(st.replaceBytes).c_str());
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
        ImGui::TextDisabled(
            "The whole Support folder is replaced. The old project is only set aside and deleted once the new one is "
            "written; when the export fails, or the project is locked by ReCap or AutoCAD, the old files are put "
            "back untouched.");
        ImGui::PopTextWrapPos();
        bool close = false;
        if (ImGui::Button("Replace", ImVec2(160, 0))) {
            const std::string path = st.replacePath;
            recap::ReplaceStash stash;
            std::string err;
            // The old project is set aside before anything is written. If that fails, nothing is
            // exported; if the cloud has gone since the question was asked, the project is put
            // straight back.
            if (!recap::stashProject(path, &stash, &err)) rx.finish("ReCap export: " + err, false);
            else if (!cloud || cloud->points.empty()) recap::restoreStash(stash);
            else tolm::startRecapExport(st, sv, path, stash, st.builtinWriter != 0 || st.decapPath.empty());
            close = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(160, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape)) close = true;
        if (close) {
            // The path is what keeps the question up, so it is cleared on either answer.
            st.replacePath.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    tolm::helpMarker(
        "A ReCap project (.rcp with its Support folder) is what AutoCAD, Revit and Navisworks attach. With "
        "Autodesk's indexer located, the cloud is saved as LAS and indexed by it; otherwise NIRPO's built-in "
        "writer makes the scan. An existing project is replaced whole after asking.");
    if (st.decapPath.empty()) {
        // Wrapped on lines of its own, the button below: after the help mark the line would get
        // a sliver of width, and a button after it would sit beyond the panel's edge.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("Autodesk ReCap not found -- using NIRPO's built-in writer.");
        ImGui::PopTextWrapPos();
        if (ImGui::SmallButton("Locate decap.exe..."))
            tolm::beginFileDialog(st.decapDialog, tolm::openDialogSpec(tolm::OpenDialog::cloudFile));
    }
    // The pick is stored only if it is accepted as an indexer; otherwise the previous choice
    // stands.
    if (tolm::drawFileDialog(st.decapDialog) && !st.decapDialog.result.empty() &&
        recap::acceptableIndexer(st.decapDialog.result[0]))
        st.decapPath = st.decapDialog.result[0];
    if (rx.busy.load()) {
        // Shows activity, not progress: the bar fills once every four seconds, so at 6 s it stands
        // at 1.5 mod 1 = 0.5.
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
