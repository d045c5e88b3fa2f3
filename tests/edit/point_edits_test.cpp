#include <gtest/gtest.h>

#include <iterator>
#include <numeric>

#include "edit/point_edits.h"
#include "edit_fixtures.h"

using namespace edit_test;

namespace {

// 10 x 10 points on the ground, 1 m apart, seen from above in a 200 x 200 view over
// [-10, 10]^2 (10 pixels a metre).
struct Scene {
    std::vector<tolm::OctreePoint> pts;
    std::vector<tolm::OctreePoint> original;
    tolm::PointEdits e;
    glm::mat4 M = topOrtho(10.0f);
    Scene() {
        addGrid(pts, 0, 0, 10, 10, 1.0f, 0.0f);
        original = pts;
    }
    // Screen box of world x, y ranges (inclusive) as an outline.
    std::vector<glm::vec2> box(float x0, float x1, float y0, float y1) const {
        auto px = [&](float x, float y) {
            glm::vec4 c = M * glm::vec4(x, y, 0, 1);
            return glm::vec2((c.x / c.w * 0.5f + 0.5f) * 200, (c.y / c.w * 0.5f + 0.5f) * 200);
        };
        glm::vec2 a = px(x0 - 0.5f, y0 - 0.5f), b = px(x1 + 0.5f, y1 + 0.5f);
        return {a, {b.x, a.y}, b, {a.x, b.y}};
    }
    size_t crop(float x0, float x1, float y0, float y1, bool inside) {
        return tolm::cropByOutline(e, pts, M, 200, 200, box(x0, x1, y0, y1), inside, glm::dmat4(1.0));
    }
    size_t visible() const {
        size_t n = 0;
        for (auto& p : pts) n += !hidden(p);
        return n;
    }
    bool sameAsOriginal() const {
        for (size_t i = 0; i < pts.size(); ++i)
            if (hidden(pts[i]) || pts[i].x != original[i].x || pts[i].y != original[i].y) return false;
        return true;
    }
};

}  // namespace

TEST(PointEdits, CropUndoRedoUnhideSequences) {
    // Each step: an operation and the visible count, crop batches and crop redo batches after it.
    enum Op { CropIn, CropOut, Undo, Redo, Unhide };
    struct Step {
        Op op;
        size_t visible, batches, redo;
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    } sequences[] = {
        {"hide inside then undo and redo", {{CropIn, 84, 1, 0}, {Undo, 100, 0, 1}, {Redo, 84, 1, 0}, {Undo, 100, 0, 1}}},
        {"keep inside", {{CropOut, 16, 1, 0}, {CropIn, 7, 2, 0}, {Undo, 16, 1, 1}, {Undo, 100, 0, 2}, {Redo, 16, 1, 1}}},
        {"new crop empties redo", {{CropIn, 84, 1, 0}, {Undo, 100, 0, 1}, {CropOut, 16, 1, 0}, {Redo, 16, 1, 0}}},
        {"unhide all then redo oldest first",
         {{CropIn, 84, 1, 0}, {CropOut, 7, 2, 0}, {Unhide, 100, 0, 2}, {Redo, 84, 1, 1}, {Redo, 7, 2, 0}, {Undo, 84, 1, 1}}},
        {"empty stacks do nothing", {{Undo, 100, 0, 0}, {Redo, 100, 0, 0}, {Unhide, 100, 0, 0}}},
    };
    for (const Sequence& s : sequences) {
        Scene sc;
        for (size_t k = 0; k < s.steps.size(); ++k) {
            const Step& st = s.steps[k];
            switch (st.op) {
                case CropIn: sc.crop(2, 5, 2, 5, true); break;    // 4 x 4 hidden
                case CropOut: sc.crop(3, 6, 3, 6, false); break;  // keep 4 x 4
                case Undo: tolm::undoCrop(sc.e, sc.pts); break;
                case Redo: tolm::redoCrop(sc.e, sc.pts); break;
                case Unhide: tolm::clearCrops(sc.e, sc.pts); break;
            }
            EXPECT_EQ(sc.visible(), st.visible) << s.name << " step " << k;
            EXPECT_EQ(sc.e.crop.batches.size(), st.batches) << s.name << " step " << k;
            EXPECT_EQ(sc.e.cropRedo.batches.size(), st.redo) << s.name << " step " << k;
            EXPECT_TRUE(sc.e.cropHistoryConsistent()) << s.name << " step " << k;
            EXPECT_EQ(sc.e.crop.idx.size() + sc.visible(), sc.pts.size() - sc.e.del.idx.size()) << s.name;
        }
        while (!sc.e.crop.batches.empty()) tolm::undoCrop(sc.e, sc.pts);
        EXPECT_TRUE(sc.sameAsOriginal()) << s.name;
    }
}

TEST(PointEdits, CropPreconditionsAndBehindTheCamera) {
    Scene sc;
    auto two = sc.box(0, 1, 0, 1);
    two.resize(2);
    EXPECT_EQ(tolm::cropByOutline(sc.e, sc.pts, sc.M, 200, 200, two, true, glm::dmat4(1.0)), 0u);
    EXPECT_EQ(tolm::cropByOutline(sc.e, sc.pts, sc.M, 0, 200, sc.box(0, 1, 0, 1), true, glm::dmat4(1.0)), 0u);
    // A crop that hides nothing leaves no record and keeps the redo side.
    sc.crop(0, 0, 0, 0, true);
    tolm::undoCrop(sc.e, sc.pts);
    EXPECT_EQ(sc.crop(50, 60, 50, 60, true), 0u);
    EXPECT_EQ(sc.e.cropRedo.batches.size(), 1u);
    EXPECT_TRUE(sc.e.cropRecords.empty());
    // Perspective camera at the grid, a point behind it: hidden by "keep inside", kept by "Inside".
    std::vector<tolm::OctreePoint> pts = {pt(0, 0, 0), pt(0, -20, 0)};
    glm::mat4 M = perspectiveAt({0, -10, 0}, {0, 0, 0});
    std::vector<glm::vec2> all = {{0, 0}, {200, 0}, {200, 200}, {0, 200}};
    tolm::PointEdits e;
    EXPECT_EQ(tolm::cropByOutline(e, pts, M, 200, 200, all, false, glm::dmat4(1.0)), 1u);
    EXPECT_TRUE(hidden(pts[1]));
    tolm::undoCrop(e, pts);
    EXPECT_EQ(tolm::cropByOutline(e, pts, M, 200, 200, all, true, glm::dmat4(1.0)), 1u);
    EXPECT_TRUE(hidden(pts[0]) && !hidden(pts[1]));
}

TEST(PointEdits, RedoSkipsPointsDeletedMeanwhile) {
    Scene sc;
    sc.crop(0, 1, 0, 0, true);  // points 0 and 1
    tolm::undoCrop(sc.e, sc.pts);
    std::vector<uint8_t> flags(sc.pts.size(), 0);
    flags[0] = 1;
    EXPECT_EQ(tolm::deleteFlagged(sc.e, sc.pts, flags), 1u);
    EXPECT_EQ(tolm::redoCrop(sc.e, sc.pts), 1u);
    EXPECT_EQ(sc.e.crop.batches.back(), 1u);
    EXPECT_EQ(sc.e.cropRecords.size(), 1u);
    // All of a redo batch deleted: the batch and its record are dropped.
    tolm::undoCrop(sc.e, sc.pts);
    flags.assign(sc.pts.size(), 0);
    flags[1] = 1;
    tolm::deleteFlagged(sc.e, sc.pts, flags);
    EXPECT_EQ(tolm::redoCrop(sc.e, sc.pts), 0u);
    EXPECT_TRUE(sc.e.cropRedo.batches.empty() && sc.e.cropRedoRecords.empty() && sc.e.cropRecords.empty());
    EXPECT_TRUE(sc.e.cropHistoryConsistent());
}

TEST(PointEdits, ReplayedCropsStayInStepWithRecords) {
    Scene sc;
    sc.crop(2, 5, 2, 5, true);
    sc.crop(7, 8, 7, 8, true);
    std::vector<tolm::Crop> saved = sc.e.cropRecords;
    // A crop that hides nothing on the reloaded points still gets its batch of 0.
    tolm::Crop empty = saved[0];
    for (float& f : empty.outline) f = f * 0.01f + 150;
    saved.insert(saved.begin() + 1, empty);
    Scene again;
    tolm::replayCrops(again.e, again.pts, saved, glm::dmat4(1.0));
    EXPECT_EQ(again.visible(), 80u);
    EXPECT_EQ(again.e.crop.batches, (std::vector<uint64_t>{16, 0, 4}));
    EXPECT_EQ(again.e.cropRecords.size(), 3u);
    EXPECT_TRUE(again.e.cropHistoryConsistent());
    // Unhide all drops the empty batch with its record.
    tolm::clearCrops(again.e, again.pts);
    EXPECT_EQ(again.e.cropRedo.batches.size(), 2u);
    EXPECT_EQ(again.e.cropRedoRecords.size(), 2u);
    EXPECT_TRUE(again.sameAsOriginal());
    // A cloud moved by +10 m in x before the reload: the file-to-current matrix keeps the crop on
    // the same points.
    Scene moved;
    for (auto& p : moved.pts) p.x += 10;
    glm::dmat4 fileToCurrent = glm::translate(glm::dmat4(1.0), glm::dvec3(10, 0, 0));
    tolm::replayCrops(moved.e, moved.pts, sc.e.cropRecords, fileToCurrent);
    for (size_t i = 0; i < moved.pts.size(); ++i) EXPECT_EQ(hidden(moved.pts[i]), hidden(sc.pts[i])) << i;
}

TEST(PointEdits, DeleteUndoRedoAndIndices) {
    Scene sc;
    std::vector<uint8_t> flags(50, 0);  // shorter than the cloud
    flags[3] = flags[40] = 1;
    std::vector<uint8_t> tooLong = flags;
    EXPECT_EQ(tolm::deleteFlagged(sc.e, sc.pts, flags), 2u);
    EXPECT_EQ(std::accumulate(flags.begin(), flags.end(), 0), 0);
    EXPECT_TRUE(sc.e.pointsEdited());
    EXPECT_EQ(tolm::deleteIndices(sc.e, sc.pts, {5, 5, 3, 1000, 7}), 2u);  // 5 once, 3 hidden, 1000 out
    EXPECT_EQ(sc.e.del.batches, (std::vector<uint64_t>{2, 2}));
    EXPECT_EQ(tolm::deleteIndices(sc.e, sc.pts, {3, 999}), 0u);
    EXPECT_EQ(sc.visible(), 96u);
    EXPECT_EQ(tolm::undoDelete(sc.e, sc.pts), 2u);
    EXPECT_EQ(sc.visible(), 98u);
    EXPECT_EQ(tolm::redoDelete(sc.e, sc.pts), 2u);
    EXPECT_EQ(sc.visible(), 96u);
    tolm::undoDelete(sc.e, sc.pts);
    tolm::undoDelete(sc.e, sc.pts);
    EXPECT_TRUE(sc.sameAsOriginal());
    // A new delete empties the delete redo stack.
    tooLong.assign(200, 1);
    EXPECT_EQ(tolm::deleteFlagged(sc.e, sc.pts, tooLong), 100u);
    EXPECT_TRUE(sc.e.deleteRedo.batches.empty());
}

// A delete whose undo a job wrote is the frame's delete of the same flags: the same stack, the
// same points, the same undo and redo, on an empty stack, after an earlier batch, with folder
// records taken beside.
TEST(PointEdits, APreparedDeleteIsTheFlaggedDelete) {
    tolm::FolderTake folder;
    folder.places = {3, 7};
    folder.pos = {1, 2, 3, 4, 5, 6};
    const struct {
        const char* name;
        bool earlier;
        bool withFolder;
    } rows[] = {{"empty stack", false, false}, {"after a batch", true, false}, {"with folder records", true, true}};
    for (const auto& r : rows) {
        Scene own, prep;
        if (r.earlier)
            for (Scene* sc : {&own, &prep}) tolm::deleteIndices(sc->e, sc->pts, {2, 60});
        std::vector<uint8_t> flags(own.pts.size(), 0);
        std::vector<uint32_t> idx;
        std::vector<float> pos;
        for (uint32_t i = 0; i < own.pts.size(); i += 3)
            if (!tolm::pointHidden(prep.pts[i])) {
                flags[i] = 1;
                idx.push_back(i);
                pos.insert(pos.end(), {prep.pts[i].x, prep.pts[i].y, prep.pts[i].z});
            }
        std::vector<uint8_t> flags2 = flags;
        const tolm::FolderTake* f = r.withFolder ? &folder : nullptr;
        EXPECT_EQ(tolm::deleteFlagged(own.e, own.pts, flags, nullptr, f),
                  tolm::deletePrepared(prep.e, prep.pts, flags2, std::move(idx), std::move(pos), nullptr, f))
            << r.name;
        EXPECT_EQ(std::accumulate(flags2.begin(), flags2.end(), 0), 0) << r.name;
        EXPECT_EQ(own.e.del.idx, prep.e.del.idx) << r.name;
        EXPECT_EQ(own.e.del.pos, prep.e.del.pos) << r.name;
        EXPECT_EQ(own.e.del.batches, prep.e.del.batches) << r.name;
        EXPECT_EQ(own.e.del.folderBatches, prep.e.del.folderBatches) << r.name;
        EXPECT_EQ(own.e.del.folder.places, prep.e.del.folder.places) << r.name;
        EXPECT_EQ(own.visible(), prep.visible()) << r.name;
        tolm::undoDelete(prep.e, prep.pts);
        tolm::undoDelete(own.e, own.pts);
        EXPECT_EQ(own.visible(), prep.visible()) << r.name;
        tolm::redoDelete(prep.e, prep.pts);
        tolm::redoDelete(own.e, own.pts);
        EXPECT_EQ(own.visible(), prep.visible()) << r.name;
        while (tolm::undoDelete(prep.e, prep.pts) > 0) {
        }
        EXPECT_TRUE(prep.sameAsOriginal()) << r.name;
    }
}

// The cloud differs from its file exactly when the delete and resample histories stand away
// from where they were when it last matched the file.
TEST(PointEdits, EditedFollowsTheHistory) {
    enum Step { del, undo, redo, saved, resample, undoResample };
    const struct {
        std::vector<Step> steps;
        bool edited;
    } cases[] = {
        {{del}, true},
        {{del, del, undo, undo}, false},
        {{del, undo, redo}, true},
        {{resample, resample, undoResample, undoResample}, false},
        {{del, resample, undo, undoResample}, false},
        {{del, saved}, false},
        {{del, saved, undo}, true},  // the file no longer holds those points
        {{del, saved, undo, redo}, false},
        {{del, saved, undo, del}, true},  // the saved state left with the redo side
        {{resample, saved, undoResample, resample}, true},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        Scene sc;
        uint32_t next = 0;
        for (Step s : cases[c].steps) {
            if (s == del) tolm::deleteIndices(sc.e, sc.pts, {next++});
            if (s == undo) tolm::undoDelete(sc.e, sc.pts);
            if (s == redo) tolm::redoDelete(sc.e, sc.pts);
            if (s == saved) sc.e.markSaved();
            if (s == resample) sc.e.resampleDone();
            if (s == undoResample) sc.e.resampleUndone();
        }
        EXPECT_EQ(sc.e.pointsEdited() || sc.e.pointsResampled(), cases[c].edited) << "case " << c;
    }
}

TEST(PointEdits, MovedCloudUndoesToMovedPositions) {
    Scene sc;
    sc.crop(0, 0, 0, 0, true);
    std::vector<uint8_t> flags(sc.pts.size(), 0);
    flags[1] = 1;
    tolm::deleteFlagged(sc.e, sc.pts, flags);
    // Move the cloud by +2 in z: visible points and saved positions alike.
    glm::dmat4 m = glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, 2));
    float rows[12];
    tolm::affineRows(m, rows);
    for (auto& p : sc.pts)
        if (!hidden(p)) p.z += 2;
    tolm::transformEditPositions(sc.e, rows);
    tolm::undoCrop(sc.e, sc.pts);
    tolm::undoDelete(sc.e, sc.pts);
    for (auto& p : sc.pts) EXPECT_FLOAT_EQ(p.z, 2.0f);
}

TEST(PointEdits, SwitchingCloudsKeepsEachHistory) {
    Scene a, b;
    tolm::EditStash stash;
    tolm::PointEdits view;  // the active cloud's edits live here
    view = std::move(a.e);
    tolm::cropByOutline(view, a.pts, a.M, 200, 200, a.box(0, 1, 0, 1), true, glm::dmat4(1.0));
    std::vector<uint8_t> flags(a.pts.size(), 0);
    flags[50] = 1;
    tolm::deleteFlagged(view, a.pts, flags);
    tolm::undoDelete(view, a.pts);
    const uint64_t rev = view.cropRevision;
    tolm::stashEdits(view, stash, 1);  // A -> B
    EXPECT_TRUE(view.crop.empty() && view.cropRecords.empty() && !view.pointsEdited());
    tolm::restoreEdits(view, stash, 2);
    EXPECT_TRUE(view.crop.empty());
    EXPECT_EQ(stash.count(2), 0u);
    tolm::cropByOutline(view, b.pts, b.M, 200, 200, b.box(5, 9, 5, 9), true, glm::dmat4(1.0));
    tolm::stashEdits(view, stash, 2);  // B -> A
    tolm::restoreEdits(view, stash, 1);
    EXPECT_EQ(view.crop.batches, (std::vector<uint64_t>{4}));
    EXPECT_EQ(view.deleteRedo.batches, (std::vector<uint64_t>{1}));
    EXPECT_EQ(view.cropRecords.size(), 1u);
    EXPECT_FALSE(view.pointsEdited());  // its one delete was undone
    EXPECT_GT(view.cropRevision, rev);
    EXPECT_EQ(stash.count(1), 0u);
    EXPECT_EQ(stash.at(2).crop.batches, (std::vector<uint64_t>{25}));
    // Id 0 changes nothing.
    tolm::stashEdits(view, stash, 0);
    EXPECT_EQ(view.crop.batches.size(), 1u);
}

TEST(PointEdits, RestoreDeletedPointsOfAStashedCloud) {
    Scene sc;
    tolm::EditStash stash;
    tolm::PointEdits& e = stash[9];
    tolm::deleteIndices(e, sc.pts, {0, 1, 2});
    tolm::deleteIndices(e, sc.pts, {10, 11});
    tolm::deleteIndices(e, sc.pts, {20, 21, 22, 23});
    // Entry 5 (point 20) is put back by hand first: its entry is dropped but not counted.
    sc.pts[20] = sc.original[20];
    std::vector<uint32_t> back;
    size_t n = tolm::restoreDeletedPoints(stash, sc.pts, 9, {3, 4, 5, 1, 99}, &back);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(back, (std::vector<uint32_t>{1, 10, 11}));
    EXPECT_EQ(e.del.batches, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(e.del.idx, (std::vector<uint32_t>{0, 2, 21, 22, 23}));
    EXPECT_EQ(e.del.pos.size(), 15u);
    EXPECT_TRUE(e.pointsEdited());
    // Undo on that cloud later restores the newest remaining batch only.
    tolm::PointEdits view;
    tolm::restoreEdits(view, stash, 9);
    EXPECT_EQ(tolm::undoDelete(view, sc.pts), 3u);
    EXPECT_TRUE(hidden(sc.pts[0]) && !hidden(sc.pts[22]));
    EXPECT_EQ(tolm::restoreDeletedPoints(stash, sc.pts, 42, {0}), 0u);
}

namespace {

// Folder records of a reduced view, each at a position of its own.
tolm::FolderTake folderRecords(std::vector<uint64_t> places) {
    tolm::FolderTake t;
    for (uint64_t p : places) t.pos.insert(t.pos.end(), {float(p), 0.5f, 0.0f});
    t.places = std::move(places);
    return t;
}

std::vector<uint64_t> takenOf(const tolm::PointEdits& e) {
    const auto t = tolm::folderTakenOf(e);
    return t ? *t : std::vector<uint64_t>{};
}

}  // namespace

// The folder records a delete takes beside its points (those a reduced view does not hold) are
// part of its batch: undo puts them back with the points, redo takes them again, a batch of
// records alone is a step of its own, a record taken once is not taken twice, and a restore of
// some entries keeps the rest of each batch in step.
TEST(PointEdits, FolderRecordsGoAndComeBackWithTheirBatch) {
    Scene sc;
    const tolm::FolderTake first = folderRecords({300, 100, 200}), later = folderRecords({200, 400});
    EXPECT_EQ(tolm::deleteIndices(sc.e, sc.pts, {1, 2}, nullptr, &first), 5u);
    EXPECT_EQ(tolm::deleteIndices(sc.e, sc.pts, {3}), 1u);
    EXPECT_EQ(tolm::deleteIndices(sc.e, sc.pts, {}, nullptr, &later), 1u);  // 200 is taken already
    EXPECT_EQ(tolm::deleteIndices(sc.e, sc.pts, {3}, nullptr, &later), 0u);  // nothing new: no batch
    EXPECT_EQ(sc.e.del.batches, (std::vector<uint64_t>{2, 1, 0}));
    EXPECT_EQ(sc.e.del.folderBatches, (std::vector<uint64_t>{3, 0, 1}));
    EXPECT_EQ(takenOf(sc.e), (std::vector<uint64_t>{100, 200, 300, 400}));
    EXPECT_TRUE(sc.e.crop.folderBatches.empty());

    struct Step {
        bool undo;
        std::vector<uint64_t> taken;
        size_t visible;
    };
    const Step steps[] = {{true, {100, 200, 300}, 97}, {true, {100, 200, 300}, 98}, {true, {}, 100},
                          {false, {100, 200, 300}, 98}, {false, {100, 200, 300}, 97},
                          {false, {100, 200, 300, 400}, 97}, {true, {100, 200, 300}, 97}, {false, {100, 200, 300, 400}, 97}};
    for (size_t k = 0; k < std::size(steps); ++k) {
        if (steps[k].undo) tolm::undoDelete(sc.e, sc.pts);
        else tolm::redoDelete(sc.e, sc.pts);
        EXPECT_EQ(takenOf(sc.e), steps[k].taken) << "step " << k;
        EXPECT_EQ(sc.visible(), steps[k].visible) << "step " << k;
    }
    EXPECT_EQ(sc.e.del.folderBatches, (std::vector<uint64_t>{3, 0, 1}));
    EXPECT_TRUE(sc.e.deleteRedo.folder.places.empty());

    // A moved cloud moves the records' positions with the points'.
    const float shift[12] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0};
    tolm::transformEditPositions(sc.e, shift);
    EXPECT_EQ(sc.e.del.folder.pos[0], 302.0f);

    // Stashed, entries 3 and up are the records (the three points first): 100 and 400 put back.
    tolm::EditStash stash;
    tolm::stashEdits(sc.e, stash, 7);
    EXPECT_EQ(tolm::restoreDeletedPoints(stash, sc.pts, 7, {3 + 1, 3 + 3, 2}), 3u);
    const tolm::PointEdits& s = stash.at(7);
    EXPECT_EQ(takenOf(s), (std::vector<uint64_t>{200, 300}));
    EXPECT_EQ(s.del.batches, (std::vector<uint64_t>{2}));  // the second and third batches emptied
    EXPECT_EQ(s.del.folderBatches, (std::vector<uint64_t>{2}));
    EXPECT_EQ(s.del.folder.pos[0], 302.0f);
    EXPECT_EQ(s.del.folder.pos[3], 202.0f);
    EXPECT_EQ(sc.visible(), 98u);
}
