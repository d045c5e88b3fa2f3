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

int tolm::CloudStoreNamedSteps::cloudSlotById(uint64_t id) const {
    const App& self = appOf(*this);
    for (size_t i = 0; i < self.clouds.size(); ++i)
        if (self.clouds[i].cloud && self.clouds[i].id == id) return static_cast<int>(i);
    return -1;
}

const char* tolm::CloudStoreNamedSteps::cloudNameById(uint64_t id) const {
    const App& self = appOf(*this);
    for (const CloudSlot& s : self.clouds)
        if (s.id == id) return s.name.c_str();
    return "";
}

glm::dvec3 tolm::CloudStoreNamedSteps::cloudToWorld(int i, const glm::dvec3& p) const {
    const App& self = appOf(*this);
    if (i < 0 || i >= static_cast<int>(self.clouds.size())) return p;
    const CloudSlot& s = self.clouds[size_t(i)];
    glm::dmat4 M = s.transform;
    if (s.cloud) {
        auto it = self.cloudList->previewTransforms.find(s.cloud.get());
        if (it != self.cloudList->previewTransforms.end()) M = it->second * M;
    }
    return glm::dvec3(M * glm::dvec4(p, 1.0));
}

void tolm::CloudStoreNamedSteps::addPivot(int i, const glm::dvec3& world) {
    App& self = appOf(*this);
    if (i < 0 || i >= static_cast<int>(self.clouds.size())) return;
    CloudSlot& s = self.clouds[size_t(i)];
    tolm::NamedPivot p;
    p.name = "Pivot " + std::to_string(s.pivots.size() + 1);
    const glm::dvec3 local = glm::dvec3(glm::inverse(s.transform) * glm::dvec4(world, 1.0));
    p.p[0] = local.x;
    p.p[1] = local.y;
    p.p[2] = local.z;
    s.pivots.push_back(p);
    self.selectPivot(i, static_cast<int>(s.pivots.size()) - 1);
}

// The pose is re-expressed about the new pivot: the matrix, and so the cloud, stays put.
void tolm::CloudStoreNamedSteps::selectPivot(int i, int k) {
    App& self = appOf(*this);
    if (i < 0 || i >= static_cast<int>(self.clouds.size())) return;
    CloudSlot& s = self.clouds[size_t(i)];
    const glm::dmat4 present = tolm::poseToMatrix(s.pose, s.pivotPoint());
    s.activePivot = (k >= 0 && k < static_cast<int>(s.pivots.size())) ? k : -1;
    self.setCloudPoseFromMatrix(s, present);
}

tolm::PivotGizmoLayout tolm::CloudStoreNamedSteps::slotPivotGizmo(int i) const {
    const App& self = appOf(*this);
    if (i < 0 || i >= static_cast<int>(self.clouds.size())) return tolm::PivotGizmoLayout{};
    return self.pivotGizmoLayout(self.cloudToWorld(i, self.clouds[size_t(i)].pivotPoint()));
}

int tolm::CloudStoreNamedSteps::cloudSceneKind(uint64_t id) const {
    const App& self = appOf(*this);
    auto u = self.cloudList->userSceneKinds.find(id);
    if (u != self.cloudList->userSceneKinds.end()) return u->second;
    auto d = self.cloudList->detectedSceneKinds.find(id);
    if (d != self.cloudList->detectedSceneKinds.end()) return d->second;
    return 0;
}

namespace {

// The free-space test reads the defaults, not the user's edited search settings.
const tolm::SearchParams& lookupDefaultSearch() {
    static const tolm::SearchParams defaults;
    return defaults;
}

}  // namespace

bool tolm::CloudStoreNamedSteps::pairFailsFreeSpace(uint64_t a, uint64_t b, double freeAB,
                                                    double freeBA) const {
    const App& self = appOf(*this);
    const int kindB = self.cloudSceneKind(b), kindA = self.cloudSceneKind(a);
    const tolm::SearchParams& p = lookupDefaultSearch();
    const tolm::FreeSpaceGates g = tolm::freeSpaceGates(p, self.cloudList->tightGates, kindA, kindB);
    return tolm::freeSpaceViolated(p, g, freeAB, freeBA);
}

// The confidence of a link: its overlap and RMSE, with the structure and colour of the first
// row of the pairs table that joins the two clouds (none without such a row).
bool tolm::CloudStoreNamedSteps::pairConfidence(uint64_t a, uint64_t b, double overlap, double rmse,
                                                double* out) const {
    const App& self = appOf(*this);
    for (const RegPair& r : self.regRun->regPairs)
        if (tolm::rowJoins(r, a, b))
            return tolm::connectionConfidence(overlap, rmse, r.result.hasStructure, r.result.structure,
                                              r.result.colour, out);
    return tolm::connectionConfidence(overlap, rmse, false, -1.0, -2.0, out);
}
