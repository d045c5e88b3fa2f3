/*
 * Checks the tutorial lessons from their shape builders up to the files on disk. Each lesson
 * generator fills two point lists, dirty and clean, from an engine seeded by the user seed and the
 * lesson index, so a lesson can be built alone and repeated exactly. The tests compare the two
 * lists by the kind of lesson: clean as a prefix of dirty, a slice, or the same points with other
 * classes. The last tests run the writer for one lesson, for a cancelled run and for a folder that
 * cannot be made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>

#include "synth/lessons.h"
#include "synth/synth_random.h"
#include "synth_test_util.h"

using namespace tolm;
using namespace synthtest;

namespace {

// Compares raw bytes, so coordinates, colours and class must agree bit for bit, and 0.0 differs
// from -0.0.
bool samePoint(const Pt& a, const Pt& b) {
    return std::memcmp(&a, &b, sizeof(Pt)) == 0;
}

struct LessonClouds {
    PtList dirty, clean;
};

// Lesson indices start at 0 while the names start at 1: build(5) is lesson 06, and build(13) is
// c02.
LessonClouds build(unsigned lesson, uint32_t seed = 42) {
    LessonClouds b;
    std::mt19937 e(lessonEngineSeed(seed, lesson));
    lessonInfo(lesson).generator(e, b.dirty, b.clean);
    return b;
}

}  // namespace

TEST(LessonShapes, CountsOfTheGrids) {
    std::mt19937 e(1);
    PtList pts;
    addSurface(
        pts, e, -6, -6, 6, 6, 0.035, [](double, double) { return 0.0; }, earthRamp(0, 1), 2, 0.0);
    // 12 / 0.035 is 342.9, and the 343 positions 0 to 342 fit, the last at 11.97.
    EXPECT_EQ(pts.size(), 343u * 343u);
    pts.clear();
    addSurface(
        pts, e, 0, 0, 0.01, 0.01, 0.035, [](double, double) { return 0.0; }, earthRamp(0, 1), 2, 0.0);
    EXPECT_EQ(pts.size(), 1u);  // narrower than the spacing: one row and column at its start
    pts.clear();
    addWall(pts, e, 0, 0, 0.05, 0, 0, 1, 0.06, kConcreteCol, 6);
    // The wall counts intervals and places a point at both ends. 0.05 / 0.06 is below one interval
    // but is raised to 2, and 1 / 0.06 = 16.7 is cut to 16, giving 3 * 17 = 51 points.
    EXPECT_EQ(pts.size(), 3u * 17u);  // nu = 2 columns (3 points), nv = 16
    pts.clear();
    addCylinder(pts, e, 0, 0, 0, 1, 0.06, 0.045, kConcreteCol, 6);
    // The ring closes on itself, so 8 steps give 8 points, while the 22 steps in height give 23
    // rows.
    EXPECT_EQ(pts.size(), 8u * 23u);  // na = 8, nv = 22
    pts.clear();
    addSphere(pts, e, 0, 0, 0, 1.2, 0.05, kConcreteCol, 2, false);
    // The count is area over spacing squared: 4 * pi * 1.44 / 0.0025 = 7238.2, cut to 7238.
    EXPECT_EQ(pts.size(), 7238u);
    pts.clear();
    addSphere(pts, e, 0, 0, 0, 1.2, 0.05, kConcreteCol, 2, true);
    EXPECT_NEAR(double(pts.size()), 3619.0, 200.0);
    for (const Pt& p : pts) ASSERT_GE(p.z, -0.05);
}

TEST(LessonShapes, EmptyCountsDrawNothing) {
    std::mt19937 e(5), copy(5);
    PtList pts;
    addBush(pts, e, 0, 0, 1, 1, 0, 3);
    addBlob(pts, e, 0, 0, 0, 1, 1, 0, kLeafGreen, 5);
    addScatter(pts, e, 0, 0, 0, 1, 1, 1, -4, kNoiseGrey, 7);
    EXPECT_TRUE(pts.empty());
    // The engine must stay untouched as well: one stray draw would change all points a lesson
    // generates afterwards.
    EXPECT_EQ(e, copy);
}

TEST(LessonShapes, ClassColoursAndClamping) {
    PtList pts = {makePt(0, 0, 0, Col{}, 8), makePt(0, 0, 0, Col{}, 12), makePt(0, 0, 0, Col{}, 2),
                  makePt(0, 0, 0, Col{}, 200)};
    colourByClass(pts);
    // 38550 is 150 * 257; the factor 257 stretches 0..255 onto 0..65535.
    EXPECT_EQ(pts[0].r, 38550);
    EXPECT_EQ(pts[1].b, 38550);
    EXPECT_EQ(pts[2].r, 150 * 257);
    EXPECT_EQ(pts[2].g, 100 * 257);
    EXPECT_EQ(pts[2].b, 55 * 257);
    EXPECT_EQ(pts[3].g, 38550);
    PtList kept = filterByClass(pts, [](uint8_t c) { return c == 2; });
    ASSERT_EQ(kept.size(), 1u);
    // A roof brighter than 1 / 1.08 per channel comes out at full brightness.
    std::mt19937 e(2);
    PtList box;
    addBox(box, e, 0, 0, 1, 1, 0, 1, 0.2, Col{0.99, 0.99, 0.99}, 6);
    // Reading the roof through back() relies on addBox appending the roof points last. Here 0.99 *
    // 1.08 = 1.069 is clamped to 1.
    EXPECT_EQ(box.back().r, 65535);
}

TEST(Lessons, TableAndNames) {
    EXPECT_EQ(tutorialLessonCount(), 24);
    EXPECT_STREQ(tutorialLessonName(0), "01_crop_box_shapes");
    EXPECT_STREQ(tutorialLessonName(23), "c12_persist_capstone");
    EXPECT_STREQ(tutorialLessonName(24), "");
    std::string m = lessonManifest();
    EXPECT_EQ(m.substr(0, m.find('\n')), "name,skill,view,las,clean_las,x0,y0,z0,x1,y1,z1,after_kind");
    size_t l1 = m.find('\n') + 1;
    EXPECT_EQ(
        m.substr(l1, m.find('\n', l1) - l1),
        "01_crop_box_shapes,CROP,oblique,01_crop_box_shapes.las,01_crop_box_shapes_clean.las,-15,-15,-0.5,15,"
        "15,10,removed");
    // One header and 24 rows, so the last row ends with a newline too.
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 25);
    EXPECT_EQ(m.find('\r'), std::string::npos);
    EXPECT_NE(m.find(",16.5,removed\n"), std::string::npos);
}

// Crop, select and delete lessons: the dirty cloud begins with exactly the clean cloud.
TEST(Lessons, DirtyBeginsWithCleanInRemovalLessons) {
    for (unsigned i : {0u, 1u, 2u, 6u, 7u, 8u, 9u, 10u, 11u, 22u}) {
        SCOPED_TRACE(tutorialLessonName(i));
        LessonClouds b = build(i);
        // The size check comes first because the loop indexes dirty by positions of clean.
        ASSERT_GT(b.dirty.size(), b.clean.size());
        for (size_t k = 0; k < b.clean.size(); ++k) ASSERT_TRUE(samePoint(b.dirty[k], b.clean[k])) << k;
    }
}

TEST(Lessons, SectionLessonsHoldOnlyTheSlice) {
    LessonClouds cake = build(3);
    ASSERT_FALSE(cake.clean.empty());
    for (const Pt& p : cake.clean) {
        ASSERT_GE(p.z, 3.5);
        ASSERT_LE(p.z, 5.5);
    }
    LessonClouds floor = build(4);
    ASSERT_FALSE(floor.clean.empty());
    for (const Pt& p : floor.clean) ASSERT_LT(p.z, 3.0);
    LessonClouds dam = build(5);
    // Distance from the plane y + 0.75 z = 15.25. Dividing by 1.25, the length of (1, 0.75), turns
    // the sum into metres: at z = 0, y = 15.75 gives 0.4 and passes, y = 16 gives 0.6 and fails.
    for (const Pt& p : dam.clean) ASSERT_LE(std::fabs(0.75 * p.z + p.y - 15.25) / 1.25, 0.45);
    EXPECT_EQ(dam.dirty.size() > dam.clean.size(), true);
}

TEST(Lessons, HelixStrandsHaveTheirSteps) {
    LessonClouds b = build(9);
    EXPECT_EQ(b.clean.size(), 2u * 15708u);
    EXPECT_EQ(b.dirty.size(), 2u * 15708u + 42000u);
}

TEST(Lessons, ClassificationAnswers) {
    // Same points, only classes and colours differ.
    for (unsigned i : {14u, 15u, 16u, 17u, 23u}) {
        SCOPED_TRACE(tutorialLessonName(i));
        LessonClouds b = build(i);
        // Point k must be the same point in both lists, so a generator may not reorder or drop
        // points between them.
        ASSERT_EQ(b.dirty.size(), b.clean.size());
        for (size_t k = 0; k < b.clean.size(); ++k) {
            ASSERT_EQ(b.dirty[k].x, b.clean[k].x);
            ASSERT_EQ(b.dirty[k].z, b.clean[k].z);
        }
        for (const Pt& p : b.clean)
            if (p.cls == 2) {
                ASSERT_EQ(p.r, 150 * 257);
                ASSERT_EQ(p.b, 55 * 257);
            }
    }
    LessonClouds c02 = build(13);
    for (const Pt& p : c02.clean) ASSERT_TRUE(p.cls == 2 || p.cls == 6);
    LessonClouds c07 = build(18);
    ASSERT_GT(c07.dirty.size(), c07.clean.size());
    // The points beyond the size of the clean list are the extra ones, and they must still be
    // unclassified (class 1).
    for (size_t k = c07.clean.size(); k < c07.dirty.size(); ++k) ASSERT_EQ(c07.dirty[k].cls, 1);
    LessonClouds c11 = build(22);
    for (const Pt& p : c11.clean) ASSERT_TRUE(p.cls != 5 && p.cls != 7);
    for (size_t k = 0; k < c11.clean.size(); ++k) ASSERT_TRUE(samePoint(c11.clean[k], c11.dirty[k]));
    LessonClouds c03 = build(14);
    for (const Pt& p : c03.dirty) ASSERT_EQ(p.cls, 1);
    LessonClouds c08 = build(19);
    std::set<int> cleanClasses;
    for (const Pt& p : c08.clean) cleanClasses.insert(p.cls);
    // Comparing sets also demands that both classes occur, which a check per point would not
    // notice.
    EXPECT_EQ(cleanClasses, (std::set<int>{2, 9}));
}

TEST(Lessons, SeedsGiveDifferentClouds) {
    LessonClouds a = build(0, 0), b = build(0, 1);
    ASSERT_EQ(a.clean.size(), b.clean.size());
    EXPECT_FALSE(samePoint(a.clean[0], b.clean[0]));
    // The engine seed is seed * 100 + lesson, so the 24 lessons of neighbouring seeds do not
    // overlap.
    EXPECT_EQ(lessonEngineSeed(0, 23), 23u);
    EXPECT_EQ(lessonEngineSeed(1, 0), 100u);
    // 5,000,000,007 wraps to 705,032,711, and the expected expression wraps the same way.
    EXPECT_EQ(lessonEngineSeed(50000000, 7), 50000000u * 100u + 7u);  // modulo 2^32
}

TEST(LessonWriter, OneLessonStillListsAll) {
    TempDir d("lesson_one");
    LessonOptions o;
    o.seed = 3;
    o.lesson = 5;
    std::string log, err;
    ASSERT_TRUE(writeTutorialLessons(d.file("out/sub"), o, nullptr, &log, &err)) << err;
    size_t files = 0;
    for (auto& f : fs::directory_iterator(d.path / "out/sub")) (void)f, ++files;
    // The dirty cloud, the clean cloud and the manifest.
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(slurp(d.file("out/sub/manifest.csv")), lessonManifest());
    LasFile dirty;
    ASSERT_TRUE(dirty.load(d.file("out/sub/06_section_plane_dam.las")));
    EXPECT_EQ(dirty.software, "tolm-synth-tutorial");
    EXPECT_NE(log.find("06_section_plane_dam"), std::string::npos);
    EXPECT_NE(log.find("1 lesson(s), "), std::string::npos);
    // The 4 is the length of " -> "; the log must end with the folder and no newline.
    EXPECT_EQ(log.substr(log.size() - (d.file("out/sub").size() + 4)), " -> " + d.file("out/sub"));

    o.lesson = 24;  // no lesson at all: only the manifest
    ASSERT_TRUE(writeTutorialLessons(d.file("none"), o, nullptr, &log, &err));
    // Full equality also shows that the log is replaced, not appended to the text of the previous
    // run.
    EXPECT_EQ(log, "0 lesson(s), 0.0M points -> " + d.file("none"));
}

TEST(LessonWriter, CancelBetweenLessonsKeepsWhatWasWritten) {
    TempDir d("lesson_cancel");
    std::atomic<bool> cancel{false};
    SynthHooks hooks;
    hooks.cancel = &cancel;
    std::vector<std::string> stages;
    hooks.progress = [&](float, const std::string& s) {
        stages.push_back(s);
        // The flag is raised from inside the progress call of the second lesson. That lesson is
        // still finished with both files, and the run stops before a third stage is reported.
        if (s == "Generating 02_crop_box_site") cancel = true;
    };
    LessonOptions o;
    std::string err;
    EXPECT_FALSE(writeTutorialLessons(d.path.string(), o, &hooks, nullptr, &err));
    EXPECT_EQ(err, "cancelled");
    EXPECT_TRUE(fs::exists(d.file("01_crop_box_shapes_clean.las")));
    EXPECT_TRUE(fs::exists(d.file("02_crop_box_site_clean.las")));
    EXPECT_FALSE(fs::exists(d.file("03_crop_poly_building.las")));
    EXPECT_EQ(stages.size(), 2u);
}

TEST(LessonWriter, FolderThatCannotBeCreated) {
    TempDir d("lesson_bad");
    std::string err;
    std::string blocker = d.file("file");
    // A plain file stands where a parent folder is needed, so creating the folder fails whatever
    // the permissions are.
    ASSERT_TRUE(writeFileAtomic(blocker, "x"));
    EXPECT_FALSE(writeTutorialLessons(blocker + "/sub", LessonOptions{}, nullptr, nullptr, &err));
    // Finding the text at position 0 tests the prefix; what follows the colon is left open.
    EXPECT_EQ(err.rfind("cannot create " + blocker + "/sub: ", 0), 0u) << err;
}
