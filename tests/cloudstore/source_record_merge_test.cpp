// Merges of clouds whose files differ write each point's own record widened to one point
// format that holds every source's fields, with the header records the sources hold alike and
// words for what they disagree on; reduced overviews merge with every point of their folders; a
// UTM cloud beside a local one merges exactly or asks for a coarser scale; the ReCap indexer's
// LAS copies the cloud's records. LASzip's header opens namespace std (through the record
// codec), so this file stays out of the unity batches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/export_points.h"
#include "cloudstore/merge_clouds.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/visible_las_writer.h"
#include "generated_las.h"
#include "record_fields.h"

namespace {

using cstest::Generated;
using cstest::Opened;
using cstest::Point;
using cstest::coordinate;

// Two opened clouds gathered into one, the second carried by move, and written.
struct Merged {
    tolm::RecordSaveOutcome outcome;
    std::string err, notKept;
    bool ok = false;
    tolm::LasFileFrame frame;
    std::vector<uint8_t> records;
};
Merged merge(Opened& a, Opened& b, const glm::dmat4& move, const std::string& out, bool laz = false,
             const double* scale = nullptr) {
    std::vector<tolm::MergeSource> sources(2);
    sources[0].cloud = std::make_shared<tolm::LoadedOctree>(a.cloud);
    sources[1].cloud = std::make_shared<tolm::LoadedOctree>(b.cloud);
    sources[1].sourceToSaved = move;
    tolm::LoadedOctree m;
    tolm::CloudFileSave how;
    how.compressed = laz;
    how.holdEdits = true;
    for (int k = 0; k < 3; ++k) how.scale[k] = scale ? scale[k] : 0.0;
    Merged r;
    EXPECT_TRUE(tolm::gatherMergedCloud(sources, m, nullptr, &how.sourceToSaved));
    r.ok = tolm::writeCloudFile(out, m, how, nullptr, {}, &r.err, &r.notKept, &r.outcome);
    if (r.ok) r.records = cstest::readRecords(out, &r.frame);
    return r;
}

// Source o's records at saved[first..]: every field kept, the coordinates within half the
// saved scale of where move puts them.
void expectKept(const Opened& o, const Generated& g, const Merged& m, size_t first, const glm::dmat4& move,
                int extra) {
    const tolm::LasFileFrame& f = m.frame;
    const size_t n = o.records.size() / o.length;
    for (size_t r = 0; r < n; ++r) {
        const uint8_t* a = o.records.data() + r * o.length;
        const uint8_t* b = m.records.data() + (first + r) * f.recordLength;
        Point pa, pb;
        cstest::decode(a, g.format, o.length, pa);
        cstest::decode(b, f.format, f.recordLength, pb);
        cstest::expectSameFields(pa, g.format, pb, f.format, extra);
        if (::testing::Test::HasFatalFailure()) FAIL() << "record " << r;
        const glm::dvec4 want = move * glm::dvec4(coordinate(a, 0, g), coordinate(a, 1, g), coordinate(a, 2, g), 1.0);
        for (int ax = 0; ax < 3; ++ax)
            ASSERT_LE(std::fabs(coordinate(b, ax, f) - want[ax]), 0.5 * f.scale[ax] * (1 + 1e-6)) << "record " << r;
    }
}

}  // namespace

TEST(SourceRecordMerge, FilesOfDifferentFormatsMergeIntoOneThatHoldsEveryField) {
    struct Case {
        Generated a, b;
        uint8_t format, minor;
        int extra;            // extra bytes kept
        size_t vlrs;          // header records kept
        const char* notKept;  // a part of the words for what was left out, "" for nothing
    };
    const Case cases[] = {
        {{2, 1, 0, 0.001, {0, 0, 0}}, {2, 2, 0, 0.001, {0, 0, 0}}, 3, 2, 0, 1, ""},
        {{2, 3, 27, 0.001, {0, 0, 0}}, {4, 6, 0, 0.0001, {0, 0, 0}}, 7, 4, 0, 1,
         "extra bytes (the sources' differ) and extended records and waveform data (the sources' differ)"},
        {{3, 4, 2, 0.001, {1000, 2000, 0}}, {4, 8, 2, 0.001, {0, 0, 0}}, 10, 4, 2, 1, "extended records"},
        {{4, 6, 4, 0.001, {0, 0, 0}, "crs of a"}, {4, 7, 4, 0.001, {0, 0, 0}, "crs of b"}, 7, 4, 4, 0,
         "header records the sources do not hold alike (nirpo-test 42)"},
    };
    const glm::dmat4 move = glm::translate(glm::dmat4(1.0), glm::dvec3(100.25, -7.5, 2.0));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(cstest::describe(c.a) + " with " + cstest::describe(c.b));
        Opened a, b;
        cstest::openGenerated(c.a, 800, 61 + index, a);
        cstest::openGenerated(c.b, 600, 71 + index, b);
        const bool laz = index++ == 1;
        const Merged m = merge(a, b, move, a.tmp.file(laz ? "merged.laz" : "merged.las"), laz);
        ASSERT_TRUE(m.ok) << m.err;
        const tolm::LasFileFrame& f = m.frame;
        EXPECT_EQ(f.format, c.format);
        EXPECT_EQ(f.versionMinor, c.minor);
        ASSERT_EQ(f.pointCount, 1400u);
        EXPECT_EQ(f.vlrs.size(), c.vlrs);
        EXPECT_EQ(f.scale[0], std::min(c.a.scale, c.b.scale));
        if (*c.notKept) EXPECT_NE(m.outcome.notKept.find(c.notKept), std::string::npos) << m.outcome.notKept;
        else EXPECT_TRUE(m.outcome.notKept.empty()) << m.outcome.notKept;
        EXPECT_NE(m.outcome.changes.find("written as LAS 1." + std::to_string(c.minor) + " point format " +
                                         std::to_string(c.format) + " from the sources' "),
                  std::string::npos)
            << m.outcome.changes;
        expectKept(a, c.a, m, 0, glm::dmat4(1.0), c.extra);
        expectKept(b, c.b, m, 800, move, c.extra);
    }
}

// Two clouds loaded as reduced overviews: the merge writes every record of both folders, the
// second moved; an edit on a loaded point of an overview refuses the merge.
TEST(SourceRecordMerge, ReducedOverviewsMergeWithEveryPointOfTheirFolders) {
    const Generated g = {4, 7, 4, 0.001, {0, 0, 0}};
    Opened a, b;
    cstest::openGenerated(g, 3000, 81, a, 700);
    cstest::openGenerated(g, 2000, 82, b, 500);
    ASSERT_LT(a.cloud.points.size(), 3000u);
    ASSERT_LT(b.cloud.points.size(), 2000u);
    const glm::dmat4 move = glm::translate(glm::dmat4(1.0), glm::dvec3(-30.5, 12.0, 0.125));
    const Merged m = merge(a, b, move, a.tmp.file("overviews.laz"), true);
    ASSERT_TRUE(m.ok) << m.err;
    ASSERT_EQ(m.frame.pointCount, 5000u);
    EXPECT_EQ(m.outcome.written, 5000u);
    EXPECT_TRUE(std::equal(a.records.begin(), a.records.end(), m.records.begin()));
    expectKept(b, g, m, 3000, move, 4);

    a.cloud.points[5].x = std::numeric_limits<float>::quiet_NaN();
    const Merged no = merge(a, b, move, a.tmp.file("no.las"));
    EXPECT_FALSE(no.ok);
    EXPECT_NE(no.err.find("reduced overview"), std::string::npos) << no.err;
    EXPECT_FALSE(std::filesystem::exists(a.tmp.file("no.las")));
}

// A UTM cloud (1 cm) and a local one merged as they are, in both orders: at a shared scale
// every coordinate is its source's; a local cloud at 1 mm makes the pair outspread the scale,
// and the merge counts the points and offers 2 mm, at which the UTM points stay exact and the
// local ones land within half of it.
TEST(SourceRecordMerge, UtmCloudBesideALocalOneMergesExactlyOrAsksForACoarserScale) {
    const Generated utm = {2, 1, 0, 0.01, {500000, 5700000, 0}};
    for (const double localScale : {0.01, 0.001}) {
        const Generated local = {2, 1, 0, localScale, {0, 0, 0}};
        for (const bool utmFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(localScale) + (utmFirst ? " UTM first" : " local first"));
            Opened u, l;
            cstest::openGenerated(utm, 700, 91, u);
            cstest::openGenerated(local, 500, 92, l);
            Opened& first = utmFirst ? u : l;
            Opened& second = utmFirst ? l : u;
            const std::string out = first.tmp.file("site.las");
            Merged m = merge(first, second, glm::dmat4(1.0), out);
            if (localScale < 0.01) {
                ASSERT_FALSE(m.ok);
                EXPECT_FALSE(std::filesystem::exists(out));
                EXPECT_NE(m.err.find(" points lie beyond what a LAS file holds at the scale 0.001: nothing was "
                                     "written; saved at scale 0.002 they are kept"),
                          std::string::npos)
                    << m.err;
                const double* s = m.outcome.scaleWould;
                EXPECT_EQ(s[1], 0.002);                         // 5.7e6 m of northing outspread 1 mm
                EXPECT_EQ(s[0], 0.001) << "the easting fits";  // 5e5 m do not
                EXPECT_EQ(s[2], 0.001);
                const double scale[3] = {s[0], s[1], s[2]};
                m = merge(first, second, glm::dmat4(1.0), out, false, scale);
            }
            ASSERT_TRUE(m.ok) << m.err;
            const Generated& g1 = utmFirst ? utm : local;
            const Generated& g2 = utmFirst ? local : utm;
            expectKept(first, g1, m, 0, glm::dmat4(1.0), 0);
            expectKept(second, g2, m, first.records.size() / first.length, glm::dmat4(1.0), 0);
            // The UTM points exactly: on the saved grid wherever the scale is.
            const size_t at = utmFirst ? 0 : l.records.size() / l.length;
            for (size_t r = 0; r < 700; ++r)
                for (int ax = 0; ax < 3; ++ax) {
                    const double want = coordinate(u.records.data() + r * u.length, ax, utm);
                    const double got = coordinate(m.records.data() + (at + r) * m.frame.recordLength, ax, m.frame);
                    ASSERT_NEAR(got, want, 1e-6) << r;
                }
        }
    }
}

// The ReCap indexer's LAS of a cloud with crop-hidden points: every record of the source, the
// hidden ones back, in the frame asked (here its shift put in).
TEST(SourceRecordMerge, RecapIndexerLasCopiesTheCloudsRecords) {
    const Generated g = {4, 6, 3, 0.001, {500000, 5700000, 10}};
    Opened o;
    cstest::openGenerated(g, 900, 95, o);
    std::vector<uint32_t> idx;
    std::vector<float> pos;
    for (uint32_t i = 0; i < 900; i += 4) {
        tolm::OctreePoint& p = o.cloud.points[i];
        idx.push_back(i);
        pos.insert(pos.end(), {p.x, p.y, p.z});
        p.x = p.y = p.z = std::numeric_limits<float>::quiet_NaN();
    }
    tolm::CloudFileSave how;
    glm::dmat4 shifted(1.0);
    shifted[3] = glm::dvec4(-500000.0, -5700000.0, 0.0, 1.0);
    how.sourceToSaved = {shifted};
    std::string err;
    const std::string out = o.tmp.file("scan_source.las");
    ASSERT_TRUE(tolm::writeSourceLas(out, o.cloud, {{&idx, &pos}}, nullptr, how, &err)) << err;
    EXPECT_TRUE(std::isnan(o.cloud.points[0].x));  // hidden again
    tolm::LasFileFrame f;
    const std::vector<uint8_t> saved = cstest::readRecords(out, &f);
    ASSERT_EQ(f.pointCount, 900u);
    for (size_t r = 0; r < 900; ++r) {
        const uint8_t* a = o.records.data() + r * o.length;
        const uint8_t* b = saved.data() + r * o.length;
        ASSERT_TRUE(std::equal(a + 12, a + o.length, b + 12)) << r;
        for (int ax = 0; ax < 3; ++ax)
            ASSERT_NEAR(coordinate(b, ax, f), coordinate(a, ax, g) + shifted[3][ax], 1e-6) << r;
    }
}

// Every pair of point formats 0-10 (each in its version), one of them moved: the merge writes
// the format that holds both and every field of each record. NIRPO_SWEEP_SEED runs it on other
// seeds.
TEST(SourceRecordMerge, EveryPairOfPointFormatsMergesKeepingEveryField) {
    const char* env = std::getenv("NIRPO_SWEEP_SEED");
    const uint64_t base = env ? std::strtoull(env, nullptr, 10) : 0;
    auto minorOf = [](uint8_t f) { return uint8_t(f >= 6 ? 4 : f >= 4 ? 3 : 2); };
    const glm::dmat4 move = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(12.5, -3.0, 0.5)),
                                        glm::radians(10.0), glm::dvec3(0, 0, 1));
    for (uint8_t fa = 0; fa <= 10; ++fa)
        for (uint8_t fb = fa; fb <= 10; ++fb) {
            const Generated a = {minorOf(fa), fa, 3, 0.001, {10, 20, 0}}, b = {minorOf(fb), fb, 3, 0.0005, {0, 0, 0}};
            SCOPED_TRACE(cstest::describe(a) + " with " + cstest::describe(b));
            Opened oa, ob;
            cstest::openGenerated(a, 60, base + 100 * fa + fb, oa);
            cstest::openGenerated(b, 40, base + 100 * fb + fa + 7, ob);
            const Merged m = merge(oa, ob, move, oa.tmp.file("pair.las"));
            ASSERT_TRUE(m.ok) << m.err;
            const tolm::LasPointLayout both[2] = {{fa, a.minor}, {fb, b.minor}};
            const tolm::LasPointLayout want = tolm::lasLayoutHolding(both, 2, false, false);
            ASSERT_EQ(m.frame.format, want.format);
            ASSERT_EQ(m.frame.versionMinor, want.versionMinor);
            ASSERT_EQ(m.frame.pointCount, 100u);
            EXPECT_EQ(m.frame.scale[0], 0.0005);
            expectKept(oa, a, m, 0, glm::dmat4(1.0), 3);
            expectKept(ob, b, m, 60, move, 3);
        }
}
