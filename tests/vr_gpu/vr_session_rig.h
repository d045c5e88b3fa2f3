// A VR session on lavapipe driven through the virtual drive, shared by the session tests: a
// wall of red points, waiting on frames, navigation requests, the right cursor and counting
// mirror pixels.
#pragma once

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"

namespace vr_gpu_test {

template <class F>
bool waitUntil(F cond, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// A 3 m square wall of red points in the cloud's x-z plane (upright in VR).
inline std::shared_ptr<tolm::LoadedOctree> wall() {
    auto c = std::make_shared<tolm::LoadedOctree>();
    const int n = 150;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            tolm::OctreePoint p;
            p.x = -1.5f + 3.0f * float(i) / float(n - 1);
            p.z = -1.5f + 3.0f * float(j) / float(n - 1);
            p.r = 255;
            c->points.push_back(p);
        }
    c->boundsMin = {-1.5f, 0.0f, -1.5f};
    c->boundsMax = {1.5f, 0.0f, 1.5f};
    return c;
}

struct Session {
    tolm::VrShared s;
    std::shared_ptr<tolm::LoadedOctree> cloud = wall();

    // Waits until k more frames have ended (the drive's values are then seen).
    bool frames(int k) {
        const uint64_t target = s.framesRendered.load() + uint64_t(k);
        return waitUntil([&] { return s.framesRendered.load() >= target; });
    }
    size_t lines() { return s.lines.copy().size(); }
    void navigate(const glm::mat4& m, float scale) {
        {
            std::lock_guard<std::mutex> g(s.nav.mutex);
            s.nav.transform2 = m;
            s.nav.scale2 = scale;
        }
        s.navRequests.fetch_add(1);
        waitUntil([&] { return s.navRequestsServed.load() == s.navRequests.load(); });
        frames(2);
    }
    glm::mat4 published() {
        std::lock_guard<std::mutex> g(s.nav.mutex);
        return s.nav.transform;
    }
    // The right cursor as the frame computes it from what it published.
    glm::vec3 rightCursor() {
        std::lock_guard<std::mutex> g(s.tracking.mutex);
        return glm::vec3(glm::inverse(s.tracking.navigation) * s.tracking.hands[1][3]);
    }
    // Mirror pixels for which pred(r, g, b) holds.
    template <class P>
    size_t mirrorCount(P pred) {
        const uint64_t after = s.mirror.frame + 1;
        std::vector<uint8_t> px;
        waitUntil([&] {
            std::lock_guard<std::mutex> g(s.mirror.mutex);
            if (s.mirror.frame <= after) return false;
            px = s.mirror.rgba;
            return true;
        });
        size_t n = 0;
        for (size_t i = 0; i + 3 < px.size(); i += 4)
            if (pred(px[i], px[i + 1], px[i + 2])) ++n;
        return n;
    }
    // Where the mirror pixels for which pred holds lie: their count and mean position as
    // fractions of the image (u right, v down), from a frame rendered after the call.
    struct Spot {
        size_t count = 0;
        float u = 0, v = 0;
    };
    template <class P>
    Spot mirrorSpot(P pred) {
        const uint64_t after = s.mirror.frame + 1;
        std::vector<uint8_t> px;
        uint32_t w = 0, h = 0;
        waitUntil([&] {
            std::lock_guard<std::mutex> g(s.mirror.mutex);
            if (s.mirror.frame <= after) return false;
            px = s.mirror.rgba;
            w = s.mirror.width;
            h = s.mirror.height;
            return true;
        });
        Spot spot;
        double su = 0, sv = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const size_t i = (size_t(y) * w + x) * 4;
                if (i + 3 >= px.size() || !pred(px[i], px[i + 1], px[i + 2])) continue;
                ++spot.count;
                su += (x + 0.5) / w;
                sv += (y + 0.5) / h;
            }
        if (spot.count) spot.u = float(su / double(spot.count)), spot.v = float(sv / double(spot.count));
        return spot;
    }
};

}  // namespace vr_gpu_test
