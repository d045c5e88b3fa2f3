// The start every drawing GUI test shares: a level, noiseless ground sheet made by nirpo-synth
// (so snapped clicks land on known heights), and the line tool switched on with cloud snap.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "gui/ui_session.h"

namespace gui {

// A level, noiseless sheet 20 m square with a point every 0.25 m; its LAS path in las.
inline bool writeFlatSheet(const fs::path& dir, fs::path* las) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth",
                                  "ground", dir.string(), "--size", "20", "--spacing", "0.25", "--slope", "0",
                                  "--sigma", "0", "--air", "0", "--low", "0", "--quiet"};
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *las = dir / "terrain_noise.las";
    return fs::exists(*las);
}

// With the view hovered at (x, y): D turns the line tool on, F7 the cloud-point snap.
inline bool startLineTool(Session& s, int x, int y) {
    return s.hover(x, y) && s.key("d") && s.waitFrames(3) && s.key("F7") && s.waitFrames(3);
}

}  // namespace gui
