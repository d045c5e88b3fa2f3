// The harness registry and the file helpers every harness shares.
#include "fuzz/fuzz_harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// The vector is a function-local static because registerHarness runs from static objects of other
// source files, whose order of construction is not fixed; the first call builds it, whichever file
// comes first.
std::vector<Harness>& registry() {
    static std::vector<Harness> all;
    return all;
}

// The scratch folder lives as long as the process; libFuzzer leaves through exit().
struct ScratchFolder {
    // Stays empty when mkdtemp fails, and the destructor then removes nothing.
    std::string path;
    ScratchFolder() {
        std::error_code ec;
        std::string base = fs::temp_directory_path(ec).string();
        if (base.empty()) base = "/tmp";
        // mkdtemp writes the chosen name over the six X characters in place, so the template must
        // be a writable string.
        std::string tmpl = base + "/nirpo-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

void fuzzListFiles(const fs::path& dir, const std::string& ext, std::vector<std::string>& out) {
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the list holds what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (!ext.empty() && it->path().extension() != ext) continue;
        // On an error file_size returns the largest uintmax_t, so a file whose size can't be read
        // is skipped by the same test.
        if (it->file_size(ec) > kMaxInput) continue;
        out.push_back(it->path().string());
    }
}

}  // namespace

bool registerHarness(Harness h) {
    registry().push_back(std::move(h));
    // Sorting after each insertion makes the order independent of which file registered first.
    std::sort(registry().begin(), registry().end(),
              [](const Harness& a, const Harness& b) { return std::string(a.name) < b.name; });
    return true;
}

const std::vector<Harness>& harnesses() {
    return registry();
}

const Harness* findHarness(const std::string& name) {
    // The result points into the registry's vector, so a later registerHarness may move or replace
    // what it points to; look harnesses up once registration is over.
    for (const Harness& h : registry())
        if (name == h.name) return &h;
    return nullptr;
}

std::string testdataDir() {
    // A variable that is set but empty counts as unset and falls back to the compiled-in folder.
    if (const char* env = std::getenv("NIRPO_TESTDATA_DIR"); env && *env) return env;
    return NIRPO_TESTDATA_DIR;
}

std::string regressionDir(const Harness& h) {
    return std::string(NIRPO_SOURCE_DIR) + "/tests/fuzz_regressions/" + h.name;
}

std::vector<std::string> testdataSeeds(const Harness& h) {
    std::vector<std::string> out;
    for (const std::string& pattern : h.testdata) {
        const size_t slash = pattern.find('/');
        // "las/.las" splits at 3 into the folder "las" and the extension ".las"; a pattern without
        // a slash is all folder, and the empty extension then admits every file.
        fuzzListFiles(fs::path(testdataDir()) / pattern.substr(0, slash),
                      slash == std::string::npos ? std::string() : pattern.substr(slash + 1), out);
    }
    // Directory iteration has no fixed order, so sorting keeps the seed order the same between
    // runs.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> regressionFiles(const Harness& h) {
    std::vector<std::string> out;
    fuzzListFiles(regressionDir(h), "", out);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Seed> allSeeds(const Harness& h) {
    std::vector<Seed> out;
    for (const std::string& path : testdataSeeds(h)) {
        std::string bytes = readAll(path);
        if (h.fromFile) bytes = h.fromFile(path, bytes);
        out.push_back({fs::path(path).filename().string(), std::move(bytes)});
    }
    if (h.seeds) {
        int i = 0;
        // The harness's name and a counter make the seed's name, for example "las-own-0".
        for (std::string& bytes : h.seeds()) out.push_back({std::string(h.name) + "-own-" + std::to_string(i++), std::move(bytes)});
    }
    return out;
}

std::string scratchDir() {
    static ScratchFolder folder;
    return folder.path;
}

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/" + name;
    std::error_code ec;
    // The name may hold subfolders, as in "crops/crops.txt", so they are created before the file
    // is opened.
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
    return writeScratch(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeScratch(const std::string& name) {
    std::error_code ec;
    fs::remove_all(scratchDir() + "/" + name, ec);
}

void clearScratch() {
    std::error_code ec;
    for (fs::directory_iterator it(scratchDir(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "keep") fs::remove_all(it->path(), ec);
}

}  // namespace fuzz
