// Guided registration's part of a project's cloud lines: a saved run's part and its doubted
// joins, kept by the cloud's path until the restore takes them; the tail a line is written with.
#include "registration/workflow/gui/guided_run.h"

void tolm::guidedLineRead(GuidedRunState& gs, const std::string& path, const CloudLineData& d) {
    auto& guidedLines = gs.guidedLines;
    auto& guidedDoubtLines = gs.guidedDoubtLines;
    if (!d.guided.empty() && !path.empty()) guidedLines[path] = d.guided;
    if (!d.guidedDoubts.empty() && !path.empty()) guidedDoubtLines[path] = d.guidedDoubts;
}

void tolm::guidedLinesForget(GuidedRunState& gs) {
    gs.guidedLines.clear();
    gs.guidedDoubtLines.clear();
}

void tolm::guidedLinesOfOpenCloudsDropped(GuidedRunState& gs, AppServices& sv) {
    auto& guidedLines = gs.guidedLines;
    auto& guidedDoubtLines = gs.guidedDoubtLines;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    for (auto it = guidedLines.begin(); it != guidedLines.end();)
        it = cloudSlotByPath(it->first) >= 0 ? guidedLines.erase(it) : std::next(it);
    for (auto it = guidedDoubtLines.begin(); it != guidedDoubtLines.end();)
        it = cloudSlotByPath(it->first) >= 0 ? guidedDoubtLines.erase(it) : std::next(it);
}

std::string tolm::guidedLineTailOf(GuidedRunState& gs, uint64_t id) {
    return gs.guidedLineTail ? gs.guidedLineTail(id) : std::string();
}
