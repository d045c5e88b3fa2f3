/*
 * Moves a drawing by a shift and appends it to the shared lists. joinProjectData shifts the data
 * in place, merges the layers by name, appends the drawn items and then merges the control points
 * by name. With an undo history it also copies the lists from lines to control points before and
 * after, and pushes them as one record at the end. The items are copied into the shared lists, so
 * the data stays filled but shifted, and joining it a second time would shift it twice.
 */
#include "project/project_join.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace tolm {

namespace {
// Takes the values as x, y, z triples. An incomplete triple at the end stays as it is: of seven
// values, 0 to 5 move and 6 does not.
void shiftTriples(std::vector<double>& v, const double shift[3]) {
    for (size_t i = 0; i + 3 <= v.size(); i += 3) {
        v[i] += shift[0];
        v[i + 1] += shift[1];
        v[i + 2] += shift[2];
    }
}

void shiftPoint(double p[3], const double shift[3]) {
    for (int i = 0; i < 3; ++i) p[i] += shift[i];
}

// Appends items under the block's mutex; before and after receive the list around the append.
template <class Block, class T>
void appendJoined(Block& block, std::vector<T>& items, std::vector<T>* before, std::vector<T>* after) {
    // Both copies are made inside the same edit as the append, so they differ by exactly the
    // joined items.
    block.edit([&](std::vector<T>& list) {
        if (before) *before = list;
        list.insert(list.end(), items.begin(), items.end());
        if (after) *after = list;
    });
}
}  // namespace

void shiftJoinData(ProjectJoinData& data, const double shift[3]) {
    if (shift[0] == 0 && shift[1] == 0 && shift[2] == 0) return;
    const glm::dvec3 d(shift[0], shift[1], shift[2]);
    for (LineSeg& l : data.lines) {
        shiftPoint(l.a, shift);
        shiftPoint(l.b, shift);
    }
    for (Face& f : data.faces) shiftTriples(f.v, shift);
    for (Surface3D& s : data.surfaces) {
        shiftTriples(s.vertices, shift);
        shiftTriples(s.baseVertices, shift);
        shiftTriples(s.edgePoints, shift);
        shiftTriples(s.breakLines, shift);  // a then b: two triples a segment
        shiftTriples(s.boundaryLines, shift);
        shiftTriples(s.unsnappedPositions, shift);
        // The point on the plane is a position and moves in full, while the contour base is a
        // height and takes only z: with a shift of (10, 20, 5) a base of 100 becomes 105.
        s.planePoint += d;
        s.contourBaseZ += shift[2];
    }
    for (Dimension& dim : data.dimensions) {
        shiftPoint(dim.a, shift);
        shiftPoint(dim.b, shift);
    }
    // Without a world position there is nothing to move, so the stored value is left alone.
    for (ControlPoint& c : data.controlPoints)
        if (c.hasWorld) c.world += d;
}

JoinCounts joinProjectData(VrShared& shared, ProjectJoinData& data, const double shift[3],
                           DrawingUndo* undo) {
    shiftJoinData(data, shift);
    JoinCounts counts;
    // These four kinds are appended in full, so their counts are simply the sizes read. Layers and
    // control points are counted as they are added.
    counts.lines = data.lines.size();
    counts.faces = data.faces.size();
    counts.surfaces = data.surfaces.size();
    counts.dimensions = data.dimensions.size();

    shared.layers.edit([&](std::vector<Layer>& layers) {
        for (const Layer& j : data.layers) {
            bool taken = false;
            // The comparison stops at the size of the name field, so a name that fills it without
            // a terminator is not read past its end. Layers just added are in this list too, so a
            // name repeated within the joined data is added once.
            for (const Layer& l : layers) taken = taken || std::strncmp(l.name, j.name, sizeof l.name) == 0;
            // The open drawing's layer wins: the joined one of the same name is skipped together
            // with its settings.
            if (taken) continue;
            layers.push_back(j);
            ++counts.layersAdded;
        }
    });

    UndoRecord r;
    r.kind = kUndoJoin;
    const bool record = undo != nullptr;
    appendJoined(shared.lines, data.lines, record ? &r.linesBefore : nullptr,
                 record ? &r.linesAfter : nullptr);
    appendJoined(shared.faces, data.faces, record ? &r.facesBefore : nullptr,
                 record ? &r.facesAfter : nullptr);
    appendJoined(shared.surfaces, data.surfaces, record ? &r.surfacesBefore : nullptr,
                 record ? &r.surfacesAfter : nullptr);
    appendJoined(shared.dimensions, data.dimensions, record ? &r.dimsBefore : nullptr,
                 record ? &r.dimsAfter : nullptr);

    shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
        if (record) r.controlPointsBefore = list;
        std::unordered_set<std::string> names;
        for (const ControlPoint& c : list) names.insert(c.name);
        for (const ControlPoint& c : data.controlPoints) {
            // insert reports false for a name already in the set, whether it came from the open
            // list or from an earlier joined point. If two joined points are named P1, the first
            // is kept.
            if (!names.insert(c.name).second) continue;
            list.push_back(c);
            ++counts.controlPointsAdded;
        }
        if (record) r.controlPointsAfter = list;
    });
    // Pushed after the last list has been edited, when the record holds both states of each list.
    if (record) pushUndo(*undo, std::move(r));
    return counts;
}

}  // namespace tolm
