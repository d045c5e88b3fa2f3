/*
 * Turns a list of synthetic points into a LAS file, with three public writers that differ only in
 * software text, class handling and wording of the open error. The shared routine first scans the
 * list for its bounds, then opens the file, adds the records one by one and passes the header in
 * at the end.
 */
#include "synth/synth_las.h"

#include <cmath>

#include "cloudstore/las12_writer.h"

namespace tolm {

uint16_t channel16(double v) {
    if (!(v > 0.0)) v = 0.0;  // NaN too
    if (v > 1.0) v = 1.0;
    return static_cast<uint16_t>(std::round(v * 65535.0));
}

namespace {

struct SynthLasStyle {
    const char* software;
    bool keepClass;
    const char* openFailure;  // followed by the path
};

bool writeSynthLas(const std::string& path, const std::vector<Pt>& pts, const SynthLasStyle& style,
                   std::string* error) {
    Las12Header h;
    h.software = style.software;
    // Starting from the first point keeps the origin out of the bounds unless the points reach it.
    // An empty list leaves the header's own defaults.
    if (!pts.empty()) {
        const Pt& f = pts.front();
        h.min[0] = h.max[0] = f.x;
        h.min[1] = h.max[1] = f.y;
        h.min[2] = h.max[2] = f.z;
    }
    for (const Pt& p : pts) {
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            if (v[a] < h.min[a]) h.min[a] = v[a];
            if (v[a] > h.max[a]) h.max[a] = v[a];
        }
    }
    Las12Writer w;
    if (!w.open(path)) {
        if (error) *error = style.openFailure + path;
        return false;
    }
    for (const Pt& p : pts) {
        Las12Record r;
        // Coordinates are stored as signed 32-bit counts of 0.001 m, hence the limit of about
        // 2147483 m. One point out of range abandons the whole file.
        if (!lasStoredCoordinate(p.x, 0.0, 0.001, &r.x) || !lasStoredCoordinate(p.y, 0.0, 0.001, &r.y) ||
            !lasStoredCoordinate(p.z, 0.0, 0.001, &r.z)) {
            w.abandon();
            if (error) *error = "a point lies beyond +-2147 km, outside what " + path + " can store at 1 mm";
            return false;
        }
        r.returnByte = 17;  // return 1 of 2 in LAS 1.2's bit layout
        r.classification = style.keepClass ? p.cls : 0;
        r.red = p.r;
        r.green = p.g;
        r.blue = p.b;
        if (!w.add(r)) break;  // finish reports the failure
    }
    return w.finish(h, error);
}

}  // namespace

bool writeLasRgb(const std::string& path, const std::vector<Pt>& pts, std::string* error) {
    return writeSynthLas(path, pts, {"tolm-las-gen", false, "cannot create file: "}, error);
}

bool writeTutorialLas(const std::string& path, const std::vector<Pt>& pts, std::string* error) {
    return writeSynthLas(path, pts, {"tolm-synth-tutorial", true, "cannot create "}, error);
}

bool writeDamLas(const std::string& path, const std::vector<Pt>& pts, std::string* error) {
    return writeSynthLas(path, pts, {"tolm-synth-dam", true, "cannot create "}, error);
}

}  // namespace tolm
