// ReCap: a scan (".rcs": header, section table, node table, pages) or, for an input that starts
// as a ZIP archive, a project (".rcp") whose support folder is missing.
#include <cmath>
#include <filesystem>

#include "formats/recap_reader.h"
#include "formats/recap_writer.h"
#include "fuzz/fuzz_harness.h"

namespace {

void recapFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    // The size is tested first, so inputs of no or one byte are never read past their end and go
    // the scan way.
    const bool project = size >= 2 && data[0] == 'P' && data[1] == 'K';
    const std::string path = fuzz::writeScratch(project ? "in.rcp" : "in.rcs", data, size);
    std::string err;
    recap::RcsInfo info;
    if (!project) recap::readRcsHeader(path, info, &err);
    recap::countPoints(path);
    std::filesystem::path out;
    recap::convertToLas(path, &out, &err, {});
}

std::vector<std::string> recapFuzzSeeds() {
    fuzz::clearScratch();
    std::vector<recap::WPt> points;
    // The points form a grid of 20 by 20 with a step of 50: i = 45 is column 5, row 2, so x is
    // 1250 and y is 2100. The casts to a byte wrap, so i = 300 gives red 44.
    for (int i = 0; i < 400; ++i) {
        recap::WPt p;
        p.x = 1000 + (i % 20) * 50;
        p.y = 2000 + (i / 20) * 50;
        p.z = static_cast<int64_t>(std::lround(300 * std::sin(i * 0.1)));
        p.red = static_cast<uint8_t>(i);
        p.intensity = static_cast<uint8_t>(255 - i % 256);
        points.push_back(p);
    }
    const std::filesystem::path dir = fuzz::scratchDir() + "/seed";
    std::filesystem::create_directories(dir / "s Support");
    std::string err, id;
    double mn[3], mx[3], centre[3];
    // The scan has to be written first: it fills the id, the bounds and the centre that the
    // project file is then written with.
    if (!recap::writeRcsScan(dir / "s Support" / "s.rcs", points, 5, &err, id, mn, mx, centre, {})) return {};
    if (!recap::writeRecapProject(dir / "s.rcp", "s", points.size(), id, centre, mn, mx, &err)) return {};
    // Only the bytes are returned, since the next run clears the scratch folder and the support
    // folder goes with it.
    return {fuzz::readAll((dir / "s Support" / "s.rcs").string()), fuzz::readAll((dir / "s.rcp").string())};
}

const bool kRecapFuzzRegistered = fuzz::registerHarness({"recap", {}, recapFuzzSeeds, recapFuzzRun, {}});

}  // namespace
