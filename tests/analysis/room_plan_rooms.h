// Rooms for the room plan's tests, made of planes of points: floor, ceiling and walls with
// holes (doors, windows), optional furniture boxes, turned about the plane's origin.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "analysis/roomplan/room_plan.h"

namespace roomplan_test {

struct P4 {
    float x, y, z;
    int code;
};

// An opening cut out of a wall: along-wall range and height range.
struct Hole {
    double t0, t1, z0, z1;
};

struct Room {
    std::vector<P4> pts;
    bool normals = true;
    double step = 0.025;

    int code(int c) const { return normals ? c : -128; }
    // A horizontal patch (floor code +127, ceiling -127).
    void patch(double x0, double y0, double x1, double y1, double z, int c) {
        for (double y = y0; y <= y1 + 1e-9; y += step)
            for (double x = x0; x <= x1 + 1e-9; x += step) pts.push_back({float(x), float(y), float(z), code(c)});
    }
    // A vertical wall from a to b, z0 to z1, without its holes; recess moves points of the
    // listed range behind the wall (positive: to the right of a->b).
    void wall(double ax, double ay, double bx, double by, double z0, double z1, const std::vector<Hole>& holes = {},
              const Hole* recessed = nullptr, double recess = 0) {
        const double len = std::hypot(bx - ax, by - ay), dx = (bx - ax) / len, dy = (by - ay) / len;
        for (double t = 0; t <= len + 1e-9; t += step * 0.8)
            for (double z = z0; z <= z1 + 1e-9; z += step) {
                bool cut = false;
                for (const Hole& h : holes) cut |= t > h.t0 && t < h.t1 && z > h.z0 && z < h.z1;
                if (cut) continue;
                double off = 0;
                if (recessed && t > recessed->t0 && t < recessed->t1 && z > recessed->z0 && z < recessed->z1)
                    off = recess;
                pts.push_back({float(ax + t * dx + off * dy), float(ay + t * dy - off * dx), float(z), code(0)});
            }
    }
    // A solid box's top and sides (furniture).
    void box(double x0, double y0, double x1, double y1, double z1) {
        patch(x0, y0, x1, y1, z1, 127);
        wall(x0, y0, x1, y0, 0, z1);
        wall(x1, y0, x1, y1, 0, z1);
        wall(x1, y1, x0, y1, 0, z1);
        wall(x0, y1, x0, y0, 0, z1);
    }
    // A closed polygon room (counter-clockwise corners) with floor, ceiling and walls.
    void polygonRoom(const std::vector<double>& xy, double height, bool ceiling = true) {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (size_t k = 0; k < xy.size(); k += 2) {
            x0 = std::min(x0, xy[k]);
            x1 = std::max(x1, xy[k]);
            y0 = std::min(y0, xy[k + 1]);
            y1 = std::max(y1, xy[k + 1]);
        }
        auto inside = [&](double x, double y) {
            bool in = false;
            const size_t n = xy.size() / 2;
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
                if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
            }
            return in;
        };
        // The floor carries a scanner's noise of a centimetre or so.
        int k = 0;
        for (double y = y0; y <= y1 + 1e-9; y += step)
            for (double x = x0; x <= x1 + 1e-9; x += step, ++k)
                if (inside(x, y)) {
                    pts.push_back({float(x), float(y), float(0.015 * (k % 3 - 1)), code(127)});
                    if (ceiling) pts.push_back({float(x), float(y), float(height), code(-127)});
                }
    }
    void turn(double degrees) {
        const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
        for (P4& p : pts) {
            const double x = p.x, y = p.y;
            p.x = float(c * x - s * y);
            p.y = float(s * x + c * y);
        }
    }
    void move(double dx, double dy) {
        for (P4& p : pts) {
            p.x = float(p.x + dx);
            p.y = float(p.y + dy);
        }
    }
    tolm::roomplan::PointSource source() const {
        return [this](const tolm::roomplan::PointConsumer& take) {
            for (const P4& p : pts) take(p.x, p.y, p.z, p.code);
        };
    }
};

}  // namespace roomplan_test
