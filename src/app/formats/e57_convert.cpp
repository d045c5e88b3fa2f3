#include "formats/e57_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "formats/converted_las.h"
#include "formats/e57_container.h"
#include "formats/e57_decode.h"
#include "formats/e57_normals.h"
#include "formats/large_array.h"
#include "formats/sidecars.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace e57 {

namespace {

constexpr const char* kDefaultIntensityNote =
    "No intensity range declared (no intensityLimits and no prototype minimum/maximum) -- a default was "
    "assumed, so the intensity view may be flat or over-bright.";
constexpr const char* kConversionRecordMagic = "NIRPO-E57 conversion 1";

// Octree files the cloud store builds from the LAS; everything else in the folder (crops,
// grid, names, the user's own files) stays when the LAS is converted again.
constexpr const char* kDerivedOctreeFiles[] = {"metadata.json", "points.bin", "class.bin", "normals.bin",
                                               "hierarchy.bin"};

constexpr size_t kStoreBatchPoints = 262144;

// A gathered point's row and column relative to its scan's minimum.
struct GridPlace {
    int64_t row, column;
};

// The state of one conversion.
struct E57Conversion {
    tolm::ConvertedLas las;
    std::vector<tolm::PackedNormal> normals;
    bool anyGrid = false;
    bool defaultIntensity = false;
    uint64_t declaredBefore = 0;  // points declared by the scans already done
    uint64_t totalDeclared = 0;
    // Gathered valid points (scan frame) and, for a gridded scan, their grid places; sized
    // once for a full piece.
    tolm::LargeArray<tolm::ConvertedPoint> pending;
    tolm::LargeArray<GridPlace> gridPlaces;
    size_t pendingCount = 0;
    std::vector<uint32_t> lasIndex;  // their LAS indices (kNotStored when refused)
};

// The uint32 point count of a LAS header; false when the file is not a readable LAS.
bool lasHeaderCount(const fs::path& las, uint32_t* count) {
    int fd = ::open(las.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t h[227];
    bool ok = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && std::memcmp(h, "LASF", 4) == 0;
    ::close(fd);
    if (ok) std::memcpy(count, h + 107, 4);
    return ok;
}

// The record of a conversion done by this version: true when it matches the LAS it sits
// beside (the same point count, and the normals sidecar when it says one was written).
bool conversionRecordComplete(const fs::path& target) {
    std::string text;
    if (!tolm::readFileAll(conversionRecordPath(target).string(), text)) return false;
    char magic[64] = {}, normals[16] = {};
    unsigned long long points = 0;
    if (std::sscanf(text.c_str(), "%63[^\n]\npoints %llu\nnormals %15s", magic, &points, normals) != 3)
        return false;
    uint32_t lasCount = 0;
    if (std::strcmp(magic, kConversionRecordMagic) != 0 || !lasHeaderCount(target, &lasCount) ||
        points != lasCount)
        return false;
    std::error_code ec;
    return std::strcmp(normals, "written") != 0 || fs::exists(tolm::withSuffix(target, ".normals"), ec);
}

bool writeConversionRecord(const fs::path& target, uint64_t points, bool normals) {
    char text[128];
    std::snprintf(text, sizeof text, "%s\npoints %llu\nnormals %s\n", kConversionRecordMagic,
                  static_cast<unsigned long long>(points), normals ? "written" : "none");
    return tolm::writeFileAtomic(conversionRecordPath(target).string(), text);
}

// A LAS converted by an older version lacks what this one writes: normals of gridded scans,
// intensities of scans that carry them.
bool olderConversionIsStale(const FileInfo& info, const fs::path& target) {
    bool gridded = false;
    bool intensity = false;
    for (const ScanInfo& s : info.scans) {
        if (!s.usable) continue;
        gridded = gridded || (s.gridded && s.rows >= 1 && s.columns >= 1);
        intensity = intensity || s.hasIntensity;
    }
    std::error_code ec;
    if (gridded && !fs::exists(tolm::withSuffix(target, ".normals"), ec)) return true;
    return intensity && !lasHasIntensity(target);
}

void removeDerivedOctreeFiles(const fs::path& octreeDir) {
    std::error_code ec;
    for (const char* name : kDerivedOctreeFiles) fs::remove(octreeDir / name, ec);
}

void refreshTextSidecars(const fs::path& target, const FileInfo& info) {
    writeStationFile(target, info);
    writeTimeFile(target, info);
}

void setConvertError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

// Stores the gathered points, moved by the scan's pose and encoded on several threads, and
// places the stored ones of a gridded scan into its grid with their scan-frame positions.
void flushPending(E57Conversion& c, const tolm::PointTransform& pose, NormalGrid& grid) {
    size_t n = c.pendingCount;
    c.lasIndex.resize(n);
    tolm::addConvertedPoints(c.las, c.pending.data, n, c.lasIndex.data(), &pose);
    if (grid.enabled) {
        for (size_t k = 0; k < n; ++k) {
            if (c.lasIndex[k] == tolm::kNotStored) continue;
            const tolm::ConvertedPoint& p = c.pending[k];
            placeInGrid(grid, c.gridPlaces[k].row, c.gridPlaces[k].column, p.x, p.y, p.z, c.lasIndex[k]);
        }
    }
    c.pendingCount = 0;
}

// Gathers the valid points of one decoded batch (with their grid places for a gridded scan);
// every 262,144 points the gathered ones are stored, so that the encoding threads get work in
// large pieces.
void storeBatch(E57Conversion& c, const ScanInfo& scan, const tolm::PointTransform& pose, NormalGrid& grid,
                const Pt* pts, size_t n) {
    const size_t room = kStoreBatchPoints + kDecodeProgressStep;
    if (c.pending.size < room) c.pending.allocate(room);
    if (grid.enabled && c.gridPlaces.size < room) c.gridPlaces.allocate(room);
    for (size_t i = 0; i < n; ++i) {
        const Pt& p = pts[i];
        if (!p.valid) continue;
        tolm::ConvertedPoint& cp = c.pending[c.pendingCount];
        cp.x = p.x;
        cp.y = p.y;
        cp.z = p.z;
        cp.intensity = p.intensity;
        if (scan.hasColour) {
            cp.red = tolm::colourFrom8Bit(static_cast<uint8_t>(p.red));
            cp.green = tolm::colourFrom8Bit(static_cast<uint8_t>(p.green));
            cp.blue = tolm::colourFrom8Bit(static_cast<uint8_t>(p.blue));
        } else {
            // Per scan: one file may hold scans with and without colour.
            tolm::colourWithoutSourceColour(cp, scan.hasIntensity,
                                            static_cast<uint8_t>((p.intensity + 128u) / 257u));
        }
        cp.classification = 0;
        if (grid.enabled)
            c.gridPlaces[c.pendingCount] = {int64_t(p.row) - scan.rowMinimum,
                                            int64_t(p.column) - scan.columnMinimum};
        ++c.pendingCount;
    }
    if (c.pendingCount >= kStoreBatchPoints) flushPending(c, pose, grid);
}

void reportNormalsProgress(const E57Conversion& c, uint64_t declaredAfter,
                           const tolm::ConvertProgress& progress) {
    if (!progress || c.normals.empty()) return;
    uint64_t with = 0;
    for (const tolm::PackedNormal& n : c.normals) with += n.valid;
    char text[64];
    std::snprintf(text, sizeof text, "Normals on %.0f%% of the points",
                  100.0 * static_cast<double>(with) / static_cast<double>(c.normals.size()));
    progress(static_cast<float>(static_cast<double>(declaredAfter) /
                                static_cast<double>(std::max<uint64_t>(c.totalDeclared, 1))),
             text);
}

// Decodes one usable scan into the LAS; a scan without prototype or data offset is passed
// over. False with the reason when decoding fails.
bool convertScan(Reader& r, const XmlNode& scanNode, const ScanInfo& scan, E57Conversion& c,
                 const tolm::ConvertProgress& progress, std::string* error) {
    const XmlNode* points = findChild(&scanNode, "points");
    const XmlNode* proto = findChild(points, "prototype");
    std::vector<FieldDesc> fields;
    if (!proto || !parsePrototype(*proto, fields, nullptr)) return true;
    uint64_t fileOffset = attrCount(points, "fileOffset");
    if (fileOffset == 0) return true;

    NormalGrid grid;
    setupNormalGrid(grid, scan);
    Limits limits = readLimits(scanNode);
    PoseMatrix m = poseMatrix(scan.pose);
    tolm::PointTransform pose;
    std::copy(m.r, m.r + 9, pose.r);
    std::copy(m.t, m.t + 3, pose.t);
    std::string stage = "Reading E57: " + scan.name;
    auto onBatch = [&](const Pt* pts, size_t n) { storeBatch(c, scan, pose, grid, pts, n); };
    auto onProgress = [&](uint64_t done) {
        if (tolm::convertedLasFailed(c.las)) return false;  // stop reading: the LAS cannot succeed
        if (progress) {
            double f = static_cast<double>(c.declaredBefore + done) /
                       static_cast<double>(std::max<uint64_t>(c.totalDeclared, 1));
            progress(static_cast<float>(std::clamp(f, 0.0, 1.0)), stage.c_str());
        }
        return true;
    };
    onProgress(0);  // the scan's name shows from its start, however small it is
    bool defaultIntensity = false;
    if (!decodePointBatches(r, fileOffset, fields, scan.pointCount, limits, onBatch, onProgress, error,
                            &defaultIntensity))
        return false;
    flushPending(c, pose, grid);
    c.defaultIntensity = c.defaultIntensity || defaultIntensity;

    if (grid.enabled) {
        c.anyGrid = true;
        c.normals.resize(tolm::convertedCount(c.las));
        computeGridNormals(grid, scan.pose, c.normals);
        fillNormalGaps(grid, c.normals);
        copyNormalsToExtras(grid, c.normals);
        reportNormalsProgress(c, c.declaredBefore + scan.pointCount, progress);
    }
    return true;
}

bool convertAllScans(Reader& r, const XmlNode& root, const FileInfo& info, E57Conversion& c,
                     const tolm::ConvertProgress& progress, std::string* error) {
    const XmlNode* data3D = findData3D(root);
    for (size_t i = 0; i < data3D->children.size() && i < info.scans.size(); ++i) {
        const ScanInfo& scan = info.scans[i];
        if (!scan.usable) continue;
        if (!convertScan(r, data3D->children[i], scan, c, progress, error)) return false;
        c.declaredBefore += scan.pointCount;
    }
    return true;
}

std::string conversionNotes(const FileInfo& info, const E57Conversion& c) {
    std::string notes = info.notes;
    if (c.defaultIntensity) tolm::appendNote(notes, kDefaultIntensityNote);
    tolm::appendNote(notes, tolm::refusedPointsNote(c.las));
    return notes;
}

// Writes the sidecars of a finished conversion; the record goes last, and only when every
// sidecar the LAS needs was written.
void writeConversionSidecars(const fs::path& target, const FileInfo& info, E57Conversion& c) {
    refreshTextSidecars(target, info);
    fs::path normalsPath = tolm::withSuffix(target, ".normals");
    bool normalsOk = true;
    if (c.anyGrid) {
        c.normals.resize(tolm::convertedCount(c.las));
        normalsOk = tolm::writeNormalsSidecar(normalsPath, c.normals);
    } else {
        std::error_code ec;
        fs::remove(normalsPath, ec);  // it described the LAS this conversion replaced
    }
    if (normalsOk) writeConversionRecord(target, tolm::convertedCount(c.las), c.anyGrid);
}

bool convertFromCatalogue(const fs::path& source, Reader& r, const XmlNode& root, const FileInfo& info,
                          fs::path* out, std::string* error, const tolm::ConvertProgress& progress) {
    fs::path target = tolm::prepareConversionTarget(source, tolm::kE57Converter);
    if (tolm::convertedIsFresh(source, target)) {
        if (conversionRecordComplete(target) || !olderConversionIsStale(info, target)) {
            *out = target;
            refreshTextSidecars(target, info);
            if (error) *error = info.notes;
            return true;
        }
        removeDerivedOctreeFiles(target.parent_path());
    }
    if (!findData3D(root)) {
        setConvertError(error, "the E57 file holds no 3D scans");
        return false;
    }
    std::error_code ec;
    fs::remove(conversionRecordPath(target), ec);  // the LAS it described is being replaced

    auto c = std::make_unique<E57Conversion>();
    c->totalDeclared = info.totalPoints;
    if (!tolm::openConvertedLas(c->las, tolm::kE57Converter, target, error)) return false;
    std::string why;
    if (!convertAllScans(r, root, info, *c, progress, &why)) {
        if (c->las.tooLarge)
            why = "cloud too large for LAS 1.2";
        else if (c->las.writeFailed)
            why = "write failed (disk full?)";
        tolm::abandonConvertedLas(c->las);
        setConvertError(error, why);
        return false;
    }
    if (!tolm::finishConvertedLas(c->las, error)) return false;
    *out = target;
    writeConversionSidecars(target, info, *c);
    std::string notes = conversionNotes(info, *c);
    if (error) *error = notes;
    return true;
}

}  // namespace

fs::path convertedLasPath(const fs::path& source) {
    return tolm::legacyLasPath(source, tolm::kE57Converter);
}

fs::path convertedTarget(const fs::path& source) {
    return tolm::convertedTargetFor(source, tolm::kE57Converter);
}

fs::path conversionRecordPath(const fs::path& las) {
    return tolm::withSuffix(las, ".conversion.txt");
}

bool convertToLas(const fs::path& source, fs::path* out, std::string* error,
                  const tolm::ConvertProgress& progress) {
    try {
        Reader r;
        XmlNode root;
        FileInfo info;
        if (!readHeaderAndXml(source, r, root, error) || !catalogueFromXml(root, info, error)) return false;
        return convertFromCatalogue(source, r, root, info, out, error, progress);
    } catch (const std::bad_alloc&) {
        setConvertError(error, "not enough memory to convert the E57 file");
    } catch (const std::exception& e) {
        setConvertError(error, std::string("E57 conversion failed: ") + e.what());
    }
    return false;
}

bool lasHasIntensity(const fs::path& las) {
    int fd = ::open(las.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    uint8_t h[227];
    bool readable =
        ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && std::memcmp(h, "LASF", 4) == 0;
    uint16_t recordLength = 0;
    uint32_t count = 0, dataOffset = 0;
    if (readable) {
        std::memcpy(&recordLength, h + 105, 2);
        std::memcpy(&count, h + 107, 4);
        std::memcpy(&dataOffset, h + 96, 4);
    }
    if (!readable || recordLength == 0 || count == 0) {
        ::close(fd);
        return true;
    }
    uint64_t step = count > 4095 ? count / 4096 : 1;
    bool found = false;
    for (uint64_t i = 0; i < count && !found; i += step) {
        uint8_t rec[14];
        off_t at = static_cast<off_t>(dataOffset + i * recordLength);
        if (recordLength < sizeof rec || ::pread(fd, rec, sizeof rec, at) != static_cast<ssize_t>(sizeof rec))
            break;
        uint16_t intensity;
        std::memcpy(&intensity, rec + 12, 2);
        found = intensity != 0;
    }
    ::close(fd);
    return found;
}

bool writeStationFile(const fs::path& las, const FileInfo& info) {
    std::vector<glm::dvec3> stations;
    for (const ScanInfo& s : info.scans)
        if (s.usable) stations.emplace_back(s.pose.tx, s.pose.ty, s.pose.tz);
    return tolm::writeStationSidecar(las, stations);
}

std::string timeFileText(const FileInfo& info) {
    std::string text;
    for (const ScanInfo& s : info.scans) {
        if (!s.usable) continue;
        double start = s.ownTimes ? s.startTime : info.creationTime;
        double end = s.ownTimes ? s.endTime : info.creationTime;
        if (!(start > 0.0)) continue;
        text += tolm::timeSidecarLine(start, end, s.atomicClock, s.ownTimes);
    }
    return text;
}

bool writeTimeFile(const fs::path& las, const FileInfo& info) {
    return tolm::writeTimeSidecar(las, timeFileText(info));
}

std::string gpsTimeText(double seconds) {
    constexpr double kGpsEpochUnix = 315964800.0;
    constexpr double kLastSecondOf9999 = 253402300799.0;
    if (!(seconds > 0.0) || seconds + kGpsEpochUnix > kLastSecondOf9999) return {};
    auto t = static_cast<time_t>(std::trunc(seconds + kGpsEpochUnix));
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return {};
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return {};
    return buf;
}

}  // namespace e57
