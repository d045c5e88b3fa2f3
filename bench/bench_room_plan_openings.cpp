// The room plan's doors and windows over fresh simulated houses, measured against the openings
// job.json lists: every room planned as a user plans it (a work plane on the floor at the room's
// centre, Auto room plan from the work plane) from its own station's scan and from all of the
// job's scans. An opening is wanted in a view when one of the view's scanners in the room sees
// through it (rays to a grid over the hole pass the wall plane, both jambs among them); found,
// missed, false (no opening of the room there), the width and end errors, and whether the
// openings of one scan are the same with all scans. Prints a row per room and view, a line per
// job and the table of totals. The seeds are none a test uses (NIRPO_ROOMPLAN_SEEDS="a,b"
// picks others; NIRPO_ROOMPLAN_ROOMS="a,b" plans only those rooms; NIRPO_ROOMPLAN_VERBOSE=1
// prints every miss and false opening with the furniture by it, =2 every end's error too;
// NIRPO_ROOMPLAN_DUMP=folder writes every plan's class image).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/roomplan/room_plan_plane.h"
#include "bench_room_job.h"
#include "drawing/work_plane_axes.h"

namespace {

using namespace tolm::roomplan;
using testscene::JobOpening;

const char* const kBoFurniture[9] = {"table", "chair", "bed",  "wardrobe", "shelf",
                                     "bin",   "crate", "ball", "desk"};

// An opening's end errors within this are "at the jamb"; the limit for widths.
constexpr double kBoWidthLimit = 0.025;

std::vector<uint32_t> boSeeds() {
    return benchroom::sweepSeeds({8101, 8213, 8329, 8431, 8537, 8641, 8753, 8867});
}

bool boVerbose() {
    const char* v = std::getenv("NIRPO_ROOMPLAN_VERBOSE");
    return v && (*v == '1' || *v == '2');
}

// NIRPO_ROOMPLAN_VERBOSE=2: every found opening's end errors too, not only those past the limit.
bool boEveryEnd() {
    const char* v = std::getenv("NIRPO_ROOMPLAN_VERBOSE");
    return v && *v == '2';
}

// NIRPO_ROOMPLAN_ROOMS="a,b": only those rooms of each house are planned (for looking at one).
bool boRoomPicked(size_t room) {
    const char* v = std::getenv("NIRPO_ROOMPLAN_ROOMS");
    if (!v || !*v) return true;
    std::stringstream in(v);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty() && std::stoul(item) == room) return true;
    return false;
}

// The house of a seed: its door and window widths and its grid of rooms drawn from the seed, so
// the sweep meets the widths users draw (0.7 to 1.0 m doors, 0.8 to 1.6 m windows).
tolm::ScanJobParams boParams(uint32_t seed) {
    std::mt19937 draw(seed);
    tolm::ScanJobParams p;
    p.seed = seed;
    const double doors[] = {0.7, 0.8, 0.85, 0.875, 0.9, 1.0};
    const double windows[] = {0.8, 1.0, 1.2, 1.5, 1.6};
    p.doorW = doors[draw() % 6];
    p.windowW = windows[draw() % 5];
    p.roomsX = 2 + int(draw() % 2);
    p.roomsY = 2;
    p.houseW = 4.5 * p.roomsX + double(draw() % 3);
    p.houseD = 9.0 + double(draw() % 3);
    p.extraDoorChance = 0.5;
    p.outputFrame = 2;
    p.writeReference = false;
    p.writeObj = false;
    return p;
}

using BoJob = benchroom::RoomJob;

glm::dvec3 boStation(const BoJob& job, size_t k) {
    return glm::dvec3(job.stations[k].worldFromLocalTrue[3]);
}

// A point of the opening's wall centre plane: along the wall at a, at height z.
glm::dvec3 boOnWall(const JobOpening& o, double a, double z) {
    return o.alongX ? glm::dvec3(a, o.plane, z) : glm::dvec3(o.plane, a, z);
}

// Whether the eye sees through the opening: of a 9 by 5 grid of rays to its hole (3 cm in from
// its edges) at least half pass the wall plane (or meet its glass), one of each end column too.
bool boSeesThrough(const tolm::TriBvh& tree, const glm::dvec3& eye, const JobOpening& o) {
    const double a0 = o.centre - o.width / 2 + 0.03, a1 = o.centre + o.width / 2 - 0.03;
    const double z0 = std::max(o.sill, 0.15) + 0.03, z1 = o.head - 0.03;
    int seen = 0, ends[2] = {0, 0};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 5; ++k) {
            const glm::dvec3 q = boOnWall(o, a0 + (a1 - a0) * i / 8.0, z0 + (z1 - z0) * k / 4.0);
            double t;
            uint32_t tri;
            const bool hit = tolm::raycastTriBvh(tree, eye, q - eye, 1e-6, 0.999, t, tri);
            const bool through = !hit || ((*tree.model)[tri].material == tolm::kMatGlass && t > 0.97);
            seen += int(through);
            if (through && (i == 0 || i == 8)) ++ends[i / 8];
        }
    return 2 * seen >= 45 && ends[0] > 0 && ends[1] > 0;
}

// A found opening in the site frame: its ends along the wall's axis and its middle.
struct BoFound {
    bool door = true;
    double a0 = 0, a1 = 0;
    glm::dvec3 mid{0.0};
    int truth = -1;  // the job opening it matched
};

std::vector<BoFound> boFoundOpenings(const Result& r, const PlaneFrame& f) {
    std::vector<BoFound> out;
    for (const Opening& o : r.openings) {
        const Seg2& e = r.outline[size_t(o.edge)];
        const double len = std::hypot(e.x1 - e.x0, e.y1 - e.y0);
        auto at = [&](double t) {
            return f.toWorld(e.x0 + (e.x1 - e.x0) * t / len, e.y0 + (e.y1 - e.y0) * t / len);
        };
        BoFound b;
        b.door = o.kind != kWindow;
        const glm::dvec3 p0 = at(o.t0), p1 = at(o.t1);
        b.mid = 0.5 * (p0 + p1);
        const bool alongX = std::fabs(p1.x - p0.x) > std::fabs(p1.y - p0.y);
        b.a0 = std::min(alongX ? p0.x : p0.y, alongX ? p1.x : p1.y);
        b.a1 = std::max(alongX ? p0.x : p0.y, alongX ? p1.x : p1.y);
        out.push_back(b);
    }
    return out;
}

// The job opening of the room the found one lies on: its middle within half a wall and 10 cm of
// the wall's centre plane, inside the hole along it, of the same kind.
int boMatch(const BoJob& job, const std::vector<int>& mine, const BoFound& b) {
    for (int k : mine) {
        const JobOpening& o = job.openings[size_t(k)];
        const double off = o.alongX ? b.mid.y - o.plane : b.mid.x - o.plane;
        const double along = o.alongX ? b.mid.x : b.mid.y;
        if (o.door == b.door && std::fabs(off) < job.p.wallThick / 2 + 0.1 &&
            std::fabs(along - o.centre) < o.width / 2)
            return k;
    }
    return -1;
}

struct BoTally {
    int wanted = 0, found = 0, extraSeenless = 0, wrong = 0;
    std::vector<double> widthErr, endErr;  // |errors| of the wanted openings found
    int same = 0, moved = 0, lost = 0;     // own-scan openings again with all scans
};

void boAdd(BoTally& to, const BoTally& t) {
    to.wanted += t.wanted, to.found += t.found, to.extraSeenless += t.extraSeenless, to.wrong += t.wrong;
    to.widthErr.insert(to.widthErr.end(), t.widthErr.begin(), t.widthErr.end());
    to.endErr.insert(to.endErr.end(), t.endErr.begin(), t.endErr.end());
    to.same += t.same, to.moved += t.moved, to.lost += t.lost;
}

double boMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double boMax(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// NIRPO_ROOMPLAN_DUMP=folder: every plan's class image is written there as a PPM (room green,
// walls white, obstacles red, the segment mask blue, seen grey, the outline yellow, openings
// magenta), for looking at a miss or a false opening.
const char* boDumpFolder() {
    const char* v = std::getenv("NIRPO_ROOMPLAN_DUMP");
    return v && *v ? v : nullptr;
}

void boDump(const Result& r, const std::string& name) {
    if (r.grid.empty()) return;
    const int W = r.gridWidth, H = r.gridHeight;
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3, 0);
    auto put = [&](int i, int j, uint8_t cr, uint8_t cg, uint8_t cb) {
        if (i < 0 || j < 0 || i >= W || j >= H) return;
        const size_t k = (size_t(H - 1 - j) * size_t(W) + size_t(i)) * 3;
        rgb[k] = cr, rgb[k + 1] = cg, rgb[k + 2] = cb;
    };
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const uint8_t b = r.grid[size_t(j) * size_t(W) + size_t(i)];
            if (b & 4)
                put(i, j, 255, 255, 255);
            else if (b & 64)
                put(i, j, 60, 60, 255);
            else if (b & 2)
                put(i, j, 200, 40, 40);
            else if (b & 8)
                put(i, j, 40, 140, 40);
            else if (b & 1)
                put(i, j, 70, 70, 70);
        }
    // Lines are drawn beside the walls, not over them.
    auto line = [&](double x0, double y0, double x1, double y1, uint8_t cr, uint8_t cg, uint8_t cb) {
        const double len = std::hypot(x1 - x0, y1 - y0);
        for (double t = 0; t <= len; t += 0.5 * r.gridCell) {
            const int i = int((x0 + (x1 - x0) * t / len - r.gridX0) / r.gridCell),
                      j = int((y0 + (y1 - y0) * t / len - r.gridY0) / r.gridCell);
            if (i >= 0 && j >= 0 && i < W && j < H && !(r.grid[size_t(j) * size_t(W) + size_t(i)] & 4))
                put(i, j, cr, cg, cb);
        }
    };
    for (const Seg2& e : r.outline) line(e.x0, e.y0, e.x1, e.y1, 255, 230, 0);
    for (const Seg2& e : r.doors) line(e.x0, e.y0, e.x1, e.y1, 255, 0, 255);
    for (const Seg2& e : r.windows) line(e.x0, e.y0, e.x1, e.y1, 0, 255, 255);
    if (FILE* f = std::fopen((std::string(boDumpFolder()) + "/" + name + ".ppm").c_str(), "wb")) {
        std::fprintf(f, "P6 %d %d 255\n", W, H);
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen((std::string(boDumpFolder()) + "/" + name + ".grid").c_str(), "wb")) {
        std::fprintf(f, "%d %d %.4f %.4f %.4f\n", W, H, r.gridX0, r.gridY0, r.gridCell);
        std::fwrite(r.grid.data(), 1, r.grid.size(), f);
        std::fclose(f);
    }
}

// The plan of the room around (cx, cy) from the listed clouds, by the work plane's road.
Result boPlan(const BoJob& job, const std::vector<size_t>& clouds, double cx, double cy, PlaneFrame& frame) {
    const WorldPointSource points = [&](const WorldPointConsumer& take) {
        for (size_t c : clouds) {
            const std::vector<float>& xyz = job.clouds[c];
            for (size_t i = 0; i + 2 < xyz.size(); i += 3)
                take(glm::dvec3(xyz[i], xyz[i + 1], xyz[i + 2]), nullptr);
        }
    };
    const glm::dvec3 n(0, 0, 1);
    Result r;
    std::string msg;
    Params params;
    params.keepGrid = boDumpFolder() != nullptr;
    if (!planFromWorkPlane(points, glm::dvec3(cx, cy, 0.0), n, tolm::workPlaneAxisOf(n, 0.0, 0), params, &r,
                           &frame, &msg))
        r.summary = "no plan: " + msg;
    return r;
}

// The furniture within reach of a place, named with its size (what a false opening or a wrong
// end stands by).
std::string boFurnitureNear(const BoJob& job, const glm::dvec3& at, double reach = 0.5) {
    std::string out;
    for (const tolm::ScanFurniture& f : job.model.furniture) {
        const double dx = std::max({f.x0 - at.x, 0.0, at.x - f.x1}),
                     dy = std::max({f.y0 - at.y, 0.0, at.y - f.y1});
        if (std::hypot(dx, dy) > reach) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, " [%s %.2f x %.2f at %.2f..%.2f, %.2f..%.2f]",
                      kBoFurniture[f.type % 9], f.x1 - f.x0, f.y1 - f.y0, f.x0, f.x1, f.y0, f.y1);
        out += buf;
    }
    return out;
}

// One view of a room scored: wanted openings found, false ones, errors; the matches kept.
void boScore(const BoJob& job, const std::vector<int>& mine, const std::vector<uint8_t>& wanted,
             std::vector<BoFound>& found, const char* label, size_t ri, BoTally& t) {
    std::string notes;
    std::vector<uint8_t> hit(job.openings.size(), 0);
    for (BoFound& b : found) {
        b.truth = boMatch(job, mine, b);
        char buf[160];
        if (b.truth < 0 || hit[size_t(b.truth)]) {
            ++t.wrong;
            std::snprintf(buf, sizeof buf, " FALSE %s %.3f..%.3f at (%.2f, %.2f)", b.door ? "door" : "window",
                          b.a0, b.a1, b.mid.x, b.mid.y);
            notes += buf;
            notes += boFurnitureNear(job, b.mid);
            b.truth = -1;
            continue;
        }
        hit[size_t(b.truth)] = 1;
        const JobOpening& o = job.openings[size_t(b.truth)];
        if (!wanted[size_t(b.truth)]) {
            ++t.extraSeenless;
            continue;
        }
        const double e0 = b.a0 - (o.centre - o.width / 2), e1 = b.a1 - (o.centre + o.width / 2);
        t.widthErr.push_back(std::fabs(e1 - e0));
        t.endErr.push_back(std::max(std::fabs(e0), std::fabs(e1)));
        const bool off = std::fabs(e1 - e0) > kBoWidthLimit || std::max(std::fabs(e0), std::fabs(e1)) > kBoWidthLimit;
        if (off || boEveryEnd()) {
            std::snprintf(buf, sizeof buf, " %s %.3f: ends %+.3f %+.3f", o.door ? "door" : "window", o.width,
                          e0, e1);
            notes += buf + boFurnitureNear(job, boOnWall(o, o.centre, 0.0), o.width / 2 + 0.3);
        }
    }
    for (int k : mine) {
        if (!wanted[size_t(k)]) continue;
        ++t.wanted;
        if (hit[size_t(k)]) {
            ++t.found;
            continue;
        }
        const JobOpening& o = job.openings[size_t(k)];
        char buf[128];
        std::snprintf(buf, sizeof buf, " MISSED %s %.3f at %.2f on %.2f", o.door ? "door" : "window", o.width,
                      o.centre, o.plane);
        notes += buf + boFurnitureNear(job, boOnWall(o, o.centre, 0.0), o.width / 2 + 1.5);
    }
    if (boVerbose() && !notes.empty()) std::printf("   room %zu %-14s%s\n", ri, label, notes.c_str());
}

// The own scan's openings again with all scans: the same ends (within the width limit).
void boCompare(const std::vector<BoFound>& own, const std::vector<BoFound>& all, size_t ri, BoTally& t) {
    for (const BoFound& a : own) {
        if (a.truth < 0) continue;
        const BoFound* b = nullptr;
        for (const BoFound& q : all)
            if (q.truth == a.truth) b = &q;
        if (!b) {
            ++t.lost;
            if (boVerbose()) std::printf("   room %zu: LOST with all scans %.3f..%.3f\n", ri, a.a0, a.a1);
        } else if (std::fabs(a.a0 - b->a0) > kBoWidthLimit || std::fabs(a.a1 - b->a1) > kBoWidthLimit) {
            ++t.moved;
            if (boVerbose())
                std::printf(
                    "   room %zu: MOVED with all scans %+.3f %+.3f (%s %.3f..%.3f from its own scan)\n", ri,
                    b->a0 - a.a0, b->a1 - a.a1, a.door ? "door" : "window", a.a0, a.a1);
        } else {
            ++t.same;
        }
    }
}

// One room from its own scan and from all scans.
void boRoom(const BoJob& job, size_t ri, BoTally (&t)[2]) {
    const tolm::RoomRect& room = job.model.rooms[ri];
    const double cx = 0.5 * (room.x0 + room.x1), cy = 0.5 * (room.y0 + room.y1), grow = job.p.wallThick + 0.1;
    size_t own = job.stations.size();
    std::vector<size_t> scanners;  // the room's: its station and the doorways in its walls
    for (size_t k = 0; k < job.stations.size(); ++k) {
        const glm::dvec3 at = boStation(job, k);
        const std::string& name = job.stations[k].name;
        if (name.rfind("room_", 0) == 0 && at.x > room.x0 && at.x < room.x1 && at.y > room.y0 &&
            at.y < room.y1)
            own = k;
        else if (name.rfind("door", 0) == 0 && at.x > room.x0 - grow && at.x < room.x1 + grow &&
                 at.y > room.y0 - grow && at.y < room.y1 + grow)
            scanners.push_back(k);
    }
    if (own == job.stations.size()) return;
    std::vector<int> mine;
    for (size_t k = 0; k < job.openings.size(); ++k)
        if (job.openings[k].roomA == int(ri) || job.openings[k].roomB == int(ri)) mine.push_back(int(k));
    std::vector<uint8_t> wantOwn(job.openings.size(), 0), wantAll(job.openings.size(), 0);
    for (int k : mine) {
        const JobOpening& o = job.openings[size_t(k)];
        wantOwn[size_t(k)] = boSeesThrough(job.tree, boStation(job, own), o);
        wantAll[size_t(k)] = wantOwn[size_t(k)];
        for (size_t s : scanners) {
            const glm::dvec3 at = boStation(job, s);
            // A doorway station stands in its own door's plane: it sees the others.
            if (glm::length(glm::dvec3(at.x, at.y, 0) - boOnWall(o, o.centre, 0)) < 0.3) continue;
            wantAll[size_t(k)] |= uint8_t(boSeesThrough(job.tree, at, o));
        }
    }
    std::vector<size_t> every(job.clouds.size());
    for (size_t k = 0; k < every.size(); ++k) every[k] = k;
    PlaneFrame fOwn, fAll;
    const Result rOwn = boPlan(job, {own}, cx, cy, fOwn), rAll = boPlan(job, every, cx, cy, fAll);
    std::vector<BoFound> bOwn = boFoundOpenings(rOwn, fOwn), bAll = boFoundOpenings(rAll, fAll);
    if (boDumpFolder()) {
        const std::string tag = std::to_string(job.p.seed) + "_room" + std::to_string(ri);
        boDump(rOwn, tag + "_own");
        boDump(rAll, tag + "_all");
    }
    boScore(job, mine, wantOwn, bOwn, "its own scan", ri, t[0]);
    boScore(job, mine, wantAll, bAll, "all scans", ri, t[1]);
    boCompare(bOwn, bAll, ri, t[1]);
    if (boVerbose())
        std::printf(
            "   room %zu (%.2f..%.2f, %.2f..%.2f): own: %s\n   room %zu: all: %s\n   room %zu holds%s\n", ri,
            room.x0, room.x1, room.y0, room.y1, rOwn.summary.c_str(), ri, rAll.summary.c_str(), ri,
            boFurnitureNear(job, glm::dvec3(cx, cy, 0), std::hypot(room.x1 - cx, room.y1 - cy)).c_str());
}

void boRow(const char* label, const BoTally& t) {
    int within = 0;
    for (double e : t.widthErr) within += int(e <= kBoWidthLimit);
    std::printf(
        "%-22s wanted %3d  found %3d (%5.1f %%)  false %2d  unseen found %2d  |width err| median %.4f max "
        "%.4f, "
        "%d of %zu within 25 mm; |end err| median %.4f max %.4f",
        label, t.wanted, t.found, t.wanted ? 100.0 * t.found / t.wanted : 100.0, t.wrong, t.extraSeenless,
        boMedian(t.widthErr), boMax(t.widthErr), within, t.widthErr.size(), boMedian(t.endErr),
        boMax(t.endErr));
    if (t.same + t.moved + t.lost > 0)
        std::printf("; own scan's again: same %d moved %d lost %d", t.same, t.moved, t.lost);
    std::printf("\n");
}

void BM_RoomPlanOpenings(benchmark::State& state) {
    BoTally total[2];
    for (auto _ : state) {
        for (uint32_t seed : boSeeds()) {
            BoJob job;
            std::string error;
            if (!benchroom::makeRoomJob(boParams(seed), "openings", job, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            std::printf("seed %u: %zu rooms, %zu scans, doors %.3f m, windows %.3f m\n", seed,
                        job.model.rooms.size(), job.stations.size(), job.p.doorW, job.p.windowW);
            BoTally t[2];
            for (size_t ri = 0; ri < job.model.rooms.size(); ++ri)
                if (boRoomPicked(ri)) boRoom(job, ri, t);
            char label[64];
            std::snprintf(label, sizeof label, "seed %u own scan", seed);
            boRow(label, t[0]);
            std::snprintf(label, sizeof label, "seed %u all scans", seed);
            boRow(label, t[1]);
            boAdd(total[0], t[0]);
            boAdd(total[1], t[1]);
        }
    }
    boRow("total, own scan", total[0]);
    boRow("total, all scans", total[1]);
    for (int v = 0; v < 2; ++v) {
        const char* tag = v == 0 ? "_own" : "_all";
        state.counters[std::string("wanted") + tag] = total[v].wanted;
        state.counters[std::string("found") + tag] = total[v].found;
        state.counters[std::string("false") + tag] = total[v].wrong;
        state.counters[std::string("width_med_mm") + tag] = 1000 * boMedian(total[v].widthErr);
        state.counters[std::string("width_max_mm") + tag] = 1000 * boMax(total[v].widthErr);
    }
    state.counters["moved"] = total[1].moved;
    state.counters["lost"] = total[1].lost;
}
BENCHMARK(BM_RoomPlanOpenings)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
