// The App's members that hand a step of Guided registration to registration's own gui code, with
// its state and the shared services: the frame, the panels, the view, the project's lines and the
// tests call the App by the names they always had, while the work lives with registration.
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/guided_state.h"
#include "shell/gui/app.h"

// Each member here finds its App through appOf, takes the App's services and calls the free
// function of the same name with the guidedRun state, passing arguments and results through
// unchanged. The tolm:: in front of that call matters: without it the name would resolve to the
// member itself, whose parameter list does not take the state and the services. The other
// direction is set up by installGuidedSteps, which fills the hooks in the guidedRun state, so it
// has to run before a guided step calls one of them. The two directions share one GuidedRunState,
// owned by the App.
void tolm::GuidedNamedSteps::guidedStart(uint64_t idA, uint64_t idB) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedStart(*self.guidedRun, sv, idA, idB);
}

// The flag goes through untouched and nothing is reset here, so a change to what ends a run
// belongs in the free function.
void tolm::GuidedNamedSteps::guidedFinish(bool completed) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedFinish(*self.guidedRun, sv, completed);
}

void tolm::GuidedNamedSteps::guidedPump() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedPump(*self.guidedRun, sv);
}

// A const member can still reach the services, because services() on a const App hands out a
// mutable reference. Const here therefore protects the App's own members, not what the services
// refer to.
bool tolm::GuidedNamedSteps::sameBundle(uint64_t a, uint64_t b) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::sameBundle(*self.guidedRun, sv, a, b);
}

// points, grey and station are results handed back by reference. They are not cleared here, so
// whatever the caller leaves in them reaches the free function.
void tolm::GuidedNamedSteps::guidedGatherCloud(const CloudSlot& slot, std::vector<float>& points,
                                               std::vector<uint8_t>& grey, glm::dvec3& station) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedGatherCloud(*self.guidedRun, sv, slot, points, grey, station);
}

// The position comes back by value, so the caller may keep it after the cloud or the pair changes.
glm::dvec3 tolm::GuidedNamedSteps::cloudStationOrCentre(uint64_t id) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::cloudStationOrCentre(*self.guidedRun, sv, id);
}

bool tolm::GuidedNamedSteps::guidedPoseIsSure() const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedPoseIsSure(*self.guidedRun, sv);
}

// The text comes back by value and is not shown or stored here; the caller decides what becomes of
// it.
std::string tolm::GuidedNamedSteps::guidedHideHorizontal() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedHideHorizontal(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedRefuse() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedRefuse(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedUndoAccept() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedUndoAccept(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedRestore() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedRestore(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedNextPose() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedNextPose(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedRefineHere() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedRefineHere(*self.guidedRun, sv);
}

// Fills the callbacks of the guidedRun state. The hooks capture this, so the App must stay at the
// same address for as long as they can be called. They look up guidedRun, guided and the services
// at each call and keep no reference to them from the time of installation.
void App::installGuidedSteps() {
    // Each step runs on the services as they stand when it is called.
    const auto step = [this](void (*f)(tolm::GuidedRunState&, tolm::AppServices&)) {
        // f is captured by value because this inner callback outlives the call to step; a
        // reference to the parameter would dangle as soon as step returned.
        return [this, f] {
            tolm::AppServices& sv = services();
            f(*guidedRun, sv);
        };
    };
    // gs serves only the assignments below. The hooks live inside this one state object, so a
    // newly made state would need them installed again.
    tolm::GuidedRunState& gs = *guidedRun;
    gs.guidedNextPair = step(tolm::guidedStepNextPair);
    // The phase is set before the next hook runs, so that guidedNextLooseSide already sees phase
    // 1. The hook is looked up at call time, which is why it may be assigned a few lines further
    // down.
    gs.guidedLooseBegin = [this] {
        guided->phase = 1;
        guidedRun->guidedNextLooseSide();
    };
    gs.guidedNextLooseSide = step(tolm::guidedStepNextLooseSide);
    gs.guidedNextCandidate = step(tolm::guidedStepNextCandidate);
    gs.guidedEndOfRound = step(tolm::guidedStepEndOfRound);
    gs.guidedReviewNext = step(tolm::guidedStepReviewNext);
    // Written out by hand because step only fits functions that take the state and the services
    // alone. The pointer how is passed on as it is, without a copy of its text being made here.
    gs.guidedAccept = [this](const char* how) {
        tolm::AppServices& sv = services();
        tolm::guidedAcceptStep(*guidedRun, sv, how);
    };
    gs.guidedOnResult = [this](int kind) {
        tolm::AppServices& sv = services();
        tolm::guidedOnResultStep(*guidedRun, sv, kind);
    };
    // The one hook that needs neither the services nor the run state: it reads the guided object
    // and returns the tail for that id.
    gs.guidedLineTail = [this](uint64_t id) { return tolm::guidedLineTail(*guided, id); };
}

// Named by the specification.
std::string tolm::GuidedNamedSteps::bundleLabel(const std::vector<uint64_t>& ids) const {
    // ids is only borrowed for the call, and the label comes back as a string of its own.
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::bundleLabel(*self.guidedRun, sv, ids);
}

double tolm::GuidedNamedSteps::cloudScanTime(uint64_t id) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::cloudScanTime(*self.guidedRun, sv, id);
}

// Two lists and two fallback ids travel side by side, first A, then B. Arguments of the same type
// can be swapped without a compiler error, so keep the A, B order here and at the callers.
void tolm::GuidedNamedSteps::guidedAdoptHandPair(const std::vector<std::pair<uint64_t, uint64_t>>& newLinks,
                                                 const std::vector<uint64_t>& idsA,
                                                 const std::vector<uint64_t>& idsB, uint64_t fallbackA,
                                                 uint64_t fallbackB, const char* tail) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedAdoptHandPair(*self.guidedRun, sv, newLinks, idsA, idsB, fallbackA, fallbackB, tail);
}

// Side A belongs with idA and side B with idB. The compiler cannot check that pairing, so a change
// to the order must be made in the header, here and in the free function together.
void tolm::GuidedNamedSteps::guidedAlign(const GuidedSide& A, const GuidedSide& B, uint64_t idA, uint64_t idB,
                                         int kind) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedAlign(*self.guidedRun, sv, A, B, idA, idB, kind);
}

// n is passed on without a range check in this member, and the bool is the free function's own
// answer, so callers should read it before they rely on the pose.
bool tolm::GuidedNamedSteps::guidedApplyPose(int n) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedApplyPose(*self.guidedRun, sv, n);
}

void tolm::GuidedNamedSteps::guidedCommitPair() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedCommitPair(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedDropProvisionalRow() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedDropProvisionalRow(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedFrameView() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedFrameView(*self.guidedRun, sv);
}

// Only points is written back; side and centre are read. As with guidedGatherCloud, the vector
// arrives with the contents the caller left in it.
void tolm::GuidedNamedSteps::guidedGatherNearSeam(const GuidedSide& side, const glm::dvec3& centre,
                                                  double radius, std::vector<float>& points) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedGatherNearSeam(*self.guidedRun, sv, side, centre, radius, points);
}

// tail is a plain C string that must stay valid for the length of this call.
void tolm::GuidedNamedSteps::guidedPairMessage(bool applied, const char* tail) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedPairMessage(*self.guidedRun, sv, applied, tail);
}

std::string tolm::GuidedNamedSteps::guidedPoseSummary() const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedPoseSummary(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedResidualView(bool on) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedResidualView(*self.guidedRun, sv, on);
}

void tolm::GuidedNamedSteps::guidedReviewStep() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedReviewStep(*self.guidedRun, sv);
}

void tolm::GuidedNamedSteps::guidedSearchAhead() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedSearchAhead(*self.guidedRun, sv);
}

bool tolm::GuidedNamedSteps::guidedSetBeside() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedSetBeside(*self.guidedRun, sv);
}

// Three bools stand next to each other, and scale and opacity convert silently into one another. A
// call with these arguments in the wrong order still compiles, so check the order at each call by
// eye.
void tolm::GuidedNamedSteps::guidedSetCloudLook(uint64_t id, bool visible, bool setLook, bool colourOverride,
                                                uint32_t scale, float opacity) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedSetCloudLook(*self.guidedRun, sv, id, visible, setLook, colourOverride, scale, opacity);
}

void tolm::GuidedNamedSteps::guidedSetPair(const GuidedSide& A, const GuidedSide& B, uint64_t idA,
                                           uint64_t idB, bool poseOnShow) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedSetPair(*self.guidedRun, sv, A, B, idA, idB, poseOnShow);
}

void tolm::GuidedNamedSteps::guidedShowPair(bool frame) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedShowPair(*self.guidedRun, sv, frame);
}

// The parameter double out[6] is really a pointer, so the compiler does not check the length: the
// caller must supply room for six doubles.
bool tolm::GuidedNamedSteps::guidedSideExtent(const GuidedSide& side, double out[6]) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedSideExtent(*self.guidedRun, sv, side, out);
}

// Const, unlike guidedSideExtent, so code that holds only a const object can ask for the count but
// not for the extent.
uint64_t tolm::GuidedNamedSteps::guidedSidePointCount(const GuidedSide& side) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedSidePointCount(*self.guidedRun, sv, side);
}

void tolm::GuidedNamedSteps::guidedSnapshotLinks() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedSnapshotLinks(*self.guidedRun, sv);
}

// The caller owns job, and the free function works on that same object through the reference. kind
// and mode are both int, so their order matters just as that of the ids does.
bool tolm::GuidedNamedSteps::guidedStartSearch(tolm::GuidedSearchJob& job, const GuidedSide& A,
                                               const GuidedSide& B, uint64_t idA, uint64_t idB, int kind,
                                               int mode) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::guidedStartSearch(*self.guidedRun, sv, job, A, B, idA, idB, kind, mode);
}

void tolm::GuidedNamedSteps::guidedTakeBackPose() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::guidedTakeBackPose(*self.guidedRun, sv);
}

// Returns a list of its own, so the caller can walk it while it changes the project, but must ask
// again to see bundles altered since.
std::vector<tolm::GuidedSide> tolm::GuidedNamedSteps::listBundles() const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::listBundles(*self.guidedRun, sv);
}

tolm::GuidedSide tolm::GuidedNamedSteps::makeGuidedSide(const std::vector<uint64_t>& ids) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::makeGuidedSide(*self.guidedRun, sv, ids);
}
