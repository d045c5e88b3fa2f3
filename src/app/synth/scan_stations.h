// Where the simulated scanner stands: the centre of every room, every doorway, a ring around
// the house and a grid over the site.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "synth/scan_model.h"

namespace tolm {

struct ScanStation {
    std::string name;  // "room_%d_%d", "door_%d-%d", "door_main", "out_ring_%02d", "out_grid_%02d_%02d"
    std::string kind;  // "room", "door", "door_main", "outside"
    int32_t room = -1;
    double x = 0, y = 0, z = 0;  // true position, site frame
    double yaw = 0;              // true heading, radians in [0, 2 pi)
};

// A plan point outside the house (its footprint grown by 0.6 m) and clear of every tree
// trunk (radius + 0.8 m) and bush (radius + 0.5 m).
bool siteSpotFree(const ScanModel& model, const ScanJobParams& params, double x, double y);

// Appends the stations in placement order, continuing the engine after the model.
void placeScanStations(const ScanModel& model, const ScanJobParams& params, std::mt19937_64& engine,
                       std::vector<ScanStation>& stations);

// The placement indices in the order a surveyor walks the stations: from the first room
// station (the first station when there is none), each next the nearest one not yet scanned
// (straight-line distance between true positions; the earlier placed on a tie).
std::vector<size_t> walkingOrder(const std::vector<ScanStation>& stations);

}  // namespace tolm
