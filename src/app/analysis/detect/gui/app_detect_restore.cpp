// Restore to their scans: selected points of a detection's new cloud go back into the scans
// they were taken out of, found by their saved positions on the scans' delete (and redo)
// stacks within 2 mm, and leave the new cloud as one delete.
#include <algorithm>
#include <cstdio>
#include <map>
#include <shared_mutex>

#include "analysis/detect/gui/detection.h"
#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

// Takes the selected, visible points of the active cloud and pairs them by position with the
// delete and redo stacks that the view keeps for each other open scan. Selected points are hashed
// into small cells first, then each scan's stashed positions are run against that hash and the
// best pairing is kept per point. Pairs are sorted so that one stashed point serves one selected
// point; delete-stack pairs are restored in their scans, redo-stack pairs are only counted, and
// both kinds then leave the active cloud in a single delete. The status text reports each outcome,
// including points left selected.
void tolm::movRestoreToScans(AppServices& sv) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    SpectatorView& view = sv.view;
    const int activeCloud = sv.activeCloud;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    if (!sv.hasCurrentCloud() || !sv.cloudJobsIdle()) return;
    CloudSlot& active = clouds[size_t(activeCloud)];
    tolm::LoadedOctree& A = *active.cloud;
    std::vector<uint32_t> sel;
    std::vector<float> xyz;
    size_t selected = 0;
    {
        std::shared_lock<std::shared_mutex> lk(A.positionsLock.mutex);
        std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
        const auto& flags = shared.pointFlags.items;
        // The flags can be shorter or longer than the points, so only the indices both have are
        // read.
        const size_t n = std::min(A.points.size(), flags.size());
        for (size_t k = 0; k < n; ++k) {
            if (!flags[k] || tolm::pointHidden(A.points[k])) continue;
            sel.push_back(uint32_t(k));
            // From here on a selected point is known by its ordinal s: sel[s] is its index in the
            // cloud and xyz[3s..3s+2] its position, copied so that the matching below needs
            // neither lock.
            xyz.insert(xyz.end(), {A.points[k].x, A.points[k].y, A.points[k].z});
        }
    }
    selected = sel.size();
    if (selected == 0) {
        shared.setStatus("Restore to their scans: select points of the moving cloud first.");
        return;
    }
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
    cells.max_load_factor(1.0f);
    cells.reserve(selected);
    for (uint32_t s = 0; s < selected; ++s)
        cells[tolm::restoreCellKey(xyz[size_t(s) * 3], xyz[size_t(s) * 3 + 1], xyz[size_t(s) * 3 + 2])].push_back(s);
    std::vector<tolm::RestoreMatch> matches(selected);
    int stashedScans = 0;
    for (size_t i = 0; i < clouds.size(); ++i) {
        if (int(i) == activeCloud || !clouds[i].cloud) continue;
        // The stash is looked up by cloud id, because a slot number only tells where a cloud
        // stands in the list. A scan without an entry has nothing to give back.
        const auto rec = view.editStash.find(clouds[i].id);
        if (rec == view.editStash.end()) continue;
        const tolm::HideStack& del = rec->second.del;
        const tolm::HideStack& redo = rec->second.deleteRedo;
        if (del.idx.empty() && redo.idx.empty() && del.folder.places.empty() && redo.folder.places.empty()) continue;
        // Counts scans that hold something to restore, whether or not anything matches; the
        // message for an empty result depends on it.
        ++stashedScans;
        // Positions are relative to each cloud's own origin. With the scan's origin at x 105 and
        // the active cloud's at x 100 the offset is 5, so a stashed x of 1.0 in the scan is 6.0 in
        // the active cloud. The subtraction is done in doubles to keep millimetres at large
        // coordinates.
        const glm::dvec3 d = clouds[i].cloud->origin - A.origin;
        const double offset[3] = {d.x, d.y, d.z};
        tolm::matchStashEntries(cells, xyz, del.pos.data(), std::min<uint64_t>(del.idx.size(), del.pos.size() / 3), offset,
                      int32_t(i), 0, matches);
        tolm::matchStashEntries(cells, xyz, redo.pos.data(), std::min<uint64_t>(redo.idx.size(), redo.pos.size() / 3), offset,
                      int32_t(i), 1, matches);
        // The records of a reduced scan's folder taken beside its points, numbered after them.
        tolm::matchStashEntries(cells, xyz, del.folder.pos.data(), del.folder.size(), offset, int32_t(i), 0, matches,
                                std::min<uint64_t>(del.idx.size(), del.pos.size() / 3));
        tolm::matchStashEntries(cells, xyz, redo.folder.pos.data(), redo.folder.size(), offset, int32_t(i), 1, matches,
                                std::min<uint64_t>(redo.idx.size(), redo.pos.size() / 3));
    }
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < selected; ++s)
        if (matches[s].slot >= 0) order.push_back(s);
    // Puts all claims on the same stashed point next to each other, the smallest d2 first. The
    // loop below compares only neighbours, so it relies on this order: if two selected points
    // claim entry 7 of one stack, the nearer one is taken and the other stays selected.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const tolm::RestoreMatch &x = matches[a], &y = matches[b];
        if (x.slot != y.slot) return x.slot < y.slot;
        if (x.stack != y.stack) return x.stack < y.stack;
        if (x.entry != y.entry) return x.entry < y.entry;
        return x.d2 < y.d2;
    });
    std::vector<uint32_t> taken;
    std::map<int32_t, std::vector<uint64_t>> entriesOf;
    size_t alreadyBack = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const tolm::RestoreMatch& m = matches[order[k]];
        if (k > 0) {
            const tolm::RestoreMatch& p = matches[order[k - 1]];
            if (p.slot == m.slot && p.stack == m.stack && p.entry == m.entry) continue;  // one stashed point, one restore
        }
        taken.push_back(sel[order[k]]);
        // Stack 0 is the delete stack, whose entries must be put back. An entry on the redo stack
        // belongs to a delete that was undone, so its point is in the scan already and only the
        // copy here has to go.
        if (m.stack == 0)
            entriesOf[m.slot].push_back(m.entry);
        else
            ++alreadyBack;
    }
    size_t restored = 0, scans = 0;
    // One call per scan with all its entries in ascending order, so that entry numbers are not
    // shifted between separate restores.
    for (auto& [slot, entries] : entriesOf) {
        std::sort(entries.begin(), entries.end());
        CloudSlot& s = clouds[size_t(slot)];
        const size_t n = view.restoreDeletedPoints(*s.cloud, s.id, entries);
        if (n == 0) continue;
        restored += n;
        ++scans;
        // Points that come back must again obey the filters set on their scan.
        if (s.cloud->horizontalFilter || s.cloud->confidenceThreshold > 0.0f) reapplyPointFilters(slot);
    }
    if (!taken.empty()) {
        // Pairs were ordered by scan and entry, so the cloud indices are put in ascending order
        // before the delete.
        std::sort(taken.begin(), taken.end());
        view.deleteIndices(shared, A, active.id, true, taken);
        std::lock_guard<tolm::RankedMutex> g(shared.pointFlags.mutex);
        auto& flags = shared.pointFlags.items;
        // Only the points that left lose their selection; unmatched ones keep it, and the stored
        // count is set to their number. The revision goes up after the flags have changed.
        for (uint32_t k : taken)
            if (k < flags.size()) flags[k] = 0;
        shared.selectedPointCount.store(int32_t(selected - taken.size()));
        shared.pointFlags.revision.fetch_add(1);
    }
    char text[700];
    if (taken.empty()) {
        std::snprintf(text, sizeof text,
                      "Restore to their scans: none of the %zu selected points matches a point the detection took out of "
                      "an open scan (%s) -- nothing was changed.",
                      selected,
                      stashedScans > 0 ? "the scans were saved, reloaded or moved since" : "no open scan holds deleted points any more");
        shared.setStatus(text);
        return;
    }
    std::string s;
    std::snprintf(text, sizeof text, "Restore to their scans: %zu point%s back in %zu scan%s", restored,
                  restored == 1 ? "" : "s", scans, scans == 1 ? "" : "s");
    s = text;
    if (alreadyBack > 0) s += "; " + std::to_string(alreadyBack) + " already back in their scans";
    s += " -- taken out of the moving cloud as one delete.";
    const size_t U = selected - taken.size();
    if (U > 0)
        s += " " + std::to_string(U) + " selected point" + (U == 1 ? "" : "s") +
             " matched no point taken out of an open scan (saved, reloaded or moved since) and stay" + (U == 1 ? "s" : "") +
             " selected.";
    s += " Save the scans and the moving cloud to keep it (File > Save project asks).";
    if (s.size() > 699) s.resize(699);
    shared.setStatus(s);
}
