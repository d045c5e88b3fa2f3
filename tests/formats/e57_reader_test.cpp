/*
 * Checks an E57 reader from the bottom up: the page checksum, the paged container, the XML parser,
 * and the catalogue that turns XML into scan descriptions. Container tests build a file in memory
 * with e57test, in some cases damage it, write it to a temporary directory and look at what the
 * reader returns or reports. Catalogue tests need no file: they feed XML fragments to the parser
 * and hand its tree to catalogueFromXml or parsePrototype. Many checks compare the whole error
 * text, so rewording a message, or changing which check runs first, fails here.
 */
#include <gtest/gtest.h>

#include <random>

#include "e57_test_writer.h"
#include "formats/e57_catalogue.h"
#include "formats/e57_container.h"
#include "formats/e57_xml.h"
#include "test_files.h"

using namespace e57;
using namespace formats_test;

namespace {

// Gives the points (1,4,7), (2,5,8) and (3,6,9): each list holds one coordinate of all three
// points, not one point.
e57test::File oneScanFile() {
    e57test::File f;
    f.scans.push_back(e57test::xyzScan("s", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}));
    return f;
}

// Returns the message of a read that must fail; if the read succeeds, the expectation here fails
// and the caller compares an empty or leftover text. The file name matters because some messages
// begin with it.
std::string readError(const std::string& bytes, const char* name = "t.e57") {
    TempDir d;
    writeBytes(d / name, bytes);
    Reader r;
    XmlNode root;
    std::string err;
    EXPECT_FALSE(readHeaderAndXml(d / name, r, root, &err));
    return err;
}

// Overwrites eight header bytes in the host's byte order, which matches the file's only on a
// little-endian machine. The page checksum is not recomputed, so the tests that use this also
// require the header's own checks to be reported ahead of a checksum failure.
void putHeaderU64(std::string& bytes, size_t at, uint64_t v) {
    std::memcpy(bytes.data() + at, &v, 8);
}

}  // namespace

TEST(E57Crc, KnownValueAndBothPathsAgree) {
    // 0xE3069283 is the standard check value of CRC-32C for the digits 1 to 9; it pins the
    // polynomial, the bit order and the final inversion, which comparing two implementations alone
    // could not.
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32cPortable("123456789", 9), 0xE3069283u);
    std::mt19937 rng(7);
    std::vector<uint8_t> data(4099);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // The lengths cover empty input, both sides of an eight-byte boundary, the 1020-byte payload
    // of a 1024-byte page, and 4099, which leaves three bytes over after whole groups of eight.
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 1020u, 4099u}) {
        EXPECT_EQ(crc32c(data.data(), n), crc32cPortable(data.data(), n)) << n;
        EXPECT_EQ(crc32c(data.data(), n), e57test::crc32cBitwise(data.data(), n)) << n;
    }
    // Continuing a CRC over two pieces equals one pass.
    EXPECT_EQ(crc32c(data.data() + 100, 200, crc32c(data.data(), 100)), crc32c(data.data(), 300));
}

TEST(E57Container, HeaderFailures) {
    std::string good = e57test::buildE57(oneScanFile()).bytes;
    // One byte less than the 48-byte header.
    EXPECT_EQ(readError(good.substr(0, 47)), "too small to be an E57 file");
    // At 204 bytes this gets past the size check, so the signature is what fails.
    EXPECT_EQ(readError("LASF" + std::string(200, '\0'), "cloud.e57"),
              "cloud.e57: not an E57 file (bad signature)");
    // 60 and 1048580 lie four bytes outside the limits that ExtremePageSizesAreRead accepts; 1026
    // is within them but is not a multiple of four.
    for (uint64_t pageSize : {60ull, 1048580ull, 1026ull}) {
        std::string b = good;
        putHeaderU64(b, 40, pageSize);
        EXPECT_EQ(readError(b), "E57 header declares an implausible page size") << pageSize;
    }
    // Zero, and one byte more than 64 MiB (67108864).
    for (uint64_t xmlLength : {0ull, 67108865ull}) {
        std::string b = good;
        putHeaderU64(b, 32, xmlLength);
        EXPECT_EQ(readError(b), "E57 XML section is missing or implausibly large") << xmlLength;
    }
    TempDir d;
    Reader r;
    XmlNode root;
    std::string err;
    EXPECT_FALSE(readHeaderAndXml(d / "absent.e57", r, root, &err));
    // The message carries the file name alone, not the temporary directory, so it can be compared
    // exactly.
    EXPECT_EQ(err, "cannot open absent.e57");
}

TEST(E57Container, ExtremePageSizesAreRead) {
    // Both ends of the accepted range. With 64 the XML spreads over many pages of 60 payload
    // bytes; with 1048576 the whole file fits in one page.
    for (uint64_t pageSize : {64ull, 1048576ull}) {
        e57test::File f = oneScanFile();
        f.pageSize = pageSize;
        TempDir d;
        writeBytes(d / "p.e57", e57test::buildE57(f).bytes);
        FileInfo info;
        std::string err;
        EXPECT_TRUE(readInfo(d / "p.e57", info, &err)) << pageSize << ": " << err;
        EXPECT_EQ(info.totalPoints, 3u);
    }
}

TEST(E57Container, DamagedXmlPageFailsTheChecksum) {
    e57test::Built b = e57test::buildE57(oneScanFile());
    // Byte 60 of the XML lies inside the comment the writer puts at its top, where the flip turns
    // the last s of "tests" into S. The XML stays well formed, so only the checksum can reveal the
    // damage.
    b.bytes[b.xmlPhysical + 60] ^= 0x20;
    EXPECT_EQ(readError(b.bytes), "E57 page checksum failed (file corrupt or not a real E57)");
}

TEST(E57Container, TruncatedXmlFails) {
    e57test::Built b = e57test::buildE57(oneScanFile());
    // Keeps the header and the first ten bytes of XML, so the header promises more than the file
    // holds.
    std::string err = readError(b.bytes.substr(0, b.xmlPhysical + 10));
    EXPECT_NE(err.find("(truncated?)"), std::string::npos) << err;
}

TEST(E57Container, LogicalOffsetsAndPageCrossingReads) {
    Reader r;
    setPageSize(r, 1024);
    // Each 1024-byte page carries 1020 payload bytes, so 2050 is two bytes into the third page: 2
    // x 1020 + 2 = 2042.
    EXPECT_EQ(logicalOffset(r, 2050), 2042u);
    // Byte 1019 is the last payload byte of the first page, where no checksum has been passed yet
    // and both offsets are equal.
    EXPECT_EQ(logicalOffset(r, 1023 - 4), 1019u);

    // 64-byte pages: a 300-byte logical read crosses six pages, each with its checksum.
    e57test::File f = oneScanFile();
    f.pageSize = 64;
    TempDir d;
    std::string bytes = e57test::buildE57(f).bytes;
    writeBytes(d / "p.e57", bytes);
    XmlNode root;
    std::string err;
    // The Reader still holds the 1024 set above; the comparison below works only if opening the
    // file replaces it with the header's 64.
    ASSERT_TRUE(readHeaderAndXml(d / "p.e57", r, root, &err)) << err;
    std::string got(300, '\0');
    ASSERT_TRUE(readLogical(r, 50, got.data(), got.size(), true, &err)) << err;
    std::string want;
    // Rebuilds the logical bytes independently by dropping the last four of every 64. Six rounds
    // give 360 bytes, enough for the range 50 to 349.
    for (size_t p = 0; want.size() < 350; ++p) want += bytes.substr(p * 64, 60);
    EXPECT_EQ(got, want.substr(50, 300));
}

TEST(E57Xml, ElementsAttributesAndEntities) {
    XmlNode root;
    std::string err;
    ASSERT_TRUE(parseXml(
        "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE x><root><a x='1'/><b>  &amp;lt; </b></root>", root, &err))
        << err;
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "a");
    EXPECT_EQ(root.children[0].attributes.at("x"), "1");
    EXPECT_EQ(root.children[0].text, "");
    // Entities are decoded once: the ampersand entity becomes an ampersand, and the "lt;" after it
    // must not be decoded again. The blanks around the text are trimmed.
    EXPECT_EQ(root.children[1].text, "&lt;");

    ASSERT_TRUE(parseXml(
        "<e:root xmlns:e=\"u\"><p:guid>g</p:guid><c><![CDATA[ a<b ]]></c><d>x</other></e:root>", root, &err));
    // Prefixes are dropped from element names, so lookups need not know which prefix a file chose.
    EXPECT_EQ(root.name, "root");
    EXPECT_EQ(root.children[0].name, "guid");
    // Trimming applies to CDATA content too, while the less-than sign in it stays plain text.
    EXPECT_EQ(root.children[1].text, "a<b");
    EXPECT_EQ(root.children[2].text, "x");  // an end tag of another name still closes
    // Attribute names lose their prefix as well, so xmlns:e is stored under "e".
    EXPECT_EQ(root.attributes.at("e"), "u");

    ASSERT_TRUE(parseXml("<r a b=c d=\"&quot;q&quot;\"/>", root, &err));
    // An attribute without a value is stored as empty text, unlike the unquoted one below, which
    // is missing altogether.
    EXPECT_EQ(root.attributes.at("a"), "");
    EXPECT_EQ(root.attributes.count("b"), 0u);  // an unquoted value is not stored
    EXPECT_EQ(root.attributes.at("d"), "\"q\"");
}

TEST(E57Xml, Failures) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "malformed E57 XML (expected an element)"},
        {"just text", "malformed E57 XML (expected an element)"},
        {"<root a='1'", "malformed E57 XML (unterminated tag)"},
        {"<r><a><b", "malformed E57 XML (unterminated tag)"},
    };
    for (const Case& c : cases) {
        XmlNode root;
        std::string err;
        EXPECT_FALSE(parseXml(c.text, root, &err)) << c.text;
        EXPECT_EQ(err, c.message) << c.text;
    }
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";  // would exhaust the stack without a limit
    XmlNode root;
    std::string err;
    // The elements are also never closed, but the depth limit must be what stops the parser.
    EXPECT_FALSE(parseXml(deep, root, &err));
    EXPECT_EQ(err, "malformed E57 XML (elements nested too deeply)");
}

// The fallback is returned when no finite number can be read: for "abc", for empty text, for a
// missing child and for 1e400, which exceeds the range of a double. Leading blanks are skipped and
// trailing characters ignored, so "-7x" gives -7.
TEST(E57Xml, Numbers) {
    XmlNode root;
    ASSERT_TRUE(parseXml("<r n='  2.5'><a>1e3</a><b>abc</b><c>1e400</c><d>-7x</d><e/></r>", root, nullptr));
    EXPECT_EQ(childNumber(&root, "a", -1), 1000.0);
    EXPECT_EQ(childNumber(&root, "b", -1), -1.0);
    EXPECT_EQ(childNumber(&root, "c", -1), -1.0);
    EXPECT_EQ(childNumber(&root, "d", -1), -7.0);
    EXPECT_EQ(childNumber(&root, "e", -1), -1.0);
    EXPECT_EQ(childNumber(&root, "missing", 4), 4.0);
    EXPECT_EQ(attrNumber(&root, "n", 0), 2.5);
}

namespace {

const char* kScanA =
    "<vectorChild><points recordCount='5' fileOffset='48'><prototype>"
    "<cartesianX type='Float'/><cartesianY type='Float'/><cartesianZ type='Float'/>"
    "</prototype></points></vectorChild>";

// Only the catalogue's result is returned; the XML itself has to parse, or the test fails here.
bool catalogueOf(const std::string& scansXml, FileInfo& info, std::string* err) {
    XmlNode root;
    EXPECT_TRUE(parseXml("<e57Root><data3D>" + scansXml + "</data3D></e57Root>", root, err));
    return catalogueFromXml(root, info, err);
}

// Returns whatever fields were collected even when parsing fails, so a caller that indexes the
// result should check ok first.
std::vector<FieldDesc> prototypeOf(const std::string& fieldsXml, std::string* err, bool* ok = nullptr) {
    XmlNode proto;
    EXPECT_TRUE(parseXml("<prototype>" + fieldsXml + "</prototype>", proto, nullptr));
    std::vector<FieldDesc> fields;
    bool res = parsePrototype(proto, fields, err);
    if (ok) *ok = res;
    return fields;
}

}  // namespace

TEST(E57Catalogue, ScanNamesAndNotes) {
    FileInfo info;
    std::string err;
    // The name holds only blanks, which must count as no name, so the guid is used.
    std::string named =
        "<vectorChild><name>  </name><guid>{g-1}</guid><points recordCount='1' fileOffset='48'>"
        "<prototype><cartesianX type='Float'/></prototype></points></vectorChild>";
    ASSERT_TRUE(catalogueOf(std::string(kScanA) + "<vectorChild/>" + kScanA + named, info, &err)) << err;
    ASSERT_EQ(info.scans.size(), 4u);
    EXPECT_EQ(info.scans[0].name, "scan 1");
    // The number is the position in the file: the unusable second scan still takes up number 2.
    EXPECT_EQ(info.scans[2].name, "scan 3");
    EXPECT_EQ(info.scans[3].name, "{g-1}");
    EXPECT_FALSE(info.scans[1].usable);
    EXPECT_EQ(info.notes, "scan 2: no point data.");
    // 5 + 5 + 1; the scan without points adds nothing.
    EXPECT_EQ(info.totalPoints, 11u);

    EXPECT_FALSE(
        catalogueOf("<vectorChild><points recordCount='0'><prototype><cartesianX type='Float'/>"
                    "</prototype></points></vectorChild>",
                    info, &err));
    // With no usable scan left the whole catalogue fails, and the note on the scan becomes the
    // error.
    EXPECT_EQ(err, "scan 1: empty scan.");
    XmlNode root;
    ASSERT_TRUE(parseXml("<e57Root><images2D/></e57Root>", root, nullptr));
    EXPECT_FALSE(catalogueFromXml(root, info, &err));
    EXPECT_EQ(err, "the E57 file holds no 3D scans (no data3D entries)");
}

TEST(E57Catalogue, PrototypeFields) {
    std::string err;
    bool ok = false;
    // An unknown role alone is harmless, as the Float timeStamp below shows; a type whose width in
    // the stream is unknown is not.
    prototypeOf("<cartesianX type='Float'/><timeStamp type='String'/>", &err, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "unsupported prototype field 'timeStamp' (type String)");
    auto f = prototypeOf(
        "<timeStamp type='Float'/><sphericalRange type='Float' precision='single' minimum='0'/>", &err, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f[0].role, kRoleIgnored);
    // A Float without a precision attribute is double. The ignored field keeps its entry and width
    // because the streams in a packet follow the prototype's order.
    EXPECT_EQ(f[0].bits, 64);
    EXPECT_EQ(f[1].role, kRoleRange);
    EXPECT_EQ(f[1].bits, 32);
    EXPECT_FALSE(f[1].hasMinMax);  // only one of the two attributes

    // The width is the fewest bits that can hold maximum minus minimum: a span of 255 needs 8, 256
    // needs 9, and 0 needs none because the value is constant. The last row spans all 64 bits, a
    // difference that does not fit in a signed 64-bit integer.
    struct Case {
        const char* xml;
        int bits;
    } cases[] = {
        {"<intensity type='Integer' minimum='0' maximum='255'/>", 8},
        {"<intensity type='Integer' minimum='0' maximum='256'/>", 9},
        {"<intensity type='Integer' minimum='0' maximum='0'/>", 0},
        {"<cartesianX type='ScaledInteger' minimum='-2147483647' maximum='2147483647' scale='0.001'/>", 32},
        {"<rowIndex type='Integer' minimum='-9223372036854775808' maximum='9223372036854775807'/>", 64},
    };
    for (const Case& c : cases) {
        auto g = prototypeOf(c.xml, &err, &ok);
        ASSERT_TRUE(ok) << c.xml;
        EXPECT_EQ(g[0].bits, c.bits) << c.xml;
    }
    auto s = prototypeOf("<cartesianX type='ScaledInteger' minimum='-5' maximum='5' scale='0.5' offset='2'/>",
                         &err);
    EXPECT_TRUE(s[0].scaled);
    EXPECT_EQ(s[0].scale, 0.5);
    EXPECT_EQ(s[0].offset, 2.0);
}

TEST(E57Catalogue, GridPoseAndTimes) {
    FileInfo info;
    std::string err;
    // The index fields allow 0 to 9, so the grid sizes checked below show when indexBounds decides
    // instead.
    auto scanWith = [](const std::string& inner) {
        return "<vectorChild>" + inner +
               "<points recordCount='4' fileOffset='48'><prototype><cartesianX type='Float'/>"
               "<rowIndex type='Integer' minimum='0' maximum='9'/><columnIndex type='Integer' minimum='0' "
               "maximum='9'/></prototype></points></vectorChild>";
    };
    ASSERT_TRUE(catalogueOf(
        scanWith("<indexBounds><rowMinimum>100</rowMinimum><rowMaximum>199</rowMaximum><columnMaximum>9</"
                 "columnMaximum>"
                 "</indexBounds><pose><rotation><w>2</w><x>0</x><y>0</y><z>0</z></rotation></pose>"
                 "<acquisitionStart><dateTimeValue>500.5</dateTimeValue><isAtomicClockReferenced>1"
                 "</isAtomicClockReferenced></acquisitionStart>") +
            scanWith("<indexBounds><rowMaximum>0</rowMaximum><columnMaximum>5</columnMaximum></indexBounds>"
                     "<pose><translation><x>1</x><y>2</y><z>3</z></translation></pose>"
                     "<acquisitionStart><dateTimeValue>7</dateTimeValue></acquisitionStart>"
                     "<acquisitionEnd><dateTimeValue>9</dateTimeValue></acquisitionEnd>") +
            scanWith("<pose><rotation><w>0</w><x>0</x><y>0</y><z>0</z></rotation></pose>"),
        info, &err))
        << err;
    const ScanInfo& a = info.scans[0];
    EXPECT_TRUE(a.gridded);
    // Both ends count: 199 - 100 + 1. The columns have no minimum, which counts as 0, so 9 gives
    // 10.
    EXPECT_EQ(a.rows, 100);
    EXPECT_EQ(a.columns, 10);
    EXPECT_EQ(a.rowMinimum, 100);
    EXPECT_EQ(a.pose.qw, 1.0);  // normalised
    EXPECT_EQ(a.startTime, 500.5);
    // Without an acquisitionEnd the end time equals the start.
    EXPECT_EQ(a.endTime, 500.5);
    EXPECT_TRUE(a.ownTimes);
    EXPECT_TRUE(a.atomicClock);

    const ScanInfo& b = info.scans[1];
    EXPECT_EQ(b.rows, 0);  // rowMaximum 0: no grid size
    // One unusable dimension cancels both, although columnMaximum is 5.
    EXPECT_EQ(b.columns, 0);
    // A pose with only a translation gets the identity rotation.
    EXPECT_EQ(b.pose.qw, 1.0);
    EXPECT_EQ(b.pose.tz, 3.0);
    EXPECT_EQ(b.endTime, 9.0);
    EXPECT_FALSE(b.atomicClock);

    // One bad pose drops that scan and leaves a note; the other two keep the catalogue successful.
    EXPECT_FALSE(info.scans[2].usable);  // a zero quaternion is no rotation
    EXPECT_EQ(info.notes, "scan 3: its pose is not a valid rotation and translation.");
}
