// Georeference the block and the initial fit onto a reference cloud: one rigid fit from the
// control points' picks, applied with undo on the GUI thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "registration/adjust/control_fit.h"
#include "registration/adjust/gui/control_points.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"

namespace {

// Moves clouds by one rigid fit each time, computed from control-point picks and applied as
// undoable pose changes. Georeferencing fits the averaged picks to their surveyed values and moves
// all unlocked clouds by that one transform. The initial fit needs no surveyed values: it pairs
// the picks that a cloud shares with a reference cloud and moves that cloud alone. Both take their
// fit settings from the same helper and follow the same order: copy the old pose, set the new one,
// retransform, then push the undo step. Results go to the panel message and the status line.
std::string cpfNumber(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The scale choice is an argument, not read from the panel state, so that callers can ask for a
// rigid fit whatever the user has ticked.
tolm::ControlFitOptions cpfOptions(const tolm::ControlPointsState& a, bool scale) {
    tolm::ControlFitOptions o;
    o.levelled = a.cpLevelled;
    o.solveScale = scale;
    o.robustRounds = a.cpRobust ? 5 : 0;
    o.huberThreshold = 0.05;
    o.weakRatio = 0.0001;
    return o;
}

}  // namespace

void tolm::georeference(ControlPointsState& st, AppServices& sv) {
    auto& cpMessage = st.cpMessage;
    auto& cpSolveScale = st.cpSolveScale;
    auto& cpMoveLocked = st.cpMoveLocked;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    auto& farOriginNotice = sv.farOriginNotice;
    const auto& firstCloudOrigin = sv.firstCloudOrigin;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    glm::dvec3 origin;
    if (!firstCloudOrigin(&origin)) {
        cpMessage = "No cloud is open.";
        return;
    }
    std::vector<glm::dvec3> measured, target;
    std::vector<size_t> pointOf;
    // Results of an earlier run are cleared first, also for points that this run leaves out.
    shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            ControlPoint& cp = list[i];
            cp.residual = glm::dvec3(0.0);
            cp.residualLength = -1.0;
            cp.pickSpread = -1.0;
            if (!cp.use || !cp.hasWorld) continue;
            glm::dvec3 centre;
            double spread = -1.0;
            // Each point enters the fit once, as the mean of its picks, so a point picked in five
            // clouds counts no more than one picked in a single cloud.
            if (tolm::controlPointPicksCentre(sv, cp, centre, spread) < 1) continue;
            cp.pickSpread = spread;
            measured.push_back(centre);
            target.push_back(cp.world - origin);
            // Leads from a fit pair back to its list entry. With three points and the middle one
            // unused it holds 0 and 2, so residual 1 belongs to list entry 2.
            pointOf.push_back(i);
        }
    });
    if (measured.empty()) {
        cpMessage = "No control point has both a surveyed value and a pick in an open cloud.";
        return;
    }
    // A scan's scale is the instrument's: a solved scale is only reported, the block moves by
    // the rigid fit and its residuals are the rigid fit's.
    tolm::ControlFit fit;
    if (!tolm::fitControlPointTransform(measured, target, nullptr, cpfOptions(st, false), &fit)) {
        cpMessage = "Georeference failed: " + fit.error;
        return;
    }
    double scale = 1.0;
    // A second, separate fit from the same pairs; its transform is dropped and its scale alone is
    // kept for the message.
    if (cpSolveScale) {
        tolm::ControlFit scaled;
        if (tolm::fitControlPointTransform(measured, target, nullptr, cpfOptions(st, true), &scaled))
            scale = scaled.scale;
    }
    glm::dvec3 c(0.0);
    int loaded = 0;
    for (const CloudSlot& s : clouds)
        if (s.cloud) c += glm::dvec3(s.cloud->boundsMin + s.cloud->boundsMax) * 0.5, ++loaded;
    // The divisor is at least 1, so having no loaded cloud does not divide by zero.
    c /= double(std::max(loaded, 1));
    // How far the middle of the block travels. The matrix's own shift would mislead, because a
    // turn about a distant origin adds to it.
    const double d = glm::length(glm::dvec3(fit.transform * glm::dvec4(c, 1.0)) - c);
    // Neighbouring 32-bit floats near 1,000,000 are 0.0625 apart, so at such coordinates, taken in
    // metres, points would snap to steps of about 6 cm. The test comes before the first pose is
    // changed.
    if (d > 1000.0) {
        cpMessage = "The fit would carry the block " + cpfNumber("%.0f", d) +
                    " m, which a 32-bit frame cannot hold -- the points would quantise. The clouds are in one frame "
                    "and the control points in another: give the clouds a Global shift (Open > Point cloud > Shift) "
                    "of about that much first, which costs no precision, then georeference. Nothing was moved.";
        shared.setStatus(cpMessage);
        return;
    }
    // One group around the loop makes the whole block come back with a single undo.
    tolm::beginUndoGroup(view.drawingUndo);
    int moved = 0, left = 0;
    for (int k = 0; k < int(clouds.size()); ++k) {
        CloudSlot& s = clouds[size_t(k)];
        if (!s.cloud) continue;
        // A locked cloud is counted and stays behind, which the message reports because the block
        // has then changed its shape.
        if (s.pose.transformLocked && !cpMoveLocked) {
            ++left;
            continue;
        }
        const glm::dmat4 before = s.transform;
        // The fit is multiplied on the left because it acts in world coordinates, after the
        // cloud's old pose. The same matrix for every cloud keeps their relative positions.
        setCloudPoseFromMatrix(s, fit.transform * before);
        retransformCloud(k, false);
        pushCloudTransformUndo(k, before, "georeference");
        ++moved;
    }
    view.drawingUndo.undoGroup = 0;
    std::string worstName;
    shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
        for (size_t k = 0; k < fit.residualLengths.size() && k < pointOf.size(); ++k) {
            // The indices were gathered in an earlier edit of the list, so they are checked
            // against its present length.
            if (pointOf[k] >= list.size()) continue;
            list[pointOf[k]].residual = fit.residuals[k];
            list[pointOf[k]].residualLength = fit.residualLengths[k];
        }
        if (fit.worstIndex >= 0 && size_t(fit.worstIndex) < pointOf.size() && pointOf[size_t(fit.worstIndex)] < list.size())
            worstName = list[pointOf[size_t(fit.worstIndex)]].name;
    });
    std::string m = "Georeferenced on " + std::to_string(fit.pairs) + " control point" + (fit.pairs == 1 ? "" : "s") +
                    ": RMS " + cpfNumber("%.3f", fit.rms) + " m (horizontal " + cpfNumber("%.3f", fit.rmsHorizontal) +
                    ", vertical " + cpfNumber("%.3f", fit.rmsVertical) + "), worst " + cpfNumber("%.3f", fit.worst) + " m";
    if (!worstName.empty()) m += " at " + worstName;
    m += ". " + std::to_string(moved) + " cloud" + (moved == 1 ? "" : "s") + " moved";
    if (left > 0) m += ", " + std::to_string(left) + " locked and left behind -- the block is no longer one piece";
    m += ".";
    if (cpSolveScale)
        m += "  Scale solved: " + cpfNumber("%.6f", scale) + " (a check: the clouds were moved without it).";
    if (!fit.note.empty()) m += "  " + fit.note + ".";
    if (fit.weakGeometry) m += "  WEAK GEOMETRY -- spread the points out.";
    cpMessage = m;
    shared.setStatus(cpMessage);
    farOriginNotice.clear();
}

// Each cloud is fitted to the reference on its own, and the reference stays put. A cloud that is
// locked or fails to fit gets a line in the report and does not stop the others.
void tolm::initialFitOnControlPoints(ControlPointsState& st, AppServices& sv) {
    auto& cpReference = st.cpReference;
    auto& cpMessage = st.cpMessage;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    auto& farOriginNotice = sv.farOriginNotice;
    const auto& cloudToWorld = sv.cloudToWorld;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    int ref = cpReference;
    // A reference that is unset, out of range or empty falls back to the active cloud, which then
    // has to pass the same test.
    if (ref < 0 || ref >= int(clouds.size()) || !clouds[size_t(ref)].cloud) ref = activeCloud;
    if (ref < 0 || ref >= int(clouds.size()) || !clouds[size_t(ref)].cloud) {
        cpMessage = "Choose a reference cloud -- the one that does not move.";
        return;
    }
    const std::string refName = clouds[size_t(ref)].name, refPath = clouds[size_t(ref)].path;
    std::string lines;
    int sharing = 0, fitted = 0;
    for (int k = 0; k < int(clouds.size()); ++k) {
        CloudSlot& s = clouds[size_t(k)];
        if (k == ref || !s.cloud) continue;
        std::vector<glm::dvec3> measured, target;
        {
            const std::vector<ControlPoint> list = shared.controlPoints.copy();
            for (const ControlPoint& cp : list) {
                // Unlike georeferencing, this does not ask for a surveyed value, as the target is
                // the reference cloud's own pick.
                if (!cp.use) continue;
                const tolm::ControlObs *mine = nullptr, *theirs = nullptr;
                for (const tolm::ControlObs& o : cp.obs) {
                    // The pointers lead into the local copy of the list and are used up before it
                    // goes out of scope. With several picks in one cloud, the last one counts.
                    if (o.cloud == s.path) mine = &o;
                    if (o.cloud == refPath) theirs = &o;
                }
                if (!mine || !theirs) continue;
                // Both picks are taken to world coordinates with the current poses, so the fit is
                // the world-space motion that brings this cloud onto the reference.
                measured.push_back(cloudToWorld(k, mine->point));
                target.push_back(cloudToWorld(ref, theirs->point));
            }
        }
        // Clouds sharing fewer than two points are passed over without a line. If that holds for
        // all of them, the closing message asks for more picks.
        if (measured.size() < 2) continue;
        ++sharing;
        if (s.pose.transformLocked) {
            lines += s.name + ": locked, left where it is\n";
            continue;
        }
        tolm::ControlFit fit;
        if (!tolm::fitControlPointTransform(measured, target, nullptr, cpfOptions(st, false), &fit)) {
            lines += s.name + ": " + fit.error + "\n";
            continue;
        }
        const glm::dmat4 before = s.transform;
        setCloudPoseFromMatrix(s, fit.transform * before);
        retransformCloud(k, false);
        // The group is opened and closed inside the loop, so each fitted cloud can be undone
        // separately, unlike the single step of georeferencing.
        tolm::beginUndoGroup(view.drawingUndo);
        pushCloudTransformUndo(k, before, "initial fit");
        view.drawingUndo.undoGroup = 0;
        ++fitted;
        lines += s.name + ": " + std::to_string(fit.pairs) + " point" + (fit.pairs == 1 ? "" : "s") + ", RMS " +
                 cpfNumber("%.3f", fit.rms) + " m, worst " + cpfNumber("%.3f", fit.worst) + " m" +
                 (fit.weakGeometry ? "  (weak geometry)" : "") + "\n";
    }
    if (sharing == 0) {
        cpMessage = "No other cloud shares two control points with " + refName + ". Pick the same point in both clouds first.";
        shared.setStatus(cpMessage);
    } else {
        cpMessage = "Initial fit onto " + refName + ":\n" + lines;
        // The panel gets a line per cloud, while the status line gets the count alone. If no fit
        // succeeded, the status shows the full text with its reasons.
        shared.setStatus(fitted > 0 ? std::to_string(fitted) + " cloud(s) fitted onto " + refName : cpMessage);
    }
    farOriginNotice.clear();
}
