// The scan grid's key look-up as a partitioned join: records and probes are both split by the
// top bits of their mixed millimetre key into pieces small enough for the cache, and each
// piece is joined on its own. A plain hash table over tens of millions of records spends
// nearly all its time on one cache and TLB miss per record and per point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/e57_scan_grid.h"
#include "formats/large_array.h"

namespace tolm::sg {

#pragma pack(push, 4)
// A mixed key (mixKey is one to one, so equal mixed keys mean equal keys) and what goes with it.
struct KeyEntry {
    uint64_t mixed;
    uint32_t value;
};
#pragma pack(pop)
static_assert(sizeof(KeyEntry) == 12);

constexpr uint32_t kNoMatch = 0xFFFFFFFFu;

inline uint64_t mixKey(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

// The grid's records by mixed key: bucket b (the key's top `bucketBits` bits) holds entries
// [start[b], start[b + 1]) in record order, so the first match in a bucket is the first record
// of that key. A value is the record's row | column << 16.
struct KeyJoinIndex {
    int bucketBits = 1, partitionBits = 1;
    LargeArray<uint32_t> start;
    LargeArray<KeyEntry> entries;
    uint64_t count = 0;
};

// Records outside the grid or beyond the key range are left out. False when memory runs out.
bool buildKeyJoinIndex(const std::vector<e57::GridRecord>& records, KeyJoinIndex* index);
// The same, emptying records once their entries are taken, before the buckets' starts are
// allocated: the records and the starts are never held at once.
bool buildKeyJoinIndex(std::vector<e57::GridRecord>&& records, KeyJoinIndex* index);

// A probe source: fills entry (mixed key, the caller's id) for probe i of [0, count), false
// when probe i has no key. Called once per probe, from several threads; an id is below
// kNoMatch.
struct ProbeSource {
    size_t count = 0;
    bool (*get)(const void* ctx, size_t i, KeyEntry& entry) = nullptr;
    const void* ctx = nullptr;
};

// Memory of the look-ups, kept from one to the next: fresh pages cost a fault each.
struct JoinScratch {
    LargeArray<KeyEntry> parted, keyed;
    std::vector<uint64_t> counts, partStart;
};

// For every probe whose key has a record, found[id] = that key's first record's value; other
// entries of found stay as they are. False when memory runs out.
bool lookUpKeys(const KeyJoinIndex& index, const ProbeSource& probes, uint32_t* found, JoinScratch& scratch);

}  // namespace tolm::sg
