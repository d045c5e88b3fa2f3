// The room plan on the simulated scan job's house in its true frame: one station at every
// room's centre, the plan around that centre against the model's room rectangles, doors and
// glass panes. A clean job finds every door and window; the default one keeps its walls right.
// A written job's first room, planned from its own scan and from all of the job's scans, finds
// its windows through their glass returns and past the furniture below their sills, their ends
// at their jambs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "../registration/scan_job_files.h"
#include "analysis/roomplan/room_plan.h"
#include "synth/scan_job.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/scan_stations.h"
#include "synth/tri_bvh.h"
#include "support/test_tree.h"

namespace {

using namespace tolm::roomplan;

struct Pane {
    double x0, y0, x1, y1, bottom, top;
};

// The glass panes of the model: its glass triangles in pairs (one quad each).
std::vector<Pane> sjPanes(const tolm::ScanModel& m) {
    std::vector<Pane> out;
    std::vector<const tolm::ScanTriangle*> glass;
    for (const tolm::ScanTriangle& t : m.triangles)
        if (t.material == tolm::kMatGlass) glass.push_back(&t);
    for (size_t k = 0; k + 1 < glass.size(); k += 2) {
        Pane p{1e9, 1e9, -1e9, -1e9, 1e9, -1e9};
        for (const tolm::ScanTriangle* t : {glass[k], glass[k + 1]})
            for (const glm::dvec3& v : {t->a, t->b, t->c}) {
                p.x0 = std::min(p.x0, v.x);
                p.x1 = std::max(p.x1, v.x);
                p.y0 = std::min(p.y0, v.y);
                p.y1 = std::max(p.y1, v.y);
                p.bottom = std::min(p.bottom, v.z);
                p.top = std::max(p.top, v.z);
            }
        out.push_back(p);
    }
    return out;
}

// Where an opening's middle lies, in the plane frame.
void sjMiddle(const Result& r, const Opening& o, double& x, double& y) {
    const Seg2& e = r.outline[size_t(o.edge)];
    const double len = std::hypot(e.x1 - e.x0, e.y1 - e.y0), t = 0.5 * (o.t0 + o.t1);
    x = e.x0 + (e.x1 - e.x0) * t / len;
    y = e.y0 + (e.y1 - e.y0) * t / len;
}

// The job's model and the tree of its triangles, as the simulated scans see them.
void sjModel(const tolm::ScanJobParams& p, tolm::ScanModel& model, tolm::TriBvh& tree) {
    std::mt19937_64 engine(p.seed);
    tolm::buildScanModel(model, p, engine);
    tolm::buildTriBvh(tree, model.triangles);
}

// A station at a room's centre, where the job sets its room stations.
tolm::ScanStation sjCentreStation(const tolm::RoomRect& room, const tolm::ScanJobParams& p) {
    tolm::ScanStation st;
    st.x = 0.5 * (room.x0 + room.x1);
    st.y = 0.5 * (room.y0 + room.y1);
    st.z = p.tripodHeight;
    return st;
}

struct SjRun {
    int rooms = 0, doorsWanted = 0, doorsFound = 0, windowsWanted = 0, windowsFound = 0, wrongOpenings = 0;
};

void sjCheckJob(const tolm::ScanJobParams& p, bool clean, SjRun& run) {
    tolm::ScanModel model;
    tolm::TriBvh tree;
    sjModel(p, model, tree);
    const std::vector<Pane> panes = sjPanes(model);
    const double half = p.wallThick / 2;
    for (size_t ri = 0; ri < model.rooms.size(); ++ri) {
        const tolm::RoomRect& room = model.rooms[ri];
        const tolm::ScanStation st = sjCentreStation(room, p);
        const double cx = st.x, cy = st.y;
        std::vector<tolm::ScanPoint> pts;
        tolm::ScanCounters counters;
        tolm::scanStation(tree, p, st, 2000, 1000, 1.0, 100 + ri, pts, counters, 2);
        const PointSource source = [&](const PointConsumer& take) {
            for (const tolm::ScanPoint& q : pts) take(float(q.x - cx), float(q.y - cy), float(q.z), -128);
        };
        Result r;
        std::string msg;
        ASSERT_TRUE(compute(source, Params(), &r, &msg)) << "room " << ri << ": " << msg;
        ++run.rooms;
        // The outline on the room's rectangle.
        ASSERT_EQ(r.outline.size(), 4u) << "room " << ri << ": " << r.summary;
        for (double x : {room.x0, room.x1})
            for (double y : {room.y0, room.y1}) {
                double best = 1e9;
                for (const Seg2& s : r.outline) best = std::min(best, std::hypot(s.x0 + cx - x, s.y0 + cy - y));
                EXPECT_LT(best, 0.03) << "room " << ri << " corner " << x << ", " << y << ": " << r.summary;
            }
        // Every opening found is a door or a glass pane of this room, with its sizes.
        auto findOpening = [&](double x, double y, bool door) -> const Opening* {
            for (const Opening& o : r.openings) {
                if ((o.kind == kWindow) == door) continue;
                double mx, my;
                sjMiddle(r, o, mx, my);
                if (std::hypot(mx + cx - x, my + cy - y) < half + 0.1) return &o;
            }
            return nullptr;
        };
        int matched = 0;
        for (const tolm::ScanDoor& d : model.doors) {
            if (d.roomA != int(ri) && d.roomB != int(ri)) continue;
            ++run.doorsWanted;
            const Opening* o = findOpening(d.centre.x, d.centre.y, true);
            if (!o) {
                EXPECT_FALSE(clean) << "room " << ri << ": no door at " << d.centre.x << ", " << d.centre.y << ": "
                                    << r.summary;
                continue;
            }
            ++run.doorsFound;
            ++matched;
            EXPECT_NEAR(o->t1 - o->t0, p.doorW, 0.05) << "room " << ri;
            EXPECT_NEAR(o->top + r.floorHeight, p.doorH, 0.05) << "room " << ri;
        }
        for (const Pane& g : panes) {
            const double gx = 0.5 * (g.x0 + g.x1), gy = 0.5 * (g.y0 + g.y1);
            if (!testscene::onRoomSide(room, gx, gy, half)) continue;
            ++run.windowsWanted;
            const Opening* o = findOpening(gx, gy, false);
            if (!o) {
                EXPECT_FALSE(clean) << "room " << ri << ": no window at " << gx << ", " << gy << ": " << r.summary;
                continue;
            }
            ++run.windowsFound;
            ++matched;
            EXPECT_NEAR(o->t1 - o->t0, std::max(g.x1 - g.x0, g.y1 - g.y0), 0.05) << "room " << ri;
            EXPECT_NEAR(o->bottom + r.floorHeight, p.windowSill, 0.05) << "room " << ri;
            EXPECT_NEAR(o->top + r.floorHeight, g.top, 0.05) << "room " << ri;
        }
        run.wrongOpenings += int(r.openings.size()) - matched;
        if (clean) {
            EXPECT_EQ(int(r.openings.size()), matched) << "room " << ri << ": " << r.summary;
        }
    }
}

TEST(RoomPlanScanJob, CleanHouseFindsEveryDoorAndWindow) {
    tolm::ScanJobParams p;
    p.furnitureMin = p.furnitureMax = 0;
    p.glassReturn = 0.0;
    SjRun run;
    sjCheckJob(p, true, run);
    EXPECT_EQ(run.rooms, 6);
    EXPECT_GT(run.windowsWanted, 0);
    EXPECT_EQ(run.doorsFound, run.doorsWanted);
    EXPECT_EQ(run.windowsFound, run.windowsWanted);
}

TEST(RoomPlanScanJob, DefaultHouseKeepsItsWallsRight) {
    const tolm::ScanJobParams p;
    SjRun run;
    sjCheckJob(p, false, run);
    EXPECT_EQ(run.rooms, 6);
    // Furniture and glass returns: every door is still found, and no glass is taken for a door.
    EXPECT_EQ(run.doorsFound, run.doorsWanted);
    EXPECT_EQ(run.wrongOpenings, 0);
    std::printf("default job: %d of %d doors, %d of %d windows, %d other openings\n", run.doorsFound,
                run.doorsWanted, run.windowsFound, run.windowsWanted, run.wrongOpenings);
}

// The first room of a written job (true frame) planned around its centre from the listed
// station clouds, as the App feeds them; the outline in the site frame.
Result sjPlanFirstRoom(const std::vector<std::vector<float>>& clouds, double cx, double cy) {
    const PointSource source = [&](const PointConsumer& take) {
        for (const std::vector<float>& xyz : clouds)
            for (size_t i = 0; i + 2 < xyz.size(); i += 3)
                take(float(xyz[i] - cx), float(xyz[i + 1] - cy), xyz[i + 2], -128);
    };
    Result r;
    std::string msg;
    EXPECT_TRUE(compute(source, Params(), &r, &msg)) << msg;
    for (Seg2& e : r.outline) {  // openings stay along their edges
        e.x0 += cx, e.x1 += cx;
        e.y0 += cy, e.y1 += cy;
    }
    return r;
}

// Whether the whole pane is in view from the eye: every ray of a 5 by 5 grid over it meets
// its glass first (furniture before a window hides it from the room's own scan).
bool sjInView(const tolm::TriBvh& tree, const glm::dvec3& eye, const Pane& g) {
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
            const double u = 0.1 + 0.2 * a, v = 0.1 + 0.2 * b;
            const glm::dvec3 q(g.x0 + u * (g.x1 - g.x0), g.y0 + u * (g.y1 - g.y0), g.bottom + v * (g.top - g.bottom));
            double t;
            uint32_t tri;
            if (!tolm::raycastTriBvh(tree, eye, q - eye, 1e-6, 1.01, t, tri) ||
                (*tree.model)[tri].material != tolm::kMatGlass || t < 0.98)
                return false;
        }
    return true;
}

std::vector<const Opening*> sjWindows(const Result& r) {
    std::vector<const Opening*> out;
    for (const Opening& o : r.openings)
        if (o.kind == kWindow) out.push_back(&o);
    return out;
}

// A window's ends lie inside the 2.5 cm columns that hold its jambs, not on their borders.
constexpr double kEndTol = 0.0125;

TEST(RoomPlanScanJob, WindowsAtTheirWidthFromOneScanAndFromAll) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() /
        ("nirpo-roomplan-job-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // A house of two rooms on a small site: the first room has a window in each of its three
    // outside walls, scanned from inside, from the doorway and from outside.
    tolm::ScanJobParams p;
    p.houseW = 9.0;
    p.houseD = 5.0;
    p.roomsX = 2;
    p.roomsY = 1;
    p.siteW = 30;
    p.siteD = 25;
    p.outputFrame = 2;
    p.writeReference = false;
    p.writeObj = false;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(tolm::runSynthScanJob(folder.string(), p, tolm::SynthHooks(), nullptr, &error, &files, 2)) << error;
    const std::vector<testscene::JobStation> stations = testscene::readJobJson((folder / "job.json").string());
    std::vector<std::vector<float>> own, all;
    for (const testscene::JobStation& st : stations) {
        all.emplace_back();
        ASSERT_TRUE(testscene::readLasXyz((folder / st.file).string(), all.back())) << st.file;
        if (st.name == "room_1_1") own.push_back(all.back());
    }
    test_support::removeTestTree(folder);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_GT(all.size(), 4u);
    tolm::ScanModel model;
    tolm::TriBvh tree;
    sjModel(p, model, tree);
    const tolm::RoomRect& room = model.rooms[0];
    const double cx = 0.5 * (room.x0 + room.x1), cy = 0.5 * (room.y0 + room.y1), half = p.wallThick / 2;
    std::vector<Pane> panes, inView;
    for (const Pane& g : sjPanes(model))
        if (testscene::onRoomSide(room, 0.5 * (g.x0 + g.x1), 0.5 * (g.y0 + g.y1), half)) {
            panes.push_back(g);
            if (sjInView(tree, {cx, cy, p.tripodHeight}, g)) inView.push_back(g);
        }
    ASSERT_EQ(panes.size(), 3u);
    ASSERT_GE(inView.size(), 2u);  // the third stands behind a wardrobe
    const Result fromOwn = sjPlanFirstRoom(own, cx, cy), fromAll = sjPlanFirstRoom(all, cx, cy);
    for (const Result* r : {&fromOwn, &fromAll}) {
        const char* what = r == &fromOwn ? "its own scan" : "every scan of the job";
        for (const Pane& g : inView) {
            const double gx = 0.5 * (g.x0 + g.x1), gy = 0.5 * (g.y0 + g.y1);
            const Opening* hit = nullptr;
            for (const Opening* o : sjWindows(*r)) {
                double mx, my;
                sjMiddle(*r, *o, mx, my);
                if (std::hypot(mx - gx, my - gy) < half + 0.1) hit = o;
            }
            if (!hit) {
                ADD_FAILURE() << what << ": no window at " << gx << ", " << gy << ": " << r->summary;
                continue;
            }
            EXPECT_NEAR(hit->t1 - hit->t0, p.windowW, kEndTol) << what << " at " << gx << ", " << gy;
            EXPECT_NEAR(hit->bottom + r->floorHeight, p.windowSill, 0.05) << what << " at " << gx << ", " << gy;
        }
        // No window where the wall has no glass.
        for (const Opening* o : sjWindows(*r)) {
            double mx, my;
            sjMiddle(*r, *o, mx, my);
            bool onPane = false;
            for (const Pane& g : panes)
                onPane |= mx > g.x0 - half - 0.1 && mx < g.x1 + half + 0.1 && my > g.y0 - half - 0.1 && my < g.y1 + half + 0.1;
            EXPECT_TRUE(onPane) << what << ": a window at " << mx << ", " << my << ": " << r->summary;
        }
    }
    // The other scans change no window.
    const std::vector<const Opening*> a = sjWindows(fromOwn), b = sjWindows(fromAll);
    ASSERT_EQ(a.size(), b.size()) << fromOwn.summary << " / " << fromAll.summary;
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k]->edge, b[k]->edge);
        EXPECT_NEAR(a[k]->t0, b[k]->t0, kEndTol);
        EXPECT_NEAR(a[k]->t1, b[k]->t1, kEndTol);
    }
}

// The first room's scan from its centre with its last columns missing (the first million points
// of a 1500-column scan): the room's flood runs out past the east wall's cut end into the wall
// behind its face, and the walls it reaches there still bound the room.
TEST(RoomPlanScanJob, AScanMissingAWedgeOfColumnsStillPlansItsRoom) {
    tolm::ScanJobParams p;
    p.furnitureMin = p.furnitureMax = 0;
    tolm::ScanModel model;
    tolm::TriBvh tree;
    sjModel(p, model, tree);
    const tolm::RoomRect& room = model.rooms[0];
    const tolm::ScanStation st = sjCentreStation(room, p);
    std::vector<tolm::ScanPoint> pts;
    tolm::ScanCounters counters;
    tolm::scanStation(tree, p, st, 1500, 750, 1.0, 1, pts, counters, 2);
    ASSERT_GT(pts.size(), 1000000u);
    pts.resize(1000000);
    const PointSource source = [&](const PointConsumer& take) {
        for (const tolm::ScanPoint& q : pts) take(float(q.x - st.x), float(q.y - st.y), float(q.z), -128);
    };
    Result r;
    std::string msg;
    ASSERT_TRUE(compute(source, Params(), &r, &msg)) << msg;
    EXPECT_GE(r.outline.size(), 4u) << r.summary;
}

}  // namespace
