// The recent-project pictures of the Open panel: read (from the thumbnail cache, else from the
// project file) and decoded on a background thread, at most 16 a batch, and turned into GUI
// textures on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstore/gui/ui_texture.h"

namespace tolm {

struct ThumbResult {
    std::string path;
    std::vector<uint8_t> pixels;  // RGBA8, rows top to bottom; empty without a picture
    int width = 0, height = 0;
};

struct RecentThumbJob {
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};
    std::thread thread;
    std::mutex mutex;                   // guards results
    std::vector<std::string> requests;  // written by the GUI thread only while not busy
    std::vector<ThumbResult> results;
};

struct RecentThumb {
    std::string path;
    UiTexture texture;
    bool ok = false;  // the texture holds a picture
};

RecentThumbJob& recentThumbJob();
std::vector<RecentThumb>& recentThumbs();
void recentThumbWorker();

// One frame's step: takes a finished batch, releases the pictures of projects no longer
// listed, and starts a batch for the first 16 projects without one.
void stepRecentThumbs(const std::vector<std::string>& recentProjects);
// At shutdown: joins the reader and releases every picture.
void releaseRecentThumbs();

inline constexpr size_t kThumbBatch = 16;

}  // namespace tolm
