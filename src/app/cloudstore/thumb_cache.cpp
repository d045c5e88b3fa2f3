/*
 * Stores each project's thumbnail in a small file of its own, named by a hash of the project path.
 * An entry carries the project file's time and size as they were when it was written, and reading
 * accepts it only while both still match. Reader and writer must agree on the header layout, so a
 * change to one needs the same change in the other.
 */
#include "cloudstore/thumb_cache.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cloudstore/file_helpers.h"
#include "platform/atomic_file.h"
#include "common/paths.h"

namespace tolm {

namespace {

// Low byte first whatever the machine's own order: 0x0102 in two bytes is written as 02 01.
void thumbPutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t thumbGetLe(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

uint64_t thumbCacheKey(const std::string& projectPath) {
    uint64_t key = 0x14650FB0739D0383ull;
    for (unsigned char c : projectPath) {
        // Paths that differ only in letter case share one entry. tolower needs a value in unsigned
        // char's range, which c already has.
        key ^= static_cast<unsigned char>(std::tolower(c));
        key *= 0x100000001B3ull;
    }
    return key;
}

std::string thumbCachePath(const std::string& projectPath) {
    char name[64];
    std::snprintf(name, sizeof name, "thumbcache/%016llx.thumb",
                  static_cast<unsigned long long>(thumbCacheKey(projectPath)));
    return pathBesideExe(name);
}

bool readThumbCache(const std::string& projectPath, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = std::fopen(thumbCachePath(projectPath).c_str(), "rb");
    if (!f) return false;
    // Header: the 4-byte tag, time at 4, size at 12 (8 bytes each), picture length at 20 (4
    // bytes); the picture follows at 24.
    unsigned char head[24];
    bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "TOTH", 4) == 0;
    uint64_t time = 0, size = 0;
    fileStamp(projectPath, &time, &size);
    const uint64_t length = ok ? thumbGetLe(head + 20, 4) : 0;
    // The length is checked before the resize below, so a damaged entry cannot ask for a huge
    // buffer.
    ok = ok && thumbGetLe(head + 4, 8) == time && thumbGetLe(head + 12, 8) == size &&
         length <= kThumbCacheMaxBytes;
    // A matching entry of length 0 still returns true, with bytes empty.
    if (ok && length > 0) {
        bytes.resize(length);
        if (std::fread(bytes.data(), 1, length, f) != length) {
            bytes.clear();
            ok = false;
        }
    }
    std::fclose(f);
    return ok;
}

void writeThumbCache(const std::string& projectPath, const std::vector<uint8_t>& bytes) {
    if (bytes.size() > kThumbCacheMaxBytes) return;  // would never read back
    const std::string path = thumbCachePath(projectPath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The stamp is taken now, so call this after the project file has been written; a later write
    // makes the entry stale.
    uint64_t time = 0, size = 0;
    fileStamp(projectPath, &time, &size);
    std::string data = "TOTH";
    thumbPutLe(data, time, 8);
    thumbPutLe(data, size, 8);
    thumbPutLe(data, bytes.size(), 4);
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    writeFileAtomic(path, data);
}

void removeThumbCache(const std::string& projectPath) {
    std::error_code ec;
    std::filesystem::remove(thumbCachePath(projectPath), ec);
}

}  // namespace tolm
