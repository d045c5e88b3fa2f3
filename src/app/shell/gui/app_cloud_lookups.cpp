// Finding open clouds by id, placing a cloud's own points in the world, the named pivots of a
// cloud, and the figures that judge a pair of clouds (scene kinds, free-space gates, link
// confidence).
#include <glm/matrix.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "registration/engines/search_params.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"

glm::dmat4 App::CloudSlot::renderMatrix() const {
    if (!cloud) return transform;
    const glm::dvec3 d = glm::dvec3(shift[0], shift[1], shift[2]) - cloud->origin;
    return transform * glm::translate(glm::dmat4(1.0), d);
}

uint64_t App::activeCloudId() const {
    return activeCloud >= 0 && activeCloud < int(clouds.size()) ? clouds[size_t(activeCloud)].id : 0;
}

int App::cloudSlotById(uint64_t id) const {
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].cloud && clouds[i].id == id) return static_cast<int>(i);
    return -1;
}

const char* App::cloudNameById(uint64_t id) const {
    for (const CloudSlot& s : clouds)
        if (s.id == id) return s.name.c_str();
    return "";
}

glm::dvec3 App::cloudToWorld(int i, const glm::dvec3& p) const {
    if (i < 0 || i >= static_cast<int>(clouds.size())) return p;
    const CloudSlot& s = clouds[size_t(i)];
    glm::dmat4 M = s.transform;
    if (s.cloud) {
        auto it = cloudList->previewTransforms.find(s.cloud.get());
        if (it != cloudList->previewTransforms.end()) M = it->second * M;
    }
    return glm::dvec3(M * glm::dvec4(p, 1.0));
}

void App::addPivot(int i, const glm::dvec3& world) {
    if (i < 0 || i >= static_cast<int>(clouds.size())) return;
    CloudSlot& s = clouds[size_t(i)];
    tolm::NamedPivot p;
    p.name = "Pivot " + std::to_string(s.pivots.size() + 1);
    const glm::dvec3 local = glm::dvec3(glm::inverse(s.transform) * glm::dvec4(world, 1.0));
    p.p[0] = local.x;
    p.p[1] = local.y;
    p.p[2] = local.z;
    s.pivots.push_back(p);
    selectPivot(i, static_cast<int>(s.pivots.size()) - 1);
}

// The pose is re-expressed about the new pivot: the matrix, and so the cloud, stays put.
void App::selectPivot(int i, int k) {
    if (i < 0 || i >= static_cast<int>(clouds.size())) return;
    CloudSlot& s = clouds[size_t(i)];
    const glm::dmat4 present = tolm::poseToMatrix(s.pose, s.pivotPoint());
    s.activePivot = (k >= 0 && k < static_cast<int>(s.pivots.size())) ? k : -1;
    setCloudPoseFromMatrix(s, present);
}

tolm::PivotGizmoLayout App::slotPivotGizmo(int i) const {
    if (i < 0 || i >= static_cast<int>(clouds.size())) return tolm::PivotGizmoLayout{};
    return pivotGizmoLayout(cloudToWorld(i, clouds[size_t(i)].pivotPoint()));
}

int App::cloudSceneKind(uint64_t id) const {
    auto u = userSceneKinds.find(id);
    if (u != userSceneKinds.end()) return u->second;
    auto d = detectedSceneKinds.find(id);
    if (d != detectedSceneKinds.end()) return d->second;
    return 0;
}

namespace {

// The free-space test reads the defaults, not the user's edited search settings.
const tolm::SearchParams& lookupDefaultSearch() {
    static const tolm::SearchParams defaults;
    return defaults;
}

}  // namespace

bool App::pairFailsFreeSpace(uint64_t a, uint64_t b, double freeAB, double freeBA) const {
    const int kindB = cloudSceneKind(b), kindA = cloudSceneKind(a);
    const tolm::SearchParams& p = lookupDefaultSearch();
    const tolm::FreeSpaceGates g = tolm::freeSpaceGates(p, tightGates, kindA, kindB);
    return tolm::freeSpaceViolated(p, g, freeAB, freeBA);
}

// The confidence of a link: its overlap and RMSE, with the structure and colour of the first
// row of the pairs table that joins the two clouds (none without such a row).
bool App::pairConfidence(uint64_t a, uint64_t b, double overlap, double rmse, double* out) const {
    for (const RegPair& r : regRun->regPairs)
        if (tolm::rowJoins(r, a, b))
            return tolm::connectionConfidence(overlap, rmse, r.result.hasStructure, r.result.structure,
                                              r.result.colour, out);
    return tolm::connectionConfidence(overlap, rmse, false, -1.0, -2.0, out);
}
