// The App under test without a window: a settings folder of its own and an empty current
// cloud, plus a small in-memory cloud to land in it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

namespace app_test {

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
    c->boundsMin = glm::vec3(0, 1, 2);
    c->boundsMax = glm::vec3(static_cast<float>(n - 1), 1, 2);
    c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
    c->origin = origin;
    c->totalPoints = static_cast<uint64_t>(n);
    return c;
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
        ::unsetenv("NIRPO_SETTINGS_DIR");
        std::filesystem::remove_all(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace app_test
