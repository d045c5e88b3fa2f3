// Radix partitioning by mixed key, stable so that record order survives, on several threads in
// pieces whose boundaries do not depend on the thread count.
#include "formats/scan_grid_join.h"

#include <algorithm>
#include <new>

#include "formats/scan_grid_attach.h"
#include "formats/work_split.h"

namespace tolm::sg {

namespace {

constexpr size_t kSgjPiece = 65536;      // entries a thread takes at a time
constexpr int kSgjMaxPartitionBits = 11;  // 2,048 write streams at most while scattering
constexpr int kSgjMaxBucketBits = 30;
constexpr uint64_t kSgjAhead = 16;  // probes between a bucket's prefetch and its look-up

uint64_t sgjTop(uint64_t mixed, int bits) { return bits == 0 ? 0 : mixed >> (64 - bits); }

// Stable scatter of a source's entries into 2^bits partitions by their top bits: get(i, e) in
// the counting pass, again(i, e) (the same answer) in the scattering one. out grows to fit;
// partStart gets 2^bits + 1 offsets.
template <class Get, class Again>
void sgjPartition(size_t n, const Get& get, const Again& again, int bits, LargeArray<KeyEntry>& out,
                  uint64_t& total, std::vector<uint64_t>& at, std::vector<uint64_t>& partStart) {
    const size_t parts = size_t(1) << bits;
    const size_t pieces = (n + kSgjPiece - 1) / kSgjPiece;
    at.assign(pieces * parts, 0);
    const size_t threads = workThreads(n, kSgjPiece);
    forEachPiece(pieces, threads, [&](size_t k) {
        uint64_t* c = at.data() + k * parts;
        KeyEntry e;
        for (size_t i = k * kSgjPiece, to = std::min(n, i + kSgjPiece); i < to; ++i)
            if (get(i, e)) ++c[sgjTop(e.mixed, bits)];
    });
    partStart.assign(parts + 1, 0);
    uint64_t run = 0;
    for (size_t p = 0; p < parts; ++p) {
        partStart[p] = run;
        for (size_t k = 0; k < pieces; ++k) {
            uint64_t& c = at[k * parts + p];
            const uint64_t here = c;
            c = run;
            run += here;
        }
    }
    partStart[parts] = total = run;
    if (out.size < run) out.allocate(static_cast<size_t>(run));
    KeyEntry* dst = out.data;
    forEachPiece(pieces, threads, [&](size_t k) {
        uint64_t* c = at.data() + k * parts;
        KeyEntry e;
        for (size_t i = k * kSgjPiece, to = std::min(n, i + kSgjPiece); i < to; ++i)
            if (again(i, e)) dst[c[sgjTop(e.mixed, bits)]++] = e;
    });
}

uint32_t sgjFind(const KeyJoinIndex& index, uint64_t mixed) {
    const uint64_t b = sgjTop(mixed, index.bucketBits);
    for (uint32_t j = index.start[b], end = index.start[b + 1]; j < end; ++j)
        if (index.entries[j].mixed == mixed) return index.entries[j].value;
    return kNoMatch;
}

}  // namespace

namespace {

// release, when given, is the records' own list, emptied once their entries are taken.
bool sgjBuild(const std::vector<e57::GridRecord>& records, std::vector<e57::GridRecord>* release,
              KeyJoinIndex* index) {
    *index = KeyJoinIndex();
    if (records.size() >= kNoMatch) return false;
    // About two records a bucket.
    int bits = 1;
    while (bits < kSgjMaxBucketBits && (uint64_t(2) << bits) < records.size()) ++bits;
    index->bucketBits = bits;
    index->partitionBits = std::min(bits, kSgjMaxPartitionBits);
    const int inner = bits - index->partitionBits;
    try {
        std::vector<uint64_t> at, partStart;
        auto entryOf = [&](size_t i, KeyEntry& e) {
            const e57::GridRecord& g = records[i];
            if (g.row == e57::kOutsideGrid) return false;
            if (g.x < kKeyMin || g.x > kKeyMax || g.y < kKeyMin || g.y > kKeyMax || g.z < kKeyMin ||
                g.z > kKeyMax)
                return false;
            e.mixed = mixKey(millimetreKey(g.x, g.y, g.z));
            e.value = uint32_t(g.row) | uint32_t(g.column) << 16;
            return true;
        };
        sgjPartition(records.size(), entryOf, entryOf, index->partitionBits, index->entries, index->count, at,
                     partStart);
        if (release) std::vector<e57::GridRecord>().swap(*release);
        index->start.allocate((size_t(1) << bits) + 1);
        index->start[index->start.size - 1] = static_cast<uint32_t>(index->count);
        // Each partition sorted stably by its buckets, in the cache.
        const size_t parts = size_t(1) << index->partitionBits, buckets = size_t(1) << inner;
        forEachPiece(parts, workThreads(parts, 16), [&](size_t p) {
            const uint64_t from = partStart[p], to = partStart[p + 1];
            uint32_t* st = index->start.data + (p << inner);
            if (inner == 0) {
                st[0] = static_cast<uint32_t>(from);
                return;
            }
            KeyEntry* e = index->entries.data;
            const std::vector<KeyEntry> scratch(e + from, e + to);
            std::vector<uint32_t> at(buckets, 0);
            const uint64_t mask = buckets - 1;
            for (const KeyEntry& x : scratch) ++at[sgjTop(x.mixed, index->bucketBits) & mask];
            uint32_t run = static_cast<uint32_t>(from);
            for (size_t b = 0; b < buckets; ++b) {
                st[b] = run;
                const uint32_t here = at[b];
                at[b] = run;
                run += here;
            }
            for (const KeyEntry& x : scratch) e[at[sgjTop(x.mixed, index->bucketBits) & mask]++] = x;
        });
    } catch (const std::bad_alloc&) {
        *index = KeyJoinIndex();
        return false;
    }
    return true;
}

}  // namespace

bool buildKeyJoinIndex(const std::vector<e57::GridRecord>& records, KeyJoinIndex* index) {
    return sgjBuild(records, nullptr, index);
}

bool buildKeyJoinIndex(std::vector<e57::GridRecord>&& records, KeyJoinIndex* index) {
    return sgjBuild(records, &records, index);
}

bool lookUpKeys(const KeyJoinIndex& index, const ProbeSource& probes, uint32_t* found, JoinScratch& scratch) {
    try {
        // The probes' entries are kept from the counting pass for the scattering one: making a
        // probe's key costs more than reading it back.
        uint64_t total = 0;
        if (scratch.keyed.size < probes.count) scratch.keyed.allocate(probes.count);
        KeyEntry* keyed = scratch.keyed.data;
        sgjPartition(
            probes.count,
            [&](size_t i, KeyEntry& e) {
                if (probes.get(probes.ctx, i, e)) {
                    keyed[i] = e;
                    return true;
                }
                keyed[i].value = kNoMatch;
                return false;
            },
            [&](size_t i, KeyEntry& e) {
                e = keyed[i];
                return e.value != kNoMatch;
            },
            index.partitionBits, scratch.parted, total, scratch.counts, scratch.partStart);
        const KeyEntry* parted = scratch.parted.data;
        const std::vector<uint64_t>& partStart = scratch.partStart;
        const size_t parts = size_t(1) << index.partitionBits;
        // A partition's probes come in point order, each one a bucket anywhere in the part of
        // the index: waiting for every bucket's line in turn dominated the look-up. The bucket
        // starts are fetched kSgjAhead probes ahead and their entries half as far ahead.
        const uint32_t* start = index.start.data;
        const KeyEntry* entries = index.entries.data;
        const int bits = index.bucketBits;
        forEachPiece(parts, workThreads(static_cast<size_t>(total), kSgjPiece), [&](size_t p) {
            const uint64_t from = partStart[p], end = partStart[p + 1];
            for (uint64_t j = from; j < std::min(end, from + kSgjAhead); ++j)
                __builtin_prefetch(start + sgjTop(parted[j].mixed, bits));
            for (uint64_t j = from; j < end; ++j) {
                if (j + kSgjAhead < end)
                    __builtin_prefetch(start + sgjTop(parted[j + kSgjAhead].mixed, bits));
                if (j + kSgjAhead / 2 < end)
                    __builtin_prefetch(entries + start[sgjTop(parted[j + kSgjAhead / 2].mixed, bits)]);
                const uint32_t v = sgjFind(index, parted[j].mixed);
                if (v != kNoMatch) found[parted[j].value] = v;
            }
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace tolm::sg
