// A ReCap project or scan to the converted LAS: every readable scan, placed by its own header,
// one after another. Scans that cannot be read are skipped with a note; the scans a LAS was made
// from are recorded beside it, so adding or removing one converts again.
#include <algorithm>
#include <cstdio>

#include "formats/recap_reader.h"
#include "platform/atomic_file.h"

namespace recap {

namespace fs = std::filesystem;

namespace {

// "<target>.scans": the file names of the scans the LAS holds, one a line.
fs::path rcScansFile(const fs::path& target) { return tolm::withSuffix(target, ".scans"); }

std::string rcScansText(const std::vector<RcsInfo>& kept) {
    std::string s;
    for (const RcsInfo& i : kept) s += i.path.filename().string() + "\n";
    return s;
}

bool rcFresh(const fs::path& target, const std::vector<RcsInfo>& kept) {
    std::error_code ec;
    if (!fs::exists(target, ec)) return false;
    const uint64_t size = fs::file_size(target, ec);
    if (!ec && size <= 227) return false;
    const fs::file_time_type t = fs::last_write_time(target, ec);
    if (ec) return false;
    for (const RcsInfo& i : kept) {
        const fs::file_time_type s = fs::last_write_time(i.path, ec);
        if (ec || s > t) return false;
    }
    std::string recorded;
    return tolm::readFileAll(rcScansFile(target).string(), recorded) && recorded == rcScansText(kept);
}

}  // namespace

fs::path convertedLasPath(const fs::path& source) { return tolm::legacyLasPath(source, tolm::kRecapConverter); }

fs::path convertedTarget(const fs::path& source) { return tolm::convertedTargetFor(source, tolm::kRecapConverter); }

uint64_t countPoints(const fs::path& source) {
    uint64_t total = 0;
    for (const fs::path& p : listRecapScans(source, nullptr)) {
        RcsInfo info;
        if (readRcsHeader(p, info, nullptr)) total += info.declaredPoints;
    }
    return total;
}

bool convertToLas(const fs::path& source, fs::path* out, std::string* error, const tolm::ConvertProgress& progress) {
    const std::vector<fs::path> scans = listRecapScans(source, error);
    if (scans.empty()) return false;
    std::vector<RcsInfo> kept;
    std::string skipped;
    uint64_t total = 0;
    for (const fs::path& p : scans) {
        RcsInfo info;
        if (!readRcsHeader(p, info, error)) return false;
        if (!info.ok) {
            tolm::appendNote(skipped, p.filename().string() + ": " + info.error + ".");
            continue;
        }
        total += info.pointCount;
        kept.push_back(std::move(info));
    }
    if (kept.empty()) {
        if (error) *error = skipped;
        return false;
    }
    // Refused before a byte is written: the LAS 1.2 header counts in 32 bits.
    if (total > tolm::kMaxLas12Points) {
        if (error) *error = "cloud too large for LAS 1.2";
        return false;
    }
    const fs::path target = tolm::prepareConversionTarget(source, tolm::kRecapConverter);
    *out = target;
    if (rcFresh(target, kept)) {
        if (error) *error = skipped;
        return true;
    }

    tolm::ConvertedLas las;
    las.offsetStep = 0.001;
    if (!tolm::openConvertedLas(las, tolm::kRecapConverter, target, error)) return false;
    uint64_t before = 0;
    for (const RcsInfo& info : kept) {
        char stage[128];
        std::snprintf(stage, sizeof stage, "Converting ReCap scan %s...", info.path.filename().string().c_str());
        auto onProgress = [&](uint64_t n) {
            if (progress && total > 0)
                progress(std::min(1.0f, static_cast<float>(double(before + n) / double(total))), stage);
        };
        if (!readRcsPoints(info, las, error, onProgress)) {
            tolm::abandonConvertedLas(las);
            return false;
        }
        if (tolm::convertedLasFailed(las)) break;
        before += info.pointCount;
    }
    if (!tolm::finishConvertedLas(las, error)) return false;
    std::string recordError;
    tolm::writeFileAtomic(rcScansFile(target).string(), rcScansText(kept), &recordError);  // else: converts again
    std::string note = skipped;
    tolm::appendNote(note, tolm::refusedPointsNote(las));
    if (error) *error = note;
    return true;
}

}  // namespace recap
