// Drawing burn-in; see overlay_burn.h.
#include "render/overlay_burn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "render/ortho_layout.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

constexpr uint8_t kBurnInk[4] = {245, 245, 248, 255};
constexpr uint8_t kBurnLabelBg[4] = {20, 24, 30, 200};
constexpr uint8_t kBurnContourLabel[4] = {255, 200, 80, 255};

// A NaN or infinite coordinate in any axis rules the point out, even where the mapping uses only x
// and y.
bool finitePoint(const glm::dvec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The mapping, refusing points that are not finite or land on no finite pixel.
bool mapPoint(const WorldToPixel& f, const glm::dvec3& p, glm::vec2& out) {
    // Tested twice: the world point before the mapping sees it, and the pixel after it, since a
    // finite double can still become infinite when narrowed to float.
    if (!finitePoint(p)) return false;
    float x = 0, y = 0;
    if (!f(p, &x, &y) || !std::isfinite(x) || !std::isfinite(y)) return false;
    out = {x, y};
    return true;
}

// cache[i] holds the contours of surface i, so the loop stops at the shorter of the two lists. A
// surface whose layer is not found is drawn in its own colour; a found layer replaces that colour
// or hides the surface.
void burnContours(VrShared& shared, const RasterRgba8& r, const WorldToPixel& f, float L,
                  const std::vector<std::vector<ContourLine>>& cache, const std::vector<SectionSlab>* slabs,
                  const glm::dvec3& origin) {
    // The layers are copied before the surfaces mutex is taken, so copyLayers does not run while
    // the surfaces are held.
    const std::vector<LayerView> layers = shared.copyLayers();
    const bool clip = slabs && !slabs->empty();
    std::vector<glm::vec2> kept;
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    const std::vector<Surface3D>& list = shared.surfaces.items;
    for (size_t i = 0; i < list.size() && i < cache.size(); ++i) {
        const Surface3D& s = list[i];
        if (!s.showContours) continue;
        uint8_t base[3] = {s.rgba[0], s.rgba[1], s.rgba[2]};
        // The layer name is a fixed array that may be filled to its last byte, hence the bounded
        // length.
        const std::string layerName(s.layer, strnlen(s.layer, sizeof s.layer));
        auto it = std::find_if(layers.begin(), layers.end(), [&](const LayerView& l) { return l.name == layerName; });
        if (it != layers.end()) {
            if (!it->visible) continue;
            base[0] = it->r;
            base[1] = it->g;
            base[2] = it->b;
        }
        const SurfaceStyle style = surfaceStyle(s, base[0], base[1], base[2]);
        for (const ContourLine& line : cache[i]) {
            const uint8_t* rgb = line.major ? style.majorRgb : style.minorRgb;
            const uint8_t col[4] = {rgb[0], rgb[1], rgb[2], 255};
            // Style widths grow with the label size: at L = 26 a width of 1 becomes 1.625 pixels.
            // One pixel is the least, so thin contours do not vanish.
            const float w = std::max(1.0f, (line.major ? style.majorWidth : style.minorWidth) * L * 0.0625f);
            for (size_t k = 1; k < line.points.size(); ++k) {
                const glm::dvec3 a = line.points[k - 1], b = line.points[k];
                // A bad point costs only the segments that touch it; the rest of the line is still
                // drawn.
                if (!finitePoint(a) || !finitePoint(b)) continue;
                glm::vec2 pa, pb;
                if (!clip) {
                    if (mapPoint(f, a, pa) && mapPoint(f, b, pb)) drawThickLine(r, pa.x, pa.y, pb.x, pb.y, w, col);
                    continue;
                }
                kept.clear();
                // The slabs are tested in floats relative to origin, but the kept ranges are
                // fractions of the segment and are applied to the double world points. A range of
                // 0.25 to 0.75 on a 10 m segment draws from 2.5 m to 7.5 m without losing
                // precision.
                clipSegmentToSlabs(*slabs, glm::vec3(a - origin), glm::vec3(b - origin), kept);
                for (const glm::vec2& t : kept)
                    if (mapPoint(f, a + double(t.x) * (b - a), pa) && mapPoint(f, a + double(t.y) * (b - a), pb))
                        drawThickLine(r, pa.x, pa.y, pb.x, pb.y, w, col);
            }
        }
    }
}

void burnDimensions(VrShared& shared, const RasterRgba8& r, const WorldToPixel& f, float L, float top,
                    float bottom) {
    std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
    for (const Dimension& d : shared.dimensions.items) {
        const glm::dvec3 A(d.a[0] + d.off[0], d.a[1] + d.off[1], d.a[2] + d.off[2]);
        const glm::dvec3 B(d.b[0] + d.off[0], d.b[1] + d.off[1], d.b[2] + d.off[2]);
        glm::vec2 pa, pb;
        if (!mapPoint(f, A, pa) || !mapPoint(f, B, pb)) continue;
        drawThickLine(r, pa.x, pa.y, pb.x, pb.y, std::max(1.5f, 0.125f * L), kBurnInk);
        const float len = glm::length(pb - pa);
        // A dimension seen end on, such as a vertical one from above, maps to a single pixel and
        // has no direction for end ticks. It skips them but still gets its label.
        if (len > 0.001f) {
            const glm::vec2 u = (pb - pa) / len;
            const glm::vec2 n = glm::vec2(-u.y, u.x) * (0.4f * L);
            drawThickLine(r, pa.x - n.x, pa.y - n.y, pa.x + n.x, pa.y + n.y, 1.5f, kBurnInk);
            drawThickLine(r, pb.x - n.x, pb.y - n.y, pb.x + n.x, pb.y + n.y, 1.5f, kBurnInk);
        }
        char text[64];
        // The text gives the length in space, not the one on screen: ends 3 m, 4 m and 12 m apart
        // along the axes read "13.000 m", though from above the line covers only 5 m.
        std::snprintf(text, sizeof text, "%.3f m", glm::length(B - A));
        const float tw = strokeTextWidth(text, L);
        // In an export by bands, pa, pb, top and bottom all shift by the same rows, so each band
        // places the label at the same image position and its halves meet at the seam.
        const LabelSpot at = dimensionLabelSpot(pa, pb, tw, L, float(r.width), top, bottom);
        const float cx = at.x, cy = at.y;
        fillRect(r, cx - 0.3f * L, cy - 0.25f * L, cx + tw + 0.3f * L, cy + 1.25f * L, kBurnLabelBg);
        drawStrokeText(r, cx, cy, L, text, kBurnInk, 0.0f);
    }
}

void burnContourLabels(VrShared& shared, const RasterRgba8& r, const WorldToPixel& f, float L,
                       const std::vector<std::vector<ContourLine>>& cache) {
    std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
    const std::vector<Surface3D>& list = shared.surfaces.items;
    for (size_t i = 0; i < list.size() && i < cache.size(); ++i) {
        const Surface3D& s = list[i];
        if (!s.showContours || !s.heightLabels) continue;
        for (const ContourLine& line : cache[i]) {
            if (!line.major || line.points.size() < 2) continue;
            char text[64];
            // The label shows the level with the surface's datum shift added: level 12.5 with
            // shift 100 reads "112.50".
            std::snprintf(text, sizeof text, "%.2f", s.datumShift + line.level);
            const float tw = strokeTextWidth(text, L);
            for (const glm::dvec3& p : {line.points.front(), line.points.back()}) {
                glm::vec2 q;
                if (!mapPoint(f, p, q)) continue;
                fillRect(r, q.x - 0.2f * L, q.y - 0.15f * L, q.x + tw + 0.2f * L, q.y + 1.15f * L, kBurnLabelBg);
                drawStrokeText(r, q.x, q.y, L, text, kBurnContourLabel, 0.0f);
            }
        }
    }
}

}  // namespace

// For a line from (0, 100) to (10, 100), text 60 wide, L = 20 and an image 1000 wide with rows 0
// to 1000, the centred corner is (-25, 76); the left limit of 6 moves it to (6, 76).
LabelSpot dimensionLabelSpot(glm::vec2 a, glm::vec2 b, float tw, float L, float width, float top, float bottom) {
    const glm::vec2 mid = (a + b) * 0.5f;
    LabelSpot s{mid.x - tw / 2, mid.y - 1.2f * L};
    // A dimension wholly outside the image keeps its label outside with it.
    if (std::max(a.x, b.x) < 0.0f || std::min(a.x, b.x) > width || std::max(a.y, b.y) < top ||
        std::min(a.y, b.y) > bottom)
        return s;
    // The box reaches 0.3 L left and right of the text, 0.25 L above and 1.25 L below its top;
    // a label wider or taller than the image keeps its left or top edge.
    s.x = std::max(std::min(s.x, width - tw - 0.3f * L), 0.3f * L);
    // The top limit is applied last, so it wins when both cannot be met.
    s.y = std::max(std::min(s.y, bottom - 1.25f * L), top + 0.25f * L);
    return s;
}

void burnDrawing(VrShared& shared, const RasterRgba8& raster, const WorldToPixel& toPixel, const BurnSwitches& sw,
                 const std::vector<std::vector<ContourLine>>& contourCache, const std::vector<SectionSlab>* slabs,
                 const glm::dvec3& cloudOrigin) {
    // Calling an empty std::function throws, so a missing mapping ends here along with an empty
    // raster.
    if (!raster.pixels || raster.width <= 0 || raster.height <= 0 || !toPixel) return;
    if (sw.contours) burnContours(shared, raster, toPixel, sw.labelSize, contourCache, slabs, cloudOrigin);
    if (sw.dimensions) {
        // For a band starting at row 2048 of a 5000-row image, imageTop is -2048 and bottom
        // becomes 2952.
        const float bottom = sw.imageTop + (sw.imageHeight > 0.0f ? sw.imageHeight : float(raster.height));
        burnDimensions(shared, raster, toPixel, sw.labelSize, sw.imageTop, bottom);
    }
    if (sw.contourLabels) burnContourLabels(shared, raster, toPixel, sw.labelSize, contourCache);
}

}  // namespace tolm
