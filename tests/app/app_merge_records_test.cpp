// The merge from the App as the card starts it, and its offer of a coarser scale clicked: a UTM cloud (1 cm, LAS 1.2 point format 3) and
// a local one (format 2) opened together in either order, their coordinates kept or the far one
// shifted: the merged file holds each point's own record, widened to the format that holds both,
// every coordinate its source's; asked for the shifted coordinates, the far cloud's carry its
// shift.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/app_record_files.h"
#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "panels/gui/merge_card.h"
#include "project/gui/project_dialogs.h"
#include "shell/gui/app.h"
#include "support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

std::vector<app_test::SitePoint> sitePoints(double x0, double y0, double z0, int n, uint64_t seed) {
    std::vector<app_test::SitePoint> pts;
    uint64_t s = seed;
    auto next = [&s] { return s = s * 6364136223846793005ull + 1442695040888963407ull, double(s >> 11) / 9007199254740992.0; };
    for (int i = 0; i < n; ++i)
        pts.push_back({x0 + 30 * next(), y0 + 30 * next(), z0 + 5 * next(), uint8_t(i), uint8_t(200 - i % 100), 9});
    return pts;
}

double at(const uint8_t* rec, int axis, const tolm::LasFileFrame& f) {
    int32_t v;
    std::memcpy(&v, rec + 4 * axis, 4);
    return v * f.scale[axis] + f.offset[axis];
}

// Source records src (format from) at merged[first..] (format 3): every byte outside the
// coordinates kept (a format 2 record's colour moved after the GPS time it had none of), the
// coordinates within tol of the source's plus add.
void expectMerged(const std::vector<uint8_t>& src, const tolm::LasFileFrame& sf, const std::vector<uint8_t>& merged,
                  const tolm::LasFileFrame& mf, size_t first, const glm::dvec3& add, double tol) {
    const size_t n = src.size() / sf.recordLength;
    const uint8_t zero[8] = {};
    for (size_t r = 0; r < n; ++r) {
        const uint8_t* a = src.data() + r * sf.recordLength;
        const uint8_t* b = merged.data() + (first + r) * mf.recordLength;
        if (sf.format == 3) {
            ASSERT_EQ(std::memcmp(a + 12, b + 12, 22), 0) << r;
        } else {
            ASSERT_EQ(std::memcmp(a + 12, b + 12, 8), 0) << r;
            ASSERT_EQ(std::memcmp(b + 20, zero, 8), 0) << r;
            ASSERT_EQ(std::memcmp(a + 20, b + 28, 6), 0) << r;
        }
        for (int ax = 0; ax < 3; ++ax) ASSERT_NEAR(at(b, ax, mf), at(a, ax, sf) + add[ax], tol) << r << " axis " << ax;
    }
}

// The running merge waited for and taken in; the merged cloud's open waited for.
void mergeAndWaitStarted(App& a) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (tolm::mergeRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(tolm::mergeRunning());
    a.mergeCard->mergeUnloadOthers = false;
    app_test::roleStep(a, *a.mergeCard, tolm::finishMerge);
    while (a.loader.busy.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void mergeAndWait(App& a, const std::string& out) {
    a.mergeCard->mergeTicks.assign(a.clouds.size(), 1);
    app_test::roleStep(a, *a.mergeCard, tolm::startMerge, out);
    mergeAndWaitStarted(a);
}

}  // namespace

TEST(AppMergeRecords, UtmCloudBesideALocalOneMergesWhatTheirSourcesHeld) {
    const double utmOffset[3] = {500000, 5700000, 0}, localOffset[3] = {0, 0, 0};
    for (const bool utmFirst : {true, false})
        for (const bool shift : {false, true}) {
            SCOPED_TRACE(std::string(utmFirst ? "UTM first" : "local first") + (shift ? ", far one shifted" : ", kept"));
            app_test::AppRig rig("mergerec");
            App& a = *rig.app;
            const std::string utm = rig.path("utm.las"), local = rig.path("local.las");
            app_test::writeSiteLas(utm, sitePoints(500010, 5700020, 100, 400, 3), 3, 0.01, utmOffset, 5);
            app_test::writeSiteLas(local, sitePoints(2, 3, 0, 300, 4), 2, 0.01, localOffset, 6);
            const std::string first = utmFirst ? utm : local, second = utmFirst ? local : utm;
            a.cloudLands(app_test::openBuilt(first), first);
            app_test::landUnlocked(a, app_test::openBuilt(second), second);
            const int far = utmFirst ? 0 : 1;
            glm::dvec3 g(0.0);
            if (shift) {
                g = a.suggestGlobalShift(far);
                std::string err;
                ASSERT_TRUE(app_test::roleStep(a, *a.projectDialogs, tolm::applyCloudShift, a.clouds[size_t(far)].id, &g[0], &err)) << err;
                ASSERT_GT(glm::length(g), 1e6);
            }
            mergeAndWait(a, rig.path("merged.las"));
            const std::string status = a.shared.statusText();
            EXPECT_EQ(status.rfind("Merged 2 clouds (700 points) into merged.las. Written: ", 0), 0u) << status;
            EXPECT_NE(status.find("written as LAS 1.2 point format 3 from the sources' "), std::string::npos) << status;
            tolm::LasFileFrame uf, lf, mf;
            const std::vector<uint8_t> u = app_test::fileRecords(utm, &uf), l = app_test::fileRecords(local, &lf);
            const std::vector<uint8_t> m = app_test::fileRecords(rig.path("merged.las"), &mf);
            ASSERT_EQ(mf.pointCount, 700u);
            EXPECT_EQ(mf.format, 3);
            EXPECT_EQ(mf.scale[0], 0.01);
            const size_t utmAt = utmFirst ? 0 : 300, localAt = utmFirst ? 400 : 0;
            expectMerged(u, uf, m, mf, utmAt, glm::dvec3(0.0), 1e-6);
            expectMerged(l, lf, m, mf, localAt, glm::dvec3(0.0), 1e-6);
            if (!shift) continue;
            // Asked for the shifted coordinates, the far cloud carries its shift.
            a.mergeCard->mergeWriteShifted = true;
            mergeAndWait(a, rig.path("shifted.las"));
            const std::vector<uint8_t> s = app_test::fileRecords(rig.path("shifted.las"), &mf);
            ASSERT_EQ(mf.pointCount, 700u) << a.shared.statusText();
            expectMerged(u, uf, s, mf, utmAt, g, 0.005 * (1 + 1e-9));
            expectMerged(l, lf, s, mf, localAt, glm::dvec3(0.0), 1e-6);
        }
}

// A UTM cloud (1 cm) beside a local one at 1 mm: in their real coordinates they outspread the
// finer scale, so the merge writes nothing, says how many points do not fit and offers 2 mm on
// the card; the offer clicked merges them at it.
TEST(AppMergeRecords, AMergeOutspreadingItsScaleOffersACoarserOneThatMergesWhenClicked) {
    app_test::AppRig rig("mergescale");
    App& a = *rig.app;
    const double utmOffset[3] = {500000, 5700000, 0}, localOffset[3] = {0, 0, 0};
    const std::string utm = rig.path("utm.las"), local = rig.path("local.las");
    app_test::writeSiteLas(utm, sitePoints(500010, 5700020, 100, 200, 7), 3, 0.01, utmOffset, 5);
    app_test::writeSiteLas(local, sitePoints(2, 3, 0, 100, 8), 3, 0.001, localOffset, 6);
    a.cloudLands(app_test::openBuilt(local), local);
    app_test::landUnlocked(a, app_test::openBuilt(utm), utm);
    const std::string out = rig.path("site.las");
    mergeAndWait(a, out);
    const std::string status = a.shared.statusText();
    EXPECT_NE(status.find("Merge failed: "), std::string::npos) << status;
    EXPECT_NE(status.find(" points lie beyond what a LAS file holds at the scale 0.001: nothing was written; saved at "
                          "scale 0.002 they are kept"),
              std::string::npos)
        << status;
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(a.mergeCard->mergeOfferPath, out);

    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    EXPECT_TRUE(nirpo_test::clickLastItem([&] { app_test::roleStep(a, *a.mergeCard, tolm::drawMergeCoordinates); }));
    nirpo_test::destroyHeadlessImGui(ctx);
    EXPECT_TRUE(tolm::mergeRunning() || !a.mergeCard->mergeOutputPath.empty()) << "the offer did not merge";
    mergeAndWaitStarted(a);
    tolm::LasFileFrame f;
    const std::vector<uint8_t> m = app_test::fileRecords(out, &f);
    ASSERT_EQ(f.pointCount, 300u) << a.shared.statusText();
    EXPECT_EQ(f.scale[1], 0.002);
    EXPECT_EQ(f.scale[2], 0.001);
}
