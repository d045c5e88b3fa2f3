// The closing lines of the "Alignment" dialog: what the run applied and what it made. A run in
// which nothing moved must say so, never claim a bundle that does not exist.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// Counts over the rows of one run of Fine or Coarse align.
struct AlignTally {
    int applied = 0;  // rows whose pose was applied
    int carried = 0;  // bundle members carried along
    int locked = 0;   // bundle members left where they were (locked)
};

// The dimmed summary lines under the table; reference is the first row's reference name.
std::vector<std::string> alignSummaryLines(const AlignTally& t, const std::string& reference);

// The status line when a run ends: its outcome, and where its table is.
std::string alignStatusLine(const AlignTally& t, int rows, const std::string& reference);

// The "Moved" cell of an applied row: how far the cloud's centre went and how far it turned.
std::string alignMovedText(double movedM, double turnedDeg);

// Whether the run can be put back (Revert): only a run that moved something.
inline bool alignRunCanRevert(const AlignTally& t) {
    return t.applied > 0;
}

}  // namespace tolm
