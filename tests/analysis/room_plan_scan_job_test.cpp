// The room plan on the simulated scan job's house in its true frame: one station at every
// room's centre, the plan around that centre against the model's room rectangles, doors and
// glass panes. A clean job finds every door and window; the default one keeps its walls right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis/roomplan/room_plan.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/scan_stations.h"
#include "synth/tri_bvh.h"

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

// A room's side that holds a point (x, y) of a wall's centre line (half a wall from the face).
bool sjOnRoom(const tolm::RoomRect& room, double x, double y, double half) {
    const bool xs = std::fabs(x - room.x0) < half + 0.02 || std::fabs(x - room.x1) < half + 0.02;
    const bool ys = std::fabs(y - room.y0) < half + 0.02 || std::fabs(y - room.y1) < half + 0.02;
    return (xs && y > room.y0 && y < room.y1) || (ys && x > room.x0 && x < room.x1);
}

struct SjRun {
    int rooms = 0, doorsWanted = 0, doorsFound = 0, windowsWanted = 0, windowsFound = 0, wrongOpenings = 0;
};

void sjCheckJob(const tolm::ScanJobParams& p, bool clean, SjRun& run) {
    tolm::ScanModel model;
    std::mt19937_64 engine(p.seed);
    tolm::buildScanModel(model, p, engine);
    tolm::TriBvh tree;
    tolm::buildTriBvh(tree, model.triangles);
    const std::vector<Pane> panes = sjPanes(model);
    const double half = p.wallThick / 2;
    for (size_t ri = 0; ri < model.rooms.size(); ++ri) {
        const tolm::RoomRect& room = model.rooms[ri];
        const double cx = 0.5 * (room.x0 + room.x1), cy = 0.5 * (room.y0 + room.y1);
        tolm::ScanStation st;
        st.x = cx;  // where the job sets its room stations
        st.y = cy;
        st.z = p.tripodHeight;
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
            if (!sjOnRoom(room, gx, gy, half)) continue;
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

}  // namespace
