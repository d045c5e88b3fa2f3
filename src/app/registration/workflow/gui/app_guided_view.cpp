// What the user sees of a guided run: the pair alone, side A in Jet and side B in Hot at half
// opacity, framed from above; horizontal points out of the view; a pose applied to the moving
// side; a pair without a match set side by side; the residual paint. Every look the run
// changes is saved first and put back at its end.
#include <algorithm>
#include <cmath>

#include <glm/matrix.hpp>

#include "common/text.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "registration/workflow/gui/residuals.h"
#include "registration/workflow/gui/residuals_state.h"
#include "render/gui/spectator_view.h"
#include "render/view_camera.h"
#include "registration/workflow/gui/guided_run.h"
#include "shell/gui/cloud_slot.h"

namespace {

bool gvHolds(const tolm::GuidedSide& s, uint64_t id) { return std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end(); }

// A scan without intensity reads 0 in every point: the Jet and Hot ramps draw it dark blue and
// black on the dark background, so it keeps its own colours (grey where it has none).
bool gvHasIntensity(const tolm::LoadedOctree& c) {
    // Looks at roughly 4096 to 8191 points at most, spread evenly: 10,000 points give a step of 2.
    // Each is compared with point 0, so one constant intensity of any value counts as none. An
    // empty cloud never enters the loop, which keeps points[0] from being read.
    const size_t n = c.points.size(), step = std::max<size_t>(1, n / 4096);
    for (size_t i = step; i < n; i += step)
        if (c.points[i].intensity != c.points[0].intensity) return true;
    return false;
}

}  // namespace

// Makes A and B the current pair and clears what was found for the previous one. The order
// matters: the residual view and the provisional row are dealt with while guided still holds the
// old pair, and the new one is shown last.
void tolm::guidedSetPair(GuidedRunState& gs, AppServices& sv, const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, bool poseOnShow) {
    auto& guided = *gs.guided;
    if (guided.residualView) tolm::guidedResidualView(gs, sv, false);
    tolm::guidedDropProvisionalRow(gs, sv);
    guided.sideA = A;
    guided.sideB = B;
    guided.idA = idA;
    guided.idB = idB;
    guided.poseOnShow = poseOnShow;
    // Poses are relative to the pair they were found for. With the list empty, guidedApplyPose
    // returns false until new ones are filled in.
    guided.poses.clear();
    guided.poseIndex = 0;
    guided.posesSeen = 0;
    guided.searchTag.clear();
    tolm::guidedShowPair(gs, sv, true);
}

// Gives every loaded cloud one of three looks. Side A is tested first, so a cloud held by both
// sides is drawn as A. Clouds outside the pair are only hidden; their colouring and opacity stay
// as they were.
void tolm::guidedShowPair(GuidedRunState& gs, AppServices& sv, bool frame) {
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& syncCloudDrawList = sv.syncCloudDrawList;
    for (const CloudSlot& s : clouds) {
        if (!s.cloud) continue;
        // In the residual view the ramp is off for both sides, so intensity colouring does not
        // compete with the residual paint. The intensity test is then skipped too.
        const bool ramp = !guided.residualView && gvHasIntensity(*s.cloud);
        if (gvHolds(guided.sideA, s.id))
            tolm::guidedSetCloudLook(gs, sv, s.id, true, true, ramp, 0, 0.5f);
        else if (gvHolds(guided.sideB, s.id))
            tolm::guidedSetCloudLook(gs, sv, s.id, true, true, ramp, 4, 0.5f);
        else
            tolm::guidedSetCloudLook(gs, sv, s.id, false, false, false, 0, 0.0f);
    }
    syncCloudDrawList();
    // Framing must follow the loop, because guidedFrameView takes its box from the visibility
    // flags set there.
    if (frame) tolm::guidedFrameView(gs, sv);
}

// Changes one cloud's look and remembers the former one under its id. With setLook false only the
// visibility changes and the last three arguments are ignored. An id without a slot is passed
// over.
void tolm::guidedSetCloudLook(GuidedRunState& gs, AppServices& sv, uint64_t id, bool visible, bool setLook, bool colourOverride, uint32_t scale,
                             float opacity) {
    auto& guided = *gs.guided;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const int k = cloudSlotById(id);
    if (k < 0) return;
    // The active cloud's style lives in viewCloudStyle, every other cloud's in its own slot.
    // guidedRestoreLooks and guidedFrameView make the same choice and must stay in step with this
    // one.
    CloudStyle& st = k == activeCloud ? viewCloudStyle : clouds[size_t(k)].style;
    // Only the first change in a run is saved. Saving again on a later call would record the run's
    // own look, and the user's would be lost.
    if (!guided.savedLooks.count(id)) {
        GuidedSavedLook l;
        l.visible = st.visible;
        l.colouring = st.intensityColouring ? 1 : 0;
        // A negative scale is raised to 0 before the cast, since it would otherwise wrap to a huge
        // unsigned value.
        l.scale = uint32_t(std::max(0, st.intensityScale));
        l.opacity = st.opacity;
        l.mode = st.intensityColouring ? 2 : 0;
        guided.savedLooks[id] = l;
    }
    st.visible = visible;
    if (setLook) {
        st.intensityColouring = colourOverride;
        st.intensityScale = int32_t(scale);
        st.opacity = opacity;
    }
}

// Writes the saved looks back by id, so clouds that have moved to another slot are still found and
// closed ones are skipped.
void tolm::guidedRestoreLooks(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& viewCloudStyle = sv.viewCloudStyle;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& syncCloudDrawList = sv.syncCloudDrawList;
    for (const auto& [id, l] : guided.savedLooks) {
        const int k = cloudSlotById(id);
        if (k < 0) continue;
        CloudStyle& st = k == activeCloud ? viewCloudStyle : clouds[size_t(k)].style;
        st.visible = l.visible;
        st.intensityColouring = l.colouring != 0;
        st.intensityScale = int32_t(l.scale);
        st.opacity = l.opacity;
    }
    // Emptying the map lets the next run save the looks afresh; an entry left here would block
    // that and bring back an outdated look.
    guided.savedLooks.clear();
    syncCloudDrawList();
}

void tolm::guidedFrameView(GuidedRunState&, AppServices& sv) {
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& viewCloudStyle = sv.viewCloudStyle;
    const auto& viewFrameBox = sv.viewFrameBox;
    const glm::vec3 hint(1, 0, 0);
    tolm::lookAlong(view.live.camera, glm::vec3(0, 1, 0), &hint);
    // The box starts inside out, so the first visible cloud sets both corners.
    glm::vec3 lo(1e30f), hi(-1e30f);
    int count = 0;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        const bool visible = int(k) == activeCloud ? viewCloudStyle.visible : s.style.visible;
        if (!s.cloud || s.cloud->points.empty() || !visible) continue;
        lo = glm::min(lo, s.cloud->boundsMin);
        hi = glm::max(hi, s.cloud->boundsMax);
        ++count;
    }
    // With nothing visible the box is still inside out and must not be framed; the camera has then
    // only been turned.
    if (count > 0) viewFrameBox(lo, hi);
}

// Brings every loaded cloud, not just the pair, in line with guidedHideFlat and returns the
// message for the user. It can be called again after each change of that flag.
std::string tolm::guidedHideHorizontal(GuidedRunState& gs, AppServices& sv) {
    auto& guidedSavedFlatFilters = gs.guidedSavedFlatFilters;
    auto& guidedHideFlat = gs.guidedHideFlat;
    auto& clouds = sv.clouds;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    double hidden = 0.0;
    int withoutNormals = 0;
    for (size_t k = 0; k < clouds.size(); ++k) {
        CloudSlot& s = clouds[k];
        if (!s.cloud || s.cloud->points.empty()) continue;
        tolm::LoadedOctree& c = *s.cloud;
        // Saved once per cloud, before the filter is touched, so repeated switching keeps the
        // user's own setting. The angle is kept as well, because guidedRestoreFlatFilters compares
        // and restores both.
        if (!guidedSavedFlatFilters.count(s.id)) guidedSavedFlatFilters[s.id] = {c.horizontalFilter, c.horizontalAngle};
        // Without normals a point cannot be judged horizontal, so such a cloud is counted and left
        // alone. When showing, it goes through like the others.
        if (guidedHideFlat && !c.hasNormals()) {
            ++withoutNormals;
            continue;
        }
        // The filter is run again only where its state changes. A cloud already hiding its
        // horizontal points adds the count it holds, so the total in the message covers both
        // cases.
        if (c.horizontalFilter != guidedHideFlat) {
            c.horizontalFilter = guidedHideFlat;
            hidden += double(reapplyPointFilters(int(k)));
        } else {
            hidden += double(c.horizontalHidden.size());
        }
    }
    char buf[220];
    if (!guidedHideFlat)
        std::snprintf(buf, sizeof buf, "Guided registration: horizontal points shown in every cloud");
    else if (withoutNormals > 0)
        std::snprintf(buf, sizeof buf,
                      "Guided registration: horizontal points hidden (%s); %d cloud%s carry no normals and keep theirs",
                      tolm::pointCountText(static_cast<unsigned long long>(hidden)).c_str(), withoutNormals, withoutNormals == 1 ? "" : "s");
    else
        std::snprintf(buf, sizeof buf, "Guided registration: horizontal points hidden in every cloud (%s)",
                      tolm::pointCountText(static_cast<unsigned long long>(hidden)).c_str());
    return buf;
}

// Puts back each cloud's own filter state and angle, filtering again only where one of them
// differs. Closed clouds are skipped, and the cleared map makes the next run save anew.
void tolm::guidedRestoreFlatFilters(GuidedRunState& gs, AppServices& sv) {
    auto& guidedSavedFlatFilters = gs.guidedSavedFlatFilters;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& reapplyPointFilters = sv.reapplyPointFilters;
    for (const auto& [id, f] : guidedSavedFlatFilters) {
        const int k = cloudSlotById(id);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        tolm::LoadedOctree& c = *clouds[size_t(k)].cloud;
        if (c.horizontalFilter != f.on || c.horizontalAngle != f.angle) {
            c.horizontalFilter = f.on;
            c.horizontalAngle = f.angle;
            reapplyPointFilters(k);
        }
    }
    guidedSavedFlatFilters.clear();
}

// Moves cloud idB by D (in the shared frame) with the rest of its bundle, as one undo gesture;
// the bundle stays when cloud idA is in it.
void tolm::guidedMoveB(GuidedRunState& gs, AppServices& sv, const glm::dmat4& D, const char* label) {
    auto& guided = *gs.guided;
    const auto setCloudTransformWithBundle = [&sv](int slot, uint64_t referenceId, const glm::dmat4& before,
                                                  std::unordered_map<uint64_t, glm::dmat4>* previous,
                                                  std::vector<uint64_t>* moved, const char* label, bool carryLocked = false) {
        return sv.setCloudTransformWithBundle(slot, referenceId, before, previous, moved, label, carryLocked);
    };
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    const int kb = cloudSlotById(guided.idB);
    if (kb < 0 || !clouds[size_t(kb)].cloud) return;
    CloudSlot& b = clouds[size_t(kb)];
    // A copy, not a reference: b's pose changes below, while the undo entry and the bundle move
    // both still need the old matrix.
    const glm::dmat4 before = b.transform;
    // Opened only after the early return above, so a missing cloud cannot leave a group open.
    // Setting undoGroup to 0 at the end closes it, and later edits stay out of this gesture.
    tolm::beginUndoGroup(view.drawingUndo);
    // D stands on the left, so it acts in the shared frame after the cloud's existing transform.
    setCloudPoseFromMatrix(b, D * before);
    retransformCloud(kb, false);
    pushCloudTransformUndo(kb, before, label);
    // The whole side moves, a locked scan of it too (the run moves onto A a B that is locked
    // itself only when A holds a lock as well): left behind, it would tear from the scans its
    // links hold it to.
    setCloudTransformWithBundle(kb, guided.idA, before, nullptr, nullptr, label, true);
    view.drawingUndo.undoGroup = 0;
}

// Tells whether the cloud or any other in its bundle is locked. Bundles are worked out from the
// links on each call, so the answer follows the current links.
bool tolm::guidedBundleHoldsLock(GuidedRunState&, AppServices& sv, uint64_t id) {
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::CloudBundles b;
    tolm::computeBundles(bundleLinks, b);
    std::vector<uint64_t> ids{id};
    // A cloud in no bundle is tested alone. Members without an open slot count as unlocked.
    if (auto it = b.bundleOf.find(id); it != b.bundleOf.end()) ids = b.lists[size_t(it->second)];
    return std::any_of(ids.begin(), ids.end(), [&](uint64_t k) {
        const int s = cloudSlotById(k);
        return s >= 0 && clouds[size_t(s)].pose.transformLocked;
    });
}

// Puts side B at pose n, clamped to the list. Returns false, with nothing moved, when there are no
// poses or either cloud is gone.
bool tolm::guidedApplyPose(GuidedRunState& gs, AppServices& sv, int n) {
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    GuidedState& g = guided;
    if (g.poses.empty()) return false;
    const int ka = cloudSlotById(g.idA), kb = cloudSlotById(g.idB);
    if (ka < 0 || kb < 0 || !clouds[size_t(kb)].cloud) return false;
    const int i = std::clamp(n, 0, int(g.poses.size()) - 1);
    // Poses count from searchStartB, not from where B is now, so stepping through them does not
    // add up. If B started at x = 10, a pose of +2 puts it at 12; going on to a pose of +5 gives D
    // = 15 - 12 = 3.
    const glm::dmat4 D = g.poses[size_t(i)].delta * g.searchStartB * glm::inverse(clouds[size_t(kb)].transform);
    tolm::guidedMoveB(gs, sv, D, "guided alignment");
    // Exactly where the pose puts it, not the product's rounding.
    CloudSlot& b = clouds[size_t(kb)];
    const glm::dmat4 want = g.poses[size_t(i)].delta * g.searchStartB;
    // Only a difference within 1e-6 is corrected, which is rounding; a larger one is left as it
    // stands.
    if (!tolm::sameTransform(b.transform, want) && tolm::matricesNear(b.transform, want, 1e-6)) {
        setCloudPoseFromMatrix(b, want);
        retransformCloud(kb, false);
    }
    g.poseIndex = i;
    // One bit per pose: having seen poses 0 and 2 gives 5. The mask has 64 bits and a shift by 64
    // or more is undefined, so later poses are not recorded.
    if (i < 64) g.posesSeen |= uint64_t(1) << i;
    return true;
}

// Switches the residual paint on or off. Switching on does nothing without a full pair or while a
// residual job is running.
void tolm::guidedResidualView(GuidedRunState& gs, AppServices& sv, bool on) {
    auto& guided = *gs.guided;
    auto& residuals = gs.regRun->residuals;
    const auto regStartColour = [&gs, &sv](const std::unordered_set<uint64_t>* ids) { RegRunLink rl = regRunLink(*gs.regRun, sv); tolm::regStartColour(*gs.regRun->residuals, rl, sv, ids); };
    const auto& clearResidualColouring = sv.clearResidualColouring;
    GuidedState& g = guided;
    if (!on) {
        clearResidualColouring();
        // Cleared before guidedShowPair, which reads it to decide whether the ramps come back.
        // Switching on sets it before that call for the same reason.
        g.residualView = false;
        tolm::guidedShowPair(gs, sv, true);
        return;
    }
    if (g.idA == 0 || g.idB == 0 || residuals->residualJob.running.load()) return;
    tolm::guidedCommitPair(gs, sv);
    g.residualView = true;
    tolm::guidedShowPair(gs, sv, true);
    // The pair's own neighbours: its provisional row joins the two for the measurement.
    const std::unordered_set<uint64_t> ids{g.idA, g.idB};
    regStartColour(&ids);
}

uint64_t tolm::guidedSidePointCount(GuidedRunState&, AppServices& sv, const GuidedSide& side) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    uint64_t n = 0;
    for (uint64_t id : side.ids) {
        const int k = cloudSlotById(id);
        if (k >= 0 && clouds[size_t(k)].cloud) n += clouds[size_t(k)].cloud->points.size();
    }
    return n;
}

// Fills out with low and high x, then y, then z, as quantiles, so a few stray points do not
// stretch the extent. Returns false when there are under 10 samples or no width in x or y; a flat
// side is accepted.
bool tolm::guidedSideExtent(GuidedRunState& gs, AppServices& sv, const GuidedSide& side, double out[6]) {
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const uint64_t total = tolm::guidedSidePointCount(gs, sv, side);
    // One stride for the whole side: 1,000,000 points give a step of 5 and about 200,000 samples.
    // Small sides are read in full.
    const size_t step = size_t(std::max<uint64_t>(total / 200000, 1));
    std::vector<float> xs, ys, zs;
    for (uint64_t id : side.ids) {
        const int k = cloudSlotById(id);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        tolm::LoadedOctree& c = *clouds[size_t(k)].cloud;
        std::vector<tolm::LoadedOctree*> lifted;
        // Filtered points are lifted for the reading, so the extent does not depend on what is
        // hidden. Every cloud lifted here must be hidden again below, so do not leave the loop in
        // between.
        tolm::liftPointFilters(lifted, &c);
        for (size_t i = 0; i < c.points.size(); i += step) {
            const tolm::OctreePoint& p = c.points[i];
            if (std::isnan(p.x)) continue;
            xs.push_back(p.x);
            ys.push_back(p.y);
            zs.push_back(p.z);
        }
        for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
    }
    if (xs.size() < 10) return false;
    out[0] = tolm::quantileOf(xs, 0.01);
    out[1] = tolm::quantileOf(xs, 0.99);
    out[2] = tolm::quantileOf(ys, 0.01);
    out[3] = tolm::quantileOf(ys, 0.99);
    out[4] = tolm::quantileOf(zs, 0.05);
    out[5] = tolm::quantileOf(zs, 0.95);
    return out[1] > out[0] && out[3] > out[2];
}

bool tolm::guidedSetBeside(GuidedRunState& gs, AppServices& sv) {
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    GuidedState& g = guided;
    if (g.sideA.ids.empty() || g.sideB.ids.empty()) return false;
    // The smaller side moves, unless only it holds a locked scan.
    const bool lockA = tolm::guidedBundleHoldsLock(gs, sv, g.idA), lockB = tolm::guidedBundleHoldsLock(gs, sv, g.idB);
    // Larger means more scans; the point count decides only between equal numbers of scans.
    const bool bLarger = g.sideB.ids.size() > g.sideA.ids.size() ||
                         (g.sideB.ids.size() == g.sideA.ids.size() &&
                          tolm::guidedSidePointCount(gs, sv, g.sideB) > tolm::guidedSidePointCount(gs, sv, g.sideA));
    // When just one side is locked, that side becomes A and stays put. With both or neither locked
    // the size decides: 2 scans in A against 5 in B are swapped, so the 2 move. Sides and ids are
    // swapped together to keep idB on side B.
    if (lockA != lockB ? lockB : bLarger) {
        std::swap(g.sideA, g.sideB);
        std::swap(g.idA, g.idB);
    }
    double a[6], b[6];
    if (!tolm::guidedSideExtent(gs, sv, g.sideA, a) || !tolm::guidedSideExtent(gs, sv, g.sideB, b)) return false;
    const double cxA = (a[0] + a[1]) / 2, cyA = (a[2] + a[3]) / 2, cxB = (b[0] + b[1]) / 2, cyB = (b[2] + b[3]) / 2;
    double dx, dy;
    // B is moved out along the axis where the centres already lie further apart, x on a tie, and
    // lined up centre to centre on the other.
    if (std::fabs(cxB - cxA) >= std::fabs(cyB - cyA)) {
        // Leaves a gap of 5 on the side where B already lies. With A from 0 to 20 and B from 12 to
        // 30, dx = 20 + 5 - 12 = 13 and B ends at 25 to 43.
        dx = cxB >= cxA ? a[1] + 5.0 - b[0] : a[0] - 5.0 - b[1];
        dy = cyA - cyB;
    } else {
        dy = cyB >= cyA ? a[3] + 5.0 - b[2] : a[2] - 5.0 - b[3];
        dx = cxA - cxB;
    }
    // Matches the low 5 % heights rather than the centres, so sides of different height stand on
    // about the same level.
    const double dz = a[4] - b[4];
    const int kb = cloudSlotById(g.idB);
    // A move of practically nothing returns false before guidedMoveB, so it leaves no empty undo
    // step.
    if ((std::fabs(dx) < 1e-6 && std::fabs(dy) < 1e-6 && std::fabs(dz) < 1e-6) || kb < 0 || !clouds[size_t(kb)].cloud)
        return false;
    glm::dmat4 D(1.0);
    // glm stores columns, so D[3] is the translation; the rest stays identity and B is not turned.
    D[3] = glm::dvec4(dx, dy, dz, 1.0);
    tolm::guidedMoveB(gs, sv, D, "guided: set beside");
    return true;
}
