// The detection's interface steps, on its own state with the App's shared services: the start
// from a bundle's clouds, the pump that lands the found points as a new cloud, Restore to their
// scans, and the Layers panel's progress row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/detect/gui/detection_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// kind: kDetectMoving or kDetectFoliage, over the clouds of cloudIds (ids).
void movStart(DetectionState& d, AppServices& sv, const std::vector<uint64_t>& cloudIds, int kind);
// The slot holds a cloud a detection made (by its file's place).
bool isDetectionCloud(const std::vector<CloudSlot>& clouds, int slot);
void movStopForShutdown(DetectionState& d);
// The job's i-th cloud is open, the same load, where it stood when the job started.
bool movCloudUnchanged(const DetectionState& d, const AppServices& sv, size_t i);
void movFinish(DetectionState& d, AppServices& sv, const std::string& message);
void movPump(DetectionState& d, AppServices& sv);
void movLandDetection(DetectionState& d, AppServices& sv);
void movLandWriter(DetectionState& d, AppServices& sv);
void movRestoreToScans(AppServices& sv);
// The running job's progress bar and its Cancel, drawn where the Layers panel puts it.
void drawDetectionRow(DetectionState& d);
// A detection runs (the cloud list's jobs wait for it; the Layers rows stand back).
inline bool detectionRunning(const DetectionState& d) { return d.job.running.load(); }

}  // namespace tolm
