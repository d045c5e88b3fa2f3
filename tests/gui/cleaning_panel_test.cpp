// The Point cloud edit panel on a running program: its cards in order, disabled while the
// active cloud is hidden, noise detection on the synthetic ground sheet (the planted points are
// the answer) with a live re-detection, and a merge of two clouds into one LAS that holds both
// at their global positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "cloudstore/las12_writer.h"
#include "cloudstore/las_reader.h"
#include "gui/ui_session.h"
#include "synth/ground_sheet.h"

namespace {

using nirpo_test::Json;

// A flat 30 x 30 patch of points 0.1 m apart at (east, north), 5 m up.
bool writePatchLas(const gui::fs::path& path, double east, double north) {
    tolm::Las12Writer w;
    if (!w.open(path.string())) return false;
    tolm::Las12Header h;
    h.offset[0] = east, h.offset[1] = north;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) {
            tolm::Las12Record r;
            tolm::lasStoredCoordinate(east + i * 0.1, h.offset[0], h.scale[0], &r.x);
            tolm::lasStoredCoordinate(north + j * 0.1, h.offset[1], h.scale[1], &r.y);
            tolm::lasStoredCoordinate(5.0, h.offset[2], h.scale[2], &r.z);
            w.add(r);
        }
    h.min[0] = east, h.min[1] = north, h.min[2] = 5.0;
    h.max[0] = east + 2.9, h.max[1] = north + 2.9, h.max[2] = 5.0;
    return w.finish(h);
}

// Waits for an item, the panel scrolled to it when it is out of sight.
bool clRevealed(gui::Session& s, const std::string& label, const std::string& panel, int frames = 600) {
    if (gui::revealInWindow(s, label, panel).type == Json::Object) return true;
    return s.waitUntil([&] { return s.find(label, panel).type == Json::Object; }, frames);
}

bool clClick(gui::Session& s, const std::string& label, const std::string& panel) {
    return clRevealed(s, label, panel) && s.click(label, panel);
}

// Opens or folds a card by its header until the header says so: the cards may still move a few
// frames after a cloud lands, so a click can miss the header.
bool clSetCard(gui::Session& s, const std::string& header, const std::string& panel, bool open) {
    auto done = [&] { return s.find(header, panel)["status"]["opened"].boolean() == open; };
    for (int attempt = 0; attempt < 3 && !done(); ++attempt)
        if (clClick(s, header, panel)) s.waitUntil(done, 300);
    return done();
}

// The active cloud (the last opened, the second row) hidden or shown by its Layers checkbox.
bool clSetActiveCloudShown(gui::Session& s, bool shown) {
    if (!gui::showDockedPanel(s, "Layers") ||
        !s.waitUntil([&] { return s.findAll("##cvis", "Layers").size() == 2; }, 600))
        return false;
    auto box = [&] { return s.findAll("##cvis", "Layers").at(1); };
    for (int attempt = 0; attempt < 3 && box()["status"]["checked"].boolean() != shown; ++attempt) {
        int x = 0, y = 0;
        if (gui::Session::centre(box(), x, y) && s.clickAt(x, y))
            s.waitUntil([&] { return box()["status"]["checked"].boolean() == shown; }, 300);
    }
    return box()["status"]["checked"].boolean() == shown;
}

// The count on the "Delete noise" button (-1 when it is not shown).
long long deleteNoiseCount(gui::Session& s) {
    const Json r = s.request(R"({"cmd":"list","q":"Delete noise (Del) ("})");
    const Json& items = r["items"];
    if (items.a.empty()) return -1;
    const std::string label = items[0]["label"].str();
    const size_t open = label.rfind('(');
    return open == std::string::npos ? -1 : std::atoll(label.c_str() + open + 1);
}

double itemY(const Json& item) {
    int x = 0, y = 0;
    gui::Session::centre(item, x, y);
    return y;
}

}  // namespace

TEST(CleaningPanel, CardsNoiseAndMerge) {
    gui::TempDir files;
    const gui::fs::path sheet = files.path / "sheet.las";
    std::string error;
    ASSERT_TRUE(tolm::synthGroundSheet(sheet.string(), tolm::GroundSheetParams{}, nullptr, nullptr, &error)) << error;
    const gui::fs::path patch = files.path / "patch.las";
    ASSERT_TRUE(writePatchLas(patch, 300.0, 200.0));
    gui::Session s({patch.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["cloud"]["state"].str() == "loaded"; }, 4000)) << s.program->err();
    // The ground sheet opened beside it through the Open panel becomes the active cloud.
    ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
    ASSERT_TRUE(gui::answerFileDialog(s, sheet.string(), "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(s.waitUntil(
        [&] {
            if (s.find("Build octree").type == Json::Object) s.click("Build octree");
            const Json c = s.windows()["cloud"];
            return c["state"].str() == "loaded" && c["open"].num() == 2;
        },
        1500))
        << s.program->err();
    const char* panel = "Point cloud edit";
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    // The three cards sit folded at the panel's end: with the last in sight, all are.
    ASSERT_TRUE(clRevealed(s, "Merge clouds", panel)) << "the panel's cards are not shown";

    // Cards in their order; the cards of tools that have not come are absent.
    const Json noise = s.find("Noise removal", panel), sub = s.find("Subsample", panel),
               merge = s.find("Merge clouds", panel);
    ASSERT_EQ(noise.type, Json::Object);
    ASSERT_EQ(sub.type, Json::Object);
    ASSERT_EQ(merge.type, Json::Object);
    EXPECT_LT(itemY(noise), itemY(sub));
    EXPECT_LT(itemY(sub), itemY(merge));

    // Detect noise selects exactly the planted points. The noise card's buttons sit just above
    // the folded cards at the panel's end: scrolled there, they stay in sight.
    ASSERT_TRUE(clSetCard(s, "Noise removal", panel, true));
    ASSERT_TRUE(clRevealed(s, "Detect noise", panel));
    ASSERT_TRUE(clRevealed(s, "Merge clouds", panel));
    ASSERT_TRUE(clRevealed(s, "Delete noise (Del) (0)", panel));
    EXPECT_TRUE(s.find("Delete noise (Del) (0)", panel)["status"]["disabled"].boolean());

    // The active cloud hidden in the Layers panel cannot be edited: the card's controls are
    // disabled until the cloud shows again.
    auto detectDisabled = [&] { return s.find("Detect noise", panel)["status"]["disabled"].boolean(); };
    ASSERT_TRUE(clSetActiveCloudShown(s, false));
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    ASSERT_TRUE(clRevealed(s, "Detect noise", panel));
    EXPECT_TRUE(s.waitUntil(detectDisabled, 300)) << "a hidden cloud's noise card stays enabled";
    // Hidden with no crop or selection asked for, the status line is left to what the user did.
    EXPECT_FALSE(s.statusSeen(gui::textStarts("'sheet' is hidden, so it is not selected"))) << s.statusLog();
    ASSERT_TRUE(clSetActiveCloudShown(s, true));
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    ASSERT_TRUE(clRevealed(s, "Merge clouds", panel));
    ASSERT_TRUE(gui::clickInSight(s, "Detect noise", panel));
    ASSERT_TRUE(s.waitUntil(
        [&] {
            if (deleteNoiseCount(s) < 0) gui::revealInWindow(s, "Merge clouds", panel);
            return deleteNoiseCount(s) == 180;
        },
        2000))
        << s.program->err();
    EXPECT_FALSE(s.find("Delete noise (Del) (180)", panel)["status"]["disabled"].boolean());

    // A new Above re-detects live on the same ground: only air points above 2 m stay.
    int x = 0, y = 0;
    ASSERT_TRUE(gui::Session::centre(gui::revealInWindow(s, "##p_Above", panel), x, y));
    ASSERT_TRUE(s.hold("ctrl", true));
    ASSERT_TRUE(s.clickAt(x, y));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 600));
    ASSERT_TRUE(s.key("ctrl+a"));
    ASSERT_TRUE(s.type("2"));
    ASSERT_TRUE(s.key("Return"));
    // The count falls to the low points and the air points more than 2 m up.
    long long count = -1;
    ASSERT_TRUE(s.waitUntil(
        [&] {
            if (deleteNoiseCount(s) < 0) gui::revealInWindow(s, "Merge clouds", panel);
            count = deleteNoiseCount(s);
            return count > 60 && count < 180;
        },
        2000))
        << count;

    // Both clouds merged into one LAS; the merged cloud opens and the two are unloaded.
    ASSERT_TRUE(clSetCard(s, "Noise removal", panel, false));  // so the merge card is in view
    ASSERT_TRUE(clSetCard(s, "Merge clouds", panel, true));
    ASSERT_TRUE(clClick(s, "Merge into a new file...", panel));
    const gui::fs::path merged = files.path / "merged.las";
    ASSERT_TRUE(gui::answerFileDialog(s, merged.string()));
    ASSERT_TRUE(s.waitUntil(
        [&] {
            const Json c = s.windows()["cloud"];
            return gui::fs::exists(files.path / "merged.octree" / "metadata.json") && c["state"].str() == "loaded" &&
                   c["open"].num() == 1;
        },
        1500))
        << s.program->err();
    tolm::LasReader r;
    ASSERT_TRUE(r.open(merged.string()));
    std::vector<tolm::LasPoint> pts, batch;
    while (r.readBatch(batch, 1 << 20) > 0) pts.insert(pts.end(), batch.begin(), batch.end());
    size_t sheetPoints = 0, patchPoints = 0;
    for (const tolm::LasPoint& p : pts) {
        if (p.x >= -0.01 && p.x <= 60.01 && p.y >= -0.01 && p.y <= 60.01) ++sheetPoints;
        if (p.x >= 299.99 && p.x <= 302.91 && p.y >= 199.99 && p.y <= 202.91 && std::fabs(p.z - 5.0) < 1e-3)
            ++patchPoints;
    }
    EXPECT_EQ(patchPoints, 900u);
    EXPECT_EQ(sheetPoints, 121u * 121u + 180u);
    EXPECT_EQ(sheetPoints + patchPoints, pts.size());
    EXPECT_EQ(s.close(), 0) << s.program->err();
}
