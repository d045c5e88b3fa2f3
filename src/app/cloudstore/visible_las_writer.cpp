/*
 * Saves a cloud to a LAS or LAZ file, by copying its source's records where it can and by
 * converting its loaded points where it has none. writeCloudFile makes that choice and falls back
 * to writeVisibleLas, which goes over the points twice: once to count and bound them, which
 * settles the scale, offset and point format, and once to write them. Both passes must skip the
 * same points, those whose x is NaN, because the count from the first is written ahead of the
 * normals gathered in the second.
 */
#include "cloudstore/visible_las_writer.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cloudstore/las12_writer.h"
#include "platform/atomic_file.h"

namespace tolm {

namespace {

constexpr size_t kProgressStep = 262144;
constexpr double kLasScale = 0.001;  // the coarsest scale a saved file takes

// ": " and the system's words for errno e; nothing when it is not known.
std::string systemReason(int e) { return e ? std::string(": ") + std::strerror(e) : std::string(); }

// 257 spreads 0..255 over the full 16-bit range: 255 becomes 65535 and 128 becomes 32896.
uint16_t wide(uint8_t v) {
    return static_cast<uint16_t>(v * 257);
}

// The visible points' count and world bounds, and whether a class needs LAS 1.4.
struct VisibleExtent {
    // The bounds start inverted so the first point replaces them; they mean nothing while count is
    // 0.
    uint64_t count = 0;
    double min[3] = {1e300, 1e300, 1e300}, max[3] = {-1e300, -1e300, -1e300};
    bool wideClass = false;
};

VisibleExtent measureVisible(const LoadedOctree& cloud, const std::function<void(float)>& progress,
                             const glm::dvec3& shift) {
    VisibleExtent e;
    const size_t n = cloud.points.size();
    // Points are floats relative to the cloud's origin. The sum is made in double, since a float
    // cannot hold millimetres at large map coordinates.
    const double org[3] = {cloud.origin.x - shift.x, cloud.origin.y - shift.y, cloud.origin.z - shift.z};
    const bool useClasses = cloud.hasClasses();
    for (size_t i = 0; i < n; ++i) {
        if (progress && i > 0 && i % kProgressStep == 0)
            progress(0.2f * static_cast<float>(i) / static_cast<float>(n));
        const OctreePoint& p = cloud.points[i];
        // A NaN x marks a point that is not saved.
        if (std::isnan(p.x)) continue;
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            const double w = static_cast<double>(v[a]) + org[a];
            e.min[a] = std::min(e.min[a], w);
            e.max[a] = std::max(e.max[a], w);
        }
        if (useClasses && cloud.classes[i] > kLas12MaxClass) e.wideClass = true;
        ++e.count;
    }
    return e;
}

// The stored value grows steadily with the coordinate, so when both ends of the range fit, the
// points between them fit too.
bool fitsAt(const VisibleExtent& e, int a, double offset, double scale) {
    int32_t s;
    return lasStoredCoordinate(e.min[a], offset, scale, &s) && lasStoredCoordinate(e.max[a], offset, scale, &s);
}

std::string thousands(double v) {
    std::string s = std::to_string(static_cast<long long>(v));
    // Works from the right, so earlier insertions do not shift the later places: 4294967 becomes
    // 4294,967 and then 4,294,967.
    for (int at = static_cast<int>(s.size()) - 3; at > 0; at -= 3) s.insert(static_cast<size_t>(at), ",");
    return s;
}

// Scale and offset of each axis: 1 mm or the source's finer scale. The source's offset keeps its stored integers where every
// point fits; otherwise the centre of the points, on the source's grid when it is known.
bool chooseFrame(const VisibleExtent& e, const CloudSource& src, double scale[3], double offset[3],
                 std::string* why) {
    for (int a = 0; a < 3; ++a) {
        const double s = src.scale[a];
        const bool sourceScale = src.known && std::isfinite(s) && s > 0.0;
        // A source scale of 0.01 is refined to 0.001, while 0.0001 is kept.
        scale[a] = sourceScale ? std::min(s, kLasScale) : kLasScale;
        // A source coarser than 1 mm may spread wider than 2^32 mm; its own scale holds it.
        if (sourceScale && (e.max[a] - e.min[a]) / scale[a] >= 4294967295.0) scale[a] = s;
        if (src.known && fitsAt(e, a, src.offset[a], scale[a])) {
            offset[a] = src.offset[a];
            continue;
        }
        const double centre = 0.5 * (e.min[a] + e.max[a]);
        // The offset moves by a whole number of scale steps, so coordinates on the source's grid
        // stay on it. With a source offset of 0, a scale of 0.001 and a centre of 1234.5678 it
        // becomes 1234.568; without a known source it is the nearest whole metre, 1235.
        offset[a] = src.known ? src.offset[a] + std::round((centre - src.offset[a]) / scale[a]) * scale[a]
                              : std::round(centre);
        // At a scale of 0.001 the message gives the limit as 4,294 km, the fraction dropped.
        if (!fitsAt(e, a, offset[a], scale[a])) {
            *why = "the points spread over more than " + thousands(4294967295.0 * scale[a] / 1000.0) +
                   " km, beyond what a LAS file holds at their scale";
            return false;
        }
    }
    return true;
}

// Of the LAS point formats only 0 and 2 lack a GPS time.
bool formatHasGpsTime(uint8_t f) { return f == 1 || f >= 3; }

// Gives "a", "a and b" or "a, b and c", and an empty string for no names.
std::string joinNames(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
        s += names[i];
    }
    return s;
}

}  // namespace

// Compares what the source's point format can hold with what the converted file carries. An
// unknown source gives an empty string, as there is nothing to compare with.
std::string lasNotKept(const LoadedOctree& cloud, bool withGpsTime) {
    const CloudSource& src = cloud.source;
    if (!src.known) return std::string();
    std::vector<std::string> names;
    const uint8_t f = src.pointFormat;
    if (formatHasGpsTime(f) && !withGpsTime) names.push_back("GPS time");
    if (!cloud.hasIntensities()) names.push_back("the 16-bit intensities");
    if (f == 8 || f == 10) names.push_back("near-infrared values");
    if (src.extraBytes > 0) names.push_back("extra bytes");
    if (f == 4 || f == 5 || f == 9 || f == 10) names.push_back("waveforms");
    return joinNames(names);
}

bool writeVisibleLas(const std::string& path, const LoadedOctree& cloud, std::string* error,
                     const std::vector<uint8_t>* colours, const std::function<void(float)>& progress,
                     std::string* notKept, const glm::dvec3& shift) {
    // Lets each early exit set the message, when the caller wants one, and return false in one
    // statement.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const size_t n = cloud.points.size();
    const double org[3] = {cloud.origin.x - shift.x, cloud.origin.y - shift.y, cloud.origin.z - shift.z};

    // First pass: count and bound the visible points; nothing is touched yet.
    const VisibleExtent extent = measureVisible(cloud, progress, shift);
    if (extent.count == 0) return fail("no visible points to save");
    Las12Header h;
    std::string why;
    if (!chooseFrame(extent, cloud.source, h.scale, h.offset, &why)) return fail(why);
    const bool withGps = cloud.hasGpsTimes();
    // A class too high for the legacy formats forces LAS 1.4 format 7. That format has a GPS time
    // field in any case, but it is filled from the cloud only when the cloud has times.
    h.layout = extent.wideClass ? LasLayout{4, 7} : LasLayout{2, static_cast<uint8_t>(withGps ? 3 : 2)};
    if (withGps && cloud.source.gpsStandardTime) h.globalEncoding |= 1;
    if (h.layout.pointFormat >= 6) h.globalEncoding |= 16;  // required with these formats
    // LAS 1.2 counts its points in 32 bits. Testing here, before the file is opened, leaves an
    // existing file alone.
    if (extent.count > 0xFFFFFFFFull && h.layout.versionMinor < 4)
        return fail("too many points for a LAS 1.2 file (more than 4,294,967,295)");

    Las12Writer las;
    if (!las.open(path, nullptr, h.layout))
        return fail("cannot open the file for writing" + systemReason(las.systemError()));
    const bool withNormals = cloud.hasNormals();
    AtomicFile side;
    const std::string sidePath = path + ".normals";
    bool sideOk = false;
    if (withNormals && side.open(sidePath)) {
        // The normals file is an 8-byte tag, the 8-byte point count, then 4 bytes a saved point. A
        // failure here or later in it only clears sideOk; the cloud itself is still saved.
        sideOk = side.write("TOLMNRM1", 8) && side.write(&extent.count, 8);
    }
    // colours is indexed like cloud.points, skipped points included, so a list of another length
    // is ignored and the points' own colours are used.
    const bool useColours = colours && colours->size() == 3 * n;
    const bool useClasses = cloud.hasClasses();
    const bool rawIntensity = cloud.hasIntensities();
    // Such a source gets its colours written as plain 0..255 values, not widened to 16 bits.
    const bool byteColours = cloud.source.known && cloud.source.byteColours;

    for (size_t i = 0; i < n; ++i) {
        if (progress && i % kProgressStep == 0 && i > 0)
            progress(0.2f + 0.8f * static_cast<float>(i) / static_cast<float>(n));
        const OctreePoint& p = cloud.points[i];
        if (std::isnan(p.x)) continue;
        Las12Record r;
        const float v[3] = {p.x, p.y, p.z};
        int32_t* stored[3] = {&r.x, &r.y, &r.z};
        // The result needs no test: chooseFrame has already accepted the extremes of each axis at
        // this scale and offset.
        for (int a = 0; a < 3; ++a)
            lasStoredCoordinate(static_cast<double>(v[a]) + org[a], h.offset[a], h.scale[a], stored[a]);
        r.intensity = rawIntensity ? cloud.intensities[i] : wide(p.intensity);
        r.returnByte = 9;
        r.classification = useClasses ? cloud.classes[i] : 1;
        if (withGps) r.gpsTime = cloud.gpsTimes[i];
        // Reading through &p.r relies on r, g and b lying next to each other, in that order, in
        // OctreePoint.
        const uint8_t* c = useColours ? colours->data() + 3 * i : &p.r;
        r.red = byteColours ? c[0] : wide(c[0]);
        r.green = byteColours ? c[1] : wide(c[1]);
        r.blue = byteColours ? c[2] : wide(c[2]);
        // Leaves the loop without reporting; finish below decides whether the save failed.
        if (!las.add(r)) break;
        // Written only after its record was accepted, so the nth normal belongs to the nth point
        // of the file.
        if (sideOk) sideOk = side.write(&cloud.normals[i], 4);
    }

    h.systemId = "NIRPO";
    h.software = "NIRPO";
    h.creationYear = 2026;
    // Every saved point counts as a first return; the count is capped at what the 32-bit field
    // holds.
    h.pointsByReturn[0] = static_cast<uint32_t>(std::min<uint64_t>(extent.count, 0xFFFFFFFFull));
    for (int a = 0; a < 3; ++a) {
        h.min[a] = extent.min[a];
        h.max[a] = extent.max[a];
    }
    if (!las.finish(h, &why)) {
        side.abandon();  // the old file and its sidecar stay as they were
        const int e = las.systemError();
        return fail(e ? "write failed" + systemReason(e) : std::string("write failed (disk full?)"));
    }
    if (progress) progress(1.0f);
    if (notKept) *notKept = lasNotKept(cloud, withGps);

    // The sidecar follows the new file; a stale one must not stay beside it.
    if (!withNormals || !sideOk || !side.commit()) {
        side.abandon();
        ::unlink(sidePath.c_str());
    }
    return true;
}

}  // namespace tolm

namespace tolm {

// Tries the source's records first, once more with a wider format if allowed, and converts the
// loaded points only when there are no records to copy. A record save that failed for another
// reason ends here with its error and is not converted.
bool writeCloudFile(const std::string& path, const LoadedOctree& cloud, const CloudFileSave& how,
                    const std::vector<uint8_t>* colours, const std::function<void(float)>& progress,
                    std::string* error, std::string* notKept, RecordSaveOutcome* outcome) {
    RecordSave in;
    in.sourceToSaved = how.sourceToSaved;
    in.compressed = how.compressed;
    in.widen = how.widen;
    in.withColour = how.withColour;
    for (int a = 0; a < 3; ++a) in.scale[a] = how.scale[a];
    in.colours = colours;
    in.progress = progress;
    RecordSaveOutcome local;
    // The retry below reads the outcome, so a local one stands in when the caller passes none.
    RecordSaveOutcome& o = outcome ? *outcome : local;
    std::string why;
    RecordSaveResult result = saveSourceRecords(path, cloud, in, &o, &why);
    if (result == RecordSaveResult::failed && how.holdEdits && (o.widenWould || o.colourWould)) {
        // What the caller asked for is kept and only the missing format change is added. The
        // outcome is then cleared so nothing from the failed attempt remains in it; there is no
        // third attempt.
        in.widen = in.widen || o.widenWould;
        in.withColour = in.withColour || o.colourWould;
        o = RecordSaveOutcome{};
        result = saveSourceRecords(path, cloud, in, &o, &why);
    }
    switch (result) {
        case RecordSaveResult::written:
            if (notKept) notKept->clear();
            return true;
        case RecordSaveResult::failed:
            if (error) *error = why;
            return false;
        case RecordSaveResult::noRecords: break;
    }
    // Converting only what is loaded would drop the rest of a reduced overview.
    if (cloud.madeFrom.records.empty() && cloud.totalPoints > cloud.points.size()) {
        if (error)
            *error = "the cloud is loaded as a reduced overview (" + std::to_string(cloud.points.size()) + " of " +
                     std::to_string(cloud.totalPoints) + " points) and " + why;
        return false;
    }
    // The conversion below has no compressed form, so a LAZ file can come only from copied
    // records.
    if (how.compressed) {
        if (error) *error = "a LAZ file copies the cloud's source records, and " + why;
        return false;
    }
    std::string lost;
    if (!writeVisibleLas(path, cloud, error, colours, progress, &lost, how.shift)) return false;
    // A cloud that never had a LAS source (made in memory, synthetic) has no records to miss.
    if (notKept && cloud.source.known) {
        *notKept = "its own records (" + why + "), so the file holds the points as converted";
        if (!lost.empty()) *notKept += "; not kept: " + lost;
    } else if (notKept) {
        notKept->clear();
    }
    // Clears what the record attempt left: after a conversion only written is set, and newRecords
    // stays empty.
    o = RecordSaveOutcome{};
    uint64_t written = 0;
    // The same NaN test as in the writer, so this equals the number of points in the file.
    for (const OctreePoint& p : cloud.points) written += !std::isnan(p.x);
    o.written = written;
    return true;
}

}  // namespace tolm
