// Class colours, assignment and visibility.
#include "edit/class_colours.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "edit/class_edits.h"
#include "edit/hide_stack.h"
#include "edit/parallel_for.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Paints points by class, gives the selection a class and hides whole classes, all on one
// ClassState the caller passes in. Colouring keeps the points' own colours in savedColours and
// blends from those, so switching off can restore them. An assignment ends in classesChanged,
// which recolours the touched points, drops the histogram and rebuilds the hidden set. That set
// holds the real positions of one cloud's points, named by hiddenCloud, and has to be put back
// before it is built again.
struct ClassEntry {
    const char* name;
    uint8_t r, g, b;
};

const ClassEntry kClasses[19] = {
    {"Never classified", 160, 160, 160},  {"Unassigned", 190, 190, 190},
    {"Ground", 150, 100, 55},             {"Low vegetation", 150, 200, 90},
    {"Medium vegetation", 90, 175, 70},   {"High vegetation", 35, 120, 45},
    {"Building", 220, 120, 70},           {"Low point (noise)", 235, 60, 200},
    {"Model key / reserved", 90, 200, 210}, {"Water", 55, 110, 230},
    {"Rail", 180, 160, 120},              {"Road surface", 90, 90, 100},
    {"Overlap", 210, 210, 120},           {"Wire - guard", 200, 120, 200},
    {"Wire - conductor", 120, 120, 220},  {"Transmission tower", 160, 100, 60},
    {"Wire connector", 200, 200, 60},     {"Bridge deck", 120, 200, 160},
    {"High noise", 230, 40, 40},
};

}  // namespace

const char* className(int c) { return c >= 0 && c < 19 ? kClasses[c].name : "Reserved"; }

// Greys all 256 entries first, so classes 19 to 255 have a colour too, then overwrites the first
// 19. Without force it runs once, so later changes to the palette survive further calls.
void initClassPalette(ClassState& s, bool force) {
    if (s.paletteMade && !force) return;
    for (auto& e : s.palette) e[0] = e[1] = e[2] = 150;
    for (int c = 0; c < 19; ++c) {
        s.palette[c][0] = kClasses[c].r;
        s.palette[c][1] = kClasses[c].g;
        s.palette[c][2] = kClasses[c].b;
    }
    s.paletteMade = true;
}

int classMixFixed(const ClassState& s) {
    float m = std::clamp(s.mix, 0.0f, 1.0f);
    // clamp hands a NaN back unchanged because its comparisons fail; the self-comparison catches
    // it and takes the full class colour.
    if (!(m == m)) m = 1.0f;
    // 65536 stands for 1.0. A mix of 0.25 gives 16384, and a channel going from 100 toward 200
    // becomes 100 + ((100 * 16384 + 32768) >> 16) = 125.
    return int(std::lround(m * 65536.0f));
}

bool showClassColours(ClassState& s, LoadedOctree& cloud) {
    const size_t n = cloud.points.size();
    if (cloud.classes.size() != n) return false;
    initClassPalette(s);
    // The size tells whether a copy exists. On a repeated call, say after the mix changed, the
    // points already carry blended colours, and copying those would lose the originals.
    if (s.savedColours.size() != 3 * n) {
        s.savedColours.resize(3 * n);
        for (size_t i = 0; i < n; ++i) {
            s.savedColours[3 * i] = cloud.points[i].r;
            s.savedColours[3 * i + 1] = cloud.points[i].g;
            s.savedColours[3 * i + 2] = cloud.points[i].b;
        }
    }
    const int k = classMixFixed(s);
    OctreePoint* pts = cloud.points.data();
    const uint8_t* cls = cloud.classes.data();
    const uint8_t* saved = s.savedColours.data();
    // Each range writes only its own points and just reads the palette and the saved colours, so
    // the workers need no lock.
    parallelFor(n, workerCountFor(n), [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const uint8_t* p = s.palette[cls[i]];
            pts[i].r = blendClassChannel(saved[3 * i], p[0], k);
            pts[i].g = blendClassChannel(saved[3 * i + 1], p[1], k);
            pts[i].b = blendClassChannel(saved[3 * i + 2], p[2], k);
        }
    });
    return true;
}

bool setClassColours(ClassState& s, LoadedOctree& cloud, bool on, std::atomic<bool>& intensity) {
    // Also protects savedIntensity: a second switch on would otherwise save the false stored by
    // the first.
    if (on == s.coloursOn) return false;
    const size_t n = cloud.points.size();
    if (!on) {
        s.coloursOn = false;
        if (n > 0 && s.savedColours.size() == 3 * n)
            for (size_t i = 0; i < n; ++i) {
                cloud.points[i].r = s.savedColours[3 * i];
                cloud.points[i].g = s.savedColours[3 * i + 1];
                cloud.points[i].b = s.savedColours[3 * i + 2];
            }
        s.savedColours.clear();
        intensity.store(s.savedIntensity);
        return true;
    }
    // Checked before any state changes, so a refused cloud leaves coloursOn and the intensity
    // setting as they were.
    if (cloud.classes.size() != n) return false;
    s.coloursOn = true;
    s.savedIntensity = intensity.load();
    intensity.store(false);
    return showClassColours(s, cloud);
}

void recolourPointByClass(const ClassState& s, size_t i, uint8_t c, OctreePoint& p, int k) {
    const uint8_t* pal = s.palette[c];
    // The saved bytes of point i end at 3 * i + 3. Without them there is nothing to blend from, so
    // the plain palette colour is written and k is ignored.
    if (s.savedColours.size() >= 3 * i + 3) {
        p.r = blendClassChannel(s.savedColours[3 * i], pal[0], k);
        p.g = blendClassChannel(s.savedColours[3 * i + 1], pal[1], k);
        p.b = blendClassChannel(s.savedColours[3 * i + 2], pal[2], k);
    } else {
        p.r = pal[0], p.g = pal[1], p.b = pal[2];
    }
}

void classesChanged(ClassState& s, LoadedOctree& cloud, uint64_t cloudId, const std::vector<uint32_t>& changed) {
    initClassPalette(s);
    if (s.coloursOn) {
        const int k = classMixFixed(s);
        for (uint32_t i : changed)
            if (i < cloud.points.size() && i < cloud.classes.size())
                recolourPointByClass(s, i, cloud.classes[i], cloud.points[i], k);
    }
    s.classificationChanged = true;
    s.histogramValid = false;
    // Needed with colours off as well: a changed point may have entered or left a hidden class.
    applyClassVisibility(s, cloud, cloudId);
}

size_t classifySelected(ClassState& s, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId, unsigned c,
                        ClassEdits* edits, const std::vector<uint64_t>* folder) {
    const size_t n = cloud.points.size();
    // Values above 255 are refused here because the casts below would wrap them; 256 would become
    // class 0.
    if (c > 255 || cloud.classes.size() != n) return 0;
    std::vector<uint32_t> chosen;
    {
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        const std::vector<uint8_t>& flags = shared.pointFlags.items;
        const size_t m = std::min(n, flags.size());
        for (size_t i = 0; i < m; ++i)
            if (flags[i]) chosen.push_back(uint32_t(i));
    }
    size_t count = chosen.size();
    if (edits) {
        // The count includes folder records, so it can be above zero with no held point chosen;
        // the selection is then still cleared.
        count = giveClass(*edits, cloud.classes, chosen, folder, uint8_t(c));
    } else {
        for (uint32_t i : chosen) cloud.classes[i] = uint8_t(c);
    }
    if (count == 0) return 0;
    classesChanged(s, cloud, cloudId, chosen);
    {
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        std::fill(shared.pointFlags.items.begin(), shared.pointFlags.items.end(), uint8_t{0});
        shared.selectedPointCount.store(0);
    }
    shared.pointFlags.revision.fetch_add(1);
    return count;
}

void putBackClassHidden(ClassState& s, LoadedOctree* cloud, uint64_t cloudId, bool forget) {
    if (cloud && cloudId == s.hiddenCloud) {
        const size_t n = cloud->points.size();
        // Takes only indices that have a full x, y, z.
        const size_t entries = std::min(s.hiddenIdx.size(), s.hiddenPos.size() / 3);
        for (size_t k = 0; k < entries; ++k) {
            uint32_t i = s.hiddenIdx[k];
            if (i >= n) continue;
            cloud->points[i].x = s.hiddenPos[3 * k];
            cloud->points[i].y = s.hiddenPos[3 * k + 1];
            cloud->points[i].z = s.hiddenPos[3 * k + 2];
        }
    } else if (!forget) {
        return;  // another cloud's points: keep them until their own cloud comes back
    }
    // Reached after a restore, or with forget set, where the positions are dropped without being
    // written anywhere.
    s.hiddenIdx.clear();
    s.hiddenPos.clear();
    s.hiddenCloud = 0;
}

void applyClassVisibility(ClassState& s, LoadedOctree& cloud, uint64_t cloudId) {
    // Starting from real positions lets points of a class shown again reappear, and empties the
    // lists for the loop below.
    putBackClassHidden(s, &cloud, cloudId);
    if (!s.hiddenIdx.empty()) return;  // held for another cloud
    const size_t n = cloud.points.size();
    if (cloud.classes.size() != n) return;
    bool any = false;
    for (uint8_t h : s.hidden) any |= h != 0;
    if (!any) return;
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        OctreePoint& p = cloud.points[i];
        // A point already hidden here was hidden by something other than its class. Listing it
        // would save its present position and later write that over any restore made in between.
        if (pointHidden(p) || !s.hidden[cloud.classes[i]]) continue;
        s.hiddenIdx.push_back(i);
        // The position must be saved before hidePoint changes the point.
        s.hiddenPos.insert(s.hiddenPos.end(), {p.x, p.y, p.z});
        hidePoint(p);
    }
    s.hiddenCloud = s.hiddenIdx.empty() ? 0 : cloudId;
}

void countClasses(ClassState& s, const LoadedOctree& cloud) {
    s.histogram.assign(256, 0);
    for (uint8_t c : cloud.classes) ++s.histogram[c];
    s.histogramValid = true;
}

void publishClassList(ClassState& s, VrShared& shared, const LoadedOctree& cloud) {
    const size_t n = cloud.points.size();
    if (!(n > 0 && cloud.classes.size() == n)) return;
    if (!s.histogramValid || s.histogram.size() != 256) countClasses(s, cloud);
    initClassPalette(s);
    std::vector<int32_t> list;
    // Walks up from class 0, so with more than 12 candidates the highest ones are left out.
    for (int c = 0; c < 256 && list.size() < 12; ++c)
        if (s.histogram[size_t(c)] != 0 || s.listed[c]) list.push_back(c);
    // Colours first: a reader that sees the new list finds its colours already there.
    std::vector<uint32_t> colours;
    for (int32_t c : list) {
        const uint8_t* p = s.palette[c];
        // Packed as 0xRRGGBB: Ground, 150, 100, 55, becomes 0x966437.
        colours.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    if (shared.classColours.copy() != colours) shared.classColours.replace(std::move(colours));
    shared.classes.edit([&](std::vector<int32_t>& items) {
        if (items != list) items = list;
    });
}

}  // namespace tolm
