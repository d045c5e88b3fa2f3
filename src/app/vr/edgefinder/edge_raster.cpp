// The occupancy raster of projected points, its grid contour and boundary cells, the polyline
// simplification and the in-plane axes.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "common/polyline_simplify.h"
#include "vr/edgefinder/edge_geometry.h"

namespace tolm {

// A first pass finds the extent of the finite points, a second marks their cells. For spans 8 and
// 2 with cellSetting 0.5 the cell is 0.5 and the raster 19 by 7; the lowest x falls in column 1
// and the highest in column 17, so the outer columns stay empty.
bool buildOccupancyRaster(const std::vector<glm::vec2>& points, float cellSetting, OccupancyRaster& raster) {
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool any = false;
    for (const glm::vec2& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (!any) {
            minX = maxX = p.x;
            minY = maxY = p.y;
            any = true;
            continue;
        }
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    if (!any) return false;
    const float sx = maxX - minX, sy = maxY - minY;
    // Two finite coordinates can lie so far apart that their difference overflows to infinity.
    if (!std::isfinite(sx) || !std::isfinite(sy)) return false;
    const float setting = cellSetting > 0.0001f ? cellSetting : 0.0001f;  // also NaN
    // The larger span over 2000 caps each side at roughly 2000 cells, however small the setting.
    const float c = std::max(std::max(sx, sy) / 2000.0f, setting);
    raster.cell = c;
    raster.x0 = minX - c;
    raster.y0 = minY - c;
    raster.width = int32_t(std::ceil((sx + 2.0f * c) / c)) + 1;
    raster.height = int32_t(std::ceil((sy + 2.0f * c) / c)) + 1;
    raster.cells.assign(size_t(raster.width) * size_t(raster.height), 0);
    for (const glm::vec2& p : points) {
        int32_t cx, cy;
        if (rasterCellOf(raster, p.x, p.y, cx, cy)) raster.cells[size_t(cy) * size_t(raster.width) + size_t(cx)] = 1;
    }
    return true;
}

bool rasterCellOf(const OccupancyRaster& raster, float x, float y, int32_t& cx, int32_t& cy) {
    // floor, not truncation: a value half a cell below the origin gives -1 and is refused, where
    // truncation would put it in cell 0.
    const float fx = std::floor((x - raster.x0) / raster.cell);
    const float fy = std::floor((y - raster.y0) / raster.cell);
    // Compared as floats first: NaN and huge values never reach the int conversion.
    if (!(fx >= 0.0f && fx < float(raster.width) && fy >= 0.0f && fy < float(raster.height))) return false;
    cx = int32_t(fx);
    cy = int32_t(fy);
    // float(width) can round up for sizes above 2^24, so the integers are compared once more.
    return cx < raster.width && cy < raster.height;
}

// in and out may be the same vector, since the kept points are gathered apart and swapped in after
// the last read.
void simplifyPolyline(const std::vector<glm::vec2>& in, float tolerance, std::vector<glm::vec2>& out) {
    std::vector<uint8_t> keep;
    douglasPeuckerKeep(
        in.size(), [&](size_t i) { return in[i].x; }, [&](size_t i) { return in[i].y; }, double(tolerance),
        ChordDistance::Segment, keep);
    std::vector<glm::vec2> kept;
    kept.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        if (keep[i]) kept.push_back(in[i]);
    out.swap(kept);
}

// Z x n shrinks towards zero as n nears the Z axis, so X x n takes over there. With v = n x u the
// axes are right-handed, u x v = n: n = (0,0,1) gives u = (0,-1,0) and v = (1,0,0).
void edgePlaneBasis(const glm::vec3& n, glm::vec3& u, glm::vec3& v) {
    if (std::fabs(n.z) < 0.9f)
        u = glm::normalize(glm::vec3(-n.y, n.x, 0.0f));
    else
        u = glm::normalize(glm::vec3(0.0f, -n.z, n.y));
    v = glm::cross(n, u);
}

// Contour points sit at whole half-cell steps, so rounding only absorbs float noise: the midpoint
// between the centres of cells (3,2) and (4,2) gets the indices (8,5) from either square that
// touches it.
int64_t contourEndpointKey(const OccupancyRaster& raster, float x, float y) {
    const float h = raster.cell / 2.0f;
    return packGridKey(std::llround((x - raster.x0) / h), std::llround((y - raster.y0) / h));
}

namespace {

struct RcRaw {
    glm::vec2 a, b;
    uint8_t used = 0;
};

// Cells outside count as empty, which lets the callers look one step past the border.
bool rcOccupied(const OccupancyRaster& r, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= r.width || y >= r.height) return false;
    return r.cells[size_t(y) * size_t(r.width) + size_t(x)] != 0;
}

}  // namespace

// Each square between four neighbouring cell centres adds the lines that part its occupied corners
// from its empty ones; the lines are then chained into loops by end-point key. A raster whose
// cells don't match its size yields nothing.
void rasterContourEdges(const OccupancyRaster& raster, float tolerance, std::vector<Seg2f>& out) {
    out.clear();
    if (raster.width <= 0 || raster.height <= 0 ||
        raster.cells.size() != size_t(raster.width) * size_t(raster.height))
        return;
    const float c = raster.cell;
    const auto X = [&](int32_t i) { return (float(i) + 0.5f) * c + raster.x0; };
    const auto Y = [&](int32_t j) { return (float(j) + 0.5f) * c + raster.y0; };
    std::vector<RcRaw> raw;
    // Starting at -1 takes in the squares that reach outside, so an outline also closes around
    // cells on the raster's edge.
    for (int32_t y = -1; y <= raster.height - 1; ++y) {
        for (int32_t x = -1; x <= raster.width - 1; ++x) {
            // One bit per occupied corner. A code and its complement, such as 1 and 14, share a
            // line because segments have no direction.
            const int code = (rcOccupied(raster, x, y) ? 1 : 0) | (rcOccupied(raster, x + 1, y) ? 2 : 0) |
                             (rcOccupied(raster, x + 1, y + 1) ? 4 : 0) | (rcOccupied(raster, x, y + 1) ? 8 : 0);
            if (code == 0 || code == 15) continue;
            const float mx = (X(x) + X(x + 1)) / 2.0f, my = (Y(y) + Y(y + 1)) / 2.0f;
            const glm::vec2 B(mx, Y(y)), T(mx, Y(y + 1)), L(X(x), my), R(X(x + 1), my);
            const auto add = [&](const glm::vec2& p, const glm::vec2& q) { raw.push_back({p, q, 0}); };
            switch (code) {
            case 1: case 14: add(B, L); break;
            case 2: case 13: add(B, R); break;
            case 3: case 12: add(L, R); break;
            case 4: case 11: add(R, T); break;
            // Two occupied corners on a diagonal are each cut off on their own, so cells that
            // touch only at a corner aren't joined; case 10 is the mirror image.
            case 5: add(B, L); add(T, R); break;
            case 6: case 9: add(B, T); break;
            case 7: case 8: add(T, L); break;
            case 10: add(B, R); add(T, L); break;
            default: break;
            }
        }
    }
    if (raw.empty()) return;
    std::unordered_map<int64_t, std::vector<uint32_t>> ends(8);
    ends.max_load_factor(1.0f);
    const auto key = [&](const glm::vec2& p) { return contourEndpointKey(raster, p.x, p.y); };
    for (uint32_t s = 0; s < raw.size(); ++s) {
        ends[key(raw[s].a)].push_back(s);
        ends[key(raw[s].b)].push_back(s);
    }
    std::vector<glm::vec2> chain, simple;
    // A contour point lies on a side shared by two squares, and each of them has one segment
    // ending there. The contour therefore has no open ends, and a walk may begin at any unused
    // segment and go on until it is back at its first key.
    for (uint32_t s = 0; s < raw.size(); ++s) {
        if (raw[s].used) continue;
        raw[s].used = 1;
        chain.assign({raw[s].a, raw[s].b});
        const int64_t firstKey = key(chain.front());
        for (size_t appended = 0; appended < raw.size();) {
            const int64_t lastKey = key(chain.back());
            const auto it = ends.find(lastKey);
            uint32_t next = UINT32_MAX;
            if (it != ends.end())
                for (uint32_t t : it->second)
                    if (t != s && !raw[t].used) {
                        next = t;
                        break;
                    }
            if (next == UINT32_MAX) break;
            raw[next].used = 1;
            chain.push_back(key(raw[next].a) == lastKey ? raw[next].b : raw[next].a);
            ++appended;
            if (key(chain.back()) == firstKey) break;
        }
        simplifyPolyline(chain, tolerance, simple);
        for (size_t i = 0; i + 1 < simple.size() && simple.size() > 1; ++i)
            out.push_back({simple[i].x, simple[i].y, simple[i + 1].x, simple[i + 1].y});
    }
}

void rasterBoundaryPoints(const OccupancyRaster& raster, std::vector<glm::vec2>& out) {
    out.clear();
    if (raster.width <= 0 || raster.height <= 0 ||
        raster.cells.size() != size_t(raster.width) * size_t(raster.height))
        return;
    for (int32_t y = 0; y < raster.height; ++y)
        for (int32_t x = 0; x < raster.width; ++x) {
            if (!rcOccupied(raster, x, y)) continue;
            // Diagonal neighbours don't count: a filled 3 by 3 block with nothing around it gives
            // its 8 outer centres and leaves out the middle.
            const bool interior = rcOccupied(raster, x - 1, y) && rcOccupied(raster, x + 1, y) &&
                                  rcOccupied(raster, x, y - 1) && rcOccupied(raster, x, y + 1);
            if (!interior)
                out.push_back({(float(x) + 0.5f) * raster.cell + raster.x0, (float(y) + 0.5f) * raster.cell + raster.y0});
        }
}

}  // namespace tolm
