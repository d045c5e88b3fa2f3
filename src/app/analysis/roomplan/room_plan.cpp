// The room plan's pipeline: the stages in order, each ending the call with its message, and the
// one-line summary of a finished plan.
#include "analysis/roomplan/room_plan.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

// printf into a string, at most 255 characters a call.
void rpAppend(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void rpAppend(std::string& s, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s += buf;
}

const char* rpPlural(int n) {
    return n == 1 ? "" : "s";
}

// The grid of the working window; false when it would be larger than a call may build.
bool rpSetGrid(Stages& s) {
    // A NaN cell size comes through std::max unchanged, since the comparison with it is false, and
    // is caught by the finite check below.
    const float cell = std::max(s.p.cellSize, 0.01f);
    if (!std::isfinite(cell) || !std::isfinite(s.p.windowHalf) || s.p.windowHalf < 0.0f)
        return s.fail("the working window's size is not a number");
    // The size stays in double until it has passed the limit, so a huge window cannot overflow the
    // int casts further down. The default 25 m at 0.025 m gives nf = 1000, a side of 2001 and
    // 4,004,001 cells.
    const double nf = std::ceil(double(s.p.windowHalf / cell));
    const double side = 2.0 * nf + 1.0;
    if (side * side > double(kMaxGridCells))
        return s.fail("the working window holds too many cells -- use larger cells or a smaller window");
    s.n = static_cast<int>(nf);
    s.g.cell = cell;
    s.g.width = s.g.height = 2 * s.n + 1;
    // The odd width and the extra half cell make the grid symmetric about the origin: n = 1000 at
    // 0.025 m starts at -25.0125.
    s.g.x0 = s.g.y0 = static_cast<float>(-(s.n + 0.5) * cell);
    return true;
}

}  // namespace

std::string summaryText(const Result& r) {
    std::string s;
    int jogs = 0, doors = 0, closed = 0, noLintel = 0, floorSeen = 0, windows = 0;
    // An outline edge not marked as wall counts as a jog.
    for (bool w : r.outlineIsWall) jogs += w ? 0 : 1;
    for (const Opening& o : r.openings) {
        if (o.kind == kWindow)
            ++windows;
        else
            ++doors;
        // Closed doors and doors without a lintel are already in the door count; these are subsets
        // of it, shown in brackets.
        closed += o.kind == kClosedDoor;
        noLintel += o.kind == kDoorNoLintel;
        floorSeen += o.floorSeen;
    }
    const int edges = static_cast<int>(r.outline.size());
    rpAppend(s, "%d walls", edges);
    if (jogs > 0) rpAppend(s, " (%d fitted, %d jog%s)", edges - jogs, jogs, jogs == 1 ? "" : "s");
    rpAppend(s, ", %d door%s", doors, rpPlural(doors));
    if (closed > 0) rpAppend(s, " (%d closed, seen by the recess)", closed);
    if (noLintel > 0) rpAppend(s, " (%d without a lintel)", noLintel);
    if (floorSeen > 0) rpAppend(s, " (floor seen through %d)", floorSeen);
    rpAppend(s, ", %d window%s; floor %+.2f m, ceiling %s%.2f m; %.1f m2", windows, rpPlural(windows), r.floorHeight,
             r.ceilingFound ? "" : "assumed ", r.ceilingHeight, r.outlineArea);
    if (r.vetoedGaps != 0)
        rpAppend(s, "; %d gap%s vetoed as furniture in front of the wall", r.vetoedGaps, rpPlural(r.vetoedGaps));
    if (r.reachedEdge) s += "; the room reached the working window's edge (25 m from the plane)";
    return s;
}

bool compute(const PointSource& forEachPoint, const Params& params, Result* result, std::string* message) {
    // Stands in when the caller passes no result, so the stages can write through r either way.
    Result local;
    Result& r = result ? *result : local;
    // buildOutline appends to the outline, so a reused result must start empty.
    r = Result();
    Stages s(forEachPoint, params, r);
    // The first failure skips the stages after it. The comma group runs classifyCells and
    // findWallLines for their effects; only floodRoom's answer counts there.
    const bool ok = forEachPoint && rpSetGrid(s) && findFloorAndCeiling(s) && binPoints(s) &&
                    (classifyCells(s), findWallLines(s), floodRoom(s)) && pickRoomWalls(s) && completeWalls(s) &&
                    buildOutline(s);
    if (!ok) {
        // With an empty source no stage has run to leave a message.
        if (!forEachPoint && s.error.empty()) s.error = "no point source";
        if (message) *message = s.error;
        return false;
    }
    // Runs only on a finished outline and cannot fail the call; the summary comes last because it
    // counts the openings.
    findOpenings(s);
    r.summary = summaryText(r);
    return true;
}

}  // namespace tolm::roomplan
