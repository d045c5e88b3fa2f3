// A room seen by a scanner on a known raster, as E57 test files: the scan-grid tests of the
// formats and of the running program both use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/e57_test_writer.h"

namespace e57test {

struct RoomCell {
    int row, column;
    double x, y, z;
};

// A scanner at (5, 3, 1.5) inside a 10 x 8 x 3 m box: rows step down in elevation from +40
// degrees, columns step counter-clockwise in azimuth, both by 2 degrees. Every ray hits a wall,
// the floor or the ceiling.
inline std::vector<RoomCell> roomRaster(int rows, int columns) {
    std::vector<RoomCell> out;
    const double sx = 5, sy = 3, sz = 1.5;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double el = (40.0 - 2.0 * r) * M_PI / 180, az = (2.0 * c - 170) * M_PI / 180;
            const double d[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
            double t = 1e9;
            const double lo[3] = {-sx, -sy, -sz}, hi[3] = {10 - sx, 8 - sy, 3 - sz};
            for (int k = 0; k < 3; ++k) {
                if (d[k] > 1e-9) t = std::min(t, hi[k] / d[k]);
                if (d[k] < -1e-9) t = std::min(t, lo[k] / d[k]);
            }
            out.push_back({r, c, sx + t * d[0], sy + t * d[1], sz + t * d[2]});
        }
    return out;
}

// The room as an E57 scan; transposed stores each cell's column as its row and back.
inline File roomE57(const std::vector<RoomCell>& cells, int rows, int columns, bool transposed) {
    std::vector<double> x, y, z, r, c;
    for (const RoomCell& p : cells) {  // stored in the scanner's frame, placed by the pose
        x.push_back(p.x - 5);
        y.push_back(p.y - 3);
        z.push_back(p.z - 1.5);
        r.push_back(transposed ? p.column : p.row);
        c.push_back(transposed ? p.row : p.column);
    }
    e57test::Scan s = e57test::xyzScan("room", x, y, z);
    for (auto& f : s.fields) f.kind = e57test::Kind::Float64;
    s.fields.push_back(e57test::intField("rowIndex", 0, 1000, r));
    s.fields.push_back(e57test::intField("columnIndex", 0, 1000, c));
    s.hasBounds = true;
    s.rowMax = (transposed ? columns : rows) - 1;
    s.colMax = (transposed ? rows : columns) - 1;
    s.hasPose = true;
    s.translation[0] = 5;
    s.translation[1] = 3;
    s.translation[2] = 1.5;
    e57test::File f;
    f.scans = {s};
    return f;
}

}  // namespace e57test
