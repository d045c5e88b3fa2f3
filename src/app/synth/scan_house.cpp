// The house of the scan job's model: wall lines, rooms, the door tree and extra doors,
// windows, walls with their openings, glass, slabs, roof and furniture.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/scan_house.h"

namespace tolm {

namespace {

// The sides a and b are plan sizes before turning; furniture() decides at random which of them
// lies along X.
struct FurnitureKind {
    double a, b;
    bool againstWall;
};
// The row number is the furniture type handed to meshFurniture and stored in the model, so rows
// must not be reordered. The 9 is also written out where the type is drawn.
const FurnitureKind kFurniture[9] = {{1.4, 0.8, false}, {0.5, 0.5, false}, {2.0, 1.5, true},
                                     {1.2, 0.6, true},  {0.9, 0.3, true},  {0.4, 0.4, false},
                                     {0.6, 0.6, false}, {0.6, 0.6, false}, {1.2, 0.6, true}};

// Builds the house around the origin, W by D in plan. Rooms are numbered row by row, r = j * nx +
// i, and that number links rooms, doors and openings. It holds references only, so model,
// parameters and engine must outlive it. Both room counts must be at least 1, since they are used
// as divisors.
struct HouseBuilder {
    ScanModel& model;
    const ScanJobParams& p;
    std::mt19937_64& eng;
    int nx, ny;
    double W, D, t, H;
    std::vector<double> xs, ys;
    // Indexed by wall line, including the two outer ones, so alongX has ny + 1 lists and alongY nx
    // + 1.
    std::vector<std::vector<WallOpening>> alongX, alongY;  // openings per wall line
    int entrance = 0;

    // Each call advances the shared engine. Adding, dropping or reordering a call changes
    // everything drawn later for the same seed.
    double U() { return scanUnit(eng); }

    // The centre planes of the wall lines: y of line j along X, x of line i along Y.
    double planeAlongX(int j) const { return j == 0 ? -D / 2 + t / 2 : j == ny ? D / 2 - t / 2 : ys[j]; }
    double planeAlongY(int i) const { return i == 0 ? -W / 2 + t / 2 : i == nx ? W / 2 - t / 2 : xs[i]; }

    // The opening cut in wall line `line`, and its truth.
    void cut(bool door, int roomA, int roomB, bool onX, int line, const WallOpening& o) {
        (onX ? alongX : alongY)[line].push_back(o);
        // A room number of -1 means outside. The plane is stored as the real centre of the wall,
        // not the raw grid value, so the record agrees with the mesh on outer walls too.
        model.openings.push_back({door, roomA, roomB, onX, onX ? planeAlongX(line) : planeAlongY(line), o.centre,
                                  o.width, o.bottom, o.top});
    }

    void wallLines() {
        xs.resize(nx + 1);
        ys.resize(ny + 1);
        for (int i = 0; i <= nx; ++i) xs[i] = i * W / nx - W / 2;
        for (int j = 0; j <= ny; ++j) ys[j] = j * D / ny - D / 2;
        for (int i = 1; i < nx; ++i) xs[i] += (U() - 0.5) * 0.3 * W / nx;
        for (int j = 1; j < ny; ++j) ys[j] += (U() - 0.5) * 0.3 * D / ny;
        // Gives every line an empty list. It has to happen before cut() is first called, because
        // cut() indexes these without checking.
        alongX.assign(ny + 1, {});
        alongY.assign(nx + 1, {});
    }

    // Stores the clear inside of each room: a full thickness in from the outline at outer walls,
    // half a thickness from the centre line at inner ones. The loop order produces the numbering r
    // = j * nx + i used everywhere else.
    void rooms() {
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                RoomRect r;
                r.x0 = i == 0 ? t - W / 2 : xs[i] + t / 2;
                r.x1 = i == nx - 1 ? W / 2 - t : xs[i + 1] - t / 2;
                r.y0 = j == 0 ? t - D / 2 : ys[j] + t / 2;
                r.y1 = j == ny - 1 ? D / 2 - t : ys[j + 1] - t / 2;
                model.rooms.push_back(r);
            }
    }

    // Depth-first from the entrance room, so every room is reachable.
    std::vector<std::pair<int, int>> doorTree() {
        // Ends up with one pair fewer than there are rooms, each written as (room come from, room
        // entered). A 3 by 2 house gets 5 doors.
        std::vector<std::pair<int, int>> pairs;
        std::vector<char> visited(nx * ny, 0);
        std::vector<int> stack{entrance};
        visited[entrance] = 1;
        while (!stack.empty()) {
            int top = stack.back();
            int i = top % nx, j = top / nx;
            int cand[4], count = 0;
            // The checks on i and j stop a step from wrapping into another row: in a house 3 rooms
            // wide, room 2 + 1 would be room 3, at the far end of the next row.
            if (i > 0 && !visited[top - 1]) cand[count++] = top - 1;
            if (i < nx - 1 && !visited[top + 1]) cand[count++] = top + 1;
            if (j > 0 && !visited[top - nx]) cand[count++] = top - nx;
            if (j < ny - 1 && !visited[top + nx]) cand[count++] = top + nx;
            // A dead end: go back to the previous room, which may still have unvisited neighbours.
            // The walk is over when even the entrance has none.
            if (count == 0) {
                stack.pop_back();
                continue;
            }
            // The remainder keeps the index in range should the product round up to count. With
            // three candidates, a draw of 0.7 gives 2.1 and picks the last.
            int picked = cand[static_cast<size_t>(U() * count) % static_cast<size_t>(count)];
            visited[picked] = 1;
            pairs.push_back({top, picked});
            stack.push_back(picked);
        }
        return pairs;
    }

    std::vector<std::pair<int, int>> doorList() {
        std::vector<std::pair<int, int>> list = doorTree();
        // The length is saved because the list grows below, and only the first part is the tree.
        const size_t treeCount = list.size();
        // Compares both ways round, since the tree may hold (4, 3) while the candidates below
        // always name the lower room first.
        auto inTree = [&](int a, int b) {
            for (size_t k = 0; k < treeCount; ++k)
                if ((list[k].first == a && list[k].second == b) ||
                    (list[k].first == b && list[k].second == a))
                    return true;
            return false;
        };
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                int r = j * nx + i;
                std::pair<int, int> candidates[2];
                int n = 0;
                // Looking only to the right and to the next row visits every shared wall once, so
                // no wall can get two doors.
                if (i < nx - 1) candidates[n++] = {r, r + 1};
                if (j < ny - 1) candidates[n++] = {r, r + nx};
                for (int k = 0; k < n; ++k) {
                    // Skipped before drawing, so a wall that already has a tree door uses no
                    // random number.
                    if (inTree(candidates[k].first, candidates[k].second)) continue;
                    if (U() < p.extraDoorChance) list.push_back(candidates[k]);
                }
            }
        return list;
    }

    // A centre drawn in [lo, hi), or the middle of the room's side when that is empty.
    double doorCentre(double side0, double side1) {
        // Leaves 0.4 of wall between the door and each corner. For a side from 0 to 4 and a door
        // 0.9 wide, the centre lies between 0.85 and 3.15. A side that is too short returns the
        // middle without a draw.
        double lo = side0 + 0.4 + p.doorW / 2, hi = side1 - 0.4 - p.doorW / 2;
        if (hi <= lo) return (side0 + side1) / 2;
        return lo + (hi - lo) * U();
    }

    void doors() {
        for (auto [first, second] : doorList()) {
            ScanDoor d;
            // After sorting, roomB is always the right-hand neighbour of roomA or the one in the
            // next row, which is what the line formulas below rely on.
            d.roomA = std::min(first, second);
            d.roomB = std::max(first, second);
            const RoomRect& ra = model.rooms[d.roomA];
            // Same column, so the rooms lie behind each other in Y and share a wall along X. For
            // rooms 1 and 4 in a house 3 wide, the line is 1 / 3 + 1 = 1.
            if (d.roomB % nx == d.roomA % nx) {
                int line = d.roomA / nx + 1;
                double cx = doorCentre(ra.x0, ra.x1);
                d.alongX = true;
                d.centre = {cx, ys[line], 0};
                cut(true, d.roomA, d.roomB, true, line, {cx, p.doorW, 0, p.doorH});
            } else {
                int line = d.roomB % nx;
                double cy = doorCentre(ra.y0, ra.y1);
                d.alongX = false;
                d.centre = {xs[line], cy, 0};
                cut(true, d.roomA, d.roomB, false, line, {cy, p.doorW, 0, p.doorH});
            }
            model.doors.push_back(d);
        }
        const RoomRect& e = model.rooms[entrance];
        ScanDoor main;
        main.roomA = entrance;
        main.roomB = -1;
        main.centre = {(e.x0 + e.x1) / 2, -D / 2 + t / 2, 0};
        main.alongX = true;
        main.isMain = true;
        cut(true, entrance, -1, true, 0, {main.centre.x, p.doorW, 0, p.doorH});
        // The main door must stay last in the list, because windows() reads its position with
        // back().
        model.doors.push_back(main);
    }

    // Must run after doors(), since it needs the main door, and before walls(), which cuts the
    // openings into the mesh.
    void windows() {
        const int k = std::clamp(p.windowsPerWall, 0, 4);
        if (k == 0) return;
        const double pitch = p.windowW + 0.6;
        // Leaves at least 0.2 of wall above the window; a tall window is shortened instead of
        // moved.
        const double top = std::min(p.windowSill + p.windowH, H - 0.2);
        const double mainX = model.doors.back().centre.x;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int r = j * nx + i;
                const RoomRect& room = model.rooms[r];
                struct Side {
                    bool on, onX;
                    int line;
                    double lo, hi;
                    bool entranceFront;
                } sides[4] = {{j == 0, true, 0, room.x0, room.x1, r == entrance},
                              {j == ny - 1, true, ny, room.x0, room.x1, false},
                              {i == 0, false, 0, room.y0, room.y1, false},
                              {i == nx - 1, false, nx, room.y0, room.y1, false}};
                for (const Side& s : sides) {
                    if (!s.on) continue;
                    // The windows share the side evenly. With L = 4 and windows 1.2 wide, the
                    // pitch is 1.8, so two fit even if three are wanted, and their centres are 1
                    // and 3 from the start of the side.
                    const double L = s.hi - s.lo;
                    if (!(L >= pitch)) continue;
                    const int n = std::min(k, static_cast<int>(std::floor(L / pitch)));
                    for (int m = 0; m < n; ++m) {
                        double c = s.lo + (m + 0.5) * L / n;
                        // A window that would come within 0.3 of the main door is left out, not
                        // shifted. For a door of 0.9 and a window of 1.2, the centres must be at
                        // least 1.35 apart.
                        if (s.entranceFront && std::fabs(c - mainX) < (p.doorW + p.windowW) / 2 + 0.3)
                            continue;
                        cut(false, r, -1, s.onX, s.line, {c, p.windowW, p.windowSill, top});
                        ++model.windowCount;
                    }
                }
            }
    }

    void walls() {
        auto& tris = model.triangles;
        // The two walls along X take the full width, and the walls along Y start one thickness
        // further in, so the corners aren't built twice. All openings must have been collected by
        // now.
        meshWall(tris, true, -W / 2, W / 2, -D / 2 + t / 2, t, H, alongX[0], kMatWallExterior);
        meshWall(tris, true, -W / 2, W / 2, D / 2 - t / 2, t, H, alongX[ny], kMatWallExterior);
        meshWall(tris, false, -D / 2 + t, D / 2 - t, -W / 2 + t / 2, t, H, alongY[0], kMatWallExterior);
        meshWall(tris, false, -D / 2 + t, D / 2 - t, W / 2 - t / 2, t, H, alongY[nx], kMatWallExterior);
        for (int i = 1; i < nx; ++i)
            meshWall(tris, false, -D / 2 + t, D / 2 - t, xs[i], t, H, alongY[i], kMatWallInterior);
        for (int j = 1; j < ny; ++j)
            meshWall(tris, true, -W / 2 + t, W / 2 - t, ys[j], t, H, alongX[j], kMatWallInterior);
        // Windows are cut only into outer lines, so the inner walls need no glass.
        meshGlass(tris, alongX[0], true, -D / 2 + t / 2);
        meshGlass(tris, alongX[ny], true, D / 2 - t / 2);
        meshGlass(tris, alongY[0], false, -W / 2 + t / 2);
        meshGlass(tris, alongY[nx], false, W / 2 - t / 2);
    }

    void slabsAndRoof() {
        auto& tris = model.triangles;
        meshBox(tris, {-W / 2, -D / 2, -0.3}, {W / 2, D / 2, 0}, kMatFloor);
        meshBox(tris, {-W / 2, -D / 2, H}, {W / 2, D / 2, H + 0.25}, kMatCeiling);
        // z0 is the top of the ceiling slab, on which either roof rests. xe and ye are the half
        // sizes including the overhang.
        const double z0 = H + 0.25, o = p.roofOverhang, xe = W / 2 + o, ye = D / 2 + o;
        // Any type other than 1 gets the flat roof.
        if (p.roofType != 1) {
            meshBox(tris, {-xe, -ye, z0}, {xe, ye, z0 + 0.2}, kMatRoof);
            return;
        }
        // The clamp keeps the slope above zero and well away from 90 degrees, where the tangent
        // grows without limit.
        const double s = std::tan(std::clamp(p.roofPitchDeg, 5.0, 60.0) * std::numbers::pi / 180.0);
        if (W >= D) {
            // The ridge follows the longer side, and the slope rises from the eaves, overhang
            // included. With D = 8, an overhang of 0.5 and 45 degrees, the ridge is 4.5 above z0.
            // The gable triangles start at the wall line instead and peak at 4, staying under the
            // roof surface.
            const double ridge = z0 + ye * s;
            meshQuad(tris, {-xe, -ye, z0}, {xe, -ye, z0}, {xe, 0, ridge}, {-xe, 0, ridge}, kMatRoof);
            meshQuad(tris, {-xe, ye, z0}, {-xe, 0, ridge}, {xe, 0, ridge}, {xe, ye, z0}, kMatRoof);
            for (double x : {-W / 2, W / 2})
                tris.push_back({{x, -D / 2, z0}, {x, D / 2, z0}, {x, 0, z0 + D / 2 * s}, kMatWallExterior});
        } else {
            const double ridge = z0 + xe * s;
            meshQuad(tris, {-xe, -ye, z0}, {-xe, ye, z0}, {0, ye, ridge}, {0, -ye, ridge}, kMatRoof);
            meshQuad(tris, {xe, -ye, z0}, {0, -ye, ridge}, {0, ye, ridge}, {xe, ye, z0}, kMatRoof);
            for (double y : {-D / 2, D / 2})
                tris.push_back({{-W / 2, y, z0}, {W / 2, y, z0}, {0, y, z0 + W / 2 * s}, kMatWallExterior});
        }
        // Closes the gable roof from below, including the strips under the overhang.
        meshQuad(tris, {-xe, -ye, z0}, {xe, -ye, z0}, {xe, ye, z0}, {-xe, ye, z0}, kMatWallExterior);
    }

    // Returns 0 for a point inside the box. Beside the box only one axis counts; off a corner both
    // do.
    static double planDistanceToBox(double px, double py, double x0, double y0, double x1, double y1) {
        double dx = std::max({x0 - px, 0.0, px - x1});
        double dy = std::max({y0 - py, 0.0, py - y1});
        return std::sqrt(dx * dx + dy * dy);
    }

    void furniture() {
        // A negative minimum counts as 0 and a maximum below the minimum is raised to it, so the
        // range is never empty.
        const int fmin = std::max(0, p.furnitureMin);
        const int fmax = std::max(fmin, p.furnitureMax);
        for (size_t r = 0; r < model.rooms.size(); ++r) {
            const RoomRect& room = model.rooms[r];
            // Pieces keep away from the middle of the room and from each of its doors, so there is
            // free floor to stand on and walk through. The -1 of the main door matches no room.
            std::vector<glm::dvec3> keepClear{{(room.x0 + room.x1) / 2, (room.y0 + room.y1) / 2, 0}};
            for (const ScanDoor& d : model.doors)
                if (d.roomA == static_cast<int>(r) || d.roomB == static_cast<int>(r))
                    keepClear.push_back(d.centre);
            struct Placed {
                double x0, y0, x1, y1;
            };
            std::vector<Placed> placed;
            // Both ends are possible: with 2 to 5 pieces, a draw of 0.5 gives 2 + 2 = 4.
            const int count = static_cast<int>(U() * (fmax - fmin + 1)) + fmin;
            for (int piece = 0; piece < count; ++piece) {
                const int type = static_cast<int>(U() * 9) % 9;
                const FurnitureKind& k = kFurniture[type];
                const bool keep = U() >= 0.5;
                const double X = keep ? k.a : k.b, Y = keep ? k.b : k.a;
                // A piece that doesn't fit as turned is dropped without trying the other way
                // round. The 0.8 asked for here exceeds the 0.6 of margins in freeX and freeY, so
                // their range is never negative.
                if (!(X <= (room.x1 - room.x0) - 0.8 && Y <= (room.y1 - room.y0) - 0.8)) continue;
                auto freeX = [&] { return room.x0 + 0.3 + U() * (room.x1 - room.x0 - 0.6 - X); };
                auto freeY = [&] { return room.y0 + 0.3 + U() * (room.y1 - room.y0 - 0.6 - Y); };
                // After 40 refusals the piece is given up, so a room may end with fewer pieces
                // than count.
                for (int attempt = 0; attempt < 40; ++attempt) {
                    double px, py;
                    if (!k.againstWall) {
                        px = freeX();
                        py = freeY();
                    } else {
                        int side = static_cast<int>(U() * 4) % 4;
                        if (side == 0 || side == 1) {
                            // A gap of 0.05 keeps the piece from lying in the plane of the wall.
                            px = side == 0 ? room.x0 + 0.05 : room.x1 - 0.05 - X;
                            py = freeY();
                        } else {
                            py = side == 2 ? room.y0 + 0.05 : room.y1 - 0.05 - Y;
                            px = freeX();
                        }
                    }
                    bool refused = false;
                    for (const Placed& q : placed)
                        if (px - 0.25 <= q.x1 && px + X + 0.25 >= q.x0 && py - 0.25 <= q.y1 &&
                            py + Y + 0.25 >= q.y0)
                            refused = true;
                    // The distance is measured from the edge of the piece, not its centre, so
                    // large pieces leave the same 1.1 free as small ones.
                    for (const glm::dvec3& c : keepClear)
                        if (planDistanceToBox(c.x, c.y, px, py, px + X, py + Y) < 1.1) refused = true;
                    if (refused) continue;
                    // The list belongs to one room. Pieces in different rooms need no check
                    // against each other, since each stays within its own walls.
                    placed.push_back({px, py, px + X, py + Y});
                    meshFurniture(model.triangles, type, px, py, px + X, py + Y);
                    model.furniture.push_back({type, px, py, px + X, py + Y});
                    ++model.furnitureCount;
                    break;
                }
            }
        }
    }
};

}  // namespace

void buildScanHouse(ScanModel& model, const ScanJobParams& p, std::mt19937_64& eng) {
    // Filled by position, so the order must match the fields of HouseBuilder.
    HouseBuilder b{model,       p,       eng, p.roomsX, p.roomsY, p.houseW, p.houseD,
                   p.wallThick, p.wallH, {},  {},       {},       {},       0};
    // Three rooms in the row give room 1, four give room 2. It must be set before doors(), which
    // starts its walk here and puts the main door in this room's outer wall.
    b.entrance = b.nx / 2;  // the middle room of the row at -Y
    b.wallLines();
    b.rooms();
    b.doors();
    b.windows();
    b.walls();
    b.slabsAndRoof();
    b.furniture();
}

}  // namespace tolm
