#include "registration/engines/reg_job.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "registration/engines/reg_roads.h"

namespace tolm {

void cloudFromOctree(const PointRecords& cloud, int32_t pointsUsed, std::vector<float>& xyz) {
    xyz.clear();
    const uint64_t n = cloud.first && cloud.stride >= 12 ? cloud.count : 0;
    const uint64_t stride = pointsUsed >= 1 && n > uint64_t(pointsUsed) ? n / uint64_t(pointsUsed) : 1;
    xyz.reserve(size_t((n / stride + 1) * 3));
    const char* base = static_cast<const char*>(cloud.first);
    for (uint64_t i = 0; i < n; i += stride) {
        float p[3];
        std::memcpy(p, base + i * cloud.stride, sizeof p);
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
        xyz.insert(xyz.end(), p, p + 3);
    }
}

RegJob::~RegJob() {
    cancel = true;
    if (thread.joinable()) thread.join();
}

bool RegJob::start(const PointRecords& reference, const PointRecords& source, const RegParams& params) {
    if (running) return false;
    if (thread.joinable()) thread.join();
    auto ref = std::make_shared<Cloud>();
    auto src = std::make_shared<Cloud>();
    cloudFromOctree(reference, params.pointsUsed, ref->xyz);
    cloudFromOctree(source, params.pointsUsed, src->xyz);
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        result = RegResult();
    }
    if (ref->xyz.size() < 300 || src->xyz.size() < 300) {
        std::lock_guard<std::mutex> lock(mutex);
        result.error = "too few points to register (need at least 100 in each)";
        resultReady = true;
        return true;
    }
    cancel = false;
    running = true;
    resultReady = false;
    progress = 0.02f;
    try {
        thread = std::thread(
            [this, ref, src, params] { runRegJob(*this, *ref, *src, params, chooseRoad(params)); });
    } catch (const std::system_error&) {
        running = false;
        std::lock_guard<std::mutex> lock(mutex);
        result.error = "registration failed: no thread could be started";
        resultReady = true;
    }
    return true;
}

std::vector<std::string> RegJob::takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(log);
    return out;
}

RegResult RegJob::takeResult() {
    std::lock_guard<std::mutex> lock(mutex);
    resultReady = false;
    return result;
}

void RegJob::joinIfDone() {
    if (thread.joinable() && !running) thread.join();
}

void RegJob::engineLine(const char* text) {
    const char* t = text ? text : "";
    struct Keyword {
        const char* word;
        float progress;
    };
    static const Keyword kKeywords[] = {{"normal", 0.15f}, {"FPFH", 0.3f}, {"feature", 0.3f},
                                        {"RANSAC", 0.55f}, {"ICP", 0.8f},  {"level", 0.8f}};
    for (const Keyword& k : kKeywords)
        if (std::strstr(t, k.word)) {
            progress = k.progress;
            break;
        }
    std::lock_guard<std::mutex> lock(mutex);
    if (log.size() < kRegLogLines) log.emplace_back(t);
}

}  // namespace tolm
