// The project file, read as a load and as a join.
#include "fuzz/fuzz_harness.h"
#include "project/project_reader.h"
#include "project/project_test_util.h"
#include "project/project_writer.h"

namespace {

// All results go into locals that are new on each call, so a join starts from an empty project and
// not from what the load before it read. The join data is handed over only when joining; a load
// passes null there.
void projectFuzzRead(const std::string& path, bool join) {
    tolm::VrShared shared;
    std::string layout, cloud, error, sections, panels;
    tolm::ProjectMeta meta;
    std::vector<std::string> clouds, lines;
    tolm::ProjectJoinData joinData;
    tolm::ProjectReadExtras extras;
    tolm::readProjectFile(path, shared, &layout, &cloud, &error, &sections, &meta, &panels, {}, &clouds, &lines,
                          join, join ? &joinData : nullptr, &extras);
}

void projectFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("in.nirpo", data, size);
    // Both modes read the same scratch file, so one input covers the load and the join.
    projectFuzzRead(path, false);
    projectFuzzRead(path, true);
}

std::vector<std::string> projectFuzzSeeds() {
    tolm::VrShared shared;
    fillSampleProject(shared);
    const tolm::ProjectMeta meta{"Bridge \"B7\"", "Client", "Site", "J-7", "Surveyor", "line 1\nline 2"};
    // Clouds and lines have three entries each with an empty one in the middle, so the seed also
    // holds a gap between filled entries.
    const std::vector<std::string> clouds = {"/data/scans/st1.las", "", "scans/st3.las"};
    const std::vector<std::string> lines = {"0 0 0 0 0 0 1 1 1", "", "1 2 3 0 0 0 1 0 1"};
    const std::vector<uint8_t> thumb = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    std::string full = tolm::composeProjectText(fuzz::scratchDir() + "/a.nirpo", shared,
                                                "[Window][View 3D]\nPos=0,0\n", "/data/scans/st1.las",
                                                "1:1,2:0", &meta, "spectator:1,workplane:0,", &clouds,
                                                &lines, &thumb);
    // The second seed is the other extreme: a default project with empty texts and null for each
    // optional pointer, so the corpus starts with both a full file and a bare one.
    tolm::VrShared empty;
    std::string bare = tolm::composeProjectText(fuzz::scratchDir() + "/b.nirpo", empty, "", "", "", nullptr, "",
                                                nullptr, nullptr, nullptr);
    return {full, bare};
}

const bool kProjectFuzzRegistered = fuzz::registerHarness({"project", {}, projectFuzzSeeds, projectFuzzRun, {}});

}  // namespace
