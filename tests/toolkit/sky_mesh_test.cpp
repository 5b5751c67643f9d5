/*
 * Tests the sky sampling mesh and its angle helpers. findMeshResolution turns a wanted sample
 * count into a ring count k, where k rings give 6k² triangles. lerpAngle interpolates degrees the
 * shorter way round, and toUnitVector turns zenith and azimuth into a direction with z up, y north
 * and x east. SphericalSamplingMesh::build places a zenith vertex and k rings of 6, 12, … vertices
 * out to the maximum zenith, joins them into triangles and gives each triangle a sample direction
 * interpolated from its corners. triangleDirection and triangleArea read those per-triangle
 * results, and a rebuild replaces all of them.
 */
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pelvor {
namespace {

constexpr double tolerance = 1e-12;

// Flattens the triangles into index lists so a whole mesh can be compared with one EXPECT_EQ.
std::vector<std::vector<std::uint32_t>> triangleList(const SphericalSamplingMesh& mesh)
{
    std::vector<std::vector<std::uint32_t>> list;
    for (const MeshTriangle& t : mesh.triangles)
        list.push_back({t.first, t.second, t.third});
    return list;
}

TEST(FindMeshResolution, PicksTheNearestSampleCountAndTheSmallerRingCountOnATie)
{
    // k rings give 6k² samples. 15 lies 9 away from both 6 (k = 1) and 24 (k = 2) and gets 1,
    // while 663 and 664 fall either side of the midpoint between 600 and 726. Counts below 6 give
    // 1, the result stops at 128 (98304 samples), and 97000 is nearer 127's 96774.
    const std::int64_t cases[][2] = {
        {-5, 1},     {0, 1},        {6, 1},      {7, 1},      {15, 1},  // 6 and 24 equally far
        {16, 2},     {24, 2},       {650, 10},   {600, 10},   {663, 10}, {664, 11},
        {98303, 128}, {98304, 128}, {1000000, 128}, {97000, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findMeshResolution(c[0]), c[1]) << c[0];
}

TEST(LerpAngle, TakesTheShorterWayRoundTheCircle)
{
    struct Case {
        double a;
        double b;
        double t;
        double expected;
    };
    // Going from 0 to 181 is shorter backwards: 179° down reaches −89.5 at halfway, reported as
    // 270.5. 0 to 180 is a tie and goes forward. Ends outside 0..360 are brought back (720 to 0,
    // −90 to 270, 400 with 400 to 40), yet 360 with 360 stays 360.
    const Case cases[] = {
        {350.0, 10.0, 0.5, 0.0},   {10.0, 350.0, 0.5, 0.0},   {0.0, 180.0, 0.5, 90.0},
        {0.0, 181.0, 0.5, 270.5},  {30.0, 90.0, 0.25, 45.0},  {90.0, 30.0, 0.25, 75.0},
        {0.0, 345.0, 2.0 / 3.0, 350.0}, {720.0, 0.0, 0.0, 0.0},  {-90.0, 0.0, 0.0, 270.0},
        {-360.0, 10.0, 0.0, 0.0},  {400.0, 400.0, 0.5, 40.0}, {360.0, 360.0, 0.5, 360.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(lerpAngle(c.a, c.b, c.t), c.expected, tolerance)
            << c.a << " -> " << c.b << " at " << c.t;
}

TEST(LerpAngle, EndsForHugeAndInfiniteAngles)
{
    // Reducing a huge finite angle must finish inside 0..360, and infinite or NaN inputs give NaN
    // rather than a value.
    const double r = lerpAngle(1e300, 10.0, 0.5);
    EXPECT_TRUE(r >= 0.0 && r <= 360.0);
    EXPECT_TRUE(std::isnan(lerpAngle(INFINITY, 10.0, 0.5)));
    EXPECT_TRUE(std::isnan(lerpAngle(10.0, -INFINITY, 0.5)));
    EXPECT_TRUE(std::isnan(lerpAngle(NAN, 10.0, 0.5)));
}

TEST(ToUnitVector, PointsNorthAlongYAndEastAlongX)
{
    struct Case {
        double zenith;
        double azimuth;
        Vector3 expected;
    };
    // Zenith 0 is straight up whatever the azimuth. At zenith 60 and azimuth 180 the vector points
    // south, with y = −sin 60° and z = cos 60°.
    const Case cases[] = {
        {0.0, 123.0, {0.0, 0.0, 1.0}},
        {90.0, 0.0, {0.0, 1.0, 0.0}},
        {90.0, 90.0, {1.0, 0.0, 0.0}},
        {60.0, 180.0, {0.0, -std::sqrt(3.0) / 2.0, 0.5}},
    };
    for (const Case& c : cases) {
        const Vector3 v = toUnitVector(c.zenith, c.azimuth);
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(v[a], c.expected[a], tolerance) << c.zenith << ", " << c.azimuth;
    }
}

TEST(SphericalSamplingMesh, OneRingMakesSixTrianglesAroundTheZenith)
{
    SphericalSamplingMesh mesh;
    // One ring means the zenith vertex plus six vertices on the ring at the maximum zenith, 60°
    // apart.
    mesh.build(1, 85.0);
    ASSERT_EQ(mesh.vertices.size(), 7u);
    EXPECT_EQ(mesh.vertices[0].zenith, 0.0);
    EXPECT_EQ(mesh.vertices[0].azimuth, 0.0);
    for (std::size_t l = 0; l < 6; ++l) {
        EXPECT_EQ(mesh.vertices[1 + l].zenith, 85.0);
        EXPECT_NEAR(mesh.vertices[1 + l].azimuth, 60.0 * l, tolerance);
    }
    // The six triangles fan round the zenith vertex, and the last one closes back to vertex 1.
    const std::vector<std::vector<std::uint32_t>> expected = {
        {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 1}};
    EXPECT_EQ(triangleList(mesh), expected);
    ASSERT_EQ(mesh.samples.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Each sample's zenith is the mean of its corners' zeniths, (0 + 85 + 85) / 3. Its azimuth
        // lies midway between its two ring vertices, so the zenith vertex's own azimuth plays no
        // part.
        EXPECT_NEAR(mesh.samples[i].zenith, 85.0 * 2.0 / 3.0, tolerance);
        EXPECT_NEAR(mesh.samples[i].azimuth, 30.0 + 60.0 * i, tolerance);
    }
}

TEST(SphericalSamplingMesh, TwoRingsFollowTheRingOrder)
{
    SphericalSamplingMesh mesh;
    mesh.build(2, 85.0);
    // The mesh has 1 + 6 + 12 vertices. The inner ring sits at half the maximum, 42.5, so the
    // first six samples have zenith 85/3.
    ASSERT_EQ(mesh.vertices.size(), 19u);
    // Around the outer ring the triangles alternate between pointing out and in, 18 of them, and
    // {1, 18, 7} closes the seam.
    const std::vector<std::vector<std::uint32_t>> expected = {
        {0, 1, 2},    {0, 2, 3},    {0, 3, 4},    {0, 4, 5},    {0, 5, 6},    {0, 6, 1},
        {1, 7, 8},    {2, 1, 8},    {2, 8, 9},    {2, 9, 10},   {3, 2, 10},   {3, 10, 11},
        {3, 11, 12},  {4, 3, 12},   {4, 12, 13},  {4, 13, 14},  {5, 4, 14},   {5, 14, 15},
        {5, 15, 16},  {6, 5, 16},   {6, 16, 17},  {6, 17, 18},  {1, 6, 18},   {1, 18, 7}};
    EXPECT_EQ(triangleList(mesh), expected);
    ASSERT_EQ(mesh.samples.size(), 24u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(mesh.samples[i].zenith, 85.0 / 3.0, tolerance);
        EXPECT_NEAR(mesh.samples[i].azimuth, 30.0 + 60.0 * i, tolerance);
    }
    struct Sample {
        std::size_t i;
        double zenith;
        double azimuth;
    };
    // Sample 23, of {1, 18, 7}, has azimuths 0, 330 and 0; taken the shorter way round they
    // average to 350, where a plain mean would give 110. Sample 6, of {1, 7, 8}, averages 0, 0 and
    // 30 to 10, and zeniths 42.5, 85 and 85 to 85 · 5/6.
    for (const Sample& s : {Sample {6, 85.0 * 5.0 / 6.0, 10.0}, Sample {7, 85.0 * 2.0 / 3.0, 30.0},
                            Sample {23, 85.0 * 5.0 / 6.0, 350.0}}) {
        EXPECT_NEAR(mesh.samples[s.i].zenith, s.zenith, tolerance) << s.i;
        EXPECT_NEAR(mesh.samples[s.i].azimuth, s.azimuth, tolerance) << s.i;
    }
}

TEST(SphericalSamplingMesh, SizesAndTheSixZenithSamplesHoldForEveryRingCount)
{
    SphericalSamplingMesh mesh;
    for (std::int32_t k : {1, 3, 10, 47, 128}) {
        const double maxZenith = k % 2 == 0 ? 85.0 : 60.0;
        mesh.build(k, maxZenith);
        const std::size_t rings = static_cast<std::size_t>(k);
        // For k = 3 this means 37 vertices, 54 triangles and 54 samples.
        ASSERT_EQ(mesh.vertices.size(), 1 + 3 * rings * (rings + 1)) << k;
        ASSERT_EQ(mesh.triangles.size(), 6 * rings * rings) << k;
        ASSERT_EQ(mesh.samples.size(), mesh.triangles.size()) << k;
        // Ring zeniths are summed ring by ring, so the last one only comes near the maximum.
        EXPECT_NEAR(mesh.vertices.back().zenith, maxZenith, 1e-9);
        for (const MeshTriangle& t : mesh.triangles)
            ASSERT_TRUE(t.first < mesh.vertices.size() && t.second < mesh.vertices.size() &&
                        t.third < mesh.vertices.size());
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(mesh.samples[i].zenith, 2.0 / 3.0 * maxZenith / k, 1e-9) << k;
            EXPECT_NEAR(mesh.samples[i].azimuth, 30.0 + 60.0 * i, 1e-9) << k;
        }
        for (const MeshSample& s : mesh.samples)
            ASSERT_TRUE(s.zenith > 0.0 && s.zenith < maxZenith && s.azimuth >= 0.0 &&
                        s.azimuth <= 360.0);
    }
}

TEST(SphericalSamplingMesh, VerticesAndSamplesAreBitExactForOneToTenRings)
{
    // Worked out for a dome of 85 degrees by a separate script that follows the
    // construction step by step in double arithmetic: ring zenith angles added up
    // ring by ring, vertex azimuths turned from radians into degrees, samples
    // interpolated the shorter way round. The azimuths miss the round numbers
    // l·360/n in their last bits; the zenith angle of ring 7 of 7 misses 85.
    // Each case: a vertex of the outer ring and a sample, by index.
    struct Case {
        std::int32_t rings;
        std::size_t vertex;
        MeshVertex vertexDirection;
        std::size_t sample;
        MeshSample sampleDirection;
    };
    const Case cases[] = {
        // vertex 85, 119.99999999999999; sample 56.666666666666664, 89.999999999999986
        {1, 3, {0x1.54p+6, 0x1.dffffffffffffp+6}, 1, {0x1.c555555555555p+5, 0x1.67fffffffffffp+6}},
        // vertex 85, 119.99999999999999; sample 70.833333333333329, 49.999999999999993
        {2, 11, {0x1.54p+6, 0x1.dffffffffffffp+6}, 8, {0x1.1b55555555555p+6, 0x1.8ffffffffffffp+5}},
        // vertex 85, 219.99999999999997; sample 75.555555555555557, 53.333333333333329
        {3, 30, {0x1.54p+6, 0x1.b7fffffffffffp+7}, 28, {0x1.2e38e38e38e39p+6, 0x1.aaaaaaaaaaaaap+5}},
        // vertex 85, 224.99999999999997; sample 56.666666666666664, 233.33333333333331
        {4, 52, {0x1.54p+6, 0x1.c1fffffffffffp+7}, 43, {0x1.c555555555555p+5, 0x1.d2aaaaaaaaaaap+7}},
        // vertex 85, 179.99999999999997; sample 62.333333333333329, 4.9999999999999991
        {5, 76, {0x1.54p+6, 0x1.67fffffffffffp+7}, 54, {0x1.f2aaaaaaaaaaap+5, 0x1.3ffffffffffffp+2}},
        // vertex 85, 210.00000000000003; sample 51.944444444444443, 218.33333333333331
        {6, 112, {0x1.54p+6, 0x1.a400000000001p+7}, 79, {0x1.9f8e38e38e38ep+5, 0x1.b4aaaaaaaaaaap+7}},
        // vertex 84.999999999999986, 214.28571428571431; sample 64.761904761904759, 258.66666666666663
        {7, 152, {0x1.53fffffffffffp+6, 0x1.ac92492492493p+7},
         197, {0x1.030c30c30c30cp+6, 0x1.02aaaaaaaaaaap+8}},
        // vertex 85, 172.49999999999997; sample 70.833333333333329, 117.14285714285714
        {8, 192, {0x1.54p+6, 0x1.58fffffffffffp+7}, 241, {0x1.1b55555555555p+6, 0x1.d492492492492p+6}},
        // vertex 85, 199.99999999999997; sample 62.962962962962962, 357.14285714285711
        {9, 247, {0x1.54p+6, 0x1.8ffffffffffffp+7}, 293, {0x1.f7b425ed097b4p+5, 0x1.6524924924924p+8}},
        // vertex 85, 174.00000000000003; sample 62.333333333333336, 354.64285714285711
        {10, 300, {0x1.54p+6, 0x1.5c00000000001p+7}, 382, {0x1.f2aaaaaaaaaabp+5, 0x1.62a4924924924p+8}},
    };
    // Comparing bit patterns pins each value down to its last bit and prints the raw bits on a
    // mismatch.
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    SphericalSamplingMesh mesh;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rings << " rings");
        mesh.build(c.rings, 85.0);
        // at() throws if the mesh is the wrong size instead of reading past the end.
        const MeshVertex& vertex = mesh.vertices.at(c.vertex);
        const MeshSample& sample = mesh.samples.at(c.sample);
        EXPECT_EQ(bits(vertex.zenith), bits(c.vertexDirection.zenith));
        EXPECT_EQ(bits(vertex.azimuth), bits(c.vertexDirection.azimuth));
        EXPECT_EQ(bits(sample.zenith), bits(c.sampleDirection.zenith));
        EXPECT_EQ(bits(sample.azimuth), bits(c.sampleDirection.azimuth));
    }
}

TEST(SphericalSamplingMesh, ZeroRingsLeaveTheZenithAloneAndARebuildReplacesAll)
{
    SphericalSamplingMesh mesh;
    mesh.build(3, 85.0);
    // Zero and negative ring counts leave only the zenith vertex, and the earlier three-ring data
    // is cleared.
    for (std::int32_t k : {0, -4}) {
        mesh.build(k, 85.0);
        ASSERT_EQ(mesh.vertices.size(), 1u);
        EXPECT_EQ(mesh.vertices[0].zenith, 0.0);
        EXPECT_TRUE(mesh.triangles.empty());
        EXPECT_TRUE(mesh.samples.empty());
    }
}

TEST(SphericalSamplingMesh, TriangleDirectionRefusesAnIndexOutsideTheMesh)
{
    SphericalSamplingMesh mesh;
    mesh.build(2, 85.0);
    double zenith = -1.0;
    double azimuth = -2.0;
    // An index equal to the triangle count is refused, and the outputs keep their values.
    EXPECT_FALSE(mesh.triangleDirection(mesh.triangles.size(), zenith, azimuth));
    EXPECT_EQ(zenith, -1.0);
    EXPECT_EQ(azimuth, -2.0);
    // A valid index copies that triangle's sample direction.
    EXPECT_TRUE(mesh.triangleDirection(7, zenith, azimuth));
    EXPECT_EQ(zenith, mesh.samples[7].zenith);
    EXPECT_EQ(azimuth, mesh.samples[7].azimuth);
}

TEST(SphericalSamplingMesh, TriangleAreaIsTheFlatTriangleThroughItsVertices)
{
    SphericalSamplingMesh mesh;
    // A 90° dome puts the ring on the horizon, so every triangle has corners (0, 0, 1), (0, 1, 0)
    // and the next ring vertex.
    mesh.build(1, 90.0);
    // (0, 0, 1), (0, 1, 0) and (sin 60°, cos 60°, 0): half of |(0, 1, -1) × (√3/2, 1/2, -1)|.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(mesh.triangleArea(i), std::sqrt(7.0) / 4.0, tolerance);
}

TEST(SphericalSamplingMesh, TriangleAreasApproachTheDomeAsRingsGrow)
{
    // The flat triangles lie inside the sphere, so they add up to a little less
    // than the spherical cap; the gap shrinks with the square of the ring width.
    const double maxZenith = 85.0;
    // The area of the unit sphere's cap within the maximum zenith θ is 2π(1 − cos θ).
    const double cap = 2.0 * std::numbers::pi * (1.0 - std::cos(maxZenith * std::numbers::pi / 180.0));
    SphericalSamplingMesh mesh;
    double previousGap = cap;
    for (std::int32_t k : {2, 8, 32, 128}) {
        mesh.build(k, maxZenith);
        double sum = 0.0;
        for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
            sum += mesh.triangleArea(i);
        const double gap = cap - sum;
        EXPECT_GT(gap, 0.0) << k;
        // Each step quadruples the ring count, so a gap shrinking with the square of the width
        // would fall to about 1/16; the test asks for less than 0.3 of the previous gap.
        EXPECT_LT(gap, 0.3 * previousGap) << k;
        // The gap relative to the cap must stay below 0.6 / k².
        EXPECT_LT(gap / cap, 0.6 / (k * k)) << k;
        previousGap = gap;
    }
}

}  // namespace
}  // namespace pelvor
