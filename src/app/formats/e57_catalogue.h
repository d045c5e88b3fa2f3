// The catalogue of an E57 file: one record per scan of "data3D" (name, pose, times, declared
// count, coordinate kind, attributes, row and column grid, whether it can be read), read from
// the XML alone, and the parsing of a scan's point prototype into field descriptors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/e57_xml.h"

namespace e57 {

// What a prototype field means, from its element name.
enum FieldRole : int32_t {
    kRoleIgnored = 0,
    kRoleCartesianX = 1,
    kRoleCartesianY = 2,
    kRoleCartesianZ = 3,
    kRoleRange = 4,
    kRoleAzimuth = 5,
    kRoleElevation = 6,
    kRoleRed = 7,
    kRoleGreen = 8,
    kRoleBlue = 9,
    kRoleIntensity = 10,
    kRoleCartesianInvalid = 11,
    kRoleSphericalInvalid = 12,
    kRoleRowIndex = 13,
    kRoleColumnIndex = 14,
};

struct FieldDesc {
    int32_t role = kRoleIgnored;
    bool isFloat = false;
    int32_t bits = 0;  // bits per value in the bytestream
    double minimum = 0.0, maximum = 0.0;
    bool hasMinMax = false;
    double scale = 1.0, offset = 0.0;
    bool scaled = false;  // value = (raw + minimum) x scale + offset
};

// A scan's place in the file's frame: p_file = R(q) p_scan + t, q a unit quaternion.
struct Pose {
    double qw = 1.0, qx = 0.0, qy = 0.0, qz = 0.0;
    double tx = 0.0, ty = 0.0, tz = 0.0;
};

struct ScanInfo {
    std::string name;
    uint64_t pointCount = 0;  // the declared "recordCount"
    bool hasColour = false, hasIntensity = false;
    bool spherical = false;  // no cartesianX but a sphericalRange field
    bool usable = false;
    std::string reason;  // why the scan cannot be read; empty when usable
    Pose pose;
    int32_t rows = 0, columns = 0;  // grid size from indexBounds, 0 without a usable size
    int32_t rowMinimum = 0, columnMinimum = 0;
    bool gridded = false;                   // the prototype has rowIndex and columnIndex
    double startTime = 0.0, endTime = 0.0;  // seconds since 1980-01-06 00:00:00 UTC
    bool ownTimes = false;                  // the start came from the scan and is above 0
    bool atomicClock = false;
};

struct FileInfo {
    std::vector<ScanInfo> scans;  // every child of data3D, usable or not
    double creationTime = 0.0;
    uint64_t totalPoints = 0;  // declared points of the usable scans
    bool hasColour = false, hasIntensity = false;
    std::string notes;  // one sentence per unusable scan
    std::string libraryVersion;
};

struct Limits {
    bool hasIntensityLimits = false;
    double intensityMinimum = 0.0, intensityMaximum = 0.0;
    bool hasColourLimits = false;
    double colourMinimum[3] = {0.0, 0.0, 0.0};
    double colourMaximum[3] = {0.0, 0.0, 0.0};
};

// Reads the catalogue; true when at least one scan is usable.
bool readInfo(const std::filesystem::path& path, FileInfo& info, std::string* error);
// Fills the catalogue from a parsed XML root (readInfo without the file).
bool catalogueFromXml(const XmlNode& root, FileInfo& info, std::string* error);
// The declared points of the usable scans; 0 when the file cannot be read.
uint64_t countPoints(const std::filesystem::path& path);

int32_t fieldRole(const std::string& elementName);
bool parsePrototype(const XmlNode& prototype, std::vector<FieldDesc>& fields, std::string* error);
std::string scanName(const XmlNode& scan, size_t index);
// Fills the pose, normalising the quaternion; false when the rotation or translation is not
// usable (a zero quaternion, a value that is not a number).
bool readPose(const XmlNode& scan, ScanInfo& info);
void readAcquisitionTimes(const XmlNode& scan, ScanInfo& info);
Limits readLimits(const XmlNode& scan);

// The first data3D element of the root, or null.
const XmlNode* findData3D(const XmlNode& root);

}  // namespace e57
