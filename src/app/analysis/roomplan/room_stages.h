// The state one room-plan call passes from stage to stage, and the stages themselves. Local
// to a call: nothing here outlives compute().
#pragma once

#include <string>
#include <vector>

#include "analysis/roomplan/room_grid.h"
#include "analysis/roomplan/room_plan.h"

namespace tolm::roomplan {

struct Stages {
    const PointSource& source;
    Params p;
    Result& r;
    std::string error;

    Grid g;
    int n = 0;          // the origin's cell is (n, n)
    double floorCount = 0;
    // Per cell, from the second pass (byte counters stop at 255).
    std::vector<uint32_t> sliceMask;
    std::vector<uint8_t> floorHits, ceilingHits, bandCount, wallNormals, underCeiling;
    // Cell classes.
    std::vector<uint8_t> wall, obstacle, seen;
    // Wall lines along the dominant directions and the mask of their segments.
    std::vector<WallLine> lines;
    std::vector<uint8_t> segments;
    // The room and what borders it.
    std::vector<uint8_t> room, barrier;  // barrier: of the last flood attempt
    std::vector<float> roomWallPoints;  // x, y pairs
    std::vector<WallLine> walls;        // kept, then completed
    // The outline polygon.
    std::vector<double> vx, vy;
    std::vector<bool> vWall;

    Stages(const PointSource& s, const Params& params, Result& result) : source(s), p(params), r(result) {}
    bool fail(const char* message) {
        error = message;
        return false;
    }
};

bool findFloorAndCeiling(Stages& s);
bool binPoints(Stages& s);
void classifyCells(Stages& s);
void findWallLines(Stages& s);
// Most samples from ta to tb along a line have points under the ceiling: a gap there is bridged
// by a lintel; a line's run there reaches the ceiling, as a wall does.
bool lintelCovers(const Stages& s, const WallLine& line, double ta, double tb);
bool floodRoom(Stages& s);
bool pickRoomWalls(Stages& s);
bool completeWalls(Stages& s);
bool buildOutline(Stages& s);
void findOpenings(Stages& s);

}  // namespace tolm::roomplan
