/*
 * Checks the PLY path from header text and single values up to whole conversions, on small files
 * built in memory and on real samples. The header and value tests call the reader directly; most
 * conversion tests go through convertPly, which writes the bytes, converts them and reads the LAS
 * back into a PlyRun. PlyBytes supplies binary records in either byte order, so one test body can
 * cover both. Expected colours and intensities are multiples of 257 because the converter reduces
 * them to 8 bits and then widens them. A test must assert that the conversion succeeded before it
 * indexes the points, since a failed run leaves them empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "formats/converted_las.h"
#include "formats/ply_convert.h"
#include "formats/ply_reader.h"
#include "las_readback.h"

using namespace formats_test;

namespace {

// Binary values in either byte order.
struct PlyBytes {
    // Reverses the bytes of each value put afterwards. Set it before the first put, or the buffer
    // mixes both orders.
    bool big = false;
    std::string s;
    // Name T explicitly at the call: its size decides how many bytes are written, and it must
    // match the property type in the header. put(3) would write a four-byte int where a uchar list
    // count needs one byte.
    template <class T>
    PlyBytes& put(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof v);
        // The host is taken to be little-endian, so reversing gives big-endian: uint16_t 1000 lies
        // in memory as E8 03 and is stored as 03 E8.
        if (big) std::reverse(b, b + sizeof v);
        s.append(b, sizeof v);
        // Returning the object lets a record be written as one chain in property order, with no
        // padding between the values.
        return *this;
    }
};

// Outcome of one convertPly call. The message holds a note after success or the error after
// failure; las stays at its defaults unless ok is true.
struct PlyRun {
    bool ok = false;
    std::string message;
    LasContents las;
    bool targetExists = false;
};

// Writes the bytes as a file, converts it and collects what can be seen afterwards. It uses EXPECT
// and not ASSERT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
PlyRun convertPly(const TempDir& d, const std::string& bytes, const std::string& name = "c.ply") {
    fs::path src = d / name;
    writeBytes(src, bytes);
    PlyRun r;
    fs::path out;
    r.ok = ply::convertToLas(src, &out, &r.message, {});
    fs::path target = ply::convertedTarget(src);
    r.targetExists = fs::exists(target);
    if (r.ok) {
        EXPECT_EQ(out, target);
        r.las = readBackLas(out);
    }
    // Checked after success and failure alike: a conversion must not leave its temporary file
    // beside the target.
    EXPECT_FALSE(fs::exists(tolm::withSuffix(target, ".tmp")));
    return r;
}

// Three floats, so a binary record with nothing else takes 12 bytes. The tests append further
// property lines directly after it, which then belong to the same element.
const char* kXyzFloat = "property float x\nproperty float y\nproperty float z\n";

}  // namespace

TEST(PlyHeader, MagicFormatAndEndLines) {
    struct Case {
        const char* text;
        const char* error;  // empty: readable
    } cases[] = {
        {"PLY\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty float x\r\nend_header\r\n", ""},
        {"ply \nformat ascii 1.0\nend_header\n", ""},  // PDAL writes a blank after the magic
        {"", "empty file"},
        {"plyx\nformat ascii 1.0\nend_header\n", "not a PLY file (missing the ply magic)"},
        {"ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown PLY format 'binary_middle_endian'"},
        {"ply\nelement vertex 3\nend_header\n", "PLY header has no format line"},
        {"ply\nformat ascii 1.0\nelement vertex 3\n", "PLY header has no end_header"},
        {"ply\nformat ascii 1.0\nelement vertex many\nend_header\n", "bad PLY element count 'many'"},
    };
    TempDir d;
    for (const Case& c : cases) {
        writeBytes(d / "h.ply", c.text);
        // Binary mode keeps line ends and any data bytes as they are in the file, which the CR LF
        // case depends on.
        std::FILE* f = std::fopen((d / "h.ply").c_str(), "rb");
        ply::Header h;
        std::string err;
        bool ok = ply::readHeader(f, h, &err);
        std::fclose(f);
        // An empty expected error means that the header must be readable, even with no elements at
        // all, as in the second case.
        EXPECT_EQ(ok, *c.error == 0) << c.text;
        if (*c.error) {
            EXPECT_EQ(err, c.error) << c.text;
        }
    }
}

// Element and property names are compared in lower case, type words in any case, and comment and
// obj_info lines are passed over. A property line before the first element belongs to nothing and
// must neither fail nor turn up in the vertex element.
TEST(PlyHeader, ElementsPropertiesAndTypes) {
    TempDir d;
    writeBytes(d / "h.ply",
               "ply\nformat binary_big_endian 1.0\ncomment x\nobj_info y\nproperty float ignored\n"
               "element Vertex 4\nproperty FLOAT32 X\nproperty uint8 red\nproperty list uchar int idx\n"
               "element face 2\nproperty list uint8 uint vertex_indices\nend_header\n");
    std::FILE* f = std::fopen((d / "h.ply").c_str(), "rb");
    ply::Header h;
    // The error pointer may be null when the caller does not want the text.
    ASSERT_TRUE(ply::readHeader(f, h, nullptr));
    std::fclose(f);
    EXPECT_FALSE(h.ascii);
    EXPECT_TRUE(h.bigEndian);
    // ASSERT, because the lines below index into the vector and would read past its end if
    // elements were missing.
    ASSERT_EQ(h.elements.size(), 2u);
    const ply::Element& v = h.elements[0];
    EXPECT_EQ(v.name, "vertex");
    EXPECT_EQ(v.count, 4u);
    ASSERT_EQ(v.properties.size(), 3u);
    EXPECT_EQ(v.properties[0].name, "x");
    EXPECT_EQ(v.properties[0].type, ply::kFloat32);
    EXPECT_TRUE(v.properties[2].list);
    EXPECT_EQ(v.properties[2].countType, ply::kUInt8);
    EXPECT_EQ(v.properties[2].type, ply::kInt32);
    // A list adds just its count here, the size of a record whose list is empty: 4 for the float,
    // 1 for red, 1 for the uchar count. The true record may be longer, so this is a lower bound
    // for elements with lists.
    EXPECT_EQ(ply::recordSize(v), 4u + 1u + 1u);
    EXPECT_EQ(ply::findElement(h, "face"), 1);

    struct T {
        const char* word;
        // The expected numbers pin the type codes themselves, with both spellings of a type
        // sharing one code. An unknown word such as half gets code 8 and size 0.
        int code, size;
    } types[] = {{"char", 0, 1},    {"int8", 0, 1},   {"uchar", 1, 1},  {"uint8", 1, 1},   {"short", 2, 2},
                 {"int16", 2, 2},   {"ushort", 3, 2}, {"uint16", 3, 2}, {"int", 4, 4},     {"int32", 4, 4},
                 {"uint", 5, 4},    {"uint32", 5, 4}, {"float", 6, 4},  {"float32", 6, 4}, {"double", 7, 8},
                 {"float64", 7, 8}, {"half", 8, 0}};
    for (const T& t : types) {
        EXPECT_EQ(ply::typeOf(t.word), t.code) << t.word;
        EXPECT_EQ(ply::typeSize(t.code), t.size) << t.word;
    }
}

// The values are packed without padding, so each read starts at the sum of the sizes before it: 0,
// 1, 2, 4, 6, 10, 14 and 18. Several of these are unaligned for their type, as they can be in a
// real file.
TEST(PlyValues, ScalarsInBothByteOrders) {
    for (bool big : {false, true}) {
        PlyBytes b;
        b.big = big;
        b.put<int8_t>(-5).put<uint8_t>(250).put<int16_t>(-1234).put<uint16_t>(60000);
        b.put<int32_t>(-70000).put<uint32_t>(4000000000u).put<float>(1.5f).put<double>(-2.25);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b.s.data());
        EXPECT_EQ(ply::readScalar(p, ply::kInt8, big), -5);
        EXPECT_EQ(ply::readScalar(p + 1, ply::kUInt8, big), 250);
        EXPECT_EQ(ply::readScalar(p + 2, ply::kInt16, big), -1234);
        EXPECT_EQ(ply::readScalar(p + 4, ply::kUInt16, big), 60000);
        EXPECT_EQ(ply::readScalar(p + 6, ply::kInt32, big), -70000);
        // Above the int32_t maximum of 2147483647, so reading it as signed would give a negative
        // number.
        EXPECT_EQ(ply::readScalar(p + 10, ply::kUInt32, big), 4000000000.0);
        EXPECT_EQ(ply::readScalar(p + 14, ply::kFloat32, big), 1.5);
        EXPECT_EQ(ply::readScalar(p + 18, ply::kFloat64, big), -2.25);
    }
    // The bytes of 1.0f written out in big-endian order, which checks the reader without relying
    // on PlyBytes.
    const uint8_t one[4] = {0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(ply::readScalar(one, ply::kFloat32, true), 1.0);
    EXPECT_EQ(ply::readScalar(one, ply::kUnknownType, true), 0.0);
}

// The declared type sets the range: 8-bit values are rounded, floats are taken as fractions, wider
// integers are scaled down. So float 0.5 gives 127.5 and rounds to 128, and uint16 1000 gives 1000
// / 257 = 3.9, which rounds to 4. Results are clamped to 0..255, and NaN gives 0 because
// converting it to an integer would be undefined.
TEST(PlyValues, ColourAndIntensityScaledByTheirType) {
    struct Case {
        double v;
        int type;
        uint16_t byte;
    } cases[] = {
        {255, ply::kUInt8, 255},           {37.6, ply::kUInt8, 38},    {300, ply::kUInt8, 255},
        {1.0, ply::kFloat32, 255},         {0.5, ply::kFloat64, 128},  {-0.2, ply::kFloat32, 0},
        {1000, ply::kUInt16, 4},           {65535, ply::kUInt16, 255}, {-7, ply::kInt16, 0},
        {4294967295.0, ply::kUInt32, 255}, {NAN, ply::kFloat32, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ply::byteOfValue(c.v, c.type), c.byte) << c.v << " type " << c.type;
}

// The short colour names r, g, b and the name scalar_intensity must be recognised like the long
// ones. The blank line between the vertices is no vertex: it must not use up one of the three
// announced places or be reported as unreadable.
TEST(PlyConvert, AsciiPointsWithColourNamesAndIntensity) {
    TempDir d;
    PlyRun r =
        convertPly(d,
                   "ply\nformat ascii 1.0\nelement vertex 3\n"
                   "property double x\nproperty double y\nproperty double z\n"
                   "property uchar r\nproperty uchar g\nproperty uchar b\nproperty uchar scalar_intensity\n"
                   "end_header\n"
                   "1.5 -2 3 255 1 0 37\n\n4 5 6 10 20 30 0\n7 8 9 0 0 0 255\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    ASSERT_EQ(r.las.count, 3u);
    EXPECT_EQ(r.las.software, "NIRPO-PLY");
    // The offset is a whole number: x starts at 1.5 and gives 1, while y is already whole at -2.
    EXPECT_DOUBLE_EQ(r.las.offset[0], 1.0);
    EXPECT_DOUBLE_EQ(r.las.offset[1], -2.0);
    EXPECT_NEAR(r.las.points[0].x, 1.5, 1e-9);
    EXPECT_EQ(r.las.points[0].red, 65535);
    // Byte 1 becomes 257, the smallest step above black in the widened field.
    EXPECT_EQ(r.las.points[0].green, 257);
    EXPECT_EQ(r.las.points[0].intensity, 37 * 257);
    EXPECT_EQ(r.las.points[1].blue, 30 * 257);
    EXPECT_EQ(r.las.points[2].intensity, 65535);
    EXPECT_DOUBLE_EQ(r.las.max[2], 9.0);
}

TEST(PlyConvert, ColourNeedsAllThreeChannels) {
    TempDir d;
    PlyRun r = convertPly(d, std::string("ply\nformat ascii 1.0\nelement vertex 1\n") + kXyzFloat +
                                 "property uchar red\nend_header\n1 2 3 200\n");
    ASSERT_TRUE(r.ok) << r.message;
    // The file's lone red value is also 200, so the blue check below is the one that tells the
    // grey from a red that was merely kept.
    EXPECT_EQ(r.las.points[0].red, tolm::colourFrom8Bit(200));  // no colour: light grey
    EXPECT_EQ(r.las.points[0].blue, tolm::colourFrom8Bit(200));
}

// A float property does not say which range its values use, so the whole column decides the scale.
// In the third row 1000 alone could be a 12-bit value; the 65535 after it makes it 16-bit, and
// 1000 / 257 rounds to 4. In the last row the negative value shifts the range: -1024 is 1024 above
// -2048, and 1024 x 255 / 4095 = 63.8 rounds to 64. The first point therefore cannot be scaled
// before the later ones have been seen.
TEST(PlyConvert, FloatIntensityRangeComesFromTheValues) {
    struct Case {
        const char* values;
        uint16_t first;
    } cases[] = {
        {"0.4 1.0 0.0", 102 * 257},  // a fraction: x 255
        {"37.6 200 0", 38 * 257},    // 8-bit values
        {"1000 65535 0", 4 * 257},   // 16-bit values
        {"-1024 2047 0", 64 * 257},  // signed 12-bit
    };
    for (const Case& c : cases) {
        TempDir d;
        std::string text = std::string("ply\nformat ascii 1.0\nelement vertex 3\n") + kXyzFloat +
                           "property float intensity\nend_header\n";
        double v[3];
        std::sscanf(c.values, "%lf %lf %lf", &v[0], &v[1], &v[2]);
        // Every vertex sits at the origin, which is a valid point in a PLY file, so all three
        // still count towards the range.
        for (double x : v) text += "0 0 0 " + std::to_string(x) + "\n";
        PlyRun r = convertPly(d, text);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.las.points[0].intensity, c.first) << c.values;
    }
}

// A list inside the vertex element makes the records differ in length, so the colours after it
// have no fixed offset. The first record takes 16 + 1 + 8 + 6 = 31 bytes, the second 16 + 1 + 0 +
// 6 = 23; a reader that stepped by one fixed size would miss the second vertex.
TEST(PlyConvert, BinaryBothOrdersWithTypesAndAList) {
    for (bool big : {false, true}) {
        TempDir d;
        std::string header = std::string("ply\nformat ") +
                             (big ? "binary_big_endian" : "binary_little_endian") +
                             " 1.0\nelement vertex 2\nproperty double x\nproperty float y\nproperty int z\n"
                             "property list uchar int extra\nproperty ushort red\nproperty ushort green\n"
                             "property ushort blue\nelement face 1\nproperty list uchar uint vertex_indices\n"
                             "end_header\n";
        // The puts below must follow the header's property order exactly, since nothing in the
        // binary data marks where a value starts.
        PlyBytes b;
        b.big = big;
        b.put<double>(1.25).put<float>(2.5f).put<int32_t>(-3);
        b.put<uint8_t>(2).put<int32_t>(111).put<int32_t>(222);
        b.put<uint16_t>(65535).put<uint16_t>(1000).put<uint16_t>(0);
        // An empty list still has its count byte, which must be read before the colours.
        b.put<double>(4).put<float>(5).put<int32_t>(6).put<uint8_t>(0);
        b.put<uint16_t>(257).put<uint16_t>(514).put<uint16_t>(771);
        b.put<uint8_t>(3).put<uint32_t>(0).put<uint32_t>(1).put<uint32_t>(0);
        PlyRun r = convertPly(d, header + b.s);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "mesh file: its 2 vertices load as points");
        ASSERT_EQ(r.las.count, 2u);
        EXPECT_NEAR(r.las.points[0].x, 1.25, 1e-9);
        EXPECT_NEAR(r.las.points[0].y, 2.5, 1e-9);
        EXPECT_NEAR(r.las.points[0].z, -3, 1e-9);
        EXPECT_EQ(r.las.points[0].red, 65535);
        // Byte 4 widened is 1028, not the 1000 of the file: 16-bit colours also pass through 8
        // bits.
        EXPECT_EQ(r.las.points[0].green, 4 * 257);  // 16-bit colour scaled, not clamped
        EXPECT_EQ(r.las.points[1].red, 257);
        EXPECT_EQ(r.las.points[1].blue, 3 * 257);
        EXPECT_NEAR(r.las.points[1].z, 6, 1e-9);
    }
}

TEST(PlyConvert, MeshWithFacesAfterTheVertices) {
    TempDir d;
    std::string text = std::string("ply\nformat ascii 1.0\nelement vertex 8\n") + kXyzFloat +
                       "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    // The three bits of i are the x, y and z of a unit cube's corner: i = 5 gives 1 0 1.
    for (int i = 0; i < 8; ++i)
        text +=
            std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string(i >> 2) + "\n";
    text += "4 0 1 3 2\n4 4 5 7 6\n";
    PlyRun r = convertPly(d, text);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.las.count, 8u);
    EXPECT_EQ(r.message, "mesh file: its 8 vertices load as points");
}

// In a text file the leading element can be passed by counting its lines. In a binary file a
// list's length is known only after its count has been read, and the converter refuses this layout
// instead of searching for the vertices.
TEST(PlyConvert, FacesBeforeVerticesAsciiOnly) {
    std::string head = "element face 1\nproperty list uchar int vertex_indices\nelement vertex 2\n";
    TempDir d;
    PlyRun a =
        convertPly(d, "ply\nformat ascii 1.0\n" + head + kXyzFloat + "end_header\n3 0 1 0\n1 2 3\n4 5 6\n");
    ASSERT_TRUE(a.ok) << a.message;
    EXPECT_EQ(a.las.count, 2u);
    EXPECT_NEAR(a.las.points[0].x, 1, 1e-9);

    TempDir e;
    PlyBytes b;
    b.put<uint8_t>(3).put<int32_t>(0).put<int32_t>(1).put<int32_t>(0);
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}) b.put<float>(v);
    PlyRun r =
        convertPly(e, "ply\nformat binary_little_endian 1.0\n" + head + kXyzFloat + "end_header\n" + b.s);
    EXPECT_FALSE(r.ok);
    // The refusal names the layout, so the user can tell it from a damaged file.
    EXPECT_EQ(r.message, "unsupported PLY layout (a list element precedes the vertices)");
    EXPECT_FALSE(r.targetExists);
}

TEST(PlyConvert, UnreadableAsciiLineKeepsItsPlace) {
    // The dropped second vertex must not let the face line be read as a vertex.
    TempDir d;
    PlyRun r = convertPly(d, std::string("ply\nformat ascii 1.0\nelement vertex 3\n") + kXyzFloat +
                                 "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                                 "1 1 1\n2 x 2\n3 3 3\n3 0 1 2\n");
    ASSERT_TRUE(r.ok) << r.message;
    // Each vertex line uses up one of the three announced places whether it can be read or not.
    // Two points remain, while the mesh note below still gives the header's count of 3.
    ASSERT_EQ(r.las.count, 2u);
    EXPECT_NEAR(r.las.points[1].x, 3, 1e-9);
    EXPECT_EQ(
        r.message,
        "1 PLY vertex lines could not be read and were skipped; mesh file: its 3 vertices load as points");
}

// Covers failures found from the header or the file size and failures found while reading. Each
// must give its exact message and leave no target, because a partial LAS would later pass for a
// finished conversion.
TEST(PlyConvert, ShortAndOverpromisingFilesFail) {
    struct Case {
        // The count 18446744073709551615 is the largest uint64_t. Times 12 it wraps to 2^64 - 12,
        // and adding the header's length wraps again to a number smaller than the file, so a plain
        // size comparison would accept it. The ten-vertex binary case is the simple form: 120
        // bytes promised, 84 present.
        std::string text;
        const char* error;
    } cases[] = {
        {std::string("ply\nformat ascii 1.0\nelement vertex 10\n") + kXyzFloat + "end_header\n" +
             "1.000000 2.000000 3.000000\n" + "1.000000 2.000000 3.000000\n" +
             "1.000000 2.000000 3.000000\n" + "1.000000 2.000000 3.000000\n" +
             "1.000000 2.000000 3.000000\n" + "1.000000 2.000000 3.000000\n" + "1.000000 2.000000 3.000000\n",
         "PLY ended after 7 of 10 vertices"},
        {std::string("ply\nformat binary_little_endian 1.0\nelement vertex 10\n") + kXyzFloat +
             "end_header\n" + std::string(7 * 12, '\0'),
         "the PLY header promises more vertices than the file holds"},
        {std::string("ply\nformat binary_little_endian 1.0\nelement vertex 18446744073709551615\n") +
             kXyzFloat + "end_header\n" + std::string(64, '\0'),
         "the PLY header promises more vertices than the file holds"},
        {std::string(
             "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty half x\nproperty half y\n"
             "property half z\nend_header\n") +
             std::string(6, '\0'),
         "unsupported PLY property type 'half'"},
        {"ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nend_header\n1 2\n3 "
         "4\n",
         "the PLY vertex element has no x/y/z properties"},
        {"ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n",
         "the PLY file has no vertices"},
        {"ply\nformat ascii 1.0\nend_header\n", "the PLY file has no vertices"},
        {std::string("ply\nformat ascii 1.0\nelement vertex 2\n") + kXyzFloat +
             "end_header\n\x01\x02\x03 \xff\xfe\n" + "\x7f\x80\x81 \x90\x91 \x92\n",
         "no points read"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a target left by an earlier one cannot be mistaken for
        // this one's.
        TempDir d;
        PlyRun r = convertPly(d, c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.error);
        EXPECT_FALSE(r.targetExists);
    }
}

TEST(PlyConvert, NonFiniteVerticesAreLeftOutAndCounted) {
    TempDir d;
    PlyBytes b;
    // The second vertex has NaN for x and the third infinity for y: one bad coordinate is enough
    // to drop the whole vertex.
    for (float v : {1.f, 2.f, 3.f, NAN, 0.f, 0.f, 4.f, INFINITY, 6.f, 7.f, 8.f, 9.f}) b.put<float>(v);
    PlyRun r = convertPly(d, std::string("ply\nformat binary_little_endian 1.0\nelement vertex 4\n") +
                                 kXyzFloat + "end_header\n" + b.s);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.las.count, 2u);
    // rfind with position 0 can match at the start only, so this tests the beginning of the note
    // and leaves the rest free.
    EXPECT_EQ(r.message.rfind("2 points were left out", 0), 0u) << r.message;
}

TEST(PlyConvert, FreshConversionIsReusedWithItsNote) {
    TempDir d;
    // The face element is declared with no faces, so the file does not count as a mesh and gives
    // no note.
    std::string text = std::string("ply\nformat ascii 1.0\nelement vertex 1\n") + kXyzFloat +
                       "element face 0\nproperty list uchar int v\nend_header\n1 2 3\n";
    PlyRun first = convertPly(d, text);
    ASSERT_TRUE(first.ok);
    fs::path target = ply::convertedTarget(d / "c.ply");
    EXPECT_EQ(target, d / "c.ply.octree/c.ply.las");
    setAge(d / "c.ply", -100);
    // The text is no valid LAS, so finding it unchanged afterwards proves that the converter did
    // not write the target again.
    writeBytes(target, "kept");  // a fresh target is not converted again
    fs::path out;
    // Starts non-empty to show that reuse clears the caller's text instead of leaving an old one
    // standing.
    std::string note = "x";
    ASSERT_TRUE(ply::convertToLas(d / "c.ply", &out, &note, {}));
    EXPECT_EQ(readBytes(target), "kept");
    EXPECT_EQ(note, "");
    // The target now holds four bytes of text, so the count must come from the PLY file itself. A
    // file that cannot be opened counts as 0.
    EXPECT_EQ(ply::countPoints(d / "c.ply"), 1u);
    EXPECT_EQ(ply::countPoints(d / "missing.ply"), 0u);
}

TEST(PlyConvert, ProgressIsAFractionWithTheStageText) {
    TempDir d;
    PlyBytes b;
    // Enough vertices to make progress worth reporting; the remainder keeps the coordinates
    // between 0 and 999.
    for (int i = 0; i < 70000 * 3; ++i) b.put<float>(static_cast<float>(i % 1000));
    writeBytes(d / "p.ply", std::string("ply\nformat binary_little_endian 1.0\nelement vertex 70000\n") +
                                kXyzFloat + "end_header\n" + b.s);
    std::vector<float> seen;
    fs::path out;
    ASSERT_TRUE(ply::convertToLas(d / "p.ply", &out, nullptr, [&](float f, const char* stage) {
        EXPECT_STREQ(stage, "Reading PLY vertices");
        seen.push_back(f);
    }));
    // Must come before back(), which is undefined on an empty vector.
    ASSERT_FALSE(seen.empty());
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    // Progress may repeat a value but must not go backwards.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(PlyRealFiles, ConvertWithTheirHeaderCountsOrFailClearly) {
    struct Case {
        const char* file;
        uint32_t count;       // 0: the conversion fails
        const char* message;  // the note or the failure
    } cases[] = {
        {"ply/happly_platonic_shelf_ascii.ply", 50, "mesh file: its 50 vertices load as points"},
        {"ply/happly_platonic_shelf_big_endian.ply", 50, "mesh file: its 50 vertices load as points"},
        {"ply/open3d_test_sample_custom.ply", 7, ""},
        {"ply/open3d_test_sample_wrong_format.ply", 2, ""},
        {"ply/pdal_simple_binary.ply", 3, ""},
        {"ply/pdal_simple_text.ply", 3, ""},
        {"ply/pdal_text_extradim.ply", 1, ""},
        {"ply/pdal_unsized_dims.ply", 0, "the PLY vertex element has no x/y/z properties"},
        {"ply/trimesh_cycloidal.ply", 21384, "mesh file: its 21384 vertices load as points"},
        {"ply/trimesh_ply_empty_header.ply", 0, "the PLY file has no vertices"},
        {"ply/trimesh_points_ascii.ply", 5, ""},
        {"ply/trimesh_points_ascii_with_lists.ply", 5, ""},
        {"ply/trimesh_points_emptyface.ply", 1024, ""},
    };
    for (const Case& c : cases) {
        TempDir d;
        fs::path src = copyInto(d, testData(c.file));
        fs::path out;
        std::string msg;
        bool ok = ply::convertToLas(src, &out, &msg, {});
        EXPECT_EQ(ok, c.count > 0) << c.file << ": " << msg;
        EXPECT_EQ(msg, c.message) << c.file;
        if (!ok) continue;
        LasContents las = readBackLas(out);
        EXPECT_TRUE(las.ok) << c.file;
        EXPECT_EQ(las.count, c.count) << c.file;
        // Equal to the LAS count because none of these files loses a vertex; countPoints works on
        // the source and does not know of vertices dropped later.
        EXPECT_EQ(ply::countPoints(src), c.count) << c.file;
    }
}

// Both files hold the same shelf, so a byte-order mistake shows up as a difference between them
// without any listed coordinates. Their names differ, which keeps the two targets apart in the one
// folder.
TEST(PlyRealFiles, BigEndianTwinMatchesTheAsciiFile) {
    TempDir d;
    fs::path a = copyInto(d, testData("ply/happly_platonic_shelf_ascii.ply"));
    fs::path b = copyInto(d, testData("ply/happly_platonic_shelf_big_endian.ply"));
    fs::path oa, ob;
    ASSERT_TRUE(ply::convertToLas(a, &oa, nullptr, {}));
    ASSERT_TRUE(ply::convertToLas(b, &ob, nullptr, {}));
    LasContents la = readBackLas(oa), lb = readBackLas(ob);
    ASSERT_EQ(la.points.size(), lb.points.size());
    for (size_t i = 0; i < la.points.size(); ++i) {
        // The LAS stores steps of 0.001, so a tolerance of 1e-6 asks for the same stored step and
        // not merely a near one.
        EXPECT_NEAR(la.points[i].x, lb.points[i].x, 1e-6);
        EXPECT_NEAR(la.points[i].z, lb.points[i].z, 1e-6);
    }
}
