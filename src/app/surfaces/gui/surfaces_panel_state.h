// The Surfaces panel's own values (export, profile and volume options, the custom height and
// the pending snap distance) and its save dialog. The App owns one; it lives for the program's
// run and is saved nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "exchange/gui/file_dialog_window.h"
#include "surfaces/quantities.h"

namespace tolm {

enum class SurfacesSave { none, mesh, pointsDxf, landXml, las, contoursDxf, profileDxf, profileCsv, report };

struct SurfacesPanelState {
    FileDialogWindow dialog;
    SurfacesSave pending = SurfacesSave::none;
    // Export card.
    bool meshShift = true;
    bool pointLabels = false;
    float pointLabelHeight = 0.3f;
    // Contours card.
    bool contourLabels = true;
    float contourLabelHeight = 0.5f;
    // Sections / profiles card.
    float verticalExaggeration = 1.0f, stationStep = 10.0f, elevationStep = 1.0f, textHeight = 0.5f;
    bool autoDatum = true;
    float sheetDatum = 0.0f;
    // Sculpt card.
    float customHeight = 0.0f;
    std::pair<int32_t, int32_t> customPoint{-1, -1};
    float pendingSnap = 0.0f;
    bool snapPending = false;
    // Quantities card.
    int32_t volumeA = -1, volumeB = -2;  // B: -1 the datum plane, -2 none
    float datumZ = 0.0f, volumeSpacing = 0.0f;
    bool volumeComputed = false;
    VolumeResult lastVolume;
    std::string volumeNameA, volumeNameB;
};

}  // namespace tolm
