// Preparation of the light sources: every town of the configuration becomes
// an outline in km around the observer, its bounding box and smallest
// enclosing circle, and a grid of point sources weighted by the area of each
// cell that the outline covers. Also logs each town and draws its preview.
#pragma once

#include "toolkit/circle.h"
#include "toolkit/report.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pelvor {

struct Configuration;
struct LightSource;
struct LightSourceSet;
struct Polygon;

// Outline vertices kept per town; later vertices are not used.
inline constexpr int maxOutlineVertices = 150;

// The projected outline of one town.
struct VertexTable {
    std::int32_t count = 0;  // vertices held, at most maxOutlineVertices
    std::array<double, maxOutlineVertices> azimuth {};   // from the outline's centroid, degrees
    std::array<double, maxOutlineVertices> distance {};  // from the observer, km
    std::array<double, maxOutlineVertices> x {};         // km east of the observer
    std::array<double, maxOutlineVertices> y {};         // km north of the observer
};

// Azimuth of the offset (dx, dy) from north through east, degrees in [0, 360);
// 0 for a point due north, 180 for (0, 0) and for points due south.
double azimuthDegrees(double dx, double dy);

// Point sources a town gets for the configured supersampling factor:
// 1000 per unit, rounded half away from zero and clamped to 1 .. 100000.
std::int32_t pointSourceBudget(double citySupersampling);

// Shape of a light source's point-source grid: `columns` x `rows` square cells
// of side `cellSide` km from the corner (xMin, yMin), covering the bounding box.
struct GridShape {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    double cellSide = 0.0;  // km
};

// The grid of about `budget` cells for the bounding box of `source`; a box of
// zero width or height counts as 1e-4 km wide or high. A box that is not
// finite gives no cells (0 x 0).
GridShape gridShape(const LightSource& source, std::int32_t budget);

// Writes the lines of the documents refused while the configuration was read
// (behind the log header, which the driver writes as the log opens), copies
// the atmosphere, band and observer into `set` and prepares every town of the
// configuration. Refuses (-3, before any town is prepared) more than maxLightSources towns, a
// perception mode or emission pattern other than 0 and 1, a number that is
// not finite, an observer or vertex latitude outside [-90, 90] or longitude
// outside [-360, 360] and a spectrum keypoint that is not finite. Refuses
// (-3) a town whose outline in km, area or enclosing circle is not finite.
Status preprocessCities(const Configuration& configuration, LightSourceSet& set, FILE* log);

// Projects a geographic outline (x longitude, y latitude, degrees) into km
// around the observer.
void buildVertexTable(VertexTable& table, const Polygon& outline, double observerLongitude,
                      double observerLatitude);

// Sets the outline of light source `index` from the table, with its bounding
// box and equivalent radius.
Status buildSourcePolygon(const VertexTable& table, LightSourceSet& set, int index);

// Appends to light source `index` one point source per grid cell that its
// outline covers, for a grid of about `budget` cells over its bounding box.
// Returns the number appended. Runs in parallel; the order of the appended
// point sources is not fixed.
std::int32_t approximateByPointSources(LightSourceSet& set, int index, std::int32_t budget);

// What the log shows of an outline in km: its area and its smallest enclosing circle.
struct OutlineMeasures {
    double areaKm2;   // absolute area, km^2; 0 with fewer than 3 vertices
    Circle envelope;  // km around the observer; invalid without vertices
};
OutlineMeasures measureOutline(const Polygon& outline);

// The refusal of light source `index` whose outline in km (`source.polygon`),
// area or enclosing circle is not finite; empty when they all are.
std::string findOutlineFault(const LightSource& source, const OutlineMeasures& measures, int index);

// Nothing to check for polygonal sources: returns 0 and writes nothing.
Status checkSourceDistances(LightSourceSet& set, FILE* log);

}  // namespace pelvor
