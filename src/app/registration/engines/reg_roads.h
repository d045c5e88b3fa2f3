// The job thread's body and the roads of the pairwise registration job.
#pragma once

#include <string>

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

// The CLOUD_MATCH road: the feature-based match from no starting pose, each cloud seen from
// its station when the job knows it.
void cloudMatchRoad(RegJob& job, const Cloud& reference, const Cloud& source, const RegParams& params);

}  // namespace tolm
