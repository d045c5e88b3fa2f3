/*
 * Runs the synthetic scan job in temporary folders and checks that the files it leaves agree with
 * each other and with the parameters. The helpers first read the outputs back: a JSON syntax walk,
 * a plain CSV splitter and a pose extractor that pulls matrices out of job.json by key. Stations
 * are matched by position, so row k of scans.csv, matrix k in job.json and entry k of the returned
 * file list must describe the same scan. The writer functions are tested first, then whole jobs
 * for order, frames, side files and repeatability. The last tests start the command-line tool and
 * are built only when NIRPO_SYNTH_TOOL is defined.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "../registration/scan_job_files.h"
#include "cloudstore/station_file.h"
#include "formats/e57_scan_time.h"
#include "platform/platform.h"
#include "synth/scan_job.h"
#include "synth/scan_job_files.h"
#include "synth/scan_model.h"
#include "synth/synth_text.h"
#include "synth_test_util.h"
#include "support/las_records.h"

using namespace tolm;
using namespace synthtest;

namespace {

// A strict JSON syntax check: objects, arrays, strings, numbers, true, false, null.
struct JsonCheck {
    // Borrowed, not copied, so the text must live as long as the check. A temporary string works
    // only when the check is made and used within one full expression, as in
    // JsonCheck{slurp(...)}.whole().
    const std::string& s;
    // The one cursor all methods share. A method that succeeds leaves it just past what it read.
    // After a failure of str() or value() its place means nothing, since the failure is passed
    // straight up to whole().
    size_t i = 0;
    void ws() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Moves the cursor only on a full match, so value() can try true, false, null and then a
    // number from the same place.
    bool lit(const char* w) {
        size_t n = std::strlen(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    bool str() {
        // Reading s[i] at i == s.size() is allowed for a std::string and gives '\0', so text that
        // ends early fails the comparison instead of needing its own bounds check.
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            // The character after a backslash is skipped unread, so an escaped quote does not end
            // the string: in "a\"b" the loop passes the inner quote and stops at the last one.
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                return ++i, true;
        }
        return false;
    }
    // strtod both reads the number and tells where it ends. An end equal to the start means
    // nothing was read, which is how a stray character such as ']' is refused.
    bool number() {
        char* end = nullptr;
        std::strtod(s.c_str() + i, &end);
        if (end == s.c_str() + i) return false;
        i = end - s.c_str();
        return true;
    }
    // Recursive descent: one call reads one value, and containers call it again for their members.
    // For [1, 2] it steps over '[', reads 1, sees the comma, reads 2, then meets ']' and leaves
    // the cursor after it.
    bool value() {
        ws();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{' || c == '[') {
            // The closing bracket is fixed by the opening one, so [1} fails at the '}'.
            char close = c == '{' ? '}' : ']';
            ++i;
            ws();
            // Empty containers must be caught here, since the loop below demands at least one
            // member and would refuse {} and [].
            if (s[i] == close) return ++i, true;
            for (;;) {
                ws();
                if (c == '{') {
                    if (!str()) return false;
                    ws();
                    if (s[i++] != ':') return false;
                }
                if (!value()) return false;
                ws();
                // After a comma the loop demands another member, so a trailing comma fails: in
                // [1,] the next value() finds ']', which is neither a literal nor a number.
                if (s[i] == ',') {
                    ++i;
                    continue;
                }
                if (s[i] == close) return ++i, true;
                return false;
            }
        }
        if (c == '"') return str();
        return lit("true") || lit("false") || lit("null") || number();
    }
    // A valid value is not enough: the cursor must also reach the end after trailing white space,
    // so {} followed by more text is refused.
    bool whole() {
        bool ok = value();
        ws();
        return ok && i == s.size();
    }
};

// Splits at each comma with no notion of quoting, so a field must not hold a comma. Empty fields
// in the middle are kept, but an empty last one is lost: "a,b," gives two fields, not three. The
// check for 17 columns in SmallJobFilesAgree counts on this split.
std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(f);
    return out;
}

// Row 0 of the result is the first data line, because the header is read and dropped. The tests
// use column 0 as the station number, 1 as its name, 2 as its kind, 4 as the scan file name, 5 as
// the point count and 6 to 8 as the position.
std::vector<std::vector<std::string>> csvRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream ss(slurp(path));
    std::string line;
    std::getline(ss, line);  // header
    while (std::getline(ss, line)) rows.push_back(splitCsv(line));
    return rows;
}

// The 16 numbers after a key in job.json, for every station in order.
std::vector<std::vector<double>> poses(const std::string& json, const std::string& key) {
    // Each matrix comes out row by row: with entry [4 * row + column], the rotation's third
    // diagonal term is [10], the translation is [3], [7] and [11], and [15] is the closing 1.
    std::vector<std::vector<double>> out;
    // The search starts again one character after the last hit, so every occurrence of the key
    // gives one matrix. Callers pass the key with its JSON quotes, so that it cannot match inside
    // a longer name.
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const char* p = json.c_str() + json.find('[', at) + 1;
        std::vector<double> v;
        for (int k = 0; k < 16; ++k) {
            char* end;
            v.push_back(std::strtod(p, &end));
            // Steps over the comma after the number; strtod itself skips the space that follows.
            // This needs exactly one separator character directly after each number.
            p = end + 1;
        }
        out.push_back(v);
    }
    return out;
}

// Placement order of the station kinds: rooms, doorways (the main door among them), outside.
int kindRank(const std::string& kind) {
    // Any text other than "room" and "outside" ranks as a doorway, so a new station kind would
    // silently count as one here.
    return kind == "room" ? 0 : kind == "outside" ? 2 : 1;
}

// A quick job: one room, no outside stations, few points.
ScanJobParams smallJob() {
    // Fields not set here keep the defaults of ScanJobParams, so a changed default also reaches
    // the tests that start from this job.
    ScanJobParams p;
    p.roomsX = 2;
    p.roomsY = 1;
    p.stationsOutside = false;
    p.pointsPerScan = 3000;
    p.writeReference = false;
    p.writeObj = false;
    return p;
}

}  // namespace

TEST(ScanJobFiles, TextHelpers) {
    EXPECT_EQ(jsonQuote("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
    EXPECT_EQ(scanFileName(7, "out_grid_03_02"), "scan_007_out_grid_03_02.las");
    EXPECT_EQ(scanFileName(7, "out_grid_03_02", true), "scan_007_out_grid_03_02.laz");
    // A quarter turn about z shows the layout: the first row is 0, -1, 0 and then the x
    // translation 1, so the matrix is written by rows with the translation in the last column.
    Mat3 R = rotZ(M_PI / 2);
    EXPECT_EQ(poseJson(R, {1, 2, 3}),
              "[0.000000, -1.000000, 0.000000, 1.000000, 1.000000, 0.000000, 0.000000, 2.000000, 0.000000, "
              "0.000000, "
              "1.000000, 3.000000, 0, 0, 0, 1]");
}

TEST(ScanJobFiles, LasOffsetsAndRecords) {
    TempDir d("scanlas");
    // An empty point list is valid input. It gives a file of the 227 header bytes of LAS up to
    // version 1.2, no records, and an offset of 0 instead of one taken from a minimum that does
    // not exist.
    ASSERT_TRUE(writeScanJobLas(d.file("e.las"), {}, nullptr));
    LasFile f;
    ASSERT_TRUE(f.load(d.file("e.las")));
    EXPECT_EQ(f.bytes.size(), 227u);
    EXPECT_EQ(f.byReturn[0], 0u);
    EXPECT_EQ(f.offset[0], 0.0);
    std::vector<ScanPoint> pts(2);
    // The expected offset is the minimum of each axis rounded down: 1000.25 gives 1000, -3.5 gives
    // -4 and 7.0004 gives 7. Records then count steps of 0.001 from it, so X is 250 and Y is 500,
    // while Z lies only 0.4 of a step up and becomes 0.
    pts[0] = {1000.25, -3.5, 7.0004, 1234, 10, 20, 255, 6};
    pts[1] = {1002.9, -2.25, 9.5, 0, 0, 0, 1, 7};
    ASSERT_TRUE(writeScanJobLas(d.file("p.las"), pts, nullptr));
    ASSERT_TRUE(f.load(d.file("p.las")));
    EXPECT_EQ(f.software, "tolm-synth-scanjob");
    EXPECT_EQ(f.byReturn[0], 2u);
    EXPECT_EQ(f.offset[0], 1000.0);
    EXPECT_EQ(f.offset[1], -4.0);
    EXPECT_EQ(f.offset[2], 7.0);
    EXPECT_EQ(f.records[0].X, 250);
    EXPECT_EQ(f.records[0].Y, 500);
    EXPECT_EQ(f.records[0].Z, 0);
    EXPECT_EQ(f.records[0].intensity, 1234);
    // Colours go from 8 to 16 bits by multiplying by 257, so 255 becomes 65535, the full range; a
    // shift by 8 bits would stop at 65280.
    EXPECT_EQ(f.records[0].b, 255 * 257);
    EXPECT_EQ(f.records[1].cls, 7);
    // The header keeps the largest x as the given double, compared here without tolerance.
    EXPECT_EQ(f.max[0], 1002.9);
    std::string err;
    // A folder that does not exist makes the file impossible to create; the message must carry the
    // path as given.
    EXPECT_FALSE(writeScanJobLas("/nonexistent-dir/x.las", pts, &err));
    EXPECT_EQ(err, "cannot create /nonexistent-dir/x.las");
}

TEST(ScanJobFiles, ReferenceSamplesAndObjGroups) {
    ScanJobParams p;
    ScanModel m;
    m.params = &p;
    // Area 0.00125 at spacing 0.05: half a sample, so one about half the time.
    m.triangles.push_back({{0, 0, 0}, {0.05, 0, 0}, {0, 0.05, 0}, kMatGround});
    int ones = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        p.seed = seed;
        // The engine is made anew in the same state on every round, so p.seed is all that can
        // change the result. If the sampling drew its chance only from this engine, the total
        // would be 0 or 400.
        std::mt19937_64 e;
        std::vector<ScanPoint> pts;
        ASSERT_TRUE(sampleWorldReference(m, p, e, pts, nullptr));
        ASSERT_LE(pts.size(), 1u);
        ones += static_cast<int>(pts.size());
    }
    // With 400 rounds at a chance of one half the expected total is 200 with a standard deviation
    // of 10, so the tolerance of 40 is four deviations. The seeds are fixed, so the outcome is the
    // same on every run.
    EXPECT_NEAR(ones, 200, 40);
    TempDir d("obj");
    // A box is 12 triangles, which with the one above makes 13. Vertices are not shared between
    // triangles, so there are 39 of them and the last face is 37 38 39.
    meshBox(m.triangles, {0, 0, 0}, {1, 1, 1}, kMatGround);
    ASSERT_TRUE(writeWorldObj(d.file("w.obj"), m, {100, 0, 0}, nullptr));
    std::string obj = slurp(d.file("w.obj"));
    EXPECT_EQ(
        obj.rfind(
            "# NIRPO synthetic scan job -- the model (site frame + origin)\nv 100.000000 0.000000 0.000000\n",
            0),
        0u);
    // Every triangle so far has the same material, so one group must hold them all; a group per
    // triangle would give 13.
    size_t groups = 0;
    for (size_t at = obj.find("\ng "); at != std::string::npos; at = obj.find("\ng ", at + 1)) ++groups;
    EXPECT_EQ(groups, 1u);
    EXPECT_NE(obj.find("\nf 37 38 39\n"), std::string::npos);
    // A spacing that would give too many points is refused.
    p.referenceSpacing = 0.001;
    // This triangle covers 500000 square metres; at a spacing of 0.001 that asks for 5e11 points,
    // far above the limit of 60 million.
    m.triangles.push_back({{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, kMatGround});
    std::mt19937_64 e;
    std::vector<ScanPoint> pts;
    std::string err;
    EXPECT_FALSE(sampleWorldReference(m, p, e, pts, &err));
    EXPECT_EQ(err, "that reference spacing gives more than 60 million reference points -- coarsen it");
}

// Feeds the job settings it must refuse and checks the exact message each time, and for the table
// of cases also that no job.json appeared in the output folder.
TEST(ScanJob, RefusalsBeforeAnyFile) {
    TempDir d("jobbad");
    // One row per refusal. A 14 m house needs a site of at least 22 m, so 21.9 falls just short.
    // NAN has its own message because comparisons such as less-than are false for it, so a plain
    // size check could let it through.
    struct Case {
        double houseW, siteW;
        bool stations;
        const char* text;
    } cases[] = {
        {14, 21.9, true, "the site must be at least 8 m larger than the house in both directions"},
        {2.5, 60, true, "the site must be at least 8 m larger than the house in both directions"},
        {14, 5000, true,
         "the site is too large for the model (more than 16 million ground cells) -- make it smaller"},
        {14, 60, false, "no stations (every kind is switched off)"},
        {NAN, 60, true, "a scan job setting is not a finite number"},
    };
    for (const Case& c : cases) {
        ScanJobParams p;
        p.houseW = c.houseW;
        p.siteW = c.siteW;
        // Only the 5000 case is also 5000 deep, which makes 25 million square metres; the other
        // cases use a depth of 50.
        p.siteD = c.siteW == 5000 ? 5000 : 50;
        p.stationsRooms = p.stationsDoors = p.stationsOutside = c.stations;
        std::string err;
        EXPECT_FALSE(runSynthScanJob(d.file("out"), p, SynthHooks{}, nullptr, &err, nullptr, 2));
        EXPECT_EQ(err, c.text);
        EXPECT_FALSE(fs::exists(d.file("out/job.json")));
    }
    ScanJobParams many;
    many.trees = 2000000000;
    std::string err;
    EXPECT_FALSE(runSynthScanJob(d.file("out"), many, SynthHooks{}, nullptr, &err, nullptr, 2));
    EXPECT_EQ(err, "too many trees, bushes or furniture pieces -- ask for fewer");
    // Already set before the job starts, so the job must notice it by itself. The hooks keep only
    // a pointer, so the flag has to outlive the call.
    std::atomic<bool> cancel{true};
    SynthHooks hooks;
    hooks.cancel = &cancel;
    EXPECT_FALSE(runSynthScanJob(d.file("c"), smallJob(), hooks, nullptr, &err, nullptr, 2));
    EXPECT_EQ(err, "cancelled");
}

TEST(ScanJob, SmallJobFilesAgree) {
    TempDir d("jobsmall");
    ScanJobParams p = smallJob();
    p.roomsX = 0;          // runs as 1 room across
    p.pointsPerScan = 10;  // runs as 1000
    // A 3 m house on an 11 m site leaves exactly the 8 m margin that RefusalsBeforeAnyFile tests
    // from the other side, so these sizes must still be accepted.
    p.houseW = 3;
    p.houseD = 3;
    p.siteW = 11;
    p.siteD = 11;
    p.writeObj = true;
    p.writeReference = true;
    p.referenceSpacing = 0.2;
    std::vector<std::string> files;
    std::string sum, err;
    std::vector<std::pair<float, std::string>> progress;
    SynthHooks hooks;
    // The callback writes to a local vector by reference. It is read only after the job has
    // returned.
    hooks.progress = [&](float f, const std::string& s) { progress.push_back({f, s}); };
    ASSERT_TRUE(runSynthScanJob(d.path.string(), p, hooks, &sum, &err, &files, 2)) << err;
    std::string json = slurp(d.file("job.json"));
    EXPECT_TRUE(JsonCheck{json}.whole());
    // job.json must show the values the job really ran with, 1 room and 1000 points, not the 0 and
    // 10 that were asked for.
    EXPECT_NE(json.find("\"roomsX\": 1, \"roomsY\": 1, \"pointsPerScan\": 1000,"), std::string::npos);
    auto rows = csvRows(d.file("scans.csv"));
    ASSERT_EQ(rows.size(), files.size());
    ASSERT_EQ(rows.size(), 2u);  // the room and the main door
    EXPECT_EQ(rows[1][1], "door_main");
    for (size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 17u);
        // The CSV holds the bare file name, while the returned list holds the full path, so the
        // name is joined to the output folder before comparing.
        EXPECT_EQ(d.file(rows[k][4]), files[k]);
        LasFile f;
        ASSERT_TRUE(f.load(files[k]));
        EXPECT_EQ(std::to_string(f.count), rows[k][5]);
        // The file may go over the 1000 points asked for by at most 5 percent.
        EXPECT_LE(f.count, 1050u);
        double st[3];
        EXPECT_TRUE(readStationFile(files[k], st)) << files[k];
    }
    EXPECT_TRUE(fs::exists(d.file("world_reference.las")));
    EXPECT_TRUE(fs::exists(d.file("world.obj")));
    EXPECT_EQ(progress.front().second, "Building the model...");
    EXPECT_EQ(progress.back().second, "Done");
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The
    // counts must add up: 1 room and 1 doorway make 2 stations.
    EXPECT_EQ(sum.rfind("Scan job written: 2 stations (1 rooms, 1 doorways, 0 outside), ", 0), 0u) << sum;
    EXPECT_NE(sum.find("Output frame: perturbed world. Stations in walking order, each with a scan time. Truth in "
                       "job.json / scans.csv, world_reference.las, world.obj."),
              std::string::npos);
    EXPECT_EQ(poses(json, "\"worldFromLocalPerturbed\"").size(), 2u);
}

// job.json lists every door and window of the model with its rooms, wall, width, sill and head,
// so a room plan can be measured without reading world.obj.
TEST(ScanJob, JobJsonListsEveryOpening) {
    TempDir d("jobopenings");
    ScanJobParams p = smallJob();
    p.pointsPerScan = 1000;
    // Door and window widths differ, so an opening written with the wrong kind's width is noticed.
    // Both values are exact in binary and need few decimals, so printing loses nothing.
    p.doorW = 0.875;
    p.windowW = 1.5;
    std::string err;
    ASSERT_TRUE(runSynthScanJob(d.file("o"), p, SynthHooks(), nullptr, &err, nullptr, 2)) << err;
    const std::vector<testscene::JobOpening> got = testscene::readJobOpenings(d.file("o/job.json"));
    EXPECT_TRUE(JsonCheck{slurp(d.file("o/job.json"))}.whole());
    ScanModel model;
    // Builds the model a second time with an engine seeded as the parameters say. It serves as the
    // expected answer only while the job seeds its own engine the same way and draws nothing from
    // it before the model is built.
    std::mt19937_64 engine(p.seed);
    buildScanModel(model, p, engine);
    ASSERT_EQ(got.size(), model.openings.size());
    // The opening list must hold the doors and the windows together, with none missing or listed
    // twice.
    ASSERT_EQ(got.size(), model.doors.size() + size_t(model.windowCount));
    for (size_t k = 0; k < got.size(); ++k) {
        const ScanOpening& o = model.openings[k];
        EXPECT_EQ(got[k].door, o.door) << k;
        EXPECT_EQ(got[k].roomA, o.roomA) << k;
        EXPECT_EQ(got[k].roomB, o.roomB) << k;
        EXPECT_EQ(got[k].alongX, o.alongX) << k;
        EXPECT_NEAR(got[k].plane, o.plane, 1e-6) << k;
        EXPECT_NEAR(got[k].centre, o.centre, 1e-6) << k;
        EXPECT_NEAR(got[k].width, o.door ? 0.875 : 1.5, 1e-6) << k;
        EXPECT_NEAR(got[k].sill, o.sill, 1e-6) << k;
        EXPECT_NEAR(got[k].head, o.head, 1e-6) << k;
    }
}

// On any machine: the second job has another number of scan workers.
TEST(ScanJob, SameParametersGiveSameFiles) {
    TempDir d("jobtwice");
    ScanJobParams p = smallJob();
    std::vector<std::string> files;
    ASSERT_TRUE(runSynthScanJob(d.file("a"), p, SynthHooks{}, nullptr, nullptr, &files, 3));
    ASSERT_TRUE(runSynthScanJob(d.file("b"), p, SynthHooks{}, nullptr, nullptr, nullptr, 2));
    std::vector<std::string> names{"job.json", "scans.csv"};
    for (const std::string& f : files) {
        names.push_back(fs::path(f).filename().string());
        // A copy on purpose: the push_back calls that follow may move the vector's storage, which
        // would leave a reference to the last element dangling.
        const std::string las = names.back();
        names.push_back(las + ".time.txt");
        names.push_back(las + ".station.txt");
    }
    for (const std::string& f : names)
        EXPECT_EQ(slurp(d.file("a/" + f)), slurp(d.file("b/" + f))) << f;
}

// Compressed scans (a real job's size on a small disk): each a LAZ file of the same records as
// the plain job's LAS, named so in job.json, with its station and time files, nothing else left.
TEST(ScanJob, CompressedScansHoldThePlainScansRecords) {
    TempDir d("jobzip");
    ScanJobParams p = smallJob();
    std::vector<std::string> plain, packed;
    ASSERT_TRUE(runSynthScanJob(d.file("a"), p, SynthHooks{}, nullptr, nullptr, &plain, 2));
    p.compressed = true;
    ASSERT_TRUE(runSynthScanJob(d.file("z"), p, SynthHooks{}, nullptr, nullptr, &packed, 2));
    ASSERT_EQ(plain.size(), packed.size());
    const std::string json = slurp(d.file("z/job.json"));
    for (size_t i = 0; i < plain.size(); ++i) {
        const std::string name = fs::path(packed[i]).filename().string();
        // Only the extension may differ: scan_000_room_1_1.las becomes scan_000_room_1_1.laz.
        ASSERT_EQ(name, fs::path(plain[i]).stem().string() + ".laz");
        EXPECT_NE(json.find("\"" + name + "\""), std::string::npos) << name;
        tolm::LasFileFrame a, z;
        EXPECT_EQ(testsupport::lasFileRecords(plain[i], &a), testsupport::lasFileRecords(packed[i], &z)) << name;
        EXPECT_TRUE(z.compressed);
        EXPECT_EQ(a.pointCount, z.pointCount);
        EXPECT_TRUE(fs::exists(packed[i] + ".station.txt"));
    }
    size_t entries = 0;
    // The side files end in .txt and are left out of the count. What remains must be the scans
    // plus two, so an uncompressed scan left behind would show up here.
    for (const auto& e : fs::directory_iterator(d.file("z"))) entries += e.path().extension() != ".txt";
    EXPECT_EQ(entries, packed.size() + 2) << "the scans, job.json and scans.csv";
}

// Stations as a surveyor walks them: the first room first, each next the nearest not yet
// scanned, each scan timed in that order where the app reads scan times. The setting keeps the
// placement order (rooms, then doorways, then outside), untimed. Either way a station's scan is
// the same file.
TEST(ScanJob, StationsInWalkingOrderWithTimes) {
    struct Case {
        uint32_t seed;
        int32_t roomsX, roomsY;
        bool outside;
    } cases[] = {{7, 2, 1, false}, {16, 2, 2, false}, {28, 1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        TempDir d("jobwalk");
        ScanJobParams p = smallJob();
        p.seed = c.seed;
        p.roomsX = c.roomsX;
        p.roomsY = c.roomsY;
        p.stationsOutside = c.outside;
        // The same spacing serves both jobs; apart from walkOrder their parameters are equal, so
        // the two folders hold the same stations.
        p.scanSpacing = 20;
        std::vector<std::string> walked, placed;
        ASSERT_TRUE(runSynthScanJob(d.file("walk"), p, SynthHooks{}, nullptr, nullptr, &walked, 2));
        p.walkOrder = false;
        ASSERT_TRUE(runSynthScanJob(d.file("placed"), p, SynthHooks{}, nullptr, nullptr, &placed, 2));
        const auto rows = csvRows(d.file("walk/scans.csv"));
        const auto placedRows = csvRows(d.file("placed/scans.csv"));
        ASSERT_EQ(rows.size(), walked.size());
        ASSERT_EQ(rows.size(), placedRows.size());
        // With fewer than three stations there would be no choice of where to walk next.
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0][1], "room_1_1");
        auto at = [](const std::vector<std::string>& r) {
            return std::array<double, 3>{std::stod(r[6]), std::stod(r[7]), std::stod(r[8])};
        };
        auto dist = [&](const std::vector<std::string>& a, const std::vector<std::string>& b) {
            const auto u = at(a), v = at(b);
            return std::hypot(u[0] - v[0], u[1] - v[1], u[2] - v[2]);
        };
        const std::string json = slurp(d.file("walk/job.json"));
        // Starting from 0 also demands that the first scan time is above 0; after that each must
        // be later than the one before.
        double lastTime = 0.0;
        for (size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k][0], std::to_string(k));
            EXPECT_EQ(rows[k][4], fs::path(walked[k]).filename().string());
            for (size_t later = k + 2; k > 0 && later < rows.size(); ++later)
                EXPECT_LE(dist(rows[k - 1], rows[k]), dist(rows[k - 1], rows[later]) + 5e-4)
                    << rows[k][1] << " walked to before the nearer " << rows[later][1];
            double start = 0.0;
            ASSERT_TRUE(e57::scanTimeOf(walked[k], &start, nullptr)) << walked[k];
            EXPECT_GT(start, lastTime);
            lastTime = start;
            // job.json carries the time with three decimals, so 12.5 is looked for as "scanTime":
            // 12.500.
            EXPECT_NE(json.find(strFormat("\"scanTime\": %.3f", start)), std::string::npos) << start;
            EXPECT_FALSE(e57::scanTimeOf(placed[k], nullptr, nullptr)) << placed[k];
        }
        EXPECT_EQ(placedRows[0][1], "room_1_1");
        // Keyed by station name, because the same station usually sits at a different index in the
        // two jobs.
        std::map<std::string, std::string> placedFile;
        for (size_t k = 0; k < placedRows.size(); ++k) {
            placedFile[placedRows[k][1]] = placed[k];
            if (k > 0) {
                // Equal ranks may follow each other, but a rank may not drop: 0, 1, 1, 2 passes,
                // while 1, 0 fails.
                EXPECT_LE(kindRank(placedRows[k - 1][2]), kindRank(placedRows[k][2]));
            }
        }
        for (size_t k = 0; k < rows.size(); ++k) {
            // Checked first because operator[] on the map would add an empty path for an unknown
            // name.
            ASSERT_TRUE(placedFile.count(rows[k][1])) << rows[k][1];
            // Equal bytes mean that a scan may not depend on when its station is visited. Random
            // numbers drawn from one stream along the walk would break this, and so would an index
            // or a time stored inside the scan file.
            EXPECT_EQ(slurp(walked[k]), slurp(placedFile[rows[k][1]])) << rows[k][1];
        }
    }
}

// Scanner-local points are the true-world points seen from the station, its yaw removed (and,
// for a scanner that stood off level, its tilt: then its true pose is tilted and its perturbed
// pose level; else the other way about).
TEST(ScanJob, OutputFramesAgree) {
    for (const bool scannerTilt : {false, true}) {
        SCOPED_TRACE(scannerTilt);
        TempDir d(scannerTilt ? "jobframest" : "jobframes");
        ScanJobParams p = smallJob();
        p.originX = 500000;
        p.originY = 5000000;
        p.poseErrTiltDeg = 1.0;
        p.scannerTilt = scannerTilt;
        // Three runs of the same scene differ only in this setting: 2 writes points in the true
        // world, 1 in the scanner's own frame and 0 in the perturbed world.
        p.outputFrame = 2;
        ASSERT_TRUE(runSynthScanJob(d.file("world"), p, SynthHooks{}, nullptr, nullptr, nullptr, 2));
        p.outputFrame = 1;
        ASSERT_TRUE(runSynthScanJob(d.file("local"), p, SynthHooks{}, nullptr, nullptr, nullptr, 2));
        p.outputFrame = 0;
        ASSERT_TRUE(runSynthScanJob(d.file("pert"), p, SynthHooks{}, nullptr, nullptr, nullptr, 2));
        std::string json = slurp(d.file("world/job.json"));
        auto trueP = poses(json, "\"worldFromLocalTrue\"");
        auto pertP = poses(json, "\"worldFromLocalPerturbed\"");
        // The limit is about 0.9999996. A tilt of 1 degree gives 0.99985, clearly below it, while
        // the rounding of a level matrix to six decimals stays above it.
        ASSERT_FALSE(trueP.empty());
        // The vertical of each frame: R(2,2) below cos(0.05 deg) is a tilted frame.
        const double level = std::cos(0.05 * 3.14159265358979 / 180.0);
        for (size_t k = 0; k < trueP.size(); ++k) {
            EXPECT_EQ(trueP[k][10] < level, scannerTilt) << k;
            EXPECT_EQ(pertP[k][10] < level, !scannerTilt) << k;
        }
        LasFile w, l, q;
        ASSERT_TRUE(w.load(d.file("world/scan_000_room_1_1.las")));
        ASSERT_TRUE(l.load(d.file("local/scan_000_room_1_1.las")));
        ASSERT_TRUE(q.load(d.file("pert/scan_000_room_1_1.las")));
        // Points are compared by index, so the three files must hold the same points in the same
        // order; equal counts are the least this needs.
        ASSERT_EQ(w.count, l.count);
        ASSERT_EQ(w.count, q.count);
        EXPECT_NEAR(w.offset[0], 500000, 35);  // near the origin (beams leave through windows)
        EXPECT_NEAR(l.offset[0], 0, 35);       // near the scanner
        // Turns a stored integer back into metres: the file's offset plus 0.001 per step.
        auto coord = [](const LasFile& f, size_t k, int a) {
            const LasRecord& r = f.records[k];
            int32_t v = a == 0 ? r.X : a == 1 ? r.Y : r.Z;
            return f.offset[a] + v * 0.001;
        };
        // Looks at every 97th point, which spreads the checks over the whole file without testing
        // each one.
        for (size_t k = 0; k < w.count; k += 97) {
            double loc[3] = {coord(l, k, 0), coord(l, k, 1), coord(l, k, 2)};
            for (int a = 0; a < 3; ++a) {
                const std::vector<double>& T = trueP[0];
                const std::vector<double>& P = pertP[0];
                double viaTrue = T[4 * a] * loc[0] + T[4 * a + 1] * loc[1] + T[4 * a + 2] * loc[2] + T[4 * a + 3];
                double viaPert = P[4 * a] * loc[0] + P[4 * a + 1] * loc[1] + P[4 * a + 2] * loc[2] + P[4 * a + 3];
                // Rounding to 0.001 moves each coordinate by up to half a step. Through the
                // rotation the local error reaches at most about 0.0009, and the stored world
                // value adds 0.0005, so 0.003 leaves room while still catching a wrong frame.
                ASSERT_NEAR(viaTrue, coord(w, k, a), 0.003) << k;
                ASSERT_NEAR(viaPert, coord(q, k, a), 0.003) << k;
            }
        }
    }
}

// Each scan's station file holds where its beams start in the frame its points are written in:
// carried to the true world as the scan's points are, it lands on the station's true position.
// Switched off, the job writes none and takes away one an earlier job left.
TEST(ScanJob, EachScanHasItsStationFileInItsOwnFrame) {
    TempDir d("jobstations");
    ScanJobParams p = smallJob();
    p.originX = 500000;
    p.originY = 5000000;
    p.originZ = 120;
    p.poseErrTiltDeg = 2;
    for (int32_t frame : {0, 1, 2}) {
        SCOPED_TRACE(frame);
        p.outputFrame = frame;
        // Must be set again on every round, because each round ends with it switched off.
        p.stationFiles = true;
        std::vector<std::string> files;
        // One folder per frame, used twice: the second run needs the station files of the first
        // one to be there.
        const std::string dir = d.file("f" + std::to_string(frame));
        ASSERT_TRUE(runSynthScanJob(dir, p, SynthHooks{}, nullptr, nullptr, &files, 2));
        const std::string json = slurp(dir + "/job.json");
        const auto trueP = poses(json, "\"worldFromLocalTrue\"");
        const auto pertP = poses(json, "\"worldFromLocalPerturbed\"");
        ASSERT_EQ(trueP.size(), files.size());
        ASSERT_GE(files.size(), 2u);
        for (size_t k = 0; k < files.size(); ++k) {
            double st[3];
            ASSERT_TRUE(readStationFile(files[k], st)) << files[k];
            // frame 0: from the perturbed pose's frame back to its scanner-local frame, then the
            // true pose; frame 1: the true pose; frame 2: as written.
            double local[3] = {st[0], st[1], st[2]};
            const std::vector<double>& P = pertP[k];
            const std::vector<double>& T = trueP[k];
            if (frame == 0)
                for (int a = 0; a < 3; ++a) {
                    local[a] = 0;
                    // Undoes the perturbed pose: the translation is taken off first, then the
                    // transposed rotation is applied, hence [4 * b + a] instead of [4 * a + b].
                    // For a rotation the transpose is the inverse.
                    for (int b = 0; b < 3; ++b) local[a] += P[4 * b + a] * (st[b] - P[4 * b + 3]);
                }
            for (int a = 0; a < 3; ++a) {
                double world = local[a];
                if (frame != 2) world = T[4 * a] * local[0] + T[4 * a + 1] * local[1] + T[4 * a + 2] * local[2] + T[4 * a + 3];
                // In frames 0 and 1 the station comes out near (0, 0, 0) in scanner-local terms,
                // so the true pose adds just its last column. In frame 2 the file already holds
                // that position.
                EXPECT_NEAR(world, T[4 * a + 3], 1e-5) << files[k] << " axis " << a;
            }
        }
        p.stationFiles = false;
        // Same folder and same scans, so a station file found afterwards could only be one left
        // from the run above.
        ASSERT_TRUE(runSynthScanJob(dir, p, SynthHooks{}, nullptr, nullptr, &files, 2));
        for (const std::string& f : files) EXPECT_FALSE(fs::exists(f + ".station.txt")) << f;
    }
}

// People walking about the site: job.json lists, per scan, where each stood -- on free ground
// 3 to 15 m from that scan's station, somewhere else in every scan. Without them the job
// writes no such list.
TEST(ScanJob, MoversStandSomewhereElseInEveryScan) {
    TempDir d("jobmovers");
    ScanJobParams p = smallJob();
    p.stationsOutside = true;
    p.scanSpacing = 20;
    p.movers = 3;
    ASSERT_TRUE(runSynthScanJob(d.file("m"), p, SynthHooks{}, nullptr, nullptr, nullptr, 2));
    const std::string json = slurp(d.file("m/job.json"));
    EXPECT_TRUE(JsonCheck{json}.whole());
    const auto st = testscene::readJobJson(d.file("m/job.json"));
    ASSERT_GE(st.size(), 4u);
    // For each of the three people, the places taken in the scans read so far.
    std::vector<std::vector<testscene::JobMover>> at(3);
    for (const testscene::JobStation& s : st) {
        // Column 3 of a glm matrix is the translation, which is the scanner's true position.
        const glm::dvec3 scanner(s.worldFromLocalTrue[3]);
        // At most three, not exactly three: a scan may list fewer people than were asked for.
        EXPECT_LE(s.movers.size(), 3u);
        for (const testscene::JobMover& m : s.movers) {
            ASSERT_GE(m.index, 0);
            ASSERT_LT(m.index, 3);
            const double d = std::hypot(m.foot.x - scanner.x, m.foot.y - scanner.y);
            EXPECT_GE(d, 3.0 - 1e-6) << s.name;
            EXPECT_LE(d, 15.0 + 1e-6) << s.name;
            // Keeps people out of the house, centred on 0, and a 0.6 m strip round it. Both axes
            // must be inside to fail: with a 14 m wide house, x = 5 is fine as long as y lies
            // beyond the strip.
            EXPECT_FALSE(std::fabs(m.foot.x) < p.houseW / 2 + 0.6 && std::fabs(m.foot.y) < p.houseD / 2 + 0.6);
            EXPECT_GT(m.height, 1.5);
            for (const testscene::JobMover& earlier : at[size_t(m.index)])
                EXPECT_GT(std::hypot(m.foot.x - earlier.foot.x, m.foot.y - earlier.foot.y), 0.01) << s.name;
            at[size_t(m.index)].push_back(m);
        }
    }
    // People may be missing from some scans, but each must appear in at least half of them,
    // rounded down: with 5 stations, in 2. Without this an empty list would pass every check
    // above.
    for (const auto& places : at) EXPECT_GE(places.size(), st.size() / 2);
    p.movers = 0;
    ASSERT_TRUE(runSynthScanJob(d.file("still"), p, SynthHooks{}, nullptr, nullptr, nullptr, 2));
    EXPECT_EQ(slurp(d.file("still/job.json")).find("\"movers\""), std::string::npos);
}

#ifdef NIRPO_SYNTH_TOOL
// The default job through the command-line tool: the files agree with each other.
TEST(NirpoSynthTool, DefaultScanJob) {
    TempDir d("tooljob");
    // No settings are passed beyond the worker count and --quiet, so this pins the defaults: more
    // than 20 stations, 6 of them rooms, and a reference of over a million points. A change of
    // defaults has to be carried over here.
    auto r = platform::spawnProcess(
        {NIRPO_SYNTH_TOOL, "scanjob", d.path.string() + "/", "--workers", "4", "--quiet"}, 600000);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto rows = csvRows(d.file("scans.csv"));
    ASSERT_GT(rows.size(), 20u);
    std::string json = slurp(d.file("job.json"));
    ASSERT_TRUE(JsonCheck{json}.whole());
    auto pert = poses(json, "\"worldFromLocalPerturbed\"");
    ASSERT_EQ(pert.size(), rows.size());
    size_t rooms = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        LasFile f;
        ASSERT_TRUE(f.load(d.file(rows[k][4]))) << rows[k][4];
        EXPECT_EQ(std::to_string(f.count), rows[k][5]);
        EXPECT_EQ(std::to_string(k), rows[k][0]);
        EXPECT_EQ(pert[k][15], 1.0);
        // The comparison adds 1 for a room and 0 for anything else.
        rooms += rows[k][2] == "room";
    }
    EXPECT_EQ(rooms, 6u);
    LasFile ref;
    ASSERT_TRUE(ref.load(d.file("world_reference.las")));
    EXPECT_GT(ref.count, 1000000u);
    EXPECT_TRUE(fs::exists(d.file("world.obj")));
}

// Runs each generator once with small settings, then checks the exit codes: 0 for success and for
// --help, 2 for a command line that cannot be understood, 1 for a run that was understood but
// failed.
TEST(NirpoSynthTool, EveryGeneratorAndBadLines) {
    TempDir d("toolgen");
    // The arguments without the tool's path, and one file that must exist afterwards, relative to
    // the temporary folder.
    struct Case {
        std::vector<std::string> args;
        const char* file;
    } cases[] = {
        {{"helix", "h", "--points", "500"}, "h/helix.las"},
        {{"heightfield", "hf", "--points", "900", "--file", "x.las"}, "hf/x.las"},
        {{"ground", "g", "--size", "10", "--air", "5"}, "g/terrain_noise.las"},
        {{"dam", "dm", "--spacing", "1", "--truth"}, "dm/synth_dam_truth.csv"},
        {{"lessons", "l", "--lesson", "3", "--seed", "5"}, "l/04_section_axis_cake_clean.las"},
        {{"scanjob", "s", "--points", "1000", "--set", "stationsOutside=0", "--set", "roomsX=1",
          "--no-reference", "--no-obj", "--workers", "2", "--frame", "1"},
         "s/scans.csv"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{NIRPO_SYNTH_TOOL};
        // Argument 1 is the output folder and is moved into the temporary folder; the rest pass
        // through unchanged.
        for (size_t k = 0; k < c.args.size(); ++k) argv.push_back(k == 1 ? d.file(c.args[k]) : c.args[k]);
        auto r = platform::spawnProcess(argv, 120000);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.output;
        EXPECT_TRUE(fs::exists(d.file(c.file))) << c.file;
    }
    EXPECT_NE(slurp(d.file("s/job.json")).find("\"outputFrame\": 1,"), std::string::npos);
    // The first entry spells out its type because the bare braced lists after it give the loop
    // nothing to deduce an element type from. The cases are an unknown generator, no folder, an
    // unknown option, an unknown setting and a value that is not a number.
    for (std::vector<std::string> bad : {std::vector<std::string>{"nonsense", "x"},
                                         {"helix"},
                                         {"helix", "x", "--bogus"},
                                         {"scanjob", "x", "--set", "nope=1"},
                                         {"helix", "x", "--points", "many"}}) {
        std::vector<std::string> argv{NIRPO_SYNTH_TOOL};
        // "x" stands for the output folder and is replaced by a path inside the temporary folder,
        // so even a wrongly accepted line would not write into the working directory.
        for (auto& a : bad) argv.push_back(a == "x" ? d.file("bad") : a);
        auto r = platform::spawnProcess(argv, 60000);
        EXPECT_EQ(r.exitCode, 2) << bad[0];
    }
    auto help = platform::spawnProcess({NIRPO_SYNTH_TOOL, "--help"}, 60000);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: nirpo-synth GENERATOR FOLDER"), std::string::npos);
    // A well-formed line whose spacing is too fine: the generator itself refuses it, hence exit
    // code 1 and a message telling the user what to change.
    auto fail = platform::spawnProcess({NIRPO_SYNTH_TOOL, "dam", d.file("dm"), "--spacing", "0.001"}, 60000);
    EXPECT_EQ(fail.exitCode, 1);
    EXPECT_NE(fail.output.find("coarsen it"), std::string::npos);
}
#endif
