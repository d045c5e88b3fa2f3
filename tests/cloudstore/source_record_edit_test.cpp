// Saved clouds of generated files holding every field of every point format: unedited they
// copy their records, edited they rewrite only the edited fields, moved they land within half
// the scale of the double-precision answer, far from the origin or shifted; a reduced overview
// saves every point of its folder. LASzip's header opens namespace std (through the record
// codec), so this file stays out of the unity batches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"
#include "cloudstore/las_record_source.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/merge_clouds.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/visible_las_writer.h"
#include "generated_las.h"
#include "test_util.h"

namespace {

using tolm::lasGet;
using tolm::lasPut;
using cstest::Generated;
using cstest::Opened;
using cstest::describe;
using cstest::generate;
using cstest::openGenerated;
using cstest::readRecords;

// Each row reads as LAS minor version, point format, extra byte count, scale and offset: {2, 3,
// 27, 0.001, ...} is LAS 1.2 format 3 with 27 extra bytes. The rows cover formats 0 to 10, and the
// last repeats format 1 inside LAS 1.4, where the version and the format family part ways.
const Generated kEveryFormat[] = {
    {2, 0, 0, 0.001, {0, 0, 0}},           {2, 1, 3, 0.0001, {500000, 5700000, 0}},
    {2, 2, 0, 0.01, {-20, 30, 5}},         {2, 3, 27, 0.001, {500000.5, 5700000.25, 12}},
    {3, 4, 2, 0.001, {1000, 2000, 0}},     {3, 5, 4, 0.001, {0, 0, 0}},
    {4, 6, 0, 0.0001, {500000, 5700000, 100}}, {4, 7, 4, 0.0001, {500000, 5700000, 100}},
    {4, 8, 1, 0.001, {0, 0, 0}},           {4, 9, 4, 0.001, {0, 0, 0}},
    {4, 10, 4, 0.00025, {300000, 4000000, 0}}, {4, 1, 0, 0.001, {0, 0, 0}},
};

}  // namespace

TEST(SourceRecordEdit, EveryPointFormatSavesEveryFieldUnchanged) {
    for (const Generated& g : kEveryFormat) {
        SCOPED_TRACE(describe(g));
        Opened o;
        openGenerated(g, 1500, g.format + 11, o);
        for (const bool laz : {false, true}) {
            SCOPED_TRACE(laz ? "LAZ" : "LAS");
            const std::string out = o.tmp.file(laz ? "out.laz" : "out.las");
            tolm::RecordSave in;
            // sourceToSaved stays empty, so nothing asks for a move and the save has to come out
            // as a plain copy.
            in.compressed = laz;
            tolm::RecordSaveOutcome res;
            std::string err;
            ASSERT_EQ(tolm::saveSourceRecords(out, o.cloud, in, &res, &err), tolm::RecordSaveResult::written) << err;
            tolm::LasFileFrame f;
            // This compares the whole record block, so a changed byte, a lost record or a
            // different record order fails it.
            EXPECT_TRUE(readRecords(out, &f) == o.records);
            EXPECT_EQ(f.vlrs.size(), 1u);
            // The extended record depends on the version, not on the point format: the last row,
            // format 1 in LAS 1.4, must keep its one too.
            EXPECT_EQ(f.evlrCount, g.minor >= 4 ? 1u : 0u);
            EXPECT_TRUE(res.changes.empty()) << res.changes;
        }
    }
}

// Deleted points left out, classes set, the cloud turned and moved: every other byte of each
// kept record is its source's, and the coordinates are within half the scale of the answer.
TEST(SourceRecordEdit, EditsRewriteOnlyWhatChanged) {
    for (const Generated& g : kEveryFormat) {
        SCOPED_TRACE(describe(g));
        Opened o;
        const size_t n = 2000;
        openGenerated(g, n, g.format + 101, o);
        tolm::LoadedOctree& c = o.cloud;
        std::vector<uint64_t> recs;
        std::vector<tolm::CloudSource> files;
        std::string err;
        // recs[i] is the source record of cloud point i. The edits below go by cloud index i,
        // while the expectations are stored by record number, because the saved file is checked in
        // the source's record order.
        ASSERT_TRUE(tolm::cloudPointRecords(c, &recs, &files, &err)) << err;
        ASSERT_EQ(recs.size(), n);
        // The class has a byte of its own at 16 in formats 6 and up; in the older formats it
        // shares byte 15 with three flag bits.
        const int classAt = g.format >= 6 ? 16 : 15;
        // -1 marks a record whose class was not edited; its class byte must then equal the
        // source's like any other.
        std::vector<int> wantClass(n, -1);
        std::vector<bool> gone(n, false);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t r = recs[i];
            // A NaN x marks a point as deleted. Deletion is tested first, so a point that meets
            // both conditions, such as i = 31 (31 % 7 = 3, 31 % 5 = 1), is deleted and gets no
            // class.
            if (i % 7 == 3) {
                c.points[i].x = std::numeric_limits<float>::quiet_NaN();
                gone[r] = true;
            } else if (i % 5 == 1) {
                // The classes stay within what the format holds: 201 to 246 where a whole byte is
                // free, 0 to 31 where there are five bits. A larger one in an old format would
                // make the save refuse instead of write.
                const uint8_t k = g.format >= 6 ? static_cast<uint8_t>(200 + i % 50) : static_cast<uint8_t>(i % 32);
                c.classes[i] = k;
                wantClass[r] = k;
            }
        }
        // The rotation applies first and the translation after it, both in source coordinates: (1,
        // 0, 0) turns to about (0.866, 0.5, 0) and lands at (11.366, -2.75, 1).
        const glm::dmat4 M = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(10.5, -3.25, 1.0)),
                                         glm::radians(30.0), glm::dvec3(0, 0, 1));
        tolm::RecordSave in;
        in.sourceToSaved = {M};
        tolm::RecordSaveOutcome res;
        const std::string out = o.tmp.file("edited.las");
        ASSERT_EQ(tolm::saveSourceRecords(out, c, in, &res, &err), tolm::RecordSaveResult::written) << err;
        tolm::LasFileFrame f;
        const std::vector<uint8_t> saved = readRecords(out, &f);
        const uint16_t L = o.length;
        // r walks the source records and k the saved ones. Deleted records leave no gap in the
        // file, so k advances on kept records alone and the two drift apart by one at each
        // deletion.
        size_t k = 0, moved = 0;
        for (size_t r = 0; r < n; ++r) {
            if (gone[r]) continue;
            ASSERT_LT(k, f.pointCount);
            const uint8_t* a = o.records.data() + r * L;
            const uint8_t* b = saved.data() + k * L;
            ++k;
            // Bytes 0 to 11 are the three coordinate integers, which the move rewrites; they are
            // compared as positions further down.
            for (int i = 12; i < L; ++i) {
                if (i == classAt && wantClass[r] >= 0) {
                    const int got = g.format >= 6 ? b[i] : (b[i] & 31);
                    EXPECT_EQ(got, wantClass[r]);
                    if (g.format < 6) { EXPECT_EQ(b[i] & 0xE0, a[i] & 0xE0); }  // the flags stay
                    continue;
                }
                ASSERT_EQ(a[i], b[i]) << "record " << r << " byte " << i;
            }
            // The expected position starts from the source's integers in double precision, not
            // from the cloud's float points, whose rounding would blur the comparison.
            const glm::dvec4 p(lasGet<int32_t>(a) * g.scale + g.offset[0], lasGet<int32_t>(a + 4) * g.scale + g.offset[1],
                               lasGet<int32_t>(a + 8) * g.scale + g.offset[2], 1.0);
            const glm::dvec4 want = M * p;
            for (int ax = 0; ax < 3; ++ax) {
                // The scale and offset come from the saved header, as the moved cloud need not
                // keep the source's.
                const double got = lasGet<int32_t>(b + 4 * ax) * f.scale[ax] + f.offset[ax];
                // Rounding to the nearest grid step errs by at most half a step, 0.0005 at a scale
                // of 0.001; the tiny factor leaves room for the arithmetic of the test itself.
                EXPECT_LE(std::fabs(got - want[ax]), 0.5 * f.scale[ax] * (1 + 1e-9)) << "record " << r;
            }
            ++moved;
        }
        // Reaching the header's count shows that no surplus records follow the last kept one.
        EXPECT_EQ(k, f.pointCount);
        // Guards against a loop that compared next to nothing: 286 of the 2000 points are deleted,
        // so 1714 should get here.
        EXPECT_GT(moved, n / 2);
        EXPECT_FALSE(res.changes.empty());
    }
}

// A cloud far from the origin beside a local one: rebased onto the local one's origin, its
// float positions lose millimetres, its saved file none; with a global shift it saves its real
// coordinates, or the shifted ones when asked.
TEST(SourceRecordEdit, FarCloudsSaveExactlyUnshiftedOrShifted) {
    const Generated far = {2, 3, 0, 0.01, {500000, 5700000, 0}};
    Opened o;
    openGenerated(far, 1200, 5, o);
    tolm::LoadedOctree& c = o.cloud;
    for (const double shiftX : {0.0, -500000.0}) {
        for (const bool shifted : {false, true}) {
            SCOPED_TRACE(std::to_string(shiftX) + (shifted ? " shifted" : " real"));
            const glm::dvec3 shift(shiftX, shiftX ? -5700000.0 : 0.0, 0.0);
            // Each case works on its own copy, since the shift and the rebase change the origin
            // and would otherwise pile up over the four cases.
            tolm::LoadedOctree copy = c;  // as the App lands it: origin shifted, then rebased
            copy.origin += shift;
            tolm::rebaseOctree(copy, glm::dvec3(1.5, -2.0, 0.0));
            // This must follow the rebase because it reads the new origin. It takes source
            // coordinates to the cloud's local ones: with a shift of -500000 and an origin of 1.5,
            // a source x of 500010 becomes 8.5.
            const glm::dmat4 render = glm::translate(glm::dmat4(1.0), shift - copy.origin);
            tolm::RecordSave in;
            // Adding the origin back to render leaves source plus shift. For real coordinates the
            // shift comes off again, which leaves no move at all.
            in.sourceToSaved = {tolm::savedFromSource(render, copy.origin, shift, shifted)};
            tolm::RecordSaveOutcome res;
            std::string err;
            const std::string out = o.tmp.file("far.las");
            ASSERT_EQ(tolm::saveSourceRecords(out, copy, in, &res, &err), tolm::RecordSaveResult::written) << err;
            tolm::LasFileFrame f;
            const std::vector<uint8_t> saved = readRecords(out, &f);
            ASSERT_EQ(saved.size(), o.records.size());
            // Three of the four cases amount to no move, so their records must match byte for
            // byte; only a real shift saved as shifted reaches the loop below.
            if (!shifted || shiftX == 0.0) {
                EXPECT_TRUE(saved == o.records);
                continue;
            }
            // Only x and y are compared, as the shift in z is 0. The bound of 0.005 is half the
            // source's 0.01 scale.
            for (size_t r = 0; r < 1200; ++r)
                for (int a = 0; a < 2; ++a) {
                    const double src = lasGet<int32_t>(o.records.data() + r * o.length + 4 * a) * 0.01 + far.offset[a];
                    const double got = lasGet<int32_t>(saved.data() + r * o.length + 4 * a) * f.scale[a] + f.offset[a];
                    ASSERT_LE(std::fabs(got - (src + shift[a])), 0.005 * (1 + 1e-9));
                }
        }
    }
}

// A reduced overview saves every record of its folder; with a deleted point it is refused,
// and so is the converting fallback when its records cannot be copied.
TEST(SourceRecordEdit, ReducedOverviewSavesEveryPointOrIsRefused) {
    const Generated g = {4, 7, 4, 0.001, {0, 0, 0}};
    Opened o;
    openGenerated(g, 3000, 9, o, 700);
    tolm::LoadedOctree& c = o.cloud;
    // Without these two checks a cloud that loaded in full would pass the test and prove nothing
    // about overviews; totalPoints still counts the whole folder.
    ASSERT_LT(c.points.size(), 3000u);
    ASSERT_EQ(c.totalPoints, 3000u);
    tolm::RecordSave in;
    tolm::RecordSaveOutcome res;
    std::string err;
    const std::string out = o.tmp.file("overview.laz");
    in.compressed = true;
    ASSERT_EQ(tolm::saveSourceRecords(out, c, in, &res, &err), tolm::RecordSaveResult::written) << err;
    tolm::LasFileFrame f;
    EXPECT_TRUE(readRecords(out, &f) == o.records);
    EXPECT_EQ(res.written, 3000u);

    // The deletion stays in the cloud, so it has to come after the plain save above.
    c.points[3].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tolm::saveSourceRecords(o.tmp.file("no.las"), c, in, &res, &err), tolm::RecordSaveResult::failed);
    EXPECT_NE(err.find("reduced overview"), std::string::npos) << err;
    // A refused save must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(o.tmp.file("no.las")));

    c.source.fileBytes = 0;  // the source no longer matches: no records to copy
    std::string notKept;
    // c.points holds fewer than the folder's 3000 points, so a file converted from it would be
    // thinned without a word; the call has to fail instead.
    EXPECT_FALSE(tolm::writeCloudFile(o.tmp.file("no.las"), c, tolm::CloudFileSave{}, nullptr, {}, &err, &notKept));
    EXPECT_NE(err.find("reduced overview"), std::string::npos) << err;
}

// A merge of two clouds of one point format keeps each point's source record; the second cloud,
// moved, has only its coordinates rewritten.
TEST(SourceRecordEdit, MergeKeepsEachPointsSourceRecord) {
    const Generated g = {4, 8, 2, 0.001, {0, 0, 0}};
    Opened a, b;
    openGenerated(g, 900, 21, a);
    openGenerated(g, 700, 22, b);
    auto ca = std::make_shared<tolm::LoadedOctree>(a.cloud), cb = std::make_shared<tolm::LoadedOctree>(b.cloud);
    std::vector<tolm::MergeSource> sources(2);
    sources[0].cloud = ca;
    sources[1].cloud = cb;
    const glm::dmat4 move = glm::translate(glm::dmat4(1.0), glm::dvec3(100.25, -7.5, 2.0));
    sources[1].sourceToSaved = move;
    tolm::LoadedOctree merged;
    tolm::CloudFileSave how;
    // The gather also fills how.sourceToSaved, so the same how must go on to writeCloudFile, or
    // the second cloud's move is lost.
    ASSERT_TRUE(tolm::gatherMergedCloud(sources, merged, nullptr, &how.sourceToSaved));
    ASSERT_EQ(merged.madeFrom.files.size(), 2u);
    // One record entry per merged point, 900 + 700, is what lets the writer find each point's
    // source.
    ASSERT_EQ(merged.madeFrom.records.size(), 1600u);
    std::string err, notKept;
    const std::string out = a.tmp.file("merged.laz");
    how.compressed = true;
    ASSERT_TRUE(tolm::writeCloudFile(out, merged, how, nullptr, {}, &err, &notKept)) << err;
    EXPECT_TRUE(notKept.empty()) << notKept;
    tolm::LasFileFrame f;
    const std::vector<uint8_t> saved = readRecords(out, &f);
    ASSERT_EQ(f.pointCount, 1600u);
    const uint16_t L = a.length;
    // The first cloud is not moved, so even its raw coordinate integers must be unchanged.
    EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 900 * L, a.records.begin()));
    for (size_t r = 0; r < 700; ++r) {
        const uint8_t* s = b.records.data() + r * L;
        const uint8_t* m = saved.data() + (900 + r) * L;
        ASSERT_TRUE(std::equal(s + 12, s + L, m + 12)) << r;
        for (int ax = 0; ax < 3; ++ax) {
            // glm stores matrices by column, so move[3] is the translation (100.25, -7.5, 2). The
            // source offset is 0 and left out: a raw x of 2000 should land at 2.0 + 100.25 =
            // 102.25.
            const double want = lasGet<int32_t>(s + 4 * ax) * 0.001 + move[3][ax];
            ASSERT_LE(std::fabs(lasGet<int32_t>(m + 4 * ax) * f.scale[ax] + f.offset[ax] - want), 0.0005 * (1 + 1e-9));
        }
    }
}

// Classes above 31 set in a legacy point format: the save refuses and offers LAS 1.4; saved so,
// each point keeps every field in the wide format (the scan angle in its finer steps).
TEST(SourceRecordEdit, ClassesAboveThirtyOneAskForLas14AndKeepEveryField) {
    for (const Generated& g : {Generated{2, 3, 27, 0.001, {0, 0, 0}}, Generated{2, 0, 0, 0.01, {5, 5, 5}},
                               Generated{3, 5, 4, 0.001, {0, 0, 0}}}) {
        SCOPED_TRACE(describe(g));
        Opened o;
        openGenerated(g, 800, 31 + g.format, o);
        std::vector<uint64_t> recs;
        std::vector<tolm::CloudSource> files;
        std::string err;
        ASSERT_TRUE(tolm::cloudPointRecords(o.cloud, &recs, &files, &err)) << err;
        std::vector<int> want(800, -1);
        // 40 needs six bits and the old class field has five; cut to fit, it would read as 40 & 31
        // = 8, another class altogether.
        for (size_t i = 0; i < 800; i += 9) o.cloud.classes[i] = 40, want[recs[i]] = 40;
        tolm::RecordSave in;
        tolm::RecordSaveOutcome res;
        const std::string out = o.tmp.file("wide.las");
        ASSERT_EQ(tolm::saveSourceRecords(out, o.cloud, in, &res, &err), tolm::RecordSaveResult::failed);
        // widenWould tells the caller that the same save can succeed with widen set, which the
        // second call then does on the same path.
        EXPECT_TRUE(res.widenWould);
        EXPECT_NE(err.find("LAS 1.4 point format"), std::string::npos) << err;
        in.widen = true;
        ASSERT_EQ(tolm::saveSourceRecords(out, o.cloud, in, &res, &err), tolm::RecordSaveResult::written) << err;
        tolm::LasFileFrame f;
        const std::vector<uint8_t> saved = readRecords(out, &f);
        EXPECT_EQ(f.versionMinor, 4);
        EXPECT_EQ(f.format, tolm::lasWideFormat(g.format));
        EXPECT_EQ(f.vlrs.size(), 1u);
        ASSERT_EQ(f.pointCount, 800u);
        // The extra element keeps the buffers from being empty when g.extra is 0, as in the second
        // case, so data() still gives a usable address.
        std::vector<uint8_t> ea(g.extra + 1), eb(g.extra + 1);
        for (size_t r = 0; r < 800; ++r) {
            // Both structs start zeroed for each record, so fields that a format lacks, such as
            // GPS time in format 0, compare as zeros and not as leftovers.
            laszip_point_struct a{}, b{};
            a.extra_bytes = ea.data(), b.extra_bytes = eb.data();
            tolm::lasRecordToLaszip(o.records.data() + r * o.length, g.format, o.length, &a);
            tolm::lasRecordToLaszip(saved.data() + r * f.recordLength, f.format, f.recordLength, &b);
            ASSERT_EQ(a.X, b.X);
            ASSERT_EQ(a.Y, b.Y);
            ASSERT_EQ(a.Z, b.Z);
            ASSERT_EQ(a.intensity, b.intensity);
            ASSERT_EQ(a.return_number, b.extended_return_number);
            ASSERT_EQ(a.number_of_returns, b.extended_number_of_returns);
            ASSERT_EQ(a.scan_direction_flag, b.scan_direction_flag);
            ASSERT_EQ(a.edge_of_flight_line, b.edge_of_flight_line);
            // The three old flags become bits 0, 1 and 2 of the wide field: synthetic with
            // withheld gives 1 | 4 = 5. Equality also requires the overlap bit above them to stay
            // clear.
            ASSERT_EQ(a.synthetic_flag | (a.keypoint_flag << 1) | (a.withheld_flag << 2), b.extended_classification_flags);
            ASSERT_EQ(want[r] >= 0 ? want[r] : int(a.classification), int(b.extended_classification)) << r;
            // The old angle is in whole degrees, the wide one in steps of 0.006 degrees: 15
            // becomes 2500, and -7 becomes -1167 after rounding.
            ASSERT_EQ(std::lround(a.scan_angle_rank / 0.006), b.extended_scan_angle);
            ASSERT_EQ(a.user_data, b.user_data);
            ASSERT_EQ(a.point_source_ID, b.point_source_ID);
            // Comparing bytes demands the same bit pattern, which == would not: it takes 0.0 and
            // -0.0 as equal and fails on NaN.
            ASSERT_EQ(std::memcmp(&a.gps_time, &b.gps_time, 8), 0);
            for (int k = 0; k < 3; ++k) ASSERT_EQ(a.rgb[k], b.rgb[k]);
            ASSERT_EQ(std::memcmp(a.wave_packet, b.wave_packet, 29), 0);
            ASSERT_EQ(std::memcmp(ea.data(), eb.data(), g.extra), 0);
        }
    }
}

// A cloud converted from another format saves its converted LAS's records and says which fields
// its source had none of.
TEST(SourceRecordEdit, ConvertedCloudSaysWhatItsSourceHadNoneOf) {
    const Generated g = {2, 2, 0, 0.001, {0, 0, 0}};
    std::string bytes = generate(g, 400, 77);
    // Offset 58 of a LAS header is the generating software field, from which the save learns the
    // converter's name. The nine bytes leave out the terminating zero, and the patch must precede
    // writeBytes so that the octree is built from the patched file.
    std::memcpy(&bytes[58], "NIRPO-E57", 9);
    Opened o;
    o.source = o.tmp.file("hall.e57.las");
    cstest::writeBytes(o.source, bytes);
    std::string err;
    tolm::OctreeBuildTuning t;
    t.syncFiles = false;
    ASSERT_TRUE(tolm::buildOctree(o.source, o.tmp.file("hall.octree"), nullptr, nullptr, &err, {}, t)) << err;
    ASSERT_TRUE(tolm::loadOctree(o.tmp.file("hall.octree"), 99, 1u << 30, &o.cloud, &err)) << err;
    tolm::RecordSave in;
    tolm::RecordSaveOutcome res;
    ASSERT_EQ(tolm::saveSourceRecords(o.tmp.file("hall.las"), o.cloud, in, &res, &err), tolm::RecordSaveResult::written)
        << err;
    // The sentence is compared in full, so any rewording of it has to be made here too.
    EXPECT_EQ(res.kept,
              "every field of its converted LAS kept (LAS 1.2 point format 2, converted by NIRPO-E57); its source had "
              "no GPS times, returns, scan angles, user data or point source IDs to keep");
}
