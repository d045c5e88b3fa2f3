// The one 64-bit mixer of the program's open-addressed tables: packed cell keys differ in a
// few low bits of each field, and a table indexed by their low bits would crowd them into runs.
#pragma once

#include <cstdint>

namespace tolm {

// MurmurHash3's 64-bit finaliser (fmix64): every input bit reaches every output bit.
inline uint64_t mix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

}  // namespace tolm
