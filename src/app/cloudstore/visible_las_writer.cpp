#include "cloudstore/visible_las_writer.h"

#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cloudstore/las12_writer.h"
#include "platform/atomic_file.h"

namespace tolm {

namespace {

constexpr size_t kProgressStep = 262144;
constexpr double kLasScale = 0.001;

bool storedOf(float v, int32_t* out) {
    const double q = std::round(static_cast<double>(v) / kLasScale);
    if (!(q >= -2147483648.0 && q <= 2147483647.0)) return false;
    *out = static_cast<int32_t>(q);
    return true;
}

// ": " and the system's words for errno e; nothing when it is not known.
std::string systemReason(int e) { return e ? std::string(": ") + std::strerror(e) : std::string(); }

uint16_t wide(uint8_t v) {
    return static_cast<uint16_t>(v * 257);
}

}  // namespace

bool writeVisibleLas(const std::string& path, const LoadedOctree& cloud, std::string* error,
                     const std::vector<uint8_t>* colours, const std::function<void(float)>& progress) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const size_t n = cloud.points.size();
    const double org[3] = {cloud.origin.x, cloud.origin.y, cloud.origin.z};

    // First pass: count and bound the visible points; nothing is touched yet.
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    uint64_t visible = 0;
    bool fits = true;
    for (size_t i = 0; i < n; ++i) {
        if (progress && i > 0 && i % kProgressStep == 0)
            progress(0.2f * static_cast<float>(i) / static_cast<float>(n));
        const OctreePoint& p = cloud.points[i];
        if (std::isnan(p.x)) continue;
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            const double w = static_cast<double>(v[a]) + org[a];
            mn[a] = std::min(mn[a], w);
            mx[a] = std::max(mx[a], w);
            int32_t s;
            fits = fits && storedOf(v[a], &s);
        }
        ++visible;
    }
    if (visible == 0) return fail("no visible points to save");
    if (visible > 0xFFFFFFFFull) return fail("too many points for a LAS 1.2 file (more than 4,294,967,295)");
    if (!fits)
        return fail(
            "a point lies more than 2,147 km from the cloud's origin, beyond what a LAS 1.2 file holds");

    Las12Writer las;
    if (!las.open(path)) return fail("cannot open the file for writing" + systemReason(las.systemError()));
    const bool withNormals = cloud.hasNormals();
    AtomicFile side;
    const std::string sidePath = path + ".normals";
    bool sideOk = false;
    if (withNormals && side.open(sidePath)) {
        sideOk = side.write("TOLMNRM1", 8) && side.write(&visible, 8);
    }
    const bool useColours = colours && colours->size() == 3 * n;
    const bool useClasses = cloud.hasClasses();

    for (size_t i = 0; i < n; ++i) {
        if (progress && i % kProgressStep == 0 && i > 0)
            progress(0.2f + 0.8f * static_cast<float>(i) / static_cast<float>(n));
        const OctreePoint& p = cloud.points[i];
        if (std::isnan(p.x)) continue;
        Las12Record r;
        storedOf(p.x, &r.x);
        storedOf(p.y, &r.y);
        storedOf(p.z, &r.z);
        r.intensity = wide(p.intensity);
        r.returnByte = 9;
        r.classification = useClasses ? static_cast<uint8_t>(cloud.classes[i] & 31) : 1;
        const uint8_t* c = useColours ? colours->data() + 3 * i : &p.r;
        r.red = wide(c[0]);
        r.green = wide(c[1]);
        r.blue = wide(c[2]);
        if (!las.add(r)) break;
        if (sideOk) sideOk = side.write(&cloud.normals[i], 4);
    }

    Las12Header h;
    h.systemId = "NIRPO";
    h.software = "NIRPO";
    h.creationYear = 2026;
    h.pointsByReturn[0] = static_cast<uint32_t>(visible);
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = kLasScale;
        h.offset[a] = org[a];
        h.min[a] = mn[a];
        h.max[a] = mx[a];
    }
    std::string why;
    if (!las.finish(h, &why)) {
        side.abandon();  // the old file and its sidecar stay as they were
        const int e = las.systemError();
        return fail(e ? "write failed" + systemReason(e) : std::string("write failed (disk full?)"));
    }
    if (progress) progress(1.0f);

    // The sidecar follows the new file; a stale one must not stay beside it.
    if (!withNormals || !sideOk || !side.commit()) {
        side.abandon();
        ::unlink(sidePath.c_str());
    }
    return true;
}

}  // namespace tolm
