// The alignment queue behind Fine align and Coarse align: one pair after another on the App's
// alignment job, each pose applied the moment it is found (its bundle carried along), then the
// "Alignment" dialog keeps every move or puts every cloud back where it was before the run.
#include <algorithm>
#include <cstdio>

#include "cloudstore/point_filters.h"
#include "imgui.h"
#include "registration/workflow/align_summary.h"
#include "registration/workflow/gui/pairwise_state.h"
#include "registration/workflow/reg_passes.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

void App::queueAlignments(const std::vector<uint64_t>& moving, uint64_t reference, bool coarse) {
    if (alignQueue.empty() && alignInFlight.moving == 0) {
        alignRows.clear();
        alignBefore.clear();
    }
    for (uint64_t id : moving) alignQueue.push_back({id, reference, uint8_t(coarse ? 1 : 0)});
}

bool App::alignmentBusy() const { return !alignQueue.empty() || alignInFlight.moving != 0; }

namespace {

// A finished alignment lands: its pose applied (the bundle carried along) and linked, or why not.
void apLandResult(App& a) {
    if (a.alignInFlight.moving == 0 || !a.alignJob.resultReady.load()) return;
    App::AlignRow row;
    row.moving = a.alignInFlight.moving;
    row.reference = a.alignInFlight.target;
    row.result = a.alignJob.takeResult();
    const int km = a.cloudSlotById(row.moving), kr = a.cloudSlotById(row.reference);
    // The clouds are held by id and by the load they started from: a close or reload
    // in between moves nothing.
    const bool same = km >= 0 && kr >= 0 && a.clouds[size_t(km)].cloud && a.clouds[size_t(kr)].cloud &&
                      a.alignLoads[0].lock() == a.clouds[size_t(kr)].cloud &&
                      a.alignLoads[1].lock() == a.clouds[size_t(km)].cloud;
    if (!same && row.result.error.empty())
        row.result.error = "a cloud of the pair was reloaded or closed while it ran -- nothing was moved";
    if (same && row.result.error.empty() && row.result.ok) {
        App::CloudSlot& s = a.clouds[size_t(km)];
        const tolm::LoadedOctree& c = *s.cloud;
        const glm::dvec3 centre = glm::dvec3((c.boundsMin + c.boundsMax) * 0.5f);
        const glm::dmat4 before = s.transform;
        a.alignBefore.emplace(s.id, before);
        double delta[12];
        for (int i = 0; i < 9; ++i) delta[i] = row.result.rotation[size_t(i)];
        for (int i = 0; i < 3; ++i) delta[9 + i] = row.result.translation[size_t(i)];
        tolm::beginUndoGroup(a.view.drawingUndo);
        a.applyRegistrationDelta(km, delta);
        std::unordered_map<uint64_t, glm::dmat4> prev;
        row.lockedLeft = a.setCloudTransformWithBundle(km, row.reference, before, &prev, &row.carried, "bundle carried");
        a.view.drawingUndo.undoGroup = 0;
        for (const auto& [id, m] : prev) a.alignBefore.emplace(id, m);
        const App::CloudSlot& moved = a.clouds[size_t(km)];
        // The step as applied: the engine's own turn is only its last stage's (a coarse
        // align's fine ICP after its yaw search).
        const glm::dmat4 step = moved.transform * glm::inverse(before);
        row.moved = glm::length(glm::dvec3(step * glm::dvec4(centre, 1.0)) - centre);
        row.turned = tolm::rotationAngleDeg(step);
        App::BundleLink link;
        link.idA = row.reference;
        link.idB = row.moving;
        link.relative = glm::inverse(a.clouds[size_t(kr)].transform) * moved.transform;
        link.overlap = row.result.fitness;
        link.rmse = row.result.rmse;
        bool replaced = false;
        for (App::BundleLink& l : a.bundleLinks)
            if ((l.idA == link.idA && l.idB == link.idB) || (l.idA == link.idB && l.idB == link.idA)) {
                l = link;
                replaced = true;
            }
        if (!replaced) a.bundleLinks.push_back(link);
        a.flagBundleOf(row.reference);
        row.applied = true;
    }
    a.alignRows.push_back(std::move(row));
    a.alignInFlight = App::AlignRequest();
    if (a.alignQueue.empty()) a.alignmentRunEnds();
}

// The next pairs of the queue, until one starts (those that cannot are rows saying why).
void apStartNext(App& a) {
    while (a.alignInFlight.moving == 0 && !a.alignQueue.empty()) {
        const App::AlignRequest e = a.alignQueue.front();
        a.alignQueue.erase(a.alignQueue.begin());
        App::AlignRow row;
        row.moving = e.moving;
        row.reference = e.target;
        const int km = a.cloudSlotById(e.moving), kr = a.cloudSlotById(e.target);
        if (km < 0 || kr < 0 || !a.clouds[size_t(km)].cloud || !a.clouds[size_t(kr)].cloud) {
            row.result.error = "cloud no longer open";
        } else if (a.clouds[size_t(km)].pose.transformLocked) {
            row.result.error = "locked -- unlock it first";
        } else {
            tolm::RegParams p = a.pairwise->pairRegParams;
            const bool coarse = e.coarse != 0;
            p.coarse = coarse;
            p.fine = true;
            p.levelledIcp = !coarse;
            p.capture = coarse ? (a.reg.captureRange > 0.0f ? a.reg.captureRange : 2.0) : 0.5;
            p.yawSearchDeg = coarse ? a.reg.yawSearch : 5.0;
            p.matchVoxel = !coarse && a.reg.captureRange > 0.0f ? a.reg.captureRange / 3.0 : 0.0;
            p.maxTurnDeg = a.reg.maxTurn;
            p.icpIterations = a.reg.icp;
            p.globalSearch = coarse;
            double st[3];
            p.hasStationRef = a.cloudStationWorld(a.clouds[size_t(kr)], st);
            if (p.hasStationRef) p.stationRef = glm::dvec3(st[0], st[1], st[2]);
            p.hasStationSrc = a.cloudStationWorld(a.clouds[size_t(km)], st);
            if (p.hasStationSrc) p.stationSrc = glm::dvec3(st[0], st[1], st[2]);
            std::vector<tolm::LoadedOctree*> lifted;
            tolm::liftPointFilters(lifted, a.clouds[size_t(kr)].cloud.get());
            if (a.clouds[size_t(km)].cloud != a.clouds[size_t(kr)].cloud)
                tolm::liftPointFilters(lifted, a.clouds[size_t(km)].cloud.get());
            const bool started = a.alignJob.start(*a.clouds[size_t(kr)].cloud, *a.clouds[size_t(km)].cloud, p);
            for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
            if (started) {
                a.alignInFlight = e;
                a.alignLoads[0] = a.clouds[size_t(kr)].cloud;
                a.alignLoads[1] = a.clouds[size_t(km)].cloud;
                break;
            }
            row.result.error = "could not start";
        }
        a.alignRows.push_back(std::move(row));
    }
}

}  // namespace

void App::alignmentPump() {
    alignJob.takeLog();
    apLandResult(*this);
    alignJob.joinIfDone();
    apStartNext(*this);
    if (alignInFlight.moving == 0 && alignQueue.empty() && !alignRows.empty() && !alignShown) alignmentRunEnds();
    if (alignInFlight.moving != 0) {
        const size_t done = alignRows.size(), all = alignRows.size() + alignQueue.size() + 1;
        const float p = (float(done) + std::clamp(alignJob.progress.load(), 0.0f, 1.0f)) / float(all);
        const char* a = cloudNameById(alignInFlight.moving);
        const char* b = cloudNameById(alignInFlight.target);
        char text[240];
        std::snprintf(text, sizeof text, "%s onto %s  (%zu of %zu)", a ? a : "?", b ? b : "?", done + 1, all);
        overlayRows.push_back({alignInFlight.coarse ? "Coarse align" : "Fine align", p, text});
    }
}

void App::drawAlignmentDialog() {
    const char* kTitle = "Alignment##alignres";
    if (alignDialogAsk) {
        alignDialogAsk = false;
        alignShown = true;
        ImGui::OpenPopup(kTitle);
    }
    tolm::centreNextWindow(true);
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    auto nameOf = [&](uint64_t id) {
        const char* n = cloudNameById(id);
        return std::string(n ? n : "?");
    };
    if (alignRows.empty()) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const std::string refName = nameOf(alignRows[0].reference);
    int applied = 0;
    for (const AlignRow& row : alignRows) applied += row.applied;
    ImGui::Text(applied > 0 ? "Aligned to '%s'" : "Nothing aligned to '%s'", refName.c_str());
    const ImVec4 red(1.0f, 0.5f, 0.45f, 1.0f);
    if (ImGui::BeginTable("##alignres", 8, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Cloud", ImGuiTableColumnFlags_WidthStretch);
        for (const char* c : {"Result", "RMSE", "Overlap", "Margin", "Free space", "Moved", "Time"}) ImGui::TableSetupColumn(c);
        ImGui::TableHeadersRow();
        for (const AlignRow& row : alignRows) {
            const tolm::RegResult& r = row.result;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(nameOf(row.moving).c_str());
            ImGui::TableNextColumn();
            if (!r.error.empty())
                ImGui::TextColored(red, "%s", r.error.c_str());
            else if (!r.ok)
                ImGui::TextColored(red, "no pose");
            else if (r.confident)
                ImGui::TextColored(ImVec4(0.45f, 0.9f, 0.55f, 1.0f), "ok");
            else
                ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "LOW CONFIDENCE");
            if (!row.applied) continue;
            ImGui::TableNextColumn();
            ImGui::Text("%.4f m", r.rmse);
            ImGui::TableNextColumn();
            ImGui::Text("%.0f%%", r.fitness * 100.0);
            ImGui::TableNextColumn();
            ImGui::Text("%.2f", r.margin);
            ImGui::TableNextColumn();
            if (r.freeSpaceRef >= 0.0 && r.freeSpaceSrc >= 0.0) {
                if (pairFailsFreeSpace(row.reference, row.moving, r.freeSpaceRef, r.freeSpaceSrc)) {
                    ImGui::TextColored(red, "%.1f / %.1f%% WRONG?", r.freeSpaceRef * 100.0, r.freeSpaceSrc * 100.0);
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("The share of each scan's points where the other scanner saw empty space. "
                                          "Above the gate the pose puts walls where there are none -- a room turned, "
                                          "the room next door: Revert.");
                } else {
                    ImGui::Text("%.1f / %.1f%%", r.freeSpaceRef * 100.0, r.freeSpaceSrc * 100.0);
                }
            }
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(tolm::alignMovedText(row.moved, row.turned).c_str());
            ImGui::TableNextColumn();
            ImGui::Text("%.1f s", r.seconds);
        }
        ImGui::EndTable();
    }
    for (const std::string& line : alignmentSummary()) ImGui::TextDisabled("%s", line.c_str());
    const bool enter = !ImGui::IsWindowAppearing() && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                                       ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
    // A run that moved nothing has nothing to keep or put back: one button closes it.
    const bool moved = applied > 0;
    if (tolm::colourButton(moved ? "Keep##alignkeep" : "Close##alignkeep", tolm::kUiTeal, ImVec2(160, 0)) || enter) {
        alignRows.clear();
        alignBefore.clear();
        alignShown = false;
        ImGui::CloseCurrentPopup();
    }
    if (moved) {
        ImGui::SameLine();
        if (ImGui::Button("Revert##alignrevert", ImVec2(160, 0))) {
            revertAlignments();
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

tolm::AlignTally App::alignmentTally() const {
    tolm::AlignTally t;
    for (const AlignRow& row : alignRows) {
        t.applied += row.applied;
        t.carried += int(row.carried.size());
        t.locked += row.lockedLeft;
    }
    return t;
}

std::vector<std::string> App::alignmentSummary() const {
    const char* ref = alignRows.empty() ? nullptr : cloudNameById(alignRows[0].reference);
    return tolm::alignSummaryLines(alignmentTally(), ref ? ref : "?");
}

// The outcome reaches the status line once, when the dialog is first asked for: the line would
// otherwise still show what was set before the run.
void App::alignmentRunEnds() {
    if (!alignDialogAsk) {
        const char* ref = alignRows.empty() ? nullptr : cloudNameById(alignRows[0].reference);
        shared.setStatus(tolm::alignStatusLine(alignmentTally(), int(alignRows.size()), ref ? ref : "?"));
    }
    alignDialogAsk = true;
}

void App::revertAlignments() {
    tolm::beginUndoGroup(view.drawingUndo);
    for (const AlignRow& row : alignRows) {
        if (!row.applied) continue;
        std::vector<uint64_t> ids{row.moving};
        ids.insert(ids.end(), row.carried.begin(), row.carried.end());
        for (uint64_t id : ids) {
            const int k = cloudSlotById(id);
            const auto it = alignBefore.find(id);
            if (k < 0 || !clouds[size_t(k)].cloud || it == alignBefore.end()) continue;
            const glm::dmat4 before = clouds[size_t(k)].transform;
            setCloudPoseFromMatrix(clouds[size_t(k)], it->second);
            retransformCloud(k, false);
            pushCloudTransformUndo(k, before, "alignment revert");
        }
        bundleLinks.erase(std::remove_if(bundleLinks.begin(), bundleLinks.end(),
                                         [&](const BundleLink& l) {
                                             return (l.idA == row.moving && l.idB == row.reference) ||
                                                    (l.idA == row.reference && l.idB == row.moving);
                                         }),
                          bundleLinks.end());
    }
    view.drawingUndo.undoGroup = 0;
    alignRows.clear();
    alignBefore.clear();
    alignShown = false;
    shared.setStatus("Alignment reverted.");
}
