// A pair row between two of the App's clouds as the passes leave it read, for tests that hand the
// run's end its rows directly.
#pragma once

#include <cstddef>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"

namespace app_test {

// A row reading y dx along x from x: a sure pair, or one of little in common.
inline App::RegPair bundleRow(App& a, size_t x, size_t y, double dx, bool little) {
    App::RegPair r;
    r.idA = a.clouds[x].id;
    r.idB = a.clouds[y].id;
    r.state = tolm::kPairPose;
    r.measured = glm::translate(glm::dmat4(1.0), glm::dvec3(dx, 0.0, 0.0));
    r.result.ok = true;
    r.result.confident = true;
    r.result.rmse = 0.01;
    r.result.margin = 1.0;
    r.result.hasStructure = true;
    r.result.fitness = little ? 0.02 : 0.5;
    r.result.structure = little ? 0.02 : 0.3;
    r.result.structureMatched = little ? 120 : 2000;
    r.stationDistance = 5.0;
    return r;
}

}  // namespace app_test
