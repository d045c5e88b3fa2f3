// Guided registration's steps the App is called by: a base of the App, so the frame, the panels,
// the view, the project's lines and the tests call App::f while this list lives with registration.
// Each hands over to guided_run.h with the App's run state and services
// (shell/gui/app_guided_rooms.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/fwd.hpp>

namespace tolm {
struct CloudSlot;
struct GuidedSide;
struct GuidedSearchJob;

struct GuidedNamedSteps {
    using CloudSlot = tolm::CloudSlot;
    using GuidedSide = tolm::GuidedSide;
    void guidedStart(uint64_t idA, uint64_t idB);
    void guidedFinish(bool completed);
    void guidedPump();
    bool sameBundle(uint64_t a, uint64_t b) const;
    void guidedGatherCloud(const CloudSlot& slot, std::vector<float>& points, std::vector<uint8_t>& grey,
                           glm::dvec3& station);
    glm::dvec3 cloudStationOrCentre(uint64_t id) const;
    bool guidedPoseIsSure() const;
    std::string guidedHideHorizontal();
    void guidedRefuse();
    void guidedUndoAccept();
    void guidedRestore();
    void guidedNextPose();
    void guidedRefineHere();
    // Named by the specification; registration's own code calls the free functions.
    std::string bundleLabel(const std::vector<uint64_t>& ids) const;
    double cloudScanTime(uint64_t id) const;
    void guidedAdoptHandPair(const std::vector<std::pair<uint64_t, uint64_t>>& newLinks,
                             const std::vector<uint64_t>& idsA, const std::vector<uint64_t>& idsB,
                             uint64_t fallbackA, uint64_t fallbackB, const char* tail);
    void guidedAlign(const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, int kind);
    bool guidedApplyPose(int n);
    void guidedCommitPair();
    void guidedDropProvisionalRow();
    void guidedFrameView();
    void guidedGatherNearSeam(const GuidedSide& side, const glm::dvec3& centre, double radius,
                              std::vector<float>& points);
    void guidedPairMessage(bool applied, const char* tail);
    std::string guidedPoseSummary() const;
    void guidedResidualView(bool on);
    void guidedReviewStep();
    void guidedSearchAhead();
    bool guidedSetBeside();
    void guidedSetCloudLook(uint64_t id, bool visible, bool setLook, bool colourOverride, uint32_t scale,
                            float opacity);
    void guidedSetPair(const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, bool poseOnShow);
    void guidedShowPair(bool frame);
    bool guidedSideExtent(const GuidedSide& side, double out[6]);
    uint64_t guidedSidePointCount(const GuidedSide& side) const;
    void guidedSnapshotLinks();
    bool guidedStartSearch(tolm::GuidedSearchJob& job, const GuidedSide& A, const GuidedSide& B, uint64_t idA,
                           uint64_t idB, int kind, int mode);
    void guidedTakeBackPose();
    std::vector<GuidedSide> listBundles() const;
    GuidedSide makeGuidedSide(const std::vector<uint64_t>& ids) const;

protected:
    GuidedNamedSteps() = default;
    ~GuidedNamedSteps() = default;
};

}  // namespace tolm
