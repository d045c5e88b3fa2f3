/*
 * Checks how the section settings in VrShared become slabs and how points, segments and polygons
 * are tested or cut against them. A slab has a unit normal n, a distance d and a half thickness,
 * and holds the points whose n.p is within half of d. Slabs come from saved planes, else from the
 * active work plane, else from one axis measured from the cloud's lower corner. The view functions
 * add a switch for the view and a SectionCache that is filled once for a frame number.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/section_slabs.h"
#include "shell/vr_shared.h"

namespace {

const float kCloudMin[3] = {-1.0f, -2.0f, -0.2f};

// The normal is stored as given, so a test can pass one of zero length or of length 2.
tolm::WorkPlane slabPlane(glm::vec3 n, glm::vec3 p, float offset, float thick) {
    tolm::WorkPlane wp;
    for (int i = 0; i < 3; ++i) {
        wp.n[i] = n[i];
        wp.p[i] = p[i];
    }
    wp.slabOn = 1;
    wp.slabOffset = offset;
    wp.slabThick = thick;
    return wp;
}

void enableAxisSlab(tolm::VrShared& s, int axis, float pos, float thick) {
    s.sectionEnabled = true;
    s.sectionRelPlane = false;
    s.sectionAxis = axis;
    s.sectionPosM = pos;
    s.sectionThickness = thick;
}

}  // namespace

TEST(SectionSlabs, AxisSlabHoldsAxisPositionAndThicknessInRange) {
    // Axis 2 at 1.5 gives d = -0.2 + 1.5 = 1.3, with half of 0.4 as half thickness. Axis 7 is held
    // to 2 and -1 to 0; zero or negative thickness ends at a half of 0.01.
    struct Case {
        int axis;
        float pos, thick;
        float n[3], d, half;
    } cases[] = {
        {2, 1.5f, 0.4f, {0, 0, 1}, 1.3f, 0.2f},  // centre counted from the cloud's bottom
        {7, 0.0f, 0.1f, {0, 0, 1}, -0.2f, 0.05f},  {-1, 1.0f, 0.1f, {1, 0, 0}, 0.0f, 0.05f},
        {1, 0.0f, 0.0f, {0, 1, 0}, -2.0f, 0.01f},  // never an empty slab
        {1, 0.0f, -3.0f, {0, 1, 0}, -2.0f, 0.01f},
    };
    for (const Case& c : cases) {
        tolm::VrShared s;
        enableAxisSlab(s, c.axis, c.pos, c.thick);
        tolm::SectionSlab slab = tolm::axisSectionSlab(s, kCloudMin);
        EXPECT_FLOAT_EQ(slab.nx, c.n[0]);
        EXPECT_FLOAT_EQ(slab.ny, c.n[1]);
        EXPECT_FLOAT_EQ(slab.nz, c.n[2]);
        EXPECT_FLOAT_EQ(slab.d, c.d) << "axis " << c.axis;
        EXPECT_FLOAT_EQ(slab.half, c.half);
    }
}

TEST(SectionSlabs, SavedPlaneSlabsAtMostEightSkipZeroNormalsThenTheActivePlane) {
    tolm::VrShared s;
    s.sectionEnabled = true;
    s.sectionRelPlane = true;
    std::vector<tolm::WorkPlane> planes;
    planes.push_back(slabPlane({0, 0, 0}, {0, 0, 0}, 0, 1));  // zero normal: skipped
    // Nine usable planes after the skipped one, of which the first eight are kept. The normal of
    // length 2 is scaled to 1 before d is formed, so plane i gives d = i + 0.5, not 2i + 0.5.
    for (int i = 0; i < 9; ++i) planes.push_back(slabPlane({0, 0, 2}, {0, 0, float(i)}, 0.5f, 1.0f));
    s.savedPlanes.replace(planes);
    std::vector<tolm::SectionSlab> slabs = tolm::sectionSlabsFromShared(s);
    ASSERT_EQ(slabs.size(), 8u);
    EXPECT_FLOAT_EQ(slabs[0].nz, 1.0f);  // normalised
    EXPECT_FLOAT_EQ(slabs[0].d, 0.5f);   // n.p + offset
    EXPECT_FLOAT_EQ(slabs[7].d, 7.5f);
    EXPECT_FLOAT_EQ(slabs[7].half, 0.5f);

    // Only the zero-normal plane casts a slab: the active work plane takes over.
    s.savedPlanes.replace({slabPlane({0, 0, 0}, {0, 0, 0}, 0, 1)});
    EXPECT_TRUE(tolm::sectionSlabsFromShared(s).empty());
    {
        // The plane's fields are written under its own mutex, and the scope ends before
        // sectionSlabsFromShared runs, so the call is not made with the lock held.
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.n[0] = 3.0f;
        s.workPlane.n[2] = 0.0f;
        s.workPlane.p[0] = 2.0f;
    }
    s.workPlaneOn = true;
    s.sectionPlaneOffset = 0.25f;
    s.sectionThickness = 0.0f;
    // The normal (3, 0, 0) becomes (1, 0, 0), so d = 2 + 0.25 = 2.25. Thickness 0 gets the same
    // smallest half, 0.01, as an axis slab.
    slabs = tolm::sectionSlabsFromShared(s);
    ASSERT_EQ(slabs.size(), 1u);
    EXPECT_FLOAT_EQ(slabs[0].nx, 1.0f);
    EXPECT_FLOAT_EQ(slabs[0].d, 2.25f);
    EXPECT_FLOAT_EQ(slabs[0].half, 0.01f);

    s.sectionRelPlane = false;
    EXPECT_TRUE(tolm::sectionSlabsFromShared(s).empty());
}

TEST(SectionSlabs, GeometrySlabsNeedGeomAndFallBackToTheAxis) {
    tolm::VrShared s;
    enableAxisSlab(s, 2, 1.0f, 0.2f);
    EXPECT_TRUE(tolm::sectionSlabs(s, kCloudMin).empty());  // "sectionGeom" off
    s.sectionGeom = true;
    s.sectionRelPlane = true;  // no plane slab and no active plane: the axis slab
    std::vector<tolm::SectionSlab> slabs = tolm::sectionSlabs(s, kCloudMin);
    ASSERT_EQ(slabs.size(), 1u);
    // Position 1.0 counted from the cloud's bottom at -0.2.
    EXPECT_FLOAT_EQ(slabs[0].d, 0.8f);
}

TEST(SectionSlabs, ViewChipAndGeomDecideFilterAndGeometrySlabs) {
    tolm::VrShared s;
    enableAxisSlab(s, 2, 0.2f, 0.2f);  // z in [-0.1, 0.1]
    tolm::SectionCache cache;
    const float inside[3] = {5, 5, 0.1f}, outside[3] = {5, 5, 0.1001f};

    tolm::SectionFilter off = tolm::viewSectionFilter(cache, s, false, kCloudMin, 1);
    EXPECT_EQ(off.active, 0);
    EXPECT_TRUE(off.contains(outside));
    EXPECT_TRUE(tolm::viewSectionSlabs(cache, s, false, kCloudMin, 1).empty());

    tolm::SectionFilter on = tolm::viewSectionFilter(cache, s, true, kCloudMin, 1);
    EXPECT_EQ(on.active, 1);
    EXPECT_TRUE(on.contains(inside));  // the boundary counts as inside
    EXPECT_FALSE(on.contains(outside));
    // sectionGeom is still off, which leaves lines and faces uncut; the slabs for points do not
    // depend on it.
    EXPECT_TRUE(tolm::viewSectionSlabs(cache, s, true, kCloudMin, 1).empty());  // lines stay whole
    ASSERT_EQ(tolm::viewPointSectionSlabs(cache, s, true, kCloudMin, 1).size(), 1u);

    s.sectionRelPlane = true;
    s.savedPlanes.replace({slabPlane({1, 0, 0}, {0, 0, 0}, 0, 1), slabPlane({1, 0, 0}, {4, 0, 0}, 0, 1)});
    tolm::SectionFilter planes = tolm::viewSectionFilter(cache, s, true, kCloudMin, 2);
    ASSERT_NE(planes.slabs, nullptr);
    // The slabs cover x from -0.5 to 0.5 and from 3.5 to 4.5, and lying in one is enough. The z of
    // 9 also shows that the axis slab no longer applies.
    const float inSecond[3] = {4.4f, 0, 9}, between[3] = {2, 0, 0};
    EXPECT_TRUE(planes.contains(inSecond));
    EXPECT_FALSE(planes.contains(between));
    // The cache holds one list per GUI frame.
    s.savedPlanes.replace({});
    // Frame 2 was filled before the planes were emptied, so it still returns two slabs; a change
    // shows only under a new frame number.
    EXPECT_EQ(tolm::cachedSectionSlabs(cache, s, 2).size(), 2u);
    EXPECT_TRUE(tolm::cachedSectionSlabs(cache, s, 3).empty());
}

TEST(SectionSlabs, SegmentIntervalsPerSlab) {
    tolm::SectionSlab a{0, 0, 1, 0, 0.5f}, b{0, 0, 1, 0.5f, 0.5f};
    std::vector<glm::vec2> out;
    // Direction and normal are at right angles here, so there is no crossing to divide for: the
    // distance alone decides between the whole segment and nothing. Each call replaces the
    // contents of out.
    tolm::clipSegmentToSlabs({a}, {0, 0, 0}, {3, 0, 0}, out);  // in the middle plane
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], glm::vec2(0, 1));
    tolm::clipSegmentToSlabs({a}, {0, 0, 2}, {3, 0, 2}, out);  // parallel, outside
    EXPECT_TRUE(out.empty());
    // Intervals are fractions of the segment from z = -2 to 2: the first slab enters at (-0.5 + 2)
    // / 4 = 0.375 and leaves at 2.5 / 4 = 0.625. Overlaps are not merged.
    tolm::clipSegmentToSlabs({a, b}, {0, 0, -2}, {0, 0, 2}, out);  // two overlapping slabs
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].x, 0.375f);
    EXPECT_FLOAT_EQ(out[0].y, 0.625f);
    EXPECT_FLOAT_EQ(out[1].x, 0.5f);
    EXPECT_FLOAT_EQ(out[1].y, 0.75f);
}

TEST(SectionSlabs, PolygonClipping) {
    tolm::SectionSlab slab{0, 0, 1, 0, 0.5f};
    // Cutting off the corner at z = 1 puts two new points at z = 0.5 on its edges, so three
    // corners become four.
    std::vector<glm::vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};  // one vertex above the slab
    std::vector<glm::vec3> quad = tolm::clipPolygonToSlab(tri, slab);
    ASSERT_EQ(quad.size(), 4u);
    for (const glm::vec3& p : quad) EXPECT_LE(std::fabs(p.z), 0.5f + 1e-6f);
    EXPECT_TRUE(tolm::clipPolygonToSlab({{0, 0, 0}, {1, 0, 0}}, slab).empty());
    EXPECT_TRUE(tolm::clipPolygonToPlane(tri, {0, 0, 1}, -1.0f).empty());

    tolm::VrShared s;
    tolm::SectionCache cache;
    std::vector<glm::dvec3> twoPoints = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_TRUE(tolm::viewClipPolygonToSections(cache, s, true, kCloudMin, {}, twoPoints, 1));  // no slab
    enableAxisSlab(s, 2, 0.2f, 0.2f);
    s.sectionGeom = true;
    // The two points lie at z = 0, inside the slab, so the refusal comes from their number.
    // Without slabs the same list was accepted, since nothing is clipped then.
    EXPECT_FALSE(tolm::viewClipPolygonToSections(cache, s, true, kCloudMin, {}, twoPoints, 1));
    // A face high above in world coordinates, brought down by the cloud origin.
    std::vector<glm::dvec3> face = {{100, 0, 1000}, {101, 0, 1000}, {100, 1, 1000}};
    // z = 1000 less the origin's 1000 is 0, inside -0.1 to 0.1; with a zero origin the face stays
    // far above.
    EXPECT_TRUE(tolm::viewClipPolygonToSections(cache, s, true, kCloudMin, {0, 0, 1000}, face, 1));
    EXPECT_FALSE(tolm::viewClipPolygonToSections(cache, s, true, kCloudMin, {0, 0, 0}, face, 1));
}

TEST(SectionSlabs, HashFollowsTheClippingState) {
    tolm::VrShared s;
    uint64_t h0 = tolm::sectionSlabsHash(s, kCloudMin);
    // Equal settings must give an equal hash; after that each change of the section settings must
    // alter it.
    EXPECT_EQ(h0, tolm::sectionSlabsHash(s, kCloudMin));
    enableAxisSlab(s, 2, 0.2f, 0.2f);
    uint64_t h1 = tolm::sectionSlabsHash(s, kCloudMin);
    EXPECT_NE(h0, h1);
    s.sectionGeom = true;
    uint64_t h2 = tolm::sectionSlabsHash(s, kCloudMin);
    EXPECT_NE(h1, h2);
    s.sectionPosM = 0.3f;
    EXPECT_NE(h2, tolm::sectionSlabsHash(s, kCloudMin));
}
