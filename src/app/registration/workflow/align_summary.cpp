/*
 * Words the outcome of an align run from its tally; both the summary and the status line branch on
 * t.applied first, so a run that applied nothing never mentions a bundle, whatever the other
 * counts hold.
 */
#include "registration/workflow/align_summary.h"

#include <cstdio>

namespace tolm {

namespace {
// Only exactly 1 is singular, so zero reads "0 bundle members".
const char* plural(int n) {
    return n == 1 ? "" : "s";
}
}  // namespace

std::string alignMovedText(double movedM, double turnedDeg) {
    // snprintf cuts longer text to 63 characters plus the terminator, so extreme values lose their
    // tail instead of overrunning.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f m / %.2f deg", movedM, turnedDeg);
    return text;
}

std::vector<std::string> alignSummaryLines(const AlignTally& t, const std::string& reference) {
    std::vector<std::string> lines;
    if (t.applied <= 0) {
        lines.push_back("Nothing moved: no transform was applied and no bundle was made.");
        lines.push_back("The Result column says why for each cloud.");
        return lines;
    }
    lines.push_back(std::to_string(t.applied) + " transform" + plural(t.applied) +
                    " applied. The aligned clouds are now a bundle with '" + reference + "' (Layers panel);");
    lines.push_back("the connection is saved with the project. Keep them there, or put them back.");
    // Either count alone brings the line: carried 0 and locked 2 give "0 bundle members carried
    // along by the same step; 2 locked members left where they were."
    if (t.carried > 0 || t.locked > 0) {
        std::string l = std::to_string(t.carried) + " bundle member" + plural(t.carried) +
                        " carried along by the same step";
        if (t.locked > 0)
            l += "; " + std::to_string(t.locked) + " locked member" + plural(t.locked) + " left where " +
                 (t.locked == 1 ? "it was." : "they were.");
        else
            l += ".";
        lines.push_back(l);
    }
    return lines;
}

std::string alignStatusLine(const AlignTally& t, int rows, const std::string& reference) {
    if (t.applied <= 0)
        return "Nothing aligned to '" + reference + "' -- the Alignment window says why for each cloud.";
    // The plural follows rows, not applied: 1 of 3 gives "Aligned 1 of 3 clouds".
    return "Aligned " + std::to_string(t.applied) + " of " + std::to_string(rows) + " cloud" + plural(rows) + " to '" +
           reference + "' -- Keep or Revert in the Alignment window.";
}

}  // namespace tolm
