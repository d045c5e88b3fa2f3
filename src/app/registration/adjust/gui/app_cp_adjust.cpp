// Adjust the bundle to the control points: each held bundle moved onto its points by a rigid
// pre-fit, then bent by the block adjustment where the points disagree with it; one undo
// group, the connections take the new relative poses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/text.h"
#include "registration/adjust/control_fit.h"
#include "registration/adjust/cp_adjust.h"
#include "registration/adjust/gui/control_points.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "cloudstore/cloud_bundles.h"

namespace {

// The cloud's scanner position in its own coordinates; zero without one.
glm::dvec3 cpaStationLocal(const tolm::AppServices& sv, const tolm::CloudSlot& s) {
    double w[3];
    if (!sv.cloudStationWorld(s, w)) return glm::dvec3(0.0);
    // The inverse pose brings the world position back to the cloud: with the cloud shifted to x =
    // 100 and the scanner at x = 102, the result is 2. Kept local, the same spot can be followed
    // through both the old and the new pose.
    return glm::dvec3(glm::inverse(s.transform) * glm::dvec4(w[0], w[1], w[2], 1.0));
}

}  // namespace

// Runs in stages: build nodes, edges and observations, group the clouds into bundles, pre-fit and
// adjust on local copies, then write the poses, the undo steps, the links and the report. The
// clouds are first touched after the solver has succeeded, so the early returns leave them where
// they were.
void tolm::adjustToControlPoints(ControlPointsState& st, AppServices& sv) {
    using BundleLink = CloudLink;
    auto& cpMessage = st.cpMessage;
    auto& cpMoveLocked = st.cpMoveLocked;
    auto& cpSigmaH = st.cpSigmaH;
    auto& cpSigmaV = st.cpSigmaV;
    auto& cpLevelled = st.cpLevelled;
    auto& cpRobust = st.cpRobust;
    auto& cpSigmaLink = st.cpSigmaLink;
    auto& cpSolveScale = st.cpSolveScale;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    auto& regPreSolvePoses = sv.regPreSolvePoses;
    auto& view = sv.view;
    auto& farOriginNotice = sv.farOriginNotice;
    const auto& firstCloudOrigin = sv.firstCloudOrigin;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& clearResidualColouring = sv.clearResidualColouring;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    glm::dvec3 origin;
    if (!firstCloudOrigin(&origin)) {
        cpMessage = "No cloud is open.";
        return;
    }
    auto say = [&](const std::string& text) {
        cpMessage = text;
        shared.setStatus(cpMessage);
    };
    const size_t n = clouds.size();
    std::vector<tolm::pg::Node> nodes(n);
    std::vector<glm::dvec3> stations(n, glm::dvec3(0.0));
    for (size_t i = 0; i < n; ++i) {
        const CloudSlot& s = clouds[i];
        nodes[i].pose = s.transform;
        if (s.cloud) stations[i] = cpaStationLocal(sv, s);
        nodes[i].pivot = stations[i];
        // Empty slots stay in the arrays as fixed nodes, so that a node's index is also its
        // cloud's slot.
        nodes[i].fixed = !s.cloud || (s.pose.transformLocked && !cpMoveLocked);
    }
    std::vector<tolm::pg::Edge> edges;
    std::vector<size_t> edgeLink;
    int stale = 0;
    for (size_t l = 0; l < bundleLinks.size(); ++l) {
        const BundleLink& link = bundleLinks[l];
        const int a = cloudSlotById(link.idA), b = cloudSlotById(link.idB);
        // Links to a cloud that is not open are left out, which is why edges need edgeLink to find
        // their way back to bundleLinks.
        if (a < 0 || b < 0 || a == b) continue;
        tolm::pg::Edge e;
        e.from = a;
        e.to = b;
        // Takes b's coordinates into a's: with a at x = 10 and b at x = 14, both unrotated, the
        // shift is 4. It is built from the present poses, not from the stored link, so the
        // adjustment starts with the connections unbent.
        e.relative = glm::inverse(clouds[size_t(a)].transform) * clouds[size_t(b)].transform;
        e.weight = 1.0;
        const glm::dvec4 sb(stations[size_t(b)], 1.0);
        // Compares the stored and the present connection at b's scanner position. A gap of 0.08
        // counts as stale, one of 0.03 does not. The count serves the closing message alone.
        if (glm::length(glm::dvec3(link.relative * sb) - glm::dvec3(e.relative * sb)) > 0.05) ++stale;
        edges.push_back(e);
        edgeLink.push_back(l);
    }
    std::vector<tolm::pg::CpObservation> obs;
    std::vector<size_t> obsPoint;
    shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
        for (size_t p = 0; p < list.size(); ++p) {
            ControlPoint& cp = list[p];
            cp.residual = glm::dvec3(0.0);
            // Old results are cleared for every point, used or not, so a point left out of this
            // run shows no residual from an earlier one.
            cp.residualLength = -1.0;
            cp.pickSpread = -1.0;
            if (!cp.use || !cp.hasWorld) continue;
            for (const tolm::ControlObs& o : cp.obs) {
                const int k = cloudSlotByPath(o.cloud);
                if (k < 0) continue;
                tolm::pg::CpObservation ob;
                ob.node = k;
                ob.local = o.point;
                // Surveyed values are global while the clouds are placed relative to the first
                // cloud's origin: 500100 with an origin at 500000 becomes 100.
                ob.target = cp.world - origin;
                // A sigma of zero or below is raised to 0.001, so no observation claims to be
                // exact.
                ob.sigmaH = std::max(double(cpSigmaH), 0.001);
                ob.sigmaV = std::max(double(cpSigmaV), 0.001);
                obs.push_back(ob);
                // Kept in step with obs: entry k tells which list point observation k belongs to.
                obsPoint.push_back(p);
            }
        }
    });
    if (obs.empty()) return say("No control point has both a surveyed value and a pick in an open cloud.");
    // Bundles: connected groups of loaded clouds over the edges, numbered by lowest slot.
    std::vector<int> bundle(n, -1);
    std::vector<std::vector<size_t>> members;
    for (size_t i = 0; i < n; ++i) {
        // A loaded cloud without connections forms a bundle of its own; an empty slot keeps -1.
        if (!clouds[i].cloud || bundle[i] >= 0) continue;
        const int b = int(members.size());
        members.emplace_back();
        std::vector<size_t> queue{i};
        bundle[i] = b;
        while (!queue.empty()) {
            const size_t at = queue.back();
            queue.pop_back();
            members[size_t(b)].push_back(at);
            for (const tolm::pg::Edge& e : edges) {
                // The value n means that the edge does not touch this cloud. With five slots and
                // an edge 1-3, cloud 1 gives 3, while cloud 4 gives 5 and is passed over.
                const size_t other = size_t(e.from) == at ? size_t(e.to) : size_t(e.to) == at ? size_t(e.from) : n;
                if (other < n && bundle[other] < 0 && clouds[other].cloud) bundle[other] = b, queue.push_back(other);
            }
        }
        std::sort(members[size_t(b)].begin(), members[size_t(b)].end());
    }
    // A levelled fit keeps the vertical, so two points settle the heading and the shift. A free
    // rotation needs three.
    const size_t minimum = cpLevelled ? 2 : 3;
    std::vector<uint8_t> held(members.size(), 0);
    int tooFew = 0;
    for (size_t b = 0; b < members.size(); ++b) {
        // A set, because distinct points count and not picks: one point picked in three clouds of
        // a bundle is still one.
        std::set<size_t> points;
        for (size_t k = 0; k < obs.size(); ++k)
            if (bundle[size_t(obs[k].node)] == int(b)) points.insert(obsPoint[k]);
        if (points.size() >= minimum) held[b] = 1;
        else if (!points.empty()) ++tooFew;
    }
    if (std::none_of(held.begin(), held.end(), [](uint8_t h) { return h != 0; }))
        return say(std::string("No bundle has ") + (cpLevelled ? "two" : "three") +
                   " surveyed control points picked in its clouds -- that is what holds it in place.");
    // With too few points to hold it, a bundle could drift, so all its clouds are fixed and their
    // poses stay.
    for (size_t i = 0; i < n; ++i)
        if (bundle[i] < 0 || !held[size_t(bundle[i])]) nodes[i].fixed = true;
    {
        // Both arrays are filtered together, or the residuals would later be credited to the wrong
        // points.
        std::vector<tolm::pg::CpObservation> keptObs;
        std::vector<size_t> keptPoint;
        for (size_t k = 0; k < obs.size(); ++k)
            if (bundle[size_t(obs[k].node)] >= 0 && held[size_t(bundle[size_t(obs[k].node)])])
                keptObs.push_back(obs[k]), keptPoint.push_back(obsPoint[k]);
        obs.swap(keptObs);
        obsPoint.swap(keptPoint);
    }
    // Rigid pre-fit of every held bundle: it arrives as one piece, the adjustment only bends.
    tolm::ControlFitOptions fo;
    fo.levelled = cpLevelled;
    fo.solveScale = false;
    fo.robustRounds = cpRobust ? 5 : 0;
    fo.huberThreshold = 0.05;
    fo.weakRatio = 0.0001;
    for (size_t b = 0; b < members.size(); ++b) {
        if (!held[b]) continue;
        bool lockedStays = false;
        // One locked cloud keeps its whole bundle out of the pre-fit. Moving the others rigidly
        // would tear them from the cloud that stays, so the adjustment works from the present
        // poses.
        for (size_t i : members[b]) lockedStays = lockedStays || (clouds[i].pose.transformLocked && !cpMoveLocked);
        if (lockedStays) continue;
        std::vector<glm::dvec3> measured, target;
        for (const tolm::pg::CpObservation& o : obs) {
            if (bundle[size_t(o.node)] != int(b)) continue;
            // A cloud belongs to one bundle, so the poses read here have not yet been changed by
            // another bundle's pre-fit.
            measured.push_back(glm::dvec3(nodes[size_t(o.node)].pose * glm::dvec4(o.local, 1.0)));
            target.push_back(o.target);
        }
        tolm::ControlFit fit;
        // A failed pre-fit is not fatal: the bundle enters the adjustment from where it stands.
        if (!tolm::fitControlPointTransform(measured, target, nullptr, fo, &fit)) continue;
        // Measured at a real point and not read from the matrix's shift, which also contains the
        // effect of turning about a distant origin.
        const double d = glm::length(glm::dvec3(fit.transform * glm::dvec4(measured.front(), 1.0)) - measured.front());
        if (d > 1000.0)
            return say("The adjustment would carry the block more than a kilometre, which a 32-bit frame cannot hold -- "
                       "the clouds are in one frame and the control points in another. Give the clouds a Global shift "
                       "of about that much first (Open > Point cloud > Shift). Nothing was moved.");
        for (size_t i : members[b])
            if (!nodes[i].fixed) nodes[i].pose = fit.transform * nodes[i].pose;
    }
    tolm::pg::CpOptions co;
    co.levelled = cpLevelled;
    co.connectionSigma = std::max(double(cpSigmaLink), 0.001);
    co.rotationScale = 20.0;
    co.iterations = 60;
    co.robust = cpRobust;
    co.huberSigmas = 3.0;
    tolm::pg::CpReport rep;
    // The solver hands its results back through its arguments: new poses in nodes, residuals in
    // obs and the statistics in rep.
    if (!tolm::pg::adjustControlPoints(nodes, edges, obs, co, &rep)) return say("Adjustment failed: " + rep.message + ".");
    clearResidualColouring();
    regPreSolvePoses.clear();
    // Opened once for all clouds, so that a single undo takes back the whole adjustment. It is
    // closed after the loop by setting the group to 0.
    tolm::beginUndoGroup(view.drawingUndo);
    int moved = 0;
    double largest = 0.0;
    std::string largestName = "-";
    for (size_t i = 0; i < n; ++i) {
        CloudSlot& s = clouds[i];
        if (!s.cloud || nodes[i].fixed) continue;
        const glm::dmat4 before = s.transform;
        // The pose before the move is kept under the cloud's id, which is not tied to its slot.
        regPreSolvePoses[s.id] = before;
        const glm::dvec4 st(stations[i], 1.0);
        // The move is taken at the scanner. A cloud turned by 1 degree about its scanner, with its
        // local origin 50 m away, shifts that origin by about 0.87 m, yet counts as a move of 0.
        const double move = glm::length(glm::dvec3(nodes[i].pose * st) - glm::dvec3(before * st));
        // The first moved cloud is taken whatever its distance, so the message has a name even
        // when nothing shifted.
        if (moved == 0 || move > largest) largest = move, largestName = s.name;
        setCloudPoseFromMatrix(s, nodes[i].pose);
        retransformCloud(int(i), false);
        pushCloudTransformUndo(int(i), before, "adjust to control points");
        ++moved;
    }
    view.drawingUndo.undoGroup = 0;
    int updated = 0;
    for (size_t e = 0; e < edges.size(); ++e) {
        // Neither end has moved, so the stored relative pose stays as it was.
        if (nodes[size_t(edges[e].from)].fixed && nodes[size_t(edges[e].to)].fixed) continue;
        BundleLink& link = bundleLinks[edgeLink[e]];
        const int a = cloudSlotById(link.idA), b = cloudSlotById(link.idB);
        if (a < 0 || b < 0) continue;
        // Read from the clouds after the loop above, so the link takes the adjusted shape. Doing
        // this earlier would store the old one again.
        link.relative = glm::inverse(clouds[size_t(a)].transform) * clouds[size_t(b)].transform;
        ++updated;
    }
    std::string worstName;
    shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
        double worst = -1.0;
        for (size_t p = 0; p < list.size(); ++p) {
            glm::dvec3 sum(0.0);
            int count = 0;
            for (size_t k = 0; k < obs.size(); ++k)
                if (obsPoint[k] == p) sum += obs[k].residual, ++count;
            if (count == 0) continue;
            ControlPoint& cp = list[p];
            // The mean is a vector, so opposite errors cancel: picks off by +0.02 and -0.02 in x
            // give a residual of 0. The pick spread set below still shows that they disagree.
            cp.residual = sum / double(count);
            cp.residualLength = glm::length(cp.residual);
            glm::dvec3 centre;
            double spread = -1.0;
            if (tolm::controlPointPicksCentre(sv, cp, centre, spread) >= 1) cp.pickSpread = spread;
            if (cp.residualLength > worst) worst = cp.residualLength, worstName = cp.name;
        }
    });
    std::string worstLink;
    // The worst connection is an index into edges, and it is tested because a negative value names
    // none.
    if (rep.worstConnection >= 0 && size_t(rep.worstConnection) < edges.size())
        worstLink = clouds[size_t(edges[size_t(rep.worstConnection)].from)].name + " - " +
                    clouds[size_t(edges[size_t(rep.worstConnection)].to)].name;
    const char* format =
        "Adjusted %d cloud%s to %d control-point pick%s. Control points: RMS %.3f m (horizontal %.3f, "
        "vertical %.3f), worst %.3f m%s%s. Connections bent by RMS %.1f mm / %.3f deg, worst %.1f mm%s%s%s. "
        "Largest move %.3f m (%s). %d connection%s updated.%s%s";
    const std::string tooFewText = std::to_string(tooFew);
    auto print = [&](char* out, size_t size) {
        return std::snprintf(out, size, format, moved, moved == 1 ? "" : "s", rep.picks, rep.picks == 1 ? "" : "s",
                             rep.rms, rep.rmsHorizontal, rep.rmsVertical, rep.worst, worstName.empty() ? "" : " at ",
                             worstName.c_str(), rep.connectionRmsM * 1000.0, rep.connectionRmsDeg,
                             rep.connectionWorstM * 1000.0, worstLink.empty() ? "" : " (", worstLink.c_str(),
                             worstLink.empty() ? "" : ")", largest, largestName.c_str(), updated,
                             updated == 1 ? "" : "s",
                             tooFew > 0 ? " Bundles with too few control points were left where they are: " : "",
                             tooFew > 0 ? tooFewText.c_str() : "");
    };
    // The first call writes nothing and returns the length needed. One byte is added for the
    // closing zero, which is cut off again after the second call, and a negative result counts as
    // length 0.
    std::string whole(size_t(std::max(print(nullptr, 0), 0)) + 1, '\0');
    print(whole.data(), whole.size());
    whole.resize(whole.size() - 1);
    // Long names would push it past 899 bytes: cut there, on a whole character.
    std::string m = tolm::cutUtf8(whole, 899);
    // Added after the cut, so that long cloud names cannot push this notice out of the message.
    if (stale > 0)
        m += " " + std::to_string(stale) + " connection" + (stale == 1 ? " had" : "s had") +
             " kept an older shape than the clouds (an undone adjustment or solve) -- the clouds as they stood were used.";
    if (cpSolveScale) m += "  (Solve a scale is not used here: a scan's scale is the instrument's.)";
    say(m);
    farOriginNotice.clear();
}
