// The octree folder on disk: "metadata.json", "hierarchy.bin", "points.bin", "class.bin",
// "normals.bin" (and the scan grid's "grid.bin", "grid.txt"). Binary files are little-endian,
// records packed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolm {

inline constexpr const char* kOctreeMetadataFile = "metadata.json";
inline constexpr const char* kOctreeHierarchyFile = "hierarchy.bin";
inline constexpr const char* kOctreePointsFile = "points.bin";
inline constexpr const char* kOctreeClassFile = "class.bin";
inline constexpr const char* kOctreeNormalsFile = "normals.bin";
inline constexpr const char* kOctreeIntensityFile = "intensity.bin";  // uint16 a point, as the source stored it
inline constexpr const char* kOctreeGpsTimeFile = "gpstime.bin";      // double a point, when the source has it
inline constexpr const char* kOctreeRecordFile = "record.bin";        // uint64 a point: its record in the source
inline constexpr const char* kOctreeGridFile = "grid.bin";
inline constexpr const char* kOctreeGridTextFile = "grid.txt";
inline constexpr const char* kOctreeMagic = "TOLMOCT1";
inline constexpr int kOctreeVersion = 2;
inline constexpr uint32_t kOctreePointStride = 16;
inline constexpr uint32_t kOctreeNodeRecordSize = 40;

// The 40-byte record of "hierarchy.bin". Keys: root 1, child in octant o of key k is k * 8 + o;
// octant bit 0 = upper half in x, bit 1 in y, bit 2 in z.
#pragma pack(push, 1)
struct OctreeNode {
    uint64_t key = 0;
    uint64_t offset = 0;  // byte offset of the node's first point in "points.bin"
    uint32_t count = 0;
    uint8_t childMask = 0;
    uint8_t level = 0;
    uint16_t reserved = 0;
    float minX = 0, minY = 0, minZ = 0;  // relative to cloudMin
    float edge = 0;
};
#pragma pack(pop)
static_assert(sizeof(OctreeNode) == kOctreeNodeRecordSize);

// What "metadata.json" describes.
struct OctreeMetadata {
    uint64_t sourcePointCount = 0;
    uint64_t pointCount = 0;
    uint64_t nodeCount = 0;
    int maxLevel = 0;
    int gridResolution = 128;
    bool hasColor = false;
    double cloudMin[3] = {0, 0, 0};
    double cloudMax[3] = {0, 0, 0};
    double cubeSize = 1.0;
    // How the source stored its points (a saved cloud keeps or names what it held).
    double sourceScale[3] = {0, 0, 0};
    double sourceOffset[3] = {0, 0, 0};
    int sourcePointFormat = -1;  // -1: not recorded
    int sourceExtraBytes = 0;
    bool sourceGpsStandardTime = false;
    bool sourceByteColours = false;
    // The file the records were read from, as it was then: a save copies records from it only
    // while its size and modification time still match.
    std::string sourceFile;
    uint64_t sourceBytes = 0;
    int64_t sourceTimeNs = 0;
};

// The text of "metadata.json": one key a line, CR LF line ends, decimals with six digits in
// the "C" locale whatever the user's locale.
std::string formatOctreeMetadata(const OctreeMetadata& m);

// Readers search the text for one quoted key; they never parse the JSON as a whole.
// The integer after the colon that follows "key"; false when the key, the colon or the
// digits are missing.
bool metadataInteger(std::string_view text, const char* key, long long* out);
// The three decimals between the "[" after "key" and the next "]" (commas and blanks
// separate them).
bool metadataTriple(std::string_view text, const char* key, double out[3]);

// The text between the quotes after "key", with \\ and \" undone; false when missing.
bool metadataString(std::string_view text, const char* key, std::string* out);

// The source's facts of a "metadata.json" text into m; false when the text has none.
bool readSourceFacts(std::string_view text, OctreeMetadata* m);

// "version" of a "metadata.json" file; 0 when unreadable, shorter than 9 bytes or without it.
int octreeVersion(const std::string& metadataPath);

// "cloudMin" and "cloudMax" of an octree folder's "metadata.json".
bool readCloudBounds(const std::string& octreeDir, double min[3], double max[3]);
// The centre of those bounds.
bool readCloudCentre(const std::string& octreeDir, double centre[3]);

// dir joined with a file name.
std::string octreeFile(const std::string& dir, const char* name);

}  // namespace tolm
