/*
 * Exercises the editing of layers and saved section planes through free functions that work on a
 * layer list or a VrShared store. Lines and faces refer to their layer by name and clouds by
 * index, so the layer tests follow both kinds of reference through renames and deletions. The
 * section tests fill the shared slab values first, because a new saved plane takes its thickness
 * from them, then step or arm slabs and read the store back. In the last test the steps build on
 * each other: each relies on the planes and the active index left by the one before.
 */
#include <gtest/gtest.h>

#include "drawing/layer_edits.h"
#include "drawing/drawing_aids.h"
#include "drawing/saved_planes.h"
#include "draw_view_fixture.h"

using draw_test::line;

namespace {

// Deletes saved plane i; true when the last slab went with it.
bool leErase(tolm::VrShared& s, int i) {
    bool dropped = false;
    tolm::deleteSavedPlane(s, i, &dropped);
    return dropped;
}

std::vector<tolm::Layer> leLayers(std::vector<const char*> names) {
    std::vector<tolm::Layer> out;
    for (const char* n : names) {
        tolm::Layer l;
        tolm::setFixedText(l.name, n);
        out.push_back(l);
    }
    return out;
}

}  // namespace

TEST(LayerEdits, NamesAndDeletion) {
    // Free numbers below the existing ones are not reused: with Layer 2 and Layer 3 present the
    // answer is Layer 4, although Layer 1 is free.
    EXPECT_EQ(tolm::nextFreeLayerName(leLayers({"0"})), "Layer 1");
    EXPECT_EQ(tolm::nextFreeLayerName(leLayers({"0", "a", "Layer 3"})), "Layer 4");
    EXPECT_EQ(tolm::nextFreeLayerName(leLayers({"Layer 2", "Layer 3"})), "Layer 4");

    struct Case {
        const char* what;
        int layers, erase, active;
        bool ok;
        // An active index above the erased one drops by one. When the active layer itself goes,
        // the index stays and now names the layer that moved up, or becomes 0 if the erased layer
        // was the last.
        int activeAfter;
        // A cloud on the erased layer falls back to layer 0 and clouds above it move down by one:
        // erasing layer 1 turns 0, 1, 2 into 0, 0, 1.
        std::vector<int> cloudsAfter;  // clouds start on layers 0, 1, 2 (as far as they exist)
    } cases[] = {
        {"only layer", 1, 0, 0, false, 0, {0, 1, 2}},
        {"first of two", 2, 0, 1, true, 0, {0, 0, 1}},
        {"after the active", 3, 2, 0, true, 0, {0, 1, 0}},
        {"before the active", 3, 0, 2, true, 1, {0, 0, 1}},
        {"the active last", 3, 2, 2, true, 0, {0, 1, 0}},
        {"the active middle", 3, 1, 1, true, 1, {0, 0, 1}},
        {"bad index", 3, 3, 1, false, 1, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        auto layers = leLayers(std::vector<const char*>{"0", "A", "B"});
        layers.resize(size_t(c.layers));
        int active = c.active;
        std::vector<int> clouds = {0, 1, 2};
        // The active index and the clouds are edited in place, so they are compared after refusals
        // too, where both must be unchanged.
        EXPECT_EQ(tolm::deleteLayer(layers, c.erase, active, clouds), c.ok) << c.what;
        EXPECT_EQ(active, c.activeAfter) << c.what;
        EXPECT_EQ(clouds, c.cloudsAfter) << c.what;
    }
}

TEST(LayerEdits, RenameCarriesTheDrawingAndRefusesTakenNames) {
    tolm::VrShared s;
    s.layers.replace(leLayers({"0", "Walls", "Doors"}));
    draw_test::setLines(s, {line({0, 0, 0}, {1, 0, 0}, "Walls"), line({0, 0, 0}, {0, 1, 0}, "Doors")});
    s.faces.edit([](auto& f) {
        tolm::Face face;
        tolm::setFixedText(face.layer, "Walls");
        f.push_back(face);
    });
    // Read before the rename, so that the later comparison shows the line store was marked as
    // changed.
    const uint64_t lineRev = s.lines.revision.load();
    std::string error;
    ASSERT_TRUE(tolm::renameLayer(s, 1, "Façades", &error));
    auto lines = s.lines.copy();
    EXPECT_EQ(tolm::fixedText(lines[0].layer), "Façades");
    EXPECT_EQ(tolm::fixedText(lines[1].layer), "Doors");
    EXPECT_EQ(tolm::fixedText(s.faces.copy()[0].layer), "Façades");
    EXPECT_GT(s.lines.revision.load(), lineRev);

    struct Refusal {
        int index;
        const char* name;
    } refusals[] = {{1, "Doors"}, {1, ""}, {7, "X"}, {-1, "X"}};
    for (const auto& r : refusals) {
        // Cleared each time, so a text found afterwards must come from this refusal.
        error.clear();
        EXPECT_FALSE(tolm::renameLayer(s, r.index, r.name, &error)) << r.name;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(tolm::fixedText(s.layers.copy()[1].name), "Façades");

    // A long name is cut between characters: 30 ASCII bytes and a two-byte letter leave 30.
    ASSERT_TRUE(tolm::renameLayer(s, 2, std::string(30, 'x') + "é", &error));
    EXPECT_EQ(tolm::fixedText(s.layers.copy()[2].name), std::string(30, 'x'));
    // The line's copy of the name must be cut exactly like the layer's own, or the two would no
    // longer match.
    EXPECT_EQ(tolm::fixedText(s.lines.copy()[1].layer), std::string(30, 'x'));
}

TEST(SectionSteps, StepsAndClamps) {
    struct Case {
        const char* what;
        bool on, relPlane;
        std::vector<uint8_t> slabs;  // per saved plane
        int active, direction;
        // The step is multiplied by the direction and added to the start: 0.05 - 0.1 = -0.05 is
        // clamped to 0, and 1.95 + 0.1 = 2.05 to the top of 2.
        float start, step;
        const char* status;
        float after;  // the moved value
        // Indices start at 0 but the status text counts from 1. With slabs {0, 1, 1} and plane 0
        // active, the step moves index 1, reported as Plane 2.
        int moved;    // the plane moved, -1 the shared value
    } cases[] = {
        {"off", false, true, {}, -1, 1, 0, 0.1f, "Section slab is off (Section panel > Section slab).", 0, -1},
        {"axis clamps at 0", true, false, {}, -1, -1, 0.05f, 0.1f, "Section slab: 0.000 m up the Z axis", 0, -1},
        {"axis clamps at the top", true, false, {}, -1, 1, 1.95f, 0.1f, "Section slab: 2.000 m up the Z axis", 2, -1},
        {"no plane: the work-plane offset", true, true, {}, -1, 1, 49.95f, 0.1f,
         "Section slab: +50.000 m along the work plane's normal", 50, -1},
        {"active plane's slab off: the first casting", true, true, {0, 1, 1}, 0, 1, 0, 0.25f,
         "Section slab on Plane 2: +0.250 m along its normal", 0.25f, 1},
        {"active plane casts", true, true, {0, 1, 1}, 2, -1, 0, 0.25f,
         "Section slab on Plane 3: -0.250 m along its normal", -0.25f, 2},
    };
    for (const auto& c : cases) {
        tolm::VrShared s;
        s.sectionEnabled.store(c.on);
        s.sectionRelPlane.store(c.relPlane);
        s.sectionStep.store(c.step);
        s.sectionPosM.store(c.start);
        s.sectionPlaneOffset.store(c.start);
        for (size_t i = 0; i < c.slabs.size(); ++i) tolm::appendSavedPlane(s, {0, 0, 1}, {}, 0);
        s.savedPlanes.edit([&](auto& p) {
            for (size_t i = 0; i < p.size(); ++i) p[i].slabOn = c.slabs[i];
        });
        s.activeSavedPlane.store(c.active);
        // The 2.0 limits the position along the axis only; the offset along the work plane's
        // normal may go on to 50.
        EXPECT_EQ(tolm::stepSectionSlab(s, c.direction, 2.0f), c.status) << c.what;
        const float value = c.moved >= 0 ? s.savedPlanes.copy()[size_t(c.moved)].slabOffset
                            : c.relPlane    ? s.sectionPlaneOffset.load()
                                            : s.sectionPosM.load();
        if (c.on) { EXPECT_FLOAT_EQ(value, c.after) << c.what; }
    }
    // Without bounds the range is 100. With them it is the extent along the axis, 4 - 0 on Y, and
    // the flat extent of 0 on Z is raised to 0.01.
    EXPECT_FLOAT_EQ(tolm::sectionAxisRange(false, {}, {}, 2), 100.0f);
    EXPECT_FLOAT_EQ(tolm::sectionAxisRange(true, {0, 0, 0}, {3, 4, 0}, 2), 0.01f);
    EXPECT_FLOAT_EQ(tolm::sectionAxisRange(true, {0, 0, 0}, {3, 4, 0}, 1), 4.0f);
}

TEST(SectionSteps, SavedPlanesAndTheirSlabs) {
    tolm::VrShared s;
    s.sectionThickness.store(0.4f);
    s.sectionPlaneOffset.store(1.5f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tolm::appendSavedPlane(s, {0, 0, 1}, {}, 0), i);
    auto planes = s.savedPlanes.copy();
    EXPECT_EQ(tolm::fixedText(planes[2].name), "Plane 3");
    // The thickness was stored before the planes were appended, and each plane carries its own
    // copy from then on.
    EXPECT_FLOAT_EQ(planes[2].slabThick, 0.4f);
    // Switching the slab on arms the active plane only when none casts one yet.
    s.activeSavedPlane.store(1);
    tolm::armActivePlaneSlab(s, true);
    planes = s.savedPlanes.copy();
    EXPECT_TRUE(planes[1].slabOn);
    EXPECT_FLOAT_EQ(planes[1].slabOffset, 1.5f);
    s.activeSavedPlane.store(2);
    tolm::armActivePlaneSlab(s, true);
    EXPECT_FALSE(s.savedPlanes.copy()[2].slabOn);
    // Erasing before the active plane keeps it active; erasing it leaves none.
    EXPECT_FALSE(leErase(s, 0));
    // Plane 2 was active and has moved to index 1, so the index changes while the plane stays the
    // same.
    EXPECT_EQ(s.activeSavedPlane.load(), 1);
    EXPECT_TRUE(leErase(s, 0));  // the last slab goes
    EXPECT_EQ(s.activeSavedPlane.load(), 0);
    EXPECT_FALSE(leErase(s, 0));
    EXPECT_EQ(s.activeSavedPlane.load(), -1);
    EXPECT_FALSE(leErase(s, 0));  // nothing left
    // Names: locked planes keep theirs; long names are cut between characters.
    tolm::appendSavedPlane(s, {0, 0, 1}, {}, 0);
    // The name is 48 bytes long in UTF-8. Cutting it still counts as success, unlike renaming a
    // locked plane.
    EXPECT_TRUE(tolm::renameSavedPlane(s, 0, std::string(46, 'p') + "ü"));
    EXPECT_EQ(tolm::fixedText(s.savedPlanes.copy()[0].name), std::string(46, 'p'));
    s.savedPlanes.edit([](auto& p) { p[0].locked = 1; });
    EXPECT_FALSE(tolm::renameSavedPlane(s, 0, "Floor"));
}
