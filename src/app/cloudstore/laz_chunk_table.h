// Our own reading of a LAZ file's LASzip record and chunk table, checked before LASzip sees the
// file: LASzip trusts both, and on a damaged file writes through null pointers or reserves up to
// 4 GB for one layer of a chunk (point formats 6 to 10).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct LaszipItem {
    uint16_t type = 0;  // LASzip's item type (6 point10 ... 10 point14, 11 rgb14, 14 byte14)
    uint16_t size = 0;  // bytes of the item in a point record
    uint16_t version = 0;
};

// The "laszip encoded" record (user "laszip encoded", id 22204).
struct LaszipRecord {
    bool found = false;
    uint16_t compressor = 0;  // 0 none, 1 pointwise, 2 pointwise chunked, 3 layered chunked
    uint32_t chunkSize = 0;   // points a chunk; 0xFFFFFFFF: each chunk says its own count
    std::vector<LaszipItem> items;
};

// One chunk of compressed points as the table gives it.
struct LazChunk {
    uint64_t start = 0;
    uint64_t bytes = 0;
    uint64_t points = 0;
};

// Finds and reads the LASzip record among the variable-length records before the points.
// False when the record counts more items than it holds (nothing else is checked here).
bool readLaszipRecord(int fd, uint64_t headerSize, uint64_t dataOffset, uint32_t vlrCount, LaszipRecord* out);

// Reads the chunk table of a chunked LAZ file and checks it against the file and the header:
// the table lies inside the file, its chunks count exactly the header's points and end before
// the table, and in a layered file every chunk holds the layers it declares. chunks (may be
// null) receives the table. False with the reason in why.
bool lazChunksFit(int fd, uint64_t fileSize, uint64_t dataOffset, uint64_t pointCount, const LaszipRecord& rec,
                  std::vector<LazChunk>* chunks, std::string* why);

}  // namespace tolm
