// Two small files of the program that travel between machines: the crops file of an octree
// folder and the controller-button file of the VR view.
#include <filesystem>

#include "edit/crops_file.h"
#include "fuzz/fuzz_harness.h"
#include "project/controller_config.h"
#include "shell/vr_shared.h"

namespace {

void cropsFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    // readCrops takes the folder and not the file, so the input must lie in it under the name
    // crops.txt; writeScratch creates the folder.
    fuzz::writeScratch("crops/crops.txt", data, size);
    std::vector<tolm::Crop> crops;
    tolm::readCrops(fuzz::scratchDir() + "/crops", crops);
}

std::vector<std::string> cropsFuzzSeeds() {
    fuzz::clearScratch();
    tolm::Crop a;
    a.viewWidth = 1280;
    a.viewHeight = 720;
    a.outline = {10, 10, 300, 20, 250, 400, 12, 380};
    // Starts as a copy with the same view size, then differs in its flag, one matrix entry and a
    // shorter outline: six numbers instead of eight.
    tolm::Crop b = a;
    b.hideInside = true;
    b.clipFromFile[12] = -0.5;
    b.outline = {0, 0, 1, 0, 1, 1};
    std::string error;
    std::filesystem::create_directories(fuzz::scratchDir() + "/seed");
    if (!tolm::writeCrops(fuzz::scratchDir() + "/seed", {a, b}, &error)) return {};
    return {fuzz::readAll(fuzz::scratchDir() + "/seed/crops.txt")};
}

void controllerFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("controller.txt", data, size);
    // Static, so it is built once and reused; what one input sets is still there when the next is
    // read.
    static tolm::VrShared shared;
    std::string error;
    tolm::readControllerConfig(path, shared, &error);
}

std::vector<std::string> controllerFuzzSeeds() {
    int32_t tap[12], hold[12];
    for (int i = 0; i < 12; ++i) {
        // Both tables stay within 0 to 20: tap runs from 0 to 11, while hold wraps, with 18 at i =
        // 6, 0 at i = 7 and 12 at i = 11. The second seed swaps the two tables.
        tap[i] = i % 21;
        hold[i] = (3 * i) % 21;
    }
    return {tolm::controllerConfigText(1.0f, 4.0f, tap, hold),
            tolm::controllerConfigText(tolm::kCursorSizeMax, tolm::kCursorThicknessMin, hold, tap)};
}

// Two registrations, so each reader has its own name, corpus and regression folder.
const bool kCropsFuzzRegistered = fuzz::registerHarness({"crops", {}, cropsFuzzSeeds, cropsFuzzRun, {}});
const bool kControllerFuzzRegistered =
    fuzz::registerHarness({"controller", {}, controllerFuzzSeeds, controllerFuzzRun, {}});

}  // namespace
