/*
 * Checks the step that turns town outlines in degrees into light sources in km around the observer
 * and splits each source into a grid of weighted point sources. Small helpers build outlines:
 * polygonOf, box and starTown give km shapes, and town gives degree records. setWithOutline feeds
 * a km outline straight into buildSourcePolygon for source 0, which skips the degree projection.
 * The low-level cases (azimuthDegrees, pointSourceBudget, gridShape, approximateByPointSources)
 * check numbers directly. The preprocessCities cases go through the Preparation fixture, which
 * moves into a scratch folder and keeps both the console text and the log text, so each case can
 * compare messages and see which preview pictures were written.
 */
#include "model/preparation.h"

#include "model/configuration.h"
#include "model/run_records.h"
#include "support/test_support.h"
#include "toolkit/polygon.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace pelvor {
namespace {

// Used as km per degree of latitude: the projection test expects a vertex one degree north of the
// observer at exactly this y.
constexpr double kmPerDegree = 111.31709969219834;
constexpr double pi = std::numbers::pi;

// Every edit of points in this file is followed by update() before the polygon is used, and this
// helper keeps that order.
Polygon polygonOf(const std::vector<Vector2>& points)
{
    Polygon polygon;
    polygon.points = points;
    polygon.update();
    return polygon;
}

// A light-source set whose first source has the given outline in km.
std::unique_ptr<LightSourceSet> setWithOutline(const std::vector<Vector2>& points)
{
    // Fills the vertex table by hand instead of through buildVertexTable, so the points are taken
    // as km as given and no observer or projection is involved.
    auto set = std::make_unique<LightSourceSet>();
    VertexTable table;
    table.count = static_cast<std::int32_t>(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        table.x[i] = points[i].x();
        table.y[i] = points[i].y();
    }
    buildSourcePolygon(table, *set, 0);
    return set;
}

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), which is counter-clockwise when x1 > x0 and y1 >
// y0.
std::vector<Vector2> box(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Azimuth grows clockwise from north (+y) through east (+x), in degrees within [0, 360). The zero
// vector is expected to give 180, not 0.
TEST(AzimuthDegrees, CountsFromNorthThroughEast)
{
    struct Case {
        double dx, dy, azimuth;
    };
    const Case cases[] = {
        {0, 1, 0},    {1, 1, 45},   {1, 0, 90},   {1, -1, 135},  {0, -1, 180},
        {-1, -1, 225}, {-1, 0, 270}, {-1, 1, 315}, {0, 0, 180},
    };
    // The streamed dx and dy name the failing case in the gtest output.
    for (const Case& c : cases)
        EXPECT_NEAR(azimuthDegrees(c.dx, c.dy), c.azimuth, 1e-12) << c.dx << " " << c.dy;
    // dx NaN counts as not 0.
    EXPECT_TRUE(std::isnan(azimuthDegrees(std::nan(""), 1.0)));
}

// The budget is 1000 × supersampling rounded half away from zero, then clamped to [1, 100000]. For
// example 0.0015 gives 1.5, which rounds to 2; 0.0004 gives 0.4, which rounds to 0 and is raised
// to 1; 250 gives 250000, which is cut to 100000. NaN and negative values land on 1.
TEST(PointSourceBudget, RoundsHalfAwayAndClamps)
{
    struct Case {
        double supersampling;
        std::int32_t budget;
    };
    const Case cases[] = {
        {1.0, 1000}, {0.0004, 1},  {0.0005, 1},     {0.0015, 2},        {2.5, 2500},
        {250, 100000}, {1e9, 100000}, {-3, 1},      {std::nan(""), 1},  {0.0, 1},
        {HUGE_VAL, 100000}, {-HUGE_VAL, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pointSourceBudget(c.supersampling), c.budget) << c.supersampling;
}

// Observer at (10, 60). The vertex (11, 60) is one degree of longitude east, which is scaled by
// cos 60 = 0.5 to kmPerDegree / 2. The vertex (10, 61) is one degree of latitude north, giving y =
// kmPerDegree.
TEST(BuildVertexTable, ProjectsAroundTheObserver)
{
    // At latitude 60 a degree of longitude is half as long as a degree of latitude.
    const Polygon outline = polygonOf({{11.0, 60.0}, {10.0, 61.0}, {9.0, 59.0}});
    VertexTable table;
    // The arguments after the outline are the observer's longitude and then its latitude.
    buildVertexTable(table, outline, 10.0, 60.0);
    ASSERT_EQ(table.count, 3);
    EXPECT_NEAR(table.x[0], kmPerDegree / 2, 1e-12);
    EXPECT_EQ(table.y[0], 0.0);
    EXPECT_EQ(table.x[1], 0.0);
    EXPECT_EQ(table.y[1], kmPerDegree);
    EXPECT_NEAR(table.x[2], -kmPerDegree / 2, 1e-12);
    EXPECT_EQ(table.y[2], -kmPerDegree);
    EXPECT_NEAR(table.distance[0], kmPerDegree / 2, 1e-12);
    EXPECT_EQ(table.distance[1], kmPerDegree);
    // Vertex azimuths are seen from the centroid (10, 60) of the outline, in degrees.
    EXPECT_NEAR(table.azimuth[0], 90.0, 1e-9);
    EXPECT_NEAR(table.azimuth[1], 0.0, 1e-9);
    EXPECT_NEAR(table.azimuth[2], 225.0, 1e-9);
}

// Only the first 150 vertices are kept. The 50 eastern points at 5 degrees would push xMax far
// past the circle's radius, so the xMax check below proves they were dropped.
TEST(BuildVertexTable, KeepsTheFirst150Vertices)
{
    // 150 vertices on a circle of radius 0.01 degrees, then 50 far to the east.
    std::vector<Vector2> points;
    for (int i = 0; i < 150; ++i)
        points.emplace_back(0.01 * std::cos(2 * pi * i / 150), 0.01 * std::sin(2 * pi * i / 150));
    for (int i = 0; i < 50; ++i)
        points.emplace_back(5.0, 0.01 * i);
    VertexTable table;
    buildVertexTable(table, polygonOf(points), 0.0, 0.0);
    // The count is capped at 150 even though the outline holds 200 vertices.
    ASSERT_EQ(table.count, 150);

    auto set = std::make_unique<LightSourceSet>();
    buildSourcePolygon(table, *set, 0);
    LightSource& source = set->sources[0];
    ASSERT_EQ(source.polygon.points.size(), 150u);
    EXPECT_NEAR(source.xMax, 0.01 * kmPerDegree, 1e-9);
    // The 150th vertex closes back to the first: the outline is the whole circle.
    EXPECT_NEAR(source.equivalentRadius, 0.01 * kmPerDegree, 1e-9);
    EXPECT_TRUE(source.polygon.contains(Vector2(0.0, 0.0)));
}

// For the 4 by 3 box, the expected radius of 2.5 is half the diagonal, which is the radius of the
// circle through all four corners.
TEST(BuildSourcePolygon, SetsBoxRadiusAndFixedValues)
{
    auto set = setWithOutline(box(2, -1, 6, 2));
    const LightSource& source = set->sources[0];
    EXPECT_EQ(source.polygon.points.size(), 4u);
    EXPECT_EQ(source.xMin, 2.0);
    EXPECT_EQ(source.xMax, 6.0);
    EXPECT_EQ(source.yMin, -1.0);
    EXPECT_EQ(source.yMax, 2.0);
    EXPECT_NEAR(source.equivalentRadius, 2.5, 1e-12);
    // These five fields are expected to hold the same fixed values whatever the outline.
    EXPECT_EQ(source.thresholdAngle, 90.0);
    EXPECT_EQ(source.averageAzimuth, 0.0);
    EXPECT_EQ(source.averageDistance, 0.0);
    EXPECT_EQ(source.referenceX, 0.0);
    EXPECT_EQ(source.referenceY, 0.0);

    // A new outline replaces the old one; no vertex gives no radius.
    VertexTable empty;
    // A default VertexTable is used as an outline with no vertices. Rebuilding source 0 from it
    // must clear the old box's points rather than keep them.
    buildSourcePolygon(empty, *set, 0);
    EXPECT_TRUE(set->sources[0].polygon.points.empty());
    EXPECT_TRUE(std::isnan(set->sources[0].equivalentRadius));
}

TEST(GridShape, FollowsTheBoundingBox)
{
    struct Case {
        double width, height;
        std::int32_t budget;
        std::int32_t columns, rows;
        double cellSide;
    };
    // The flat and point boxes show the fallbacks. A zero count becomes 1 and the other side takes
    // the whole budget (5 / 1000 = 0.005 km). A single point gets round(sqrt(1000)) = 32 in each
    // direction with side 0.
    const Case cases[] = {
        {20, 5, 1000, 63, 16, 20.0 / 63},
        {5, 20, 1000, 16, 63, 20.0 / 63},
        {0, 5, 1000, 1, 1000, 0.005},     // flat box: nx rounds to 0
        {5, 0, 1000, 1000, 1, 0.005},     // flat box: ny rounds to 0
        {0, 0, 1000, 32, 32, 0.0},        // a single point
        {3, 3, 9, 3, 3, 1.0},
        {1, 1, 1, 1, 1, 1.0},
    };
    // Only the box extent matters here. The box is shifted to (-1, 4) so the result depends on
    // width and height, not on the corner's position.
    for (const Case& c : cases) {
        LightSource source;
        source.xMin = -1.0;
        source.xMax = -1.0 + c.width;
        source.yMin = 4.0;
        source.yMax = 4.0 + c.height;
        const GridShape shape = gridShape(source, c.budget);
        EXPECT_EQ(shape.columns, c.columns) << c.width << " x " << c.height;
        EXPECT_EQ(shape.rows, c.rows) << c.width << " x " << c.height;
        EXPECT_DOUBLE_EQ(shape.cellSide, c.cellSide) << c.width << " x " << c.height;
    }
}

TEST(GridShape, RoundsTheCountsHalfAwayFromZero)
{
    // For this box the row count works out as 0.49999999999999994, the double
    // just below one half: it rounds to 0 rows, so the box gets one row of as
    // many cells as the budget.
    LightSource source;
    source.xMax = 4000.000000000001;
    source.yMax = 1.0;
    // Area 4000 and budget 1000 give a cell side of 2, so the 1 km height needs about half a row.
    // Once that rounds to 0 the box is treated like the flat case: 1000 columns over 4000 km make
    // the side 4.
    const GridShape shape = gridShape(source, 1000);
    EXPECT_EQ(shape.rows, 1);
    EXPECT_EQ(shape.columns, 1000);
    EXPECT_DOUBLE_EQ(shape.cellSide, 4.0);
}

// The product of columns and rows is widened to 64 bits, so the zero check cannot be fooled by an
// int32 overflow when one count comes out huge.
TEST(GridShape, GivesNoCellsForABoxThatIsNotFinite)
{
    LightSource source;
    source.xMax = HUGE_VAL;
    source.yMax = 1.0;
    const GridShape infinite = gridShape(source, 1000);
    EXPECT_EQ(static_cast<std::int64_t>(infinite.columns) * infinite.rows, 0);
    source.xMax = std::nan("");
    const GridShape notANumber = gridShape(source, 1000);
    EXPECT_EQ(static_cast<std::int64_t>(notANumber.columns) * notANumber.rows, 0);
    // Each bound is finite, but their difference, about 2e308, exceeds the double range and
    // becomes infinite.
    source.xMin = -1e308;
    source.xMax = 1e308;  // the width overflows
    const GridShape overflow = gridShape(source, 1000);
    EXPECT_EQ(static_cast<std::int64_t>(overflow.columns) * overflow.rows, 0);
}

// Recovers the cell centres (x, y) of the point sources.
std::vector<Vector2> centres(const LightSource& source)
{
    std::vector<Vector2> result;
    for (const PointSource& p : source.pointSources)
        result.emplace_back(p.distance * std::sin(p.azimuth), p.distance * std::cos(p.azimuth));
    return result;
}

TEST(ApproximateByPointSources, CoversABoxCellByCell)
{
    // 20 km x 5 km: 63 x 16 cells of 20/63 km; the top row reaches past the box.
    auto set = setWithOutline(box(3, 1, 23, 6));
    const std::int32_t appended = approximateByPointSources(*set, 0, 1000);
    const LightSource& source = set->sources[0];
    EXPECT_EQ(appended, 1008);
    ASSERT_EQ(source.pointSources.size(), 1008u);

    const double d = 20.0 / 63;
    const std::vector<Vector2> cellCentres = centres(source);
    double total = 0.0;
    int fullCells = 0;
    for (std::size_t i = 0; i < source.pointSources.size(); ++i) {
        const PointSource& p = source.pointSources[i];
        const Vector2& c = cellCentres[i];
        // A cell centre lies at 3 + (column + 0.5) × d. Undoing that must give a whole number if
        // the grid starts at the box's xMin and yMin.
        const double column = (c.x() - 3) / d - 0.5;
        const double row = (c.y() - 1) / d - 0.5;
        EXPECT_NEAR(column, std::round(column), 1e-9);
        EXPECT_NEAR(row, std::round(row), 1e-9);
        EXPECT_GE(p.azimuth, 0.0);
        EXPECT_LT(p.azimuth, 2 * pi);
        EXPECT_GT(p.area, 0.0);
        // A cell can be covered at most in full, so its area may not exceed d² apart from
        // rounding.
        EXPECT_LE(p.area, d * d * (1 + 1e-12));
        // Cells away from the box's border are covered in full.
        if (column >= 0.5 && column <= 61.5 && row >= 0.5 && row <= 14.5) {
            EXPECT_NEAR(p.area, d * d, 1e-15) << column << " " << row;
            ++fullCells;
        }
        total += p.area;
    }
    // The inner block is 61 columns (1..61) by 14 rows (1..14).
    EXPECT_EQ(fullCells, 61 * 14);
    // Sub-points sample each cell; the covered area comes close to the box's 100 km^2.
    EXPECT_NEAR(total, 100.0, 1.0);
}

// A 3 × 3 box with budget 9 gives 1 km cells centred at -1, 0 and 1 on each axis. The middle
// cell's centre sits exactly on the observer.
TEST(ApproximateByPointSources, MeasuresAzimuthFromTheObserver)
{
    // 3 x 3 cells of 1 km, the middle one centred on the observer.
    auto set = setWithOutline(box(-1.5, -1.5, 1.5, 1.5));
    ASSERT_EQ(approximateByPointSources(*set, 0, 9), 9);
    struct Expected {
        double x, y, distance, azimuth;
    };
    const Expected expected[] = {
        {0, 0, 0, pi},            // the observer's cell
        {1, 0, 1, pi / 2},        // due east
        {0, 1, 1, 0},             // due north
        {0, -1, 1, pi},           // due south
        {-1, 0, 1, 3 * pi / 2},   // due west
    };
    const LightSource& source = set->sources[0];
    for (const Expected& e : expected) {
        const auto found = std::find_if(
            source.pointSources.begin(), source.pointSources.end(), [&](const PointSource& p) {
                return std::abs(p.distance - e.distance) < 1e-12
                       && std::abs(p.azimuth - e.azimuth) < 1e-12;
            });
        EXPECT_NE(found, source.pointSources.end()) << e.x << " " << e.y;
    }
    // The middle cell lies wholly inside: its area is d^2 = 1.
    const auto middle = std::find_if(source.pointSources.begin(), source.pointSources.end(),
                                     [](const PointSource& p) { return p.distance == 0.0; });
    ASSERT_NE(middle, source.pointSources.end());
    EXPECT_NEAR(middle->area, 1.0, 1e-15);
}

// With fewer than three vertices there is no area to sample, so no point source is appended and
// the count returned is 0.
TEST(ApproximateByPointSources, GivesNothingForDegenerateOutlines)
{
    for (const auto& points : {std::vector<Vector2> {}, std::vector<Vector2> {{1, 1}},
                               std::vector<Vector2> {{1, 1}, {2, 3}}}) {
        auto set = setWithOutline(points);
        EXPECT_EQ(approximateByPointSources(*set, 0, 1000), 0) << points.size();
        EXPECT_TRUE(set->sources[0].pointSources.empty());
    }
}

// An irregular star-shaped town with fixed random radii, in km.
std::vector<Vector2> starTown(int vertices, double rMin, double rMax)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> radius(rMin, rMax);
    std::vector<Vector2> points;
    for (int i = 0; i < vertices; ++i) {
        const double a = 2 * pi * i / vertices;
        const double r = radius(random);
        // The star is centred at (7.3, -4.1) km, away from the observer, so the distances and
        // azimuths are not symmetric around zero.
        points.emplace_back(7.3 + r * std::cos(a), -4.1 + r * std::sin(a));
    }
    return points;
}

using SortedSources = std::vector<std::tuple<double, double, double>>;

// Sorting the (distance, azimuth, area) triples makes the comparison independent of the order in
// which point sources were appended.
SortedSources sorted(const std::vector<PointSource>& sources)
{
    SortedSources result;
    for (const PointSource& p : sources)
        result.emplace_back(p.distance, p.azimuth, p.area);
    std::sort(result.begin(), result.end());
    return result;
}

TEST(ApproximateByPointSources, CountsEverySubPointOfEveryCell)
{
    auto set = setWithOutline(starTown(40, 1.5, 6.0));
    LightSource& source = set->sources[0];
    // Budget 60 keeps the grid small enough for the brute-force reference below.
    approximateByPointSources(*set, 0, 60);

    // Every one of the 99 x 99 sub-points of every cell, tested one by one.
    const GridShape shape = gridShape(source, 60);
    // The reference reuses gridShape, so this case checks the sampling and not the grid layout.
    const double d = shape.cellSide;
    const double h = d / 2;
    std::vector<PointSource> expected;
    for (int r = 0; r < shape.rows; ++r) {
        for (int c = 0; c < shape.columns; ++c) {
            const double cx = (c + 0.5) * d + source.xMin;
            const double cy = (r + 0.5) * d + source.yMin;
            int hits = 0;
            // Offsets a × h / 49 for a in -49..49 step from -h to +h, so the 99 sub-points per
            // axis include both cell edges. The area is then d² scaled by hits / 9801.
            for (int a = -49; a <= 49; ++a)
                for (int b = -49; b <= 49; ++b)
                    hits += source.polygon.contains(Vector2(cx + a * h / 49, cy + b * h / 49));
            if (hits > 0)
                expected.push_back({std::sqrt(cy * cy + cx * cx),
                                    azimuthDegrees(cx, cy) * 0.017453292519943295,
                                    (2 * h) * (2 * h) * hits / 9801});
        }
    }
    // Some cells lie wholly inside the town.
    EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                            [&](const PointSource& p) { return p.area > d * d * (1 - 1e-12); }),
              5);
    EXPECT_EQ(sorted(source.pointSources), sorted(expected));
}

// The result must stay the same, as a sorted multiset, whatever the OpenMP thread count.
TEST(ApproximateByPointSources, DoesNotDependOnTheThreadCount)
{
    const std::vector<Vector2> points = starTown(40, 2.0, 6.0);
    const auto run = [&](int threads) {
        // The previous maximum is restored after each run so later tests see the thread count they
        // started with.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        auto set = setWithOutline(points);
        approximateByPointSources(*set, 0, 400);
        omp_set_num_threads(before);
        return sorted(set->sources[0].pointSources);
    };
    const SortedSources one = run(1);
    // Requiring more than 100 sources makes sure the comparison covers a real grid, not a
    // trivially empty one.
    EXPECT_GT(one.size(), 100u);
    EXPECT_EQ(run(4), one);
}

TEST(CheckSourceDistances, HasNothingToCheck)
{
    // With a single source and a null second argument, nothing is compared, 0 is returned and
    // nothing is printed.
    auto set = setWithOutline(box(0, 0, 1, 1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(checkSourceDistances(*set, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}


// A town in degrees whose outline is the given km box around an observer at (0, 0).
CityRecord town(const std::string& name, double x0, double y0, double x1, double y1)
{
    CityRecord city;
    city.name = name;
    // The short name is the first three characters of the name.
    city.shortName = name.substr(0, 3);
    for (const Vector2& p : box(x0, y0, x1, y1))
        city.polygon.points.emplace_back(p.x() / kmPerDegree, p.y() / kmPerDegree);
    city.polygon.update();
    city.fluxId = 1;
    city.totalFlux = 5e7;
    city.reflection = 0.1;
    city.uplight = 0.05;
    // Keypoints at 400 and 700 nm set the spectrum's range, which the prepared source later
    // reports as xMin and xMax.
    Function1D::Builder builder(city.spectrum.function);
    builder.setKeypoint(400, 1.0);
    builder.setKeypoint(700, 2.0);
    return city;
}

// Runs the preparation in a scratch folder with a log there; keeps the log's text.
struct Preparation {
    // cwd is built from dir.path(), which works only because dir is declared, and so constructed,
    // before cwd.
    explicit Preparation(const char* label) : dir(label), cwd(dir.path()) {}

    Status run(const Configuration& configuration)
    {
        // The run writes to this file and to stdout. Capturing stdout around the call lets the
        // console text be compared with the log text.
        FILE* file = std::fopen((dir / "Pelvor_v6.log").c_str(), "w");
        EXPECT_NE(file, nullptr);
        testing::internal::CaptureStdout();
        const Status status = preprocessCities(configuration, *set, file);
        console = testing::internal::GetCapturedStdout();
        // The file is closed before reading so that everything buffered reaches the disk.
        std::fclose(file);
        log = test::readText(dir / "Pelvor_v6.log");
        return status;
    }

    test::ScratchDir dir;
    test::WorkingDir cwd;
    std::unique_ptr<LightSourceSet> set = std::make_unique<LightSourceSet>();
    std::string console;
    std::string log;
};

// Mode 1 replaces the configured band 400 to 700 with 350 to 800; mode 0 keeps it. Both modes are
// run with a fresh configuration and folder each time.
TEST(PreprocessCities, CopiesTheSettingsAndFixesTheBand)
{
    for (std::int32_t mode : {0, 1}) {
        auto configuration = std::make_unique<Configuration>();
        configuration->radiativeCharacteristics = mode;
        configuration->radiativePattern = 0;
        configuration->laMin = 400;
        configuration->laMax = 700;
        configuration->taua500 = 0.3;
        configuration->angstrom = 1.1;
        configuration->scaleHeight = 7.5;
        configuration->gamma = 0.5;
        configuration->cloudBaseAltitude = 2.5;
        configuration->cloudFraction = 0.6;
        configuration->observer = {17.1, 48.2, 0.3};
        Preparation preparation("prepare-settings");
        // sourceType is set to point on purpose, to show that the run resets it to polygon.
        preparation.set->sourceType = sourceTypePoint;
        ASSERT_EQ(preparation.run(*configuration), 0);

        const LightSourceSet& set = *preparation.set;
        EXPECT_EQ(set.data.wavelengthMin, mode == 1 ? 350.0 : 400.0);
        EXPECT_EQ(set.data.wavelengthMax, mode == 1 ? 800.0 : 700.0);
        EXPECT_EQ(set.data.perceptionMode, mode);
        EXPECT_EQ(set.data.aod500, 0.3);
        EXPECT_EQ(set.data.angstrom, 1.1);
        EXPECT_EQ(set.data.scaleHeight, 7.5);
        EXPECT_EQ(set.data.aerosolGradient, 0.5);
        EXPECT_EQ(set.data.cloudBase, 2.5);
        EXPECT_EQ(set.data.cloudCover, 0.6);
        EXPECT_EQ(set.data.observerLongitude, 17.1);
        EXPECT_EQ(set.data.observerLatitude, 48.2);
        EXPECT_EQ(set.emissionPattern, 0);
        EXPECT_EQ(set.sourceType, sourceTypePolygon);  // whatever the command line said
        // No towns are configured, so no source is prepared and the log stays empty.
        EXPECT_EQ(set.count, 0);
        // The header was written as the log opened; the console echoes the log.
        EXPECT_EQ(preparation.log, "");
        EXPECT_EQ(preparation.console, preparation.log);
    }
}

TEST(PreprocessCities, PreparesEveryTownInOrder)
{
    auto configuration = std::make_unique<Configuration>();
    // pointSourceBudget(0.1) = round(100) = 100 cells for each town.
    configuration->citySupersampling = 0.1;  // 100 cells per town
    configuration->cities.push_back(town("Alpha", 2, 2, 4, 3));
    configuration->cities.back().sourceFiles = {"<config>", "alpha.xml"};
    configuration->cities.push_back(town("Beta", -5, -1, -3, 1));
    configuration->cities.back().sourceFiles.clear();
    configuration->cities.push_back(town("Gamma", 1, -8, 2, -6));
    configuration->cities.back().sourceFiles = {"<config>"};
    // Gamma's outline runs clockwise.
    Polygon& gamma = configuration->cities.back().polygon;
    std::reverse(gamma.points.begin(), gamma.points.end());
    gamma.update();
    Preparation preparation("prepare-towns");
    ASSERT_EQ(preparation.run(*configuration), 0);

    const LightSourceSet& set = *preparation.set;
    ASSERT_EQ(set.count, 3);
    EXPECT_EQ(set.sourceNames[0], "alpha.xml");
    EXPECT_EQ(set.sourceNames[1], "<none>");
    EXPECT_EQ(set.sourceNames[2], "<config>");
    // Slot 3 is never filled, which shows the run writes only as many slots as there are towns.
    EXPECT_TRUE(set.sourceNames[3].empty());

    const LightSource& alpha = set.sources[0];
    EXPECT_EQ(alpha.name, "Alpha");
    EXPECT_EQ(alpha.shortName, "Alp");
    EXPECT_EQ(alpha.fluxId, 1);
    EXPECT_EQ(alpha.totalFlux, 5e7);
    EXPECT_EQ(alpha.reflection, 0.1);
    EXPECT_EQ(alpha.uplight, 0.05);
    EXPECT_EQ(alpha.spectrum.values, configuration->cities[0].spectrum.function.values);
    EXPECT_EQ(alpha.spectrum.xMin, 400.0);
    EXPECT_EQ(alpha.spectrum.xMax, 700.0);
    EXPECT_NEAR(alpha.xMin, 2.0, 1e-9);
    EXPECT_NEAR(alpha.yMax, 3.0, 1e-9);
    // The Alpha box spans 2..4 by 2..3 km. Its half-diagonal is sqrt(1 + 0.25) = sqrt(1.25), about
    // 1.118.
    EXPECT_NEAR(alpha.equivalentRadius, std::sqrt(1.25), 1e-9);
    EXPECT_EQ(alpha.thresholdAngle, 90.0);
    EXPECT_EQ(alpha.centreAzimuth, 0.0);
    EXPECT_EQ(alpha.centreDistance, 0.0);
    EXPECT_EQ(alpha.pointSourceCount, static_cast<std::int32_t>(alpha.pointSources.size()));
    // A 2 × 1 km box with a budget of 100 should give close to 100 cells, and only cells that
    // touch the outline become sources.
    EXPECT_GT(alpha.pointSourceCount, 90);
    EXPECT_TRUE(set.sources[3].pointSources.empty());
    EXPECT_TRUE(set.sources[3].name.empty());

    // The copied spectrum is independent of the configuration's.
    configuration->cities[0].spectrum.function.values[0] = 99.0;
    EXPECT_EQ(alpha.spectrum.values[0], 1.0);

    // Pictures are numbered from 01 in town order, one per town with a usable outline.
    for (const char* picture : {"city polygon 01.png", "city polygon 02.png",
                                "city polygon 03.png"})
        EXPECT_TRUE(std::filesystem::exists(preparation.dir / picture)) << picture;
    EXPECT_FALSE(std::filesystem::exists(preparation.dir / "city polygon 04.png"));

    const std::string body = preparation.log;
    // rfind with position 0 can match only at the very start, so this checks that the log begins
    // with Alpha's block. Worked numbers: centre (3, 2.5), r ≈ 1.12, distance sqrt(9 + 6.25) ≈
    // 3.91, and 3.91 / 1.118 ≈ 3.49 r.
    EXPECT_EQ(body.rfind(" Preprocessed city: 'Alpha': \n"
                         "    Polygon area: 2.00 km^2 \n"
                         "    Envelope circle (relative to observer): center = [3.00 km, 2.50 km], "
                         "r = 1.12 km \n"
                         "    Center-to-observer distance d = 3.91 km = 3.49 r \n"
                         "    Approximated by ",
                         0),
              0u)
        << body;
    // Gamma's clockwise outline still reports a positive area of 2.00, so the area does not depend
    // on winding direction.
    EXPECT_NE(body.find(" Preprocessed city: 'Gamma': \n"
                        "    Polygon area: 2.00 km^2 \n"),
              std::string::npos)
        << body;
}

// A one-vertex town has area 0 and no enclosing circle. The run goes on, logs the failure, makes
// no point source and writes no picture.
TEST(PreprocessCities, LogsAOneVertexTownWithoutAPicture)
{
    auto configuration = std::make_unique<Configuration>();
    CityRecord solo;
    solo.name = "Solo";
    solo.polygon.points.emplace_back(0.1, 0.2);
    solo.polygon.update();
    configuration->cities.push_back(solo);
    Preparation preparation("prepare-solo");
    ASSERT_EQ(preparation.run(*configuration), 0);

    EXPECT_EQ(preparation.log, " Preprocessed city: 'Solo': \n"
                                  "    Polygon area: 0.00 km^2 \n"
                                  "    Failed to envelope the city by circle! \n"
                                  "    Approximated by 0 point light sources \n");
    EXPECT_FALSE(std::filesystem::exists(preparation.dir / "city polygon 01.png"));
    EXPECT_EQ(preparation.set->sources[0].pointSourceCount, 0);
}

// Each refused case must return -3, write exactly one log line and touch no source or picture.
// That shows these checks run before any town is prepared.
TEST(PreprocessCities, RefusesWhatItCannotPrepareBeforeAnyTown)
{
    struct Case {
        int cities;
        std::int32_t perception;
        std::int32_t pattern;
        const char* message;
    };
    const Case cases[] = {
        {101, 1, 1,
         "ERROR(-3): The configuration names 101 light sources; a run can prepare at most 100. \n"},
        {1, 2, 1,
         "ERROR(-3): Invalid perception mode (radiativeCharacteristics) 2: it must be 0 "
         "(radiance) or 1 (luminance). \n"},
        {1, -1, 0,
         "ERROR(-3): Invalid perception mode (radiativeCharacteristics) -1: it must be 0 "
         "(radiance) or 1 (luminance). \n"},
        {1, 0, 7,
         "ERROR(-3): Invalid emission pattern (radiativePattern) 7: it must be 0 (cosine law) "
         "or 1 (Garstang). \n"},
    };
    for (const Case& c : cases) {
        auto configuration = std::make_unique<Configuration>();
        configuration->radiativeCharacteristics = c.perception;
        configuration->radiativePattern = c.pattern;
        // 101 towns exceed the limit by one; the hundred-town case further down shows that 100 is
        // accepted.
        for (int i = 0; i < c.cities; ++i)
            configuration->cities.push_back(town("Town", 1, 1, 2, 2));
        Preparation preparation("prepare-refused");
        EXPECT_EQ(preparation.run(*configuration), -3) << c.message;
        EXPECT_EQ(preparation.log, c.message);
        EXPECT_EQ(preparation.set->count, 0);
        EXPECT_TRUE(preparation.set->sources[0].pointSources.empty());
        EXPECT_FALSE(std::filesystem::exists(preparation.dir / "city polygon 01.png"));
    }
}

// Every non-finite setting is named in the message by its long description and its configuration
// key, along with the printed value.
TEST(PreprocessCities, RefusesNumbersThatAreNotFiniteByTheirKeys)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using C = Configuration;
    struct Case {
        std::function<void(Configuration&)> change;
        std::string message;
    };
    std::vector<Case> cases;
    const struct {
        // Captureless lambdas convert to this plain function pointer, which returns a reference so
        // the case can write the bad value into the field.
        double& (*field)(Configuration&);
        double value;
        const char* named;
    } settings[] = {
        {[](C& c) -> double& { return c.taua500; }, nan, "aerosol optical thickness at 500 nm (taua500) nan"},
        {[](C& c) -> double& { return c.angstrom; }, -inf, "Angstrom exponent (Angstrom) -inf"},
        {[](C& c) -> double& { return c.scaleHeight; }, inf, "molecular scale height (scale_height) inf"},
        {[](C& c) -> double& { return c.gamma; }, nan, "aerosol gradient (gamma) nan"},
        {[](C& c) -> double& { return c.cloudBaseAltitude; }, -inf, "cloud base altitude (cloud_base_altitude) -inf"},
        {[](C& c) -> double& { return c.cloudTopAltitude; }, inf, "cloud top altitude (cloud_top_altitude) inf"},
        {[](C& c) -> double& { return c.cloudVolumeMin; }, nan, "smallest cloud volume (cloud_volume_min) nan"},
        {[](C& c) -> double& { return c.cloudVolumeMax; }, inf, "largest cloud volume (cloud_volume_max) inf"},
        {[](C& c) -> double& { return c.cloudFraction; }, nan, "cloud cover (cloud_fraction) nan"},
        {[](C& c) -> double& { return c.cloudDensity; }, inf, "cloud density (cloud_density) inf"},
        {[](C& c) -> double& { return c.laMin; }, nan, "lower end of the band (laMin) nan"},
        {[](C& c) -> double& { return c.laMax; }, inf, "upper end of the band (laMax) inf"},
        {[](C& c) -> double& { return c.laStep; }, -inf, "wavelength step (laStep) -inf"},
        {[](C& c) -> double& { return c.citySupersampling; }, nan, "city supersampling (city_supersampling) nan"},
        {[](C& c) -> double& { return c.observer.x; }, inf, "observer longitude (observer x) inf"},
        {[](C& c) -> double& { return c.observer.y; }, nan, "observer latitude (observer y) nan"},
        {[](C& c) -> double& { return c.observer.z; }, -inf, "observer altitude (observer z) -inf"},
    };
    // The case lambda captures the settings entry by reference; settings outlives every call made
    // in the loop below.
    for (const auto& setting : settings)
        cases.push_back({[&setting](C& c) { setting.field(c) = setting.value; },
                         std::string("Invalid ") + setting.named + ": it must be a finite number."});
    // Values that the reader exchanged are named by the key that held them;
    // town values and vertices with the town and its place in the list.
    const Case others[] = {
        {[&](C& c) {
             c.cloudBaseAltitude = nan;
             c.cloudTopAltitude = 3.0;
             c.layerExchanged = true;
         },
         "Invalid cloud top altitude (cloud_top_altitude) nan: it must be a finite number."},
        {[&](C& c) {
             c.laMin = 750.0;
             c.laMax = inf;
             c.bandExchanged = true;
         },
         "Invalid lower end of the band (laMin) inf: it must be a finite number."},
        {[&](C& c) { c.cities[1].reflection = nan; },
         "Invalid ground reflection (reflection) nan of town 'East' (city 2): it must be a "
         "finite number."},
        {[&](C& c) { c.cities[0].uplight = -inf; },
         "Invalid uplight (uplight) -inf of town 'West' (city 1): it must be a finite number."},
        {[&](C& c) { c.cities[1].totalFlux = nan; },
         "Invalid total flux (totalFlux) nan of town 'East' (city 2): it must be a finite "
         "number."},
        {[&](C& c) { c.cities[1].polygon.points[2] = Vector2 {nan, 48.1}; },
         "Invalid vertex 3 (nan, 48.1) of town 'East' (city 2): its longitude and latitude must "
         "be finite numbers."},
        {[&](C& c) { c.cities[0].polygon.points[0] = Vector2 {17.1, inf}; },
         "Invalid vertex 1 (17.1, inf) of town 'West' (city 1): its longitude and latitude must "
         "be finite numbers."},
        {[&](C& c) { c.cities[1].spectrum.nonFiniteKeypoint = {550.0, inf}; },
         "Invalid spectrum keypoint (550, inf) of town 'East' (city 2): its wavelength and value "
         "must be finite numbers."},
    };
    cases.insert(cases.end(), std::begin(others), std::end(others));

    // Two towns are built first, so the town and vertex cases have something to change. The run
    // must still refuse before preparing either of them.
    for (const Case& c : cases) {
        auto configuration = std::make_unique<Configuration>();
        configuration->cities.push_back(town("West", -3, 1, -2, 2));
        configuration->cities.push_back(town("East", 1, 1, 2, 2));
        c.change(*configuration);
        Preparation preparation("prepare-not-finite");
        EXPECT_EQ(preparation.run(*configuration), -3) << c.message;
        EXPECT_EQ(preparation.log, "ERROR(-3): " + c.message + " \n");
        EXPECT_EQ(preparation.set->count, 0);
        EXPECT_TRUE(preparation.set->sources[0].pointSources.empty());
        EXPECT_FALSE(std::filesystem::exists(preparation.dir / "city polygon 01.png"));
    }
}

// Vertex longitudes must lie in [-360, 360] and latitudes in [-90, 90], bounds included. The
// observer's latitude must lie strictly inside (-90, 90).
TEST(PreprocessCities, RefusesCoordinatesOutsideTheirRangeBeforeAnyTown)
{
    using C = Configuration;
    struct Case {
        std::function<void(Configuration&)> change;
        std::string message;  // empty: the coordinates are accepted
    };
    const Case cases[] = {
        {[](C& c) { c.observer.x = 360.5; },
         "Invalid observer longitude (observer x) 360.5: it must lie between -360 and 360 "
         "degrees."},
        {[](C& c) { c.observer.y = -90.25; },
         "Invalid observer latitude (observer y) -90.25: it must lie between -90 and 90 "
         "degrees."},
        {[](C& c) { c.observer.y = 1e160; },
         "Invalid observer latitude (observer y) 1e+160: it must lie between -90 and 90 "
         "degrees."},
        {[](C& c) { c.cities[1].polygon.points[1] = Vector2 {-361.0, 0.01}; },
         "Invalid vertex 2 (-361, 0.01) of town 'East' (city 2): its longitude -361 must lie "
         "between -360 and 360 degrees."},
        {[](C& c) { c.cities[0].polygon.points[2] = Vector2 {0.01, 1000.0}; },
         "Invalid vertex 3 (0.01, 1000) of town 'West' (city 1): its latitude 1000 must lie "
         "between -90 and 90 degrees."},
        {[](C& c) { c.cities[1].polygon.points[0] = Vector2 {1e160, 0.01}; },
         "Invalid vertex 1 (1e+160, 0.01) of town 'East' (city 2): its longitude 1e+160 must lie "
         "between -360 and 360 degrees."},
        {[](C& c) { c.cities[0].polygon.points[3] = Vector2 {0.01, -1e160}; },
         "Invalid vertex 4 (0.01, -1e+160) of town 'West' (city 1): its latitude -1e+160 must "
         "lie between -90 and 90 degrees."},
        // The projection around an observer at a pole has no longitudes.
        {[](C& c) { c.observer.y = 90.0; },
         "Invalid observer latitude (observer y) 90: the projection around the observer needs a "
         "latitude strictly between -90 and 90 degrees."},
        {[](C& c) { c.observer.y = -90.0; },
         "Invalid observer latitude (observer y) -90: the projection around the observer needs a "
         "latitude strictly between -90 and 90 degrees."},
        // The bounds themselves are legal, but for the observer's latitude,
        // which may come as near to them as it likes.
        {[](C& c) {
             c.observer.x = -360.0;
             // nextafter(90, 0) is the largest double below 90, the nearest accepted observer
             // latitude.
             c.observer.y = std::nextafter(90.0, 0.0);
             c.cities[0].polygon.points[0] = Vector2 {360.0, -90.0};
             c.cities[1].polygon.points[0] = Vector2 {-360.0, 90.0};
         },
         ""},
        {[](C& c) {
             c.observer.x = 360.0;
             c.observer.y = std::nextafter(-90.0, 0.0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto configuration = std::make_unique<Configuration>();
        configuration->observer = {0.0, 0.0, 0.0};
        configuration->cities.push_back(town("West", -3, 1, -2, 2));
        configuration->cities.push_back(town("East", 1, 1, 2, 2));
        c.change(*configuration);
        Preparation preparation("prepare-out-of-range");
        // An empty message marks an accepted case: the run must succeed and prepare both towns.
        if (c.message.empty()) {
            EXPECT_EQ(preparation.run(*configuration), 0);
            EXPECT_EQ(preparation.set->count, 2);
            continue;
        }
        EXPECT_EQ(preparation.run(*configuration), -3);
        EXPECT_EQ(preparation.log, "ERROR(-3): " + c.message + " \n");
        EXPECT_EQ(preparation.set->count, 0);
        EXPECT_FALSE(std::filesystem::exists(preparation.dir / "city polygon 01.png"));
    }
}

// Near the pole, 60 degrees of longitude span only a few km. The source must stay finite, smaller
// than 10 km in radius, and pass the outline checks.
TEST(PreprocessCities, PreparesATownNearThePole)
{
    // Observer at 89.9 N; the town a few km away, spread over 60 degrees of longitude.
    auto configuration = std::make_unique<Configuration>();
    configuration->observer = {17.0, 89.9, 0.2};
    CityRecord city = town("Polar", 0, 0, 1, 1);
    city.polygon.points = {{0.0, 89.95}, {60.0, 89.95}, {60.0, 89.96}, {0.0, 89.96}};
    city.polygon.update();
    configuration->cities.push_back(city);
    Preparation preparation("prepare-pole");
    ASSERT_EQ(preparation.run(*configuration), 0);
    const LightSource& source = preparation.set->sources[0];
    EXPECT_GT(source.pointSourceCount, 0);
    EXPECT_TRUE(std::isfinite(source.equivalentRadius));
    EXPECT_LT(source.equivalentRadius, 10.0);
    const OutlineMeasures measures = measureOutline(source.polygon);
    EXPECT_GT(measures.areaKm2, 0.0);
    // The last argument is the town's index from 0; the fault test passes 2 and expects "city 3".
    EXPECT_EQ(findOutlineFault(source, measures, 0), "");
    EXPECT_TRUE(std::filesystem::exists(preparation.dir / "city polygon 01.png"));
}

// Vertices are checked first, then the area, then the enclosing circle. The first quantity that is
// not finite decides the message, and an outline with no fault gives an empty string.
TEST(FindOutlineFault, NamesTheFirstQuantityThatIsNotFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Vector2> outline;  // km
        std::string message;
    };
    // An empty outline is not a fault here; it is logged as a failed circle elsewhere.
    const Case cases[] = {
        {box(0, 0, 1, 1), ""},
        {{}, ""},  // no vertex: no circle, logged as such
        {{{1.0, 2.0}, {inf, 2.0}, {1.0, 3.0}},
         "Invalid vertex 2 (inf km, 2 km) of the outline of town 'Far' (city 3): it must lie at "
         "a finite distance."},
        {box(0, 0, 1e200, 1e200),
         "Invalid area inf km^2 of the outline of town 'Far' (city 3): it must be a finite "
         "number."},
        // Two vertices have no area, but the circle through them is too large.
        {{{-1e308, 0.0}, {1e308, 0.0}},
         "Invalid enclosing circle (center = [0 km, 0 km], r = inf km) of the outline of town "
         "'Far' (city 3): it must be finite."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto set = setWithOutline(c.outline);
        set->sources[0].name = "Far";
        const LightSource& source = set->sources[0];
        EXPECT_EQ(findOutlineFault(source, measureOutline(source.polygon), 2), c.message);
    }
}

// 100 towns is the limit and must be accepted, unlike the 101 refused above.
TEST(PreprocessCities, PreparesExactlyOneHundredTowns)
{
    // One-vertex towns of one cell: no point source and no picture, so the test stays quick.
    auto configuration = std::make_unique<Configuration>();
    // pointSourceBudget(0.001) = round(1) = 1 cell for each town.
    configuration->citySupersampling = 0.001;
    for (int i = 0; i < 100; ++i) {
        CityRecord city;
        city.name = format("T%d", i);
        city.polygon.points.emplace_back(0.01 * i, 0.0);
        city.polygon.update();
        configuration->cities.push_back(city);
    }
    Preparation preparation("prepare-hundred");
    ASSERT_EQ(preparation.run(*configuration), 0);
    EXPECT_EQ(preparation.set->count, 100);
    EXPECT_EQ(preparation.set->sources[99].name, "T99");
    // T99 lies at 0.99 degrees of longitude, so its projected xMin is expected at 0.99 ×
    // kmPerDegree.
    EXPECT_NEAR(preparation.set->sources[99].xMin, 0.99 * kmPerDegree, 1e-9);
}


TEST(PreprocessCities, DrawsThePreviewFigureByFigure)
{
    // A 2 km square centred 10 km east of the observer. The picture's circle passes
    // through the observer and the square's two eastern corners: centre (61/11, 0) km,
    // radius 61/11 km, so 700 / (61/11) pixels per km, the observer at pixel (200, 900)
    // and the square's centre at (1462, 900).
    auto configuration = std::make_unique<Configuration>();
    configuration->cities.push_back(town("Square", 9, -1, 11, 1));
    Preparation preparation("prepare-preview");
    ASSERT_EQ(preparation.run(*configuration), 0);

    // IMREAD_UNCHANGED keeps the file's single 8-bit channel, which the type check below relies
    // on.
    const cv::Mat image = cv::imread((preparation.dir / "city polygon 01.png").string(),
                                     cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.rows, 1800);
    ASSERT_EQ(image.cols, 1800);
    ASSERT_EQ(image.type(), CV_8UC1);
    // About 126.2 pixels per km. At that scale the square's half-diagonal of sqrt(2) km is about
    // 178.5 pixels, which gives the 179-pixel radius checked below.
    const double scale = 700.0 / (61.0 / 11.0);
    // Maps km to pixels: the picture's circle centre (61/11, 0) sits at pixel (900, 900). The row
    // is flipped because image rows grow downward while y grows north. dx and dy nudge the pixel.
    const auto grey = [&](double xKm, double yKm, int dx = 0, int dy = 0) {
        const int column = static_cast<int>(std::lround(900 + (xKm - 61.0 / 11.0) * scale)) + dx;
        const int row = static_cast<int>(std::lround(900 - yKm * scale)) + dy;
        return static_cast<int>(image.at<unsigned char>(row, column));
    };

    // The corner pixel is far from every figure and must keep the background value 0.
    EXPECT_EQ(image.at<unsigned char>(0, 0), 0);
    // The observer's marker (255, radius 5): its west point is bright.
    EXPECT_GE(grey(0, 0, -5), 200);
    // Its east point lies on the line to the envelope's centre (64), drawn before it.
    EXPECT_GE(grey(0, 0, 5), 200);
    // The outline (255) crosses that line at its western side and is drawn after it.
    EXPECT_GE(grey(9, 0), 200);
    // The envelope circle (64, radius 179 pixels) runs through the square's corners
    // and is drawn last, over the outline.
    EXPECT_LE(grey(11, 1), 100);
    EXPECT_GE(grey(11, 1), 30);
    EXPECT_LE(grey(10, 0, 0, 179), 64);
    EXPECT_GE(grey(10, 0, 0, 179), 30);
    // A point source (200, radius 1) at the cell centre (10.03125, 0.03125) km,
    // away from every other figure but its neighbours.
    int brightest = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            brightest = std::max(brightest, grey(10.03125, 0.03125, dx, dy));
    EXPECT_GT(brightest, 150);
    // The upper bound of 200 shows the dot is the point-source figure and not the brighter outline
    // or marker.
    EXPECT_LE(brightest, 200);
}

// A picture that cannot be written is logged as error -7 and printed on the console. The run still
// returns statusOk and goes on to the next town.
TEST(PreprocessCities, ReportsAPreviewThatCannotBeWrittenAndGoesOn)
{
    auto configuration = std::make_unique<Configuration>();
    configuration->cities.push_back(town("Square", 9, -1, 11, 1));
    configuration->cities.push_back(town("Other", -11, -1, -9, 1));
    Preparation preparation("prepare-preview-full");
    // A folder at the first preview's name, which the written preview cannot take.
    std::filesystem::create_directory(preparation.dir / "city polygon 01.png");
    ASSERT_EQ(preparation.run(*configuration), statusOk);
    const std::string failure = "ERROR(-7): Cannot create the file 'city polygon 01.png' \n";
    const std::size_t at = preparation.log.find(failure);
    ASSERT_NE(at, std::string::npos);
    // The failure must appear before the first "Approximated by" line, inside the first town's
    // block.
    EXPECT_LT(at, preparation.log.find("   Approximated by"));
    EXPECT_NE(preparation.console.find(failure), std::string::npos);
    EXPECT_EQ(preparation.set->count, 2);
    // The folder must hold exactly these three entries, so a failed write leaves nothing else
    // behind.
    EXPECT_EQ(test::namesIn(preparation.dir.path()),
              (std::set<std::string> {"Pelvor_v6.log", "city polygon 01.png",
                                      "city polygon 02.png"}));
    EXPECT_TRUE(std::filesystem::is_directory(preparation.dir / "city polygon 01.png"));
    EXPECT_NE(test::readText(preparation.dir / "city polygon 02.png"), "");
    // A picture that was written is not mentioned in the log; only a failure is.
    EXPECT_EQ(preparation.log.find("city polygon 02.png"), std::string::npos);
}

}  // namespace
}  // namespace pelvor
