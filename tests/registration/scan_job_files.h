// Reading back what the simulated scan job wrote: the station clouds (LAS 1.2) and the true
// and perturbed poses of every station ("job.json"). Header-only: the registration
// benchmark reads the same files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "synth/scan_model.h"

namespace testscene {

// A person walking about the site, where one scan saw it (true world).
struct JobMover {
    int index = 0;
    glm::dvec3 foot{0.0};
    double radius = 0.0, height = 0.0;
};

struct JobStation {
    std::string name;
    std::string file;
    glm::dmat4 worldFromLocalTrue{1.0};
    glm::dmat4 worldFromLocalPerturbed{1.0};
    double rangeScale = 1.0;  // the station's range error: measured range = true range x this
    double scanTime = 0.0;    // when it was scanned (E57 date-time seconds); 0 when untimed
    std::vector<JobMover> movers;  // the job's movers as this scan holds them
    // The correction that carries the station's written points onto the true world.
    glm::dmat4 correction() const { return worldFromLocalTrue * glm::inverse(worldFromLocalPerturbed); }
};

namespace jobfiles {

// The value of "key": "..." on a line.
inline std::string textField(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\": \"";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return {};
    const size_t end = line.find('"', at + tag.size());
    return line.substr(at + tag.size(), end - at - tag.size());
}

// The 16 numbers of "key": [...] as a pose (row-major in the file).
inline bool poseField(const std::string& line, const std::string& key, glm::dmat4& out) {
    const std::string tag = "\"" + key + "\": [";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    const char* p = line.c_str() + at + tag.size();
    for (int i = 0; i < 16; ++i) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) return false;
        out[i % 4][i / 4] = v;
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return true;
}

// The number after "key": on a line; false when the key is absent.
inline bool numberField(const std::string& line, const std::string& key, double& out) {
    const std::string tag = "\"" + key + "\": ";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    const char* p = line.c_str() + at + tag.size();
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return false;
    out = v;
    return true;
}

// The entries of a "movers": [...] line.
inline void moversField(const std::string& line, std::vector<JobMover>& out) {
    if (line.find("\"movers\": [") == std::string::npos) return;
    const std::string tag = "{\"mover\": ";
    for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
        const std::string entry = line.substr(at, line.find('}', at) - at);
        JobMover m;
        double index = 0.0;
        numberField(entry, "mover", index);
        m.index = int(index);
        const size_t foot = entry.find("\"foot\": [");
        if (foot == std::string::npos) continue;
        const char* p = entry.c_str() + foot + 9;
        for (int a = 0; a < 3; ++a) {
            char* end = nullptr;
            m.foot[a] = std::strtod(p, &end);
            p = end + 1;
        }
        numberField(entry, "radius", m.radius);
        numberField(entry, "height", m.height);
        out.push_back(m);
    }
}

}  // namespace jobfiles

inline std::vector<JobStation> readJobJson(const std::string& path) {
    std::ifstream in(path);
    std::vector<JobStation> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"index\": ") != std::string::npos) {
            out.emplace_back();
            out.back().name = jobfiles::textField(line, "name");
            out.back().file = jobfiles::textField(line, "file");
        }
        if (out.empty()) continue;
        jobfiles::poseField(line, "worldFromLocalTrue", out.back().worldFromLocalTrue);
        jobfiles::poseField(line, "worldFromLocalPerturbed", out.back().worldFromLocalPerturbed);
        jobfiles::numberField(line, "rangeScale", out.back().rangeScale);
        jobfiles::numberField(line, "scanTime", out.back().scanTime);
        jobfiles::moversField(line, out.back().movers);
    }
    return out;
}

// A door or window of job.json's "openings" (site frame): see ScanOpening.
struct JobOpening {
    bool door = true;
    int roomA = 0, roomB = -1;
    bool alongX = true;
    double plane = 0, centre = 0, width = 0, sill = 0, head = 0;
};

inline std::vector<JobOpening> readJobOpenings(const std::string& path) {
    std::ifstream in(path);
    std::vector<JobOpening> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"wallAlong\": ") == std::string::npos) continue;
        JobOpening o;
        o.door = jobfiles::textField(line, "kind") == "door";
        o.alongX = jobfiles::textField(line, "wallAlong") == "x";
        const size_t rooms = line.find("\"rooms\": [");
        if (rooms == std::string::npos || std::sscanf(line.c_str() + rooms + 10, "%d, %d", &o.roomA, &o.roomB) != 2)
            continue;
        jobfiles::numberField(line, "plane", o.plane);
        jobfiles::numberField(line, "centre", o.centre);
        jobfiles::numberField(line, "width", o.width);
        jobfiles::numberField(line, "sill", o.sill);
        jobfiles::numberField(line, "head", o.head);
        out.push_back(o);
    }
    return out;
}

inline bool readLasXyz(const std::string& path, std::vector<float>& xyz) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 227 || std::memcmp(bytes.data(), "LASF", 4) != 0) return false;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, &bytes[at], 8);
        return v;
    };
    uint16_t recordLength;
    std::memcpy(&recordLength, &bytes[105], 2);
    const uint64_t offset = u32(96), count = u32(107);
    const double scale[3] = {f64(131), f64(139), f64(147)}, shift[3] = {f64(155), f64(163), f64(171)};
    if (recordLength < 12 || offset + count * recordLength > bytes.size()) return false;
    xyz.resize(count * 3);
    for (uint64_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            int32_t v;
            std::memcpy(&v, &bytes[offset + i * recordLength + size_t(a) * 4], 4);
            xyz[i * 3 + size_t(a)] = float(v * scale[a] + shift[a]);
        }
    return true;
}

// Whether a point (x, y) of a wall's centre line (half a wall from the face) lies on one of the
// room's sides.
inline bool onRoomSide(const tolm::RoomRect& room, double x, double y, double half) {
    const bool xs = std::fabs(x - room.x0) < half + 0.02 || std::fabs(x - room.x1) < half + 0.02;
    const bool ys = std::fabs(y - room.y0) < half + 0.02 || std::fabs(y - room.y1) < half + 0.02;
    return (xs && y > room.y0 && y < room.y1) || (ys && x > room.x0 && x < room.x1);
}

}  // namespace testscene
