// The save area of the Point cloud edit panel on its state with the App's shared services:
// "Save Point Cloud..." as LAS on the save-LAS job or as a ReCap project, its coordinates and
// its offer after a failed save, and the end of a save, which the project's landing takes.
#pragma once

#include <string>

#include "formats/recap_export.h"
#include "panels/gui/save_area_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

bool saveLasRunning();
// Crop- and class-hidden points and the display filters' points come back for the write.
void unhideForWrite(SaveAreaState& st, AppServices& sv, LoadedOctree& c);
void doSaveCloudLasTo(SaveAreaState& st, AppServices& sv, const std::string& path);
void drawSaveCoordinates(SaveAreaState& st, AppServices& sv);
// That cloud made the active one, the panel opened, its save dialog started.
void openSaveCloudDialog(SaveAreaState& st, AppServices& sv, int slot);
// The area's message tells of the cloud the panel shows (or of no cloud in particular).
bool saveMessageShown(SaveAreaState& st, AppServices& sv);
void saveLasPump(SaveAreaState& st, AppServices& sv);
void drawSaveOffer(SaveAreaState& st, AppServices& sv);
void startRecapExport(SaveAreaState& st, AppServices& sv, const std::string& path, recap::ReplaceStash stash,
                      bool builtin);
void drawRecapWriterDialog(SaveAreaState& st);
void drawSaveArea(SaveAreaState& st, AppServices& sv);

}  // namespace tolm
