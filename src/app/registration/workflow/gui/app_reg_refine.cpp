// Multiway refinement of every cloud that has an accepted neighbour, and the pump that lands
// it: one undo group, the fixed and the locked clouds stay, and a cloud moved, closed or
// reloaded while the job ran refuses the whole result.
#include <cmath>
#include <cstdio>

#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "registration/workflow/reg_passes.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "project/settings_copies.h"
#include "registration/adjust/gui/refine.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

// Copies the points, pose and accepted neighbours of the clouds out to a job, and later multiplies
// the corrections it returns onto the clouds' poses. The start leaves the staying cloud, the start
// poses and weak references to the loads in RefineState, in the order of the job's input; the pump
// matches them by index with the ids of the outcome. The job's running flag blocks a second start,
// and its done flag tells the pump that there is something to land.
void tolm::startMultiwayRefinement(RefineState& rs, RegRunLink& rl, AppServices& sv) {
    auto& refineJob = rs.refineJob;
    auto& refineStaying = rs.refineStaying;
    auto& refineStartTransforms = rs.refineStartTransforms;
    auto& refineStartLoads = rs.refineStartLoads;
    auto& refineNote = rs.refineNote;
    auto& acceptedNeighbours = rl.acceptedNeighbours;
    auto& regFixedCloud = rl.regFixedCloud;
    auto& reg = rl.reg;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    const auto& cloudStationWorld = sv.cloudStationWorld;
    if (refineJob.running.load()) return;
    refineJob.join();
    auto in = std::make_shared<std::vector<tolm::MwIn>>();
    std::vector<glm::dmat4> transforms;
    std::vector<std::weak_ptr<tolm::LoadedOctree>> loads;
    for (CloudSlot& s : clouds) {
        if (!s.cloud || s.cloud->points.empty()) continue;
        std::vector<uint64_t> nb = acceptedNeighbours(s.id);
        if (nb.empty()) continue;
        tolm::MwIn m;
        m.id = s.id;
        std::vector<tolm::LoadedOctree*> lifted;
        // A cloud without held points is copied on the spot, between this call and the rehide
        // below; an early exit added between the two would leave its filters lifted.
        tolm::liftPointFilters(lifted, s.cloud.get());
        // Every point of the cloud's folder: a reduced view's is read on the job's thread.
        auto copy = [](const tolm::LoadedOctree& c, std::vector<float>& xyz) {
            xyz.reserve(3 * c.points.size());
            for (const auto& p : c.points) xyz.insert(xyz.end(), {p.x, p.y, p.z});
        };
        if (std::shared_ptr<tolm::LoadedOctree> held = tolm::heldPointsOf(*s.cloud))
            m.gather = [held, copy](std::vector<float>& xyz) { copy(*tolm::wholeCloudOrView(held), xyz); };
        else
            copy(*s.cloud, m.points);
        for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
        // A locked cloud stays, as the fixed cloud does.
        m.fixed = s.id == regFixedCloud || s.pose.transformLocked;
        m.neighbours = std::move(nb);
        double st[3];
        if (cloudStationWorld(s, st)) m.station = glm::dvec3(st[0], st[1], st[2]);
        in->push_back(std::move(m));
        transforms.push_back(s.transform);
        loads.push_back(s.cloud);
    }
    if (in->size() < 2) {
        shared.setStatus("Multiway refinement: fewer than two clouds with an accepted pair.");
        return;
    }
    // Pairs only tie clouds to each other, so with none fixed the whole set could drift together.
    // The first cloud gathered takes that part when the fixed cloud is not among them and none is
    // locked.
    if (std::none_of(in->begin(), in->end(), [](const tolm::MwIn& m) { return m.fixed; })) in->front().fixed = true;
    tolm::MultiwayOptions o;
    o.levelled = reg.engine == 0 && reg.levelled;
    o.rounds = std::clamp(reg.mwRounds, 1, 200);
    // Floored at 5 mm, so a zero setting still leaves a gate. The Huber width follows the floored
    // value: a gate of 0.02 gives 0.005, a setting of 0 gives 0.00125.
    o.gate = std::max(double(reg.mwGate), 0.005);
    o.huber = o.gate * 0.25;
    o.convergence = 1e-6;
    o.normalGate = 0.5;
    o.voxel = std::max(double(reg.mwVoxel), 0.005);
    // Clamped while still signed: a negative budget becomes 1000, where a direct cast would wrap
    // to a huge count.
    o.cap = uint64_t(std::clamp(reg.mwBudget, 1000, 2000000));
    refineStaying = regFixedCloud;
    refineStartTransforms = std::move(transforms);
    refineStartLoads = std::move(loads);
    std::string error;
    if (!refineJob.startMultiway(in, o, &error)) {
        refineNote = "Multiway refinement: " + error + ".";
        shared.setStatus(refineNote);
    }
}

// Lands a finished run, and returns at once while none is done. The check runs over all the ids
// before the first pose is touched, so a refusal leaves nothing half applied.
void tolm::regPump(RefineState& rs, RegRunLink& rl, AppServices& sv) {
    auto& refineJob = rs.refineJob;
    auto& refineNote = rs.refineNote;
    auto& refineStartLoads = rs.refineStartLoads;
    auto& refineStartTransforms = rs.refineStartTransforms;
    auto& refineStaying = rs.refineStaying;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& regPreSolvePoses = sv.regPreSolvePoses;
    auto& view = sv.view;
    auto& farOriginNotice = sv.farOriginNotice;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    if (!refineJob.done.load()) return;
    refineJob.join();
    // Lowered so that one outcome lands once.
    refineJob.done = false;
    const tolm::RefineOutcome out = std::move(refineJob.out);
    refineJob.out = tolm::RefineOutcome{};
    // A run of the Refine bundle window also fills its results, whichever way it ends.
    struct WindowRows {
        std::function<void(const tolm::RefineOutcome&)> landed;
        const tolm::RefineOutcome& out;
        // As a destructor it covers the early returns too, and runs after the note and the poses
        // are set. It has to be declared after out, which it refers to, so that it is destroyed
        // first.
        ~WindowRows() { landed(out); }
    } windowRows{[&](const tolm::RefineOutcome& o) { tolm::refineV1Landed(rs, rl, sv, o); }, out};
    const char* title = "Multiway refinement";
    if (!out.ok) {
        refineNote = std::string(title) + ": " + out.message + ".";
        shared.setStatus(refineNote);
        return;
    }
    // Every cloud must still be the load and the place the job started from.
    for (size_t i = 0; i < out.ids.size(); ++i) {
        const int k = cloudSlotById(out.ids[i]);
        if (k < 0) continue;  // closed: its correction is dropped
        const CloudSlot& s = clouds[size_t(k)];
        // The expired test is needed beside the comparison: a dropped load locks to null, which
        // would equal the null of an emptied slot. The transforms are compared exactly, so even a
        // tiny nudge counts as a move.
        const bool same = i < refineStartLoads.size() && !refineStartLoads[i].expired() &&
                          refineStartLoads[i].lock() == s.cloud && i < refineStartTransforms.size() &&
                          s.transform == refineStartTransforms[i];
        if (!same) {
            refineNote = std::string(title) +
                         ": a cloud of the bundle was moved, reloaded or closed while it ran -- nothing was changed; "
                         "run it again.";
            shared.setStatus(refineNote);
            return;
        }
    }
    clearResidualColouring();
    regPreSolvePoses.clear();
    tolm::beginUndoGroup(view.drawingUndo);
    int refined = 0;
    double worst = 0.0;
    std::string worstName = "-";
    for (size_t i = 0; i < out.ids.size() && i < out.corrections.size(); ++i) {
        const int k = cloudSlotById(out.ids[i]);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        CloudSlot& s = clouds[size_t(k)];
        // Recorded ahead of the skip below, so the staying and locked clouds are in the map too,
        // with the pose they keep.
        regPreSolvePoses[s.id] = s.transform;
        if (i < out.cloudRms.size() && out.cloudRms[i] > worst) {
            worst = out.cloudRms[i];
            worstName = s.name;
        }
        // The lock is read as it stands now, since the check above does not notice one set while
        // the job ran.
        if (s.id == refineStaying || s.pose.transformLocked) continue;
        const glm::dmat4 before = s.transform;
        // The correction multiplies from the left, so it acts in world axes: a shift of 0.01 in x
        // moves the cloud 1 cm along world x however it is turned.
        setCloudPoseFromMatrix(s, out.corrections[i] * before);
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, "multiway ICP");
        ++refined;
    }
    view.drawingUndo.undoGroup = 0;
    farOriginNotice.clear();
    char note[520];
    std::snprintf(note, sizeof note,
                  "%s: %d cloud%s refined in %d round%s; global RMSE %.4f -> %.4f m over %llu correspondences (%llu "
                  "before); worst cloud %s at %.4f m. One Ctrl+Z or Revert last solve puts them back.",
                  title, refined, refined == 1 ? "" : "s", out.rounds, out.rounds == 1 ? "" : "s", out.rmsBefore,
                  out.rmsAfter, static_cast<unsigned long long>(out.countAfter),
                  static_cast<unsigned long long>(out.countBefore), worstName.c_str(), worst);
    refineNote = note;
    shared.setStatus(refineNote);
}
