// Two yard scans of a house in the middle of its yard, each standing where the other's twin
// would be as far off (a . b = 0), so both ways of their pair read at alike spacing; with a shed
// both scanners see, or without, when house and yard look alike turned half about. Shared by the
// tests of a join read against its half-turned twin.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "registration/synthetic_scene.h"

namespace test_scenes {

struct TwinYard {
    glm::dvec3 stationA{-12.0, -8.0, 1.5}, stationB{8.0, -12.0, 1.5};
    std::vector<float> a, b;
    explicit TwinYard(bool shed) {
        testscene::Room site;
        site.shell = testscene::Box{{-20.0, -15.0, 0.0}, {20.0, 15.0, 8.0}};
        site.solids = {testscene::Box{{-3.0, -2.0, 0.0}, {3.0, 2.0, 3.0}}};  // the house
        if (shed) site.solids.push_back(testscene::Box{{-2.0, -13.5, 0.0}, {1.0, -10.5, 2.5}});
        a = testscene::scan(site, stationA, 1080, 400, 0.003, 1);
        b = testscene::scan(site, stationB, 1080, 400, 0.003, 2);
    }
};

}  // namespace test_scenes
