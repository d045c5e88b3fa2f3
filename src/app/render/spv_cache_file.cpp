/*
 * Stores compiled SPIR-V programs on disk and hands them back when the same text and kind turn up
 * again. A caller builds a key with spvCacheKey; the key's hash picks the file, and a second hash
 * inside the file, over the compile options and the key, confirms the match. Reading goes from
 * path to size, bytes and decoding, and a failure on the way counts as a miss. The folder is
 * shared state behind a mutex; while it is empty, reads miss and writes do nothing, so the cache
 * stays off until setShaderCacheDir has run.
 */
#include "render/spv_cache_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/atomic_file.h"

namespace tolm {

namespace {

constexpr uint32_t kSpvFileMagic = 0x5650534Eu;  // "NSPV"
constexpr uint32_t kSpvFileVersion = 1;
constexpr size_t kSpvFileHeader = 32;
constexpr uint32_t kSpirvMagic = 0x07230203u;
// Shaders are a few kilobytes; anything far larger is not ours and is not read.
constexpr uint64_t kSpvFileMaxBytes = 16u << 20;
// Changing the compile options changes this text, so files made with the old ones are stale.
constexpr char kSpvCompileOptions[] = "shaderc performance main spv-default\n";

// Takes the running hash as h, so hashing two pieces in turn gives the same value as hashing them
// joined.
uint64_t spvFnv1a(const void* data, size_t size, uint64_t h) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint64_t spvOptionsKeyHash(std::string_view key) {
    // Starts from another value than spvKeyHash, so two keys that happen to share a file name are
    // still very likely told apart by this hash.
    uint64_t h = spvFnv1a(kSpvCompileOptions, sizeof kSpvCompileOptions - 1, 0xCBF29CE484222325ull);
    return spvFnv1a(key.data(), key.size(), h);
}

uint64_t spvWordsHash(const uint32_t* words, size_t count) {
    return spvFnv1a(words, count * 4, 0xCBF29CE484222325ull);
}

void spvPut32(std::string& out, uint32_t v) {
    // Shifting gives the low byte first on a host of either byte order: 0x07230203 is stored as 03
    // 02 23 07.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void spvPut64(std::string& out, uint64_t v) {
    spvPut32(out, static_cast<uint32_t>(v));
    spvPut32(out, static_cast<uint32_t>(v >> 32));
}
uint32_t spvGet32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
uint64_t spvGet64(const char* p) {
    return spvGet32(p) | (static_cast<uint64_t>(spvGet32(p + 4)) << 32);
}

std::mutex gSpvDirMutex;
std::string gSpvDir;
std::atomic<uint32_t> gSpvWriteCounter{0};

}  // namespace

std::string spvCacheKey(const char* source, int kind) {
    return std::to_string(kind) + "\n" + source;
}

uint64_t spvKeyHash(std::string_view key) {
    return spvFnv1a(key.data(), key.size(), 0x14650FB0739D0383ull);
}

std::string spvCacheFileName(std::string_view key) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.spv", static_cast<unsigned long long>(spvKeyHash(key)));
    return name;
}

std::string encodeSpvCacheFile(std::string_view key, const std::vector<uint32_t>& words) {
    std::string out;
    out.reserve(kSpvFileHeader + words.size() * 4);
    spvPut32(out, kSpvFileMagic);
    spvPut32(out, kSpvFileVersion);
    spvPut32(out, static_cast<uint32_t>(words.size()));
    spvPut32(out, 0);
    spvPut64(out, spvOptionsKeyHash(key));
    spvPut64(out, spvWordsHash(words.data(), words.size()));
    for (uint32_t w : words) spvPut32(out, w);
    return out;
}

bool decodeSpvCacheFile(std::string_view key, std::string_view bytes, std::vector<uint32_t>& words) {
    words.clear();
    // A program needs at least five words, the length of the SPIR-V module header, so the smallest
    // file is 52 bytes. Checking this first keeps the fixed-offset reads below within the buffer.
    if (bytes.size() < kSpvFileHeader + 20 || bytes.size() > kSpvFileMaxBytes) return false;
    const char* p = bytes.data();
    if (spvGet32(p) != kSpvFileMagic || spvGet32(p + 4) != kSpvFileVersion) return false;
    // Held in 64 bits so that count * 4 cannot wrap for a huge announced count and match a short
    // file by accident.
    uint64_t count = spvGet32(p + 8);
    // The length must be exactly the header and the words it announces.
    if (count < 5 || bytes.size() != kSpvFileHeader + count * 4) return false;
    if (spvGet64(p + 16) != spvOptionsKeyHash(key)) return false;
    std::vector<uint32_t> w(static_cast<size_t>(count));
    for (size_t i = 0; i < w.size(); ++i) w[i] = spvGet32(p + kSpvFileHeader + i * 4);
    if (w[0] != kSpirvMagic || spvGet64(p + 24) != spvWordsHash(w.data(), w.size())) return false;
    words = std::move(w);
    return true;
}

void setShaderCacheDir(const std::string& path) {
    const char* env = std::getenv("NIRPO_NO_SHADER_CACHE");
    bool off = env && env[0] != '\0' && env[0] != '0';
    std::string dir;
    if (!path.empty() && !off) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        // The folder test decides, not the result of the creation, which is false for a folder
        // that already exists.
        if (std::filesystem::is_directory(path, ec)) dir = path;
    }
    // The file system work is done before the lock is taken, so readers of the folder wait just
    // for the assignment.
    std::lock_guard<std::mutex> lock(gSpvDirMutex);
    gSpvDir = dir;
}

std::string shaderCacheDir() {
    std::lock_guard<std::mutex> lock(gSpvDirMutex);
    return gSpvDir;
}

std::string spvCachePath(std::string_view key) {
    std::string dir = shaderCacheDir();
    if (dir.empty()) return {};
    return (std::filesystem::path(dir) / spvCacheFileName(key)).string();
}

bool readSpvCache(std::string_view key, std::vector<uint32_t>& words) {
    words.clear();
    std::string path = spvCachePath(key);
    if (path.empty()) return false;
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kSpvFileMaxBytes) return false;
    std::string bytes;
    if (!readFileAll(path, bytes)) return false;
    return decodeSpvCacheFile(key, bytes, words);
}

void writeSpvCache(std::string_view key, const std::vector<uint32_t>& words) {
    std::string path = spvCachePath(key);
    if (path.empty() || words.empty()) return;
    // Threads and processes that store the same program at once never share a temporary file.
    uint32_t n = gSpvWriteCounter.fetch_add(1);
    std::string tmp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    std::string bytes = encodeSpvCacheFile(key, words);
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the test so that the file is closed even after a short write; it also
    // reports errors of the final flush.
    good = std::fclose(f) == 0 && good;
    if (!good || !moveFileReplace(tmp, path)) std::remove(tmp.c_str());
}

}  // namespace tolm
