// Helpers of the render tests: a private temporary folder and environment variables that
// are put back when the test ends.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace rtest {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const char* tag) {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               (std::string("nirpo_") + tag + "_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const char* value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// A small valid vertex program whose text is unique to the tag, so that the process-wide
// compile cache has never seen it.
inline std::string uniqueVertexSource(const std::string& tag) {
    static std::atomic<int> counter{0};
    return "\n#version 450\n// " + tag + " " + std::to_string(::getpid()) + " " + std::to_string(counter++) +
           "\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n";
}

}  // namespace rtest
