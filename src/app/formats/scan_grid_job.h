// One scan-grid read on a thread of its own: the record it shares with the GUI thread, which
// reads done first and only then the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/scan_grid_attach.h"

namespace tolm {

struct ScanGridJob {
    std::atomic<uint8_t> done{0};  // the worker's last write
    std::atomic<bool> ok{false};
    sg::Ctl control;
    sg::AttachResult result;
    std::string error;
    std::string octreeDir;  // the job's key: one read per folder at a time
    uint64_t cloudId = 0;
    double seconds = 0.0;
    bool queued = false;
};

// The thread's whole work: the attach, timed; every failure (an exception included) ends as
// ok false with a reason, and done is set last.
void runScanGridJob(ScanGridJob& job, const std::string& e57Path);

// Starts the read on a detached thread holding its own share of the record. False with a
// reason (and the record marked done) when no thread could be started.
bool startScanGridThread(const std::shared_ptr<ScanGridJob>& job, const std::string& e57Path, std::string* error);

// The line once a queue of reads has ended: counts only the clouds that had a grid ("Scan grids
// read for 3 of 4 clouds."), and says none when no file held one.
std::string scanGridQueueSummary(uint32_t queued, uint32_t withGrid);

}  // namespace tolm
