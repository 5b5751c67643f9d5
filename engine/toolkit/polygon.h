// Planar geometry: intervals of a real parameter, rays with their crossing
// test, polygon sides and polygons with the point-in-polygon test and centroid.
// Coordinates are in the owner's units, x east and y north; every test uses
// the absolute tolerance geometryTolerance.
#pragma once

#include "toolkit/vector.h"

#include <cstdint>
#include <vector>

namespace pelvor {

inline constexpr double geometryTolerance = 1e-8;

// A range of a real parameter whose ends may be open or infinite.
struct Interval {
    double lo = 0.0;
    double hi = 0.0;
    bool loOpen = true;  // the lower end is excluded
    bool hiOpen = true;  // the upper end is excluded

    // The empty interval {0, 0, open, open}.
    Interval() = default;
    // {a, b}; when a > b the ends swap, each keeping its own open flag.
    Interval(double a, bool aOpen, double b, bool bOpen);

    bool contains(double x) const;
    // Both ends finite and closed, closer than the tolerance (or NaN apart).
    bool isPoint() const;
    // Both ends finite, closer than the tolerance (or NaN apart), one of them open.
    bool isEmptyForSampling() const;

    // The point at fraction t: lo at 0, hi at 1; a half-infinite interval is
    // stretched so that t runs from the finite end towards the infinite one.
    double valueAt(double t) const;
    // n values spread evenly from lo to hi (one in the middle when n is 1).
    std::vector<double> sample(std::uint64_t n) const;
    // The common part; the empty interval when there is none.
    Interval intersect(const Interval& other) const;
};

// A half line: the points origin + t·direction, t >= 0.
struct Ray {
    Vector2 origin;
    Vector2 direction;  // need not have unit length

    // Whether this ray and `other` meet. When they do and `out` is given, *out
    // holds the parameters along this ray where they meet: one point for a
    // crossing, a range for collinear rays that overlap.
    bool intersect(const Ray& other, Interval* out = nullptr) const;
};

// One side of a polygon; origin and direction form a ray whose parameter is a length.
struct Edge {
    Vector2 origin;     // start vertex
    Vector2 direction;  // unit vector towards the end vertex; zero for a side of length 0
    double length = 0.0;

    Edge() = default;
    Edge(const Vector2& start, const Vector2& end);
};

// A closed outline: the last vertex joins the first. The box and the sides are
// derived from the vertices by update(), which whoever fills `points` calls.
//
// Threading: contains() and countCrossings() only read the polygon while its
// sides are current, so many threads may call them at once. On a polygon whose
// side count is stale they rebuild it first, which must not happen concurrently.
struct Polygon {
    std::vector<Vector2> points;
    std::vector<Edge> edges;  // edge i runs from vertex i to vertex (i + 1) mod n
    Vector2 minCorner;        // smallest x and y of the vertices
    Vector2 maxCorner;        // largest x and y of the vertices

    // Recomputes the box and the sides; without vertices nothing changes.
    void update();
    // Sides that the ray crosses minus vertices that lie on it; may be negative.
    std::int32_t countCrossings(const Ray& ray);
    // Whether p lies inside: points outside the box are rejected at once; then
    // two or three rays in random directions, drawn from the calling thread's own
    // 15-bit generator, vote by the parity of their crossing counts.
    // Allocates nothing.
    bool contains(const Vector2& p);
    // The area centroid; the mean of the vertices for an outline without area.
    Vector2 centroid() const;
};

}  // namespace pelvor
