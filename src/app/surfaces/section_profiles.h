// Section profiles: selected lines chained into one section line, the surfaces cut along it
// as (station, elevation) runs, and the profile CSV. The DXF sheet is in profile_sheet.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"

namespace tolm {

struct ProfileSurface {
    std::string name;
    std::string layer;
    uint8_t rgba[4] = {255, 255, 255, 255};
    std::vector<double> vertices;  // x, y, z flat, world
    std::vector<uint32_t> triangles;
};

struct SurfaceProfile {
    std::string name;
    std::string layer;
    uint8_t rgba[4] = {255, 255, 255, 255};
    std::vector<std::vector<glm::dvec2>> runs;  // (station, elevation), stations ascending
};

// Orders the selected segments into one open chain (ends welded within 1e-3 m).
bool chainSectionLines(const std::vector<Seg3d>& segments, std::vector<glm::dvec3>& points,
                       std::string* error = nullptr);

// One profile per surface, in order: the surface cut along the chain (stations in plan).
bool sectionProfiles(const std::vector<ProfileSurface>& surfaces, const std::vector<glm::dvec3>& chain,
                     std::vector<SurfaceProfile>& profiles, std::string* error = nullptr);

// The CSV text "surface,layer,run,station_m,elevation_m" (empty when there is no point).
std::string profileCsvText(const std::vector<SurfaceProfile>& profiles);

// Writes the CSV through a temporary file; 1 on success, 0 with the reason on failure.
int writeProfileCsv(const std::string& path, const std::vector<SurfaceProfile>& profiles,
                    std::string* error = nullptr);

}  // namespace tolm
