// The global search's finish in the App without a window: a rig whose search results are
// written by the test, and the results it writes.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_rig.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "registration/workflow/gui/reg_run_state.h"

namespace app_test {

struct GrRig : AppRig {
    GrRig() : AppRig("global_register") { app->installCallbacks(); }
    App& a() { return *app; }
    void land(int n, const std::string& name, bool locked = false) {
        app->cloudLands(memoryCloud({0, 0, 0}, n), path(name));
        app->clouds.back().pose.transformLocked = locked;
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    // The job's lists as a search over every open cloud leaves them.
    void searched(std::vector<tolm::BlockResult> results, const std::string& text = "") {
        tolm::GlobalSearchJob& j = app->regRun->globalSearchJob;
        j.clear();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (const App::CloudSlot& s : app->clouds) {
            j.ids.push_back(s.id);
            j.transforms.push_back(s.transform);
            j.stations.push_back({nan, nan, nan});
            j.kinds.push_back(0);
        }
        j.results = std::move(results);
        j.text = text;
        j.report.cloudsWithWalls = int(app->clouds.size());
        j.report.pairs = 3;
        j.done = true;
        app->regRun->regGlobalStage = 1;
    }
    bool pumpBatch() { return batchRunsToItsEnd(*app); }
};

inline tolm::BlockResult grResult(int a, int b, bool ok, double x) {
    tolm::BlockResult r;
    r.a = a;
    r.b = b;
    r.ok = ok;
    r.pose = glm::translate(glm::dmat4(1.0), glm::dvec3(x, 0.0, 0.0));
    r.startPose = r.pose;
    r.icp.rmse = 0.01;
    r.icp.matchedShare = 0.4;
    return r;
}

// An accepted pair with structure enough for the solve to use it.
inline tolm::BlockResult grJoined(int a, int b, double x) {
    tolm::BlockResult r = grResult(a, b, true, x);
    r.icp.structureShare = 0.4;
    r.icp.structureMatched = 5000;
    r.icp.matched = 10000;
    return r;
}

// A pair the search refused as twins.
inline tolm::BlockResult grTwin(int a, int b) {
    tolm::BlockResult r = grResult(a, b, false, 2.0);
    r.text = "twin ambiguity";
    return r;
}

}  // namespace app_test
