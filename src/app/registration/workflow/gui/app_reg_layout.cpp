// Each cloud of a folder opened for registration, as it lands, turned to its smallest
// footprint and placed in rows beside the others; each placement is one undo step.
#include <cmath>

#include "cloudstore/folder_ask.h"
#include "cloudstore/point_filters.h"
#include "registration/workflow/gui/reg_run.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

// Finds the yaw about the cloud's pivot that gives its sampled x and y the smallest box, lets the
// row layout kept in folderAsk choose the shift, then adds both to the pose and records the old
// transform for undo. With fewer than ten samples or no footprint, pose and row stay as they were.
void tolm::layoutForRegistration(AppServices& sv, int slot) {
    auto& clouds = sv.clouds;
    auto& folderAsk = sv.folderAsk;
    auto& view = sv.view;
    const auto& cloudToWorld = sv.cloudToWorld;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    if (slot < 0 || slot >= static_cast<int>(clouds.size()) || !clouds[size_t(slot)].cloud) return;
    CloudSlot& s = clouds[size_t(slot)];
    tolm::LoadedOctree& c = *s.cloud;
    std::vector<tolm::LoadedOctree*> lifted;
    tolm::liftPointFilters(lifted, &c);
    // Stride that bounds the sample: 1,000,000 points give k = 5 and 200,000 reads; 399,999 still
    // give k = 1.
    const size_t n = c.points.size(), k = std::max<size_t>(1, n / 200000);
    std::vector<float> xs, ys;
    for (size_t i = 0; i < n; i += k)
        if (!std::isnan(c.points[i].x)) {
            xs.push_back(c.points[i].x);
            ys.push_back(c.points[i].y);
        }
    // Hidden again ahead of the returns below, so none of them leaves the filters lifted.
    for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
    if (xs.size() < 10) return;
    const glm::dvec3 pivot = cloudToWorld(slot, s.pivotPoint());
    double yaw = 0.0, box[4];
    if (!tolm::smallestFootprint(xs, ys, pivot.x, pivot.y, &yaw, box)) return;
    double dx = 0.0, dy = 0.0;
    tolm::placeInRow(folderAsk.layout, box, &dx, &dy);
    // Copied before the return below, so a cloud needing no move still updates it.
    folderAsk.laidOut = folderAsk.layout.laidOut;
    if (std::abs(dx) <= 1e-9 && std::abs(dy) <= 1e-9 && std::abs(yaw) <= 1e-9) return;
    const glm::dmat4 before = s.transform;
    s.pose.rz += yaw;
    s.pose.tx += dx;
    s.pose.ty += dy;
    retransformCloud(slot, false);
    tolm::beginUndoGroup(view.drawingUndo);
    pushCloudTransformUndo(slot, before, "laid out for registration");
    view.drawingUndo.undoGroup = 0;
}
