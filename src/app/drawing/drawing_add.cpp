/*
 * Puts new lines, dimensions and point markers into the shared drawing, and moves faces and
 * surfaces onto the active layer. An undoable change captures the old list where its step needs
 * one, edits the shared block under the mutex, then pushes the undo record. Appended lines need no
 * old list, because their record holds the lines themselves. The active layer's name and colour
 * are copied out first, so the layer lock is not held while another list is edited. Adding a layer
 * differs: it raises the revision but records no undo step.
 */
#include "drawing/drawing_add.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "drawing/drawing_snapshots.h"
#include "common/text.h"

namespace tolm {

namespace {
// A copy of what new geometry takes from the active layer. With no layer, found stays false, the
// name stays empty and the default colour applies.
struct ActiveLayerInfo {
    bool found = false;
    std::string name;
    uint8_t rgb[3] = {255, 234, 0};
};

ActiveLayerInfo activeLayerInfo(const VrShared& shared) {
    ActiveLayerInfo info;
    std::lock_guard<RankedMutex> g(shared.layers.mutex);
    // Index and access happen under the same lock, so the count the index was clamped to still
    // holds when the layer is read.
    int32_t i = activeLayerIndex(shared, shared.layers.items.size());
    if (i < 0) return info;
    const Layer& l = shared.layers.items[static_cast<size_t>(i)];
    info.found = true;
    info.name = fixedText(l.name);
    std::memcpy(info.rgb, l.rgba, 3);
    return info;
}

void copyDrawPoint(double dst[3], const double src[3]) {
    std::memcpy(dst, src, 3 * sizeof(double));
}

// Counts entries that point into a list of count items; an index that occurs twice counts twice.
size_t countSelectedInList(const std::vector<int32_t>& indices, size_t count) {
    return static_cast<size_t>(std::count_if(
        indices.begin(), indices.end(), [&](int32_t i) { return i >= 0 && static_cast<size_t>(i) < count; }));
}
}  // namespace

std::string storedLayerName(const std::string& name) {
    // 32 bytes hold 31 of text and the terminator. ensureLayer compares names in this cut form.
    char field[32];
    copyUtf8Field(field, sizeof field, name);
    return std::string(field);
}

// Takes no lock, so a caller that goes on to index the list must hold the layers mutex from
// reading the count onward. With 3 layers a setting of -5 gives 0 and 7 gives 2.
int32_t activeLayerIndex(const VrShared& shared, size_t layerCount) {
    if (layerCount == 0) return -1;
    int32_t i = shared.activeLayer.load();
    if (i < 0) return 0;
    if (static_cast<size_t>(i) >= layerCount) return static_cast<int32_t>(layerCount - 1);
    return i;
}

void addLines(DrawingUndo& u, VrShared& shared, std::vector<LineSeg> lines) {
    if (lines.empty()) return;
    // During a session the lines only go to the inbox: the list is not touched and no undo step is
    // pushed here.
    if (shared.running.load()) {
        shared.lineInbox.edit(
            [&](std::vector<LineSeg>& inbox) { inbox.insert(inbox.end(), lines.begin(), lines.end()); });
        return;
    }
    shared.lines.edit(
        [&](std::vector<LineSeg>& list) { list.insert(list.end(), lines.begin(), lines.end()); });
    UndoRecord r;
    r.kind = kUndoLinesAppended;
    // The move has to follow the insert above, which still copies from lines.
    r.linesAdded = std::move(lines);
    pushUndo(u, std::move(r));
}

void addSegmentsAsLines(DrawingUndo& u, VrShared& shared, const std::vector<Seg3d>& segments) {
    if (segments.empty()) return;
    // Looked up once, so all segments of a call land on the same layer even if the active one
    // changes meanwhile.
    ActiveLayerInfo layer = activeLayerInfo(shared);
    std::vector<LineSeg> lines;
    lines.reserve(segments.size());
    for (const Seg3d& s : segments) {
        LineSeg l;
        copyDrawPoint(l.a, s.a);
        copyDrawPoint(l.b, s.b);
        l.rgba[0] = layer.rgb[0];
        l.rgba[1] = layer.rgb[1];
        l.rgba[2] = layer.rgb[2];
        l.rgba[3] = 255;
        copyUtf8Field(l.layer, sizeof l.layer, layer.name);
        lines.push_back(l);
    }
    addLines(u, shared, std::move(lines));
}

void addDimension(DrawingUndo& u, VrShared& shared, const double a[3], const double b[3],
                  const double off[3]) {
    // The copy must precede the edit, as it is the state that undo returns to.
    std::vector<Dimension> before = shared.copyDimensions();
    shared.dimensions.edit([&](std::vector<Dimension>& dims) {
        Dimension d;
        copyDrawPoint(d.a, a);
        copyDrawPoint(d.b, b);
        copyDrawPoint(d.off, off);
        d.k = 0;
        dims.push_back(d);
    });
    pushDimensionsUndo(u, shared, std::move(before));
}

void addPointMarker(DrawingUndo& u, VrShared& shared, const double a[3], const double b[3]) {
    std::vector<Dimension> before = shared.copyDimensions();
    shared.dimensions.edit([&](std::vector<Dimension>& dims) {
        // Counted inside the edit, on the very list the marker joins. The number is a count and
        // not a running id: with 2 markers left the next is P3, even if an earlier P3 is one of
        // them, so names cannot serve as keys.
        long markers = std::count_if(dims.begin(), dims.end(), [](const Dimension& d) { return d.k == 1; });
        Dimension d;
        copyDrawPoint(d.a, a);
        copyDrawPoint(d.b, b);
        d.k = 1;
        std::snprintf(d.nm, sizeof d.nm, "P%ld", markers + 1);
        dims.push_back(d);
    });
    pushDimensionsUndo(u, shared, std::move(before));
}

// The old list comes from the caller, because by the time of this call the dimension may already
// have been changed step by step, and one undo should reach back to the start.
void updateDimension(DrawingUndo& u, VrShared& shared, int32_t index, const double a[3], const double b[3],
                     const double off[3], std::vector<Dimension> dimsBefore) {
    {
        std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
        std::vector<Dimension>& dims = shared.dimensions.items;
        // Returns before the revision is raised and the step is pushed, so a bad index leaves no
        // trace.
        if (index < 0 || static_cast<size_t>(index) >= dims.size()) return;
        Dimension& d = dims[static_cast<size_t>(index)];
        copyDrawPoint(d.a, a);
        copyDrawPoint(d.b, b);
        copyDrawPoint(d.off, off);
    }
    shared.dimensions.revision.fetch_add(1);
    pushDimensionsUndo(u, shared, std::move(dimsBefore));
}

int32_t ensureLayer(VrShared& shared, const std::string& name, const uint8_t rgba[4]) {
    const std::string stored = storedLayerName(name);
    int32_t index;
    {
        std::lock_guard<RankedMutex> g(shared.layers.mutex);
        std::vector<Layer>& layers = shared.layers.items;
        for (size_t i = 0; i < layers.size(); ++i) {
            // An existing layer keeps its own colour; rgba applies to a newly appended one. This
            // return also skips the revision, as nothing changed.
            if (fixedText(layers[i].name) == stored) return static_cast<int32_t>(i);
        }
        Layer l;
        copyUtf8Field(l.name, sizeof l.name, stored);
        std::memcpy(l.rgba, rgba, 4);
        l.visible = 1;
        l.locked = 0;
        l.collapsed = 0;
        layers.push_back(l);
        index = static_cast<int32_t>(layers.size() - 1);
    }
    shared.layers.revision.fetch_add(1);
    return index;
}

bool applyFaceOp(std::vector<Face>& faces, std::vector<int32_t>& selection, const FaceOpParams& p) {
    std::vector<int32_t> valid;
    for (int32_t i : selection) {
        if (i >= 0 && static_cast<size_t>(i) < faces.size()) valid.push_back(i);
    }
    if (valid.empty()) return false;
    if (p.op == 0) {
        // Erasing from the highest index down keeps the remaining indices valid, and unique stops
        // a repeated one from erasing a neighbour. For {1, 3, 1} the order is 3, then 1; the other
        // way round, face 3 would have moved to 2 before its turn.
        std::sort(valid.begin(), valid.end(), std::greater<int32_t>());
        valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
        for (int32_t i : valid) faces.erase(faces.begin() + i);
        selection.clear();
        return true;
    }
    // An unknown op or a missing layer name changes nothing. Op 1 needs no sorting, since writing
    // the same face twice gives the same result; the fourth colour byte stays as it was.
    if (p.op != 1 || !p.layerName) return false;
    for (int32_t i : valid) {
        Face& f = faces[static_cast<size_t>(i)];
        copyUtf8Field(f.layer, sizeof f.layer, p.layerName);
        f.rgba[0] = p.r;
        f.rgba[1] = p.g;
        f.rgba[2] = p.b;
    }
    return true;
}

void moveFacesToLayer(DrawingUndo& u, VrShared& shared, const DrawingSelection& sel) {
    if (sel.selectedFaces.empty()) return;
    ActiveLayerInfo layer = activeLayerInfo(shared);
    if (!layer.found) return;
    // Taken before the faces mutex is locked below and before the first change; if no face moves,
    // the copy is simply dropped.
    std::vector<Face> before = snapshotFaces(shared);
    size_t moved = 0;
    {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        // applyFaceOp wants a selection it may clear, while sel is const, so it works on a copy.
        std::vector<int32_t> selection = sel.selectedFaces;
        FaceOpParams p;
        p.op = 1;
        p.layerName = layer.name.c_str();
        p.r = layer.rgb[0];
        p.g = layer.rgb[1];
        p.b = layer.rgb[2];
        if (applyFaceOp(shared.faces.items, selection, p))
            moved = countSelectedInList(sel.selectedFaces, shared.faces.items.size());
    }
    if (moved == 0) return;
    shared.faces.revision.fetch_add(1);
    pushFacesUndo(u, shared, std::move(before));
    shared.setStatus("Moved " + std::to_string(moved) + " face(s) to layer " + layer.name);
}

void moveSurfacesToLayer(DrawingUndo& u, VrShared& shared, const DrawingSelection& sel) {
    if (sel.selectedSurfaces.empty()) return;
    ActiveLayerInfo layer = activeLayerInfo(shared);
    if (!layer.found) return;
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    size_t moved = 0;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        std::vector<Surface3D>& list = shared.surfaces.items;
        for (int32_t i : sel.selectedSurfaces) {
            if (i < 0 || static_cast<size_t>(i) >= list.size()) continue;
            Surface3D& s = list[static_cast<size_t>(i)];
            copyUtf8Field(s.layer, sizeof s.layer, layer.name);
            // Three bytes only, so the surface keeps its alpha.
            std::memcpy(s.rgba, layer.rgb, 3);
            ++moved;
        }
    }
    // With no valid index there is no revision, undo step or status line. Otherwise the revision
    // is raised after the lock is released and before the step is pushed.
    if (moved == 0) return;
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(u, shared, std::move(before));
    shared.setStatus("Moved " + std::to_string(moved) + " 3D surface(s) to layer " + layer.name);
}

}  // namespace tolm
