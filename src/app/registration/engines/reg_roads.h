// The job thread's body and the roads of the pairwise registration job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/block_search.h"
#include "registration/engines/icp_types.h"

#include "registration/engines/reg_job.h"

namespace tolm {

using RegRoad = void (*)(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params);

// The road the parameters choose: global search, else Levelled ICP, else CLOUD_MATCH.
RegRoad chooseRoad(const RegParams& params);

// The whole job thread: runs the road, catches what it throws ("registration failed" and
// the reason), writes the time and always ends with the result ready.
void runRegJob(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params,
               RegRoad road);

// Whether a found pose is trusted: enough overlap, no free-space violation and no rival
// close behind, at the search's default gates. why (may be null) lists what failed.
bool regPoseConfident(const RegResult& r, std::string* why);

// The Levelled ICP road: ICP, the free-space test both ways, the result.
void levelledIcpRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params);

// One pose candidate of the global-search road: pose carries the source onto the reference.
struct RegCandidate {
    glm::dmat4 pose{1.0};
    IcpResult icp;
    double freeSpaceRef = -1.0;
    double freeSpaceSrc = -1.0;
};

// The global-search road: the block search on the two clouds, its hypotheses as candidates.
void globalSearchRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params);

// Turns the block search's outcome (searched: it ran to its end) into the job's result and log
// lines: the lowest-RMSE candidate wins, the second sets the margin.
void landGlobalSearch(RegJob& job, bool searched, const std::vector<BlockResult>& results, const BlockReport& report,
                      int32_t referenceClass, int32_t sourceClass);

// The CLOUD_MATCH road: the feature-based match from no starting pose, each cloud seen from
// its station when the job knows it.
void cloudMatchRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params);

}  // namespace tolm
