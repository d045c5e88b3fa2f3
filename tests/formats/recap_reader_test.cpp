// The ReCap reader on scans built here byte by byte, in variants the built-in writer never
// makes, and on broken ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "formats/recap_reader.h"
#include "las_readback.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// fxRecord gives each offset 18 bits of a shared key and does not mask it, so a value above 262143
// mm would spill into the next axis.
struct FxPoint {
    uint32_t ox, oy, oz;  // millimetres from the page's cell minimum
    uint8_t cls, intensity, r, g, b;
};

// cellMin and cellSize are in metres while the points' offsets are in millimetres. Any nonzero
// layout puts one block of tree bytes ahead of all records. Layout 0 puts 4 bytes ahead of each
// record, so a point takes 20 bytes and treeEntries has no effect.
struct FxPage {
    double cellMin[3] = {0, 0, 0};
    double cellSize = 10.0;
    uint32_t layout = 1;
    uint32_t treeEntries = 1;  // tree bytes before the records (layout 1)
    std::vector<FxPoint> points;
};

// The defaults build a well-formed scan once pages are added. The two Extra fields change only the
// sizes declared in the section table, never the bytes stored, so the table and the contents can
// be made to disagree.
struct FxScan {
    char magic[6] = "ADOCT";
    uint32_t version = 3;
    double translation[3] = {100, 200, 300};
    double rotation[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    uint8_t colour = 1;
    std::vector<FxPage> pages;
    bool payloadFirst = false;    // payload section before the node table
    bool structured = false;      // an extra type-6 section
    uint32_t sectionCount = 0;    // 0: the real count
    int64_t nodeTableExtra = 0;   // bytes added to the node table's declared size
    int64_t payloadExtra = 0;     // bytes added to the payload's declared size
    size_t cutAt = 0;             // file cut to this size when not 0
};

// The type of v decides how many bytes are written, which is why callers cast counts to uint32_t
// or uint64_t. The copy goes through memcpy because several offsets, such as 297 and 309, are not
// aligned. The string must already reach at + sizeof v.
template <class T>
void fxPut(std::string& s, size_t at, T v) {
    std::memcpy(&s[at], &v, sizeof v);
}

// A record is 16 bytes: the 8-byte key, intensity, then blue, green and red in that order, and 4
// bytes left zero. The key holds x from bit 0, y from bit 18, z from bit 36 and the class from bit
// 54.
std::string fxRecord(const FxPoint& p) {
    std::string r(16, '\0');
    const uint64_t key = uint64_t(p.ox) | (uint64_t(p.oy) << 18) | (uint64_t(p.oz) << 36) | (uint64_t(p.cls) << 54);
    fxPut(r, 0, key);
    r[8] = char(p.intensity);
    r[9] = char(p.b);
    r[10] = char(p.g);
    r[11] = char(p.r);
    return r;
}

// Pages are serialised first, because each node entry needs the byte size of its finished page and
// the section table needs the sizes of both sections. Pages follow one another in the payload in
// the order of their entries.
std::string fxBuild(const FxScan& s) {
    std::string nodes(8, '\0'), payload;
    for (const FxPage& pg : s.pages) {
        std::string page;
        if (pg.layout) {
            // The filler is nonzero, so a reader that took tree bytes for records would get wrong
            // points rather than zeros.
            page.assign(4 * pg.treeEntries, '\x11');
            for (const FxPoint& p : pg.points) page += fxRecord(p);
        } else {
            for (const FxPoint& p : pg.points) page += std::string(4, '\0') + fxRecord(p);
        }
        std::string e(368, '\0');
        for (int a = 0; a < 3; ++a) fxPut(e, 8 * a, pg.cellMin[a]);
        fxPut(e, 24, pg.cellMin[0] + pg.cellSize);
        fxPut(e, 100, uint32_t(pg.points.size()));
        fxPut(e, 104, uint32_t(page.size()));
        fxPut(e, 108, pg.layout);
        nodes += e;
        payload += page;
    }
    std::string f(512, '\0');
    // Five bytes are copied, without the terminator, so changing magic[4] is enough to spoil the
    // signature.
    std::memcpy(&f[0], s.magic, 5);
    fxPut(f, 8, s.version);
    for (int a = 0; a < 3; ++a) {
        fxPut(f, 16 + 8 * a, s.translation[a]);
        fxPut(f, 40 + 8 * a, s.rotation[a]);
        fxPut(f, 64 + 8 * a, s.scale[a]);
    }
    // The header's point count is a fixed 1000 whatever the pages hold, which lets a test tell a
    // count read from the header from one made by counting records.
    fxPut(f, 216, uint32_t(1000));
    f[224] = char(s.colour);
    struct Sec {
        uint64_t type;
        std::string bytes;
        int64_t extra;
    };
    // Each section carries its own size change, so swapping the order for payloadFirst keeps the
    // change with the right section.
    std::vector<Sec> secs = {{3, nodes, s.nodeTableExtra}, {11, payload, s.payloadExtra}};
    if (s.payloadFirst) std::swap(secs[0], secs[1]);
    if (s.structured) secs.push_back({6, std::string(64, '\0'), 0});
    fxPut(f, 297, s.sectionCount ? s.sectionCount : uint32_t(secs.size()));
    for (size_t k = 0; k < secs.size(); ++k) {
        // The offset is the file size before the section is appended, so this must run before the
        // bytes are added below. Descriptors are 24 bytes each, and three of them end at byte 381,
        // inside the 512-byte header.
        fxPut(f, 309 + 24 * k, uint64_t(f.size()));
        fxPut(f, 317 + 24 * k, uint64_t(int64_t(secs[k].bytes.size()) + secs[k].extra));
        fxPut(f, 325 + 24 * k, secs[k].type);
        f += secs[k].bytes;
    }
    if (s.cutAt) f.resize(s.cutAt);
    return f;
}

// The node table takes 8 + 2 * 368 = 744 bytes. The pages take 5 * 4 + 3 * 16 = 68 and 2 * 20 = 40
// bytes, so the whole file is 512 + 744 + 108 = 1364 bytes. The size changes in the broken cases
// rely on these numbers.
FxScan fxGood() {
    FxScan s;
    FxPage a;
    a.cellMin[0] = 10;
    a.cellMin[1] = 20;
    a.cellMin[2] = 30;
    a.points = {{1000, 2000, 3000, 6, 50, 1, 2, 3}, {0, 0, 0, 2, 60, 4, 5, 6}, {9000, 9000, 9000, 1, 70, 7, 8, 9}};
    a.treeEntries = 5;  // more tree bytes than the records need: only the last 48 bytes count
    FxPage b;
    b.layout = 0;
    b.points = {{500, 0, 0, 3, 80, 10, 11, 12}, {0, 500, 0, 3, 90, 13, 14, 15}};
    s.pages = {a, b};
    return s;
}

// The error text matters on success too: it then names scans that were left out. The LAS contents
// are filled only when ok is true.
struct FxResult {
    bool ok;
    std::string error;
    LasContents las;
};

FxResult fxConvert(const std::vector<std::pair<std::string, FxScan>>& scans, bool project = true) {
    TempDir d;
    fs::create_directories(d / "site Support");
    for (const auto& [name, s] : scans) writeBytes(d / "site Support" / name, fxBuild(s));
    // The conversion works with this placeholder text, so the scans are found through the folder
    // named after the project and not through the project file's contents.
    writeBytes(d / "site.rcp", "not read");
    fs::path out;
    FxResult r;
    const fs::path src = project ? d / "site.rcp" : d / "site Support" / scans[0].first;
    r.ok = recap::convertToLas(src, &out, &r.error, {});
    if (r.ok) r.las = readBackLas(out);
    return r;
}

}  // namespace

// Variants the writer never makes: sections in another order, rotation and scale, no colour,
// tree bytes beyond what the records need, a structured scan beside a good one.
TEST(RecapReader, VariantsOfTheLayout) {
    {
        SCOPED_TRACE("sections reordered, extra tree bytes, a 20-byte layout page");
        FxScan s = fxGood();
        s.payloadFirst = true;
        const FxResult r = fxConvert({{"a.rcs", s}});
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.las.points.size(), 5u);
        EXPECT_NEAR(r.las.points[0].x, 111.0, 1e-9);  // 100 + 10 + 1 m
        EXPECT_NEAR(r.las.points[0].y, 222.0, 1e-9);
        EXPECT_NEAR(r.las.points[0].z, 333.0, 1e-9);
        EXPECT_EQ(r.las.points[0].classification, 6);
        // An 8-bit value times 257 fills the 16-bit LAS range exactly: 0 stays 0 and 255 becomes
        // 65535.
        EXPECT_EQ(r.las.points[0].intensity, 50 * 257);
        EXPECT_EQ(r.las.points[0].red, 1 * 257);
        EXPECT_EQ(r.las.points[0].blue, 3 * 257);
        EXPECT_NEAR(r.las.points[3].x, 100.5, 1e-9);  // second page, cell minimum 0
        EXPECT_EQ(r.las.points[4].green, 14 * 257);
        EXPECT_NEAR(r.las.offset[0], 111.0, 1e-9);  // the first point, floored to a millimetre
    }
    {
        SCOPED_TRACE("rotation and scale, no colour");
        FxScan s = fxGood();
        s.rotation[2] = M_PI / 2;  // about z: (x, y) -> (-y, x)
        s.scale[0] = s.scale[1] = s.scale[2] = 2.0;
        s.colour = 0;
        const FxResult r = fxConvert({{"a.rcs", s}});
        ASSERT_TRUE(r.ok) << r.error;
        // The first point is (11, 22, 33) m before placement. Doubled and turned it is (-44, 22,
        // 66), and adding the translation last gives (56, 222, 366).
        EXPECT_NEAR(r.las.points[0].x, 100 - 2 * 22.0, 1e-6);
        EXPECT_NEAR(r.las.points[0].y, 200 + 2 * 11.0, 1e-6);
        EXPECT_NEAR(r.las.points[0].z, 300 + 2 * 33.0, 1e-6);
        // With the colour flag off, the colour bytes still present in the records are ignored and
        // red becomes 200 * 257.
        for (const LasPoint& p : r.las.points) EXPECT_EQ(p.red, 51400);
    }
    {
        SCOPED_TRACE("a structured scan beside a good one");
        FxScan bad = fxGood();
        bad.structured = true;
        const FxResult r = fxConvert({{"b.rcs", bad}, {"A.rcs", fxGood()}});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.las.points.size(), 5u);
        EXPECT_EQ(r.error,
                  "b.rcs: structured scan (spherical encoding) -- unify or export the project in ReCap Pro first.");
    }
}

// Broken scans: the reasons the reader gives, and no LAS.
TEST(RecapReader, BrokenScans) {
    // Every case starts from a fresh good scan and changes one thing, so the message can only come
    // from that change.
    auto with = [](auto change) {
        FxScan s = fxGood();
        change(s);
        return s;
    };
    // The declared sizes are chosen to reach the intended check. One extra node table byte makes
    // 745, which is still inside the file but no longer 8 plus a multiple of 368. A payload
    // declared 4 bytes short says 104 while the pages add up to 108. The cut at 600 ends inside
    // the node table.
    struct Case {
        const char* what;
        FxScan scan;
        std::string message;
    } cases[] = {
        {"magic", with([](FxScan& s) { s.magic[4] = 'X'; }), "a.rcs: not a ReCap scan (no ADOCT magic)"},
        {"version", with([](FxScan& s) { s.version = 2; }), "a.rcs: unsupported RCS version 2"},
        {"section count", with([](FxScan& s) { s.sectionCount = 9; }), "a.rcs: unrecognised section table."},
        {"node table size", with([](FxScan& s) { s.nodeTableExtra = 1; }), "a.rcs: unexpected node table size."},
        {"page sizes", with([](FxScan& s) { s.payloadExtra = -4; }),
         "a.rcs: page sizes do not add up (unknown layout variant)."},
        {"truncated", with([](FxScan& s) { s.cutAt = 600; }), "a.rcs: corrupt section table."},
        {"too small", with([](FxScan& s) { s.cutAt = 100; }), "a.rcs: too small to be an RCS scan"},
        {"offsets outside the cell", with([](FxScan& s) { s.pages[0].points[0].ox = 20000; }),
         "a.rcs: quantisation outside the cell (unknown variant)"},
        {"placement not a number", with([](FxScan& s) { s.translation[1] = NAN; }),
         "a.rcs: its placement in the header is not a number."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FxResult r = fxConvert({{"a.rcs", c.scan}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.message);
    }
    // A section reaching past the end of the file.
    FxScan s = fxGood();
    // The payload is the last section, so a single extra byte puts its declared end at 1365 in a
    // file of 1364 bytes.
    s.payloadExtra = 1;
    EXPECT_EQ(fxConvert({{"a.rcs", s}}).error, "a.rcs: corrupt section table.");

    TempDir d;
    writeBytes(d / "lone.rcp", "x");
    fs::path out;
    std::string err;
    EXPECT_FALSE(recap::convertToLas(d / "lone.rcp", &out, &err, {}));
    EXPECT_EQ(err, "no .rcs scans found in \"lone Support\" next to the project");
    EXPECT_FALSE(fs::exists(d / "lone.recap.octree" / "lone.recap.las"));
}

// A LAS made from the scans of a project is made again when a scan is added or removed,
// though every scan is older than it.
TEST(RecapReader, AddedScanConvertsAgain) {
    TempDir d;
    fs::create_directories(d / "site Support");
    writeBytes(d / "site Support" / "a.rcs", fxBuild(fxGood()));
    setAge(d / "site Support" / "a.rcs", -100);
    writeBytes(d / "site.rcp", "x");
    fs::path out;
    std::string err;
    ASSERT_TRUE(recap::convertToLas(d / "site.rcp", &out, &err, {})) << err;
    EXPECT_EQ(readBackLas(out).points.size(), 5u);
    writeBytes(d / "site Support" / "b.rcs", fxBuild(fxGood()));
    // The new scan is dated back as well, so comparing file times alone would not show that the
    // LAS is out of date.
    setAge(d / "site Support" / "b.rcs", -100);
    ASSERT_TRUE(recap::convertToLas(d / "site.rcp", &out, &err, {})) << err;
    EXPECT_EQ(readBackLas(out).points.size(), 10u);
    // Two scans declaring 1000 points each give 2000, although only ten records are stored: the
    // count comes from the headers.
    EXPECT_EQ(recap::countPoints(d / "site.rcp"), 2000u);
    fs::remove(d / "site Support" / "b.rcs");
    ASSERT_TRUE(recap::convertToLas(d / "site.rcp", &out, &err, {})) << err;
    EXPECT_EQ(readBackLas(out).points.size(), 5u);
}
