// The ReCap export onto an existing project: the old one set aside and dropped after a good
// export, put back after a failed one, and an earlier set-aside copy never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "formats/recap_export.h"
#include "formats/recap_reader.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// An old project: "site.rcp" and "site Support/old.rcs".
void exOldProject(const TempDir& d) {
    fs::create_directories(d / "site Support");
    writeBytes(d / "site.rcp", "old project");
    writeBytes(d / "site Support" / "old.rcs", "old scan");
}

void exScript(const fs::path& p, const std::string& body) {
    writeBytes(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
}

std::shared_ptr<const std::vector<recap::WPt>> exPoints() {
    auto v = std::make_shared<std::vector<recap::WPt>>();
    for (int i = 0; i < 500; ++i) v->push_back({i * 10, i * 3, 1000, uint8_t(i), 2, 3, 4, 1});
    return v;
}

}  // namespace

TEST(RecapExport, BuiltinReplacesAnOldProject) {
    TempDir d;
    exOldProject(d);
    const std::string P = (d / "site.rcp").string();
    EXPECT_TRUE(recap::projectExists(P));
    int files = 0;
    uint64_t bytes = 0;
    recap::measureProject(P, &files, &bytes);
    EXPECT_EQ(files, 2);
    EXPECT_EQ(bytes, 19u);

    recap::ReplaceStash stash;
    std::string err;
    ASSERT_TRUE(recap::stashProject(P, &stash, &err)) << err;
    EXPECT_TRUE(fs::exists(d / "site Support.replaced" / "old.rcs"));
    EXPECT_TRUE(fs::exists(d / "site.rcp.replaced"));
    recap::ExportJobState state;
    state.busy = true;
    recap::runBuiltinExport({exPoints(), P, 1, stash}, state);
    EXPECT_FALSE(state.busy.load());
    EXPECT_EQ(state.result.load(), 1) << state.statusText();
    EXPECT_FALSE(fs::exists(d / "site Support.replaced"));
    EXPECT_FALSE(fs::exists(d / "site.rcp.replaced"));
    EXPECT_FALSE(fs::exists(d / "site Support" / "old.rcs"));
    fs::path las;
    ASSERT_TRUE(recap::convertToLas(P, &las, &err, {})) << err;
}

// An earlier ".replaced" copy (the only old one after an interrupted export) stops a new stash.
TEST(RecapExport, EarlierStashIsNeverTouched) {
    TempDir d;
    exOldProject(d);
    fs::create_directories(d / "site Support.replaced");
    writeBytes(d / "site Support.replaced" / "older.rcs", "the only copy");
    recap::ReplaceStash stash;
    std::string err;
    EXPECT_FALSE(recap::stashProject((d / "site.rcp").string(), &stash, &err));
    EXPECT_NE(err.find("\"site Support.replaced\""), std::string::npos) << err;
    EXPECT_EQ(readBytes(d / "site Support.replaced" / "older.rcs"), "the only copy");
    EXPECT_EQ(readBytes(d / "site.rcp"), "old project");
    EXPECT_TRUE(fs::exists(d / "site Support" / "old.rcs"));
}

// The indexer route runs the picked program with its arguments; a failing one brings the old
// project back and keeps the LAS copy, a good one leaves the new project and drops the copy.
TEST(RecapExport, IndexerScript) {
    TempDir d;
    exScript(d / "bad-decap", "echo 'indexing'; echo \"no licence for $2\" >&2; exit 3");
    exScript(d / "good-decap", "printf 'new' > \"$1/$2.rcp\"; exit 0");
    writeBytes(d / "not-executable-decap", "x");
    EXPECT_TRUE(recap::acceptableIndexer((d / "bad-decap").string()));
    EXPECT_FALSE(recap::acceptableIndexer((d / "not-executable-decap").string()));
    EXPECT_FALSE(recap::acceptableIndexer(d.path.string()));

    for (const char* program : {"bad-decap", "good-decap"}) {
        SCOPED_TRACE(program);
        exOldProject(d);
        writeBytes(d / "site_source.las", "las copy");
        recap::ReplaceStash stash;
        std::string err;
        ASSERT_TRUE(recap::stashProject((d / "site.rcp").string(), &stash, &err)) << err;
        recap::ExportJobState state;
        state.busy = true;
        recap::IndexerExport job{(d / program).string(), d.path.string(), "site", (d / "site_source.las").string(),
                                 (d / "site.rcp").string(), stash, 60000};
        recap::runIndexerExport(job, state);
        EXPECT_FALSE(state.busy.load());
        const std::string text = state.statusText();
        if (std::string(program) == "bad-decap") {
            EXPECT_EQ(state.result.load(), 2);
            EXPECT_EQ(text.rfind("ReCap export failed (decap exit 3, no .rcp produced). ", 0), 0u) << text;
            EXPECT_NE(text.find("no licence for site"), std::string::npos) << text;
            EXPECT_NE(text.find(" The previous project was restored."), std::string::npos) << text;
            EXPECT_EQ(readBytes(d / "site.rcp"), "old project");
            EXPECT_TRUE(fs::exists(d / "site Support" / "old.rcs"));
            EXPECT_TRUE(fs::exists(d / "site_source.las"));
        } else {
            EXPECT_EQ(state.result.load(), 1) << text;
            EXPECT_EQ(readBytes(d / "site.rcp"), "new");
            EXPECT_FALSE(fs::exists(d / "site_source.las"));
            EXPECT_FALSE(fs::exists(d / "site.rcp.replaced"));
            EXPECT_FALSE(fs::exists(d / "site Support.replaced"));
        }
    }
}

namespace {

// The built-in writer's points: crop- and class-hidden points come back, a display filter's and
// deleted points stay out, millimetres round half away from zero, a derived paint never reaches
// the file, and the cloud is as before afterwards.
TEST(RecapExport, CollectsTheEditedCloudInWorldMillimetres) {
    tolm::LoadedOctree c;
    c.origin = glm::dvec3(1000.0, 2000.0, 0.0);
    for (int i = 0; i < 6; ++i) {
        tolm::OctreePoint p;
        p.x = 0.0005f + float(i), p.y = -0.25f, p.z = 2.0f;
        p.r = 200, p.g = 201, p.b = 202, p.intensity = uint8_t(10 + i);
        c.points.push_back(p);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto hide = [&](uint32_t i) { c.points[i].x = c.points[i].y = c.points[i].z = nan; };
    // 1 cropped, 2 class-hidden, 3 hidden by the horizontal filter, 4 deleted.
    const std::vector<uint32_t> cropIdx = {1}, classIdx = {2};
    const std::vector<float> cropPos = {1.0005f, -0.25f, 2.0f}, classPos = {2.0005f, -0.25f, 2.0f};
    c.horizontalHidden = {3};
    c.horizontalSaved = {3.0005f, -0.25f, 2.0f};
    hide(1), hide(2), hide(3), hide(4);
    const std::vector<tolm::OctreePoint> before = c.points;
    const std::vector<tolm::HiddenPoints> lists = {{&cropIdx, &cropPos}, {&classIdx, &classPos}};

    std::vector<recap::WPt> out;
    uint64_t skipped = 7;
    std::string error;
    ASSERT_TRUE(recap::collectExportPoints(c, lists, nullptr, out, &skipped, &error)) << error;
    ASSERT_EQ(out.size(), 4u);  // 0, 1, 2, 5
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(out[0].x, 1000001);  // 0.0005 m rounds up to 1 mm (float nearest 0.0005 lies above)
    EXPECT_EQ(out[0].y, 1999750);
    EXPECT_EQ(out[0].z, 2000);
    EXPECT_EQ(out[1].intensity, 11);
    EXPECT_EQ(out[2].intensity, 12);
    EXPECT_EQ(out[3].intensity, 15);
    EXPECT_EQ(out[3].cls, 1);  // no class bytes: class 1
    EXPECT_EQ(out[0].red, 200);
    EXPECT_EQ(0, std::memcmp(before.data(), c.points.data(), before.size() * sizeof(tolm::OctreePoint)));

    // A paint shows (colour backup): the true colours are written; class colours win over both.
    c.colourBackup.assign(3 * c.points.size(), 7);
    c.classes.assign(c.points.size(), 6);
    ASSERT_TRUE(recap::collectExportPoints(c, lists, nullptr, out, nullptr, &error));
    EXPECT_EQ(out[0].red, 7);
    EXPECT_EQ(out[0].cls, 6);
    const std::vector<uint8_t> classColours(3 * c.points.size(), 9);
    ASSERT_TRUE(recap::collectExportPoints(c, lists, &classColours, out, nullptr, &error));
    EXPECT_EQ(out[2].blue, 9);

    // Everything hidden by filters or deleted: nothing to export, said so.
    for (uint32_t i = 0; i < c.points.size(); ++i) hide(i);
    EXPECT_FALSE(recap::collectExportPoints(c, {}, nullptr, out, nullptr, &error));
    EXPECT_EQ(error, "no visible points to export");
    EXPECT_TRUE(out.empty());
}

TEST(RecapExport, DensityChoicesGiveTheirGrids) {
    EXPECT_EQ(recap::exportSpacingMm(0), 1);
    EXPECT_EQ(recap::exportSpacingMm(1), 2);
    EXPECT_EQ(recap::exportSpacingMm(2), 4);
    EXPECT_EQ(recap::exportSpacingMm(-3), 1);
    EXPECT_EQ(recap::exportSpacingMm(9), 4);
}

}  // namespace
