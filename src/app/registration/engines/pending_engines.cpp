// Engines whose builds come later: each answers that it is not built yet, so the workflow
// says so and moves nothing. The real engine replaces its body here.
#include <cmath>
#include <limits>

#include "registration/engines/block_search.h"
#include "registration/engines/multiway.h"
#include "registration/engines/pair_candidates.h"

namespace tolm {

// No pairs; the limit reads NaN, which no built search writes.
void findPairCandidates(const std::vector<PairCloud>& clouds, const PairSearchParams&,
                        std::vector<PairCandidate>& out, std::vector<glm::dvec3>* stations, double* limit) {
    out.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (stations) stations->assign(clouds.size(), glm::dvec3(nan));
    if (limit) *limit = nan;
}

bool refineMultiway(std::vector<MultiwayCloud>&, const MultiwayOptions&, const std::atomic<bool>*,
                    std::atomic<float>*, MultiwayReport* report) {
    if (report) report->error = "the multiway refinement is not built yet";
    return false;
}

void orientNormals(MultiwayCloud&, const glm::dvec3&) {}

bool blockSearch(const std::vector<BlockCloud>&, const SearchParams&, const std::atomic<bool>*,
                 std::atomic<float>*, std::vector<BlockResult>*, BlockReport* report) {
    if (report) report->error = "the global block search is not built yet";
    return false;
}

}  // namespace tolm
