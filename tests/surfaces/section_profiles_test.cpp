/*
 * Checks the way from selected lines to a drawn profile: the lines are chained into section
 * points, the points cut triangulated surfaces into runs of station and elevation, and the runs go
 * out as CSV or as a drawing sheet. The surfaces are grids with heights given by a formula, so
 * expected stations and elevations can be worked out by hand. Failing calls are held to their
 * exact error text, which ties these tests to the wording of the messages.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <functional>

#include "platform/atomic_file.h"
#include "surfaces/profile_sheet.h"
#include "surfaces/section_profiles.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

Seg3d sectionSeg(glm::dvec3 a, glm::dvec3 b) {
    Seg3d s;
    for (int k = 0; k < 3; ++k) s.a[k] = a[k], s.b[k] = b[k];
    return s;
}

// A grid surface over [x0, x1] x [y0, y1] with step, heights z(x, y); cells where hole(x, y)
// holds (at their centre) are left out.
ProfileSurface profileGrid(double x0, double y0, double x1, double y1, double step,
                           const std::function<double(double, double)>& z,
                           const std::function<bool(double, double)>& hole = nullptr) {
    ProfileSurface s;
    s.name = "Surface 1";
    s.layer = "ground";
    // A quotient that lands just under a whole number, such as 19.9999999, must still give 20
    // cells; truncation would lose the last row or column.
    int nx = int(std::lround((x1 - x0) / step)), ny = int(std::lround((y1 - y0) / step));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            double x = x0 + i * step, y = y0 + j * step;
            s.vertices.insert(s.vertices.end(), {x, y, z(x, y)});
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // A hole drops triangles only; its vertices stay, so that the index arithmetic below
            // holds.
            if (hole && hole(x0 + (i + 0.5) * step, y0 + (j + 0.5) * step)) continue;
            // Corners run a, b, c, d counter-clockwise seen from above, with nx + 1 vertices to a
            // row: for nx = 2 the first cell has 0, 1, 4, 3 and gives triangles 0 1 4 and 0 4 3.
            uint32_t a = uint32_t(j * (nx + 1) + i), b = a + 1, c = a + uint32_t(nx) + 2,
                     d = a + uint32_t(nx) + 1;
            s.triangles.insert(s.triangles.end(), {a, b, c, a, c, d});
        }
    return s;
}

}  // namespace

TEST(SectionProfiles, ChainingTheSelectedLines) {
    std::vector<glm::dvec3> pts;
    std::string err;
    glm::dvec3 P1(0, 0, 0), P2(10, 0, 0), P3(10, 10, 0);
    ASSERT_TRUE(chainSectionLines({sectionSeg(P2, P3), sectionSeg(P1, P2)}, pts, &err));
    // The chain starts at the free end of the first line given, P3, and not at P1; the comparison
    // is exact, order included.
    EXPECT_EQ(pts, (std::vector<glm::dvec3>{P3, P2, P1}));
    ASSERT_TRUE(chainSectionLines({sectionSeg(P1, P1)}, pts, &err));  // one line: no check
    EXPECT_EQ(pts.size(), 2u);
    struct Case {
        std::vector<Seg3d> segs;
        const char* error;
    };
    std::vector<Case> cases = {
        {{}, "select the section line(s) first"},
        {{sectionSeg(P1, P2), sectionSeg(P3, P3)}, "a selected section line has zero length"},
        {{sectionSeg(P1, P2), sectionSeg(P2, P3), sectionSeg(P2, {10, -5, 0})},
         "the section line must be a simple chain (no branches)"},
        {{sectionSeg(P1, P2), sectionSeg(P2, P3), sectionSeg(P3, P1)},
         "the section line must be an open chain, not a closed loop"},
        {{sectionSeg(P1, P2), sectionSeg({0, 5, 0}, {5, 5, 0})},
         "the selected lines do not form one connected chain"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(chainSectionLines(c.segs, pts, &err));
        EXPECT_EQ(err, c.error);
    }
}

TEST(SectionProfiles, AKnownSlopeGivesItsSlope) {
    // Heights are linear in x and y, so interpolation inside a triangle matches the formula, and
    // 1e-9 can hold between grid vertices too.
    auto slope = [](double x, double y) { return 100.0 + 0.05 * x + 0.02 * y; };
    ProfileSurface s = profileGrid(0, 0, 50, 50, 2.5, slope);
    // A two-segment section: east along y = 10, then north along x = 40.
    std::vector<glm::dvec3> chain = {{5, 10, 0}, {40, 10, 0}, {40, 45, 0}};
    std::vector<SurfaceProfile> prof;
    ASSERT_TRUE(sectionProfiles({s}, chain, prof));
    ASSERT_EQ(prof.size(), 1u);
    ASSERT_EQ(prof[0].runs.size(), 1u);
    const auto& run = prof[0].runs[0];
    EXPECT_NEAR(run.front().x, 0.0, 1e-9);
    EXPECT_NEAR(run.back().x, 70.0, 1e-9);
    for (const glm::dvec2& q : run) {
        // Stations count along both segments: the first is 35 m long, so station 50 lies 15 m up
        // the second, at (40, 25), with height 102.5.
        glm::dvec2 xy = q.x <= 35 ? glm::dvec2(5 + q.x, 10) : glm::dvec2(40, 10 + (q.x - 35));
        EXPECT_NEAR(q.y, slope(xy.x, xy.y), 1e-9);
    }
    for (size_t k = 1; k < run.size(); ++k) EXPECT_GE(run[k].x, run[k - 1].x);
}

TEST(SectionProfiles, HolesSplitTheProfileIntoSortedRuns) {
    // Cells with centres from 12.5 to 17.5 are left out, so the gap runs from x = 12 to 18.
    ProfileSurface s = profileGrid(
        0, 0, 30, 10, 1, [](double, double) { return 10.0; },
        [](double x, double) { return x > 12 && x < 18; });
    std::vector<SurfaceProfile> prof;
    // Drawn from east to west: stations run from the east end.
    ASSERT_TRUE(sectionProfiles({s}, {{35, 5.5, 0}, {-5, 5.5, 0}}, prof));
    ASSERT_EQ(prof[0].runs.size(), 2u);
    // Station is 35 - x here: the sheet's edges at x = 30 and 0 give 5 and 35, the gap's edges at
    // 18 and 12 give 17 and 23.
    EXPECT_NEAR(prof[0].runs[0].front().x, 5.0, 1e-9);
    EXPECT_NEAR(prof[0].runs[0].back().x, 17.0, 1e-9);
    EXPECT_NEAR(prof[0].runs[1].front().x, 23.0, 1e-9);
    EXPECT_NEAR(prof[0].runs[1].back().x, 35.0, 1e-9);
    std::string err;
    EXPECT_FALSE(sectionProfiles({}, {{0, 0, 0}, {1, 0, 0}}, prof, &err));
    EXPECT_EQ(err, "select a 3D surface first");
    EXPECT_FALSE(sectionProfiles({s}, {{0, 0, 0}}, prof, &err));
    EXPECT_EQ(err, "section line too short");
    // A zero-length line passes the chain check and misses everything.
    ASSERT_TRUE(sectionProfiles({s}, {{5, 5, 0}, {5, 5, 3}}, prof, &err));
    EXPECT_TRUE(prof[0].runs.empty());
}

TEST(SectionProfiles, CsvIsQuotedAndWrittenSafely) {
    SurfaceProfile p;
    p.name = "Surface 1";
    // This name needs both treatments: the comma forces quotes, and the leading = gets an
    // apostrophe so that a spreadsheet takes it as text, not as a formula.
    p.layer = "=kerb, east";
    p.runs = {{{0, 10}, {2.5, 10.25}}};
    std::string text = profileCsvText({p});
    EXPECT_EQ(text,
              "surface,layer,run,station_m,elevation_m\nSurface 1,\"'=kerb, east\",1,0.0000,10.0000\n"
              "Surface 1,\"'=kerb, east\",1,2.5000,10.2500\n");
    fs::path dir = fs::temp_directory_path() / ("nirpo_prof_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "profile.csv").string(), err, back;
    EXPECT_EQ(writeProfileCsv(path, {p}, &err), 1);
    ASSERT_TRUE(readFileAll(path, back));
    EXPECT_EQ(back, text);
    SurfaceProfile empty;
    EXPECT_EQ(writeProfileCsv(path, {empty}, &err), 0);
    EXPECT_EQ(err, "the section does not cross any selected surface");
    ASSERT_TRUE(readFileAll(path, back));
    EXPECT_EQ(back, text);  // the earlier file is untouched
    EXPECT_EQ(writeProfileCsv((dir / "none" / "p.csv").string(), {p}, &err), 0);
    // Data goes to a .tmp file beside the target first, so a missing folder is reported under that
    // name.
    EXPECT_EQ(err, "cannot write " + (dir / "none" / "p.csv").string() + ".tmp: No such file or directory");
    fs::remove_all(dir);
}

TEST(ProfileSheet, PlaneAlongAHundredMetres) {
    ProfileSurface s = profileGrid(0, -5, 100, 5, 5, [](double, double) { return 10.0; });
    std::vector<SurfaceProfile> prof;
    ASSERT_TRUE(sectionProfiles({s}, {{0, 0.5, 0}, {100, 0.5, 0}}, prof));
    ProfileSheetOptions o;
    o.autoDatum = true;
    o.elevationStep = 1;
    o.stationStep = 30;
    o.textHeight = 0.5;
    for (double ve : {1.0, 5.0}) {
        o.verticalExaggeration = ve;
        CadDrawing d;
        ASSERT_TRUE(profileSheet(prof, o, d));
        std::vector<double> verticals;
        for (const LineSeg& l : d.lines)
            if (l.a[0] == l.b[0]) {
                verticals.push_back(l.a[0]);
                EXPECT_DOUBLE_EQ(l.b[1], 2 * ve);  // datum 9, top 11
            }
        // Grid lines come every 30 m, and one more closes the sheet at its end, 100, which is no
        // multiple of 30.
        EXPECT_EQ(verticals, (std::vector<double>{0, 30, 60, 90, 100}));
        EXPECT_EQ(d.texts.back().text,
                  ve == 1.0 ? "Profile  (length 100.0 m)" : "Profile  (length 100.0 m, V.E. x5.0)");
        EXPECT_EQ(d.texts.back().layer, "TITLE");
        ASSERT_EQ(d.polylines.size(), 1u);
        EXPECT_EQ(d.polylines[0].layer, "ground_PROF");
        // Elevation 10 is 1 above the datum of 9, so it is drawn at 1 x ve: 5 when ve is 5.
        EXPECT_DOUBLE_EQ(d.polylines[0].vertices[1], 1.0 * ve);
        ASSERT_EQ(d.layers.size(), 1u);
    }
    std::string err;
    CadDrawing d;
    EXPECT_FALSE(profileSheet({SurfaceProfile()}, o, d, &err));
    EXPECT_EQ(err, "the section does not cross any selected surface");
    o.stationStep = 0;  // behaves as 0.01
    o.textHeight = 0;
    ASSERT_TRUE(profileSheet(prof, o, d, &err));
    EXPECT_DOUBLE_EQ(d.texts[0].height, 0.01);
}
