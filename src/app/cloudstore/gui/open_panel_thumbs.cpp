/*
 * Keeps a set of GUI textures in step with the list of recent projects. stepRecentThumbs hands
 * missing paths to a worker thread, which only reads and decodes; textures are created and
 * destroyed outside it. The busy and done flags pass the job back and forth, and a finished batch
 * is collected before another starts.
 */
#include "cloudstore/gui/open_panel_thumbs.h"

#include <algorithm>

#include "cloudstore/thumb_cache.h"
#include "exchange/image_io.h"
#include "project/project_thumbnail.h"
#include "render/gui/vulkan_context.h"

namespace tolm {

RecentThumbJob& recentThumbJob() {
    static RecentThumbJob job;
    return job;
}

std::vector<RecentThumb>& recentThumbs() {
    static std::vector<RecentThumb> thumbs;
    return thumbs;
}

void recentThumbWorker() {
    RecentThumbJob& job = recentThumbJob();
    // Declared outside the try block, so pictures decoded before an exception are still delivered.
    std::vector<ThumbResult> local;
    try {
        for (const std::string& path : job.requests) {
            std::vector<uint8_t> bytes;
            if (!readThumbCache(path, bytes)) {
                std::string error;
                readProjectThumbnail(path, &bytes, &error);
                writeThumbCache(path, bytes);  // also an empty one: a project without a picture is read once
            }
            ThumbResult r;
            r.path = path;
            if (!bytes.empty())
                decodeImageRgba8(bytes.data(), static_cast<int>(bytes.size()), &r.pixels, &r.width,
                                 &r.height);
            local.push_back(std::move(r));
        }
    } catch (...) {
        // Pictures not read show as plain tiles.
    }
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.results = std::move(local);
    }
    // done is raised before busy drops. In the other order the GUI thread could see both false and
    // start a new batch over uncollected results.
    job.done = true;
    job.busy = false;
}

namespace {

void takeFinishedThumbs(RecentThumbJob& job, std::vector<RecentThumb>& thumbs) {
    if (job.thread.joinable()) job.thread.join();
    job.done = false;
    std::vector<ThumbResult> results;
    {
        std::lock_guard<std::mutex> g(job.mutex);
        results.swap(job.results);
    }
    for (ThumbResult& r : results) {
        RecentThumb t;
        t.path = r.path;
        if (r.width > 0 && r.height > 0 && !r.pixels.empty())
            t.ok = createUiTexture(t.texture, r.pixels.data(), r.width, r.height);
        // A project without a picture gets an entry too, with ok false, which stops it from being
        // requested again.
        thumbs.push_back(std::move(t));
    }
}

void releaseUnlistedThumbs(std::vector<RecentThumb>& thumbs, const std::vector<std::string>& listed) {
    bool waited = false;
    // Walks backwards so that erasing an entry does not move those still to be checked.
    for (size_t i = thumbs.size(); i-- > 0;) {
        if (std::find(listed.begin(), listed.end(), thumbs[i].path) != listed.end()) continue;
        if (!waited) {
            // The GPU may still be drawing with these textures, so the device is drained before
            // the first one is destroyed, and once is enough per call.
            vkDeviceWaitIdle(gVulkan.device);
            waited = true;
        }
        destroyUiTexture(thumbs[i].texture);
        thumbs.erase(thumbs.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace

void stepRecentThumbs(const std::vector<std::string>& recentProjects) {
    RecentThumbJob& job = recentThumbJob();
    std::vector<RecentThumb>& thumbs = recentThumbs();
    if (job.done.load() && !job.busy.load()) {
        takeFinishedThumbs(job, thumbs);
        return;
    }
    if (job.busy.load() || job.done.load()) return;
    releaseUnlistedThumbs(thumbs, recentProjects);
    std::vector<std::string> missing;
    for (const std::string& p : recentProjects) {
        if (missing.size() >= kThumbBatch) break;
        const bool has =
            std::any_of(thumbs.begin(), thumbs.end(), [&](const RecentThumb& t) { return t.path == p; });
        if (!has) missing.push_back(p);
    }
    if (missing.empty()) return;
    if (job.thread.joinable()) job.thread.join();
    // No worker is running at this point, so requests can be written without the mutex.
    job.requests = std::move(missing);
    job.busy = true;
    job.thread = std::thread(recentThumbWorker);
}

void releaseRecentThumbs() {
    RecentThumbJob& job = recentThumbJob();
    // The worker uses the shared job, so it must have ended before the pictures are released.
    if (job.thread.joinable()) job.thread.join();
    for (RecentThumb& t : recentThumbs()) destroyUiTexture(t.texture);
    recentThumbs().clear();
}

}  // namespace tolm
