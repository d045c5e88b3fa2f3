// The shared-state steps of the project signature and its mixing rules.
#include "cloudstore/state_signature.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "project/project_settings.h"
#include "shell/vr_shared.h"

namespace tolm {

// Reading the bytes as unsigned char matters: a signed char above 127 would sign-extend and flip
// the upper bits of h as well. An empty string returns kFnvOffset.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = kFnvOffset;
    for (unsigned char c : s) h = (h ^ c) * kFnvPrime;
    return h;
}

// llround of NaN or of a value beyond int64 is undefined: such values enter as a fixed marker.
static int64_t roundedOrMarker(double v) {
    // 9.0e18 lies just under 2^63 (about 9.22e18), so whatever passes here fits int64 after
    // rounding.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return INT64_MIN;
    return static_cast<int64_t>(std::llround(v));
}

// 1.2344 m enters as 1234 and 1.2346 m as 1235; a change that stays within one rounding step
// leaves the signature alone.
void StateSignature::mixMetres(double v) { mix(roundedOrMarker(v * 1000.0)); }
void StateSignature::mixUnit(double v) { mix(roundedOrMarker(v * 1e6)); }
void StateSignature::mixBits(double v) {
    int64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    mix(bits);
}

static const std::unordered_set<std::string>& volatileSettingKeys() {
// The macro turns each list entry into its name as a string, so a setting added to either list is
// skipped without an edit here.
#define NIRPO_SIG_KEY(T, name, def) #name,
    static const std::unordered_set<std::string> keys = {
        NIRPO_VR_SETTINGS_CAMERA(NIRPO_SIG_KEY) NIRPO_VR_SETTINGS_CLOCKS(NIRPO_SIG_KEY)};
#undef NIRPO_SIG_KEY
    return keys;
}

void mixSharedState(StateSignature& s, VrShared& shared) {
    // Mixing depends on order: swapping two steps changes the signature of an unchanged project.
    // The revisions stand in for the contents of these lists.
    s.mix(static_cast<int64_t>(shared.lines.revision.load()));
    s.mix(static_cast<int64_t>(shared.dimensions.revision.load()));
    s.mix(static_cast<int64_t>(shared.layers.revision.load()));
    s.mix(static_cast<int64_t>(shared.faces.revision.load()));
    s.mix(static_cast<int64_t>(shared.surfaces.revision.load()));
    s.mix(static_cast<int64_t>(shared.bookmarkCount.load()));
    s.mix(static_cast<int64_t>(shared.activeSavedPlane.load()) + 1);

    const std::vector<ControlPoint> cps = shared.controlPoints.copy();
    // The count goes in ahead of the entries, so where one list ends and the next begins is part
    // of the value.
    s.mix(static_cast<int64_t>(cps.size()));
    for (const ControlPoint& c : cps) {
        s.mixText(c.name);
        s.mixMetres(c.world.x);
        s.mixMetres(c.world.y);
        s.mixMetres(c.world.z);
        // Both flags share one value from 0 to 3: use adds 2, hasWorld adds 1.
        s.mix((c.use ? 2 : 0) | (c.hasWorld ? 1 : 0));
        s.mix(static_cast<int64_t>(c.obs.size()));
        for (const ControlObs& o : c.obs) {
            s.mixText(o.cloud);
            s.mixMetres(o.point.x);
            s.mixMetres(o.point.y);
            s.mixMetres(o.point.z);
        }
    }

    const std::vector<WorkPlane> planes = shared.savedPlanes.copy();
    s.mix(static_cast<int64_t>(planes.size()));
    for (const WorkPlane& p : planes) {
        for (int k = 0; k < 3; ++k) s.mixMetres(p.p[k]);
        for (int k = 0; k < 3; ++k) s.mixUnit(p.n[k]);
        // strnlen stops at the array's end, so a name that fills it without a terminator is not
        // read past.
        s.mixText(std::string_view(p.name, strnlen(p.name, sizeof p.name)));
        s.mix(p.slabOn ? 1 : 0);
        s.mixMetres(p.slabOffset);
        s.mixMetres(p.slabThick);
    }

    // The stored settings, in the settings list's order.
    const auto& skip = volatileSettingKeys();
    shared.visitSettings([&](const char* key, auto& value, auto) {
        if (skip.count(key) || !findSettingKey(key)) return;
        s.mixBits(static_cast<double>(value.load()));
    });
}

}  // namespace tolm
