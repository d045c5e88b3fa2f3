// The cell grid and the straight wall lines the room plan's stages share, and the grid and
// line operations they are built from: distance transforms, flood, contour, rasterising, the
// principal-axis fit, line intersection and the fold of a direction onto a base angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolm::roomplan {

struct Grid {
    int width = 0, height = 0;
    float cell = 0.025f;
    float x0 = 0, y0 = 0;

    size_t cells() const { return size_t(width) * size_t(height); }
    bool inside(int i, int j) const { return i >= 0 && j >= 0 && i < width && j < height; }
    size_t index(int i, int j) const { return size_t(j) * size_t(width) + size_t(i); }
    // The cell of a coordinate (single precision; far values give far indices, never UB).
    void cellOf(double x, double y, int& i, int& j) const;
    bool cellIn(double x, double y, int& i, int& j) const {
        cellOf(x, y, i, j);
        return inside(i, j);
    }
    double centreX(int i) const { return (i + 0.5) * double(cell) + double(x0); }
    double centreY(int j) const { return (j + 0.5) * double(cell) + double(y0); }
};

struct WallLine {
    double px = 0, py = 0;
    double dx = 1, dy = 0;
    double t0 = 0, t1 = 0;
    int count = 0;

    double param(double x, double y) const { return (x - px) * dx + (y - py) * dy; }
    double distance(double x, double y) const { return -dy * (x - px) + (y - py) * dx; }
    double atX(double t) const { return px + t * dx; }
    double atY(double t) const { return py + t * dy; }
    double length() const { return t1 - t0; }
};

// 3-4 chamfer distance in cells to the nearest set cell, at most cap.
std::vector<int16_t> chamferDistance(const Grid& g, const std::vector<uint8_t>& mask, int cap);
// 8-neighbour steps to the nearest set cell: exact below cap, cap elsewhere.
std::vector<int16_t> chessboardDistance(const Grid& g, const std::vector<uint8_t>& mask, int cap);
// Marks in region the open cells 4-connected to (i, j); returns their number.
uint64_t floodOpen(const Grid& g, const std::vector<uint8_t>& open, int i, int j, std::vector<uint8_t>& region,
                   bool& edgeTouched);
// The outer contour (cell indices) of the first region of set cells, Moore-traced.
std::vector<size_t> traceContour(const Grid& g, const std::vector<uint8_t>& mask);
void rasterSegment(const Grid& g, double ax, double ay, double bx, double by, std::vector<uint8_t>& mask);
void rasterSegment(const Grid& g, const WallLine& w, std::vector<uint8_t>& mask);
// Principal-axis line of the listed points (x, y float pairs).
WallLine fitLinePca(const std::vector<float>& points, const std::vector<uint32_t>& indices);
// Lines (point, unit direction); false when they are parallel.
bool intersectLines(const WallLine& a, const WallLine& b, double& x, double& y);
// Deviation in degrees of the line's direction from the base angle, folded to -45..45.
double foldAngle(double base, const WallLine& line);
int bitCount(uint32_t v);

}  // namespace tolm::roomplan
