// A join is held against the solved layout at its moving scan's scanner, the point the run's
// judgement of a placed scan reads.
#include "registration/workflow/guided_joint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "registration/workflow/guided_state.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/scan_level.h"

namespace tolm {

std::pair<double, double> guidedJoinOff(const glm::dmat4& solvedA, const glm::dmat4& relative,
                                        const glm::dmat4& solvedB, const glm::dvec3& stationB) {
    // A's solved pose followed by the relative one gives the place in the shared frame where the
    // join alone would stand B.
    const glm::dmat4 joined = solvedA * relative;
    const double deg = rotationAngleDeg(glm::inverse(solvedB) * joined);
    const glm::dvec4 at(stationB, 1.0);
    // The inverse takes the scanner into B's own frame and joined brings it back out where the
    // join puts it. Measuring there keeps a distant origin from inflating the shift: a 0.1 deg
    // turn about a scanner 100 m from B's origin moves that origin about 17 cm and the scanner not
    // at all.
    return {deg, glm::length(glm::dvec3(joined * glm::inverse(solvedB) * at) - stationB)};
}

std::vector<size_t> guidedContradictedJoins(std::vector<GuidedJoinCheck>& checks) {
    std::vector<size_t> out;
    for (size_t i = 0; i < checks.size(); ++i) {
        GuidedJoinCheck& c = checks[i];
        // Where the join would put B with A where the solve put it, against where the solve put B.
        std::tie(c.deg, c.shift) = guidedJoinOff(c.solvedA, c.relative, c.solvedB, c.stationB);
        // This replaces the full turn measured above, while the shift stays as it was. The first
        // column of each pose is its x axis, whose direction in the horizontal plane is the
        // heading.
        if (c.headingOnly) {
            const glm::dmat4 joined = c.solvedA * c.relative;
            // The remainder folds the difference into half a turn either way, so headings of
            // 179.95 and -179.95 deg differ by 0.1 deg and not by 359.9.
            c.deg = std::fabs(std::remainder(std::atan2(joined[0][1], joined[0][0]) - std::atan2(c.solvedB[0][1], c.solvedB[0][0]),
                                             2.0 * M_PI)) * 57.29577951308232;
        }
        // Either figure past its line is enough, and a value exactly on the line still passes.
        if (c.deg > kGuidedJoinWrongDeg || c.shift > kGuidedJoinWrongM) out.push_back(i);
    }
    return out;
}

std::vector<double> guidedLevelOffs(const std::vector<GuidedLevelRead>& reads) {
    std::vector<double> out(reads.size(), std::numeric_limits<double>::quiet_NaN());
    // The anchor serves as reference when its read agreed. Otherwise the next agreed read in join
    // order stands in, and the angles are then off that scan.
    const auto ref = std::find_if(reads.begin(), reads.end(), [](const GuidedLevelRead& r) { return r.agreed; });
    if (ref == reads.end()) return out;
    for (size_t i = 0; i < reads.size(); ++i)
        if (reads[i].agreed) out[i] = upAngleDeg(reads[i].up, ref->up);
    return out;
}

std::vector<uint64_t> guidedJoinedScans(const std::vector<CloudLink>& links, const std::vector<uint64_t>& run) {
    CloudBundles b;
    computeBundles(links, b);
    // The order list keeps the parts as the run first meets them, since the map sorts by bundle
    // number and would lose which of two equal parts came first.
    std::map<int, std::vector<uint64_t>> parts;
    std::vector<int> order;
    for (uint64_t id : run) {
        const auto it = b.bundleOf.find(id);
        if (it == b.bundleOf.end()) continue;
        if (!parts.count(it->second)) order.push_back(it->second);
        parts[it->second].push_back(id);
    }
    // The strict comparison lets the first of equal parts win. For a run 5, 2, 9, 4 with parts {5,
    // 9} and {2, 4}, the result is 5, 9.
    std::vector<uint64_t> best;
    for (int k : order)
        if (parts[k].size() > best.size()) best = parts[k];
    // A part can hold a single scan of the run when its links lead to scans outside the run, and
    // one scan leaves nothing to solve.
    if (best.size() < 2) best.clear();
    return best;
}

std::string guidedJointSolveNote(const std::string& solveSummary, const std::vector<std::string>& contradicted,
                                 const std::vector<std::string>& leftOut) {
    std::string s = "  Joint solve: " + solveSummary;
    if (contradicted.empty()) return s;
    s += "  The solved layout contradicts " + std::string(contradicted.size() == 1 ? "a join" : "joins") +
         " of the run (";
    for (size_t i = 0; i < contradicted.size(); ++i) s += (i ? "; " : "") + contradicted[i];
    // The wording follows the number of scans left out and not the number of joins, because one
    // contradicted join can leave out several scans.
    s += "): not placed until you check " + std::string(leftOut.size() == 1 ? "it" : "them") + ": ";
    for (size_t i = 0; i < leftOut.size(); ++i) s += (i ? ", " : "") + leftOut[i];
    return s + ". " + kGuidedHowToCheckAJoin;
}

std::string guidedTiltNotHeldNote(const std::vector<std::string>& offLevel) {
    if (offLevel.empty()) return {};
    std::string s = "  Tilt not held: the solve leaves ";
    for (size_t i = 0; i < offLevel.size(); ++i) s += (i ? ", " : "") + offLevel[i];
    return s + " off level against the fixed cloud by " + (offLevel.size() == 1 ? "its own floor" : "their own floors") +
           " (the chain of pairs carries a tilt they do not hold): not placed until you check " +
           (offLevel.size() == 1 ? "it" : "them") + ".";
}

std::string guidedPlacedBehindNote(const std::vector<std::string>& joins) {
    if (joins.empty()) return {};
    std::string s = "  Placed by the joint solve's own pairs: the scans behind ";
    for (size_t i = 0; i < joins.size(); ++i) s += (i ? ", " : "") + joins[i];
    // The endings complete "the join" just before them, giving "the join stands" for one and "the
    // joins stand" for more.
    return s + (joins.size() == 1 ? ", a join" : ", joins") +
           " held apart, stand where the solve's pairs to the rest place them; the join" +
           (joins.size() == 1 ? " stands" : "s stand") + " as solved.";
}

}  // namespace tolm
