// The App under test without a window: a settings folder of its own and an empty current
// cloud, plus a small in-memory cloud to land in it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>

#include <glm/common.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "platform/writes_behind.h"
#include "project/gui/project_steps.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_state.h"
#include "registration/workflow/reg_layout.h"
#include "shell/gui/app.h"
#include "support/test_tree.h"

namespace app_test {

// The bounds, centre and point count of a cloud made in memory, from its points, as a load
// sets them.
inline void finishMemoryCloud(tolm::LoadedOctree& c) {
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const tolm::OctreePoint& p : c.points) {
        lo = glm::min(lo, glm::vec3(p.x, p.y, p.z));
        hi = glm::max(hi, glm::vec3(p.x, p.y, p.z));
    }
    if (c.points.empty()) lo = hi = glm::vec3(0.0f);
    c.boundsMin = lo;
    c.boundsMax = hi;
    c.centre = (lo + hi) * 0.5f;
    c.totalPoints = c.points.size();
}

// A loaded cloud made in memory: n points along x from its origin, bounds and centre set.
inline std::shared_ptr<tolm::LoadedOctree> memoryCloud(const glm::dvec3& origin, int n = 10) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < n; ++i) {
        tolm::OctreePoint p;
        p.x = static_cast<float>(i);
        p.y = 1.0f;
        p.z = 2.0f;
        c->points.push_back(p);
    }
    finishMemoryCloud(*c);
    c->origin = origin;
    return c;
}

// The frame origin the program's open gives a LAS file: its octree build's "cloudMin", read
// from a folder built for the purpose and removed again. False when the file does not build.
inline bool frameOriginOfLas(const std::string& path, glm::dvec3* origin) {
    static int serial = 0;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("nirpo_origin_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    tolm::OctreeBuildTuning quick;
    quick.threads = 1;
    quick.syncFiles = false;
    std::string error;
    double lo[3], hi[3];
    const bool ok = tolm::buildOctree(path, dir.string(), nullptr, nullptr, &error, {}, quick) &&
                    tolm::readCloudBounds(dir.string(), lo, hi);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ok) *origin = glm::dvec3(lo[0], lo[1], lo[2]);
    return ok;
}

// A LAS file's points as a load lands them in memory: floats of the file's coordinates about
// the origin the program's open gives the file (a float steps 0.5 m at 5,000 km, so a job in
// map coordinates needs it), their colour bytes, bounds and centre set; in the file's order.
// Null when the file does not open.
inline std::shared_ptr<tolm::LoadedOctree> memoryCloudOfLas(const std::string& path) {
    glm::dvec3 origin(0.0);
    if (!frameOriginOfLas(path, &origin)) return nullptr;
    tolm::LasReader reader;
    if (!reader.open(path)) return nullptr;
    auto c = std::make_shared<tolm::LoadedOctree>();
    std::vector<tolm::LasPoint> batch;
    while (reader.readBatch(batch, 1 << 16) > 0)
        for (const tolm::LasPoint& q : batch) {
            tolm::OctreePoint p;
            p.x = float(q.x - origin.x), p.y = float(q.y - origin.y), p.z = float(q.z - origin.z);
            p.r = uint8_t(q.red / 256), p.g = uint8_t(q.green / 256), p.b = uint8_t(q.blue / 256);
            c->points.push_back(p);
        }
    finishMemoryCloud(*c);
    c->origin = origin;
    return c;
}

// Cloud k's points placed by transform t, from its file's coordinates: the transforms act on the
// points about the cloud's origin.
inline glm::dmat4 placedFromFile(const App& a, size_t k, const glm::dmat4& t) {
    glm::dmat4 fromFile(1.0);
    fromFile[3] = glm::dvec4(-a.clouds[k].cloud->origin, 1.0);
    return t * fromFile;
}

// A pose of cloud b relative to cloud a (a link's, a pair's: about the clouds' origins) as
// their files' coordinates have it.
inline glm::dmat4 relativeToFiles(const App& a, size_t ka, const glm::dmat4& relative, size_t kb) {
    return glm::inverse(placedFromFile(a, ka, glm::dmat4(1.0))) * relative * placedFromFile(a, kb, glm::dmat4(1.0));
}

// Cloud i's place relative to cloud ref as their files' coordinates have it.
inline glm::dmat4 relativeInFiles(const App& a, size_t ref, size_t i) {
    return relativeToFiles(a, ref, glm::inverse(a.clouds[ref].transform) * a.clouds[i].transform, i);
}

// The folder question answered "Lay out for registration" for these files: each cloud that
// lands from them is laid out in rows.
inline void askLayOutFolder(App& a, const std::vector<std::string>& paths) {
    a.folderAsk.pending = true;
    a.folderAsk.layout.perRow = tolm::folderRowLength(paths.size());
    for (const std::string& p : paths) a.folderAsk.paths.insert(p);
}

// A cloud landed as the program lands it, unlocked for registration, the shift question put away.
inline void landUnlocked(App& a, std::shared_ptr<tolm::LoadedOctree> c, const std::string& path) {
    a.cloudLands(std::move(c), path);
    a.clouds.back().pose.transformLocked = false;
    a.cloudOpen->shiftAskCloud = -1;
    a.cloudOpen->shiftAskShow = false;
}

// Global register over every open cloud, waited for (15 minutes at most unless told) but not
// finished: false, with the note, when it did not start or did not end.
inline bool globalSearchRunsToItsEnd(App& a, double limitSeconds = 900.0) {
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    a.startGlobalSearch();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    // Reduced views' samples are read on a thread first, pumped as the frame loop pumps it.
    while (a.regRun->regFindReading && std::chrono::steady_clock::now() < until) {
        a.overlayRows.clear();
        a.batchPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (a.regRun->regGlobalStage != 1) return false;
    while (!a.regRun->globalSearchJob.done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return a.regRun->globalSearchJob.done.load();
}

// Start guided registration as the card's button starts it, the locked-clouds question
// answered as a user answers it where every cloud landed locked: unlock all but the fixed
// cloud where nothing else could move, else go on with the locks. True when the run started.
// Reduced views' samples (and the scans' own levels on them) are read on a thread first, and what
// the start reads for the whole job's evidence: pumped as the frame loop pumps them until the
// start has gone on (false when it did not within the limit); afterPump looks after each pump.
inline bool guidedStartLands(App& a, const std::function<void(App&)>& afterPump = {}, double seconds = 900.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (a.regRun->regFindReading || a.guidedRun->guidedStartLevelling || a.guidedRun->guidedStartJob) {
        if (std::chrono::steady_clock::now() > until) return false;
        a.overlayRows.clear();
        a.batchPump();
        a.guidedPump();
        if (afterPump) afterPump(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool guidedStartAsAUserDoes(App& a, uint64_t idA = 0, uint64_t idB = 0,
                                   const std::function<void(App&)>& afterPump = {}) {
    app_test::roleStep(a, *a.guidedRun, tolm::guidedStartOrAsk, idA, idB);
    if (a.regRun->regLockedWarn == tolm::kLockedAskGuided)
        app_test::roleStep(a, *a.regRun, tolm::answerLockedQuestion, app_test::roleStep(a, *a.regRun, tolm::regNothingCanMove) ? App::LockedAnswer::unlockAllButFixed
                                                     : App::LockedAnswer::keepLocks);
    guidedStartLands(a, afterPump);
    return a.guided->active;
}

// Register and solve's batch and passes pumped as the frame loop pumps them, until they end
// (false when they did not within the limit).
inline bool batchRunsToItsEnd(App& a, double seconds = 600.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The run ends when its final Refine V3, where one started, has landed.
    while (a.regRun->regBatchActive || a.regRun->regPass != 0 || a.regRun->finalRefineV3Pending) {
        if (std::chrono::steady_clock::now() > until) return false;
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The layout check that ends a Register and solve of its own makes its views on a thread: pumped
// as the frame loop pumps it until the check has run (a final Refine V3 may start then).
inline bool layoutCheckLands(App& a, double seconds = 600.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (a.regRun->regLayoutJob.pending) {
        if (std::chrono::steady_clock::now() > until) return false;
        a.overlayRows.clear();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct AppRig {
    std::filesystem::path dir;
    std::unique_ptr<App> app;
    explicit AppRig(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / ("nirpo_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
        app = std::make_unique<App>();
        app->cloud = tolm::makeEmptyOctree();
    }
    ~AppRig() {
        app.reset();  // its jobs end before their folder goes
        ::unsetenv("NIRPO_SETTINGS_DIR");
        test_support::removeTestTree(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// A project save handed to the writer thread on the disk and landed as the frame lands it.
inline void projectSaveLands(App& a) {
    tolm::awaitWritesBehind();
    app_test::roleStep(a, *a.projectState, tolm::projectSavePump);
}

}  // namespace app_test
