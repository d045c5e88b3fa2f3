// The world the scan job scans: a house of a grid of rooms with doors, glazed windows,
// furniture, floor, ceiling and roof, on a site with rolling terrain, a hill, a road, trees
// and bushes, as triangles with materials in the site frame (X along the house width, Y along
// its depth, Z up, the house centred on the origin with its floor at z = 0).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <glm/vec3.hpp>

#include "synth/scan_job_params.h"

namespace tolm {

struct ScanMaterial {
    const char* name;  // group name in world.obj
    uint8_t r, g, b;
    float reflectance;
    uint8_t cls;  // LAS class
    bool glass;
};

constexpr int kScanMaterialCount = 15;
enum ScanMaterialId : uint8_t {
    kMatWallExterior = 0,
    kMatWallInterior,
    kMatFloor,
    kMatCeiling,
    kMatRoof,
    kMatGround,
    kMatRoad,
    kMatTrunk,
    kMatCanopy,
    kMatBush,
    kMatGlass,
    kMatWood,
    kMatFabric,
    kMatMetal,
    kMatPlastic,
};
const ScanMaterial& scanMaterial(uint8_t id);

struct ScanTriangle {
    glm::dvec3 a, b, c;
    uint8_t material = 0;
};

struct RoomRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the free floor between the wall faces
};

struct ScanDoor {
    int32_t roomA = 0, roomB = -1;  // roomA < roomB; the main door has roomB = -1
    glm::dvec3 centre{0.0};
    bool alongX = true;
    bool isMain = false;
};

struct WallOpening {
    double centre = 0, width = 0, bottom = 0, top = 0;
};

// A door or window as the truth that measures a room plan: the rooms it opens (roomB = -1 for
// the main door and windows), the wall it is cut in (its centre plane at y = plane when
// alongX, at x = plane otherwise) and its extent along that wall, sill and head above the floor.
struct ScanOpening {
    bool door = true;
    int32_t roomA = 0, roomB = -1;
    bool alongX = true;
    double plane = 0;
    double centre = 0, width = 0, sill = 0, head = 0;
};

// A piece of furniture: its kind (meshFurniture's type) and its plan box.
struct ScanFurniture {
    int type = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct ScanModel {
    std::vector<ScanTriangle> triangles;
    std::vector<ScanFurniture> furniture;
    std::vector<RoomRect> rooms;  // index j * roomsX + i
    std::vector<ScanDoor> doors;  // interior doors, then the main door
    int32_t windowCount = 0;
    std::vector<ScanOpening> openings;  // every door, then every window
    int32_t furnitureCount = 0;
    std::vector<glm::dvec3> treeBases;
    std::vector<double> treeRadii;  // trunk radii
    std::vector<glm::dvec3> bushBases;
    std::vector<double> bushRadii;
    double padX0 = 0, padY0 = 0, padX1 = 0, padY1 = 0;
    double roadY0 = 0, roadY1 = 0;
    const ScanJobParams* params = nullptr;
};

// Fills model (empty) from params (roomsX, roomsY already clamped to 1..8), drawing from the
// job's engine in a fixed order. model.params points at params afterwards.
void buildScanModel(ScanModel& model, const ScanJobParams& params, std::mt19937_64& engine);

double scanTerrainHeight(const ScanModel& model, double x, double y);

// Mesh builders, all appending to the triangle list with one material.
void meshQuad(std::vector<ScanTriangle>& tris, glm::dvec3 a, glm::dvec3 b, glm::dvec3 c, glm::dvec3 d,
              uint8_t m);
void meshBox(std::vector<ScanTriangle>& tris, glm::dvec3 lo, glm::dvec3 hi, uint8_t m);
void meshWall(std::vector<ScanTriangle>& tris, bool alongX, double a0, double a1, double centre,
              double thickness, double height, std::vector<WallOpening> openings, uint8_t m);
void meshGlass(std::vector<ScanTriangle>& tris, const std::vector<WallOpening>& openings, bool alongX,
               double plane);
void meshFurniture(std::vector<ScanTriangle>& tris, int type, double x0, double y0, double x1, double y1);
void meshCylinder(std::vector<ScanTriangle>& tris, glm::dvec3 base, double radius, double height, int sides,
                  uint8_t m, bool capped);
void meshEllipsoid(std::vector<ScanTriangle>& tris, glm::dvec3 centre, double rx, double ry, double rz,
                   int stacks, int slices, uint8_t m);

// A uniform draw of the scan job's engine: (next >> 11) * 2^-53.
double scanUnit(std::mt19937_64& e);

}  // namespace tolm
