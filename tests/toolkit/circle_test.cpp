/*
 * Checks the planar circle helpers: the invalid circle, containment with its margin, the convex
 * hull, circles on two or three points, and the smallest enclosing circle. Small worked cases are
 * compared with values derived by hand. Seeded random sets are compared with a brute-force oracle
 * that tries every circle on two or three of the points. convexHull and minimalEnclosingCircle
 * take the point list by non-const reference and may reorder or shorten it, so the tests keep a
 * copy named `original` and check against that.
 */
#include "toolkit/circle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace pelvor {
namespace {

// Compares centre and radius one component at a time against an absolute tolerance; the default
// 1e-15 only suits the small exact values of the worked cases.
void expectCircle(const Circle& actual, const Vector2& centre, double radius,
                  double tolerance = 1e-15)
{
    EXPECT_NEAR(actual.centre.x(), centre.x(), tolerance);
    EXPECT_NEAR(actual.centre.y(), centre.y(), tolerance);
    EXPECT_NEAR(actual.radius, radius, tolerance);
}

TEST(Circle, InvalidCircleIsNanAndHoldsNothing)
{
    EXPECT_TRUE(invalidCircle.isInvalid());
    EXPECT_TRUE(std::isnan(invalidCircle.radius));
    EXPECT_TRUE(std::isnan(invalidCircle.centre.x()) && std::isnan(invalidCircle.centre.y()));
    EXPECT_FALSE(invalidCircle.contains({0.0, 0.0}));
    // One NaN coordinate is enough to make a circle invalid, while a zero radius is a valid
    // circle.
    EXPECT_TRUE((Circle{{1.0, std::nan("")}, 1.0}).isInvalid());
    EXPECT_FALSE((Circle{{0.0, 0.0}, 0.0}).isInvalid());
}

TEST(Circle, ContainsWithTheToleranceStrictly)
{
    const Circle unit{{0.0, 0.0}, 1.0};
    EXPECT_TRUE(unit.contains({1.0, 0.0}));
    // The margin lies between 0.5e-8 and 2e-8: a point 0.5e-8 beyond the rim still counts as
    // inside, and one 2e-8 beyond it does not.
    EXPECT_TRUE(unit.contains({0.0, -1.0 - 0.5e-8}));
    EXPECT_FALSE(unit.contains({1.0 + 2e-8, 0.0}));
    // A zero-radius circle holds its own centre and, like any other circle, only points within
    // that margin of it.
    const Circle point{{3.0, 4.0}, 0.0};
    EXPECT_TRUE(point.contains({3.0, 4.0}));
    EXPECT_FALSE(point.contains({3.0, 4.0 + 2e-8}));
}

TEST(ConvexHull, CounterClockwiseFromThePivotWithoutInnerPoints)
{
    std::vector<Vector2> points = {{1.0, 1.0}, {0.0, 0.0}, {2.0, 0.0},
                                   {2.0, 2.0}, {0.0, 2.0}, {1.0, 0.0}};
    // Neither the inner point (1, 1) nor (1, 0) on the bottom side becomes a corner, so the hull
    // holds only the four square corners.
    const std::vector<Vector2> hull = convexHull(points);
    EXPECT_EQ(hull, (std::vector<Vector2>{{0.0, 0.0}, {2.0, 0.0}, {2.0, 2.0}, {0.0, 2.0}}));
    // The nearer (1, 1) on the ray through (2, 2) was cut from the list.
    EXPECT_EQ(points.size(), 5u);
    // The pivot is moved to the front of the caller's list.
    EXPECT_EQ(points.front(), Vector2(0.0, 0.0));

    std::vector<Vector2> none;
    // An empty input gives an empty hull rather than failing.
    EXPECT_TRUE(convexHull(none).empty());

    // The pivot is the lowest point, the leftmost among the lowest.
    std::vector<Vector2> quad = {{3.0, 1.0}, {1.0, 1.0}, {2.0, 5.0}, {0.0, 3.0}};
    // (1, 1) and (3, 1) share the lowest y, and the leftmost of them starts the hull; the rest
    // follow counterclockwise.
    const std::vector<Vector2> turned = convexHull(quad);
    EXPECT_EQ(turned, (std::vector<Vector2>{{1.0, 1.0}, {3.0, 1.0}, {2.0, 5.0}, {0.0, 3.0}}));
}

TEST(ConvexHull, APointJustOffASideIsDroppedWithinTheTolerance)
{
    // (2 + e, 1) bulges out of the square's right side; the turn there is -2e.
    // Below the tolerance it counts as straight on and is dropped, above it
    // the point is a corner of the hull.
    for (const double e : {4e-9, 6e-9}) {
        const Vector2 bulge(2.0 + e, 1.0);
        std::vector<Vector2> points = {{0.0, 0.0}, {2.0, 0.0}, bulge, {2.0, 2.0}, {0.0, 2.0}};
        const std::vector<Vector2> hull = convexHull(points);
        const std::vector<Vector2> square = {{0.0, 0.0}, {2.0, 0.0}, {2.0, 2.0}, {0.0, 2.0}};
        const std::vector<Vector2> pentagon = {{0.0, 0.0}, {2.0, 0.0}, bulge, {2.0, 2.0}, {0.0, 2.0}};
        // With e = 4e-9 the turn is -8e-9 and the point is dropped; with e = 6e-9 the turn is
        // -1.2e-8 and it stays, so the tolerance lies between those two values.
        EXPECT_EQ(hull, e < 5e-9 ? square : pentagon) << e;
    }
}

TEST(ConvexHull, ContainsEveryPointAndTurnsLeft)
{
    std::mt19937 rng(4242);
    std::normal_distribution<double> coordinate(0.0, 30.0);
    for (int n : {3, 4, 10, 60, 151}) {
        std::vector<Vector2> points;
        for (int i = 0; i < n; ++i)
            points.emplace_back(coordinate(rng), coordinate(rng));
        const std::vector<Vector2> original = points;
        const std::vector<Vector2> hull = convexHull(points);
        // With a fixed seed and Gaussian coordinates the sets are not collinear, so every hull has
        // at least three corners.
        ASSERT_GE(hull.size(), 3u);
        for (std::size_t i = 0; i < hull.size(); ++i) {
            const Vector2& a = hull[i];
            const Vector2& b = hull[(i + 1) % hull.size()];
            const Vector2& c = hull[(i + 2) % hull.size()];
            // A strictly positive turn at every corner means the hull is counterclockwise and
            // holds no straight-on corners.
            EXPECT_GT(cross(b - a, c - b), 0.0) << n << " points, corner " << i;
            // Every input point must lie left of each side, or on it within 1e-9.
            for (const Vector2& p : original)
                EXPECT_GE(cross(b - a, p - a), -1e-9) << n << " points, side " << i;
        }
    }
}

TEST(MakeCircumcircle, ThroughThreePointsOrCollinearFallbacks)
{
    // Equilateral triangle with side 2: the centre is at height 1/√3 and the radius is 2/√3.
    expectCircle(makeCircumcircle({0.0, 0.0}, {2.0, 0.0}, {1.0, std::sqrt(3.0)}),
                 {1.0, 1.0 / std::sqrt(3.0)}, 2.0 / std::sqrt(3.0));
    // A right triangle with sides 3, 4 and 5 has its centre at the midpoint of the hypotenuse, (2,
    // 1.5), and radius 2.5.
    expectCircle(makeCircumcircle({0.0, 0.0}, {4.0, 0.0}, {0.0, 3.0}), {2.0, 1.5}, 2.5);
    // Three distinct collinear points have no circumcircle, so the result is invalid.
    EXPECT_TRUE(makeCircumcircle({0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}).isInvalid());
    // When two of the points coincide, the result is the circle with the other two points as its
    // diameter, whatever their order.
    expectCircle(makeCircumcircle({0.0, 0.0}, {0.0, 0.0}, {2.0, 0.0}), {1.0, 0.0}, 1.0);
    expectCircle(makeCircumcircle({0.0, 0.0}, {2.0, 0.0}, {2.0, 0.0}), {1.0, 0.0}, 1.0);
    expectCircle(makeCircumcircle({0.0, 0.0}, {2.0, 0.0}, {0.0, 0.0}), {1.0, 0.0}, 1.0);
}

TEST(MakeCircleThreePoints, TakesTheLongestSideWhenItHoldsTheThird)
{
    // (1, 0.5) lies within the circle on the longest side, so that diameter circle, centre (1, 0)
    // and radius 1, is the answer in each order of the arguments.
    expectCircle(makeCircleThreePoints({0.0, 0.0}, {2.0, 0.0}, {1.0, 0.5}), {1.0, 0.0}, 1.0);
    expectCircle(makeCircleThreePoints({1.0, 0.5}, {0.0, 0.0}, {2.0, 0.0}), {1.0, 0.0}, 1.0);
    expectCircle(makeCircleThreePoints({0.0, 0.0}, {1.0, 0.5}, {2.0, 0.0}), {1.0, 0.0}, 1.0);
    // On the diameter circle counts as inside.
    expectCircle(makeCircleThreePoints({0.0, 0.0}, {2.0, 0.0}, {1.0, 1.0}), {1.0, 0.0}, 1.0);
    // (1, 1.5) lies outside the diameter circle, so the circumcircle is taken. Its centre is (1,
    // k), with 1 + k² = (1.5 − k)², which gives k = 5/12 and radius 13/12.
    expectCircle(makeCircleThreePoints({0.0, 0.0}, {2.0, 0.0}, {1.0, 1.5}), {1.0, 5.0 / 12.0},
                 13.0 / 12.0);
}

TEST(MakeCircleTwoPoints, KeepsBothPointsOnTheBoundary)
{
    const Vector2 p(0.0, 0.0);
    const Vector2 q(2.0, 0.0);
    // (1, 0.5) lies within the circle on p and q as diameter, so that circle is returned.
    expectCircle(makeCircleTwoPoints({{1.0, 0.5}}, 1, p, q), {1.0, 0.0}, 1.0);
    expectCircle(makeCircleTwoPoints({{1.0, 1.5}}, 1, p, q), {1.0, 5.0 / 12.0}, 13.0 / 12.0);
    // Only the first `count` points count.
    expectCircle(makeCircleTwoPoints({{1.0, 0.5}, {1.0, 1.5}}, 1, p, q), {1.0, 0.0}, 1.0);
    // Of the points on one side, the one that pushes the centre farthest wins.
    const Circle left = makeCircleTwoPoints({{0.5, 1.2}, {1.0, 1.5}, {1.5, 1.2}}, 3, p, q);
    expectCircle(left, {1.0, 5.0 / 12.0}, 13.0 / 12.0);
    expectCircle(makeCircleTwoPoints({{1.0, -1.5}, {1.5, -1.2}}, 2, p, q), {1.0, -5.0 / 12.0},
                 13.0 / 12.0);
    // No circle through p and q holds points far out on both sides; the smaller
    // of the two candidates is the answer.
    expectCircle(makeCircleTwoPoints({{1.0, 1.5}, {1.0, -1.2}}, 2, p, q), {1.0, -11.0 / 60.0},
                 61.0 / 60.0, 1e-15);
    // A count beyond the list reads no further than its end.
    expectCircle(makeCircleTwoPoints({{1.0, 0.5}}, 5, p, q), {1.0, 0.0}, 1.0);
}

TEST(MinimalEnclosingCircle, WorkedCases)
{
    const double r3 = std::sqrt(3.0);
    // Each case gives its points, the expected centre and radius, and a label for the trace.
    const struct {
        const char* label;
        std::vector<Vector2> points;
        Vector2 centre;
        double radius;
    } cases[] = {
        {"one point", {{3.0, 4.0}}, {3.0, 4.0}, 0.0},
        {"two points", {{0.0, 0.0}, {2.0, 0.0}}, {1.0, 0.0}, 1.0},
        {"collinear", {{0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}}, {1.0, 0.0}, 1.0},
        {"collinear, middle last", {{2.0, 0.0}, {0.0, 0.0}, {1.0, 0.0}}, {1.0, 0.0}, 1.0},
        {"unit square", {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}, {0.5, 0.5},
         std::sqrt(2.0) / 2.0},
        {"square with an inner point",
         {{0.5, 0.4}, {0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}},
         {0.5, 0.5},
         std::sqrt(2.0) / 2.0},
        {"obtuse", {{0.0, 0.0}, {2.0, 0.0}, {1.0, 0.5}}, {1.0, 0.0}, 1.0},
        {"right angle on the circle", {{0.0, 0.0}, {2.0, 0.0}, {1.0, 1.0}}, {1.0, 0.0}, 1.0},
        {"equilateral", {{0.0, 0.0}, {2.0, 0.0}, {1.0, r3}}, {1.0, 1.0 / r3}, 2.0 / r3},
        {"three equal points", {{5.0, -1.0}, {5.0, -1.0}, {5.0, -1.0}}, {5.0, -1.0}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A copy is passed, since the function may rearrange the list it is given.
        std::vector<Vector2> points = c.points;
        expectCircle(minimalEnclosingCircle(points), c.centre, c.radius, 1e-12);
    }
    std::vector<Vector2> none;
    // An empty list has no enclosing circle, so the result is invalid.
    EXPECT_TRUE(minimalEnclosingCircle(none).isInvalid());
}

// ---------------------------------------------------------------- oracle

// The circle through three points by the textbook formula; invalid for collinear ones.
Circle circleThrough(const Vector2& a, const Vector2& b, const Vector2& c)
{
    // d is twice the signed area of the triangle times two; values below 1e-12 are treated as
    // collinear.
    const double d = 2.0 * cross(b - a, c - a);
    if (std::abs(d) < 1e-12)
        return invalidCircle;
    const Vector2 ab = b - a;
    const Vector2 ac = c - a;
    const double ab2 = squaredLength(ab);
    const double ac2 = squaredLength(ac);
    // For a = (0, 0), b = (4, 0), c = (0, 3): d = 24, ab2 = 16, ac2 = 9, so offset = (48/24,
    // 36/24) = (2, 1.5), which is the centre relative to a.
    const Vector2 offset((ac.y() * ab2 - ab.y() * ac2) / d, (ab.x() * ac2 - ac.x() * ab2) / d);
    return Circle{a + offset, length(offset)};
}

// The smallest of all circles on two or three of the points that hold them all.
Circle bruteForceCircle(const std::vector<Vector2>& points)
{
    Circle best = invalidCircle;
    // Invalid candidates and candidates no smaller than the best so far are rejected before the
    // O(n) containment pass. Among circles of equal radius, the first one found stays.
    const auto consider = [&](const Circle& c) {
        if (c.isInvalid() || (!best.isInvalid() && c.radius >= best.radius))
            return;
        for (const Vector2& p : points)
            if (!c.contains(p))
                return;
        best = c;
    };
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const Vector2& a = points[i];
            const Vector2& b = points[j];
            // The circle with each pair of points as its diameter; for a set of identical points
            // this is the zero-radius circle.
            consider(Circle{(a + b) * 0.5, length(b - a) * 0.5});
            for (std::size_t k = j + 1; k < n; ++k)
                consider(circleThrough(a, b, points[k]));
        }
    return best;
}

TEST(MinimalEnclosingCircle, HoldsEveryPointAndIsNoLargerThanBruteForce)
{
    std::mt19937 rng(8675309);
    std::uniform_real_distribution<double> spread(-50.0, 50.0);
    std::uniform_int_distribution<int> grid(-4, 4);
    for (int round = 0; round < 60; ++round) {
        // Set sizes cycle from 3 to 27 points, small enough for the quartic brute force.
        const int n = 3 + round % 25;
        std::vector<Vector2> points;
        for (int i = 0; i < n; ++i) {
            // Every third set on a coarse grid: repeated and collinear points.
            if (round % 3 == 0)
                points.emplace_back(grid(rng), grid(rng));
            else
                points.emplace_back(spread(rng), spread(rng));
        }
        const std::vector<Vector2> original = points;
        const Circle circle = minimalEnclosingCircle(points);
        ASSERT_FALSE(circle.isInvalid()) << "round " << round;
        for (const Vector2& p : original)
            EXPECT_TRUE(circle.contains(p)) << "round " << round;
        const Circle best = bruteForceCircle(original);
        // There are always at least three points here, so some diameter circle holds them all and
        // the oracle is never invalid.
        ASSERT_FALSE(best.isInvalid());
        // The 1e-9 slack absorbs rounding differences between the two methods.
        EXPECT_LE(circle.radius, best.radius + 1e-9) << "round " << round;
    }
}

// A town of a few km seen from 100 to 300 km: the circle's last digits must not
// drown in the squares of the distance.
TEST(MinimalEnclosingCircle, SmallOutlinesFarFromTheOriginKeepTheirCircle)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 400; ++round) {
        const double sizeKm = 0.5 + 2.5 * unit(rng);
        const double distanceKm = 100.0 + 200.0 * unit(rng);
        const double bearing = 2.0 * std::numbers::pi * unit(rng);
        // The middle of the outline is 100 to 300 km from the origin, while the outline is only
        // 0.5 to 3 km across.
        const Vector2 middle(distanceKm * std::sin(bearing), distanceKm * std::cos(bearing));
        // A star-shaped outline: vertices at rising angles, at random distances from its middle.
        const int n = 20 + round % 61;
        std::vector<double> angles;
        for (int i = 0; i < n; ++i)
            angles.push_back(2.0 * std::numbers::pi * unit(rng));
        // Sorting the angles makes consecutive vertices go round the middle, giving a star-shaped
        // outline.
        std::sort(angles.begin(), angles.end());
        std::vector<Vector2> points;
        for (const double angle : angles) {
            const double reach = sizeKm * (0.2 + 0.3 * unit(rng));
            points.push_back(middle + Vector2(reach * std::cos(angle), reach * std::sin(angle)));
        }
        const std::vector<Vector2> original = points;
        const Circle circle = minimalEnclosingCircle(points);
        const Circle best = bruteForceCircle(original);
        ASSERT_FALSE(best.isInvalid());
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " vertices, "
                                        << distanceKm << " km out");
        ASSERT_FALSE(circle.isInvalid());
        // A positive radius shows that the circle has not collapsed to a point under lost
        // precision.
        EXPECT_GT(circle.radius, 0.0);
        for (const Vector2& p : original)
            EXPECT_TRUE(circle.contains(p));
        EXPECT_LE(circle.radius, best.radius + 1e-9);
    }

    // Three vertices of a 1 km town about 100 km out.
    std::vector<Vector2> triangle = {{61.573325193154965, 79.337634411686878},
                                     {60.705085208823576, 79.455567785696346},
                                     {61.070487111953653, 78.659149915671833}};
    // The oracle's circle is the reference; its radius near 0.5 confirms that the town is about 1
    // km across.
    const Circle best = bruteForceCircle(triangle);
    expectCircle(minimalEnclosingCircle(triangle), best.centre, best.radius, 1e-12);
    EXPECT_NEAR(best.radius, 0.5, 1e-12);
}

}  // namespace
}  // namespace pelvor
