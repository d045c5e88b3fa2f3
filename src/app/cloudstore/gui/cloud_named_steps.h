// The cloud store's steps the App is called by (the Open panel, the open routing and job, the
// open-cloud list, landing, poses and gestures, lookups, bundles and their undo, the project
// signature and the display filters): a base of the App, so every role and the tests call App::f
// while this list lives with the cloud store. Each hands over to cloudstore/gui's free functions
// with the list's state and the App's services (shell/gui/app_cloud_list_rooms.cpp,
// app_cloud_lookups.cpp, app_rooms.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/fwd.hpp>

namespace tolm {
struct CloudSlot;
struct LoadedOctree;
struct PivotGizmoLayout;

struct CloudStoreNamedSteps {
    using CloudSlot = tolm::CloudSlot;
    void drawOpenPanel();
    // ==== Opening clouds (cloudstore/gui): the Open panel and its file dialog, the open
    // routing, the loader's hand-over, the open job, the open-cloud list, landing, re-transform,
    // poses and gestures.
    // Open routing (cloudstore/gui/open_paths.cpp, forwarders in app_cloud_list_rooms.cpp).
    void setPickedFiles(const std::vector<std::string>& paths);
    void openPaths(bool fromCommandLine = false);
    void startOpenCloud();
    void loadPendingPath();
    // The open job and the open queue (cloudstore/gui/open_job_steps.cpp).
    bool folderOpenStart(std::vector<std::string> paths, bool fromCommandLine = false);
    void folderOpenFinish(const std::vector<std::string>& paths);
    void setOpenQueue(const std::vector<std::string>& paths, const glm::dvec3* shift);
    void openCloudsInSequence(const std::vector<std::string>& paths, const glm::dvec3* shift);
    // The open-cloud list (cloudstore/gui/cloud_list.h, forwarders in app_cloud_list_rooms.cpp).
    int cloudSlotByPath(const std::string& path) const;
    void setActiveCloud(int index);
    void unloadCloud(int index);
    void reloadCloud(int index);
    void frameAllClouds();
    bool cloudJobsIdle() const;
    // Landing (cloudstore/gui/cloud_landing.cpp).
    void cloudLands(std::shared_ptr<tolm::LoadedOctree> landing, const std::string& path);
    void loadCloudNames(CloudSlot& slot);
    bool parseCloudLine(const std::string& line, CloudSlot& slot, bool* visible);
    glm::dvec3 suggestGlobalShift(int slot) const;
    // Re-transform, poses and gestures (cloudstore/gui/cloud_move.cpp).
    void retransformCloud(int slot, bool deferred);
    void setCloudPoseFromMatrix(CloudSlot& slot, const glm::dmat4& X);
    void beginCloudGesture(CloudSlot& slot);
    bool applyCloudGesture(CloudSlot& slot, int mode, int axis, const float mouse[2], const float delta[2]);
    tolm::PivotGizmoLayout pivotGizmoLayout(const glm::dvec3& pivot) const;
    // What the edit records do for the cloud list.
    void restoreCropsAfterRebuild(int slot, bool keepCrops);
    uint64_t reapplyPointFilters(int slot);
    bool colourByNormal(int slot);
    void queueScanGridRead(int slot, int mode);
    bool cloudLayerVisible(const CloudSlot& slot) const;
    // Lookups and pivots (app_cloud_lookups.cpp).
    int cloudSlotById(uint64_t id) const;
    const char* cloudNameById(uint64_t id) const;
    glm::dvec3 cloudToWorld(int slot, const glm::dvec3& local) const;
    void addPivot(int slot, const glm::dvec3& world);
    void selectPivot(int slot, int pivot);
    tolm::PivotGizmoLayout slotPivotGizmo(int slot) const;
    // Scene kinds, free-space gates and link confidence.
    int cloudSceneKind(uint64_t id) const;
    bool pairFailsFreeSpace(uint64_t a, uint64_t b, double freeAB, double freeBA) const;
    bool pairConfidence(uint64_t a, uint64_t b, double overlap, double rmse, double* out) const;
    // Bundles and cloud-move undo (cloudstore/gui/cloud_undo.cpp).
    void computeBundles(std::unordered_map<uint64_t, int>& bundleOf,
                        std::vector<std::vector<uint64_t>>& lists, std::vector<int>& numbers) const;
    int setCloudTransformWithBundle(int slot, uint64_t referenceId, const glm::dmat4& before,
                                    std::unordered_map<uint64_t, glm::dmat4>* previous,
                                    std::vector<uint64_t>* moved, const char* label,
                                    bool carryLocked = false);
    void applyRegistrationDelta(int slot, const double delta[12]);
    void pushCloudTransformUndo(int slot, const glm::dmat4& before, const char* label);
    void pushCloudMoveUndo(int slot, const glm::dmat4& before, const char* label);
    void pushBundleFollowUndo();
    void pushOriginShiftUndo(int slot, const double shift[3], const char* label);
    void flagBundleOf(uint64_t id);
    void undoRedo(bool undo);
    // Frame origin (cloudstore/gui/cloud_frame_origin.cpp).
    bool shiftFrameOrigin(const double delta[3], int keep);
    // The Transform card's rows (cloudstore/gui/transform_card.cpp).
    bool dragVec3Row(const char* label, const char* id, double v[3], float speed, double min, double max,
                     const char* format);
    void pivotGlobalInputs(int slot, const char* id, const double local[3]);
    // ==== Cleaning and display: the project signature, display isolation, filters and
    // normals (cloudstore/gui), the point jobs' pumps and the Point cloud edit panel
    // (panels/gui).
    // Project signature and unsaved edits (cloudstore/gui/project_signature.cpp).
    uint64_t projectStateHash();
    bool cloudUnsavedEdits(int slot, std::string* text);
    std::string saveCloudCrops();
    bool cloudStationWorld(const CloudSlot& slot, double out[3]) const;
    bool readSourceE57(const CloudSlot& slot);
    // Display isolation, point settings and colour modes (cloudstore/gui/display_filters.cpp).
    void showOnlyCloud(int slot);
    void restoreCloudsView();
    bool isolationActive();
    void copyPointSettings(int source, bool all, const std::unordered_set<uint64_t>* ids);
    bool cloudHasColourBackup(int slot) const;
    bool cloudColouredByNormal(int slot) const;
    void restoreCloudColours(int slot);
    void markCloudForUpload(int slot);

protected:
    CloudStoreNamedSteps() = default;
    ~CloudStoreNamedSteps() = default;
};

}  // namespace tolm
