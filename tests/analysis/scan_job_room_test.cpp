// A simulated room scan in the true frame: its plane groups and fitted planes lie where
// job.json's room rectangle and wall height put the walls, floor and ceiling.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../edit/edit_test_clouds.h"
#include "../registration/scan_job_files.h"
#include "analysis/geometry/fitted_planes.h"
#include "analysis/geometry/normals_pca.h"
#include "analysis/geometry/plane_groups.h"
#include "synth/scan_job.h"
#include "support/test_tree.h"

namespace {

namespace fs = std::filesystem;

// The first room rectangle of job.json: x0, y0, x1, y1.
bool firstRoom(const fs::path& json, double r[4]) {
    std::ifstream in(json);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    // The search is for exact text, spacing included, so a writer that puts another space or a
    // line break into "rooms": [[ makes this return false. The 11 added below is the length of
    // that text, which leaves the scan at the first number.
    const size_t at = s.find("\"rooms\": [[");
    if (at == std::string::npos) return false;
    return std::sscanf(s.c_str() + at + 11, "%lf, %lf, %lf, %lf", &r[0], &r[1], &r[2], &r[3]) == 4;
}

TEST(ScanJobRoom, GroupsAndPlanesSitOnTheRoomsFaces) {
    const fs::path folder = fs::temp_directory_path() /
                            ("nirpo-geo-room-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    tolm::ScanJobParams p;
    p.roomsX = 1;
    p.roomsY = 1;
    p.stationsDoors = false;
    p.stationsOutside = false;
    // With no furniture and a single room, the scan consists mainly of the six faces that the loop
    // at the end looks for.
    p.furnitureMin = p.furnitureMax = 0;
    p.pointsPerScan = 150000;
    p.outputFrame = 2;  // the true world
    p.writeReference = false;
    p.writeObj = false;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(tolm::runSynthScanJob(folder.string(), p, tolm::SynthHooks(), nullptr, &error, &files, 2)) << error;
    double room[4];
    ASSERT_TRUE(firstRoom(folder / "job.json", room));
    const auto stations = testscene::readJobJson((folder / "job.json").string());
    ASSERT_FALSE(stations.empty());
    std::vector<float> xyz;
    for (const tolm::Pt& q : edit_test::readLasPts((folder / stations[0].file).string())) {
        xyz.push_back(float(q.x));
        xyz.push_back(float(q.y));
        xyz.push_back(float(q.z));
    }
    test_support::removeTestTree(folder);
    // The array holds three floats a point, so this asks for more than 50000 points.
    ASSERT_GT(xyz.size(), 3u * 50000);
    // Column 3 of the station's matrix is its position. It is the eye given to the normal
    // estimation, and the expected normals below all point into the room, towards it.
    const glm::dvec3 st(stations[0].worldFromLocalTrue[3]);
    const double eye[3] = {st.x, st.y, st.z};
    std::vector<float> nrm;
    ASSERT_TRUE(tolm::computeNormalsPca(xyz, 10, true, eye, nrm, nullptr, &error)) << error;
    std::vector<uint8_t> labels;
    std::vector<tolm::PlaneGroup> groups;
    // A group needs 1% of the points, but at least 50: 150000 points give 450000 / 3 / 100 = 1500.
    const uint64_t minGroup = std::max<uint64_t>(50, xyz.size() / 3 / 100);
    ASSERT_TRUE(tolm::groupPlanes(xyz, nrm, 10, 0.05f, minGroup, 250, &labels, &groups, nullptr, &error, nullptr));
    struct Face {
        const char* name;
        float n[3];
        double d;
    };
    // A plane is written as n.p = d with n pointing into the room, so the faces on the far side
    // have a negative d: the ceiling at z = wallH with n = (0, 0, -1) gives -wallH, and the wall
    // at x1 gives -room[2].
    const Face faces[] = {{"floor", {0, 0, 1}, 0.0},          {"ceiling", {0, 0, -1}, -p.wallH},
                          {"wall x0", {1, 0, 0}, room[0]},    {"wall x1", {-1, 0, 0}, -room[2]},
                          {"wall y0", {0, 1, 0}, room[1]},    {"wall y1", {0, -1, 0}, -room[3]}};
    std::vector<tolm::FittedPlane> planes;
    ASSERT_TRUE(tolm::fitGroupPlanes(xyz, labels, groups, 0.98f, 0.05f, 0.03f, 0.01f, 50331648, &planes, nullptr, &error))
        << error;
    for (const Face& f : faces) {
        int found = -1;
        // A dot product above 0.99 allows about 8 degrees between the normals. The sign counts, so
        // a group whose normal points out of the room doesn't match. The index is kept because the
        // fitted planes name their group by it.
        for (size_t g = 0; g < groups.size(); ++g)
            if (groups[g].nx * f.n[0] + groups[g].ny * f.n[1] + groups[g].nz * f.n[2] > 0.99f &&
                std::fabs(groups[g].d - f.d) < 0.05)
                found = int(g);
        ASSERT_GE(found, 0) << f.name << " at " << f.d;
        bool fitted = false;
        // A group may yield several fitted planes. Each one must lie within 3 cm of the face, and
        // at least one must exist.
        for (const tolm::FittedPlane& q : planes)
            if (q.group == found) {
                fitted = true;
                EXPECT_NEAR(q.d, f.d, 0.03) << f.name;
                EXPECT_LT(q.rms, 0.02f) << f.name;
            }
        EXPECT_TRUE(fitted) << f.name;
    }
}

}  // namespace
