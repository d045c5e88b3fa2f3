// Face selection through the lines of its edges: see face_selection.h.
#include "drawing/face_selection.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "shell/vr_shared.h"

namespace tolm {

namespace {

bool fsSame(const double* p, const double* q) {
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz <= 1e-6;
}

bool fsOnEdge(const double* a, const double* b, const Face& f, size_t k) {
    const size_t n = f.v.size() / 3;
    const double* s = &f.v[3 * k];
    const double* e = &f.v[3 * ((k + 1) % n)];
    return (fsSame(a, s) && fsSame(b, e)) || (fsSame(a, e) && fsSame(b, s));
}

}  // namespace

bool lineOnFaceEdge(const LineSeg& line, const Face& face) {
    const size_t n = face.v.size() / 3;
    for (size_t k = 0; k < n; ++k)
        if (fsOnEdge(line.a, line.b, face, k)) return true;
    return false;
}

std::vector<int32_t> linesOfFace(VrShared& shared, const Face& face) {
    std::vector<int32_t> out;
    if (face.v.size() < 3) return out;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const auto& lines = shared.lines.items;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lineOnFaceEdge(lines[i], face)) out.push_back(int32_t(i));
    return out;
}

bool toggleFaceSelection(VrShared& shared, DrawingSelection& sel, int32_t face, int mode) {
    if (face < 0) return false;
    Face f;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        if (size_t(face) >= shared.faces.items.size()) return false;
        f = shared.faces.items[size_t(face)];
    }
    const std::vector<int32_t> mine = linesOfFace(shared, f);
    size_t count = 0;
    {
        std::lock_guard<RankedMutex> g(shared.selection.mutex);
        auto& items = shared.selection.items;
        if (mode == 0) items.clear();
        if (mode == 2) {
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [&](int32_t l) { return std::binary_search(mine.begin(), mine.end(), l); }),
                        items.end());
        } else {
            for (int32_t l : mine)
                if (std::find(items.begin(), items.end(), l) == items.end()) items.push_back(l);
        }
        count = items.size();
    }
    sel.selectedVertices.clear();
    shared.selectedLineCount.store(int32_t(count));
    shared.selection.revision.fetch_add(1);
    shared.setStatus(std::string(mode == 2 ? "Deselected face (" : "Selected face (") + std::to_string(mine.size()) +
                     " lines)");
    return true;
}

void selectFacesOfSelectedLines(VrShared& shared, DrawingSelection& sel) {
    sel.selectedFaces.clear();
    std::vector<LineSeg> chosen;
    {
        std::lock_guard<RankedMutex> gs(shared.selection.mutex);
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        for (int32_t l : shared.selection.items)
            if (l >= 0 && size_t(l) < lines.size()) chosen.push_back(lines[size_t(l)]);
    }
    if (chosen.empty()) return;
    std::lock_guard<RankedMutex> g(shared.faces.mutex);
    const auto& faces = shared.faces.items;
    for (size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        const size_t n = f.v.size() / 3;
        if (n < 3) continue;
        bool all = true;
        for (size_t k = 0; k < n && all; ++k) {
            bool covered = false;
            for (const LineSeg& l : chosen)
                if (fsOnEdge(l.a, l.b, f, k)) {
                    covered = true;
                    break;
                }
            all = covered;
        }
        if (all) sel.selectedFaces.push_back(int32_t(i));
    }
}

}  // namespace tolm
