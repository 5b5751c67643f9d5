#include "toolkit/circle.h"

#include <algorithm>
#include <cmath>

namespace pelvor {

namespace {

// The circle with the segment from p to q as its diameter.
Circle diameterCircle(const Vector2& p, const Vector2& q)
{
    return Circle{Vector2((p.x() + q.x()) * 0.5, (p.y() + q.y()) * 0.5), length(q - p) * 0.5};
}

}  // namespace

bool Circle::isInvalid() const
{
    return std::isnan(radius) || std::isnan(centre.x()) || std::isnan(centre.y());
}

bool Circle::contains(const Vector2& p) const
{
    const double grown = radius + geometryTolerance;
    return grown * grown > squaredLength(p - centre);
}

std::vector<Vector2> convexHull(std::vector<Vector2>& points)
{
    const std::size_t n = points.size();
    if (n == 0)
        return {};

    // Pivot: the lowest point, the leftmost among the lowest, the first on a tie.
    std::size_t lowest = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const Vector2& p = points[i];
        const Vector2& best = points[lowest];
        if (p.y() < best.y() || (p.y() == best.y() && p.x() < best.x()))
            lowest = i;
    }
    std::swap(points[0], points[lowest]);
    const Vector2 pivot = points[0];

    // Angle order around the pivot: b after a when it lies counter-clockwise of
    // the line from the pivot through a. Points on one line through the pivot
    // are equivalent. A tolerance makes that order inconsistent at the margins,
    // which an introsort may not survive; a merge sort copes with any order.
    std::stable_sort(points.begin() + 1, points.end(), [&](const Vector2& a, const Vector2& b) {
        return cross((a - pivot).normalized(), (b - a).normalized()) > geometryTolerance;
    });

    // Of consecutive points on one ray from the pivot, keep only the last while
    // each next one lies farther out.
    std::size_t read = 1;
    std::size_t write = 1;
    while (read < n) {
        while (read + 1 < n) {
            const Vector2 out = points[read] - pivot;
            const Vector2 step = points[read + 1] - points[read];
            if (!(std::abs(cross(out, step)) < geometryTolerance && dot(out, step) > 0.0))
                break;
            ++read;
        }
        points[write++] = points[read++];
    }
    points.resize(write);
    if (write < 3)
        return points;

    // Graham scan: drop the top while the path below it, the top and the next
    // point turns clockwise, or runs straight on beyond the top.
    std::vector<Vector2> hull;
    hull.reserve(std::max<std::size_t>(32, write));
    hull.assign(points.begin(), points.begin() + 3);
    for (std::size_t k = 3; k < write; ++k) {
        const Vector2& p = points[k];
        while (hull.size() >= 2) {
            const Vector2& top = hull[hull.size() - 1];
            const Vector2& below = hull[hull.size() - 2];
            const double g =
                (top.y() - below.y()) * (p.x() - top.x()) - (top.x() - below.x()) * (p.y() - top.y());
            const bool drop = std::abs(g) < geometryTolerance ? dot(top - below, p - top) > 0.0
                                                              : g > 0.0;
            if (!drop)
                break;
            hull.pop_back();
        }
        hull.push_back(p);
    }
    return hull;
}

Circle makeCircumcircle(const Vector2& a, const Vector2& b, const Vector2& c)
{
    // Worked relative to a and moved back at the end: far from the origin the
    // squared absolute coordinates would cancel away the last digits of a small
    // circle, enough to lose one of its own three points.
    const Vector2 u = b - a;
    const Vector2 w = c - a;
    // Twice the signed area.
    const double g = u.x() * w.y() - w.x() * u.y();
    if (std::abs(g) < geometryTolerance) {
        if (length(b - a) < geometryTolerance)
            return diameterCircle(b, c);
        if (length(c - a) < geometryTolerance || length(c - b) < geometryTolerance)
            return diameterCircle(a, b);
        return invalidCircle;
    }
    const double u2 = squaredLength(u);
    const double w2 = squaredLength(w);
    const Vector2 offset((w.y() * u2 - u.y() * w2) / (2.0 * g), (u.x() * w2 - w.x() * u2) / (2.0 * g));
    return Circle{a + offset, length(offset)};
}

Circle makeCircleThreePoints(const Vector2& a, const Vector2& b, const Vector2& c)
{
    // The diameter circle of the longest side, when it holds the third point.
    const double ab = squaredLength(b - a);
    const double ac = squaredLength(c - a);
    const double bc = squaredLength(c - b);
    Circle candidate;
    const Vector2* third = nullptr;
    if (ab >= ac && ab >= bc) {
        candidate = diameterCircle(a, b);
        third = &c;
    } else if (ac >= bc) {
        candidate = diameterCircle(a, c);
        third = &b;
    } else {
        candidate = diameterCircle(b, c);
        third = &a;
    }
    if (candidate.contains(*third))
        return candidate;
    return makeCircumcircle(a, b, c);
}

Circle makeCircleTwoPoints(const std::vector<Vector2>& points, std::size_t count,
                           const Vector2& p, const Vector2& q)
{
    const Circle diameter = diameterCircle(p, q);
    const Vector2 d = q - p;
    // How far left of the line from p to q a point lies (scaled by |d|).
    const auto leftness = [&](const Vector2& r) { return (r.y() - p.y()) * d.x() - (r.x() - p.x()) * d.y(); };

    // Of the circles through p, q and a point outside the diameter circle, keep
    // the one whose centre lies farthest left and the one farthest right.
    Circle left = invalidCircle;
    Circle right = invalidCircle;
    const std::size_t end = std::min(count, points.size());
    for (std::size_t i = 0; i < end; ++i) {
        const Vector2& r = points[i];
        if (diameter.contains(r))
            continue;
        const double side = leftness(r);
        const Circle c = makeCircleThreePoints(p, q, r);
        if (c.isInvalid())
            continue;
        const double key = leftness(c.centre);
        if (side > 0.0) {
            if (left.isInvalid() || key > leftness(left.centre))
                left = c;
        } else if (side < 0.0) {
            if (right.isInvalid() || key < leftness(right.centre))
                right = c;
        }
    }

    if (left.isInvalid() && right.isInvalid())
        return diameter;
    if (right.isInvalid())
        return left;
    if (left.isInvalid())
        return right;
    return left.radius <= right.radius ? left : right;
}

Circle makeCircle(const std::vector<Vector2>& points)
{
    Circle c = invalidCircle;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vector2& p = points[i];
        if (!c.isInvalid() && c.contains(p))
            continue;
        // A circle with p on its boundary that holds the points before it. p
        // lies on every circle built here, so it never pairs with itself.
        Circle withP{p, 0.0};
        for (std::size_t j = 0; j < i; ++j) {
            const Vector2& q = points[j];
            if (q == p || withP.contains(q))
                continue;
            withP = withP.radius == 0.0 ? diameterCircle(q, p) : makeCircleTwoPoints(points, j + 1, p, q);
        }
        c = withP;
    }
    return c;
}

Circle minimalEnclosingCircle(std::vector<Vector2>& points)
{
    switch (points.size()) {
    case 0:
        return invalidCircle;
    case 1:
        return Circle{points[0], 0.0};
    case 2:
        return diameterCircle(points[0], points[1]);
    default:
        break;
    }
    const std::vector<Vector2> hull = convexHull(points);
    if (hull.size() == 1)
        return Circle{hull[0], 0.0};
    if (hull.size() == 2)
        return diameterCircle(hull[0], hull[1]);
    return makeCircle(hull);
}

}  // namespace pelvor
