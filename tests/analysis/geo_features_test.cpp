// The Geometric features job without a window: its stores, global confidence, the confidence
// filter, the paints' colours, input gathering, the worker, cancel and the change test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "analysis/features/geo_job.h"
#include "analysis/features/geo_stores.h"
#include "geometry_test_clouds.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// n points along x, each with colour (10, 20, 30) and an up normal.
tolm::LoadedOctree lineCloud(size_t n) {
    tolm::LoadedOctree c;
    for (size_t i = 0; i < n; ++i) {
        tolm::OctreePoint p;
        p.x = float(i), p.y = 0, p.z = 0;
        p.r = 10, p.g = 20, p.b = 30;
        c.points.push_back(p);
        tolm::PackedNormal nr;
        nr.z = 127;
        nr.valid = 1;
        c.normals.push_back(nr);
    }
    return c;
}

TEST(GlobalConfidence, ProductUnmeasuredAndRangeLimits) {
    tolm::LoadedOctree c = lineCloud(6);
    c.densityConfidence = {250, 250, 1, 255, 250, 250};
    c.normalConfidence = {250, 125, 1, 250, 250, 250};
    tolm::GlobalConfidenceCounts k;
    ASSERT_TRUE(tolm::buildGlobalConfidenceBytes(c, nullptr, 1.5, 20, k));
    EXPECT_EQ(c.confidence, (std::vector<uint8_t>{250, 125, 0, 0, 250, 250}));
    EXPECT_EQ(k.unmeasured, 1u);
    EXPECT_EQ(k.nearScanner + k.farScanner, 0u);

    // Scanner at x = 0: near 1.5 zeroes points 0 and 1, far 4.5 zeroes point 5; point 4 is
    // hidden by the horizontal filter but judged at its saved position (x = 0.5: near).
    c.horizontalHidden = {4};
    c.horizontalSaved = {0.5f, 0.0f, 0.0f};
    c.points[4].x = c.points[4].y = c.points[4].z = kNaN;
    const double scanner[3] = {0, 0, 0};
    ASSERT_TRUE(tolm::buildGlobalConfidenceBytes(c, scanner, 1.5, 4.5, k));
    EXPECT_EQ(c.confidence, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(k.nearScanner, 3u);  // 0 and 1 had values; 4 by its saved position
    EXPECT_EQ(k.farScanner, 1u);

    c.normalConfidence.clear();
    EXPECT_FALSE(tolm::buildGlobalConfidenceBytes(c, nullptr, 0, 0, k));
    EXPECT_TRUE(c.confidence.empty());
}

TEST(HideBelowConfidence, ThresholdsAndAlreadyHiddenPoints) {
    tolm::LoadedOctree c = lineCloud(4);
    c.confidence = {74, 75, 250, 0};
    c.points[3].x = kNaN;  // cropped: neither listed nor touched
    struct Case {
        float t;
        uint64_t hidden;
    };
    for (const Case& k : {Case{0.3f, 1}, Case{0.0f, 0}, Case{5.0f, 2}}) {
        tolm::LoadedOctree d = c;
        d.confidenceThreshold = k.t;
        EXPECT_EQ(tolm::hideBelowConfidence(d), k.hidden) << k.t;
        EXPECT_EQ(d.confidenceSaved.size(), 3 * d.confidenceHidden.size());
        if (k.hidden) {
            EXPECT_TRUE(std::isnan(d.points[0].x));
        }
    }
    c.confidence.clear();
    c.confidenceThreshold = 0.5f;
    EXPECT_EQ(tolm::hideBelowConfidence(c), 0u);
}

TEST(GeoPaints, LabelColoursTablesAndBackup) {
    struct Case {
        uint8_t label, r, g, b;
    };
    const Case cases[] = {{0, 255, 64, 64}, {1, 54, 217, 102}, {2, 175, 64, 255}, {3, 217, 196, 54},
                          {254, 150, 150, 150}, {255, 55, 55, 55}};
    for (const Case& k : cases) {
        uint8_t rgb[3];
        tolm::labelColour(k.label, rgb);
        EXPECT_EQ(rgb[0], k.r) << int(k.label);
        EXPECT_EQ(rgb[1], k.g) << int(k.label);
        EXPECT_EQ(rgb[2], k.b) << int(k.label);
    }
    uint8_t t[256][3];
    tolm::measureColourTable(-1, false, {}, t);
    EXPECT_EQ(t[0][0], 215);
    EXPECT_EQ(t[250][1], 160);
    EXPECT_EQ(t[255][0], 110);
    tolm::measureColourTable(-1, true, {}, t);
    EXPECT_EQ(t[250][0], 215);  // reversed: 1 shows the colour of 0
    tolm::measureColourTable(7, false, {}, t);  // no custom scale: black to white
    EXPECT_EQ(t[0][0], 0);
    EXPECT_EQ(t[250][2], 255);

    tolm::LoadedOctree c = lineCloud(3);
    std::vector<uint8_t> src{0, 254, 255};
    uint8_t lt[256][3];
    for (int i = 0; i < 256; ++i) tolm::labelColour(uint8_t(i), lt[i]);
    ASSERT_TRUE(tolm::paintFromBytes(c, src, lt, tolm::kPaintGroup));
    EXPECT_EQ(c.colourMode, tolm::kPaintGroup);
    EXPECT_EQ(c.points[2].r, 55);
    ASSERT_EQ(c.colourBackup.size(), 9u);
    EXPECT_EQ(c.colourBackup[0], 10);  // the true colours, to be restored exactly
    EXPECT_EQ(c.colourBackup[8], 30);
    src.pop_back();
    EXPECT_FALSE(tolm::paintFromBytes(c, src, lt, tolm::kPaintGroup));
}

TEST(GeoJobInputs, HiddenCroppedTrustedAndNormals) {
    tolm::LoadedOctree c = lineCloud(6);
    c.confidence = {125, 124, 250, 250, 250, 250};
    c.points[2].x = kNaN;  // cropped
    c.points[3].x = c.points[3].y = c.points[3].z = kNaN;
    c.confidenceHidden = {3};
    c.confidenceSaved = {3, 0, 0};
    c.points[4].x = c.points[4].y = c.points[4].z = kNaN;
    c.horizontalHidden = {4};
    c.horizontalSaved = {4, 0, 0};
    c.normals[5].valid = 0;
    tolm::GeoJob job;
    ASSERT_TRUE(tolm::gatherMeasureInput(c, 0, job));
    EXPECT_EQ(job.indices, (std::vector<uint32_t>{0, 1, 5, 3}));  // horizontal-filtered left out
    ASSERT_TRUE(tolm::gatherMeasureInput(c, 1, job));
    EXPECT_EQ(job.indices, (std::vector<uint32_t>{0, 1, 3}));
    const double scanner[3] = {0, 0, -10};  // below: every normal turns down
    EXPECT_EQ(tolm::gatherGroupingInput(c, 0.5f, scanner, job), 3u);  // 0, 3, 4 (1 untrusted)
    EXPECT_EQ(job.indices, (std::vector<uint32_t>{0, 3, 4}));
    EXPECT_LT(job.normals[2], 0.0f);
    c.planeGroup = {0, 254, 254, 255, 254, 254};
    EXPECT_EQ(tolm::gatherPlaneInput(c, job), 5u);
    EXPECT_EQ(job.labels, (std::vector<uint8_t>{0, 254, 255, 254, 254}));
    EXPECT_EQ(tolm::gatherComplexInput(c, 0.5f, job), 2u);  // 3 and 4
    tolm::LoadedOctree bare = lineCloud(3);
    bare.normals.clear();
    EXPECT_FALSE(tolm::gatherMeasureInput(bare, 1, job));
}

TEST(GeoJobRun, MeasureFinishesCancelsAndRefusesAReload) {
    auto cloud = std::make_unique<tolm::LoadedOctree>();
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            tolm::OctreePoint p;
            p.x = i * 0.1f, p.y = j * 0.1f;
            cloud->points.push_back(p);
        }
    tolm::GeoJob job;
    ASSERT_TRUE(tolm::gatherMeasureInput(*cloud, 0, job));
    job.neighboursUsed = 8;
    std::string error;
    ASSERT_TRUE(tolm::startGeoJob(job, tolm::kGeoDensity, 7, *cloud, &error)) << error;
    while (!job.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.thread.join();
    EXPECT_TRUE(job.status.empty()) << job.status;
    EXPECT_TRUE(tolm::geoResultFits(job, cloud.get()));
    tolm::MeasureStats stats;
    tolm::writeMeasureBytes(*cloud, 0, job, stats);
    EXPECT_EQ(stats.points, 1600u);
    EXPECT_EQ(cloud->densityConfidence[20 * 40 + 20], 250);

    // The same cloud reloaded (a new load, same point count) refuses the result.
    auto reloaded = std::make_unique<tolm::LoadedOctree>(*cloud);
    reloaded->loadSerial = tolm::nextLoadSerial();
    EXPECT_FALSE(tolm::geoResultFits(job, reloaded.get()));

    // A reset drops everything: nothing for the finish to take.
    ASSERT_TRUE(tolm::gatherMeasureInput(*cloud, 0, job));
    ASSERT_TRUE(tolm::startGeoJob(job, tolm::kGeoDensity, 7, *cloud, &error));
    tolm::resetGeoJob(job);
    EXPECT_FALSE(job.done.load());
    EXPECT_FALSE(job.busy.load());
    EXPECT_TRUE(job.values.empty());
    EXPECT_TRUE(job.indices.empty());

    // Too few points: the engine's own words reach the status.
    job.xyz = {0, 0, 0, 1, 1, 1};
    job.indices = {0, 1};
    ASSERT_TRUE(tolm::startGeoJob(job, tolm::kGeoDensity, 7, *cloud, &error));
    job.thread.join();
    EXPECT_EQ(job.status, "too few points (2) for 8 neighbours");
}

}  // namespace
