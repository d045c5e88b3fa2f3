// The SPIR-V disk cache: "shadercache/%016llx.spv" beside the executable, one file per program
// text and kind, so that a later start loads SPIR-V instead of compiling.
//
// A file is a 32-byte header and the program's words, all little-endian:
//   0 magic "NSPV", 4 format version 1, 8 word count, 12 zero,
//   16 hash of the compile options and the key, 24 hash of the program's bytes.
// A file whose length, header or hashes do not match is ignored and rewritten after the
// compile, so a torn, corrupt or stale file never reaches the driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolm {

// The cache key: the kind in decimal, a newline, then the whole source text.
std::string spvCacheKey(const char* source, int kind);

// 64-bit FNV-1a of the key's bytes from the start value 0x14650FB0739D0383; names the file.
uint64_t spvKeyHash(std::string_view key);

// "%016llx.spv" of the key's hash.
std::string spvCacheFileName(std::string_view key);

// The file's bytes for a program, and the program back from them (false for anything that
// is not exactly such a file of this key).
std::string encodeSpvCacheFile(std::string_view key, const std::vector<uint32_t>& words);
bool decodeSpvCacheFile(std::string_view key, std::string_view bytes, std::vector<uint32_t>& words);

// Sets the cache folder: created with its parents when missing; the disk cache is off when
// path is empty, the folder cannot be made, or NIRPO_NO_SHADER_CACHE holds a non-empty text
// whose first character is not the digit 0.
void setShaderCacheDir(const std::string& path);
// The folder in use; empty when the disk cache is off.
std::string shaderCacheDir();

// The cache folder joined with the key's file name; empty when the disk cache is off.
std::string spvCachePath(std::string_view key);

// True only with a valid cached program of this key in words.
bool readSpvCache(std::string_view key, std::vector<uint32_t>& words);

// Stores the program through a temporary name particular to this process and call, then a
// rename; failures are silent (the program is simply compiled again next time).
void writeSpvCache(std::string_view key, const std::vector<uint32_t>& words);

}  // namespace tolm
