/*
 * Places the simulated scanner's stations and then finds an order in which to visit them. Rooms,
 * doors, the ring round the house and the site grid append to one list in that sequence, all
 * drawing from one shared engine, so switching a group off changes the draws of the groups after
 * it. The model must be complete beforehand, since outdoor spots are tested against its trees and
 * bushes and take their height from its terrain. The visiting order is a list of indices; the
 * stations themselves are not moved.
 */
#include "synth/scan_stations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace tolm {

bool siteSpotFree(const ScanModel& m, const ScanJobParams& p, double x, double y) {
    // The house is centred on the origin; a point is refused only when it is inside the grown
    // footprint on both axes.
    if (std::fabs(x) < p.houseW / 2 + 0.6 && std::fabs(y) < p.houseD / 2 + 0.6) return false;
    for (size_t k = 0; k < m.treeBases.size(); ++k)
        if (std::hypot(x - m.treeBases[k].x, y - m.treeBases[k].y) < m.treeRadii[k] + 0.8) return false;
    for (size_t k = 0; k < m.bushBases.size(); ++k)
        if (std::hypot(x - m.bushBases[k].x, y - m.bushBases[k].y) < m.bushRadii[k] + 0.5) return false;
    return true;
}

namespace {

struct StationPlacer {
    const ScanModel& m;
    const ScanJobParams& p;
    std::mt19937_64& eng;
    std::vector<ScanStation>& out;

    double U() { return scanUnit(eng); }

    // Every station, of any kind, ends with one draw for its yaw.
    void add(const char* name, const char* kind, int32_t room, double x, double y, double z) {
        ScanStation s;
        s.name = name;
        s.kind = kind;
        s.room = room;
        s.x = x;
        s.y = y;
        s.z = z;
        // Drawn after the position is settled, so the moves of a ring or grid point come first in
        // the stream.
        s.yaw = 2 * std::numbers::pi * U();
        out.push_back(std::move(s));
    }

    bool isFree(double x, double y) const { return siteSpotFree(m, p, x, y); }

    // Rooms count along x first, nx to a row, and names start at 1: with nx = 3, index 5 becomes
    // "room_3_2". nx must not be zero.
    void rooms(int nx) {
        char name[96];
        for (size_t r = 0; r < m.rooms.size(); ++r) {
            const RoomRect& room = m.rooms[r];
            std::snprintf(name, sizeof name, "room_%d_%d", static_cast<int>(r) % nx + 1,
                          static_cast<int>(r) / nx + 1);
            add(name, "room", static_cast<int32_t>(r), (room.x0 + room.x1) / 2, (room.y0 + room.y1) / 2,
                p.tripodHeight);
        }
    }

    void doors() {
        char name[96];
        for (const ScanDoor& d : m.doors) {
            if (d.isMain) {
                add("door_main", "door_main", d.roomA, d.centre.x, d.centre.y, p.tripodHeight);
            } else {
                // Names number the rooms from 1, while the station's room field keeps the index
                // from 0.
                std::snprintf(name, sizeof name, "door_%d-%d", d.roomA + 1, d.roomB + 1);
                add(name, "door", d.roomA, d.centre.x, d.centre.y, p.tripodHeight);
            }
        }
    }

    void ring(double d, double hx, double hy) {
        const double cx[4] = {-hx, hx, hx, -hx}, cy[4] = {-hy, -hy, hy, hy};
        char name[96];
        int counter = 0;
        for (int e = 0; e < 4; ++e) {
            double ax = cx[e], ay = cy[e], bx = cx[(e + 1) % 4], by = cy[(e + 1) % 4];
            double L = std::hypot(bx - ax, by - ay);
            // Rounding up keeps the spacing at d or less: a 17 m side with d = 5 gets 4 stations,
            // 4.25 m apart.
            int n = std::max(1, static_cast<int>(std::ceil(L / d)));
            // The far corner is left to the next side, which starts there, so no corner is used
            // twice.
            for (int k = 0; k < n; ++k) {
                double f = static_cast<double>(k) / n;
                double x = ax + (bx - ax) * f, y = ay + (by - ay) * f;
                for (int round = 0; round < 8; ++round) {
                    if (isFree(x, y)) break;
                    // Moves add up, each at most 0.35 m per axis. y is drawn before x, and
                    // swapping the two lines would change the result for a given seed.
                    y += (U() - 0.5) * 0.7;
                    x += (U() - 0.5) * 0.7;
                }  // after the eighth move the point is used as it is
                std::snprintf(name, sizeof name, "out_ring_%02d", counter++);
                add(name, "outside", -1, x, y, scanTerrainHeight(m, x, y) + p.tripodHeight);
            }
        }
    }

    void grid(double d, double hx, double hy) {
        const int gx = std::max(1, static_cast<int>(std::ceil(p.siteW / d)));
        const int gy = std::max(1, static_cast<int>(std::ceil(p.siteD / d)));
        char name[96];
        for (int r = 0; r < gy; ++r)
            for (int c = 0; c < gx; ++c) {
                // Shifts the cell centre by up to 0.15 d per axis. Both draws happen before any
                // cell is skipped.
                double x = (c + 0.5) * p.siteW / gx - p.siteW / 2 + (U() - 0.5) * 0.3 * d;
                double y = (r + 0.5) * p.siteD / gy - p.siteD / 2 + (U() - 0.5) * 0.3 * d;
                x = std::clamp(x, 2 - p.siteW / 2, p.siteW / 2 - 2);
                y = std::clamp(y, 2 - p.siteD / 2, p.siteD / 2 - 2);
                // hx and hy already lie 3.5 m outside the walls, so cells up to 5.5 m from the
                // house are left out.
                if (-hx - 2 < x && x < hx + 2 && -hy - 2 < y && y < hy + 2) continue;  // the ring covers it
                bool free = isFree(x, y);
                for (int move = 0; move < 8 && !free; ++move) {
                    x += 2 * (U() - 0.5);
                    y += 2 * (U() - 0.5);
                    free = isFree(x, y);
                }
                // Unlike a ring point, a spot still blocked after eight moves is dropped. Names
                // carry the cell's column and row, so the numbering then has gaps.
                if (!free) continue;
                std::snprintf(name, sizeof name, "out_grid_%02d_%02d", c, r);
                add(name, "outside", -1, x, y, scanTerrainHeight(m, x, y) + p.tripodHeight);
            }
    }
};

}  // namespace

void placeScanStations(const ScanModel& model, const ScanJobParams& params, std::mt19937_64& engine,
                       std::vector<ScanStation>& stations) {
    StationPlacer sp{model, params, engine, stations};
    const int nx = std::clamp(params.roomsX, 1, 8);
    if (params.stationsRooms) sp.rooms(nx);
    if (params.stationsDoors) sp.doors();
    if (params.stationsOutside) {
        // The floor of 2 m also keeps the divisions by d in ring and grid off zero.
        const double d = std::max(params.scanSpacing, 2.0);
        const double hx = params.houseW / 2 + 3.5, hy = params.houseD / 2 + 3.5;
        sp.ring(d, hx, hy);
        sp.grid(d, hx, hy);
    }
}

// A greedy walk, not the shortest tour: each step searches all stations, so the time grows with
// the square of their number.
std::vector<size_t> walkingOrder(const std::vector<ScanStation>& stations) {
    const size_t n = stations.size();
    std::vector<size_t> order;
    if (n == 0) return order;
    std::vector<char> done(n, 0);
    size_t at = 0;
    for (size_t k = 0; k < n; ++k)
        if (stations[k].kind == "room") {
            at = k;
            break;
        }
    order.reserve(n);
    for (;;) {
        order.push_back(at);
        done[at] = 1;
        if (order.size() == n) break;
        // n stands for no candidate yet, so the first unvisited station is taken at any distance.
        // The size check above guarantees that one is left.
        size_t next = n;
        double best = 0.0;
        for (size_t k = 0; k < n; ++k) {
            if (done[k]) continue;
            const double d = std::hypot(stations[k].x - stations[at].x, stations[k].y - stations[at].y,
                                        stations[k].z - stations[at].z);
            if (next == n || d < best) next = k, best = d;
        }
        at = next;
    }
    return order;
}

}  // namespace tolm
