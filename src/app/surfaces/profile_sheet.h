// The 2-D profile sheet of section profiles as a CAD drawing (station across, elevation up,
// stretched by the vertical exaggeration), for the DXF writer.
#pragma once

#include <string>
#include <vector>

#include "exchange/cad_drawing.h"
#include "surfaces/section_profiles.h"

namespace tolm {

struct ProfileSheetOptions {
    double verticalExaggeration = 1.0;
    double stationStep = 20.0;
    double elevationStep = 1.0;
    double textHeight = 0.5;
    double datum = 0.0;
    bool autoDatum = true;
    std::string title;
};

// Replaces drawing with the sheet: grid lines and labels on "GRID", one polyline per run on
// "<layer>_PROF", the title on "TITLE". False when no profile has a point.
bool profileSheet(const std::vector<SurfaceProfile>& profiles, const ProfileSheetOptions& options,
                  CadDrawing& drawing, std::string* error = nullptr);

}  // namespace tolm
