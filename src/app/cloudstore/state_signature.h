// The project's state signature: one 64-bit FNV-1a value over everything the project file
// stores, so "is the project unsaved?" is a comparison with the value taken at the last save or
// load instead of change tracking in every editor.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolm {

class VrShared;

constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kStateSignatureSeed = 0x14650fb0739d0383ull;

// FNV-1a of a string's bytes.
uint64_t fnv1a(std::string_view s);

// The signature's running value. Whole 64-bit values enter in one step; strings as their own
// hash; lengths in millimetres and unit values in millionths, so noise below those steps (a
// float round trip) does not mark the project changed.
struct StateSignature {
    uint64_t h = kStateSignatureSeed;
    void mix(int64_t v) { h = (h ^ static_cast<uint64_t>(v)) * kFnvPrime; }
    void mixText(std::string_view s) { mix(static_cast<int64_t>(fnv1a(s))); }
    void mixMetres(double v);
    void mixUnit(double v);
    void mixFlag(bool b) { mix(b ? 1 : 0); }
    // A setting's exact bits (a double view of it).
    void mixBits(double v);
};

// Steps of the shared state: the drawing's revisions, control points and saved work planes,
// then every setting the project file stores except the desktop camera and the clocks, which
// move without the user changing the project.
void mixSharedState(StateSignature& s, VrShared& shared);

}  // namespace tolm
