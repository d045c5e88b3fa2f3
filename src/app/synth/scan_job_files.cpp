/*
 * Writes what the scan job leaves on disk: point clouds as LAS or LAZ at 1 mm, the truth as JSON
 * and CSV text, a reference cloud sampled from the model's surfaces, and the model as OBJ. The
 * JSON comes in pieces that are valid only when joined: the head opens the "scans" array, the
 * caller adds the station objects with commas between them, and the tail closes it. Station poses,
 * movers, reference points and OBJ vertices have the job's origin added, while rooms, doors and
 * openings stay in the site frame.
 */
#include "synth/scan_job_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include <glm/geometric.hpp>

#include "cloudstore/las12_writer.h"
#include "cloudstore/las_record_source.h"
#include "platform/atomic_file.h"
#include "synth/synth_text.h"

namespace tolm {

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;

std::string num6(double v) {
    std::string s;
    appendFixed(s, v, 6);
    return s;
}

std::string num3(double v) {
    std::string s;
    appendFixed(s, v, 3);
    return s;
}

// Writes a JSON array with six decimals, such as [1.000000, 2.500000]; an empty list gives [].
std::string vec6(std::initializer_list<double> vs) {
    std::string s = "[";
    bool first = true;
    for (double v : vs) {
        if (!first) s += ", ";
        first = false;
        appendFixed(s, v, 6);
    }
    return s + "]";
}

// The name is not escaped, so pass plain literals; text that comes from data goes through
// jsonQuote.
std::string key(const char* name) {
    return std::string("\"") + name + "\": ";
}

// The records of the LAS at plain, copied one for one into a LAZ at path.
bool compressLas(const std::string& plain, const std::string& path, std::string* error) {
    LasRecordSource src;
    if (!src.open(plain, error)) return false;
    const LasFileFrame& f = src.frame();
    Las12Writer w;
    if (!w.openCopy(path, f, f.offset, true, error)) return false;
    std::vector<uint8_t> block;
    // Copies in blocks of 65536 records to bound the memory: 150000 points go as 65536, 65536 and
    // 18928. With no points the loop is skipped and the file is still finished.
    for (uint64_t done = 0; done < f.pointCount;) {
        const uint64_t n = std::min<uint64_t>(65536, f.pointCount - done);
        // Sized in bytes, from the record length of the source file, so the last, shorter block
        // shrinks to fit.
        block.resize(n * f.recordLength);
        if (!src.read(n, block.data(), error) || !w.addEncoded(block.data(), n)) {
            w.abandon();
            // src.read can leave its own message, which is kept; addEncoded takes no error
            // argument, so a failure there gets this text.
            if (error && error->empty()) *error = "cannot write " + path;
            return false;
        }
        done += n;
    }
    return w.finishCopy(error);
}

}  // namespace

bool writeScanJobLas(const std::string& path, const std::vector<ScanPoint>& points, std::string* error,
                     bool compressed) {
    if (compressed) {
        // The LAZ is made by way of a plain LAS beside it, such as scan_000_a.laz.plain.las, so
        // the folder needs room for both for a while.
        const std::string plain = path + ".plain.las";
        // The inner call leaves compressed at its default, which takes the plain path below and
        // ends the recursion. Compression runs only if the plain file was written.
        const bool ok = writeScanJobLas(plain, points, error) && compressLas(plain, path, error);
        std::error_code ec;
        // Removed after success and failure alike. A failed removal goes into ec and does not
        // change the result.
        std::filesystem::remove(plain, ec);
        return ok;
    }
    Las12Header h;
    h.software = "tolm-synth-scanjob";
    if (!points.empty()) {
        // The box starts at the first point and not at zero; for a scan far from the origin, a
        // start at zero would stretch it all the way there.
        h.min[0] = h.max[0] = points[0].x;
        h.min[1] = h.max[1] = points[0].y;
        h.min[2] = h.max[2] = points[0].z;
    }
    for (const ScanPoint& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            h.min[a] = std::min(h.min[a], v[a]);
            h.max[a] = std::max(h.max[a], v[a]);
        }
    }
    // Coordinates are stored as whole millimetres from this offset, so starting near the smallest
    // one keeps the numbers small. A least x of 1234.567 gives the offset 1234, and that point is
    // stored as 567.
    for (int a = 0; a < 3; ++a) h.offset[a] = points.empty() ? 0.0 : std::floor(h.min[a]);
    // LAS 1.2 keeps its point count in 32 bits; a larger count would wrap in the cast below.
    if (points.size() > 0xFFFFFFFFull) {
        if (error) *error = "too many points for a LAS 1.2 file: " + path;
        return false;
    }
    h.pointsByReturn[0] = static_cast<uint32_t>(points.size());
    Las12Writer w;
    if (!w.open(path)) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    for (const ScanPoint& p : points) {
        Las12Record r;
        // A coordinate that does not fit the 32-bit stored integer stops the whole file, so no
        // point is written with a wrapped position.
        if (!lasStoredCoordinate(p.x, h.offset[0], 0.001, &r.x) ||
            !lasStoredCoordinate(p.y, h.offset[1], 0.001, &r.y) ||
            !lasStoredCoordinate(p.z, h.offset[2], 0.001, &r.z)) {
            w.abandon();
            if (error)
                *error = "the points of " + path + " span more than 2147 km: they cannot be stored at 1 mm";
            return false;
        }
        r.intensity = p.intensity;
        r.returnByte = 17;
        r.classification = p.cls;
        // Stretches 8 bits to the 16 that LAS colour uses, with both ends exact: 0 stays 0, 128
        // becomes 32896 and 255 becomes 65535. A factor of 256 would stop at 65280.
        r.red = static_cast<uint16_t>(p.r * 257);
        r.green = static_cast<uint16_t>(p.g * 257);
        r.blue = static_cast<uint16_t>(p.b * 257);
        if (!w.add(r)) break;  // finish reports it
    }
    return w.finish(h, error);
}

// Adds the surrounding quotes itself. A quote or backslash gets a backslash in front and a line
// feed becomes \n; other bytes, UTF-8 included, are copied as they are.
std::string jsonQuote(const std::string& text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (c == '\n') {
            s += "\\n";
        } else {
            s += c;
        }
    }
    return s + "\"";
}

// A 4 by 4 matrix in row order, each row of R followed by its part of t. A pose without rotation
// at (1, 2, 3) reads 1, 0, 0, 1, then 0, 1, 0, 2, then 0, 0, 1, 3, then 0, 0, 0, 1.
std::string poseJson(const Mat3& R, const glm::dvec3& t) {
    std::string s = "[";
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            appendFixed(s, R.m[3 * i + j], 6);
            s += ", ";
        }
        appendFixed(s, t[i], 6);
        s += ", ";
    }
    return s + "0, 0, 0, 1]";
}

// Index 7 and station "a" give scan_007_a.las. The index is padded to three digits, so names sort
// in job order up to 999; from 1000 on it takes four.
std::string scanFileName(int index, const std::string& stationName, bool compressed) {
    const char* ext = compressed ? "laz" : "las";
    char buf[160];
    std::snprintf(buf, sizeof buf, "scan_%03d_%s.%s", index, stationName.c_str(), ext);
    std::string name = buf;
    // A name longer than the buffer keeps its extension.
    if (name.size() + 1 >= sizeof buf) name = strFormat("scan_%03d_%s.%s", index, stationName.c_str(), ext);
    return name;
}

// "openings": every door and window with its rooms, its wall (the wall's centre plane, at y =
// "plane" for a wall along X, at x = "plane" along Y), its middle along that wall, width, sill and
// head above the floor; site frame, like "rooms".
namespace {

// Ends with a comma and a line break because jobJsonHead puts "scans" right after it. A model
// without openings still gets an empty array.
std::string openingsJson(const ScanModel& model) {
    std::string s = "  " + key("openings") + "[";
    for (size_t k = 0; k < model.openings.size(); ++k) {
        const ScanOpening& o = model.openings[k];
        if (k) s += ",";
        s += "\n    {" + key("kind") + jsonQuote(o.door ? "door" : "window") + ", " + key("rooms") + "[" +
             std::to_string(o.roomA) + ", " + std::to_string(o.roomB) + "], " + key("wallAlong") +
             jsonQuote(o.alongX ? "x" : "y") + ", " + key("plane") + num6(o.plane) + ", " + key("centre") +
             num6(o.centre) + ", " + key("width") + num6(o.width) + ", " + key("sill") + num6(o.sill) + ", " +
             key("head") + num6(o.head) + "}";
    }
    return s + "],\n";
}

}  // namespace

// Returns unfinished JSON that ends inside the "scans" array, ready for the first station object.
std::string jobJsonHead(const ScanJobParams& p, const ScanModel& model) {
    std::string s = "{\n";
    s += "  " + key("generator") + jsonQuote("tolm-synth-scanjob") + ",\n";
    s += "  " + key("origin") + vec6({p.originX, p.originY, p.originZ}) + ",\n";
    // JSON has no comments, so the meaning of the number travels as a field of its own.
    s += "  " + key("outputFrame") + std::to_string(p.outputFrame) + ",   " + key("_outputFrame") +
         jsonQuote("0 perturbed world, 1 scanner-local, 2 true world") + ",\n";
    // A selection of the settings. Those not listed, such as the trees or the roof pitch, cannot
    // be read back from job.json.
    s += "  " + key("params") + "{" + key("seed") + std::to_string(p.seed) + ", " + key("houseW") +
         num6(p.houseW) + ", " + key("houseD") + num6(p.houseD) + ", " + key("wallH") + num6(p.wallH) + ", " +
         key("roomsX") + std::to_string(p.roomsX) + ", " + key("roomsY") + std::to_string(p.roomsY) + ", " +
         key("pointsPerScan") + std::to_string(p.pointsPerScan) + ", " + key("scanSpacing") +
         num6(p.scanSpacing) + ", " + key("rangeNoise") + num6(p.rangeNoise) + ", " + key("rangeNoisePerM") +
         num6(p.rangeNoisePerM) + ", " + key("angleNoiseDeg") + num6(p.angleNoiseDeg) + ", " +
         key("outlierFrac") + num6(p.outlierFrac) + ", " + key("dropoutFrac") + num6(p.dropoutFrac) + ", " +
         key("poseErrPos") + num6(p.poseErrPos) + ", " + key("poseErrYawDeg") + num6(p.poseErrYawDeg) + ", " +
         key("poseErrTiltDeg") + num6(p.poseErrTiltDeg) + ", " + key("scannerTilt") +
         (p.scannerTilt ? "true" : "false") + ", " + key("rangeScaleErr") +
         num6(p.rangeScaleErr) + ", " + key("glassReturn") + num6(p.glassReturn) + ", " + key("walkOrder") +
         (p.walkOrder ? "true" : "false") + "},\n";
    s += "  " + key("rooms") + "[";
    for (size_t r = 0; r < model.rooms.size(); ++r) {
        const RoomRect& room = model.rooms[r];
        if (r) s += ", ";
        // Two opposite corners, x0, y0, x1, y1, without the origin. To lay rooms over a scan in
        // world coordinates, add the "origin" written above; the door centres need the same.
        s += vec6({room.x0, room.y0, room.x1, room.y1});
    }
    s += "],\n";
    s += "  " + key("doors") + "[";
    for (size_t k = 0; k < model.doors.size(); ++k) {
        const ScanDoor& d = model.doors[k];
        if (k) s += ", ";
        s += "{" + key("rooms") + "[" + std::to_string(d.roomA) + ", " + std::to_string(d.roomB) + "], " +
             key("centre") + vec6({d.centre.x, d.centre.y}) + ", " + key("main") +
             (d.isMain ? "true" : "false") + "}";
    }
    s += "],\n";
    s += openingsJson(model);
    s += "  " + key("scans") + "[\n";
    return s;
}

namespace {

// "movers": one object per mover the scan holds: its number, its foot (true world), radius and
// height.
std::string moversJson(const std::vector<ScanMover>& movers, const glm::dvec3& origin) {
    std::string s = key("movers") + "[";
    for (size_t k = 0; k < movers.size(); ++k) {
        const ScanMover& v = movers[k];
        if (k) s += ", ";
        s += "{" + key("mover") + std::to_string(v.index) + ", " + key("foot") +
             vec6({v.x + origin.x, v.y + origin.y, v.z + origin.z}) + ", " + key("radius") + num6(v.radius) +
             ", " + key("height") + num6(v.height) + "}";
    }
    return s + "]";
}

}  // namespace

// Reads the station through t.station, so the list it points into must still be alive and unmoved.
// The text has no comma or line break at its end; the caller adds them.
std::string jobJsonStation(const StationTruth& t, const glm::dvec3& origin) {
    const ScanStation& st = *t.station;
    const glm::dvec3 truePos = t.tTrue + origin;
    std::string s = "    {" + key("index") + std::to_string(t.index) + ", " + key("name") +
                    jsonQuote(st.name) + ", " + key("kind") + jsonQuote(st.kind) + ", " + key("room") +
                    std::to_string(st.room) + ", " + key("file") + jsonQuote(t.file) + ", " + key("points") +
                    std::to_string(t.points) + ",\n";
    s += "     " + key("truePos") + vec6({truePos.x, truePos.y, truePos.z}) + ", " + key("trueYawDeg") +
         num6(st.yaw * kRadToDeg) + ", " + key("rangeScale") + num6(t.rangeScale) + ",\n";
    // Left out when no time is set, which is the case for jobs without a walking order.
    if (t.scanStart > 0) s += "     " + key("scanTime") + num3(t.scanStart) + ",\n";
    // Depends on the flag and not on the list, so a station scanned with movers on but none placed
    // still writes an empty "movers" array.
    if (t.withMovers) s += "     " + moversJson(t.movers, origin) + ",\n";
    // Takes scanner-local points, as output frame 1 writes them, to the true world of frame 2; the
    // perturbed matrix below takes the same points to frame 0.
    s += "     " + key("worldFromLocalTrue") + poseJson(t.RTrue, truePos) + ",\n";
    s += "     " + key("worldFromLocalPerturbed") + poseJson(t.RPert, t.tPert + origin) + ",\n";
    // The drawn errors, with angles turned from radians to degrees. With scannerTilt the two tilts
    // belong to the true pose, so here they tell how the scanner leaned and not what the perturbed
    // pose has wrong.
    s += "     " + key("poseError") + "{" + key("dx") + num6(t.dx) + ", " + key("dy") + num6(t.dy) + ", " +
         key("dz") + num6(t.dz) + ", " + key("dyawDeg") + num6(t.dyaw * kRadToDeg) + ", " + key("tiltXDeg") +
         num6(t.tiltX * kRadToDeg) + ", " + key("tiltYDeg") + num6(t.tiltY * kRadToDeg) + "}}";
    return s;
}

std::string jobJsonTail() {
    return "  ]\n}\n";
}

// The 17 names must keep the order and number of the values in scansCsvLine; a column is added in
// both places.
const char* const kScansCsvHeader =
    "index,name,kind,room,file,points,true_x,true_y,true_z,true_yaw_deg,pert_dx,pert_dy,pert_dz,pert_dyaw_"
    "deg,"
    "pert_tiltx_deg,pert_tilty_deg,range_scale\n";

std::string scansCsvLine(const StationTruth& t, const glm::dvec3& origin) {
    const ScanStation& st = *t.station;
    const glm::dvec3 truePos = t.tTrue + origin;
    // Text goes in unquoted, so station names and kinds must hold no commas. The range scale gets
    // seven decimals because its error is tiny: 1.0000123 would show as 1.0000 with four.
    return strFormat("%d,%s,%s,%d,%s,%zu,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.7f\n", t.index,
                     st.name.c_str(), st.kind.c_str(), st.room, t.file.c_str(), t.points, truePos.x,
                     truePos.y, truePos.z, st.yaw * kRadToDeg, t.dx, t.dy, t.dz, t.dyaw * kRadToDeg,
                     t.tiltX * kRadToDeg, t.tiltY * kRadToDeg, t.rangeScale);
}

bool sampleWorldReference(const ScanModel& model, const ScanJobParams& p, std::mt19937_64& eng,
                          std::vector<ScanPoint>& points, std::string* error) {
    // No finer than 5 mm, whatever is asked for; this also keeps a spacing of 0 out of the
    // divisions below.
    const double s = std::max(p.referenceSpacing, 0.005);
    // One point per square of side s, summed before any memory is taken. A triangle of 2 square
    // metres at 0.01 m counts 20000.
    double expected = 0;
    for (const ScanTriangle& t : model.triangles)
        expected += glm::length(glm::cross(t.b - t.a, t.c - t.a)) / 2 / (s * s);
    // Written as a negated comparison so that a NaN sum is refused too.
    if (!(expected <= static_cast<double>(kMaxReferencePoints))) {
        if (error)
            *error = "that reference spacing gives more than 60 million reference points -- coarsen it";
        return false;
    }
    points.clear();
    // Each triangle can round up by at most one point, so one extra per triangle is enough for the
    // loop to run without growing the vector.
    points.reserve(static_cast<size_t>(expected) + model.triangles.size());
    // A fresh seed of its own makes the cloud depend on the seed, the model and the spacing, and
    // not on how many stations drew from the engine before.
    eng.seed(static_cast<uint64_t>(p.seed) + 100007u);
    const glm::dvec3 origin(p.originX, p.originY, p.originZ);
    for (const ScanTriangle& t : model.triangles) {
        const double area = glm::length(glm::cross(t.b - t.a, t.c - t.a)) / 2;
        const double m = area / (s * s);
        const double whole = std::floor(m);
        // The fraction is rounded by chance, which keeps the density right on average: 3.3 gives 3
        // points and, in three cases of ten, a fourth. Plain rounding down would leave triangles
        // smaller than one square without any point, however many there are.
        uint64_t count = static_cast<uint64_t>(whole) + (m - whole > scanUnit(eng) ? 1 : 0);
        const ScanMaterial& mat = scanMaterial(t.material);
        for (uint64_t k = 0; k < count; ++k) {
            double u1 = scanUnit(eng), u2 = scanUnit(eng);
            // Two draws fill a parallelogram; those beyond the diagonal are folded back into the
            // triangle, which keeps the spread even with no draw thrown away. 0.8 and 0.7 become
            // 0.2 and 0.3.
            if (u1 + u2 > 1) {
                u1 = 1 - u1;
                u2 = 1 - u2;
            }
            // In the true world, whatever frame the scans are written in.
            glm::dvec3 q = t.a + u1 * (t.b - t.a) + u2 * (t.c - t.a) + origin;
            ScanPoint sp;
            sp.x = q.x;
            sp.y = q.y;
            sp.z = q.z;
            // The reflectance is a share from 0 to 1, cut off and not rounded: 0.5 gives 32767.
            sp.intensity = static_cast<uint16_t>(static_cast<int>(mat.reflectance * 65535));
            sp.r = mat.r;
            sp.g = mat.g;
            sp.b = mat.b;
            sp.cls = mat.cls;
            points.push_back(sp);
        }
    }
    return true;
}

bool writeWorldObj(const std::string& path, const ScanModel& model, const glm::dvec3& origin,
                   std::string* error) {
    AtomicFile f;
    if (!f.open(path)) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    std::string buf = "# NIRPO synthetic scan job -- the model (site frame + origin)\n";
    buf.reserve(1 << 20);
    auto flushIfFull = [&] {
        // Flushes 256 bytes short of the reserved size, so that the next short line still fits
        // without growing the buffer.
        if (buf.size() >= (1u << 20) - 256) {
            f.write(buf);
            buf.clear();
        }
    };
    for (const ScanTriangle& t : model.triangles)
        for (const glm::dvec3& v : {t.a, t.b, t.c}) {
            // Vertices are not shared: each triangle writes its own three, in the order of the
            // model, and the face lines below count on that.
            const glm::dvec3 w = v + origin;
            buf += "v ";
            appendFixed(buf, w.x, 6);
            buf += ' ';
            appendFixed(buf, w.y, 6);
            buf += ' ';
            appendFixed(buf, w.z, 6);
            buf += '\n';
            flushIfFull();
        }
    for (size_t i = 0; i < model.triangles.size(); ++i) {
        // A group starts wherever the material changes from one triangle to the next, so a name
        // can come up several times. The test for i == 0 must stand first, as i - 1 would wrap
        // around there.
        if (i == 0 || model.triangles[i].material != model.triangles[i - 1].material)
            buf += std::string("g ") + scanMaterial(model.triangles[i].material).name + "\n";
        // OBJ counts vertices from 1: triangle 0 uses 1, 2, 3 and triangle 4 uses 13, 14, 15.
        buf += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
               std::to_string(3 * i + 3) + "\n";
        flushIfFull();
    }
    // What is left in the buffer has to go out before the commit, or the file would lose its last
    // faces.
    f.write(buf);
    return f.commit(error);
}

}  // namespace tolm
