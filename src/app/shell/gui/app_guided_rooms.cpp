// The App's members that hand a step of Guided registration to registration's own gui code, with
// its state and the shared services: the frame, the panels, the view, the project's lines and the
// tests call the App by the names they always had, while the work lives with registration.
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/guided_state.h"
#include "shell/gui/app.h"

void App::guidedStart(uint64_t idA, uint64_t idB) {
    tolm::AppServices sv = services();
    tolm::guidedStart(*guidedRun, sv, idA, idB);
}

void App::guidedStartOrAsk(uint64_t idA, uint64_t idB) {
    tolm::AppServices sv = services();
    tolm::guidedStartOrAsk(*guidedRun, sv, idA, idB);
}

void App::guidedFinish(bool completed) {
    tolm::AppServices sv = services();
    tolm::guidedFinish(*guidedRun, sv, completed);
}

void App::guidedPump() {
    tolm::AppServices sv = services();
    tolm::guidedPump(*guidedRun, sv);
}

bool App::sameBundle(uint64_t a, uint64_t b) const {
    tolm::AppServices sv = services();
    return tolm::sameBundle(*guidedRun, sv, a, b);
}

void App::guidedGatherCloud(const CloudSlot& slot, std::vector<float>& points, std::vector<uint8_t>& grey, glm::dvec3& station) {
    tolm::AppServices sv = services();
    tolm::guidedGatherCloud(*guidedRun, sv, slot, points, grey, station);
}

glm::dvec3 App::cloudStationOrCentre(uint64_t id) const {
    tolm::AppServices sv = services();
    return tolm::cloudStationOrCentre(*guidedRun, sv, id);
}

bool App::guidedPoseIsSure() const {
    tolm::AppServices sv = services();
    return tolm::guidedPoseIsSure(*guidedRun, sv);
}

tolm::GuidedPairLabel App::guidedLabel() const {
    tolm::AppServices sv = services();
    return tolm::guidedLabel(*guidedRun, sv);
}

std::string App::guidedHideHorizontal() {
    tolm::AppServices sv = services();
    return tolm::guidedHideHorizontal(*guidedRun, sv);
}

void App::guidedRefuse() {
    tolm::AppServices sv = services();
    tolm::guidedRefuse(*guidedRun, sv);
}

void App::guidedUndoAccept() {
    tolm::AppServices sv = services();
    tolm::guidedUndoAccept(*guidedRun, sv);
}

void App::guidedRestore() {
    tolm::AppServices sv = services();
    tolm::guidedRestore(*guidedRun, sv);
}

void App::guidedNextPose() {
    tolm::AppServices sv = services();
    tolm::guidedNextPose(*guidedRun, sv);
}

void App::guidedRefineHere() {
    tolm::AppServices sv = services();
    tolm::guidedRefineHere(*guidedRun, sv);
}

void App::installGuidedSteps() {
    // Each step runs on the services as they stand when it is called.
    const auto step = [this](void (*f)(tolm::GuidedRunState&, tolm::AppServices&)) {
        return [this, f] {
            tolm::AppServices sv = services();
            f(*guidedRun, sv);
        };
    };
    tolm::GuidedRunState& gs = *guidedRun;
    gs.guidedNextPair = step(tolm::guidedStepNextPair);
    gs.guidedLooseBegin = [this] {
        guided->phase = 1;
        guidedRun->guidedNextLooseSide();
    };
    gs.guidedNextLooseSide = step(tolm::guidedStepNextLooseSide);
    gs.guidedNextCandidate = step(tolm::guidedStepNextCandidate);
    gs.guidedEndOfRound = step(tolm::guidedStepEndOfRound);
    gs.guidedReviewNext = step(tolm::guidedStepReviewNext);
    gs.guidedAccept = [this](const char* how) {
        tolm::AppServices sv = services();
        tolm::guidedAcceptStep(*guidedRun, sv, how);
    };
    gs.guidedOnResult = [this](int kind) {
        tolm::AppServices sv = services();
        tolm::guidedOnResultStep(*guidedRun, sv, kind);
    };
    gs.guidedLineTail = [this](uint64_t id) { return tolm::guidedLineTail(*guided, id); };
}

// Named by the specification.
std::string App::bundleLabel(const std::vector<uint64_t>& ids) const {
    tolm::AppServices sv = services();
    return tolm::bundleLabel(*guidedRun, sv, ids);
}

double App::cloudScanTime(uint64_t id) const {
    tolm::AppServices sv = services();
    return tolm::cloudScanTime(*guidedRun, sv, id);
}

void App::guidedAdoptHandPair(const std::vector<std::pair<uint64_t, uint64_t>>& newLinks, const std::vector<uint64_t>& idsA, const std::vector<uint64_t>& idsB, uint64_t fallbackA, uint64_t fallbackB, const char* tail) {
    tolm::AppServices sv = services();
    tolm::guidedAdoptHandPair(*guidedRun, sv, newLinks, idsA, idsB, fallbackA, fallbackB, tail);
}

void App::guidedAlign(const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, int kind) {
    tolm::AppServices sv = services();
    tolm::guidedAlign(*guidedRun, sv, A, B, idA, idB, kind);
}

bool App::guidedApplyPose(int n) {
    tolm::AppServices sv = services();
    return tolm::guidedApplyPose(*guidedRun, sv, n);
}

void App::guidedCommitPair() {
    tolm::AppServices sv = services();
    tolm::guidedCommitPair(*guidedRun, sv);
}

void App::guidedDropProvisionalRow() {
    tolm::AppServices sv = services();
    tolm::guidedDropProvisionalRow(*guidedRun, sv);
}

void App::guidedFrameView() {
    tolm::AppServices sv = services();
    tolm::guidedFrameView(*guidedRun, sv);
}

void App::guidedGatherNearSeam(const GuidedSide& side, const glm::dvec3& centre, double radius, std::vector<float>& points) {
    tolm::AppServices sv = services();
    tolm::guidedGatherNearSeam(*guidedRun, sv, side, centre, radius, points);
}

void App::guidedPairMessage(bool applied, const char* tail) {
    tolm::AppServices sv = services();
    tolm::guidedPairMessage(*guidedRun, sv, applied, tail);
}

std::string App::guidedPoseSummary() const {
    tolm::AppServices sv = services();
    return tolm::guidedPoseSummary(*guidedRun, sv);
}

void App::guidedResidualView(bool on) {
    tolm::AppServices sv = services();
    tolm::guidedResidualView(*guidedRun, sv, on);
}

void App::guidedReviewStep() {
    tolm::AppServices sv = services();
    tolm::guidedReviewStep(*guidedRun, sv);
}

void App::guidedSearchAhead() {
    tolm::AppServices sv = services();
    tolm::guidedSearchAhead(*guidedRun, sv);
}

bool App::guidedSetBeside() {
    tolm::AppServices sv = services();
    return tolm::guidedSetBeside(*guidedRun, sv);
}

void App::guidedSetCloudLook(uint64_t id, bool visible, bool setLook, bool colourOverride, uint32_t scale, float opacity) {
    tolm::AppServices sv = services();
    tolm::guidedSetCloudLook(*guidedRun, sv, id, visible, setLook, colourOverride, scale, opacity);
}

void App::guidedSetPair(const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, bool poseOnShow) {
    tolm::AppServices sv = services();
    tolm::guidedSetPair(*guidedRun, sv, A, B, idA, idB, poseOnShow);
}

void App::guidedShowPair(bool frame) {
    tolm::AppServices sv = services();
    tolm::guidedShowPair(*guidedRun, sv, frame);
}

bool App::guidedSideExtent(const GuidedSide& side, double out[6]) {
    tolm::AppServices sv = services();
    return tolm::guidedSideExtent(*guidedRun, sv, side, out);
}

uint64_t App::guidedSidePointCount(const GuidedSide& side) const {
    tolm::AppServices sv = services();
    return tolm::guidedSidePointCount(*guidedRun, sv, side);
}

void App::guidedSnapshotLinks() {
    tolm::AppServices sv = services();
    tolm::guidedSnapshotLinks(*guidedRun, sv);
}

bool App::guidedStartSearch(tolm::GuidedSearchJob& job, const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB, int kind, int mode) {
    tolm::AppServices sv = services();
    return tolm::guidedStartSearch(*guidedRun, sv, job, A, B, idA, idB, kind, mode);
}

void App::guidedTakeBackPose() {
    tolm::AppServices sv = services();
    tolm::guidedTakeBackPose(*guidedRun, sv);
}

std::vector<tolm::GuidedSide> App::listBundles() const {
    tolm::AppServices sv = services();
    return tolm::listBundles(*guidedRun, sv);
}

tolm::GuidedSide App::makeGuidedSide(const std::vector<uint64_t>& ids) const {
    tolm::AppServices sv = services();
    return tolm::makeGuidedSide(*guidedRun, sv, ids);
}
