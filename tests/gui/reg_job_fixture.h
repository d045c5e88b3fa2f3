// What the registration GUI tests share: a simulated scan job written by nirpo-synth, a
// project that opens its stations unlocked with their scanner positions, and the registration
// report's transforms read back and compared with job.json.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/project_cloud_line.h"
#include "gui/ui_session.h"
#include "registration/scan_job_files.h"

extern char** environ;

namespace gui {

// A two-room job of 40000 points a station, in the placement order (rooms, then doorways) and
// untimed, as the tests name its stations; frame 0 places the stations, 1 leaves each in its
// scanner's frame. sets: more settings ("furnitureMin=14", "walkOrder=1").
inline bool writeScanJob(const fs::path& dir, int frame, const std::vector<std::string>& sets = {}) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth",
                                  "scanjob", dir.string(), "--points", "40000", "--workers", "2", "--frame",
                                  std::to_string(frame), "--set", "roomsX=2", "--set", "roomsY=1", "--set",
                                  "stationsOutside=0", "--set", "walkOrder=0", "--no-reference", "--no-obj", "--quiet"};
    for (const std::string& s : sets) argv.insert(argv.end(), {"--set", s});
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Beside each station's file: its scanner position (where worldFromLocalPerturbed puts it in
// the file) and, with walkOrder (one rank a station), a scan-time file in that order, as scans
// taken one after another.
inline void writeStationSidecars(const fs::path& jobDir, const std::vector<testscene::JobStation>& stations,
                                 const std::vector<int>& walkOrder = {}) {
    for (size_t i = 0; i < stations.size(); ++i) {
        const fs::path las = jobDir / stations[i].file;
        const glm::dvec3 st(stations[i].worldFromLocalPerturbed[3]);
        std::ofstream(las.string() + ".station.txt") << std::to_string(st.x) << " " << std::to_string(st.y) << " "
                                                     << std::to_string(st.z) << "\n";
        if (i < walkOrder.size()) {
            const double start = 1.3e9 + 600.0 * walkOrder[i];
            std::ofstream(las.string() + ".time.txt") << std::to_string(start) << " "
                                                      << std::to_string(start + 300.0) << " 0 gps\n";
        }
    }
}

// A project that opens the stations unlocked, each with its sidecars (above) beside it.
// locked: every cloud opens locked, as a folder laid out for registration lands.
inline void writeStationProject(const fs::path& jobDir, const std::vector<testscene::JobStation>& stations,
                                const fs::path& project, const std::vector<int>& walkOrder = {}, bool locked = false) {
    writeStationSidecars(jobDir, stations, walkOrder);
    std::string list, lines;
    for (size_t i = 0; i < stations.size(); ++i) {
        const fs::path las = jobDir / stations[i].file;
        tolm::CloudLineData d;
        d.path = las.string();
        d.transformLocked = locked;
        list += std::string(i ? "," : "") + "\"" + las.string() + "\"";
        lines += std::string(i ? "," : "") + "\"" + tolm::writeCloudLine(d, true) + "\"";
    }
    std::ofstream(project) << "{\"version\": 1, \"cloudlist\": [" << list << "], \"cloudxf\": [" << lines << "]}\n";
}

// Saves the registration report from its open save dialog: the path typed into the name field
// and Return, or the Save button should the key be lost.
inline bool saveRegReport(Session& s, const fs::path& csv) { return answerFileDialog(s, csv.string()); }

// The 3 x 4 transforms of the report's [clouds] section by cloud name, and the origin of the
// clouds' points (the last cloud's; each cloud's by name in origins).
inline std::map<std::string, glm::dmat4> regReportTransforms(const fs::path& csv, glm::dvec3* origin,
                                                             std::map<std::string, glm::dvec3>* origins = nullptr,
                                                             std::map<std::string, std::string>* states = nullptr) {
    std::map<std::string, glm::dmat4> out;
    std::ifstream in(csv);
    std::string line;
    bool clouds = false;
    while (std::getline(in, line)) {
        if (line.rfind("[", 0) == 0) {
            clouds = line == "[clouds]";
            continue;
        }
        if (!clouds || line.rfind("index", 0) == 0) continue;
        std::vector<std::string> f(1);
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) f.emplace_back();
            else f.back() += c;
        }
        if (f.size() != 25) continue;
        glm::dmat4 m(1.0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m[c][r] = std::strtod(f[size_t(13 + 4 * r + c)].c_str(), nullptr);
        out[f[1]] = m;
        *origin = glm::dvec3(std::strtod(f[10].c_str(), nullptr), std::strtod(f[11].c_str(), nullptr),
                             std::strtod(f[12].c_str(), nullptr));
        if (origins) (*origins)[f[1]] = *origin;
        if (states) (*states)[f[1]] = f[5];
    }
    return out;
}

// How far station i of the report lies from job.json relative to station first: degrees, and
// metres at its scanner (the report's transforms act on the points about their origin).
struct OffTruth {
    double deg = 0.0;
    double shift = 0.0;
};
inline OffTruth offJobJson(const std::map<std::string, glm::dmat4>& poses, const glm::dvec3& origin,
                           const std::vector<testscene::JobStation>& stations, size_t first, size_t i) {
    const glm::dmat4 toOrigin = glm::translate(glm::dmat4(1.0), -origin);
    const glm::dmat4 got = glm::inverse(poses.at(fs::path(stations[first].file).stem().string())) *
                           poses.at(fs::path(stations[i].file).stem().string());
    const glm::dmat4 want =
        toOrigin * glm::inverse(stations[first].correction()) * stations[i].correction() * glm::inverse(toOrigin);
    const glm::dmat4 err = glm::inverse(want) * got;
    OffTruth o;
    o.deg = std::acos(std::clamp((err[0][0] + err[1][1] + err[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    const glm::dvec4 st(glm::dvec3(stations[i].worldFromLocalPerturbed[3]) - origin, 1.0);
    o.shift = glm::length(glm::dvec3(err * st) - glm::dvec3(st));
    return o;
}

// The same for clouds with origins of their own (each opened from its own file): a cloud's
// transform acts on its points about its own origin. The shift is measured at the station's
// true place.
inline OffTruth offJobJsonEach(const std::map<std::string, glm::dmat4>& poses,
                               const std::map<std::string, glm::dvec3>& origins,
                               const std::vector<testscene::JobStation>& stations, size_t first, size_t i) {
    // The common frame as reached from the true world through station k's file and transform.
    auto fromTruth = [&](size_t k) {
        const std::string name = fs::path(stations[k].file).stem().string();
        return poses.at(name) * glm::translate(glm::dmat4(1.0), -origins.at(name)) *
               glm::inverse(stations[k].correction());
    };
    const glm::dmat4 err = glm::inverse(fromTruth(first)) * fromTruth(i);
    OffTruth o;
    o.deg = std::acos(std::clamp((err[0][0] + err[1][1] + err[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    const glm::dvec4 st(glm::dvec3(stations[i].worldFromLocalTrue[3]), 1.0);
    o.shift = glm::length(glm::dvec3(err * st) - glm::dvec3(st));
    return o;
}

}  // namespace gui
