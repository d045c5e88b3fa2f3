// Every export and save a panel offers, made to fail: into a folder that does not exist, and
// under a path whose "folder" is a regular file. The reason the status line shows must name the
// file and carry the system's words, and nothing may appear at the target.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app_rig.h"
#include "app_role_step.h"
#include "exchange/bigtiff_writer.h"
#include "exchange/dxf_writer.h"
#include "exchange/image_io.h"
#include "exchange/landxml_writer.h"
#include "exchange/mesh_export.h"
#include "formats/recap_export.h"
#include "formats/recap_writer.h"
#include "panels/gui/save_area.h"
#include "platform/atomic_file.h"
#include "project/controller_config.h"
#include "registration/workflow/reg_report.h"
#include "shell/vr_shared.h"
#include "surfaces/quantity_report.h"
#include "surfaces/section_profiles.h"
#include "surfaces/surface_exports.h"
#include "surfaces/surface_panel_ops.h"
#include "support/test_tree.h"

namespace {

namespace fs = std::filesystem;

using ExportCall = std::function<bool(const std::string& path, std::string* error)>;

// One row of the table the failure test runs through. `name` only labels a failing check, `file`
// is joined to each bad folder, and `named` may stay null, in which case the error must name the
// very path that was given.
struct ExportRoute {
    const char* name;
    const char* file;  // the name the user gives
    // Writers differ in what they return, so each row's call turns its own result into true for
    // written and false for failed, with the reason left in `error`.
    ExportCall write;
    // The file the failure names when it is another than the one given (a world file beside its
    // image, an OBJ's material library, written first).
    std::string (*named)(const std::string& path) = nullptr;
};

// The smallest drawing with something in it: one polyline of two vertices, held as x, y, z
// triples.
tolm::CadDrawing exfDrawing() {
    tolm::CadDrawing d;
    tolm::CadPolyline l;
    l.vertices = {0, 0, 0, 1, 1, 0};
    d.polylines.push_back(l);
    return d;
}

std::vector<tolm::ExportMesh> exfMeshes() {
    tolm::ExportMesh m;
    m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.triangles = {0, 1, 2};
    return {m};
}

// Shared by the four mesh rows. They differ in nothing but the file name, so the extension in
// `path` is what tells the formats apart here.
bool exfMesh(const std::string& path, std::string* error) {
    tolm::MeshExportOptions o;
    o.withColours = true;
    return tolm::writeMesh(path, exfMeshes(), o, nullptr, error);
}

// One state for every route that needs it, filled on the first call. Later calls find the surface
// already there and leave it alone, so a route must not change it in a way that the next one would
// notice.
tolm::VrShared& exfShared() {
    static tolm::VrShared shared;
    if (shared.surfaces.items.empty()) {
        tolm::Surface3D s;
        s.vertices = {1000, 2000, 10, 1001, 2000, 11, 1000, 2001, 12};
        s.baseVertices = s.vertices;
        shared.surfaces.items = {s};
    }
    return shared;
}

// Built once, on the first call. The calls stored here write nothing until the test invokes them
// with a path.
const std::vector<ExportRoute>& exfRoutes() {
    static const std::vector<ExportRoute> routes = {
        {"drawing DXF", "drawing.dxf",
         [](const std::string& p, std::string* e) { return tolm::writeDxf(p, exfDrawing(), e); }},
        {"mesh OBJ", "surface.obj", exfMesh,
         [](const std::string& p) { return fs::path(p).replace_extension(".mtl").string(); }},
        {"mesh PLY", "surface.ply", exfMesh},
        {"mesh STL", "surface.stl", exfMesh},
        {"mesh GLB", "surface.glb", exfMesh},
        {"LandXML", "surface.xml",
         [](const std::string& p, std::string* e) {
             tolm::LandXmlSurface s;
             s.name = "s";
             s.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
             s.triangles = {0, 1, 2};
             return tolm::writeLandXml(p, {s}, "job", nullptr, e);
         }},
        {"surface points LAS", "surface_points.las",
         [](const std::string& p, std::string* e) {
             // The result is compared as a count: zero points written counts as the failure the
             // test expects.
             return tolm::exportSurfacePointsLas(exfShared(), {0}, p, e) > 0;
         }},
        {"quantity report", "quantities.txt",
         [](const std::string& p, std::string* e) {
             return tolm::writeQuantityReports(p, tolm::QuantityReport{}, nullptr, e);
         }},
        {"profile CSV", "profile.csv",
         [](const std::string& p, std::string* e) {
             tolm::SurfaceProfile sp;
             sp.runs = {{{0, 10}, {1, 11}}};
             // One profile goes in, so only a result of 1 is success; 0 is read as a failure.
             return tolm::writeProfileCsv(p, {sp}, e) == 1;
         }},
        {"view capture PNG", "render.png",
         [](const std::string& p, std::string* e) {
             // 2 x 2 pixels at four bytes each make the 16 bytes.
             const uint8_t px[16] = {};
             return tolm::writePngFile(p, 2, 2, px, e);
         }},
        {"orthophoto world file", "orthophoto.png",
         [](const std::string& p, std::string* e) { return tolm::writeWorldFile(p, 0.05, 100, 200, e); },
         tolm::worldFilePath},
        {"BigTIFF orthophoto", "orthophoto.tif",
         [](const std::string& p, std::string* e) {
             // Opening alone has to report the bad path, as no image data is ever handed to this
             // writer.
             tolm::BigTiffWriter w;
             return w.open(p, 4, 4, e);
         }},
        {"ReCap scan", "site.rcs",
         [](const std::string& p, std::string* e) {
             // The id, bounds and centre are filled by the call and dropped; only its success and
             // its error text matter here.
             std::string id;
             double mn[3], mx[3], c[3];
             return recap::writeRcsScan(p, {recap::WPt{}, recap::WPt{1000, 0, 0}}, 1, e, id, mn, mx, c, {});
         }},
        {"ReCap project", "site.rcp",
         [](const std::string& p, std::string* e) {
             const double c[3] = {}, mn[3] = {}, mx[3] = {1, 1, 1};
             return recap::writeRecapProject(p, "site", 2, "id", c, mn, mx, e);
         }},
        {"registration report", "registration.csv",
         [](const std::string& p, std::string* e) { return tolm::writeRegReportFile(p, {}, {}, "", e); }},
        {"controller config", "controller_config.json",
         [](const std::string& p, std::string* e) { return tolm::writeControllerConfig(p, exfShared(), e); }},
    };
    return routes;
}

}  // namespace

TEST(AppExportFailures, EveryExportNamesTheFileAndTheSystemsReason) {
    // The process id in the folder name keeps test processes running at the same time apart. The
    // destructor clears the folder even when an ASSERT leaves the test early.
    struct Dir {
        fs::path at = fs::temp_directory_path() / ("nirpo_exportfail_" + std::to_string(::getpid()));
        Dir() { fs::create_directories(at); }
        ~Dir() { test_support::removeTestTree(at); }
        std::string file(const char* name) const { return (at / name).string(); }
    } dir;
    const std::string plain = dir.file("plain.txt");
    // Must succeed before the loop: if this file were absent, the second place would fail with
    // ENOENT instead of ENOTDIR.
    ASSERT_TRUE(tolm::writeFileAtomic(plain, "a file, not a folder"));
    struct Place {
        std::string folder;
        int err;
    };
    // For drawing.dxf the two paths are missing/drawing.dxf, whose parent does not exist (ENOENT),
    // and plain.txt/drawing.dxf, whose parent is a file (ENOTDIR).
    const Place places[] = {{dir.file("missing"), ENOENT}, {plain, ENOTDIR}};
    for (const ExportRoute& r : exfRoutes()) {
        for (const Place& at : places) {
            const std::string path = at.folder + "/" + r.file;
            SCOPED_TRACE(std::string(r.name) + " -> " + path);
            std::string error;
            EXPECT_FALSE(r.write(path, &error));
            // For surface.obj the error has to name surface.mtl in the same folder; a row without
            // `named` is checked against its own path.
            const std::string named = r.named ? r.named(path) : path;
            EXPECT_NE(error.find(named), std::string::npos) << error;
            // The expected words come from the place's own error code, not from errno, which later
            // calls may have changed by now.
            EXPECT_NE(error.find(std::strerror(at.err)), std::string::npos) << error;
            std::error_code ec;
            // Looks for a leftover temporary file as well as the target. The error_code overload
            // keeps a path that runs through a regular file from throwing.
            for (const std::string& f : {path, named, named + ".tmp"}) EXPECT_FALSE(fs::exists(f, ec)) << f;
        }
    }
    // A writer that created its parent folder would leave it behind here, and would also let the
    // routes after it succeed.
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A ReCap export ends on its own job: its outcome is passed on to the status line, as the save
// area may be out of sight.
TEST(AppExportFailures, RecapOutcomeReachesTheStatusLine) {
    app_test::AppRig rig("recapoutcome");
    App& a = *rig.app;
    const std::string failure = "ReCap export failed: " + tolm::cannotWriteReason("/x/site.rcs.tmp", ENOENT);
    // The outcome is set directly on the job state, so no export has to run for the pump to find a
    // finished one.
    recap::recapExportJobState().finish(failure, false);
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
    EXPECT_EQ(a.shared.statusText(), failure);
    // Overwrites the message, so that a second report of the same outcome would show as a changed
    // status.
    a.shared.setStatus("later");
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);  // told once
    EXPECT_EQ(a.shared.statusText(), "later");
}
