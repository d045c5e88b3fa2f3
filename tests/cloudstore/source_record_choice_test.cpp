// What a save cannot write as the source held it is refused with the count and the nearest
// right choice, and that choice keeps every field: moved points beyond the scale (a coarser
// one), a moved coarse cloud (a finer one), colours painted on a format without colour (the
// nearest format with colour). A merge of files that differ in version or point format writes
// each record widened to one format that holds them all, with the header records they agree
// on, and a merge of reduced overviews takes every point of each folder. LASzip's header opens
// namespace std (through the record codec), so this file stays out of the unity batches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"
#include "cloudstore/merge_clouds.h"
#include "cloudstore/source_record_layout.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/visible_las_writer.h"
#include "generated_las.h"
#include "record_fields.h"

namespace {

using cstest::Generated;
using cstest::Opened;
using cstest::Point;
using cstest::coordinate;
using cstest::decode;
using cstest::expectSameFields;
using tolm::lasGet;

tolm::RecordSaveResult save(const std::string& out, const tolm::LoadedOctree& c, const tolm::RecordSave& in,
                            tolm::RecordSaveOutcome& res, std::string& err) {
    res = tolm::RecordSaveOutcome{};
    return tolm::saveSourceRecords(out, c, in, &res, &err);
}

}  // namespace

TEST(SourceRecordChoice, ScaleStepsAndTheirWords) {
    struct Case {
        double scale, reach, want;
    };
    for (const Case& c : {Case{0.001, 2.85e6, 0.002}, Case{0.001, 1e6, 0.002}, Case{1, 2.9e9, 2}, Case{0.01, 3e7, 0.02},
                          Case{0.001, 5e6, 0.005}, Case{0.00025, 1e6, 0.0005}, Case{1, 1e22, 0}})
        EXPECT_EQ(tolm::coarserScaleHolding(c.scale, c.reach), c.want) << c.scale << " " << c.reach;
    EXPECT_EQ(tolm::scaleText(0.002), "0.002");
    EXPECT_EQ(tolm::scaleText(2), "2");
}

// A scale-1 cloud of coordinates near ±2.1e9 turned 45 degrees: its points no longer fit the
// scale; the save writes nothing, counts them and offers the next coarser scale, which keeps
// every other byte and each point within half of it.
TEST(SourceRecordChoice, MovedPointsBeyondTheScaleAskForACoarserOne) {
    const Generated g{4, 8, 2, 1.0, {0, 0, 0}, "hello world", 2100000000};
    Opened o;
    cstest::openGenerated(g, 1500, 41, o);
    const glm::dmat4 M = glm::rotate(glm::dmat4(1.0), glm::radians(45.0), glm::dvec3(0, 0, 1));
    tolm::RecordSave in;
    in.sourceToSaved = {M};
    tolm::RecordSaveOutcome res;
    std::string err;
    const std::string out = o.tmp.file("turned.las");
    ASSERT_EQ(save(out, o.cloud, in, res, err), tolm::RecordSaveResult::failed);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_NE(err.find(" moved points lie beyond what a LAS file holds at the scale 1: nothing was written; saved at "
                       "scale 2 they are kept, each within 1000 mm of its place"),
              std::string::npos)
        << err;
    EXPECT_EQ(res.scaleWould[0], 2.0);
    EXPECT_EQ(res.scaleWould[1], 2.0);
    EXPECT_EQ(res.scaleWould[2], 1.0);  // z fits as it was
    for (int a = 0; a < 3; ++a) in.scale[a] = res.scaleWould[a];
    ASSERT_EQ(save(out, o.cloud, in, res, err), tolm::RecordSaveResult::written) << err;
    tolm::LasFileFrame f;
    const std::vector<uint8_t> saved = cstest::readRecords(out, &f);
    ASSERT_EQ(f.pointCount, 1500u);
    EXPECT_EQ(f.scale[0], 2.0);
    EXPECT_NE(res.changes.find("at the scale 2"), std::string::npos) << res.changes;
    for (size_t r = 0; r < 1500; ++r) {
        const uint8_t* a = o.records.data() + r * o.length;
        const uint8_t* b = saved.data() + r * o.length;
        ASSERT_TRUE(std::equal(a + 12, a + o.length, b + 12)) << r;
        const glm::dvec4 want = M * glm::dvec4(coordinate(a, 0, g), coordinate(a, 1, g), coordinate(a, 2, g), 1.0);
        for (int ax = 0; ax < 3; ++ax)
            ASSERT_LE(std::fabs(coordinate(b, ax, f) - want[ax]), 0.5 * f.scale[ax] * (1 + 1e-9)) << r;
    }
}

// A centimetre cloud turned and moved: at its own scale each point lands within 5 mm of its
// place; at the finer scale the save area offers, within half a millimetre, every other byte kept.
TEST(SourceRecordChoice, FinerScaleKeepsAMovedCoarseCloudCloser) {
    const Generated g{2, 3, 4, 0.01, {500000, 5700000, 0}};
    Opened o;
    cstest::openGenerated(g, 1200, 43, o);
    const glm::dmat4 M = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(0.1234, -0.5678, 0.25)),
                                     glm::radians(17.0), glm::dvec3(0, 0, 1));
    for (const double scale : {0.0, tolm::kFinerSavedScale}) {
        SCOPED_TRACE(scale);
        tolm::RecordSave in;
        in.sourceToSaved = {M};
        in.scale[0] = in.scale[1] = in.scale[2] = scale;
        tolm::RecordSaveOutcome res;
        std::string err;
        const std::string out = o.tmp.file("finer.las");
        ASSERT_EQ(save(out, o.cloud, in, res, err), tolm::RecordSaveResult::written) << err;
        tolm::LasFileFrame f;
        const std::vector<uint8_t> saved = cstest::readRecords(out, &f);
        const double want = scale > 0 ? scale : g.scale;
        EXPECT_EQ(f.scale[0], want);
        EXPECT_EQ(res.saved.scale[0], want);
        double worst = 0;
        for (size_t r = 0; r < 1200; ++r) {
            const uint8_t* a = o.records.data() + r * o.length;
            const uint8_t* b = saved.data() + r * o.length;
            ASSERT_TRUE(std::equal(a + 12, a + o.length, b + 12)) << r;
            const glm::dvec4 p = M * glm::dvec4(coordinate(a, 0, g), coordinate(a, 1, g), coordinate(a, 2, g), 1.0);
            for (int ax = 0; ax < 3; ++ax) worst = std::max(worst, std::fabs(coordinate(b, ax, f) - p[ax]));
        }
        EXPECT_LE(worst, 0.5 * want * (1 + 1e-6));
        EXPECT_GT(worst, 0.3 * want);  // the rounding is the scale's, not less
    }
}

// Colours painted on a cloud whose point format holds none: the save counts them and offers
// the nearest format with colour; saved so, every other field of each record is kept, the
// painted colours are written and the others are 0 (the source had none), and the message says
// so. Classes above 31 on the same format ask for the wide format with colour.
TEST(SourceRecordChoice, ColoursPaintedOnAFormatWithoutColourAskForOneWithColour) {
    struct Case {
        Generated g;
        bool wideClass;
        uint8_t want, wantMinor;
    };
    const Case cases[] = {
        {{2, 0, 0, 0.001, {0, 0, 0}}, false, 2, 2},  {{2, 1, 3, 0.001, {5, 5, 5}}, false, 3, 2},
        {{3, 4, 2, 0.001, {0, 0, 0}}, false, 5, 3},  {{4, 6, 4, 0.0001, {500000, 5700000, 0}}, false, 7, 4},
        {{4, 9, 0, 0.001, {0, 0, 0}}, false, 10, 4}, {{2, 1, 0, 0.001, {0, 0, 0}}, true, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cstest::describe(c.g) + (c.wideClass ? " + classes above 31" : ""));
        Opened o;
        const size_t n = 900;
        cstest::openGenerated(c.g, n, 51 + c.g.format, o);
        std::vector<uint64_t> recs;
        std::vector<tolm::CloudSource> files;
        std::string err;
        ASSERT_TRUE(tolm::cloudPointRecords(o.cloud, &recs, &files, &err)) << err;
        std::vector<int> painted(n, -1);
        size_t count = 0;
        for (size_t i = 0; i < n; i += 6, ++count) {
            tolm::OctreePoint& p = o.cloud.points[i];
            p.r = static_cast<uint8_t>(p.r ^ 0x5A), p.g = 7, p.b = static_cast<uint8_t>(i);
            painted[recs[i]] = static_cast<int>(i);
            if (c.wideClass) o.cloud.classes[i] = 77;
        }
        tolm::RecordSave in;
        tolm::RecordSaveOutcome res;
        const std::string out = o.tmp.file("painted.las");
        ASSERT_EQ(save(out, o.cloud, in, res, err), tolm::RecordSaveResult::failed);
        EXPECT_FALSE(std::filesystem::exists(out));
        const std::string layout = "LAS 1." + std::to_string(c.wantMinor) + " point format " + std::to_string(c.want);
        EXPECT_NE(err.find(std::to_string(count) + " points have colours painted on them"), std::string::npos) << err;
        EXPECT_NE(err.find("nothing was written; saved as " + layout + " they are kept"), std::string::npos) << err;
        EXPECT_TRUE(res.colourWould);
        EXPECT_EQ(res.widenWould, c.wideClass);
        EXPECT_EQ(res.colourLayout, layout);
        in.withColour = res.colourWould, in.widen = res.widenWould;
        ASSERT_EQ(save(out, o.cloud, in, res, err), tolm::RecordSaveResult::written) << err;
        EXPECT_NE(res.changes.find("colours painted on " + std::to_string(count) + " points"), std::string::npos)
            << res.changes;
        EXPECT_NE(res.changes.find(std::to_string(n - count) + " points of a source without colour written with colour 0"),
                  std::string::npos)
            << res.changes;
        tolm::LasFileFrame f;
        const std::vector<uint8_t> saved = cstest::readRecords(out, &f);
        ASSERT_EQ(f.format, c.want);
        ASSERT_EQ(f.versionMinor, c.wantMinor);
        ASSERT_EQ(f.pointCount, n);
        EXPECT_EQ(f.vlrs.size(), 1u);
        for (size_t r = 0; r < n; ++r) {
            Point a, b;
            decode(o.records.data() + r * o.length, c.g.format, o.length, a);
            decode(saved.data() + r * f.recordLength, f.format, f.recordLength, b);
            ASSERT_EQ(std::memcmp(o.records.data() + r * o.length, saved.data() + r * f.recordLength, 12), 0) << r;
            if (painted[r] >= 0) {
                const tolm::OctreePoint& p = o.cloud.points[size_t(painted[r])];
                ASSERT_EQ(b.p.rgb[0], p.r * 257) << r;
                ASSERT_EQ(b.p.rgb[2], p.b * 257) << r;
                if (c.wideClass) {
                    ASSERT_EQ(b.p.extended_classification, 77);
                    b.p.extended_classification = a.p.classification;
                }
                for (int k = 0; k < 3; ++k) b.p.rgb[k] = 0;
            }
            expectSameFields(a, c.g.format, b, f.format, c.g.extra);
        }
    }
}
