/*
 * Copies the view's settings to and from the shared block by expanding one table of rows with a
 * different macro each time. A row's kind is pasted onto a prefix to pick the helper that stores
 * or loads it, so a kind needs a helper in both the publish and the pull set. Ranges are applied
 * on the pull only; publishing stores what the view holds. The camera values are outside the table
 * and only go out.
 */
#include "render/view_settings.h"

#include <algorithm>

#include "shell/vr_shared.h"

namespace tolm {

namespace {

template <class T>
T holdInRange(T v, T lo, T hi) {
    // Written out so that a float NaN stays as read.
    if (v < lo) return lo;
    if (v > hi) return hi;
    // A NaN fails both comparisons and ends up here.
    return v;
}

// Truncates, so 0.5 gives 127 (127.5 cut). The negated test sends a NaN to 0 with the zero and
// negative values, before the integer cast, which is undefined for a NaN.
uint32_t colourByte(float c) {
    if (!(c > 0.0f)) return 0;
    if (c >= 1.0f) return 255;
    return uint32_t(c * 255.0f);
}

// Counts the rows of the table, so the counts above stay true to it.
#define NIRPO_VIEW_COUNT_ONE(kind, key, m, d, lo, hi) +1
constexpr int kTableRows = 0 NIRPO_VIEW_BRIDGE(NIRPO_VIEW_COUNT_ONE);
#undef NIRPO_VIEW_COUNT_ONE
// The 7 are the camera's exchanges below: 112 rows + 7 = 119.
static_assert(kTableRows + 7 == kPublishedViewValues);
static_assert(kTableRows == kPulledViewValues);

}  // namespace

uint32_t packViewColour(const ViewColour& c) {
    return (colourByte(c.r) << 16) | (colourByte(c.g) << 8) | colourByte(c.b);
}

#define NIRPO_VIEW_PUB_Bool(key, m) shared.key.exchange(s.m);
#define NIRPO_VIEW_PUB_Int(key, m) shared.key.exchange(s.m);
#define NIRPO_VIEW_PUB_IntR(key, m) shared.key.exchange(s.m);
#define NIRPO_VIEW_PUB_Float(key, m) shared.key.exchange(s.m);
#define NIRPO_VIEW_PUB_FloatR(key, m) shared.key.exchange(s.m);
#define NIRPO_VIEW_PUB_Colour(key, m) shared.key.exchange(packViewColour(s.m));
// Travels as 1 or 0; the pull holds the number in its range and reads a nonzero result as true.
#define NIRPO_VIEW_PUB_Armed(key, m) shared.key.exchange(s.m ? 1 : 0);
#define NIRPO_VIEW_PUB_UiFont(key, m) shared.key.exchange(ui.fontScale);
#define NIRPO_VIEW_PUB_UiTitle(key, m) shared.key.exchange(ui.titleScale);
#define NIRPO_VIEW_PUB_UiCard(key, m) shared.key.exchange(ui.cardScale);
#define NIRPO_VIEW_PUBLISH(kind, key, m, d, lo, hi) NIRPO_VIEW_PUB_##kind(key, m)

void publishViewSettings(const ViewSettings& s, const UiScales& ui, const ViewCameraValues& camera,
                         VrShared& shared) {
    NIRPO_VIEW_BRIDGE(NIRPO_VIEW_PUBLISH)
    shared.specCamYaw.exchange(camera.yaw);
    shared.specCamPitch.exchange(camera.pitch);
    shared.specCamDist.exchange(camera.distance);
    shared.specCamRoll.exchange(camera.roll);
    shared.specCamTgtX.exchange(camera.target.x);
    shared.specCamTgtY.exchange(camera.target.y);
    shared.specCamTgtZ.exchange(camera.target.z);
}

#undef NIRPO_VIEW_PUBLISH

#define NIRPO_VIEW_PULL_Bool(key, m, lo, hi) s.m = shared.key.load();
#define NIRPO_VIEW_PULL_Int(key, m, lo, hi) s.m = shared.key.load();
#define NIRPO_VIEW_PULL_IntR(key, m, lo, hi) s.m = holdInRange<int32_t>(shared.key.load(), lo, hi);
#define NIRPO_VIEW_PULL_Float(key, m, lo, hi) s.m = shared.key.load();
#define NIRPO_VIEW_PULL_FloatR(key, m, lo, hi) s.m = holdInRange<float>(shared.key.load(), lo, hi);
#define NIRPO_VIEW_PULL_Colour(key, m, lo, hi) s.m = ViewColour::fromPacked(shared.key.load());
#define NIRPO_VIEW_PULL_Armed(key, m, lo, hi) s.m = holdInRange<int32_t>(shared.key.load(), lo, hi) != 0;
#define NIRPO_VIEW_PULL_UiFont(key, m, lo, hi) ui.fontScale = holdInRange<float>(shared.key.load(), lo, hi);
#define NIRPO_VIEW_PULL_UiTitle(key, m, lo, hi) ui.titleScale = holdInRange<float>(shared.key.load(), lo, hi);
#define NIRPO_VIEW_PULL_UiCard(key, m, lo, hi) ui.cardScale = holdInRange<float>(shared.key.load(), lo, hi);
#define NIRPO_VIEW_PULL(kind, key, m, d, lo, hi) NIRPO_VIEW_PULL_##kind(key, m, lo, hi)

void pullViewSettings(ViewSettings& s, UiScales& ui, const VrShared& shared) {
    // The button test below needs both buttons loaded, so it follows the table. With both at 2 the
    // pan button becomes 0; with both at 0 it becomes 2.
    NIRPO_VIEW_BRIDGE(NIRPO_VIEW_PULL)
    // The two mouse buttons never share one: pan moves off the orbit button.
    if (s.panButton == s.orbitButton) s.panButton = s.orbitButton == 2 ? 0 : 2;
}

#undef NIRPO_VIEW_PULL

}  // namespace tolm
