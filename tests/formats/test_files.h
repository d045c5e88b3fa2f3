// Temporary folders and small file helpers for the format tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/test_tree.h"

namespace formats_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        static std::atomic<int> serial{0};
        path = fs::temp_directory_path() /
               ("nirpo_formats_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        test_support::removeTestTree(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

inline void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

template <class T>
T valueAt(const std::string& s, size_t off) {
    T v{};
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

// Moves a file's last-write time by the given seconds relative to now.
inline void setAge(const fs::path& p, int secondsFromNow) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(secondsFromNow));
}

}  // namespace formats_test
