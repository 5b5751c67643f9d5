/*
 * Tests the planar geometry toolkit: Interval ends with their open flags, Ray intersection, Edge,
 * and Polygon with its derived box and sides. Interval::valueAt maps a fraction onto an interval,
 * including infinite ends, and sample spreads such fractions evenly. Ray::intersect reports the
 * parameter range along the calling ray, and the polygon crossing count builds on it.
 * Polygon::countCrossings is checked against a side-by-side reference, and Polygon::contains
 * against an even-odd crossing-number oracle on random star outlines and a self-crossing
 * pentagram. contains draws from the calling thread's random15 generator, so tests reseed it with
 * seedRandom15 and read the next draw to see how many were used.
 */
#include "toolkit/polygon.h"

#include "toolkit/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace pelvor {
namespace {

// Stands for the unbounded ends of intervals and of collinear ray overlaps.
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares all four fields exactly, each in its own EXPECT, so every mismatch is reported rather
// than only the first.
void expectInterval(const Interval& actual, const Interval& expected)
{
    EXPECT_EQ(actual.lo, expected.lo);
    EXPECT_EQ(actual.hi, expected.hi);
    EXPECT_EQ(actual.loOpen, expected.loOpen);
    EXPECT_EQ(actual.hiOpen, expected.hiOpen);
}

// update derives the box and sides from points. A test that edits points afterwards must call it
// again, or those fields keep their old values.
Polygon makePolygon(std::vector<Vector2> points)
{
    Polygon polygon;
    polygon.points = std::move(points);
    polygon.update();
    return polygon;
}

Polygon unitSquare()
{
    // A counter-clockwise unit square with corners at 0 and 1. Rays through its corners exercise
    // the vertex subtraction in countCrossings.
    return makePolygon({{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}});
}

// The values that the calling thread's generator would give next, without using them up.
std::vector<int> nextDraws(unsigned int seed, int count)
{
    // Reseeding before and after the reads makes the following random15 calls replay draws[0],
    // draws[1] and so on. A test can then tell how many values an operation used up; the
    // generator's earlier state is lost.
    seedRandom15(seed);
    std::vector<int> draws(count);
    for (int& d : draws)
        d = random15();
    seedRandom15(seed);
    return draws;
}

// A star-shaped outline with `n` vertices at random radii around (cx, cy).
std::vector<Vector2> randomStar(std::mt19937& rng, int n, double cx, double cy)
{
    // Jitter of at most 0.4 of an angular step keeps vertex i within (i + 0.1, i + 0.9) steps, so
    // angles strictly increase and the outline never crosses itself. With n = 4, vertex 0 lies
    // between 9° and 81°. Radii from 0.2 keep every vertex off the centre.
    std::uniform_real_distribution<double> radius(0.2, 3.0);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    std::vector<Vector2> pts;
    for (int i = 0; i < n; ++i) {
        const double angle = (i + 0.5 + jitter(rng)) * 2.0 * std::numbers::pi / n;
        const double r = radius(rng);
        pts.emplace_back(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    return pts;
}

// The open flag travels with its value: given (3, closed) and (1, open) in that order, the result
// is open at 1 and closed at 3. The default interval is (0, 0), open at both ends, the same value
// intersect gives for disjoint inputs.
TEST(Interval, ConstructionSwapsEndsWithTheirFlags)
{
    expectInterval(Interval(3.0, false, 1.0, true), {1.0, true, 3.0, false});
    expectInterval(Interval(), {0.0, true, 0.0, true});
}

TEST(Interval, ValueAtReachesInfiniteEnds)
{
    const Interval closed(0.0, false, 10.0, false);
    const Interval lowerInfinite(-inf, true, 4.0, false);
    const Interval upperInfinite(1.0, false, inf, true);
    const Interval line(-inf, true, inf, true);
    const struct {
        Interval interval;
        double t;
        double expected;
    } cases[] = {
        {closed, 0.25, 2.5},
        {closed, -0.5, -5.0},
        {closed, 1.5, 15.0},
        {lowerInfinite, 0.0, -inf},
        {lowerInfinite, 0.5, -11.0},
        {lowerInfinite, 1.0, 4.0},
        {lowerInfinite, -0.5, -inf},
        {lowerInfinite, 1.5, 6.0},
        {upperInfinite, 0.5, 16.0 / 15.0},
        {upperInfinite, 1.0, inf},
        {upperInfinite, -2.0, -1.0},
        {upperInfinite, 1.5, inf},
        {line, 0.0, -inf},
        {line, 0.5, 0.0},
        {line, 1.0, inf},
        {line, 2.0, inf},
        {Interval(inf, true, inf, true), 0.5, inf},
        {Interval(-inf, true, -inf, true), 0.5, -inf},
    };
    // EXPECT_EQ compares exactly, which also works for infinite results.
    for (const auto& c : cases)
        EXPECT_EQ(c.interval.valueAt(c.t), c.expected)
            << "[" << c.interval.lo << ", " << c.interval.hi << "] at " << c.t;

    // The whole line rises through the open fraction range.
    double previous = -inf;
    // Only fractions strictly between 0 and 1 are used, where the whole line must give increasing
    // values.
    for (double t = 0.05; t < 1.0; t += 0.05) {
        EXPECT_GT(line.valueAt(t), previous);
        previous = line.valueAt(t);
    }
}

TEST(Interval, SampleSpreadsEvenlyAndKnowsPointsAndEmptiness)
{
    const Interval closed(0.0, false, 10.0, false);
    // Both ends are included: three samples of [0, 10] are 0, 5 and 10. One sample is the
    // midpoint, and zero samples give nothing.
    EXPECT_EQ(closed.sample(3), (std::vector<double>{0.0, 5.0, 10.0}));
    EXPECT_EQ(closed.sample(1), std::vector<double>{5.0});
    EXPECT_TRUE(closed.sample(0).empty());

    const Interval point(2.0, false, 2.0, false);
    EXPECT_TRUE(point.isPoint());
    EXPECT_EQ(point.sample(1), std::vector<double>{2.0});
    // A closed point gives its single value whatever count is asked for.
    EXPECT_EQ(point.sample(5), std::vector<double>{2.0});

    // A closed end and an open end 1e-9 apart are not a point, and sampling gives nothing for
    // them.
    const Interval halfOpenPoint(2.0, false, 2.0 + 1e-9, true);
    EXPECT_FALSE(halfOpenPoint.isPoint());
    EXPECT_TRUE(halfOpenPoint.sample(4).empty());

    // Both ends exact, the inside evenly spaced.
    const Interval band(-200.0, false, 200.0, false);
    const std::vector<double> grid = band.sample(999);
    ASSERT_EQ(grid.size(), 999u);
    EXPECT_EQ(grid.front(), -200.0);
    EXPECT_EQ(grid.back(), 200.0);
    // Index 499 sits 499 of 998 steps of 400/998 above −200 and must land exactly on zero, not
    // merely near it.
    EXPECT_EQ(grid[499], 0.0);
    EXPECT_NEAR(grid[1] - grid[0], 400.0 / 998.0, 1e-13);

    // Half-infinite intervals keep their infinite end.
    const std::vector<double> open = Interval(1.0, false, inf, true).sample(3);
    // The middle value equals valueAt(0.5) for the same interval, so the samples follow the
    // fractions 0, 0.5 and 1.
    EXPECT_EQ(open, (std::vector<double>{1.0, 16.0 / 15.0, inf}));
}

// Each result takes the larger low end and the smaller high end along with their flags, as in (1,
// 2] from [0, 2] and (1, 3]. Touching closed ends give the point [1, 1]. If either touching end is
// open, both ends of the result come out open, and sampling treats that as empty.
TEST(Interval, IntersectKeepsOpenEndsOfEither)
{
    const struct {
        Interval a;
        Interval b;
        Interval expected;
    } cases[] = {
        {{0.0, false, 2.0, false}, {1.0, true, 3.0, false}, {1.0, true, 2.0, false}},
        {{0.0, false, 1.0, false}, {2.0, false, 3.0, false}, {}},
        {{0.0, false, 1.0, false}, {1.0, false, 2.0, false}, {1.0, false, 1.0, false}},
        {{0.0, false, 1.0, true}, {1.0, false, 2.0, false}, {1.0, true, 1.0, true}},
        {{0.0, false, inf, true}, {-inf, true, 5.0, false}, {0.0, false, 5.0, false}},
    };
    for (const auto& c : cases)
        expectInterval(c.a.intersect(c.b), c.expected);
    EXPECT_TRUE(cases[2].a.intersect(cases[2].b).isPoint());
    EXPECT_TRUE(cases[3].a.intersect(cases[3].b).isEmptyForSampling());
}

// intersect returns whether the two rays meet and, given an out pointer, the range of parameters
// along east where they do; because east has unit direction, that is the x range. Collinear
// overlaps are clipped at east's origin, so a ray behind it pointing the same way gives [0, ∞). A
// zero-direction ray on the line gives its origin as a point.
TEST(Ray, IntersectCrossingCollinearAndParallel)
{
    const Ray east{{0.0, 0.0}, {1.0, 0.0}};
    const struct {
        const char* label;
        Ray other;
        bool meets;
        Interval out;
    } cases[] = {
        {"crossing", {{2.0, -1.0}, {0.0, 1.0}}, true, {2.0, false, 2.0, false}},
        {"crossing behind the other", {{2.0, -1.0}, {0.0, -1.0}}, false, {}},
        {"crossing behind this", {{-2.0, -1.0}, {0.0, 1.0}}, false, {}},
        {"collinear, facing", {{5.0, 0.0}, {-1.0, 0.0}}, true, {0.0, false, 5.0, false}},
        {"collinear, same way ahead", {{5.0, 0.0}, {1.0, 0.0}}, true, {5.0, false, inf, true}},
        {"collinear, same way behind", {{-5.0, 0.0}, {1.0, 0.0}}, true, {0.0, false, inf, true}},
        {"collinear, apart", {{-5.0, 0.0}, {-1.0, 0.0}}, false, {}},
        {"collinear, zero direction", {{3.0, 0.0}, {0.0, 0.0}}, true, {3.0, false, 3.0, false}},
        {"parallel", {{0.0, 1.0}, {1.0, 0.0}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // out starts as a distinctive interval so the test can see that a false result leaves it
        // unchanged.
        const Interval untouched(-7.0, true, 7.0, true);
        Interval out = untouched;
        EXPECT_EQ(east.intersect(c.other, &out), c.meets);
        expectInterval(out, c.meets ? c.out : untouched);
        // Without an out pointer the answer must be the same.
        EXPECT_EQ(east.intersect(c.other), c.meets);
    }
}

TEST(Edge, HasUnitDirectionAndLength)
{
    // The direction is the unit vector from the first point to the second and the length is their
    // distance: (3, 4) gives 5 and (0.6, 0.8).
    const Edge side({1.0, 1.0}, {4.0, 5.0});
    EXPECT_EQ(side.origin, Vector2(1.0, 1.0));
    EXPECT_EQ(side.length, 5.0);
    EXPECT_NEAR(side.direction.x(), 0.6, 1e-15);
    EXPECT_NEAR(side.direction.y(), 0.8, 1e-15);

    // Each component is divided by the length, like a normalised vector;
    // multiplying by the reciprocal would give 7 * (1 / √50), one bit off.
    const Edge slanted({0.0, 0.0}, {7.0, 1.0});
    EXPECT_EQ(slanted.direction.x(), 7.0 / std::sqrt(50.0));
    EXPECT_EQ(slanted.direction, Vector2(7.0, 1.0).normalized());

    // A degenerate side gets zero direction and zero length instead of a division by zero.
    const Edge point({2.0, 3.0}, {2.0, 3.0});
    EXPECT_EQ(point.direction, Vector2(0.0, 0.0));
    EXPECT_EQ(point.length, 0.0);
}

TEST(Polygon, UpdateBuildsBoxAndClosedSides)
{
    // The box is taken per coordinate over all points. The last side closes the outline from (0,
    // 0.5) back to (2, −1), with length 2.5.
    Polygon polygon = makePolygon({{2.0, -1.0}, {-3.0, 4.0}, {0.0, 0.5}});
    EXPECT_EQ(polygon.minCorner, Vector2(-3.0, -1.0));
    EXPECT_EQ(polygon.maxCorner, Vector2(2.0, 4.0));
    ASSERT_EQ(polygon.edges.size(), 3u);
    EXPECT_EQ(polygon.edges[2].origin, Vector2(0.0, 0.5));
    EXPECT_EQ(polygon.edges[2].length, length(Vector2(2.0, -1.5)));

    // A single vertex collapses the box onto itself and yields no sides.
    const Polygon single = makePolygon({{3.0, 4.0}});
    EXPECT_EQ(single.minCorner, Vector2(3.0, 4.0));
    EXPECT_EQ(single.maxCorner, Vector2(3.0, 4.0));
    EXPECT_TRUE(single.edges.empty());

    // Two vertices give one side out and one back, so the outline is closed even when flat.
    const Polygon pair = makePolygon({{0.0, 0.0}, {2.0, 0.0}});
    ASSERT_EQ(pair.edges.size(), 2u);
    EXPECT_EQ(pair.edges[1].origin, Vector2(2.0, 0.0));
    EXPECT_EQ(pair.edges[1].direction, Vector2(-1.0, 0.0));

    // Without vertices the derived fields stay as they were.
    polygon.points.clear();
    polygon.update();
    EXPECT_EQ(polygon.minCorner, Vector2(-3.0, -1.0));
    EXPECT_EQ(polygon.edges.size(), 3u);
}

TEST(Polygon, CountCrossingsSubtractsVerticesOnTheRay)
{
    // Each side the ray reaches counts once, minus the vertices lying on the ray, so a corner
    // shared by two sides counts once. Along the top side from (−1, 1), the ray meets the top,
    // right and left sides (3) and has corners (1, 1) and (0, 1) on it (2), giving 1.
    Polygon square = unitSquare();
    const struct {
        const char* label;
        Ray ray;
        std::int32_t expected;
    } cases[] = {
        {"from inside", {{0.5, 0.5}, {1.0, 0.0}}, 1},
        {"from inside through a corner", {{0.5, 0.5}, {1.0, 1.0}}, 1},
        {"from outside through two sides", {{-1.0, 0.5}, {1.0, 0.0}}, 2},
        {"from outside through two corners", {{-1.0, -1.0}, {1.0, 1.0}}, 2},
        {"along a side", {{-1.0, 1.0}, {1.0, 0.0}}, 1},
        {"away from it", {{2.0, 0.5}, {1.0, 0.0}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(square.countCrossings(c.ray), c.expected) << c.label;

    // A single vertex has no sides, so nothing is crossed.
    EXPECT_EQ(makePolygon({{0.0, 0.0}}).countCrossings({{-1.0, 0.0}, {1.0, 0.0}}), 0);
}

// Every side put through the ray intersection, with the vertices on the ray subtracted.
std::int32_t crossingsOfEverySide(const Polygon& polygon, const Ray& ray)
{
    std::int32_t onRay = 0;
    for (const Vector2& p : polygon.points) {
        const Vector2 d = p - ray.origin;
        if (!(dot(ray.direction, d) < -1e-8) &&
            std::abs(d.x() * ray.direction.y() - ray.direction.x() * d.y()) <= 1e-8)
            ++onRay;
    }
    std::int32_t hits = 0;
    for (const Edge& e : polygon.edges) {
        Interval along;
        // Side directions are unit vectors, so along.lo is a distance along the side, and an
        // overlap starting past the side's length misses it.
        if (Ray{e.origin, e.direction}.intersect(ray, &along) && !(along.lo > e.length))
            ++hits;
    }
    return hits - onRay;
}

// Compares countCrossings with the reference on the unit square, on an outline with a repeated
// vertex whose zero-length side has zero direction, and on random stars at three scales moved away
// from the origin.
TEST(Polygon, CountCrossingsMatchesEverySideTested)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Polygon> polygons = {unitSquare(),
                                     makePolygon({{0.0, 0.0}, {2.0, 0.0}, {2.0, 0.0}, {1.0, 1.0}})};
    for (double scale : {1e-3, 1.0, 300.0})
        for (int n : {5, 40}) {
            std::vector<Vector2> star = randomStar(rng, n, 0.0, 0.0);
            for (Vector2& p : star)
                p = p * scale + Vector2(150.0, -80.0);
            polygons.push_back(makePolygon(star));
        }

    for (Polygon& polygon : polygons) {
        const Vector2 low = polygon.minCorner;
        const Vector2 size = polygon.maxCorner - polygon.minCorner;
        std::vector<Vector2> origins = polygon.points;
        // Random origins fall in the box widened by half its size on every side, so some start
        // outside it; the vertices themselves serve as origins too.
        for (int i = 0; i < 40; ++i)
            origins.emplace_back(low.x() + size.x() * (2.0 * unit(rng) - 0.5),
                                 low.y() + size.y() * (2.0 * unit(rng) - 0.5));
        for (const Vector2& o : origins) {
            // Random directions, directions at every vertex and along every side,
            // each also much shorter and much longer than a unit.
            std::vector<Vector2> directions;
            for (int i = 0; i < 8; ++i) {
                const double a = 2.0 * std::numbers::pi * unit(rng);
                directions.emplace_back(std::sin(a), std::cos(a));
            }
            for (const Vector2& v : polygon.points)
                directions.push_back(v - o);
            for (const Edge& e : polygon.edges)
                directions.push_back(e.direction);
            for (const Vector2& d : directions)
                for (double stretch : {1.0, 1e-9, 1e9}) {
                    const Ray ray{o, d * stretch};
                    // ASSERT stops at the first mismatch, so the output shows only one failing
                    // ray.
                    ASSERT_EQ(polygon.countCrossings(ray), crossingsOfEverySide(polygon, ray))
                        << "origin " << o.x() << ", " << o.y() << " direction " << ray.direction.x()
                        << ", " << ray.direction.y();
                }
        }
    }
}

TEST(Polygon, CountCrossingsRebuildsStaleSides)
{
    // Only the points are set; update is never called.
    Polygon square;
    square.points = unitSquare().points;
    // countCrossings still answers correctly and leaves the sides and box built, so it derives
    // them itself when they are missing.
    EXPECT_EQ(square.countCrossings({{0.5, 0.5}, {1.0, 0.0}}), 1);
    EXPECT_EQ(square.edges.size(), 4u);
    EXPECT_EQ(square.maxCorner, Vector2(1.0, 1.0));
}

// contains rejects points outside the box without a draw, and NaN coordinates fail every
// comparison and are rejected the same way. Inside the box it casts rays in random directions, and
// here two agreeing rays settle the answer after two draws.
TEST(Polygon, ContainsDrawsOnlyWhenInsideTheBox)
{
    Polygon square = unitSquare();
    const std::vector<int> draws = nextDraws(12345, 3);

    EXPECT_FALSE(square.contains({1.5, 0.5}));
    EXPECT_FALSE(square.contains({0.5, std::nan("")}));
    // After the two rejections the next value is still draws[0], so nothing was used.
    EXPECT_EQ(random15(), draws[0]);  // nothing was drawn

    seedRandom15(12345);
    EXPECT_TRUE(square.contains({0.5, 0.5}));
    // The next value is draws[2], so exactly two draws were used.
    EXPECT_EQ(random15(), draws[2]);  // two agreeing rays decide

    // A two-vertex outline answers false, without drawing, for a point on it and inside its box.
    Polygon pair = makePolygon({{0.0, 0.0}, {1.0, 1.0}});
    seedRandom15(12345);
    EXPECT_FALSE(pair.contains({0.5, 0.5}));
    EXPECT_EQ(random15(), draws[0]);
}

// The area-weighted centre does not depend on winding. With zero area (collinear points or fewer
// than three) the result is the mean of the vertices, and no points give the origin.
TEST(Polygon, CentroidOfAreaOrOfVertices)
{
    const struct {
        std::vector<Vector2> points;
        Vector2 expected;
    } cases[] = {
        {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}, {0.5, 0.5}},
        {{{0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}}, {0.5, 0.5}},  // clockwise
        {{{0.0, 0.0}, {3.0, 0.0}, {0.0, 3.0}}, {1.0, 1.0}},
        {{{0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}}, {1.0, 0.0}},
        {{{0.0, 0.0}, {4.0, 2.0}}, {2.0, 1.0}},
        {{{3.0, 4.0}}, {3.0, 4.0}},
        {{}, {0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const Vector2 centre = makePolygon(c.points).centroid();
        EXPECT_NEAR(centre.x(), c.expected.x(), 1e-15);
        EXPECT_NEAR(centre.y(), c.expected.y(), 1e-15);
    }
}

// ---------------------------------------------------------------- oracle

// Even-odd test by the classic crossing number along +x.
bool crossingNumberInside(const std::vector<Vector2>& pts, const Vector2& p)
{
    bool inside = false;
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const Vector2& a = pts[i];
        const Vector2& b = pts[j];
        // A side counts only when exactly one end lies above p, so a vertex level with p counts
        // for just one of its two sides. This also guarantees a.y differs from b.y, so the
        // division is defined, and the toggle further needs the crossing x to lie right of p.
        if ((a.y() > p.y()) != (b.y() > p.y()) &&
            p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
    }
    return inside;
}

// Finds the smallest distance from p to any side of the closed outline by projecting p onto each
// side and clamping the projection to the side's ends.
double distanceToOutline(const std::vector<Vector2>& pts, const Vector2& p)
{
    double best = inf;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vector2& a = pts[i];
        const Vector2 side = pts[(i + 1) % pts.size()] - a;
        const double t = std::clamp(dot(p - a, side) / squaredLength(side), 0.0, 1.0);
        best = std::min(best, length(p - (a + side * t)));
    }
    return best;
}

// An outline paired with the probe points tested against it.
struct OracleCase {
    std::vector<Vector2> outline;
    std::vector<Vector2> probes;  // all farther than 1e-6 from the outline
};

std::vector<OracleCase> oracleCases()
{
    // A fixed seed makes every call build the same cases, so a failing probe can be reproduced.
    std::mt19937 rng(20240611);
    std::vector<OracleCase> cases;
    std::vector<std::vector<Vector2>> outlines;
    // Stars from 3 to 150 vertices, centred on (10, −4) away from the origin.
    for (int n : {3, 7, 25, 150})
        outlines.push_back(randomStar(rng, n, 10.0, -4.0));
    // A self-crossing pentagram: its core is outside by the even-odd rule.
    std::vector<Vector2> pentagram;
    for (int i = 0; i < 5; ++i) {
        // Stepping 144° visits every second corner of a regular pentagon of radius 2, so the sides
        // cross each other.
        const double angle = i * 4.0 * std::numbers::pi / 5.0;
        pentagram.emplace_back(2.0 * std::sin(angle), 2.0 * std::cos(angle));
    }
    outlines.push_back(pentagram);

    for (const auto& outline : outlines) {
        OracleCase c{outline, {}};
        const Polygon polygon = makePolygon(outline);
        // Probes cover the box widened by 0.5, so some of them lie outside it.
        std::uniform_real_distribution<double> px(polygon.minCorner.x() - 0.5,
                                                  polygon.maxCorner.x() + 0.5);
        std::uniform_real_distribution<double> py(polygon.minCorner.y() - 0.5,
                                                  polygon.maxCorner.y() + 0.5);
        std::vector<Vector2> candidates;
        for (int i = 0; i < 3000; ++i)
            candidates.emplace_back(px(rng), py(rng));
        // Points level with a vertex, just beside it.
        for (const Vector2& v : outline)
            for (double offset : {-1e-3, 1e-3})
                candidates.emplace_back(v.x() + offset, v.y());
        // Dropping probes within 1e-6 of the outline keeps only points whose answer does not hinge
        // on rounding. The points 1e-3 beside a vertex remain and put many rays level with
        // vertices.
        for (const Vector2& p : candidates)
            if (distanceToOutline(outline, p) > 1e-6)
                c.probes.push_back(p);
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(Polygon, ContainsAgreesWithCrossingNumber)
{
    // A fixed seed for the random rays in contains makes any failure repeat on every run.
    seedRandom15(7);
    for (OracleCase& c : oracleCases()) {
        Polygon polygon = makePolygon(c.outline);
        int insideCount = 0;
        for (const Vector2& p : c.probes) {
            const bool expected = crossingNumberInside(c.outline, p);
            insideCount += expected;
            ASSERT_EQ(polygon.contains(p), expected)
                << c.outline.size() << " vertices, point " << p.x() << ", " << p.y();
        }
        // More than 100 inside answers per outline ensure that both results get tested.
        EXPECT_GT(insideCount, 100);  // the probes test both answers
    }
}

// contains uses the calling thread's generator, so each thread draws different rays, yet the
// answers must still match the serial ones.
TEST(Polygon, ContainsGivesTheSameAnswersOnEveryThread)
{
    for (OracleCase& c : oracleCases()) {
        Polygon polygon = makePolygon(c.outline);
        // The vector holds char rather than bool because std::vector<bool> packs bits, and threads
        // writing neighbouring entries would then touch the same byte.
        std::vector<char> serial(c.probes.size());
        for (std::size_t i = 0; i < c.probes.size(); ++i)
            serial[i] = polygon.contains(c.probes[i]);

        std::vector<char> parallel(c.probes.size());
        // A signed loop index is used for the OpenMP for loop.
        const long count = static_cast<long>(c.probes.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
        for (long i = 0; i < count; ++i)
            parallel[i] = polygon.contains(c.probes[i]);
        EXPECT_EQ(parallel, serial);
    }
}

}  // namespace
}  // namespace pelvor
