// Steps of the model that build the house; the site around it is in scan_site.cpp.
#pragma once

#include "synth/scan_model.h"

namespace tolm {

// Wall lines, rooms, doors, windows, walls, glass, slabs, roof and furniture, drawing from the
// engine in that order.
void buildScanHouse(ScanModel& model, const ScanJobParams& params, std::mt19937_64& engine);

}  // namespace tolm
