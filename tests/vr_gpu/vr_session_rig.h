// A VR session on lavapipe driven through the virtual drive, shared by the session tests: a
// wall of red points, the small virtual headset they run on, waiting on frames, navigation
// requests, the right cursor, counting mirror pixels (all, or only those near others) and
// where a point of the headset's room shows in the mirror.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"
#include "vr/virtualxr/virtual_poses.h"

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

// A 3 m square wall of n x n red points in the cloud's x-z plane (upright in VR).
inline std::shared_ptr<tolm::LoadedOctree> wall(int n = 150, uint8_t intensity = 0) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            tolm::OctreePoint p;
            p.x = -1.5f + 3.0f * float(i) / float(n - 1);
            p.z = -1.5f + 3.0f * float(j) / float(n - 1);
            p.r = 255;
            p.intensity = intensity;
            c->points.push_back(p);
        }
    c->boundsMin = {-1.5f, 0.0f, -1.5f};
    c->boundsMax = {1.5f, 0.0f, 1.5f};
    return c;
}

// Virtual VR on lavapipe with a small eye (240 x 180), as fast as frames go, the mirror every
// frame.
inline void configureVirtual(tolm::VrShared& s) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    s.virtualVr.store(true);
    s.virtualDrive.viewWidth.store(240);
    s.virtualDrive.viewHeight.store(180);
    s.virtualDrive.frameRate.store(0);
    s.renderScale.store(1.0f);
    s.msaaSamples.store(1);
    s.mirrorHz.store(120);
}

// A mirror image as published.
struct Image {
    std::vector<uint8_t> px;
    uint32_t w = 0, h = 0;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t(y) * w + x) * 4]; }
};

struct Session {
    tolm::VrShared s;
    std::shared_ptr<tolm::LoadedOctree> cloud = wall();

    // The tools tests' headset: a full-width mirror, flat colours (no EDL), unsmoothed hands;
    // started on the wall with no point selected. False when the session did not run.
    bool start() {
        configureVirtual(s);
        s.mirrorWidthRequest.store(240);
        s.edlEnabled.store(false);
        s.smoothMotion.store(false);
        s.pointFlags.items.assign(cloud->points.size(), 0);
        if (!s.startSession(cloud, 3.0f, 3.0f)) return false;
        waitUntil([&] { return s.running.load() || s.ended.load(); });
        return s.running.load();
    }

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
    // The mirror of a frame rendered after the call.
    Image mirror() {
        const uint64_t after = s.mirror.frame + 1;
        Image m;
        waitUntil([&] {
            std::lock_guard<std::mutex> g(s.mirror.mutex);
            if (s.mirror.frame <= after) return false;
            m.px = s.mirror.rgba;
            m.w = s.mirror.width;
            m.h = s.mirror.height;
            return true;
        });
        if (m.px.size() < size_t(m.w) * m.h * 4) m.w = m.h = 0;
        return m;
    }
    // Mirror pixels for which pred(r, g, b) holds.
    template <class P>
    size_t mirrorCount(P pred) {
        const Image m = mirror();
        size_t n = 0;
        for (size_t i = 0; i + 3 < m.px.size(); i += 4)
            if (pred(m.px[i], m.px[i + 1], m.px[i + 2])) ++n;
        return n;
    }
    // Mirror pixels for which pred holds within r pixels of one for which near holds: what a
    // feature draws around another, whatever other overlays show elsewhere.
    template <class P, class N>
    size_t mirrorCountNear(P pred, N near, int r) {
        const Image m = mirror();
        size_t n = 0;
        auto test = [&](int x, int y, auto f) {
            const uint8_t* p = m.at(uint32_t(x), uint32_t(y));
            return f(p[0], p[1], p[2]);
        };
        for (int y = 0; y < int(m.h); ++y)
            for (int x = 0; x < int(m.w); ++x) {
                if (!test(x, y, pred)) continue;
                bool found = false;
                for (int dy = -r; dy <= r && !found; ++dy)
                    for (int dx = -r; dx <= r && !found; ++dx) {
                        const int u = x + dx, v = y + dy;
                        found = u >= 0 && v >= 0 && u < int(m.w) && v < int(m.h) && test(u, v, near);
                    }
                if (found) ++n;
            }
        return n;
    }
    // The mirror pixel (x right, y down) that shows a tracking-space point: the mirror is the
    // left eye's image at full width, and the virtual layer gives every eye a 45-degree half
    // angle on each side. False behind the eye.
    bool mirrorPixel(const glm::vec3& tracking, uint32_t w, uint32_t h, glm::vec2* px) {
        glm::quat q;
        glm::vec3 head;
        tolm::virtualXrHeadPose(&s, q, head);
        const glm::vec3 e = glm::conjugate(q) * (tracking - tolm::virtualEyePosition(q, head, 0));
        if (e.z > -1e-4f) return false;
        *px = glm::vec2((0.5f + 0.5f * e.x / -e.z) * float(w), (0.5f - 0.5f * e.y / -e.z) * float(h));
        return true;
    }
    // Where the mirror pixels for which pred holds lie: their count and mean position as
    // fractions of the image (u right, v down), from a frame rendered after the call.
    struct Spot {
        size_t count = 0;
        float u = 0, v = 0;
    };
    template <class P>
    Spot mirrorSpot(P pred) {
        const Image m = mirror();
        Spot spot;
        double su = 0, sv = 0;
        for (uint32_t y = 0; y < m.h; ++y)
            for (uint32_t x = 0; x < m.w; ++x) {
                const uint8_t* p = m.at(x, y);
                if (!pred(p[0], p[1], p[2])) continue;
                ++spot.count;
                su += (x + 0.5) / m.w;
                sv += (y + 0.5) / m.h;
            }
        if (spot.count) spot.u = float(su / double(spot.count)), spot.v = float(sv / double(spot.count));
        return spot;
    }
};

}  // namespace vr_gpu_test
