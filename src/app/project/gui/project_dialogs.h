// The project's per-cloud dialogs and the DXF import, on their state with the App's shared
// services: "Unload cloud?", the one-cloud "Global shift" dialog and its landing, and a DXF
// drawing read, offered and imported.
#pragma once

#include <cstdint>
#include <string>

#include "project/gui/project_dialogs_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// "Unload cloud?" and the one-cloud "Global shift" dialog (cloud_dialogs_gui.cpp). Both keep
// the cloud's id, never its slot, across the frames they are open.
void requestUnloadCloud(ProjectDialogsState& pd, AppServices& sv, int slot);
bool unloadCloudById(AppServices& sv, uint64_t id);
void requestCloudShift(ProjectDialogsState& pd, AppServices& sv, int slot);
bool cloudShiftWaits(ProjectDialogsState& pd, AppServices& sv);
bool applyCloudShift(ProjectDialogsState& pd, AppServices& sv, uint64_t id, const double shift[3],
                     std::string* error);
void cloudShiftLandingStep(ProjectDialogsState& pd, AppServices& sv);
void drawUnloadQuestion(ProjectDialogsState& pd, AppServices& sv);
void drawCloudShiftDialog(ProjectDialogsState& pd, AppServices& sv);

// A DXF drawing offered for import (dxf_import.cpp): its lines read into the pending import the
// dialog offers (false with the reader's reason), the dialog, and the import itself.
bool readPendingDxf(ProjectDialogsState& pd, AppServices& sv, const std::string& path,
                    std::string* error);
void drawDxfImportDialog(ProjectDialogsState& pd, AppServices& sv);
void importDxf(ProjectDialogsState& pd, AppServices& sv, bool append);

}  // namespace tolm
