// The registration report: one CSV file with every open cloud's pose, every row of the pairs
// table with its outcome, and the last solve's summary, for people and spreadsheets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "cloudstore/cloud_bundles.h"
#include "registration/workflow/reg_pairs.h"

namespace tolm {

struct RegReportCloud {
    std::string name, path;
    bool picked = false, fixed = false;
    bool hasState = false;
    int32_t stateCode = 0;  // low four bits the state, the rest the component
    bool hasStation = false;
    double station[3] = {0, 0, 0};
    double origin[3] = {0, 0, 0};
    glm::dmat4 transform{1.0};
};

struct RegReportPair {
    std::string nameA, nameB;  // "?" for a cloud that is not open
    RegPair row;
    bool accepted = false;
};

// A bundle link as a row of the report's pairs: a reopened project keeps its links but not the
// pairs table, and its report lists the links as the accepted pairs they were made from.
RegPair regPairOfLink(const CloudLink& link);

// A text field of the CSV: quoted, quotes doubled, line breaks as blanks.
std::string csvText(const std::string& s);

// The file's whole text.
std::string regReportText(const std::vector<RegReportCloud>& clouds, const std::vector<RegReportPair>& pairs,
                          const std::string& summary);

// Writes the report through a temporary file; false with the reason (no file is left).
bool writeRegReportFile(const std::string& path, const std::vector<RegReportCloud>& clouds,
                        const std::vector<RegReportPair>& pairs, const std::string& summary, std::string* error);

}  // namespace tolm
