// Guided registration's last look at what it joined. Each join was judged as a pair, the moving
// scan against one cloud of the other side; two scans joined onto one room may still contradict
// each other (two doorway scans of a row of alike rooms, both laid in the one doorway that room
// has). Once the run is over, the scans held together by joins without doubt are tested as a
// solved layout is: a scan whose surfaces stand where another scan's scanner saw through.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"
#include "registration/engines/search_params.h"

namespace tolm {

// A scan without a station file still had a scanner: its file's origin when the points put it
// there (a scan kept in its scanner's coordinates), else a tripod's height over the floor spot
// estimated from its points (left as it is when finite or when there are no points).
void guidedEstimateStation(const std::vector<float>& points, glm::dvec3& station, const glm::dvec3& fileOrigin);

// One scan of the layout: its id, its points as they stand now (x, y, z) and its scanner
// there (NaN when none: such a scan is not tested).
struct GuidedLayoutScan {
    uint64_t id = 0;
    const std::vector<float>* points = nullptr;
    glm::dvec3 station{0.0};
};

// A finished run's scans as they stand, gathered once for the layout tests at its end (scans
// point into points: filled in place, never copied); transforms by scan.
struct GuidedRunScans {
    bool gathered = false;
    std::vector<std::vector<float>> points;
    std::vector<GuidedLayoutScan> scans;
    std::vector<glm::dmat4> transforms;
};

// The pairs of scans that contradict each other, among scans one part of links joins (the
// sure links); a pair that is itself a link was judged by its own search and is not tested.
std::vector<std::pair<uint64_t, uint64_t>> guidedLayoutClashes(const std::vector<GuidedLayoutScan>& scans,
                                                               const std::vector<CloudLink>& links,
                                                               const SearchParams& params);

// A join made on one pose of a twin: the clouds it joined and, for each other pose of the twin,
// idB's transform relative to idA's that pose would have given.
struct GuidedTwinJoin {
    uint64_t idA = 0, idB = 0;
    std::vector<glm::dmat4> otherRelatives;
};

// Which twin joins the whole layout settles (one flag a join): the scans the join holds on
// idB's side (those the links reach from idB without it) agree, as they stand, with the scans on
// the other side and contradict none, while with each other pose of the twin they would
// contradict one at least. transforms: each scan's transform now (by scan order), so that the
// other poses can be put in place.
std::vector<bool> guidedTwinsSettledByLayout(const std::vector<GuidedLayoutScan>& scans,
                                             const std::vector<glm::dmat4>& transforms,
                                             const std::vector<CloudLink>& links,
                                             const std::vector<GuidedTwinJoin>& joins, const SearchParams& params);

// A link the layout contradicts and the first clash that does.
struct GuidedContradictedLink {
    size_t link = 0;  // index into links
    uint64_t byX = 0, byY = 0;
};

// Which links a clash puts in doubt: every link on the shortest chain of links between its two
// scans. Which one of them is wrong the layout cannot tell (each passed its own search), so
// none of them places a scan until the user has looked. Each link once, in link order.
std::vector<GuidedContradictedLink> guidedContradictedLinks(const std::vector<CloudLink>& links,
                                                            const std::vector<std::pair<uint64_t, uint64_t>>& clashes);

// The links the clashes of the layout blame, as a solved layout's check blames its pairs: round
// by round the link whose removal parts the most clashes for the fewest agreements between the
// scans it parts (then the fewest scans cut off from anchor, then the lower overlap), with every
// link blamed as much; a yard laid on one weak join a degree off is blamed on that join, not on
// the house's joins that lead to it. Where the layout cannot choose (the clash's scans held by
// links no other scan's view tells apart), every link on the chain between them, as
// guidedContradictedLinks. Each link once, in link order.
std::vector<GuidedContradictedLink> guidedBlamedLinks(const std::vector<GuidedLayoutScan>& scans,
                                                      const std::vector<CloudLink>& links,
                                                      const SearchParams& params, uint64_t anchor);

}  // namespace tolm
