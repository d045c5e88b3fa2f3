// The start every drawing GUI test shares: a level, noiseless ground sheet made by nirpo-synth
// (so snapped clicks land on known heights), and the line tool switched on with cloud snap.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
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

// With the view hovered at (x, y): D turns the line tool on, F7 the cloud-point snap. Both
// toggle, so each is pressed again only while the status line has not answered it.
inline bool startLineTool(Session& s, int x, int y) {
    auto status = [&] { return s.windows()["status"].str(); };
    return s.hover(x, y) && keyUntil(s, "d", [&] { return status() == "Line tool on (D turns it off)"; }) &&
           keyUntil(s, "F7", [&] { return status() == "Cloud points snap ON (F7)"; });
}

// The count on the Draw / Edit panel's Undo button, scrolled into sight (-1 when not shown).
inline long long drawingUndoCount(Session& s) {
    auto undo = [&] {
        const Json r = s.request(R"({"cmd":"list","q":"##2dundo","window":"Draw / Edit"})");
        return r["items"].a.empty() ? Json{} : r["items"][0];
    };
    const Json item = revealInWindow(s, undo, "Draw / Edit", true);
    const std::string label = item.type == Json::Object ? item["label"].str() : std::string();
    const size_t at = label.find("(Ctrl+Z) (");
    return at == std::string::npos ? -1 : std::atoll(label.c_str() + at + 10);
}

}  // namespace gui
