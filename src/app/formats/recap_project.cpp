// The ReCap project file: random identifiers, the one-entry stored ZIP and its XML document.
// Names and paths are escaped for XML, so a project called "R&D" stays a readable document.
#include <chrono>
#include <cstdio>
#include <random>

#include "formats/recap_writer.h"
#include "platform/atomic_file.h"

namespace recap {

namespace fs = std::filesystem;

namespace {

// Lookup table of the reflected CRC-32 that ZIP uses: entry i is what eight shift-and-xor steps
// make of i, so zipCrc32 can take a whole byte at a time.
struct ZipCrcTable {
    uint32_t t[256];
    ZipCrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};

// Appends the low bytes of v, lowest first, whatever the host's byte order: 0x04034B50 in 4 bytes
// becomes 50 4B 03 04. Higher bytes are dropped silently, so the range has to be checked before.
void rpjPut(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One pass over the input, so the ampersand of an inserted entity is not escaped again.
// Apostrophes stay as they are, which is enough because the document puts its attribute values in
// double quotes.
std::string rpjEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Fifteen significant digits keep 0.1 as "0.1", where seventeen would show its binary rounding;
// the longest result is well inside the 40 bytes.
std::string rpjNum(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

}  // namespace

// Both results spell the same identifier; a caller that needs one passes a throwaway string for
// the other.
void makeUuid(std::string& underscored, std::string& dashed) {
    std::random_device rd;
    // The clock is mixed in because random_device may repeat its sequence on some systems.
    const uint64_t seed = (uint64_t(rd()) << 32) ^ uint64_t(rd()) ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 eng(seed);
    const uint64_t a = eng(), b = eng();
    char buf[48];
    // The fixed 4 that opens the third group and the top bits 10 of the fourth mark a random
    // (version 4) UUID. The first three groups come from a, the last two from b.
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(0x4000 | (a & 0xFFF)), unsigned(0x8000 | ((b >> 48) & 0x3FFF)),
                  (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    dashed = buf;
    underscored = dashed;
    for (char& c : underscored)
        if (c == '-') c = '_';
}

uint32_t zipCrc32(const std::string& data) {
    static const ZipCrcTable table;
    // Starts with all bits set and is inverted at the end, as ZIP expects: "123456789" gives
    // CBF43926.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : data) c = table.t[(c ^ ch) & 0xFF] ^ (c >> 8);
    return data.empty() ? 0 : ~c;
}

// Builds the whole archive in memory, as local header and data, central directory entry and end
// record, and hands it over in one write.
bool writeStoredZip(const fs::path& path, const std::string& name, const std::string& data, std::string* error) {
    // These header fields hold sizes in 32 bits and the name's length in 16, and rpjPut would cut
    // a larger value without a word.
    if (data.size() > 0xFFFFFFFFull || name.size() > 0xFFFF) {
        if (error) *error = "the project document is too large";
        return false;
    }
    const uint32_t crc = zipCrc32(data);
    const uint64_t n = name.size(), d = data.size();
    std::string z;
    rpjPut(z, 0x04034B50, 4);
    rpjPut(z, 20, 2);
    rpjPut(z, 0, 2);
    // Method 0 means stored, which is why the compressed and the plain size below are both d.
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 4);  // time and date
    rpjPut(z, crc, 4);
    rpjPut(z, d, 4);
    rpjPut(z, d, 4);
    rpjPut(z, n, 2);
    rpjPut(z, 0, 2);
    z += name;
    z += data;
    // The central directory entry repeats the checksum, sizes and name length of the local header;
    // readers compare them, so a change to one must be made in both.
    rpjPut(z, 0x02014B50, 4);
    rpjPut(z, 20, 2);
    rpjPut(z, 20, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 4);
    rpjPut(z, crc, 4);
    rpjPut(z, d, 4);
    rpjPut(z, d, 4);
    rpjPut(z, n, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 4);
    // Offset of the local header, 0 because it opens the file.
    rpjPut(z, 0, 4);
    z += name;
    rpjPut(z, 0x06054B50, 4);
    rpjPut(z, 0, 2);
    rpjPut(z, 0, 2);
    rpjPut(z, 1, 2);
    rpjPut(z, 1, 2);
    // Size of the central directory, 46 fixed bytes and the name, then its offset behind the
    // 30-byte local header, name and data. A 40-character name with 1000 bytes of data gives 86
    // and 1070.
    rpjPut(z, n + 46, 4);
    rpjPut(z, n + 30 + d, 4);
    rpjPut(z, 0, 2);
    return tolm::writeFileAtomic(path.string(), z, error);
}

std::string recapProjectXml(const fs::path& path, const std::string& scanName, uint64_t points,
                            const std::string& scanId, const double centre[3], const double minOffset[3],
                            const double maxOffset[3]) {
    // Three separate identifiers: project, shot and layer. The layer takes the spelling with
    // underscores, the other two the one with dashes; u only catches the spelling not wanted.
    std::string P, H, L, u;
    makeUuid(u, P);
    makeUuid(u, H);
    makeUuid(L, u);
    // Must match supportFolderFor, and scanName the stem runBuiltinExport gives the .rcs file, or
    // both paths below miss the scan.
    const std::string F = path.stem().string() + " Support";
    const std::string A = rpjEscape((path.parent_path() / F / (scanName + ".rcs")).string());
    // Backslashes are written out by hand, so the relative path has the Windows form on every
    // platform.
    const std::string R = rpjEscape(".\\" + F + "\\" + scanName + ".rcs");
    const std::string N = rpjEscape(scanName), Q = rpjEscape(path.string()), S = rpjEscape(scanId);
    std::string C[3], E[3];
    for (int a = 0; a < 3; ++a) {
        C[a] = rpjNum(centre[a]);
        // Half the extent on each axis, for the bounding box scale: offsets from -5 to 7 give 6.
        E[a] = rpjNum((maxOffset[a] - minOffset[a]) * 0.5);
    }
    std::string x;
    auto line = [&](const std::string& s) { x += s + "\n"; };
    line("<Autodesk Version=\"1.0\">");
    line("<ProjectId UUID=\"" + P + "\" />");
    line("<Nodes>");
    // The same scan id comes back in the Scan and ShotInfo lines below and has to stay identical
    // in all three.
    line("<VoxelTreeRunTime Id=\"{" + S + "}\">");
    line("<Translation x=\"" + C[0] + "\" y=\"" + C[1] + "\" z=\"" + C[2] + "\" />");
    line("<Rotation x=\"0\" y=\"0\" z=\"0\" />");
    line("<Scale x=\"1\" y=\"1\" z=\"1\" />");
    line("<Color R=\"0.6\" G=\"0.7\" B=\"0.75\" r=\"0.6\" g=\"0.7\" b=\"0.75\" />");
    line("<Visible Value=\"1\" />");
    line("<Registered Value=\"0\" />");
    line("<Selected Value=\"0\" />");
    line("<NodeName Value=\"" + N + "\" />");
    line("<Group Value=\"\" />");
    line("<Path Value=\"" + A + "\" />");
    line("<RelativePath Value=\"" + R + "\" />");
    line("<NumPoints Value=\"" + std::to_string(points) + "\" />");
    line("<HasRGB Value=\"1\" />");
    line("<HasNormals Value=\"1\" />");
    line("<HasIntensity Value=\"1\" />");
    line("<NormalizeIntensity Value=\"1\" />");
    line("<MaxIntensity Value=\"255\" />");
    line("<MinIntensity Value=\"0\" />");
    line("<RangeImageWidth Value=\"0\" />");
    line("<RangeImageHeight Value=\"0\" />");
    line("<IsLidarData Value=\"0\" />");
    line("<LidarClassification Value=\"0 \" />");
    line("</VoxelTreeRunTime>");
    line("</Nodes>");
    line("<Measurements />");
    line("<PointCloudSegmentList>");
    line("<RegionManager>");
    line("<DefaultLayer>");
    line("<Layer Id=\"{" + L + "}\" Name=\"Unassigned Points\" Index=\"0\" Visible=\"1\" Locked=\"0\" Removed=\"0\">");
    line("<Color R=\"0\" G=\"0\" B=\"0\" />");
    line("<SelectionBounds>");
    line("<Min X=\"0\" Y=\"0\" Z=\"0\" />");
    line("<Max X=\"0\" Y=\"0\" Z=\"0\" />");
    line("</SelectionBounds>");
    line("</Layer>");
    line("</DefaultLayer>");
    line("<RegionArray />");
    line("</RegionManager>");
    line("<ClipManager>");
    line("<MultiSpatialFilter>");
    line("<OperationFlag Value=\"0\" />");
    line("<AllSpatialFilters />");
    line("</MultiSpatialFilter>");
    line("</ClipManager>");
    line("<ClassificationManager>");
    line("<Classification Id=\"0\" Name=\"\" Visible=\"1\" Locked=\"0\">");
    line("<Color R=\"0.6\" G=\"0.6\" B=\"0.6\" />");
    line("</Classification>");
    line("</ClassificationManager>");
    line("</PointCloudSegmentList>");
    line("<ViewStates />");
    line("<ViewStates25D />");
    line("<LimitBoxes />");
    line("<ProjectNavigator>");
    line("<States />");
    line("<DefaultRegion>");
    line("<Region ID=\"\" Title=\"\" Index=\"-1\" Visible=\"1\" IsolateVisible=\"1\" />");
    line("</DefaultRegion>");
    line("<Regions Isolated=\"0\" />");
    line("<Scans Isolated=\"0\">");
    line("<Scan ID=\"{" + S + "}\" Title=\"" + N + "\" VirtualScan=\"0\" Visible=\"1\" IsolateVisible=\"1\" />");
    line("</Scans>");
    line("</ProjectNavigator>");
    line("<UnitType Value=\"1\" IsSurveyMode=\"0\" />");
    line("<UnitPrecision Value=\"3\" />");
    line("<GlobalTransformation m11=\"1\" m21=\"0\" m31=\"0\" m41=\"0\" m12=\"0\" m22=\"1\" m32=\"0\" m42=\"0\" m13=\"0\" "
         "m23=\"0\" m33=\"1\" m43=\"0\" m14=\"0\" m24=\"0\" m34=\"0\" m44=\"1\" />");
    line("<ProjectMetaData MajorVersion=\"1\" MinorVersion=\"6\" PatchVersion=\"0\" OldestCompatibleReaderMajorVersion=\"1\" "
         "OldestCompatibleReaderMinorVersion=\"0\" OldestCompatibleReaderPatchVersion=\"0\">");
    line("<SaveInformation Application=\"NIRPO\" ApplicationVersion=\"native\" Timestamp=\"20260101T000000\" "
         "UserId=\"NIRPO\" Count=\"0\" />");
    line("</ProjectMetaData>");
    line("<Project ver=\"1.0.0\" app=\"Autodesk ReCap\" path=\"" + Q + "\" cache=\"\">");
    line("<ShotInfo name=\"" + N + "\" id=\"" + H + "\" PCPid=\"{" + S + "}\" path=\"" + A + "\" relativePath=\"" + R +
         "\" rawScanPath=\"\" type=\"UNSTRUCTURED\">");
    line("<OrientedBoundingBox>");
    line("<tform>");
    line("<T x=\"" + C[0] + "\" y=\"" + C[1] + "\" z=\"" + C[2] + "\" />");
    line("<S x=\"" + E[0] + "\" y=\"" + E[1] + "\" z=\"" + E[2] + "\" />");
    line("</tform>");
    line("</OrientedBoundingBox>");
    line("</ShotInfo>");
    line("</Project>");
    line("</Autodesk>");
    return x;
}

bool writeRecapProject(const fs::path& path, const std::string& scanName, uint64_t points, const std::string& scanId,
                       const double centre[3], const double minOffset[3], const double maxOffset[3],
                       std::string* error) {
    const std::string doc = recapProjectXml(path, scanName, points, scanId, centre, minOffset, maxOffset);
    std::string u, entry;
    // The entry gets a fresh identifier as its name, unrelated to the ProjectId inside the
    // document.
    makeUuid(u, entry);
    return writeStoredZip(path, entry + ".xml", doc, error);
}

}  // namespace recap
