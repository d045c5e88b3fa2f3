// The order in which a job's scans were taken: by scan time when every scan has one, else by
// the digits that end the file names (Scan9 before Scan10, Scan009 before Scan010).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolm {

struct SurveyEntry {
    uint64_t id = 0;
    double scanTime = 0.0;  // NaN when the source has none
    std::string stem;       // file name without its extension
};

// Each id's position in survey order; ids without a time (timed job) or without trailing
// digits (untimed job) get none. allTimed: every entry had a time and there was one.
std::unordered_map<uint64_t, int> surveyOrder(const std::vector<SurveyEntry>& entries, bool* allTimed);

}  // namespace tolm
