// Start, pump, writer thread and cancel of a BigTIFF orthophoto export; see ortho_tiff_job.h.
#include "render/ortho_tiff_job.h"

#include <exception>
#include <system_error>

#include "exchange/image_io.h"

namespace tolm {

namespace {

// Ends the writer thread on behalf of both the destructor and cancelOrthoTiffJob. A second call,
// or one on a job whose thread never started, finds nothing joinable and returns.
void stopWriter(OrthoTiffJob& job) {
    if (!job.writerThread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(job.mutex);
        // cancel is atomic, yet it is set under the mutex: otherwise it could change between the
        // writer's test of its wait condition and its going to sleep, and the wake-up would be
        // lost.
        job.cancel = true;
    }
    job.wake.notify_all();
    job.writerThread.join();
}

void writerBody(OrthoTiffJob& job) {
    const size_t rowBytes = size_t(job.width) * 4;
    for (;;) {
        std::vector<uint8_t> band;
        {
            std::unique_lock<std::mutex> lk(job.mutex);
            job.wake.wait(lk, [&] { return job.cancel.load() || !job.bandQueue.empty() || job.finish; });
            if (job.cancel) {
                // Cancel is tested before the queue, so bands still queued are dropped and not
                // written.
                lk.unlock();
                job.writer.abort();
                return;
            }
            // Awake without cancel and with an empty queue can only mean finish, so the file is
            // closed after the last queued band has been written.
            if (job.bandQueue.empty()) {
                std::string e;
                if (!job.writer.close(&e)) {
                    job.writerError = e;
                    job.ok = false;
                    job.writer.abort();
                }
                return;
            }
            // The band is moved out under the lock and written after it is released, so the GUI
            // thread can queue the next one during the disk write.
            band = std::move(job.bandQueue.front());
            job.bandQueue.pop_front();
        }
        job.wake.notify_all();
        // The row count comes from the band's size, because the last band is usually shorter.
        const int rows = rowBytes ? int(band.size() / rowBytes) : 0;
        std::string e;
        if (!job.writer.writeRows(band.data(), rows, &e)) {
            // The text is stored before ok turns false: the pump reads writerError without the
            // lock as soon as it sees ok cleared.
            job.writerError = e;
            job.ok = false;
            job.writer.abort();
            return;
        }
        job.rowsOnDisk += rows;
    }
}

void newBand(OrthoTiffJob& job) {
    // A height of 5000 gives bands of 2048, 2048 and 904 rows.
    job.bandHeight = std::min(kOrthoTile, job.height - job.bandFirstRow);
    job.bandPixels.assign(size_t(job.width) * size_t(job.bandHeight) * 4, 0);
}

}  // namespace

OrthoTiffJob::~OrthoTiffJob() {
    stopWriter(*this);
}

// An exception leaving a thread's function would end the whole program, so each one becomes
// writerError here. writerDone is set last on every path, which tells the pump that joining will
// not block for long.
void orthoTiffWriterLoop(OrthoTiffJob& job) {
    try {
        writerBody(job);
    } catch (const std::exception& e) {
        job.writerError = e.what();
        job.ok = false;
        job.writer.abort();
    } catch (...) {
        job.writerError = "the row writer failed";
        job.ok = false;
        job.writer.abort();
    }
    job.writerDone = true;
}

std::unique_ptr<OrthoTiffJob> startOrthoTiffJob(const OrthoTiffRequest& q, std::shared_ptr<const LoadedOctree> cloud,
                                                uint64_t freeRam, std::string* error) {
    auto job = std::make_unique<OrthoTiffJob>();
    if (!orthoImageSize(q.x0, q.y0, q.x1, q.y1, q.mpp, &job->width, &job->height, error)) return nullptr;
    const std::string memory = orthoMemoryRefusal(job->width, freeRam);
    // Both refusals, size and memory, come before the file is opened, so they leave nothing to
    // delete.
    if (!memory.empty()) {
        if (error) *error = memory;
        return nullptr;
    }
    job->x0 = q.x0;
    job->y0 = q.y0;
    job->x1 = q.x1;
    job->y1 = q.y1;
    job->mpp = q.mpp;
    job->tilesAcross = orthoTileCount(job->width);
    job->tilesDown = orthoTileCount(job->height);
    job->tilesTotal = uint64_t(job->tilesAcross) * uint64_t(job->tilesDown);
    job->outputPath = q.path;
    job->worldFile = q.worldFile;
    job->dimensions = q.dimensions;
    job->contourLabels = q.contourLabels;
    job->contours = q.contours;
    job->labelSize = q.labelSize;
    job->title = q.title;
    job->scaleBar = q.scaleBar;
    job->northArrow = q.northArrow;
    job->cloud = cloud;
    // The writer refuses widths it cannot take before any band is allocated.
    if (!job->writer.open(q.path, uint32_t(job->width), job->height, error)) return nullptr;
    job->chips = orthoCornerChips(job->width, job->height, job->mpp, job->labelSize, job->title, job->scaleBar,
                                  job->northArrow);
    try {
        job->bandFirstRow = 0;
        newBand(*job);
        // The thread holds the job's plain address. The job lives on the heap, so that address
        // stays good when the unique_ptr is returned.
        OrthoTiffJob* raw = job.get();
        job->writerThread = std::thread([raw] { orthoTiffWriterLoop(*raw); });
    } catch (const std::exception& e) {
        // Reached when the band cannot be allocated or the thread cannot start; the file is
        // already open by then and has to be given up.
        job->writer.abort();
        if (error) *error = std::string("cannot start the row writer: ") + e.what();
        return nullptr;
    }
    job->active = true;
    return job;
}

void burnOrthoBand(OrthoTiffJob& job, const BandBurn& burnOverlay) {
    const RasterRgba8 band{job.bandPixels.data(), job.width, job.bandHeight};
    const double x0 = job.x0, y1 = job.y1, mpp = job.mpp, first = double(job.bandFirstRow);
    const WorldToPixel toPixel = [=](const glm::dvec3& p, float* x, float* y) {
        *x = float((p.x - x0) / mpp);
        *y = float((y1 - p.y) / mpp - first);
        return true;
    };
    if (burnOverlay) burnOverlay(band, toPixel, -float(job.bandFirstRow), float(job.height));
    drawOrthoChips(band, job.chips, float(job.bandFirstRow));
}

void cancelOrthoTiffJob(OrthoTiffJob& job, const char* message) {
    stopWriter(job);
    job.active = false;
    job.result = message ? message : "Orthophoto export cancelled";
}

void pumpOrthoTiffJob(OrthoTiffJob& job, const LoadedOctree* current, const OrthoPumpHooks& hooks) {
    if (!job.active) return;
    const std::shared_ptr<const LoadedOctree> mine = job.cloud.lock();
    // An expired weak reference gives a null mine and cancels as well.
    if (!current || !mine || mine.get() != current) {
        cancelOrthoTiffJob(job, "Orthophoto export cancelled: the cloud changed");
        return;
    }
    if (!job.ok) {
        const std::string why = "BigTIFF: " + job.writerError;
        cancelOrthoTiffJob(job, why.c_str());
        return;
    }
    const double t0 = hooks.clock();
    for (;;) {
        if (job.bandComplete) {
            {
                std::lock_guard<std::mutex> g(job.mutex);
                // With the queue full, bandComplete stays set, so the next call offers this same
                // band before it renders anything.
                if (job.bandQueue.size() >= 2) break;  // offered again next frame
                job.bandQueue.push_back(std::move(job.bandPixels));
            }
            job.wake.notify_all();
            job.bandPixels.clear();
            job.bandComplete = false;
            // bandHeight is still that of the band just queued; newBand replaces it only after
            // this step.
            job.bandFirstRow += job.bandHeight;
            job.tileRow += 1;
            job.tileColumn = 0;
            if (job.tileRow >= job.tilesDown) {
                {
                    std::lock_guard<std::mutex> g(job.mutex);
                    job.finish = true;
                }
                job.wake.notify_all();
                break;
            }
            newBand(job);
        }
        if (job.tileRow >= job.tilesDown || hooks.clock() - t0 > hooks.budgetSeconds) break;
        std::string e;
        if (!hooks.renderTile(job, &e)) {
            const std::string why = "Orthophoto render failed: " + e;
            cancelOrthoTiffJob(job, why.c_str());
            return;
        }
        // Neither tilesDone nor tileColumn has moved, so the next call renders the same tile
        // again.
        if (job.tileWaiting) {
            job.tileWaiting = false;
            ++job.tileWaits;
            break;
        }
        job.tilesDone += 1;
        job.tileColumn += 1;
        if (job.tileColumn >= job.tilesAcross) {
            if (hooks.burnBand) hooks.burnBand(job);
            job.bandComplete = true;
        }
    }
    // The end is polled, so the GUI thread does not wait here for the disk.
    if (job.tileRow < job.tilesDown || job.bandComplete || !job.writerDone) return;
    if (job.writerThread.joinable()) job.writerThread.join();
    std::string worldError;
    if (job.ok && job.worldFile &&
        !writeWorldFile(job.outputPath, job.mpp, job.x0, job.y1, &worldError))
        job.ok = false;
    if (job.ok) {
        job.result = std::to_string(job.width) + " x " + std::to_string(job.height) + " px -> " + job.outputPath +
                     (job.worldFile ? " (+ .tfw)" : "");
    } else {
        job.result = "BigTIFF: " + (job.writerError.empty() ? worldError : job.writerError);
    }
    job.active = false;
}

}  // namespace tolm
