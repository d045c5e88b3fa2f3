// Helpers of the synthetic-data tests: a temporary folder and a small reader of the LAS 1.2
// files the generators write.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "support/test_tree.h"

namespace synthtest {

namespace fs = std::filesystem;

// Owns a folder for the lifetime of one test. The process id keeps test processes running at once
// apart, and the serial number does so for objects with the same tag in one process.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& tag) {
        static int serial = 0;
        path = fs::temp_directory_path() /
               ("nirpo_synth_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        // Process ids get reused, so a folder left by an earlier run could have this name; its
        // files would upset checks that a file does not exist.
        test_support::removeTestTree(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Copies the bytes because LAS fields such as the count at offset 107 are not aligned. The caller
// must make sure off + sizeof(T) lies within s.
template <class T>
T readAt(const std::string& s, size_t off) {
    T v{};
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

struct LasRecord {
    int32_t X, Y, Z;
    uint16_t intensity;
    uint8_t returnByte, cls;
    uint16_t r, g, b;
};

struct LasFile {
    std::string bytes;
    std::string software;
    uint32_t count = 0;
    uint32_t byReturn[5] = {};
    double scale[3] = {}, offset[3] = {}, min[3] = {}, max[3] = {};
    std::vector<LasRecord> records;

    // After false, the members may be partly overwritten.
    bool load(const std::string& path) {
        if (!tolm::readFileAll(path, bytes) || bytes.size() < 227) return false;
        software.assign(bytes.data() + 58, strnlen(bytes.data() + 58, 32));
        count = readAt<uint32_t>(bytes, 107);
        for (int i = 0; i < 5; ++i) byReturn[i] = readAt<uint32_t>(bytes, 111 + 4 * i);
        for (int a = 0; a < 3; ++a) {
            scale[a] = readAt<double>(bytes, 131 + 8 * a);
            offset[a] = readAt<double>(bytes, 155 + 8 * a);
            // Maximum and minimum alternate by axis, hence the stride of 16: max X at 179, min X
            // at 187, max Y at 195.
            max[a] = readAt<double>(bytes, 179 + 16 * a);
            min[a] = readAt<double>(bytes, 187 + 16 * a);
        }
        // The size must match exactly, so truncated files and trailing bytes are both refused: 4
        // points need 227 + 4 * 26 = 331 bytes. This also keeps the reads below in bounds.
        if (bytes.size() != 227 + size_t(count) * 26) return false;
        records.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            size_t o = 227 + size_t(i) * 26;
            LasRecord& r = records[i];
            r.X = readAt<int32_t>(bytes, o);
            r.Y = readAt<int32_t>(bytes, o + 4);
            r.Z = readAt<int32_t>(bytes, o + 8);
            r.intensity = readAt<uint16_t>(bytes, o + 12);
            r.returnByte = uint8_t(bytes[o + 14]);
            r.cls = uint8_t(bytes[o + 15]);
            r.r = readAt<uint16_t>(bytes, o + 20);
            r.g = readAt<uint16_t>(bytes, o + 22);
            r.b = readAt<uint16_t>(bytes, o + 24);
        }
        return true;
    }
};

// The read's result is not passed on, so assert first that the file was written.
inline std::string slurp(const std::string& path) {
    std::string s;
    tolm::readFileAll(path, s);
    return s;
}

}  // namespace synthtest
