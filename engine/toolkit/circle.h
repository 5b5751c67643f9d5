// The convex hull of a point list and the smallest circle that encloses it.
// Every comparison uses the absolute tolerance geometryTolerance; nothing here
// draws random numbers, so each result is a pure function of its input list.
#pragma once

#include "toolkit/polygon.h"
#include "toolkit/vector.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace pelvor {

struct Circle {
    Vector2 centre;
    double radius = 0.0;  // >= 0 for a valid circle

    // The radius or a centre coordinate is not a number.
    bool isInvalid() const;
    // p lies strictly inside the circle grown by the tolerance; an invalid
    // circle contains nothing.
    bool contains(const Vector2& p) const;
};

// The circle whose centre and radius are all not-a-number: the answer for no points.
inline constexpr Circle invalidCircle{
    Vector2(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()),
    std::numeric_limits<double>::quiet_NaN()};

// Graham scan. Reorders `points` and cuts it to the points that remain after
// dropping the nearer of consecutive points on one ray from the pivot (the
// lowest, then leftmost point); returns the hull counter-clockwise from the pivot.
std::vector<Vector2> convexHull(std::vector<Vector2>& points);

// The circle through a, b and c. Collinear points give the diameter circle of
// the two distinct ones when two coincide, otherwise the invalid circle.
Circle makeCircumcircle(const Vector2& a, const Vector2& b, const Vector2& c);

// The smallest circle enclosing a, b and c.
Circle makeCircleThreePoints(const Vector2& a, const Vector2& b, const Vector2& c);

// The smallest circle with p and q on its boundary that encloses the first
// `count` points of `points`.
Circle makeCircleTwoPoints(const std::vector<Vector2>& points, std::size_t count,
                           const Vector2& p, const Vector2& q);

// The smallest enclosing circle, built incrementally in list order.
Circle makeCircle(const std::vector<Vector2>& points);

// The smallest circle enclosing every point; the invalid circle for none.
// `points` is reordered and shortened by the hull step (pass a copy to keep it).
Circle minimalEnclosingCircle(std::vector<Vector2>& points);

}  // namespace pelvor
