// A join of a part the search left apart to the block, read against its half-turned twin. The
// passes after Global register's search pair the block's scans with a bundle apart from where
// the bundle happens to stand (its own hub's frame), so such a pair's pose is found from nothing.
// A house alike under a half turn fits a yard scan turned about it as well as the right way
// round: then only what the scanners saw could tell the two, and where it does not, the join is
// not taken.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/job_thread.h"
#include "registration/engines/icp_types.h"

namespace tolm {

// Both ways of one join, each read again by the same ICP from where it stands: the join as it
// is, and the source turned half about the vertical axis that lays it best on the reference.
struct TwinJoinReading {
    bool twinFound = false;  // the turned start settled on a pose of its own
    double fit = 0.0, rmse = 0.0;
    double twinFit = 0.0, twinRmse = 0.0;
    // What the scanners saw: the shares of the other scan's points in front of what each saw
    // (reference's way, source's way) and the points each share is of.
    std::array<double, 2> free{-1.0, -1.0}, twinFree{-1.0, -1.0};
    std::array<int32_t, 2> freeTested{0, 0}, twinFreeTested{0, 0};
    glm::dmat4 twinPose{1.0};  // the source's move from where it stands to its twin's place
};

// The plan point a half turn about which lays src best on ref: the most of src's wall cells (plan
// cells its points stand up in) on ref's, sought over both clouds' extent.
glm::dvec3 bestHalfTurnCentre(const std::vector<float>& ref, const std::vector<float>& src);

// The plan points of at most `most` half turns, each a metre and a half from the others, that lay
// src on ref, the best first (as bestHalfTurnCentre finds it), each settled as it settles its own.
std::vector<glm::dvec3> halfTurnCentres(const std::vector<float>& ref, const std::vector<float>& src, size_t most);

// The source turned half about the vertical axis through centre.
glm::dmat4 halfTurnAbout(const glm::dvec3& centre);

// The points a twin reading works on: registration's sample of each scan (scan_sample.h), as
// many as a pass row's reading of it, the same whatever the view holds.
inline constexpr int64_t kTwinReadPoints = 40000;

// The ICP a join is read by from where it stands, levelled, with the reach such a pair has.
IcpOptions twinIcpOptions(const glm::dvec3& refScanner, const glm::dvec3& srcScanner);

// A pose's two free-space ways: src moved by pose against ref's scanner (share[0]), ref against
// src's (share[1]), and the points each share is of; left as they are where a scanner is unknown.
void freeBothWays(const std::vector<float>& ref, const std::vector<float>& src, const glm::dvec3& refScanner,
                  const glm::dvec3& srcScanner, const glm::dmat4& pose, std::array<double, 2>& share,
                  std::array<int32_t, 2>& tested);

// Reads the join both ways. ref and src in one frame, src standing where the join put it, each
// scanner where it stood in that frame (NaN: unknown; the free space is then not read).
TwinJoinReading readHalfTurnedTwin(const std::vector<float>& ref, const std::vector<float>& src,
                                   const glm::dvec3& refScanner, const glm::dvec3& srcScanner);

// Whether the reading tells the join from its twin in the join's favour: the twin fits clearly
// worse (under half the join's overlap), or what the scanners saw clearly refuses it more than
// the join (its worse free-space way clearly above the join's); and neither of those favours the
// twin. No twin found: told.
bool joinToldFromTwin(const TwinJoinReading& r);

// One join as a reading takes it: both clouds' points in one frame (the source where the join
// puts it) and each scanner there.
struct TwinJoinInput {
    std::vector<float> ref, src;
    glm::dvec3 refScanner{0.0}, srcScanner{0.0};
};

// How an input's points are read where they are not in it yet (a scan's folder read for them
// takes longer than a frame): src then moved by srcMove.
struct TwinJoinReads {
    std::function<void(std::vector<float>&)> ref, src;
    glm::dmat4 srcMove{1.0};
};

// The input's points read as how says, its readers then let go.
void readTwinJoinPoints(TwinJoinInput& in, TwinJoinReads& how);

// The joins a solve waits for, read on a thread of their own (a second or two each: two ICPs and
// four panoramas), so the window goes on meanwhile. rows and measured are the caller's: which
// row each input is, at which pose.
struct TwinJoinsJob : JobThread {
    std::vector<TwinJoinInput> inputs;
    std::vector<TwinJoinReads> reads;  // one an input where given: read on the thread first
    std::vector<std::pair<uint64_t, uint64_t>> rows;
    std::vector<glm::dmat4> measured;
    std::vector<TwinJoinReading> readings;  // left by the thread, one an input; empty when it failed
    std::string failure;
    ~TwinJoinsJob() { stop(); }
    // Reads every input on the thread, side by side on its workers; false with the reason when it
    // cannot start.
    bool start(std::string* error);
};

// "the pose turned half about the block fits as well (overlap 9.1 % against 8.6 %, RMSE ...)".
std::string twinJoinWhy(const TwinJoinReading& r);

}  // namespace tolm
