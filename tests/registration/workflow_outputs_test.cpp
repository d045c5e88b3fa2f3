// What the workflow leaves for people to see: the report read back as a spreadsheet would,
// the row layout of freshly opened scans, the residual colours with their figures, and what a
// run says of the tilt it measured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/atomic_file.h"
#include "registration/workflow/reg_layout.h"
#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_report.h"
#include "registration/workflow/residual_colours.h"
#include "registration/workflow/scan_level.h"
#include "registration/workflow/tilt_note.h"
#include "support/test_tree.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// One CSV line split as a spreadsheet reads it: quoted fields, doubled quotes.
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

std::vector<std::string> fileLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(RegWorkflowOutputs, ReportReadsBackWithQuotesAndCommasInNames) {
    const fs::path dir = fs::temp_directory_path() / ("nirpo_regreport_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    RegReportCloud a;
    a.name = "Hall, \"north\"";
    a.path = "/scans/a,1.las";
    a.picked = a.fixed = true;
    a.hasState = true;
    a.stateCode = 1 | (2 << 4);
    RegReportCloud b;
    b.name = std::string(700, 'x');  // longer than any line buffer
    b.hasStation = true;
    b.station[0] = 1.5;
    RegReportPair p;
    p.nameA = a.name;
    p.nameB = "?";
    p.row.state = kPairFailed;
    p.row.result.error = "line one\nline \"two\"";
    p.row.result.translation = {1.0, 2.0, 3.0};
    const std::string path = (dir / "registration.csv").string();
    std::string error;
    ASSERT_TRUE(writeRegReportFile(path, {a, b}, {p}, "Pose graph: \"ok\", done", &error)) << error;
    std::string text;
    ASSERT_TRUE(readFileAll(path, text));
    const std::vector<std::string> lines = fileLines(text);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "[clouds]");
    const auto head = csvFields(lines[1]);
    EXPECT_EQ(head.size(), 25u);
    auto ca = csvFields(lines[2]);
    ASSERT_EQ(ca.size(), 25u);
    EXPECT_EQ(ca[1], a.name);
    EXPECT_EQ(ca[2], a.path);
    EXPECT_EQ(ca[5], "fixed");
    EXPECT_EQ(ca[6], "2");
    EXPECT_EQ(ca[7], "");
    auto cb = csvFields(lines[3]);
    ASSERT_EQ(cb.size(), 25u);
    EXPECT_EQ(cb[1].size(), 700u);
    EXPECT_EQ(cb[5], "-");
    EXPECT_EQ(cb[6], "-1");
    EXPECT_EQ(cb[7], "1.500");
    EXPECT_EQ(cb[24], "0.000000000");
    EXPECT_EQ(lines[4], "[pairs]");
    EXPECT_EQ(csvFields(lines[5]).size(), 37u);
    auto pr = csvFields(lines[6]);
    ASSERT_EQ(pr.size(), 37u);
    EXPECT_EQ(pr[0], a.name);
    EXPECT_EQ(pr[3], "3");
    EXPECT_EQ(pr[16], "line one line \"two\"");
    EXPECT_EQ(pr[23], "-1.000");
    EXPECT_EQ(pr[28], "1.000000000");
    EXPECT_EQ(lines[7], "[solve]");
    EXPECT_EQ(csvFields(lines[8]), std::vector<std::string>{"Pose graph: \"ok\", done"});

    // An unwritable place: false with a reason, and no file left behind.
    const std::string bad = (dir / "missing" / "r.csv").string();
    EXPECT_FALSE(writeRegReportFile(bad, {a}, {}, "", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(bad));
    test_support::removeTestTree(dir);
}

TEST(RegWorkflowOutputs, FootprintsIgnoreStraysAndRowsNeverOverlap) {
    // A long thin cloud along y with a few strays far off.
    std::vector<float> xs, ys;
    for (int i = 0; i < 2000; ++i) {
        xs.push_back(float(i % 10) * 0.2f);
        ys.push_back(float(i / 10) * 0.1f);
    }
    for (int i = 0; i < 5; ++i) {
        xs.push_back(500.0f);
        ys.push_back(-500.0f);
    }
    double box[4];
    ASSERT_TRUE(footprintAtYaw(xs, ys, 0.0, 0.0, 0.0, box));
    EXPECT_LT(box[1], 2.0);
    EXPECT_GT(box[2], -1.0);
    double yaw = 0.0;
    ASSERT_TRUE(smallestFootprint(xs, ys, 1.0, 10.0, &yaw, box));
    EXPECT_EQ(yaw, 90.0);
    EXPECT_GT(box[1] - box[0], box[3] - box[2]);  // long side along x
    std::vector<float> one(1, 1.0f);
    EXPECT_FALSE(footprintAtYaw(one, one, 0.0, 0, 0, box));

    // Nine 4 x 2 m clouds, three to a row; the fourth starts a row below the first.
    RowLayout L;
    L.perRow = 3;
    struct Placed { double x0, x1, y0, y1; };
    std::vector<Placed> placed;
    for (int k = 0; k < 9; ++k) {
        const double b[4] = {100.0 * k, 100.0 * k + 4.0, -50.0 * k, -50.0 * k + 2.0 + (k == 1 ? 1.0 : 0.0)};
        double dx, dy;
        placeInRow(L, b, &dx, &dy);
        placed.push_back({b[0] + dx, b[1] + dx, b[2] + dy, b[3] + dy});
    }
    EXPECT_EQ(L.laidOut, 9);
    EXPECT_DOUBLE_EQ(placed[1].x0, placed[0].x1 + 5.0);
    EXPECT_DOUBLE_EQ(placed[3].x0, placed[0].x0);
    EXPECT_DOUBLE_EQ(placed[3].y0, placed[0].y0 + 3.0 + 5.0);  // below the deepest of the row
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const bool apart = placed[i].x1 <= placed[j].x0 || placed[j].x1 <= placed[i].x0 ||
                               placed[i].y1 <= placed[j].y0 || placed[j].y1 <= placed[i].y0;
            EXPECT_TRUE(apart) << i << " " << j;
        }
}

TEST(RegWorkflowOutputs, ResidualColoursDistancesAndStatistics) {
    struct Case { float d; uint8_t r, g, b; };
    const Case cases[] = {{0.0f, 40, 90, 255}, {0.05f, 40, 220, 80}, {0.1f, 240, 60, 40}, {0.15f, 220, 60, 220},
                          {-1.0f, 90, 90, 95}};
    for (const Case& c : cases) {
        uint8_t rgb[3];
        residualColour(c.d, 0.1f, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.d;
        EXPECT_EQ(rgb[1], c.g) << c.d;
        EXPECT_EQ(rgb[2], c.b) << c.d;
    }
    // Two clouds 3 cm apart; a third far away has no neighbour near it.
    std::vector<ResidualItem> items(3);
    std::vector<std::vector<float>> samples(3);
    for (int i = 0; i < 100; ++i) {
        const float x = float(i % 10) * 0.1f, y = float(i / 10) * 0.1f;
        items[0].points.insert(items[0].points.end(), {x, y, 0.0f});
        items[1].points.insert(items[1].points.end(), {x, y, 0.03f});
        items[2].points.insert(items[2].points.end(), {x + 50.0f, y, 0.0f});
    }
    items[0].points[0] = std::nanf("");
    for (int k = 0; k < 3; ++k) {
        items[size_t(k)].id = uint64_t(k + 1);
        samples[size_t(k)] = items[size_t(k)].points;
    }
    items[0].neighbours = {1};
    items[1].neighbours = {0};
    items[2].neighbours = {0};
    ResidualOutput out;
    std::atomic<float> progress{0.0f};
    measureResiduals(items, samples, 0.1, nullptr, &progress, out);
    ASSERT_TRUE(out.text.empty());
    ASSERT_EQ(out.distances.size(), 3u);
    EXPECT_EQ(progress.load(), 1.0f);
    EXPECT_EQ(out.distances[0][0], -1.0f);  // the NaN point
    EXPECT_NEAR(out.distances[0][5], 0.03f, 1e-5);
    std::vector<float> xs0, xs2;
    for (size_t i = 0; i < 100; ++i) {
        xs0.push_back(items[0].points[3 * i]);
        xs2.push_back(items[2].points[3 * i]);
    }
    const ResidualStats s0 = residualStats(out.distances[0], xs0);
    EXPECT_NEAR(s0.rms, 0.03, 1e-5);
    EXPECT_NEAR(s0.median, 0.03, 1e-5);
    EXPECT_DOUBLE_EQ(s0.overlap, 1.0);
    const ResidualStats s2 = residualStats(out.distances[2], xs2);
    EXPECT_EQ(s2.rms, -1.0);
    EXPECT_EQ(s2.median, -1.0);
    EXPECT_EQ(s2.overlap, 0.0);

    // The job: a new start measures again after an earlier cancel, and ends done.
    ResidualJob job;
    job.cancel = true;
    auto it = std::make_shared<const std::vector<ResidualItem>>(items);
    auto sm = std::make_shared<const std::vector<std::vector<float>>>(samples);
    std::string error;
    ASSERT_TRUE(job.start(it, sm, 0.1, &error));
    job.join();
    EXPECT_TRUE(job.done.load());
    EXPECT_TRUE(job.out.text.empty());
    EXPECT_EQ(job.out.distances.size(), 3u);
}

// An empty pairs table sends the user to the button that fills it: Find pairs is a step of the
// Register options window the Batch registration card opens.
TEST(RegWorkflowOutputs, AnEmptyTableNamesTheWayToFindPairs) {
    EXPECT_STREQ(noPairsText(),
                 "No pairs yet -- Point cloud edit > Batch registration > Register options > Find pairs (or Register "
                 "and solve, which finds them itself).");
}

// A run that measured the tilt names the pairs, most tilted first, and the pass it took the tilt
// from; how far a pair's next tilted fit may tilt follows what it last read: a levelled reading's
// tilt and half that again (never below 1 deg), only the probe's noise after a tilted reading.
TEST(TiltNote, TakenTiltIsNamedAndEachPairMayTiltAsFarAsItMeasured) {
    EXPECT_EQ(tolm::tiltTakenNote({}, 2), "");
    const std::string note =
        tolm::tiltTakenNote({{"a", "b", 0.4}, {"c", "d", 2.1}, {"e", "f", 0.9}}, 2);
    EXPECT_NE(note.find("Tilt measured: the scans tilt against each other (c - d 2.10 deg, e - f 0.90 deg, a - b "
                        "0.40 deg)"),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("from pass 2 on"), std::string::npos) << note;
    EXPECT_EQ(note.find("Turn on Refine tilt"), std::string::npos) << note;
    struct Case {
        double probed;
        bool tilted;
        double levelOff;  // the tilted reading against its scans' own levels; negative: not measured
        double cap;
    } cases[] = {{-1.0, false, -1.0, tolm::kTiltCapMinDeg},  // no probe ran
                 {0.3, false, -1.0, tolm::kTiltCapMinDeg},   // a small tilt keeps the fit's own reach
                 {2.1, false, -1.0, 3.15},                   // a scanner well off level reaches its tilt
                 {2.1, false, 0.27, 3.15},                   // a levelled reading has no tilt of its own to judge
                 {2.1, true, -1.0, tolm::kTiltCapAfterTiltedDeg},
                 {2.1, true, 0.03, tolm::kTiltCapAfterTiltedDeg},  // within the levels: read again close
                 // A doorway pair 3.56 deg tilted that the pull back to its start kept 0.27 deg short
                 // of its levels: the next reading may go back to them, which 0.1 deg could not.
                 {3.56, true, 0.27, 0.405}};
    for (const Case& c : cases) {
        tolm::RegResult r;
        r.ok = true;
        r.tiltDeg = c.probed;
        EXPECT_NEAR(tolm::tiltCapAfter(r, c.tilted, c.levelOff), c.cap, 1e-9)
            << c.probed << " " << c.tilted << " " << c.levelOff;
    }
}

// A pair's tilt reading names the run's tilt only where the other kept pairs between its scans do
// not gainsay it: a weak doorway pair of levelled scans read 0.26 deg where the kept chain between
// them read 0.035 deg, and whether it found a pose at all turned on sub-millimetre differences of
// its start. A tilted scan's kept pairs all read its tilt; scans no kept chain joins keep the pair's
// word.
TEST(TiltNote, APairsTiltStandsOnlyWhereTheKeptPairsBetweenItsScansDoNotGainsayIt) {
    using R = tolm::PairTiltReading;
    // Four levelled scans in a row, their kept pairs reading the probe's small figures.
    const std::vector<R> row = {{1, 2, 0.014, true, false}, {2, 3, 0.004, true, false}, {3, 4, 0.017, true, false}};
    struct Case {
        const char* what;
        std::vector<R> extra;
        std::vector<size_t> stand;  // indices into row + extra
    } cases[] = {
        {"a weak pair of levelled scans reading 0.26 deg", {{1, 4, 0.26, false, true}}, {}},
        {"the same read by a kept pair", {{1, 4, 0.26, true, true}}, {}},
        {"a chain within the probe's spread of the reading", {{5, 6, 0.15, true, false}, {5, 6, 0.22, false, true}}, {4}},
        {"scans no kept chain joins", {{4, 5, 0.26, false, true}}, {3}},
        {"a chain of kept pairs whose probe did not run", {{5, 6, -1.0, true, false}, {5, 6, 0.26, false, true}}, {4}},
        {"a tilted scan, every pair of it reading its tilt",
         {{4, 5, 0.52, true, true}, {3, 5, 0.50, true, true}, {1, 5, 0.55, false, true}},
         {3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<R> pairs = row;
        pairs.insert(pairs.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(tolm::tiltReadingsThatStand(pairs), c.stand) << c.what;
    }
}

// How far a reading tilted from its start, off the common up whatever A's own tilt: a turn about
// the up and a shift tilt nothing; a tip about a level axis tilts by its angle.
TEST(TiltNote, AReadingsTiltIsTheTipOfItsMoveOffTheCommonUp) {
    const glm::dvec3 z(0.0, 0.0, 1.0);
    const glm::dmat4 a = glm::translate(glm::dmat4(1.0), glm::dvec3(2.0, -1.0, 0.5)) *
                         glm::rotate(glm::dmat4(1.0), glm::radians(1.4), glm::dvec3(0.6, 0.8, 0.0));
    const glm::dmat4 start = glm::translate(glm::dmat4(1.0), glm::dvec3(7.0, 3.0, 0.0)) *
                             glm::rotate(glm::dmat4(1.0), glm::radians(40.0), z);
    struct Case {
        double headingDeg, tipDeg;
    } cases[] = {{0.0, 0.0}, {12.0, 0.0}, {0.0, 0.1}, {-30.0, 0.35}, {5.0, 2.0}};
    for (const Case& c : cases) {
        // The move in the common frame: B's pose goes from a * start to move * a * start.
        const glm::dmat4 move = glm::translate(glm::dmat4(1.0), glm::dvec3(0.2, 0.1, -0.05)) *
                                glm::rotate(glm::dmat4(1.0), glm::radians(c.tipDeg), glm::dvec3(1.0, 0.0, 0.0)) *
                                glm::rotate(glm::dmat4(1.0), glm::radians(c.headingDeg), z);
        const glm::dmat4 measured = glm::inverse(a) * move * a * start;
        EXPECT_NEAR(tolm::readingTiltMoveDeg(a, start, measured), c.tipDeg, 1e-6) << c.headingDeg << " " << c.tipDeg;
    }
}

// A tilted reading stopped at its reach is its reach's pose wherever the two scans' own levels do
// not both judge it: under a sky, and where a yard scan read something as a ceiling that its
// ground and walls disagree with.
TEST(TiltNote, AReadingStoppedAtItsReachWhereNoLevelsJudgeItIsTheReachs) {
    struct Level {
        bool agreed, underSky;
    };
    const Level room{true, false}, sky{false, true}, yardWithACeiling{false, false};
    const struct {
        const char* what;
        bool tilted;
        Level a, b;
        double moved, reach;
        bool held;
    } cases[] = {
        {"two rooms: their levels judge it", true, room, room, 0.1, 0.1, false},
        {"a room and a yard scan under a sky", true, room, sky, 0.1, 0.1, true},
        {"a doorway and a yard scan whose ceiling disagrees with its ground", true, room, yardWithACeiling, 0.1,
         0.1, true},
        {"two such yard scans", true, yardWithACeiling, yardWithACeiling, 0.099, 0.1, true},
        {"short of its reach", true, room, yardWithACeiling, 0.09, 0.1, false},
        {"a levelled reading", false, room, sky, 0.0, 0.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolm::readingHeldByReach(c.tilted, c.a.agreed, c.b.agreed, c.moved, c.reach), c.held) << c.what;
}

// A reading apart that stopped at its reach reads next as far as it moved and half that again: a
// yard standing 1.8 deg off level, whose doorway pairs' levelled probes read 0.9 deg (reach 1.35),
// stopped 0.45 deg short every pass. Within a block, or short of its reach, the reach apart stays.
TEST(TiltNote, AReadingApartStoppedAtItsReachReadsNextFurther) {
    const struct {
        const char* what;
        double capApart;
        bool withinBlock, heldByReach;
        double moved, next;
    } cases[] = {
        {"a doorway pair of a yard 1.8 deg off, stopped at 1.35", 1.345, false, true, 1.345, 2.0175},
        {"stopped at the fit's own 1 deg", 1.0, false, true, 1.0, 1.5},
        {"short of its reach: its data held it", 1.345, false, false, 0.9, 1.345},
        {"within a block the re-read's reach is not widened", 1.345, true, true, 0.1, 1.345},
        {"never narrowed: a small move at a small reach", 2.4, false, true, 0.1, 2.4},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(tolm::tiltCapApartAfter(c.capApart, c.withinBlock, c.heldByReach, c.moved), c.next, 1e-9)
            << c.what;
}

// A scan's tilt is held along pairs from the scans that hold their own, not across one that
// stopped at its reach against a level: a yard behind such a doorway pair, and the yard scans
// behind it, are held by nothing unless another pair reaches them.
TEST(TiltNote, ATiltIsHeldAlongPairsFromTheScansThatHoldTheirOwn) {
    // 1 the fixed room, 2 a room, 3 and 4 yard scans, 5 a yard scan of its own part.
    const std::vector<uint64_t> placed = {2, 3, 4, 5};
    const struct {
        const char* what;
        std::vector<tolm::TiltLink> links;
        std::vector<uint64_t> unheld;
    } cases[] = {
        {"a chain of pairs that read their tilt", {{1, 2, false}, {2, 3, false}, {3, 4, false}}, {5}},
        {"the doorway pair stopped short of the room's level", {{1, 2, false}, {2, 3, true}, {3, 4, false}}, {3, 4, 5}},
        {"a second pair reaches the yard", {{1, 2, false}, {2, 3, true}, {3, 4, false}, {1, 4, false}}, {5}},
        {"a yard scan's pair to its part", {{1, 2, false}, {2, 3, false}, {4, 5, false}}, {4, 5}},
        {"no pairs", {}, {2, 3, 4, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(tolm::scansTiltHeldByNothing(placed, {1}, c.links), c.unheld) << c.what;
}

// A scan's own up from its floor where its walls agree: a room seen from its scanner, turned
// off level, gives back the turned up; the move that levels it turns that up onto the target
// about the scanner and leaves the scanner where it stood. A scan without a floor, or whose
// ground slopes under a level ceiling and plumb walls, measures no tilt of its own.
TEST(ScanLevel, AScanOffLevelIsMeasuredByItsFloorAndTurnedAboutItsScanner) {
    // Floor 1.6 m below the scanner (sloped about x by slopeDeg), ceiling 1.2 m above, walls
    // about it, 3 mm of noise; without a floor, one wall alone, as a scan that saw a facade.
    auto room = [](bool withFloor, double slopeDeg) {
        std::vector<glm::dvec3> pts;
        uint32_t s = 12345;
        auto noise = [&s] {
            s = s * 1664525u + 1013904223u;
            return (double(s >> 8) / double(1u << 24) - 0.5) * 0.006;
        };
        const double slope = std::tan(slopeDeg * M_PI / 180.0);
        for (double x = -4.0; x <= 4.0; x += 0.04)
            for (double y = -3.0; y <= 3.0; y += 0.04) {
                if (!withFloor) continue;
                pts.push_back({x, y, -1.6 + slope * y + noise()});
                pts.push_back({x, y, 1.2 + noise()});
            }
        for (double z = -1.6; z <= 1.2; z += 0.04) {
            for (double y = -3.0; y <= 3.0; y += 0.04) pts.push_back({4.0 + noise(), y, z});
            if (!withFloor) continue;
            for (double x = -4.0; x <= 4.0; x += 0.04) pts.push_back({x, -3.0 + noise(), z}), pts.push_back({x, 3.0 + noise(), z});
            for (double y = -3.0; y <= 3.0; y += 0.04) pts.push_back({-4.0 + noise(), y, z});
        }
        return pts;
    };
    struct Case {
        double tiltDeg;
        glm::dvec3 axis;
        bool floor;
        double slopeDeg;
    } cases[] = {{0.0, {1, 0, 0}, true, 0.0},  {0.3, {1, 0, 0}, true, 0.0},  {1.5, {0.6, 0.8, 0}, true, 0.0},
                 {3.0, {-1, 0.2, 0}, true, 0.0}, {1.5, {1, 0, 0}, false, 0.0}, {0.0, {1, 0, 0}, true, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tiltDeg << " deg, floor " << c.floor << ", slope " << c.slopeDeg);
        const glm::dmat3 turn = glm::dmat3(glm::rotate(glm::dmat4(1.0), glm::radians(c.tiltDeg), glm::normalize(c.axis)));
        std::vector<float> xyz;
        for (const glm::dvec3& p : room(c.floor, c.slopeDeg)) {
            const glm::dvec3 q = turn * p;
            xyz.insert(xyz.end(), {float(q.x), float(q.y), float(q.z)});
        }
        const tolm::ScanUps ups = tolm::scanUps(xyz);
        ASSERT_EQ(ups.floorFound, c.floor);
        ASSERT_EQ(ups.agreed(), c.floor && c.slopeDeg == 0.0);
        if (c.slopeDeg > 0.0) {
            EXPECT_NEAR(tolm::upAngleDeg(ups.floor, glm::dvec3(0.0, 0.0, 1.0)), c.slopeDeg, 0.05);
        }
        double tilt = 0.0;
        EXPECT_EQ(tolm::levelFirst(ups, glm::dvec3(0.0, 0.0, 1.0), &tilt), ups.agreed() && c.tiltDeg > tolm::kLevelFirstDeg);
        if (!ups.agreed()) continue;
        const glm::dvec3 up = ups.up();
        EXPECT_LT(tolm::upAngleDeg(ups.walls, up), 0.1);
        EXPECT_LT(tolm::upAngleDeg(ups.ceiling, up), 0.05);
        const glm::dvec3 want = turn * glm::dvec3(0.0, 0.0, 1.0);
        EXPECT_LT(tolm::upAngleDeg(up, want), 0.05);
        EXPECT_NEAR(tolm::upAngleDeg(up, glm::dvec3(0.0, 0.0, 1.0)), c.tiltDeg, 0.05);
        const glm::dvec3 scanner(10.0, -3.0, 2.0), target = glm::normalize(glm::dvec3(0.01, 0.0, 1.0));
        const glm::dmat4 m = tolm::levellingMove(up, target, scanner);
        EXPECT_LT(tolm::upAngleDeg(glm::dmat3(m) * up, target), 1e-9);
        EXPECT_LT(glm::length(glm::dvec3(m * glm::dvec4(scanner, 1.0)) - scanner), 1e-9);
    }
    EXPECT_EQ(tolm::levelledFirstNote({}), "");
    const std::string note = tolm::levelledFirstNote({{"scan_002", 0.8}, {"scan_005", 2.4}});
    EXPECT_NE(note.find("Levelled first: 2 scans stood off level by their floors and ceilings (scan_005 2.40 deg, "
                        "scan_002 0.80 deg)"),
              std::string::npos)
        << note;
}

// A scan levelled by its floor at a run's start and turned since by a join (half about, and a
// pair's tilt reading on top) goes back to that level about its scanner with the join's heading:
// its floor's up onto the common up. Its own z turned back to where it pointed at the start
// tips it by twice its tilt instead.
TEST(ScanLevel, AScanTurnedByAJoinGoesBackToItsLevelWithTheJoinsHeading) {
    struct Case {
        double tiltDeg, headingDeg, readTiltDeg;
    } cases[] = {{3.8, 180.0, 0.0}, {3.8, 180.0, 0.4}, {1.5, 90.0, 0.2}, {0.3, -35.0, 0.0}, {2.0, 0.0, 0.5}};
    const glm::dvec3 z(0.0, 0.0, 1.0), scanner(4.0, -2.0, 1.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tiltDeg << " deg, turned " << c.headingDeg << ", read " << c.readTiltDeg);
        // The scanner's own axes stand tiltDeg off level; the start levelled its floor to +Z.
        const glm::dmat4 start = glm::rotate(glm::dmat4(1.0), glm::radians(c.tiltDeg), glm::dvec3(0.6, 0.8, 0.0));
        const glm::dvec3 upInScan = glm::inverse(glm::dmat3(start)) * z;
        const glm::dmat4 join = glm::rotate(glm::dmat4(1.0), glm::radians(c.readTiltDeg), glm::dvec3(1.0, 0.0, 0.0)) *
                                glm::rotate(glm::dmat4(1.0), glm::radians(c.headingDeg), z);
        const glm::dmat4 now = glm::translate(glm::dmat4(1.0), scanner) * join * glm::translate(glm::dmat4(1.0), -scanner) * start;
        const glm::dmat4 back = tolm::levelAgainMove(now, upInScan, scanner) * now;
        EXPECT_LT(tolm::upAngleDeg(glm::dmat3(back) * upInScan, z), 1e-9);
        EXPECT_LT(glm::length(glm::dvec3(back * glm::dvec4(glm::dvec3(glm::inverse(now) * glm::dvec4(scanner, 1.0)), 1.0)) - scanner), 1e-9);
        const glm::dvec3 x = glm::dmat3(back) * (glm::inverse(glm::dmat3(start)) * glm::dvec3(1.0, 0.0, 0.0));
        EXPECT_NEAR(std::remainder(std::atan2(x.y, x.x) * 180.0 / M_PI - c.headingDeg, 360.0), 0.0, 0.02);
        // The scanner's own z put back where it pointed at the start.
        const glm::dvec3 zNow = glm::dmat3(now) * z, zThen = glm::dmat3(start) * z;
        const glm::dmat4 tipped = tolm::levellingMove(zNow, zThen, scanner) * now;
        const double tip = tolm::upAngleDeg(glm::dmat3(tipped) * upInScan, z);
        const double off = 2.0 * c.tiltDeg * std::fabs(std::sin(glm::radians(c.headingDeg) / 2.0));
        EXPECT_NEAR(tip, off, 0.05 + c.readTiltDeg * 0.2);
    }
}

// A pair's tilt against its scans' own levels: two scanners each off level by its own tilt, and
// the pair's pose of B in A's frame as the truth has it, turned about the common up, or tipped on
// top. The heading costs nothing; a tip reads what it tips, whatever the scanners' own tilts.
TEST(ScanLevel, APairsTiltIsReadAgainstBothScansOwnLevels) {
    struct Case {
        double tiltA, tiltB, headingDeg, tipDeg;
    } cases[] = {{0.0, 0.0, 0.0, 0.0}, {1.5, 0.8, 0.0, 0.0}, {1.5, 0.8, 170.0, 0.0},
                 {0.3, 2.1, 35.0, 0.45}, {0.0, 0.0, 0.0, 0.2}, {3.8, 1.0, -90.0, 0.3}};
    const glm::dvec3 z(0.0, 0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tiltA << "/" << c.tiltB << " deg, turned " << c.headingDeg << ", tipped " << c.tipDeg);
        // Each scanner's own axes in the world; its level is the common up in them.
        const glm::dmat4 a = glm::rotate(glm::dmat4(1.0), glm::radians(c.tiltA), glm::dvec3(0.6, 0.8, 0.0));
        const glm::dmat4 b = glm::translate(glm::dmat4(1.0), glm::dvec3(6.0, 1.0, 0.2)) *
                             glm::rotate(glm::dmat4(1.0), glm::radians(c.headingDeg), z) *
                             glm::rotate(glm::dmat4(1.0), glm::radians(c.tiltB), glm::dvec3(1.0, 0.0, 0.0));
        const glm::dvec3 upA = glm::transpose(glm::dmat3(a)) * z, upB = glm::transpose(glm::dmat3(b)) * z;
        const glm::dmat4 tip = glm::rotate(glm::dmat4(1.0), glm::radians(c.tipDeg), glm::dvec3(0.0, 1.0, 0.0));
        const glm::dmat4 bInA = glm::inverse(a) * tip * b;
        EXPECT_NEAR(tolm::pairLevelOffDeg(bInA, upA, upB), c.tipDeg, 1e-6);
    }
}
