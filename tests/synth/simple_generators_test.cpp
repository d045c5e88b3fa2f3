/*
 * Runs the helix, height-field, ground-sheet and dam generators with small or deliberately absurd
 * parameters and checks the results. The file tests write into a TempDir and read the output back
 * through LasFile, or slurp it when whole files or the truth CSV matter; two dam tests call
 * sampleDam and look at the points in memory. Summary and error texts are mostly compared in full,
 * so rewording a message breaks a test here. Counts are exact where the grid fixes them and bounds
 * where random draws decide.
 */
#include <gtest/gtest.h>

#include <set>

#include "synth/dam.h"
#include "synth/ground_sheet.h"
#include "synth/simple_samples.h"
#include "synth_test_util.h"

using namespace tolm;
using namespace synthtest;

// A request for 0 points still gives a file with one record, while the summary repeats the 0 that
// was asked for. X, Y and Z are the stored integers, before the header's scale and offset.
TEST(SynthHelix, ZeroCountWritesOnePoint) {
    TempDir d("helix0");
    std::string sum, err;
    ASSERT_TRUE(synthHelix(d.file("h.las"), 0, &sum, &err)) << err;
    LasFile f;
    ASSERT_TRUE(f.load(d.file("h.las")));
    ASSERT_EQ(f.count, 1u);
    EXPECT_EQ(f.records[0].X, 5000);
    EXPECT_EQ(f.records[0].Y, 0);
    EXPECT_EQ(f.records[0].Z, 0);
    EXPECT_EQ(f.records[0].r, 65535);
    EXPECT_EQ(f.records[0].g, 0);
    EXPECT_EQ(f.records[0].b, 32767);
    EXPECT_EQ(f.records[0].cls, 0);
    EXPECT_EQ(f.software, "tolm-las-gen");
    EXPECT_EQ(sum, "wrote " + d.file("h.las") + "\n  0 points on a helix");
}

TEST(SynthHelix, CountAndBounds) {
    TempDir d("helix");
    ASSERT_TRUE(synthHelix(d.file("h.las"), 1000, nullptr, nullptr));
    LasFile f;
    ASSERT_TRUE(f.load(d.file("h.las")));
    EXPECT_EQ(f.count, 1000u);
    EXPECT_LE(f.max[2], 20.0);
    EXPECT_LE(f.max[0], 7.0);
    EXPECT_GE(f.min[0], -7.0);
}

TEST(SynthHeightField, GridSizes) {
    TempDir d("hf");
    std::string sum;
    ASSERT_TRUE(synthHeightField(d.file("a.las"), 3, &sum, nullptr));
    LasFile f;
    ASSERT_TRUE(f.load(d.file("a.las")));
    ASSERT_EQ(f.count, 4u);  // the corners of the 200 m square
    // With f.count already asserted as 4, equality with a set of four different corners also
    // proves that no corner is written twice.
    std::set<std::pair<int, int>> corners;
    for (auto& r : f.records) corners.insert({r.X, r.Y});
    EXPECT_EQ(corners, (std::set<std::pair<int, int>>{{0, 0}, {0, 200000}, {200000, 0}, {200000, 200000}}));

    // The grid is square, so the request is met only roughly: 447 x 447 = 199809 points, while 448
    // x 448 would exceed 200000. The summary quotes the request, not the count written.
    ASSERT_TRUE(synthHeightField(d.file("b.las"), 200000, &sum, nullptr));
    ASSERT_TRUE(f.load(d.file("b.las")));
    EXPECT_EQ(f.count, 447u * 447u);
    EXPECT_EQ(sum, "wrote " + d.file("b.las") + "\n  ~200000 points on a 2.5D height field");
    EXPECT_GE(f.min[0], 0.0);
    EXPECT_LE(f.max[1], 200.0);
    EXPECT_GE(f.min[2], -15.0);
    EXPECT_LE(f.max[2], 15.0);
}

TEST(SynthSamples, HugeCountsAndBadPathsFailWithText) {
    std::string err;
    EXPECT_FALSE(synthHelix("/nonexistent-dir/h.las", 10, nullptr, &err));
    EXPECT_EQ(err, "cannot create file: /nonexistent-dir/h.las");
    EXPECT_FALSE(synthHeightField("/tmp/x.las", 4000000000u, nullptr, &err));
    EXPECT_EQ(err, "that is more than 50 million points -- ask for fewer");
}

// The counts follow from the sheet: 60 m at 0.5 m is 120 steps, hence 121 nodes a side and 121 x
// 121 = 14641 ground points. With 120 air and 60 low points that makes 14821.
TEST(SynthGroundSheet, DefaultsGiveTheDocumentedCloud) {
    TempDir d("gs");
    std::string sum, err;
    GroundSheetParams p;
    ASSERT_TRUE(synthGroundSheet(d.file("t.las"), p, nullptr, &sum, &err)) << err;
    LasFile f;
    ASSERT_TRUE(f.load(d.file("t.las")));
    ASSERT_EQ(f.count, 14821u);
    int ground = 0, air = 0, low = 0;
    for (size_t i = 0; i < f.records.size(); ++i) {
        const LasRecord& r = f.records[i];
        if (r.cls == 2) ++ground;
        if (r.cls == 18 || r.cls == 7) {
            // Planted points keep 1.8 m away from each edge of the 60 m sheet.
            EXPECT_GE(r.X, 1800);
            EXPECT_LE(r.X, 58200);
            EXPECT_GE(r.Y, 1800);
            EXPECT_LE(r.Y, 58200);
            // Planted relative to the plane without its noise.
            double plane = 0.1 * r.X * 0.001;
            // The 0.001 is fixed here instead of read from f.scale, so these checks also rely on
            // millimetre units. For X = 30000 the plane is at 3.0 m, and an air point must lie
            // between 4.498 and 9.002 m. The 2 mm of slack covers the rounding of the stored
            // coordinates.
            double dz = r.Z * 0.001 - plane;
            if (r.cls == 18) {
                ++air;
                EXPECT_GE(dz, 1.5 - 0.002);
                EXPECT_LE(dz, 6.0 + 0.002);
            } else {
                ++low;
                EXPECT_LE(dz, -0.6 + 0.002);
                EXPECT_GE(dz, -3.0 - 0.002);
            }
        }
    }
    EXPECT_EQ(ground, 14641);
    EXPECT_EQ(air, 120);
    EXPECT_EQ(low, 60);
    EXPECT_EQ(
        sum,
        "wrote " + d.file("t.las") +
            "\n  14821 points: 121 x 121 ground sheet at 0.50 m (slope 10%, sigma 0.020 m), 120 air (class "
            "18), 60 low (class 7)");
    // The same seed gives the same bytes; another seed does not.
    ASSERT_TRUE(synthGroundSheet(d.file("u.las"), p, nullptr, nullptr, nullptr));
    // The whole files are compared, header included, so a header field that varied between runs
    // would fail this too.
    EXPECT_EQ(slurp(d.file("t.las")), slurp(d.file("u.las")));
    p.seed = 944;
    ASSERT_TRUE(synthGroundSheet(d.file("v.las"), p, nullptr, nullptr, nullptr));
    EXPECT_NE(slurp(d.file("t.las")), slurp(d.file("v.las")));
}

TEST(SynthGroundSheet, RefusalsAndCancel) {
    TempDir d("gs_bad");
    std::string err;
    struct Case {
        double size, spacing;
        int air;
        const char* text;
    } cases[] = {
        {5000, 0.5, 0, "that size / spacing is more than 60 million ground points -- coarsen it"},
        {1e7, 0.001, 0,
         "that size / spacing is more than 60 million ground points -- coarsen it"},  // 32-bit wrap
        {1e300, 0.01, 0, "that size / spacing is more than 60 million ground points -- coarsen it"},
        {60, 0.5, 2000000000, "more than a million air or low points -- plant fewer"},
    };
    for (const Case& c : cases) {
        GroundSheetParams p;
        p.size = c.size;
        p.spacing = c.spacing;
        p.air = c.air;
        EXPECT_FALSE(synthGroundSheet(d.file("r.las"), p, nullptr, nullptr, &err));
        EXPECT_EQ(err, c.text);
        EXPECT_FALSE(fs::exists(d.file("r.las")));
    }
    // The flag is already set when the generator starts, so it must give up with its own error
    // text and leave no file behind.
    std::atomic<bool> cancel{true};
    SynthHooks hooks;
    hooks.cancel = &cancel;
    EXPECT_FALSE(synthGroundSheet(d.file("c.las"), GroundSheetParams{}, &hooks, nullptr, &err));
    EXPECT_EQ(err, "cancelled");
    EXPECT_FALSE(fs::exists(d.file("c.las")));
}

// The exact count shows both the clamp and the absence of planted points: 2 m at 0.01 m is 200
// steps, so 201 x 201 = 40401 records. The summary reports the spacing used, not the 0.001 asked
// for.
TEST(SynthGroundSheet, NoPlantedPointsDrawNothingMore) {
    TempDir d("gs_pure");
    GroundSheetParams p;
    p.air = 0;
    p.low = 0;
    p.spacing = 0.001;  // used as 0.01
    p.size = 2;
    std::string sum;
    ASSERT_TRUE(synthGroundSheet(d.file("p.las"), p, nullptr, &sum, nullptr));
    LasFile f;
    ASSERT_TRUE(f.load(d.file("p.las")));
    EXPECT_EQ(f.count, 201u * 201u);
    for (auto& r : f.records) ASSERT_EQ(r.cls, 2);
    EXPECT_NE(sum.find("201 x 201 ground sheet at 0.01 m"), std::string::npos);
}

// A dot counts as the start of an extension only after the last separator, and a backslash is a
// separator too. Cutting at the last dot alone would turn "/a/b.c/dam" into "/a/b_truth.csv".
TEST(SynthDam, TruthPathReplacesOnlyARealExtension) {
    EXPECT_EQ(damTruthPath("/a/b/synth_dam.las"), "/a/b/synth_dam_truth.csv");
    EXPECT_EQ(damTruthPath("/a/b.c/dam"), "/a/b.c/dam_truth.csv");
    EXPECT_EQ(damTruthPath("C:\\x.y\\dam"), "C:\\x.y\\dam_truth.csv");
}

TEST(SynthDam, CoarseDamWithoutDefectsHasOneTruthRowPerPoint) {
    TempDir d("dam_plain");
    DamParams p;
    p.spacing = 0.5;
    p.defects = false;
    p.truthCsv = true;
    std::string sum, err;
    ASSERT_TRUE(synthDam(d.file("dam.las"), p, nullptr, &sum, &err)) << err;
    LasFile f;
    ASSERT_TRUE(f.load(d.file("dam.las")));
    EXPECT_EQ(f.software, "tolm-synth-dam");
    for (auto& r : f.records) ASSERT_EQ(r.cls, 2);
    std::string csv = slurp(d.file("dam_truth.csv"));
    EXPECT_EQ(csv.substr(0, 20), "kind,x,y,z,nx,ny,nz\n");
    EXPECT_EQ(csv.find('\r'), std::string::npos);
    // Subtracting one removes the header line. The count relies on the last row ending in a
    // newline as well.
    size_t rows = std::count(csv.begin(), csv.end(), '\n') - 1;
    EXPECT_EQ(rows, f.count);
    // The first sample is the face at the origin.
    EXPECT_EQ(csv.substr(20, csv.find('\n', 20) - 20),
              "face,0.000000,0.000000,0.000000,0.000000,-1.000000,0.000000");
    // The summary states a noise sigma of 0.020 m, yet the first truth row has exact zeros: the
    // truth describes the surface, not the noisy points.
    EXPECT_NE(sum.find("spacing 0.500 m, noise sigma 0.020 m, defects off"), std::string::npos);
    EXPECT_NE(sum.find("\n  truth: " + d.file("dam_truth.csv") + " (" + std::to_string(rows) + " samples)"),
              std::string::npos);
}

TEST(SynthDam, DefectsAtDefaultSpacing) {
    DamParams p;  // 0.05 m, defects on
    std::vector<Pt> pts;
    std::vector<DamTruth> truth;
    ASSERT_TRUE(sampleDam(p, pts, truth, nullptr));
    // Built with makePt so that the grey goes through the same colour conversion as the sampled
    // points. The colour is tested along with class 7, so points of that class with another red
    // value are not counted.
    const Pt multipathGrey = makePt(0, 0, 0, Col{0.55, 0.55, 0.55}, 7);
    size_t multipath = 0, vegetation = 0;
    for (const Pt& q : pts) {
        if (q.cls == 7 && q.r == multipathGrey.r) ++multipath;
        if (q.cls == 5) ++vegetation;
    }
    // This count and the one in the next test both fit 4.32 / spacing²: 4.32 / 0.0025 = 1728 here,
    // and 4.32 / 4 = 1.08 at 2 m.
    EXPECT_EQ(multipath, 1728u);
    EXPECT_GE(vegetation, 40u * 200u);
    EXPECT_LE(vegetation, 40u * 799u);
    for (const DamTruth& t : truth) {
        // The sign of ny tells the two faces apart; the defects leave gaps in the truth as well as
        // in the cloud.
        bool upstream = std::string(t.kind) == "face" && t.ny < 0;
        bool downstream = std::string(t.kind) == "face" && t.ny > 0;
        if (upstream && t.z > 6 && t.z < 14) {
            ASSERT_GE(std::fabs(t.x - 18), 0.01);  // the crack
        }
        if (downstream) {
            ASSERT_FALSE(t.x > 8 && t.x < 12 && t.z > 4 && t.z < 9);  // the occlusion
        }
    }
    // The same seed gives the same cloud.
    std::vector<Pt> again;
    std::vector<DamTruth> truth2;
    ASSERT_TRUE(sampleDam(p, again, truth2, nullptr));
    ASSERT_EQ(again.size(), pts.size());
    // The size assertion above must come first, or memcmp could read past the shorter vector.
    // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would differ.
    EXPECT_EQ(0, std::memcmp(again.data(), pts.data(), pts.size() * sizeof(Pt)));
}

TEST(SynthDam, SpacingClampsAndRefusals) {
    std::vector<Pt> pts;
    std::vector<DamTruth> truth;
    DamParams p;
    p.spacing = 3;  // sampled as 2
    ASSERT_TRUE(sampleDam(p, pts, truth, nullptr));
    size_t multipath = 0;
    for (const Pt& q : pts)
        if (q.cls == 7 && q.r == makePt(0, 0, 0, Col{0.55, 0.55, 0.55}, 7).r) ++multipath;
    EXPECT_EQ(multipath, 1u);  // integer part of 1.08
    std::string err;
    p.spacing = 0.001;  // sampled as 0.005: over 200 million points
    EXPECT_FALSE(sampleDam(p, pts, truth, &err));
    EXPECT_EQ(err, "that spacing gives more than 60 million dam points -- coarsen it");
    EXPECT_FALSE(synthDam("/nonexistent-dir/d.las", DamParams{2.0}, nullptr, nullptr, &err));
    EXPECT_EQ(err, "cannot create /nonexistent-dir/d.las");
}
