// The scan job's settings by their job.json-style names, as nirpo-synth's --set takes them.
#pragma once

#include <string>
#include <vector>

#include "synth/scan_job_params.h"

namespace tolm {

// Sets one setting from "KEY=VALUE"; false with the reason when the key or value is bad.
bool setScanJobKey(ScanJobParams& p, const std::string& kv, std::string& why);

// A whole number or a finite number written alone in s (nothing before or after it).
bool parseWholeNumber(const std::string& s, long long& out);
bool parseFiniteNumber(const std::string& s, double& out);

// Every setting's name, in job.json order.
std::vector<std::string> scanJobKeyNames();

}  // namespace tolm
