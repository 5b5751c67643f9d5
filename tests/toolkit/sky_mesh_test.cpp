#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace pelvor {
namespace {

constexpr double tolerance = 1e-12;

std::vector<std::vector<std::uint32_t>> triangleList(const SphericalSamplingMesh& mesh)
{
    std::vector<std::vector<std::uint32_t>> list;
    for (const MeshTriangle& t : mesh.triangles)
        list.push_back({t.first, t.second, t.third});
    return list;
}

TEST(FindMeshResolution, PicksTheNearestSampleCountAndTheSmallerRingCountOnATie)
{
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
    mesh.build(1, 85.0);
    ASSERT_EQ(mesh.vertices.size(), 7u);
    EXPECT_EQ(mesh.vertices[0].zenith, 0.0);
    EXPECT_EQ(mesh.vertices[0].azimuth, 0.0);
    for (std::size_t l = 0; l < 6; ++l) {
        EXPECT_EQ(mesh.vertices[1 + l].zenith, 85.0);
        EXPECT_NEAR(mesh.vertices[1 + l].azimuth, 60.0 * l, tolerance);
    }
    const std::vector<std::vector<std::uint32_t>> expected = {
        {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 1}};
    EXPECT_EQ(triangleList(mesh), expected);
    ASSERT_EQ(mesh.samples.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(mesh.samples[i].zenith, 85.0 * 2.0 / 3.0, tolerance);
        EXPECT_NEAR(mesh.samples[i].azimuth, 30.0 + 60.0 * i, tolerance);
    }
}

TEST(SphericalSamplingMesh, TwoRingsFollowTheRingOrder)
{
    SphericalSamplingMesh mesh;
    mesh.build(2, 85.0);
    ASSERT_EQ(mesh.vertices.size(), 19u);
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
        ASSERT_EQ(mesh.vertices.size(), 1 + 3 * rings * (rings + 1)) << k;
        ASSERT_EQ(mesh.triangles.size(), 6 * rings * rings) << k;
        ASSERT_EQ(mesh.samples.size(), mesh.triangles.size()) << k;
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

TEST(SphericalSamplingMesh, ZeroRingsLeaveTheZenithAloneAndARebuildReplacesAll)
{
    SphericalSamplingMesh mesh;
    mesh.build(3, 85.0);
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
    EXPECT_FALSE(mesh.triangleDirection(mesh.triangles.size(), zenith, azimuth));
    EXPECT_EQ(zenith, -1.0);
    EXPECT_EQ(azimuth, -2.0);
    EXPECT_TRUE(mesh.triangleDirection(7, zenith, azimuth));
    EXPECT_EQ(zenith, mesh.samples[7].zenith);
    EXPECT_EQ(azimuth, mesh.samples[7].azimuth);
}

TEST(SphericalSamplingMesh, TriangleAreaIsTheFlatTriangleThroughItsVertices)
{
    SphericalSamplingMesh mesh;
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
        EXPECT_LT(gap, 0.3 * previousGap) << k;
        EXPECT_LT(gap / cap, 0.6 / (k * k)) << k;
        previousGap = gap;
    }
}

}  // namespace
}  // namespace pelvor
