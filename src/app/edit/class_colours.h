// Classes of a cloud's points: the LAS palette and names, colouring by class with a mix
// toward the scanned colours (16.16 fixed point, so tens of millions of points recolour
// interactively), assigning a class to the selection, hiding whole classes and the list the
// VR class menu offers. The class-hidden points belong to one cloud (by id) and go back into
// that cloud before another becomes current.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm {

class VrShared;
struct ClassEdits;

struct ClassState {
    bool coloursOn = false;
    bool savedIntensity = false;
    bool paletteMade = false;
    uint8_t palette[256][3] = {};
    std::vector<uint8_t> savedColours;  // scanned r, g, b per point while class colours show
    std::vector<int> histogram;
    bool histogramValid = false;
    float mix = 1.0f;
    uint8_t hidden[256] = {};
    uint8_t listed[256] = {};
    std::vector<uint32_t> hiddenIdx;  // ascending
    std::vector<float> hiddenPos;     // x, y, z per index
    uint64_t hiddenCloud = 0;         // the cloud the hidden points belong to
    bool classificationChanged = false;
};

// The panel's label of a class ("Reserved" from 19 up).
const char* className(int c);
void initClassPalette(ClassState& s, bool force = false);
int classMixFixed(const ClassState& s);
// s + (((p - s) k + 32768) >> 16), low 8 bits.
inline uint8_t blendClassChannel(uint8_t s, uint8_t p, int k) {
    return uint8_t(int(s) + ((int32_t((int(p) - int(s)) * k) + 32768) >> 16));
}

// Blends every point toward its class colour (saving the scanned colours once). False when the
// cloud has no class per point.
bool showClassColours(ClassState& s, LoadedOctree& cloud);
// Switches class colouring; intensity is the shared "intensityColor" setting. True when the
// colours changed (the caller refreshes the GPU copy).
bool setClassColours(ClassState& s, LoadedOctree& cloud, bool on, std::atomic<bool>& intensity);
void recolourPointByClass(const ClassState& s, size_t i, uint8_t c, OctreePoint& p, int k);

// Gives the selected points class c and clears the selection; points of a hidden class are
// hidden at once. With edits, as one batch of their undo stack, with the folder records given
// (a job's selection on a reduced view). Returns the number assigned (0: nothing changed).
size_t classifySelected(ClassState& s, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId, unsigned c,
                        ClassEdits* edits = nullptr, const std::vector<uint64_t>* folder = nullptr);
// After classes of the listed points changed (an assignment, its undo or redo): their colours
// while class colours show, the counts and the class-hidden points.
void classesChanged(ClassState& s, LoadedOctree& cloud, uint64_t cloudId, const std::vector<uint32_t>& changed);

// Puts the class-hidden points back into their own cloud (nothing when cloudId is not theirs);
// the lists are emptied either way when forget is set (that cloud is gone).
void putBackClassHidden(ClassState& s, LoadedOctree* cloud, uint64_t cloudId, bool forget = false);
// Hides the points of hidden classes after putting the previous ones back.
void applyClassVisibility(ClassState& s, LoadedOctree& cloud, uint64_t cloudId);

// Counts the classes of a cloud (256 counts).
void countClasses(ClassState& s, const LoadedOctree& cloud);
// Offers at most 12 classes (present or listed, ascending) to the VR menu.
void publishClassList(ClassState& s, VrShared& shared, const LoadedOctree& cloud);

}  // namespace tolm
