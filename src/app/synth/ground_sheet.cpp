/*
 * Builds a tilted square grid of ground points, plants labelled outliers above and below it, and
 * writes the result as LAS. synthGroundSheet first checks the sizes, then draws the sheet, the air
 * points and the low points from one engine in that order. Changing the number of air points
 * therefore moves the low points but leaves the sheet alone.
 */
#include "synth/ground_sheet.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/synth_las.h"
#include "synth/synth_random.h"
#include "synth/synth_text.h"

namespace tolm {

namespace {
const Col kGroundColour{0.55, 0.5, 0.4};
const Col kAirColour{0.9, 0.3, 0.3};
const Col kLowColour{0.3, 0.35, 0.9};

bool failSheet(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}
}  // namespace

bool synthGroundSheet(const std::string& path, GroundSheetParams gp, const SynthHooks* hooks,
                      std::string* summary, std::string* error) {
    // A NaN spacing survives this std::max, since its comparison is false, and is caught by the
    // isnan test on cells.
    const double s = std::max(gp.spacing, 0.01);
    const double cells = gp.size / s;
    // Sizes in 64 bits, and a side that cannot even be rounded is refused before lround.
    if (std::isnan(cells) || cells >= 1e9)
        return failSheet(error, "that size / spacing is more than 60 million ground points -- coarsen it");
    // Both edges carry points, hence the + 1: 60 m at 0.5 m gives 121 per side, 14641 in all. The
    // minimum of 2 covers a size of zero.
    const int64_t n = std::max<int64_t>(2, static_cast<int64_t>(std::lround(cells)) + 1);
    if (static_cast<uint64_t>(n) * static_cast<uint64_t>(n) > kMaxGroundPoints)
        return failSheet(error, "that size / spacing is more than 60 million ground points -- coarsen it");
    if (gp.air > kMaxPlantedPoints || gp.low > kMaxPlantedPoints)
        return failSheet(error, "more than a million air or low points -- plant fewer");
    const int32_t air = std::max(gp.air, 0);
    const int32_t low = std::max(gp.low, 0);

    std::mt19937 eng(gp.seed);
    std::vector<Pt> pts;
    pts.reserve(static_cast<size_t>(n * n) + static_cast<size_t>(air) + static_cast<size_t>(low));
    for (int64_t j = 0; j < n; ++j) {
        // Polled every 64 rows to keep the cost low; sampling the sheet takes the first half of
        // the progress range.
        if (hooks && j % 64 == 0) {
            if (hooks->cancelled()) return failSheet(error, "cancelled");
            hooks->report(static_cast<float>(static_cast<double>(j) * 0.5 / static_cast<double>(n)),
                          "Sampling the ground sheet");
        }
        const double y = static_cast<double>(j) * s;
        for (int64_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) * s;
            const double z = gp.slope * x + gauss(eng, gp.sigma);
            pts.push_back(makePt(x, y, z, kGroundColour, 2));
        }
    }
    // Planted inside a margin and relative to the plane without its noise, so none lies over
    // the border of the sheet.
    const double m = std::min(0.03 * gp.size, 2.0);
    // For a 60 m sheet m is 1.8, e is 58.2 and w is 56.4. The max keeps w from turning negative
    // when the size is.
    const double e = std::max(gp.size - m, m);
    const double w = e - m;
    for (int32_t k = 0; k < air; ++k) {
        double x = m + w * canonical(eng);
        double y = m + w * canonical(eng);
        // 1.5 to 6 m above the plane, and the low points 0.6 to 3 m below it. With the default
        // sigma of 0.02 m both stay far outside the ground noise, so the classes remain a clear
        // answer.
        double z = gp.slope * x + 1.5 + 4.5 * canonical(eng);
        pts.push_back(makePt(x, y, z, kAirColour, 18));
    }
    for (int32_t k = 0; k < low; ++k) {
        double x = m + w * canonical(eng);
        double y = m + w * canonical(eng);
        double z = gp.slope * x - (0.6 + 2.4 * canonical(eng));
        pts.push_back(makePt(x, y, z, kLowColour, 7));
    }
    if (hooks) hooks->report(0.6f, "Writing " + path);
    std::string werr;
    if (!writeTutorialLas(path, pts, &werr)) return failSheet(error, werr);
    if (hooks) hooks->report(1.0f, "Done");
    // The casts to int lose nothing: n * n is at most 60 million, so n stays below 7746.
    if (summary)
        *summary = strFormat(
            "wrote %s\n  %zu points: %d x %d ground sheet at %.2f m (slope %.0f%%, sigma %.3f m), %d air "
            "(class 18), "
            "%d low (class 7)",
            path.c_str(), pts.size(), static_cast<int>(n), static_cast<int>(n), s, gp.slope * 100.0, gp.sigma,
            air, low);
    return true;
}

}  // namespace tolm
