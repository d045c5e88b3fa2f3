// A BigTIFF orthophoto of any size: the GUI thread renders it tile by tile into bands of 2048
// rows a few tiles a frame, a writer thread streams finished bands into the file. At most four
// bands exist at once: two queued, one being written, one being rendered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/bigtiff_writer.h"
#include "render/ortho_layout.h"
#include "render/overlay_burn.h"

namespace tolm {

struct LoadedOctree;

// What the panel asks for.
struct OrthoTiffRequest {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, mpp = 0.05;
    std::string path;
    bool worldFile = false;
    bool dimensions = false, contourLabels = false, contours = false;
    float labelSize = 26.0f;
    std::string title;
    bool scaleBar = false, northArrow = false;
};

struct OrthoTiffJob {
    bool active = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double mpp = 0.05;
    int32_t width = 0, height = 0;
    int32_t tilesAcross = 0, tilesDown = 0;
    int32_t tileColumn = 0;
    int32_t tileRow = 0;
    int32_t bandFirstRow = 0;
    int32_t bandHeight = 0;
    std::vector<uint8_t> bandPixels;
    bool bandComplete = false;
    uint64_t tilesDone = 0, tilesTotal = 0;
    // The tile waits for the folder's pieces it asked for (the renderTile hook sets it): it is
    // drawn again next frame; since when it waits (seconds, -1 none); how many times a tile waited.
    bool tileWaiting = false;
    double tileWaitSince = -1.0;
    uint64_t tileWaits = 0;
    std::string outputPath;
    bool worldFile = false;
    bool dimensions = false, contourLabels = false, contours = false;
    float labelSize = 26.0f;
    std::string title;
    bool scaleBar = false, northArrow = false;
    // The cloud the export renders: a weak reference, so a new cloud at a freed address never
    // passes for it.
    std::weak_ptr<const LoadedOctree> cloud;
    OrthoChips chips;
    BigTiffWriter writer;
    std::thread writerThread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> bandQueue;
    bool finish = false;
    std::atomic<bool> cancel{false};
    std::atomic<bool> writerDone{false};
    std::atomic<bool> ok{true};
    std::string writerError;  // written by the writer before it sets writerDone
    std::atomic<int32_t> rowsOnDisk{0};
    std::string result;

    ~OrthoTiffJob();  // cancels a writer still running (deleting its file)
};

// Checks the request, opens the file, builds the chips, the first band and the writer
// thread. False with the reason (nothing left on disk) when any of it fails. freeRam 0 skips
// the memory test.
std::unique_ptr<OrthoTiffJob> startOrthoTiffJob(const OrthoTiffRequest& request,
                                                std::shared_ptr<const LoadedOctree> cloud, uint64_t freeRam,
                                                std::string* error);

// The writer thread's body: takes bands off the queue and appends them; deletes the file on
// cancel or on a write error. Catches everything: the export then ends with "BigTIFF: ".
void orthoTiffWriterLoop(OrthoTiffJob& job);

// Stops the writer (deleting the partial file), marks the job inactive with the message
// ("Orthophoto export cancelled" when null).
void cancelOrthoTiffJob(OrthoTiffJob& job, const char* message);

// Burns the drawing (through burnOverlay, with the band's world-to-pixel mapping and the whole
// image's rows in the band's rows) and the chips' rows into the finished band.
using BandBurn = std::function<void(const RasterRgba8& band, const WorldToPixel& toPixel, float imageTop,
                                    float imageHeight)>;
void burnOrthoBand(OrthoTiffJob& job, const BandBurn& burnOverlay);

// What the pump needs of the view: rendering one tile into the band, and burning the
// drawing and chips into a complete band.
struct OrthoPumpHooks {
    std::function<bool(OrthoTiffJob& job, std::string* error)> renderTile;  // job.tileColumn / tileRow
    std::function<void(OrthoTiffJob& job)> burnBand;
    std::function<double()> clock;  // seconds
    double budgetSeconds = 0.035;
};

// One frame's share of the export; current is the cloud shown now.
void pumpOrthoTiffJob(OrthoTiffJob& job, const LoadedOctree* current, const OrthoPumpHooks& hooks);

}  // namespace tolm
