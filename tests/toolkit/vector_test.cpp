/*
 * Tests the fixed-size vector types `Vector2` and `Vector3`. They cover the reported type name,
 * bounds-checked indexing with its exception text, division by a scalar, componentwise arithmetic,
 * normalization, rotation about an axis, `makeFrame` (forward, left, up rows built from a
 * direction and an up hint) and `roundToInt`. `thrownMessage` captures the text of an expected
 * exception, and `expectNear` compares components within a tolerance.
 */
#include "toolkit/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace pelvor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Runs `action` and returns the `what()` text of an `Exception`. It returns a marker string when
// nothing is thrown; exceptions of other types propagate out of the test.
template <typename Exception, typename Action>
std::string thrownMessage(Action action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Compares component by component with an absolute tolerance, 1e-15 by default, because rotations
// and frames use sin and cos.
void expectNear(const Vector3& actual, const Vector3& expected, double tolerance = 1e-15)
{
    for (std::uint64_t i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

void expectAllNan(const Vector3& v)
{
    EXPECT_TRUE(std::isnan(v.x()) && std::isnan(v.y()) && std::isnan(v.z()));
}

TEST(Vector, TypeNamesTheDimensionAndTypes)
{
    EXPECT_EQ(Vector2::typeName(), "Vector<2,double,double>");
    EXPECT_EQ(Vector3::typeName(), "Vector<3,double,double>");
}

TEST(Vector, IndexingIsChecked)
{
    Vector3 v(1.0, 2.0, 3.0);
    EXPECT_EQ(v[2], 3.0);
    v[0] = 7.0;
    EXPECT_EQ(v.x(), 7.0);

    const Vector2 w(1.0, 2.0);
    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { (void)w[2]; }),
              "Invalid index in Vector<2,double,double>::operator [] (2)");
    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { (void)v[3]; }),
              "Invalid index in Vector<3,double,double>::operator [] (3)");
}

TEST(Vector, DivisionMultipliesByTheReciprocalAndRejectsZero)
{
    const Vector2 v(1.0, 2.0);
    EXPECT_EQ(v / 1.0, v);
    EXPECT_EQ(v / 4.0, Vector2(0.25, 0.5));
    // Multiplying by 1/3 differs from dividing by 3 in the last bit here.
    EXPECT_EQ((Vector2(5.0, 0.0) / 3.0).x(), 5.0 * (1.0 / 3.0));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { (void)(v / 0.0); }),
              "Division by zero in Vector<2,double,double>::operator / (0.000000)");
    // Negative zero is rejected like zero and printed with its sign, six decimals as with "%f".
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { (void)(v / -0.0); }),
              "Division by zero in Vector<2,double,double>::operator / (-0.000000)");

    // A NaN divisor is not rejected; every component comes out NaN.
    const Vector2 q = v / nan;
    EXPECT_TRUE(std::isnan(q.x()) && std::isnan(q.y()));
}

TEST(Vector, ArithmeticIsComponentwise)
{
    const Vector3 a(1.0, 2.0, 3.0);
    const Vector3 b(4.0, -5.0, 6.0);
    EXPECT_EQ(a + b, Vector3(5.0, -3.0, 9.0));
    EXPECT_EQ(a - b, Vector3(-3.0, 7.0, -3.0));
    EXPECT_EQ(2.0 * a, Vector3(2.0, 4.0, 6.0));
    EXPECT_EQ(dot(a, b), 12.0);
    EXPECT_EQ(length(Vector2(3.0, 4.0)), 5.0);
    EXPECT_EQ(cross(Vector3(1.0, 0.0, 0.0), Vector3(0.0, 1.0, 0.0)), Vector3(0.0, 0.0, 1.0));
    // Trace: (2·6 − 3·(−5), 3·4 − 1·6, 1·(−5) − 2·4) = (27, 6, −13).
    EXPECT_EQ(cross(a, b), Vector3(27.0, 6.0, -13.0));
    // The 2D cross product is the scalar 1·4 − 2·3 = −2.
    EXPECT_EQ(cross(Vector2(1.0, 2.0), Vector2(3.0, 4.0)), -2.0);
}

TEST(Vector, NormalizationKeepsZeroAndNan)
{
    // The zero vector normalizes to itself rather than to NaNs.
    EXPECT_EQ(Vector3().normalized(), Vector3());
    EXPECT_EQ(Vector3(3.0, 0.0, 4.0).normalized(), Vector3(0.6, 0.0, 0.8));
    expectAllNan(Vector3(nan, 0.0, 0.0).normalized());

    Vector3 v(0.0, -2.0, 0.0);
    // `normalize` works in place and returns a reference to the same object.
    EXPECT_EQ(&v.normalize(), &v);
    EXPECT_EQ(v, Vector3(0.0, -1.0, 0.0));
    EXPECT_EQ(Vector2(0.0, 5.0).normalized(), Vector2(0.0, 1.0));
}

TEST(Vector, RotationIsRightHandedAboutAnyAxisLength)
{
    const double quarter = std::numbers::pi / 2.0;
    // The axis (0,0,2) is not unit length, yet a quarter turn still takes x to y, so the axis
    // length does not scale the result.
    expectNear(Vector3(1.0, 0.0, 0.0).rotatedAbout(Vector3(0.0, 0.0, 2.0), quarter),
               Vector3(0.0, 1.0, 0.0));
    expectNear(Vector3(0.0, 0.0, 1.0).rotatedAbout(Vector3(1.0, 0.0, 0.0), quarter),
               Vector3(0.0, -1.0, 0.0));
    // The part along the axis stays.
    expectNear(Vector3(1.0, 0.0, 3.0).rotatedAbout(Vector3(0.0, 0.0, 1.0), std::numbers::pi),
               Vector3(-1.0, 0.0, 3.0));
    const double angle = 0.7;
    // With a zero axis the vector is only scaled by cos(angle), about 0.765 for 0.7.
    EXPECT_EQ(Vector3(1.0, 0.0, 0.0).rotatedAbout(Vector3(), angle),
              Vector3(std::cos(angle), 0.0, 0.0));
}

TEST(MakeFrame, DegenerateDirectionsGiveTheZeroFrame)
{
    const Vector3 up(0.0, 0.0, 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    // A zero, NaN or infinite direction gives three zero rows instead of NaNs.
    for (const Vector3& direction : {Vector3(), Vector3(nan, 0.0, 0.0), Vector3(inf, 0.0, 1.0)})
        for (const Vector3& row : makeFrame(direction, up))
            EXPECT_EQ(row, Vector3());
}

TEST(MakeFrame, AboveTheHorizonIsOrthonormal)
{
    const Vector3 direction(0.3, 0.5, 0.8);
    const Frame f = makeFrame(direction, Vector3(0.0, 0.0, 1.0));
    expectNear(f[0], direction.normalized());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(length(f[i]), 1.0, 1e-15);
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NEAR(dot(f[i], f[j]), 0.0, 1e-15);
    }
    EXPECT_EQ(f[1].z(), 0.0);  // left stays horizontal
    EXPECT_GT(f[2].z(), 0.0);  // up points up
    // Right-handed: forward × left = up.
    expectNear(cross(f[0], f[1]), f[2]);
}

TEST(MakeFrame, AtOrBelowTheHorizonUsesTheVerticalAsUp)
{
    const Frame level = makeFrame(Vector3(0.0, 1.0, 0.0), Vector3(0.0, 0.0, 1.0));
    EXPECT_EQ(level[0], Vector3(0.0, 1.0, 0.0));
    // For a level forward of +y, left is −x: forward turned a quarter turn counterclockwise as
    // seen from above.
    EXPECT_EQ(level[1], Vector3(-1.0, 0.0, 0.0));
    EXPECT_EQ(level[2], Vector3(0.0, 0.0, 1.0));

    const double s = std::sin(20.0 * std::numbers::pi / 180.0);
    const double c = std::cos(20.0 * std::numbers::pi / 180.0);
    // For a direction below the horizon, the up row is the vertical whatever the hint, even a
    // horizontal or zero one. Left is (−sin 20°, 0, 0), the horizontal part of the direction
    // turned a quarter.
    for (const Vector3& up : {Vector3(0.0, 0.0, 1.0), Vector3(1.0, 0.0, 0.0), Vector3()}) {
        const Frame below = makeFrame(Vector3(0.0, s, -c), up);
        expectNear(below[1], Vector3(-s, 0.0, 0.0));
        EXPECT_EQ(below[2], Vector3(0.0, 0.0, 1.0));
    }
}

TEST(MakeFrame, AlongTheUpHintLeavesLeftAndUpZero)
{
    const Frame f = makeFrame(Vector3(0.0, 0.0, 1.0), Vector3(0.0, 0.0, 1.0));
    EXPECT_EQ(f[0], Vector3(0.0, 0.0, 1.0));
    // Forward along the up hint leaves no horizontal part, so left and up stay zero.
    EXPECT_EQ(f[1], Vector3());
    EXPECT_EQ(f[2], Vector3());
}

TEST(RoundToInt, RoundsHalfAwayFromZeroAndSaturates)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        std::int32_t expected;
    } cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {-0.5, -1},
        {-0.0, 0},
        {0.49999999999999994, 1},  // x + 0.5 rounds to 1.0
        {1.4999, 1},
        {-1.4999, -1},
        {2147483648.0 - 1.5, 2147483647},  // x + 0.5 reaches the upper bound
        {2147483647.0 - 1.5, 2147483646},
        {2147483647.0 - 0.5, 2147483647},
        {2147483647.0, 2147483647},
        {-2147483648.0 + 0.5, -2147483648},
        {1e300, 2147483647},
        {-1e300, -2147483648},
        {inf, 2147483647},
        {-inf, -2147483648},
        {nan, -1},
    };
    // Halves round away from zero, results clamp to the int32 range, and NaN gives −1. For
    // example, 2147483646.5 plus 0.5 reaches 2147483647 exactly.
    for (const auto& c : cases)
        EXPECT_EQ(roundToInt(c.x), c.expected) << c.x;
}

}  // namespace
}  // namespace pelvor
