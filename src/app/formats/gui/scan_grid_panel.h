// The Scan grid panel and the scan-grid queue, on the role's own state with the App's shared
// services.
#pragma once

#include <cstdint>
#include <string>

#include "formats/gui/scan_grid_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// The queue (app_scan_grid.cpp). mode 0 queues at the back, else at the front.
void queueScanGridRead(ScanGridState& state, AppServices& sv, int slot, int mode);
bool startScanGridRead(ScanGridState& state, const std::string& octreeDir, const std::string& e57Path, uint64_t cloudId,
                       bool queued);
void scanGridPump(ScanGridState& state, AppServices& sv);
void landScanGridRead(ScanGridState& state, AppServices& sv);
void stopScanGridReads(ScanGridState& state);
// The panel (app_scan_grid_panel.cpp); open: its flag in the panel flags.
void drawScanGridPanel(ScanGridState& state, AppServices& sv, bool& open);
void drawScanGridImage(ScanGridState& state, CloudSlot& slot);

}  // namespace tolm
