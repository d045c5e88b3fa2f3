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
#include "registration/workflow/gui/alignment.h"
#include "cloudstore/cloud_bundles.h"
#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

// Runs a queue of pair alignments in the background and lets the user keep or undo the whole run.
// Requests wait in alignQueue, and alignmentPump, meant to be called again and again, lands a
// finished result and then starts the next pair. A nonzero alignInFlight.moving marks the pair
// being worked on, so one pair runs at a time. Outcomes gather in alignRows and starting poses in
// alignBefore until the queue is empty, when alignmentRunEnds asks for the dialog. Keeping the run
// just forgets both lists, while revertAlignments puts the poses in alignBefore back first.
void tolm::queueAlignments(PairwiseState& pw, const std::vector<uint64_t>& moving, uint64_t reference, bool coarse) {
    auto& alignQueue = pw.alignQueue;
    auto& alignInFlight = pw.alignInFlight;
    auto& alignRows = pw.alignRows;
    auto& alignBefore = pw.alignBefore;
    // Only an idle queue begins a new run. Pairs added while others wait or run join that run, so
    // its rows and starting poses must survive for one Revert to cover them together.
    if (alignQueue.empty() && alignInFlight.moving == 0) {
        alignRows.clear();
        alignBefore.clear();
    }
    for (uint64_t id : moving) alignQueue.push_back({id, reference, uint8_t(coarse ? 1 : 0)});
}

// Cloud id 0 stands for "no pair in flight". This turns false once the last result has landed,
// even though the dialog may still be waiting for an answer.
bool tolm::alignmentBusy(const PairwiseState& pw) { return !pw.alignQueue.empty() || pw.alignInFlight.moving != 0; }

namespace {

// A finished alignment lands: its pose applied (the bundle carried along) and linked, or why not.
void apLandResult(tolm::PairwiseState& pw, tolm::AppServices& sv) {
    // Polls without blocking: until the job has a result the pair stays in flight and nothing
    // changes.
    if (pw.alignInFlight.moving == 0 || !pw.alignJob.resultReady.load()) return;
    tolm::AlignRow row;
    row.moving = pw.alignInFlight.moving;
    row.reference = pw.alignInFlight.target;
    row.result = pw.alignJob.takeResult();
    const int km = sv.cloudSlotById(row.moving), kr = sv.cloudSlotById(row.reference);
    // The clouds are held by id and by the load they started from: a close or reload
    // in between moves nothing.
    const bool same = km >= 0 && kr >= 0 && sv.clouds[size_t(km)].cloud && sv.clouds[size_t(kr)].cloud &&
                      pw.alignLoads[0].lock() == sv.clouds[size_t(kr)].cloud &&
                      pw.alignLoads[1].lock() == sv.clouds[size_t(km)].cloud;
    // An error the job reported itself is kept; the reload message only fills an empty one.
    if (!same && row.result.error.empty())
        row.result.error = "a cloud of the pair was reloaded or closed while it ran -- nothing was moved";
    if (same && row.result.error.empty() && row.result.ok) {
        tolm::CloudSlot& s = sv.clouds[size_t(km)];
        const tolm::LoadedOctree& c = *s.cloud;
        // Taken before the pose changes, in the coordinates that step below maps from, so the two
        // can be compared for the distance moved.
        const glm::dvec3 centre = glm::dvec3((c.boundsMin + c.boundsMax) * 0.5f);
        const glm::dmat4 before = s.transform;
        // emplace leaves an existing entry alone, so a cloud aligned twice in one run keeps the
        // pose from before its first move, which is where Revert must put it.
        pw.alignBefore.emplace(s.id, before);
        double delta[12];
        // The delta is packed as nine rotation values followed by three translation values at
        // indices 9 to 11.
        for (int i = 0; i < 9; ++i) delta[i] = row.result.rotation[size_t(i)];
        for (int i = 0; i < 3; ++i) delta[9 + i] = row.result.translation[size_t(i)];
        // The aligned cloud and the bundle it carries share one undo group, closed by setting
        // undoGroup back to 0, so that a single undo takes the whole move back.
        tolm::beginUndoGroup(sv.view.drawingUndo);
        sv.applyRegistrationDelta(km, delta);
        std::unordered_map<uint64_t, glm::dmat4> prev;
        // The old pose is passed from the copy made ahead of the delta. The call also fills prev
        // with earlier poses by cloud id, and the row with the carried ids and what was left
        // behind locked.
        row.lockedLeft = sv.setCloudTransformWithBundle(km, row.reference, before, &prev, &row.carried, "bundle carried", false);
        sv.view.drawingUndo.undoGroup = 0;
        // Carried clouds need their starting poses too, or Revert would skip them. As above, a
        // pose saved by an earlier pair wins.
        for (const auto& [id, m] : prev) pw.alignBefore.emplace(id, m);
        const tolm::CloudSlot& moved = sv.clouds[size_t(km)];
        // The step as applied: the engine's own turn is only its last stage's (a coarse
        // align's fine ICP after its yaw search).
        const glm::dmat4 step = moved.transform * glm::inverse(before);
        // Measured at the cloud's centre because the step's translation alone misleads: a cloud
        // centred at x = 100 m and turned 90 degrees about its own centre has a translation of
        // about 141 m, yet has moved 0 m.
        row.moved = glm::length(glm::dvec3(step * glm::dvec4(centre, 1.0)) - centre);
        row.turned = tolm::rotationAngleDeg(step);
        tolm::CloudLink link;
        link.idA = row.reference;
        link.idB = row.moving;
        // The moved cloud's pose seen from the reference, so it stays the same when both are later
        // moved together. With plain shifts, a reference at x = 10 and a cloud at x = 13 give 3.
        link.relative = glm::inverse(sv.clouds[size_t(kr)].transform) * moved.transform;
        link.overlap = row.result.fitness;
        link.rmse = row.result.rmse;
        bool replaced = false;
        // A pair holds one link whichever way round it was stored. The whole link is overwritten,
        // ids included, because relative only makes sense with idA as the reference.
        for (tolm::CloudLink& l : sv.bundleLinks)
            if ((l.idA == link.idA && l.idB == link.idB) || (l.idA == link.idB && l.idB == link.idA)) {
                l = link;
                replaced = true;
            }
        if (!replaced) sv.bundleLinks.push_back(link);
        sv.flagBundleOf(row.reference);
        // Set only once the pose and link are in place; the tally, the dialog's figures and Revert
        // go by this flag.
        row.applied = true;
    }
    pw.alignRows.push_back(std::move(row));
    // Back to moving = 0, without which apStartNext would never start another pair.
    pw.alignInFlight = tolm::AlignRequest();
    if (pw.alignQueue.empty()) tolm::alignmentRunEnds(pw, sv);
}

// The next pairs of the queue, until one starts (those that cannot are rows saying why).
void apStartNext(tolm::PairwiseState& pw, tolm::RegRunLink& rl, tolm::AppServices& sv) {
    // A pair that cannot start costs no extra pump: its row is written and the next is tried,
    // until one starts or the queue is empty.
    while (pw.alignInFlight.moving == 0 && !pw.alignQueue.empty()) {
        // Copied, not referenced, since the erase on the next line destroys the front element.
        const tolm::AlignRequest e = pw.alignQueue.front();
        pw.alignQueue.erase(pw.alignQueue.begin());
        tolm::AlignRow row;
        row.moving = e.moving;
        row.reference = e.target;
        const int km = sv.cloudSlotById(e.moving), kr = sv.cloudSlotById(e.target);
        if (km < 0 || kr < 0 || !sv.clouds[size_t(km)].cloud || !sv.clouds[size_t(kr)].cloud) {
            row.result.error = "cloud no longer open";
        } else if (sv.clouds[size_t(km)].pose.transformLocked) {
            // Only the moving cloud's lock matters here; a locked reference is fine because it
            // stays put.
            row.result.error = "locked -- unlock it first";
        } else {
            // A fresh copy for each pair, with the run settings read at its start, so a setting
            // changed during a run takes effect from the next pair on.
            tolm::RegParams p = pw.pairRegParams;
            const bool coarse = e.coarse != 0;
            p.coarse = coarse;
            p.fine = true;
            p.levelledIcp = !coarse;
            // A coarse align uses the set capture range, or 2.0 where that is zero; a fine one
            // stays at 0.5 whatever is set.
            p.capture = coarse ? (rl.reg.captureRange > 0.0f ? rl.reg.captureRange : 2.0) : 0.5;
            p.yawSearchDeg = coarse ? rl.reg.yawSearch : 5.0;
            // For a fine align the capture range sets the matching voxel instead: 0.6 gives 0.2. A
            // coarse align, or a range of zero, passes 0.
            p.matchVoxel = !coarse && rl.reg.captureRange > 0.0f ? rl.reg.captureRange / 3.0 : 0.0;
            p.maxTurnDeg = rl.reg.maxTurn;
            p.icpIterations = rl.reg.icp;
            p.globalSearch = coarse;
            double st[3];
            // st is shared by both station lookups, so the reference's values are copied out
            // before the second call overwrites them.
            p.hasStationRef = sv.cloudStationWorld(sv.clouds[size_t(kr)], st);
            if (p.hasStationRef) p.stationRef = glm::dvec3(st[0], st[1], st[2]);
            p.hasStationSrc = sv.cloudStationWorld(sv.clouds[size_t(km)], st);
            if (p.hasStationSrc) p.stationSrc = glm::dvec3(st[0], st[1], st[2]);
            std::vector<tolm::LoadedOctree*> lifted;
            // The filters are lifted just around start() and put back whether or not it succeeded,
            // so the views keep their hidden points hidden.
            tolm::liftPointFilters(lifted, sv.clouds[size_t(kr)].cloud.get());
            // Two slots can share one loaded cloud, which must not be lifted twice.
            if (sv.clouds[size_t(km)].cloud != sv.clouds[size_t(kr)].cloud)
                tolm::liftPointFilters(lifted, sv.clouds[size_t(km)].cloud.get());
            // The reference goes first and the moving cloud second; alignLoads keeps the same
            // order, and landing compares by it.
            const bool started = pw.alignJob.start(*sv.clouds[size_t(kr)].cloud, *sv.clouds[size_t(km)].cloud, p);
            for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
            if (started) {
                pw.alignInFlight = e;
                // Weak references: they let landing recognise the same load without keeping a
                // closed cloud in memory.
                pw.alignLoads[0] = sv.clouds[size_t(kr)].cloud;
                pw.alignLoads[1] = sv.clouds[size_t(km)].cloud;
                break;
            }
            row.result.error = "could not start";
        }
        // Reached only by pairs that did not start. A started pair gets its row when its result
        // lands.
        pw.alignRows.push_back(std::move(row));
    }
}

}  // namespace

// The order matters: landing frees the in-flight slot, the finished thread is joined, and only
// then can the job be started again, so one call can finish a pair and begin the next.
void tolm::alignmentPump(PairwiseState& pw, RegRunLink& rl, AppServices& sv) {
    auto& alignJob = pw.alignJob;
    auto& alignInFlight = pw.alignInFlight;
    auto& alignQueue = pw.alignQueue;
    auto& alignRows = pw.alignRows;
    auto& alignShown = pw.alignShown;
    auto& overlayRows = sv.progressRows;
    const auto& cloudNameById = sv.cloudNameById;
    alignJob.takeLog();
    apLandResult(pw, sv);
    alignJob.joinIfDone();
    apStartNext(pw, rl, sv);
    // Catches a queue whose last pairs could not start, since no landing follows to end the run.
    // alignShown keeps it from asking again while the dialog is up.
    if (alignInFlight.moving == 0 && alignQueue.empty() && !alignRows.empty() && !alignShown) tolm::alignmentRunEnds(pw, sv);
    if (alignInFlight.moving != 0) {
        // The extra 1 is the pair in flight. With 2 rows done, 3 waiting and this one half way,
        // the bar shows 2.5 / 6, about 42%, and the text says 3 of 6.
        const size_t done = alignRows.size(), all = alignRows.size() + alignQueue.size() + 1;
        const float p = (float(done) + std::clamp(alignJob.progress.load(), 0.0f, 1.0f)) / float(all);
        const char* a = cloudNameById(alignInFlight.moving);
        const char* b = cloudNameById(alignInFlight.target);
        char text[240];
        std::snprintf(text, sizeof text, "%s onto %s  (%zu of %zu)", a ? a : "?", b ? b : "?", done + 1, all);
        overlayRows.push_back({alignInFlight.coarse ? "Coarse align" : "Fine align", p, text});
    }
}

void tolm::drawAlignmentDialog(PairwiseState& pw, AppServices& sv) {
    auto& alignDialogAsk = pw.alignDialogAsk;
    auto& alignShown = pw.alignShown;
    auto& alignRows = pw.alignRows;
    auto& alignBefore = pw.alignBefore;
    const auto& cloudNameById = sv.cloudNameById;
    const auto& pairFailsFreeSpace = sv.pairFailsFreeSpace;
    const char* kTitle = "Alignment##alignres";
    // The request is used up once, since opening the popup on each frame would bring it back after
    // it was closed.
    if (alignDialogAsk) {
        alignDialogAsk = false;
        alignShown = true;
        ImGui::OpenPopup(kTitle);
    }
    tolm::centreNextWindow(true);
    // ImGui wants EndPopup only after a Begin that returned true, so each way out below this line
    // calls it.
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    auto nameOf = [&](uint64_t id) {
        const char* n = cloudNameById(id);
        return std::string(n ? n : "?");
    };
    // The rows can be cleared while the popup is open, as when a new run is queued; reading
    // alignRows[0] below would then be out of range.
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
            // A row that moved nothing leaves its remaining cells blank, as its figures describe
            // no applied pose.
            if (!row.applied) continue;
            ImGui::TableNextColumn();
            ImGui::Text("%.4f m", r.rmse);
            ImGui::TableNextColumn();
            ImGui::Text("%.0f%%", r.fitness * 100.0);
            ImGui::TableNextColumn();
            ImGui::Text("%.2f", r.margin);
            ImGui::TableNextColumn();
            // A negative share on either side leaves the cell blank. The gate is given fractions,
            // while the text shows per cent: 0.034 reads 3.4%.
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
    for (const std::string& line : tolm::alignmentSummary(pw, sv)) ImGui::TextDisabled("%s", line.c_str());
    // Enter is ignored on the frame the dialog appears, so a key press meant for what came before
    // cannot accept the run unseen. Key repeat is off for the same reason.
    const bool enter = !ImGui::IsWindowAppearing() && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                                       ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
    // A run that moved nothing has nothing to keep or put back: one button closes it.
    const bool moved = applied > 0;
    // The poses were applied as they landed, so keeping them only means dropping the means to
    // revert.
    if (tolm::colourButton(moved ? "Keep##alignkeep" : "Close##alignkeep", tolm::kUiTeal, ImVec2(160, 0)) || enter) {
        alignRows.clear();
        alignBefore.clear();
        alignShown = false;
        ImGui::CloseCurrentPopup();
    }
    if (moved) {
        ImGui::SameLine();
        if (ImGui::Button("Revert##alignrevert", ImVec2(160, 0))) {
            tolm::revertAlignments(pw, sv);
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// Sums over rows, not over distinct clouds: one carried by two alignments counts twice.
tolm::AlignTally tolm::alignmentTally(const PairwiseState& pw) {
    auto& alignRows = pw.alignRows;
    tolm::AlignTally t;
    for (const AlignRow& row : alignRows) {
        t.applied += row.applied;
        t.carried += int(row.carried.size());
        t.locked += row.lockedLeft;
    }
    return t;
}

std::vector<std::string> tolm::alignmentSummary(PairwiseState& pw, AppServices& sv) {
    auto& alignRows = pw.alignRows;
    const auto& cloudNameById = sv.cloudNameById;
    const char* ref = alignRows.empty() ? nullptr : cloudNameById(alignRows[0].reference);
    return tolm::alignSummaryLines(tolm::alignmentTally(pw), ref ? ref : "?");
}

// The outcome reaches the status line once, when the dialog is first asked for: the line would
// otherwise still show what was set before the run.
void tolm::alignmentRunEnds(PairwiseState& pw, AppServices& sv) {
    auto& alignDialogAsk = pw.alignDialogAsk;
    auto& alignRows = pw.alignRows;
    auto& shared = sv.shared;
    const auto& cloudNameById = sv.cloudNameById;
    // The request stays set until the dialog is drawn, so a second call in the same pump, after
    // landing has already ended the run, does not write the status again.
    if (!alignDialogAsk) {
        const char* ref = alignRows.empty() ? nullptr : cloudNameById(alignRows[0].reference);
        shared.setStatus(tolm::alignStatusLine(tolm::alignmentTally(pw), int(alignRows.size()), ref ? ref : "?"));
    }
    alignDialogAsk = true;
}

// Puts back each applied row's cloud and the clouds it carried, and drops the links the run made.
// The changes form one undo group, so the revert can itself be undone.
void tolm::revertAlignments(PairwiseState& pw, AppServices& sv) {
    using BundleLink = CloudLink;
    auto& alignRows = pw.alignRows;
    auto& alignBefore = pw.alignBefore;
    auto& alignShown = pw.alignShown;
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    auto& shared = sv.shared;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    tolm::beginUndoGroup(view.drawingUndo);
    for (const AlignRow& row : alignRows) {
        if (!row.applied) continue;
        std::vector<uint64_t> ids{row.moving};
        ids.insert(ids.end(), row.carried.begin(), row.carried.end());
        for (uint64_t id : ids) {
            const int k = cloudSlotById(id);
            // This holds the pose from before the run's first move of that cloud, so the order of
            // the rows does not matter, and a cloud found in two rows ends at the same place.
            const auto it = alignBefore.find(id);
            // A cloud closed since the run is passed over, and the others still go back.
            if (k < 0 || !clouds[size_t(k)].cloud || it == alignBefore.end()) continue;
            const glm::dmat4 before = clouds[size_t(k)].transform;
            setCloudPoseFromMatrix(clouds[size_t(k)], it->second);
            retransformCloud(k, false);
            pushCloudTransformUndo(k, before, "alignment revert");
        }
        // The link described the pose just taken away, so it goes too, matched in both directions
        // as when it was stored.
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
