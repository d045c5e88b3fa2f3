/*
 * Turns the parsed XML of an E57 file into a FileInfo without touching the point data. readInfo
 * loads the XML and hands it to catalogueFromXml, which runs catalogueScan on the data3D children
 * in file order and adds up totals from the usable ones. A scan that cannot be read is still
 * listed, and its reason goes into the notes, or into the error when no scan is usable. fieldRole,
 * parsePrototype and readLimits share no state with the rest, so a conversion can call them again
 * on the same nodes.
 */
#include "formats/e57_catalogue.h"

#include <cmath>
#include <cstring>

#include "formats/e57_container.h"

namespace e57 {

namespace {

// Callers may pass null when they do not want the message, as countPoints does.
void setCatalogueError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

// Bits that hold every value of minimum..maximum: the smallest n with 2^n above the span.
int32_t bitsForSpan(double minimum, double maximum) {
    double span = maximum - minimum;
    // Written as a negated test so that a NaN span also gives 0. A constant field, such as 5..5,
    // needs no bits at all.
    if (!(span >= 1.0)) return 0;
    int32_t n = 0;
    while (n < 64 && !(std::ldexp(1.0, n) > span)) ++n;
    // A span of 255 gives 8, because 2^8 = 256 is the first power above it, while a span of 256
    // gives 9. The loop stops at 64 even for an infinite span.
    return n;
}

// indexBounds size as int32: truncated toward zero, large values clamped so that the scan
// counts as too large for a grid instead of wrapping.
int32_t gridCount(double minimum, double maximum) {
    double n = std::trunc(maximum) - std::trunc(minimum) + 1.0;
    // Bounds 0..99 give 100. A maximum more than one below the minimum makes n negative and, like
    // NaN, counts as no grid.
    if (!(n >= 0.0)) return 0;
    return n > 2147483647.0 ? 2147483647 : static_cast<int32_t>(n);
}

// Same truncation as gridCount, so first index and size agree. NaN and values below the int32
// range become 0, since casting them would be undefined behaviour.
int32_t gridMinimum(double v) {
    v = std::trunc(v);
    if (!(v >= -2147483648.0)) return 0;
    return v > 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
}

void readGridBounds(const XmlNode& scan, ScanInfo& s) {
    const XmlNode* b = findChild(&scan, "indexBounds");
    // Without both maxima no size can be worked out, so the grid fields keep their zeros; a
    // missing minimum merely counts as 0.
    if (!b || !findChild(b, "rowMaximum") || !findChild(b, "columnMaximum")) return;
    double rowMin = childNumber(b, "rowMinimum", 0.0), colMin = childNumber(b, "columnMinimum", 0.0);
    s.rowMinimum = gridMinimum(rowMin);
    s.columnMinimum = gridMinimum(colMin);
    s.rows = gridCount(rowMin, childNumber(b, "rowMaximum", 0.0));
    s.columns = gridCount(colMin, childNumber(b, "columnMaximum", 0.0));
    // Both sizes are cleared together, so later code never sees half a grid: 1 row by 500 columns
    // becomes 0 by 0. The minimums stay as read.
    if (s.rows < 2 || s.columns < 2) s.rows = s.columns = 0;
}

// Reads one scan's record; sets usable or the reason.
void catalogueScan(const XmlNode& scan, size_t index, ScanInfo& s) {
    // The name comes before any early return because catalogueFromXml puts it in front of the
    // reason.
    s.name = scanName(scan, index);
    // The result is only kept here and judged last, so a scan with several problems reports
    // missing points, prototype or coordinates before a bad pose.
    bool poseOk = readPose(scan, s);
    readAcquisitionTimes(scan, s);
    const XmlNode* points = findChild(&scan, "points");
    if (!points) {
        s.reason = "no point data";
        return;
    }
    s.pointCount = attrCount(points, "recordCount");
    const XmlNode* proto = findChild(points, "prototype");
    std::vector<FieldDesc> fields;
    std::string why;
    if (!proto || !parsePrototype(*proto, fields, &why)) {
        // parsePrototype leaves why empty when the prototype simply has no fields, hence the
        // general text.
        s.reason = why.empty() ? "no usable point prototype" : why;
        return;
    }
    // Indexed by FieldRole, whose values run from 0 to 14; a new role needs a larger array here
    // and a new name in fieldRole.
    bool has[15] = {};
    for (const FieldDesc& f : fields) has[f.role] = true;
    s.hasColour = has[kRoleRed];
    s.hasIntensity = has[kRoleIntensity];
    // Cartesian wins when a prototype carries both kinds of coordinates.
    s.spherical = !has[kRoleCartesianX] && has[kRoleRange];
    s.gridded = has[kRoleRowIndex] && has[kRoleColumnIndex];
    readGridBounds(scan, s);
    if (!has[kRoleCartesianX] && !has[kRoleRange]) {
        s.reason = "no cartesian or spherical coordinates";
    } else if (s.pointCount == 0) {
        s.reason = "empty scan";
    } else if (!poseOk) {
        s.reason = "its pose is not a valid rotation and translation";
    } else {
        s.usable = true;
    }
}

}  // namespace

int32_t fieldRole(const std::string& n) {
    // A name's position is its FieldRole value, so this order must follow the enum: "colorRed" at
    // 7 is kRoleRed. Slot 0 only keeps the numbering aligned, and the search skips it.
    static const char* const names[] = {
        "",
        "cartesianX",
        "cartesianY",
        "cartesianZ",
        "sphericalRange",
        "sphericalAzimuth",
        "sphericalElevation",
        "colorRed",
        "colorGreen",
        "colorBlue",
        "intensity",
        "cartesianInvalidState",
        "sphericalInvalidState",
        "rowIndex",
        "columnIndex",
    };
    for (int32_t i = 1; i < 15; ++i)
        if (n == names[i]) return i;
    return kRoleIgnored;
}

// Adds one descriptor per prototype child, in document order and including ignored fields, so a
// descriptor's position matches its element's. One unsupported type empties the list and fails the
// whole prototype.
bool parsePrototype(const XmlNode& prototype, std::vector<FieldDesc>& fields, std::string* error) {
    fields.clear();
    for (const XmlNode& ch : prototype.children) {
        FieldDesc f;
        f.role = fieldRole(ch.name);
        const std::string* typeAttr = findAttr(&ch, "type");
        std::string type = typeAttr ? *typeAttr : std::string();
        if (type == "Float") {
            f.isFloat = true;
            const std::string* precision = findAttr(&ch, "precision");
            f.bits = precision && *precision == "single" ? 32 : 64;
            f.minimum = attrNumber(&ch, "minimum", 0.0);
            f.maximum = attrNumber(&ch, "maximum", 0.0);
            // Absent limits read as 0, so only the presence of both attributes tells a declared
            // 0..0 from none.
            f.hasMinMax = findAttr(&ch, "minimum") && findAttr(&ch, "maximum");
        } else if (type == "Integer" || type == "ScaledInteger") {
            f.minimum = attrNumber(&ch, "minimum", 0.0);
            f.maximum = attrNumber(&ch, "maximum", 0.0);
            f.hasMinMax = true;
            f.scale = attrNumber(&ch, "scale", 1.0);
            f.offset = attrNumber(&ch, "offset", 0.0);
            f.scaled = type == "ScaledInteger";
            // Integer widths are not stated in the XML but follow from the limits: 0..1023 takes
            // 10 bits.
            f.bits = bitsForSpan(f.minimum, f.maximum);
        } else {
            setCatalogueError(error, "unsupported prototype field '" + ch.name + "' (type " + type + ")");
            fields.clear();
            return false;
        }
        fields.push_back(f);
    }
    return !fields.empty();
}

std::string scanName(const XmlNode& scan, size_t index) {
    const XmlNode* n = findChild(&scan, "name");
    if (n && !n->text.empty()) return n->text;
    const XmlNode* g = findChild(&scan, "guid");
    if (g && !g->text.empty()) return g->text;
    // Counts from one for the reader, so the scan at index 0 becomes "scan 1".
    return "scan " + std::to_string(index + 1);
}

// Starts from the identity pose, so a scan without a pose, or with only one of its two parts, is
// accepted with defaults for the rest.
bool readPose(const XmlNode& scan, ScanInfo& info) {
    Pose p;
    const XmlNode* pose = findChild(&scan, "pose");
    if (const XmlNode* rot = findChild(pose, "rotation")) {
        p.qw = childNumber(rot, "w", 1.0);
        p.qx = childNumber(rot, "x", 0.0);
        p.qy = childNumber(rot, "y", 0.0);
        p.qz = childNumber(rot, "z", 0.0);
    }
    if (const XmlNode* tr = findChild(pose, "translation")) {
        p.tx = childNumber(tr, "x", 0.0);
        p.ty = childNumber(tr, "y", 0.0);
        p.tz = childNumber(tr, "z", 0.0);
    }
    // Writers round the quaternion's components; a rotation matrix of a quaternion that is not
    // of unit length would also scale the scan.
    double len = std::sqrt(p.qw * p.qw + p.qx * p.qx + p.qy * p.qy + p.qz * p.qz);
    // A NaN or infinite component makes the length non-finite, so one test covers all four; the
    // lower bound keeps the division below away from zero.
    bool ok = std::isfinite(len) && len > 1e-12 && std::isfinite(p.tx) && std::isfinite(p.ty) &&
              std::isfinite(p.tz);
    if (ok) {
        p.qw /= len;
        p.qx /= len;
        p.qy /= len;
        p.qz /= len;
    } else {
        p.qw = 1.0;
        p.qx = p.qy = p.qz = 0.0;
    }
    // Stored even on failure, with the identity rotation but the translation as read, so the
    // result must be checked before the pose is used.
    info.pose = p;
    return ok;
}

void readAcquisitionTimes(const XmlNode& scan, ScanInfo& info) {
    const XmlNode* start = findChild(&scan, "acquisitionStart");
    if (!start || !findChild(start, "dateTimeValue")) return;
    info.startTime = childNumber(start, "dateTimeValue", 0.0);
    // A start of 0 or less does not count as the scan's own; timeFileText then falls back to the
    // file's creation time.
    info.ownTimes = info.startTime > 0.0;
    info.atomicClock = childNumber(start, "isAtomicClockReferenced", 0.0) != 0.0;
    // Without a recorded end the scan is taken to end when it started.
    info.endTime = info.startTime;
    const XmlNode* end = findChild(&scan, "acquisitionEnd");
    if (end && findChild(end, "dateTimeValue")) info.endTime = childNumber(end, "dateTimeValue", 0.0);
}

Limits readLimits(const XmlNode& scan) {
    Limits l;
    if (const XmlNode* il = findChild(&scan, "intensityLimits")) {
        l.intensityMinimum = childNumber(il, "intensityMinimum", 0.0);
        l.intensityMaximum = childNumber(il, "intensityMaximum", 0.0);
        // Equal or reversed limits span no range and count as undeclared.
        l.hasIntensityLimits = l.intensityMaximum > l.intensityMinimum;
    }
    if (const XmlNode* cl = findChild(&scan, "colorLimits")) {
        static const char* const mins[3] = {"colorRedMinimum", "colorGreenMinimum", "colorBlueMinimum"};
        static const char* const maxs[3] = {"colorRedMaximum", "colorGreenMaximum", "colorBlueMaximum"};
        for (int c = 0; c < 3; ++c) {
            l.colourMinimum[c] = childNumber(cl, mins[c], 0.0);
            l.colourMaximum[c] = childNumber(cl, maxs[c], 0.0);
        }
        l.hasColourLimits = l.colourMaximum[0] > l.colourMinimum[0];
    }
    return l;
}

const XmlNode* findData3D(const XmlNode& root) {
    return findChild(&root, "data3D");
}

bool catalogueFromXml(const XmlNode& root, FileInfo& info, std::string* error) {
    info = FileInfo();
    const XmlNode* data3D = findData3D(root);
    if (!data3D || data3D->children.empty()) {
        setCatalogueError(error, "the E57 file holds no 3D scans (no data3D entries)");
        return false;
    }
    if (const XmlNode* c = findChild(&root, "creationDateTime"))
        info.creationTime = childNumber(c, "dateTimeValue", 0.0);
    if (const XmlNode* v = findChild(&root, "e57LibraryVersion")) info.libraryVersion = v->text;

    std::string running;
    for (size_t i = 0; i < data3D->children.size(); ++i) {
        ScanInfo s;
        catalogueScan(data3D->children[i], i, s);
        if (s.usable) {
            // The counts come from the file and can be huge, so the sum stops at UINT64_MAX
            // instead of wrapping to a small total.
            uint64_t room = UINT64_MAX - info.totalPoints;
            info.totalPoints += s.pointCount < room ? s.pointCount : room;
            info.hasColour = info.hasColour || s.hasColour;
            info.hasIntensity = info.hasIntensity || s.hasIntensity;
        } else {
            if (!running.empty()) running += ' ';
            running += s.name + ": " + s.reason + ".";
        }
        // Unusable scans are added too, because convertAllScans pairs info.scans[i] with the i-th
        // data3D child. The move comes last, after the totals and notes have read the record.
        info.scans.push_back(std::move(s));
    }
    // A usable scan has at least one point, so a total above 0 means that at least one was found.
    if (info.totalPoints > 0) {
        info.notes = running;
        return true;
    }
    setCatalogueError(error, running.empty() ? "the E57 file holds no readable points" : running);
    return false;
}

bool readInfo(const std::filesystem::path& path, FileInfo& info, std::string* error) {
    info = FileInfo();
    Reader r;
    XmlNode root;
    if (!readHeaderAndXml(path, r, root, error)) return false;
    return catalogueFromXml(root, info, error);
}

uint64_t countPoints(const std::filesystem::path& path) {
    FileInfo info;
    // Zero stands for failure as well as for no points; use readInfo where the difference matters.
    return readInfo(path, info, nullptr) ? info.totalPoints : 0;
}

}  // namespace e57
