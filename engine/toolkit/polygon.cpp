#include "toolkit/polygon.h"

#include "toolkit/platform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pelvor {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Distance from a ray's line, in units of its direction's length (at least 1),
// beyond which a vertex counts as clearly on one side: far above the rounding
// of coordinates up to 1e6 and far above the tolerance of the collinear test.
constexpr double sideMargin = 1e-6;

// Not beyond the largest finite double in magnitude (NaN counts as finite).
bool isFinite(double x)
{
    return !(std::abs(x) > std::numeric_limits<double>::max());
}

// The ends lie closer than the tolerance, or their distance is not a number.
bool isNarrow(double lo, double hi)
{
    return !(hi - lo >= geometryTolerance);
}

}  // namespace

// ---------------------------------------------------------------- Interval

Interval::Interval(double a, bool aOpen, double b, bool bOpen)
    : lo(a), hi(b), loOpen(aOpen), hiOpen(bOpen)
{
    if (a > b) {
        lo = b;
        hi = a;
        loOpen = bOpen;
        hiOpen = aOpen;
    }
}

bool Interval::contains(double x) const
{
    return (loOpen ? x > lo : x >= lo) && (hiOpen ? x < hi : x <= hi);
}

bool Interval::isPoint() const
{
    return isFinite(lo) && isFinite(hi) && isNarrow(lo, hi) && !loOpen && !hiOpen;
}

bool Interval::isEmptyForSampling() const
{
    return isFinite(lo) && isFinite(hi) && isNarrow(lo, hi) && (loOpen || hiOpen);
}

double Interval::valueAt(double t) const
{
    // The ends themselves, infinite or not.
    if (t == 0.0)
        return lo;
    if (t == 1.0)
        return hi;
    const bool finiteLo = isFinite(lo);
    const bool finiteHi = isFinite(hi);
    if (finiteLo && finiteHi)
        return (hi - lo) * t + lo;
    if (lo == infinity)
        return infinity;
    if (hi == -infinity)
        return -infinity;

    // One or both ends infinite: stretch [0, 1] so that it reaches them.
    const double q = t * t * t * t;
    if (finiteHi) {  // (-infinity, hi]
        if (t < 0.0)
            return -infinity;
        if (t > 1.0)
            return (t - 1.0) * std::abs(hi) + hi;
        return hi - (1.0 / q - 1.0);
    }
    if (finiteLo) {  // [lo, +infinity)
        if (t < 0.0)
            return t * std::abs(lo) + lo;
        if (t > 1.0)
            return infinity;
        return 1.0 / (1.0 - q) - 1.0 + lo;
    }
    // The whole line: rises from -infinity at 0 through 0 at one half to +infinity at 1.
    if (t < 0.0)
        return -infinity;
    if (t > 1.0)
        return infinity;
    return 1.0 / (1.0 - t) - 1.0 / t;
}

std::vector<double> Interval::sample(std::uint64_t n) const
{
    std::vector<double> values;
    if (n == 0 || isEmptyForSampling())
        return values;
    if (isPoint()) {
        values.push_back(lo);
        return values;
    }
    if (n == 1) {
        values.push_back(valueAt(0.5));
        return values;
    }
    values.reserve(n);
    const double last = static_cast<double>(n - 1);
    for (std::uint64_t i = 0; i < n; ++i)
        values.push_back(valueAt(static_cast<double>(i) / last));
    return values;
}

Interval Interval::intersect(const Interval& other) const
{
    const double newLo = lo > other.lo ? lo : other.lo;
    const double newHi = hi < other.hi ? hi : other.hi;
    if (newLo > newHi)
        return Interval();
    Interval common;
    common.lo = newLo;
    common.hi = newHi;
    common.loOpen = !(contains(newLo) && other.contains(newLo));
    common.hiOpen = !(contains(newHi) && other.contains(newHi));
    return common;
}

// ---------------------------------------------------------------- Ray

bool Ray::intersect(const Ray& other, Interval* out) const
{
    const Vector2& a = origin;
    const Vector2& b = other.origin;
    // The directions as the difference of a second point and the origin, so that
    // they carry the same rounding as the sides they came from.
    const Vector2 u = (a + direction) - a;
    const Vector2 v = (b + other.direction) - b;
    const double den = u.y() * v.x() - u.x() * v.y();
    const double num = v.x() * (b.y() - a.y()) - v.y() * (b.x() - a.x());

    // Crossing lines: both parameters must lie on their rays.
    if (!(std::abs(den) < geometryTolerance)) {
        const double tA = num / den;
        const double tB = (u.x() * (b.y() - a.y()) - u.y() * (b.x() - a.x())) / den;
        if (tA < 0.0 || tB < 0.0)
            return false;
        if (out)
            *out = Interval(tA, false, tA, false);
        return true;
    }
    if (!(std::abs(num) < geometryTolerance))
        return false;  // parallel, apart

    // Collinear: the range that the other ray covers, as parameters along this one.
    const double s = dot(direction, other.direction);
    const double c = dot(b - a, direction);
    Interval range;
    if (std::abs(s) < geometryTolerance)
        range = Interval(c, std::isinf(c), c, std::isinf(c));
    else if (s > 0.0)
        range = Interval(c, std::isinf(c), infinity, true);
    else
        range = Interval(-infinity, true, c, std::isinf(c));
    if (range.hi < 0.0 || (range.hi == 0.0 && range.hiOpen) || range.lo == infinity)
        return false;
    if (out)
        *out = Interval(0.0, false, infinity, true).intersect(range);
    return true;
}

// ---------------------------------------------------------------- Edge

Edge::Edge(const Vector2& start, const Vector2& end) : origin(start)
{
    const Vector2 d = end - start;
    const double s = squaredLength(d);
    if (s != 0.0) {  // a NaN counts as not zero
        length = std::sqrt(s);
        direction = d.normalized();  // each component divided by the length
    } else {
        direction = d;
        length = 0.0;
    }
}

// ---------------------------------------------------------------- Polygon

void Polygon::update()
{
    const std::size_t n = points.size();
    if (n == 0)
        return;
    minCorner = points[0];
    maxCorner = points[0];
    for (const Vector2& p : points) {
        if (p.x() < minCorner.x())
            minCorner.x() = p.x();
        if (p.y() < minCorner.y())
            minCorner.y() = p.y();
        if (p.x() > maxCorner.x())
            maxCorner.x() = p.x();
        if (p.y() > maxCorner.y())
            maxCorner.y() = p.y();
    }
    edges.clear();
    if (n < 2)
        return;
    edges.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        edges.emplace_back(points[i], points[(i + 1) % n]);
}

std::int32_t Polygon::countCrossings(const Ray& ray)
{
    const std::size_t n = points.size();
    if (n < 2)
        return 0;
    if (edges.size() != n)
        update();

    // One pass over the vertices: count those on the ray (they would be counted
    // twice, once by each of their sides) and find on which side of the ray's
    // line each lies. A side whose two ends lie clearly on one side of the line
    // can neither cross the ray nor run along it, whatever the rounding of the
    // exact test; only the sides that reach the line take the ray intersection.
    const Vector2& o = ray.origin;
    const Vector2& u = ray.direction;
    const double margin = sideMargin * std::max(1.0, std::abs(u.x()) + std::abs(u.y()));
    const auto hit = [&](const Edge& e) {
        Interval along;
        return Ray{e.origin, e.direction}.intersect(ray, &along) && !(along.lo > e.length);
    };
    std::int32_t onRay = 0;
    std::int32_t hits = 0;
    int firstSide = 0;
    int previousSide = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = points[i].x() - o.x();
        const double dy = points[i].y() - o.y();
        const double side = dx * u.y() - u.x() * dy;
        if (std::abs(side) <= geometryTolerance && !(u.x() * dx + u.y() * dy < -geometryTolerance))
            ++onRay;
        const int sideSign =
            (side > margin && side < infinity) - (side < -margin && side > -infinity);
        if (i == 0)
            firstSide = sideSign;
        else if (previousSide == 0 || previousSide != sideSign)
            hits += hit(edges[i - 1]);
        previousSide = sideSign;
    }
    if (previousSide == 0 || previousSide != firstSide)
        hits += hit(edges[n - 1]);
    return hits - onRay;
}

bool Polygon::contains(const Vector2& p)
{
    if (points.size() < 3)
        return false;
    const bool inBox = minCorner.x() <= p.x() && p.x() <= maxCorner.x() &&
                       minCorner.y() <= p.y() && p.y() <= maxCorner.y();
    if (!inBox)
        return false;

    // Rays at random azimuths (from north through east) vote by parity until
    // one side leads by two, or three have voted.
    constexpr double fullTurn = 2.0 * std::numbers::pi;
    int inside = 0;
    int outside = 0;
    for (int cast = 0; cast < 3; ++cast) {
        const double azimuth = static_cast<double>(random15()) / randomMax * fullTurn;
        const Ray ray{p, Vector2(std::sin(azimuth), std::cos(azimuth))};
        if (countCrossings(ray) % 2 != 0)
            ++inside;
        else
            ++outside;
        if (outside > inside + 1)
            return false;
        if (inside > outside + 1)
            return true;
    }
    return inside > outside;
}

Vector2 Polygon::centroid() const
{
    const std::size_t n = points.size();
    if (n == 0)
        return Vector2();

    double twiceArea = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    if (n >= 3) {
        for (std::size_t i = 0; i < n; ++i) {
            const Vector2& p = points[i];
            const Vector2& q = points[(i + 1) % n];
            const double c = p.x() * q.y() - q.x() * p.y();
            twiceArea += c;
            sumX += (p.x() + q.x()) * c;
            sumY += (p.y() + q.y()) * c;
        }
    }
    const double area = 0.5 * twiceArea;
    if (std::abs(area) < geometryTolerance) {
        Vector2 sum;
        for (const Vector2& p : points)
            sum += p;
        return sum / static_cast<double>(n);
    }
    return Vector2(sumX, sumY) / (6.0 * area);
}

}  // namespace pelvor
