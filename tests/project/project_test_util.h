// Helpers shared by the project tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_tree.h"

// A fresh folder under the temporary folder, removed with everything in it.
struct ProjectTempDir {
    std::filesystem::path dir;
    ProjectTempDir() {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for folders within one process: in process 4321 the first is nirpo_project_4321_0
        // and the next ends in _1. It is atomic, so objects made on several threads still get
        // different names.
        static std::atomic<int> counter{0};
        dir = std::filesystem::temp_directory_path() /
              ("nirpo_project_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // Process ids come round again, so a run that ended without its destructor can have left a
        // folder of this name; clearing it first lets the test start empty.
        test_support::removeTestTree(dir);
        std::filesystem::create_directories(dir);
    }
    ~ProjectTempDir() { test_support::removeTestTree(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

inline void writeTextFile(const std::string& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text can be read back as soon
    // as the function returns. Binary mode keeps "\n" as one byte on every platform.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readTextFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

#include <cstring>
#include <vector>

#include "shell/vr_shared.h"

// A drawing with every kind of element, awkward names included, and every setting changed.
inline void fillSampleProject(tolm::VrShared& s) {
    using namespace tolm;
    // The lock follows from the red value: "0" (255) and the roof layer (120) come out locked,
    // "Walls" (10) and the last one (7) unlocked.
    auto layer = [](const char* name, uint8_t r, bool collapsed) {
        Layer l;
        setFixedText(l.name, name);
        l.rgba[0] = r;
        l.rgba[3] = 200;
        l.collapsed = collapsed ? 1 : 0;
        l.locked = r > 100 ? 1 : 0;
        return l;
    };
    // Quote, backslash, line break and brackets inside a name break any writer that does not
    // escape them and any reader that counts brackets within strings. The last name holds a
    // two-byte UTF-8 letter.
    s.layers.replace({layer("0", 255, false), layer("Walls", 10, true),
                      layer("Roof \"A\"\\B\n{]", 120, false), layer("Caf\xC3\xA9", 7, false)});
    // 0.1, a third and 6378137.123456789 have no exact binary form, so text written with too few
    // digits would bring back a different number.
    auto line = [](double x, const char* layerName, uint8_t alpha) {
        LineSeg l;
        l.a[0] = x;
        l.a[1] = 0.1;
        l.a[2] = -1e-7;
        l.b[0] = x + 1.0 / 3.0;
        l.b[1] = 6378137.123456789;
        l.b[2] = 2;
        l.rgba[3] = alpha;
        setFixedText(l.layer, layerName);
        return l;
    };
    s.lines.replace({line(1, "0", 255), line(2, "Walls", 128), line(3, "Roof \"A\"\\B\n{]", 255),
                     line(4, "Caf\xC3\xA9", 0), line(5, "0", 255)});
    WorkPlane p1;
    setFixedText(p1.name, "Plane \"1\"");
    p1.n[0] = 0.6f;
    p1.n[2] = -0.8f;
    p1.p[1] = 2.5f;
    p1.roll = 12.5f;
    p1.slabOn = 1;
    p1.slabOffset = -0.1f;
    p1.slabThick = 0.3f;
    WorkPlane p2 = p1;
    setFixedText(p2.name, "Second");
    p2.locked = 1;
    s.savedPlanes.replace({p1, p2});
    s.activeSavedPlane = 1;
    s.scales.sky = {{0, 0.1f, 0.2f, 0.3f}, {0.5f, 1, 1, 1}, {1, 0, 0, 0.5f}};
    Dimension d1;
    d1.a[0] = 1;
    d1.b[1] = 2;
    d1.off[2] = 0.5;
    Dimension d2 = d1;
    d2.k = 1;
    setFixedText(d2.nm, "P1");
    s.dimensions.replace({d1, d2});
    ControlPoint c1;
    c1.name = "CP \"north\"";
    c1.world = glm::dvec3(1000.25, 2000.5, 12.125);
    c1.obs = {{"/scans/a].las", glm::dvec3(1, 2, 3)}, {"/scans/b}\\.las", glm::dvec3(4, 5, 6)}};
    ControlPoint c2;
    c2.name = "tie";
    c2.hasWorld = false;
    c2.use = false;
    s.controlPoints.replace({c1, c2});
    Face f;
    f.v = {0, 0, 0, 1, 0, 0, 1, 1, 0.5, 0, 1, 0.5};
    f.n[1] = 0.2;
    f.rgba[3] = 90;
    setFixedText(f.layer, "Walls");
    Face g = f;
    setFixedText(g.layer, "0");
    s.faces.replace({f, g});
    Surface3D t;
    // A unit square of four corners, three numbers each, cut into two triangles along the edge
    // 1-2. The two vertex lists differ just in height, by 0.01 to 0.04, so taking one for the
    // other shows.
    t.vertices = {0, 0, 0.01, 1, 0, 0.02, 0, 1, 0.03, 1, 1, 0.04};
    t.baseVertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    t.triangles = {0, 1, 2, 1, 3, 2};
    t.boundaryEdges = {0, 1, 1, 3};
    t.rgba[0] = 11;
    setFixedText(t.layer, "Roof \"A\"\\B\n{]");
    t.planePoint = glm::dvec3(0.5, 0.5, 0);
    t.planeNormal = glm::dvec3(0, 0.6, 0.8);
    t.showContours = true;
    t.majorStep = 2.5;
    t.minorStep = 0.5;
    t.contourBaseZ = -3;
    t.contourSmoothPasses = 3;
    t.heightLabels = false;
    t.majorThickness = 3.5f;
    t.minorThickness = 0.75f;
    t.customContourColours = true;
    t.majorColour = 0x123456;
    t.minorColour = 0xABCDEF;
    t.lockBoundary = true;
    t.smoothPasses = 2;
    t.datumShift = 0.25;
    t.gridSpacing = 0.125;
    t.breakStart = 2;
    t.breakSnap = 0.05;
    t.contourSmoothStrength = 0.5f;
    t.contourMinLength = 1.5f;
    t.breakLines = {0, 0, 0, 1, 1, 0};
    // The same two edges as boundaryEdges, 0-1 and 1-3, written as coordinates; corner 1 therefore
    // stands twice.
    t.boundaryLines = {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0};
    t.unsnappedPositions = {0.5, 0.5, 0};
    t.edgePoints = {0, 0, 0, 1, 1, 0};
    s.surfaces.replace({t});
    VrBookmark b;
    b.nav[3][0] = 5.5f;
    b.scale = 2.5f;
    s.bookmarks.replace({b, VrBookmark{}});
    {
        // The block ends the lock before the settings are visited below.
        std::lock_guard<std::mutex> lock(s.nav.mutex);
        s.nav.transform[3][1] = 1.4f;
        s.nav.transform[0][0] = 0.5f;
        s.nav.scale = 3.25f;
    }
    int i = 0;
    // Values come from the running position, which starts at 1: a bool is true at each third
    // place, a float in fifth place gets 0.5, and the remaining types alternate between 1 and 0. A
    // setting inserted in the visiting order therefore shifts the values of those after it.
    s.visitSettings([&](const char*, auto& atom, auto) {
        using T = std::decay_t<decltype(atom.load())>;
        ++i;
        if constexpr (std::is_same_v<T, bool>)
            atom = (i % 3) == 0;
        else if constexpr (std::is_same_v<T, float>)
            atom = 0.1f * static_cast<float>(i);
        else if constexpr (std::is_same_v<T, double>)
            atom = 0.1 * i;
        else
            atom = static_cast<T>(i % 2);
    });
    // Set after the visit, so it ends up true whatever the loop may have stored there.
    s.specCamAbsValid = true;
}
