// The two-room house on a small site with trees and bushes that the moving-objects tests scan:
// one job layout for the static check and the walking-people sweep.
#pragma once

#include "synth/scan_job.h"

namespace moving_test {

inline tolm::ScanJobParams houseJob() {
    tolm::ScanJobParams p;
    p.roomsX = 2;
    p.roomsY = 1;
    p.houseW = 10;
    p.houseD = 7;
    p.siteW = p.siteD = 34;
    p.trees = 5;
    p.bushes = 6;
    p.stationsDoors = false;
    p.scanSpacing = 12;
    p.pointsPerScan = 120000;
    p.outlierFrac = 0.0;  // stray returns in free space need normals to be told apart
    p.writeReference = false;
    p.writeObj = false;
    return p;
}

}  // namespace moving_test
