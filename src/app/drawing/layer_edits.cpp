// A rename takes the layer, line, face and surface locks in their rank order at once, so no
// reader sees lines on a name that no layer has.
#include "drawing/layer_edits.h"

#include <cstdio>
#include <mutex>

#include "common/text.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// except is the index left out of the comparison, so a layer being renamed does not clash with
// itself; -1 leaves out none.
bool leNameTaken(const std::vector<Layer>& layers, const std::string& name, int except) {
    for (size_t i = 0; i < layers.size(); ++i)
        if (int(i) != except && fixedText(layers[i].name) == name) return true;
    return false;
}

// N comes from the array itself, so the write is bounded by the real field size. changed is only
// ever set, so one flag can gather the result over a whole list.
template <size_t N>
void leRetag(char (&field)[N], const std::string& from, const std::string& to, bool& changed) {
    if (fixedText(field) != from) return;
    copyUtf8Field(field, N, to);
    changed = true;
}

}  // namespace

// Ends after at most size + 1 tries, since that many different candidates cannot all be in use.
// With "Layer 0" and "Layer 2" the count starts at "Layer 2", finds it taken and returns "Layer
// 3".
std::string nextFreeLayerName(const std::vector<Layer>& layers) {
    for (size_t k = layers.size();; ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Layer %zu", k);
        if (!leNameTaken(layers, buf, -1)) return buf;
    }
}

bool renameLayer(VrShared& s, int i, const std::string& name, std::string* error) {
    // Cut before any comparison, so the clash test sees the name as it will be stored; two long
    // names differing only past the limit count as equal.
    const std::string cut = cutUtf8(name, kLayerNameBytes);
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (cut.empty()) return fail("A layer needs a name.");
    bool lines = false, faces = false, surfaces = false;
    {
        std::lock_guard<RankedMutex> gL(s.layers.mutex);
        auto& layers = s.layers.items;
        if (i < 0 || size_t(i) >= layers.size()) return fail("No such layer.");
        // Held as its own string because the field is overwritten below, while the retagging still
        // has to match the old name.
        const std::string old = fixedText(layers[size_t(i)].name);
        if (old == cut) return true;
        if (leNameTaken(layers, cut, i)) return fail("Another layer has that name.");
        std::lock_guard<RankedMutex> gl(s.lines.mutex);
        std::lock_guard<RankedMutex> gf(s.faces.mutex);
        std::lock_guard<RankedMutex> gs(s.surfaces.mutex);
        copyUtf8Field(layers[size_t(i)].name, sizeof(Layer::name), cut);
        for (LineSeg& l : s.lines.items) leRetag(l.layer, old, cut, lines);
        for (Face& f : s.faces.items) leRetag(f.layer, old, cut, faces);
        for (Surface3D& su : s.surfaces.items) leRetag(su.layer, old, cut, surfaces);
    }
    // Only lists that really changed get a new revision; the early return for an unchanged name
    // bumps none.
    s.layers.revision.fetch_add(1);
    if (lines) s.lines.revision.fetch_add(1);
    if (faces) s.faces.revision.fetch_add(1);
    if (surfaces) s.surfaces.revision.fetch_add(1);
    return true;
}

bool deleteLayer(std::vector<Layer>& layers, int i, int& active, std::vector<int>& cloudLayers) {
    if (layers.size() < 2 || i < 0 || size_t(i) >= layers.size()) return false;
    layers.erase(layers.begin() + i);
    // With i = 1, active 2 becomes 1. An active equal to i keeps its number and so names the layer
    // that slid into the slot.
    if (active > i) --active;
    if (active < 0 || size_t(active) >= layers.size()) active = 0;
    for (int& c : cloudLayers) {
        if (c == i)
            c = 0;
        else if (c > i)
            --c;
    }
    return true;
}

}  // namespace tolm
