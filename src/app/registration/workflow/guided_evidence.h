// Guided registration judges each pair against the whole job as Global register places it: the
// job's search (wall maps, pair and block search, the pose graph and the layout check) runs in
// the background from the start of a run and yields where it lays each cloud. A pair's poses
// that agree with that layout come first, and a pose is sure only when the pair's own best and
// the job agree: in a job of alike rooms the pair alone often prefers the twin.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/job_thread.h"
#include "registration/adjust/pose_graph.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/guided_state.h"

namespace tolm {

// A side apart as one pair of little in common reads it: the pair (a in the fixed cloud's part,
// b on the side apart) and b in a, in the clouds' own frames, as the pair's fit puts it.
struct GuidedJobReading {
    uint64_t a = 0, b = 0;
    glm::dmat4 relative{1.0};
};

// Where the whole job lays each cloud: its transform in the job's layout (the clouds' own
// frames mapped into one), its part of the layout, and the clouds the layout check does not
// trust (surfaces where another scanner saw through, or alike to a scan the layout left out).
struct GuidedJobLayout {
    std::unordered_map<uint64_t, glm::dmat4> pose;
    std::unordered_map<uint64_t, int32_t> part;
    std::unordered_set<uint64_t> untrusted;
    // Each side apart that one pair of little in common reads where Global register would lay it
    // (layoutProvisionalPlace): that pair and its fit. Not laid: no other pair's word changes by
    // it; only that pair's own search is given the fit, where it keeps no pose of its own.
    std::vector<GuidedJobReading> readings;
};

// The layout the search's accepted pairs give, solved as a pose graph with options and held
// against what every scanner saw. Empty when the search accepted no pair or was cancelled.
GuidedJobLayout guidedJobLayout(const GlobalSearchJob& search, const pg::Options& options,
                                const std::atomic<bool>* cancel);
// As guidedJobLayout, and then each part apart from the fixed cloud's that only pairs refused on
// their small share reach (a yard seen through the front door) is joined where two of them agree
// and every other place clashes, as Global register joins it at the end of its run: without it
// the run proposed no join between the house and its yard. Such pairs become accepted in search.
GuidedJobLayout guidedJobLayoutBridged(GlobalSearchJob& search, const pg::Options& options,
                                       const std::atomic<bool>* cancel);

// The fit the job reads pair (a, b) by across a side apart (b in a, own frames); false when none.
bool guidedJobReadingOf(const GuidedJobLayout& layout, uint64_t idA, uint64_t idB, glm::dmat4& relative);

// The pair of two bundles (a of A, b of B) the whole job reads one of them apart from the other
// by (layout.readings, in their order); {0, 0} when it reads the two together by none.
std::pair<uint64_t, uint64_t> guidedJobReadingPair(const GuidedJobLayout& layout, const std::vector<uint64_t>& A,
                                                   const std::vector<uint64_t>& B);

// What the job says of two clouds: known when it lays both in one part; then B's transform
// relative to A's, and whether the layout check trusts both.
struct GuidedJobPair {
    bool known = false;
    bool trusted = false;
    glm::dmat4 relative{1.0};
};
GuidedJobPair guidedJobPair(const GuidedJobLayout& layout, uint64_t idA, uint64_t idB);

// The pair of two bundles (a of A, b of B) the whole job joins best: of the search's accepted
// pairs across them, one its layout trusts and keeps as the pair found it, the weightiest.
// {0, 0} when the job joins the two by no such pair.
std::pair<uint64_t, uint64_t> guidedJobBridge(const GlobalSearchJob& search, const GuidedJobLayout& layout,
                                              const std::vector<uint64_t>& A, const std::vector<uint64_t>& B);
// The NoPair scans (noPair, in its order) the whole job lays in the run's result, each with the
// pair it is offered by: {result scan, NoPair scan}, the weightiest of the job's accepted pairs
// between the scan and a result scan the job holds where the run has it (held) that its trusted
// layout keeps as the pair found it (guidedJobBridge). A scan the job joins to the result by no
// such pair (laid there through other scans alone, or not at all) is not offered.
std::vector<std::pair<uint64_t, uint64_t>> guidedNoPairOffers(const GlobalSearchJob& search,
                                                              const GuidedJobLayout& layout,
                                                              const std::vector<uint64_t>& held,
                                                              const std::vector<uint64_t>& noPair);
// How far pose (B relative to A) lies from the job's: the turn in heading and the shift in plan
// at B's scanner (at, in B's frame); the job's layout is levelled and says nothing of tilt.
void guidedOffJob(const glm::dmat4& job, const glm::dmat4& pose, const glm::dvec3& at, double* deg, double* m);
// Agrees: within the line past which a join counts as wrong (kGuidedJoinWrongDeg, kGuidedJoinWrongM).
bool guidedAgreesWithJob(double deg, double m);
// Elsewhere: as far as a solve calls a pair contradicted (kPairContradictM, kPairContradictDeg).
bool guidedElsewhereThanJob(double deg, double m);

// The poses that agree with the job (agree[i]) first, each group in the pair's own order.
// Returns, for each new place, the pose's old index.
std::vector<size_t> guidedOrderByJob(std::vector<GuidedPose>& poses, const std::vector<uint8_t>& agree);

// The list (in rank order) with one pose a place: a later pose within kTwinSamePlaceM and
// kTwinSamePlaceDeg of an earlier one at B's scanner (at) is dropped. The tilt read of a pose and
// the whole job's levelled pose of the same place otherwise stood as two poses as good by RMSE:
// a twin doubt on one place.
void guidedFoldSamePlaces(std::vector<GuidedPose>& poses, const glm::dvec3& at);

// What the whole job's trusted layout says of one pose: nothing (not ready, not laid, not
// trusted), it agrees, or it lays the pair elsewhere.
enum class GuidedJobSays : uint8_t { Nothing, Agrees, Elsewhere };
// Every pose of the list is refuted: the whole job lays the pair elsewhere, or the pose puts
// surfaces where a scanner saw through (clash) and the job does not vouch for it. No pose is
// then worth proposing: the run proposes refusing the pair.
bool guidedEveryPoseRefuted(const std::vector<GuidedPose>& poses, const std::vector<GuidedJobSays>& job);

// The job's word on the pose on show, for the run's doubt and sure test. state: 0 not ready,
// 1 ready, 2 failed (why: failed). off*: how far the pose on show lies from the job's.
struct GuidedJobWord {
    int state = 0;
    std::string failed;
    GuidedJobPair pair;
    bool agrees = false;
    double offDeg = 0.0, offM = 0.0;
    bool pairBestAgrees = false;  // the pair's own best pose agrees with the job
};
// Why the job makes the pose on show doubtful (a trusted layout lays it elsewhere); empty when not.
std::string guidedJobDoubt(const GuidedJobWord& w);
// Why the job leaves the pose on show not sure (its evidence not ready, failed, not laying the
// two together, or not agreeing with the pair's best); empty when the job agrees with both.
std::string guidedJobNotSure(const GuidedJobWord& w);
// The job holds the pose on show: its trusted layout lays the pair so.
bool guidedJobHolds(const GuidedJobWord& w);
// A twin the job's layout settles: it holds the pose on show.
bool guidedJobSettlesTwin(const GuidedJobWord& w);

// The background job of a run: Global register's lists in, the layout out. Its own cancel and
// the search's are set together.
struct GuidedEvidenceJob : JobThread {
    GlobalSearchJob search;
    GlobalSearchArgs args;
    pg::Options graph;
    GuidedJobLayout layout;
    std::string failed;  // why no layout came (the search's reason)

    void halt() {
        search.cancel = true;
        stop();
    }
    ~GuidedEvidenceJob() { halt(); }
};
using GuidedEvidenceWorker = std::function<void(GuidedEvidenceJob&)>;
// The engines: the global search, then the layout its pairs give.
void guidedEvidenceWorker(GuidedEvidenceJob& job);
// Starts worker (the engines when empty) on the job's thread; false with the reason when it
// could not start.
bool startGuidedEvidence(GuidedEvidenceJob& job, const GuidedEvidenceWorker& worker, std::string* error);

}  // namespace tolm
