// Which clouds of a placed block see the same surfaces: every pair of clouds, given in one frame,
// of which a share of one's points lies on the other's points. A joint fit that reads every such
// pair, not only the pairs a tree or a graph kept, closes the loops of a yard's grid: along a chain
// of sparse pairs each pair's error adds up, around a loop it must close.
#pragma once

#include <cstdint>
#include <vector>

namespace tolm {

struct SharedSurfaceOptions {
    double gate = 0.1;                // m: a point this near a partner's point lies on its surface
    uint64_t samplesPerCloud = 4000;  // points of a cloud tried, spread through it
    double minShare = 0.05;           // of those, on the side of the pair that shares more
    uint64_t minPoints = 100;         // and at least this many of them
    int32_t mostPerCloud = 8;         // a cloud's pairs, largest share first (a pair counts for both)
};

struct SharedSurfacePair {
    int32_t a = 0, b = 0;  // a < b, indices into the clouds
    double share = 0.0;    // the larger of the two sides' shares
    uint64_t points = 0;   // sample points on the partner, on that side
};

// The pairs sharing surface, by (a, b). A null or empty cloud shares nothing. The clouds are
// read, not kept.
std::vector<SharedSurfacePair> sharedSurfacePairs(const std::vector<const std::vector<float>*>& clouds,
                                                  const SharedSurfaceOptions& options);

}  // namespace tolm
