// Helpers shared by the exchange tests: a temporary folder per test and whole-file reads.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/test_tree.h"

namespace exchange_test {

namespace fs = std::filesystem;

// A folder removed with everything in it when the test ends.
struct TempDir {
    fs::path path;
    // The name joins suite, test and process id, so test processes running side by side keep
    // apart. Two of these in one test would share a path, and the first destructor would delete it
    // for both.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("nirpo_exchange_") + (info ? info->test_suite_name() : "t") + "_" +
                           (info ? info->name() : "x") + "_" + std::to_string(::getpid());
        // Parameterised gtest names contain slashes, which would otherwise turn into nested
        // folders.
        for (char& c : name)
            if (c == '/') c = '_';
        path = fs::temp_directory_path() / name;
        test_support::removeTestTree(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string readAll(const std::string& p) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void writeAll(const std::string& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
}

template <class T>
T le(const std::string& s, size_t off) {
    T v{};
    // Copying avoids an unaligned read. The caller must make sure that off + sizeof(T) stays
    // within s.
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

inline std::string testdata(const std::string& rel) {
    return std::string(NIRPO_TESTDATA_DIR) + "/" + rel;
}

}  // namespace exchange_test
