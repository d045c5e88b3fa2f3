/*
 * Moves the analysis settings between the shared block and the App's plain struct. One macro list
 * drives both directions, so a setting added there is pulled and published alike. Pulling loads
 * each atomic, clamps it by its key and converts it to the copy's type, while publishing exchanges
 * the value back unclamped. spec2dMsCxMinPts is handled apart because its type differs on the two
 * sides. The remaining functions are stateless rules for camera, mouse and colour values.
 */
#include "project/settings_copies.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "project/project_settings.h"

namespace tolm {

// Every copy with its member of the block, in one list for both directions.
#define NIRPO_ANALYSIS_COPIES(X)                                                                           \
    X(spec2dNrmHue)                                                                                        \
    X(spec2dNrmSat) X(spec2dNrmVal) X(spec2dNrmRadius) X(spec2dNrmFlatWhite) X(spec2dDensK)                \
        X(spec2dDensRamp) X(spec2dDensRev) X(spec2dNcfK) X(spec2dNcfRamp) X(spec2dNcfRev) X(spec2dGcfRamp) \
            X(spec2dGcfRev) X(spec2dGcfNear) X(spec2dGcfFar) X(spec2dMsMinConf) X(spec2dMsTol)             \
                X(spec2dMsMinPct) X(spec2dMsPlaneTol) X(spec2dMsKeep) X(spec2dMsMargin) X(spec2dMsBand)    \
                    X(spec2dMsPixel) X(spec2dMsCxCell) X(spec2dMsCxSpread)

namespace {
template <class T, class V>
void pullClamped(const char* key, V block, T& copy) {
    double v = clampSetting(key, static_cast<double>(block));
    // bool is tested first because it also counts as integral: 0.4 must become true, where the
    // rounding branch would give 0.
    if constexpr (std::is_same_v<T, bool>) {
        copy = v != 0.0;
    } else if constexpr (std::is_integral_v<T>) {
        copy = static_cast<T>(std::lround(v));
    } else {
        copy = static_cast<T>(v);
    }
}
}  // namespace

void pullAnalysisSettings(const VrShared& shared, AnalysisSettings& a) {
#define NIRPO_PULL(name) pullClamped(#name, shared.name.load(), a.name);
    NIRPO_ANALYSIS_COPIES(NIRPO_PULL)
#undef NIRPO_PULL
    pullClamped("spec2dMsCxMinPts", shared.spec2dMsCxMinPts.load(), a.spec2dMsCxMinPts);
}

void publishAnalysisSettings(const AnalysisSettings& a, VrShared& shared) {
#define NIRPO_PUBLISH(name) shared.name.exchange(a.name);
    NIRPO_ANALYSIS_COPIES(NIRPO_PUBLISH)
#undef NIRPO_PUBLISH
    shared.spec2dMsCxMinPts.exchange(static_cast<float>(a.spec2dMsCxMinPts));
}

#undef NIRPO_ANALYSIS_COPIES

float clampCameraPitch(float pitch) {
    if (std::fabs(pitch) >= 1.5694f) return pitch < 0 ? -1.5707963f : 1.5707963f;
    return pitch;
}

void fixMouseButtons(int32_t& orbit, int32_t& pan) {
    orbit = std::clamp(orbit, 0, 2);
    pan = std::clamp(pan, 0, 2);
    // Tested after clamping, since clamping can itself cause the clash: orbit 5 and pan 2 both
    // become 2, so pan moves to 0.
    if (pan == orbit) pan = orbit == 2 ? 0 : 2;
}

void colourToRgb(uint32_t colour, float rgb[3]) {
    rgb[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    rgb[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    rgb[2] = static_cast<float>(colour & 0xFF) / 255.0f;
}

}  // namespace tolm
