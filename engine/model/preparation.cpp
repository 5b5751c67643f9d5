#include "model/preparation.h"

#include "model/city_record.h"
#include "model/command_line.h"
#include "model/configuration.h"
#include "model/picture_file.h"
#include "model/run_records.h"
#include "toolkit/allocation_failure.h"
#include "toolkit/circle.h"
#include "toolkit/platform.h"
#include "toolkit/polygon.h"
#include "toolkit/vector.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <string>
#include <vector>

namespace pelvor {

namespace {

constexpr double kmPerDegree = 111.31709969219834;  // earth radius 6378 km times pi / 180
constexpr double radiansPerDegree = 0.017453292519943295;
constexpr double degreesPerRadian = 57.29577951308232;

constexpr double pointSourcesPerSupersampling = 1000.0;
constexpr std::int32_t minBudget = 1;
constexpr std::int32_t maxBudget = 100000;
constexpr double flatExtentKm = 1e-4;  // width or height that stands for a flat box
constexpr int subPointHalfCount = 49;  // sub-points per cell: (2 * 49 + 1)^2
constexpr int subPointCount = 9801;
// Distance from every side beyond which a point's inside test does not depend on
// the directions of its rays (their tolerance is 1e-8 km).
constexpr double nearMarginKm = 1e-6;
constexpr double perceptionBandMinNm = 350.0;
constexpr double perceptionBandMaxNm = 800.0;
constexpr double thresholdAngleDeg = 90.0;

// Preview picture.
constexpr int previewSize = 1800;
constexpr double previewCentre = 900.0;
constexpr double previewRadius = 700.0;  // pixels per radius of the picture's circle
constexpr int greyPointSource = 200;
constexpr int greyOutline = 255;
constexpr int greyCircle = 64;
constexpr int markerRadius = 5;

double signedArea(const std::vector<Vector2>& points)
{
    const std::size_t n = points.size();
    if (n < 3)
        return 0.0;
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const Vector2& p = points[j];
        const Vector2& q = points[(j + 1) % n];
        sum += p.x() * q.y() - q.x() * p.y();
    }
    return 0.5 * sum;
}

void drawPreview(const LightSource& source, const Circle& envelope, int index, FILE* log)
{
    std::vector<Vector2> withObserver = source.polygon.points;
    withObserver.push_back(Vector2 {0.0, 0.0});
    const Circle picture = minimalEnclosingCircle(withObserver);
    const double scale = previewRadius / picture.radius;
    const auto pixel = [&](double x, double y) {
        return cv::Point(roundToInt(previewCentre + (x - picture.centre.x()) * scale),
                         roundToInt(previewCentre - (y - picture.centre.y()) * scale));
    };

    cv::Mat image(previewSize, previewSize, CV_8UC1, cv::Scalar(0));
    for (const PointSource& p : source.pointSources)
        cv::circle(image, pixel(p.distance * std::sin(p.azimuth), p.distance * std::cos(p.azimuth)),
                   1, cv::Scalar(greyPointSource), 1, cv::LINE_AA);
    const cv::Point centre = pixel(envelope.centre.x(), envelope.centre.y());
    const cv::Point observer = pixel(0.0, 0.0);
    cv::line(image, centre, observer, cv::Scalar(greyCircle), 1, cv::LINE_AA);
    const std::vector<Vector2>& vertices = source.polygon.points;
    for (std::size_t j = 0; j < vertices.size(); ++j) {
        const Vector2& a = vertices[j];
        const Vector2& b = vertices[(j + 1) % vertices.size()];
        cv::line(image, pixel(a.x(), a.y()), pixel(b.x(), b.y()), cv::Scalar(greyOutline), 1,
                 cv::LINE_AA);
    }
    cv::circle(image, centre, markerRadius, cv::Scalar(greyCircle), 1, cv::LINE_AA);
    cv::circle(image, observer, markerRadius, cv::Scalar(greyOutline), 1, cv::LINE_AA);
    cv::circle(image, centre,
               static_cast<int>(std::lround(envelope.radius * previewRadius / picture.radius)),
               cv::Scalar(greyCircle), 1, cv::LINE_AA);

    // The picture is a preview: a failed write is reported, but the run goes on.
    const std::string fileName = format("city polygon %02d.png", index + 1);
    if (!writePicture(fileName, image))
        reportCannotCreate(fileName, log);
}

// Whether a side of the outline comes within `nearMarginKm` of the square of half
// side `half` around (cx, cy). Sides are tested by their boxes first, then by the
// side of their line on which the square's corners lie.
bool outlineNearSquare(const std::vector<Vector2>& points, double cx, double cy, double half)
{
    const double xLo = cx - half - nearMarginKm;
    const double xHi = cx + half + nearMarginKm;
    const double yLo = cy - half - nearMarginKm;
    const double yHi = cy + half + nearMarginKm;
    const std::size_t n = points.size();
    for (std::size_t j = 0; j < n; ++j) {
        const Vector2& a = points[j];
        const Vector2& b = points[j + 1 < n ? j + 1 : 0];
        if (std::max(a.x(), b.x()) < xLo || std::min(a.x(), b.x()) > xHi
            || std::max(a.y(), b.y()) < yLo || std::min(a.y(), b.y()) > yHi)
            continue;
        const double ex = b.x() - a.x();
        const double ey = b.y() - a.y();
        const auto side = [&](double x, double y) { return ex * (y - a.y()) - ey * (x - a.x()); };
        const double s1 = side(xLo, yLo);
        const double s2 = side(xHi, yLo);
        const double s3 = side(xHi, yHi);
        const double s4 = side(xLo, yHi);
        if ((s1 > 0.0 && s2 > 0.0 && s3 > 0.0 && s4 > 0.0)
            || (s1 < 0.0 && s2 < 0.0 && s3 < 0.0 && s4 < 0.0))
            continue;
        return true;  // also for coordinates that are not numbers
    }
    return false;
}

// Sub-points of the cell around (cx, cy), half side h, that lie inside the outline.
int countCoveredSubPoints(Polygon& polygon, double cx, double cy, double h)
{
    // A cell that no side comes near lies wholly inside or wholly outside, so the
    // test of its centre stands for all its sub-points. Only the cells along the
    // outline pay for the test of every sub-point.
    if (!outlineNearSquare(polygon.points, cx, cy, h))
        return polygon.contains(Vector2 {cx, cy}) ? subPointCount : 0;
    int hits = 0;
    for (int a = -subPointHalfCount; a <= subPointHalfCount; ++a)
        for (int b = -subPointHalfCount; b <= subPointHalfCount; ++b)
            if (polygon.contains(
                    Vector2 {cx + a * h / subPointHalfCount, cy + b * h / subPointHalfCount}))
                ++hits;
    return hits;
}

// The range of a geographic coordinate, degrees.
struct DegreeRange {
    const char* coordinate;  // "longitude" or "latitude"
    double lowest;
    double highest;
};
constexpr DegreeRange longitudeRange {"longitude", -360.0, 360.0};
constexpr DegreeRange latitudeRange {"latitude", -90.0, 90.0};

bool within(const DegreeRange& range, double degrees)
{
    return degrees >= range.lowest && degrees <= range.highest;
}

// A number of the configuration with what it means and the key that set it,
// and the range of a coordinate.
struct NamedValue {
    const char* meaning;
    const char* key;
    double value;
    const DegreeRange* range = nullptr;
};

// Refuses (-3) the first numeric setting, town value, vertex or spectrum
// keypoint that is not a finite number, the first observer or vertex
// coordinate outside its range, and an observer at a pole, naming the key that
// set it in the document.
// The tabulated curves keep their own rules for values that are not numbers.
Status checkNumbers(const Configuration& c, FILE* log)
{
    // The reader may have exchanged the ends of the band or the cloud layer:
    // each value is named by the key that held it.
    const bool band = c.bandExchanged;
    const bool layer = c.layerExchanged;
    const NamedValue settings[] = {
        {"aerosol optical thickness at 500 nm", "taua500", c.taua500},
        {"Angstrom exponent", "Angstrom", c.angstrom},
        {"molecular scale height", "scale_height", c.scaleHeight},
        {"aerosol gradient", "gamma", c.gamma},
        {"cloud base altitude", "cloud_base_altitude",
         layer ? c.cloudTopAltitude : c.cloudBaseAltitude},
        {"cloud top altitude", "cloud_top_altitude",
         layer ? c.cloudBaseAltitude : c.cloudTopAltitude},
        {"smallest cloud volume", "cloud_volume_min", c.cloudVolumeMin},
        {"largest cloud volume", "cloud_volume_max", c.cloudVolumeMax},
        {"cloud cover", "cloud_fraction", c.cloudFraction},
        {"cloud density", "cloud_density", c.cloudDensity},
        {"lower end of the band", "laMin", band ? c.laMax : c.laMin},
        {"upper end of the band", "laMax", band ? c.laMin : c.laMax},
        {"wavelength step", "laStep", c.laStep},
        {"city supersampling", "city_supersampling", c.citySupersampling},
        {"observer longitude", "observer x", c.observer.x, &longitudeRange},
        {"observer latitude", "observer y", c.observer.y, &latitudeRange},
        {"observer altitude", "observer z", c.observer.z},
    };
    for (const NamedValue& setting : settings) {
        if (!std::isfinite(setting.value))
            return reportRefusal(log, format("Invalid %s (%s) %g: it must be a finite number.",
                                             setting.meaning, setting.key, setting.value));
        if (setting.range != nullptr && !within(*setting.range, setting.value))
            return reportRefusal(log, format("Invalid %s (%s) %g: it must lie between %g and %g "
                                             "degrees.",
                                             setting.meaning, setting.key, setting.value,
                                             setting.range->lowest, setting.range->highest));
    }
    // The projection around the observer scales longitudes by the cosine of its
    // latitude, which vanishes at a pole.
    if (c.observer.y == latitudeRange.lowest || c.observer.y == latitudeRange.highest)
        return reportRefusal(log, format("Invalid observer latitude (observer y) %g: the projection "
                                         "around the observer needs a latitude strictly between "
                                         "%g and %g degrees.",
                                         c.observer.y, latitudeRange.lowest,
                                         latitudeRange.highest));

    for (std::size_t i = 0; i < c.cities.size(); ++i) {
        const CityRecord& city = c.cities[i];
        const int number = static_cast<int>(i) + 1;
        const NamedValue values[] = {
            {"ground reflection", "reflection", city.reflection},
            {"uplight", "uplight", city.uplight},
            {"total flux", "totalFlux", city.totalFlux},
        };
        for (const NamedValue& value : values)
            if (!std::isfinite(value.value))
                return reportRefusal(log, format("Invalid %s (%s) %g of town '%s' (city %d): it must be "
                                                 "a finite number.",
                                                 value.meaning, value.key, value.value,
                                                 city.name.c_str(), number));
        const std::vector<Vector2>& vertices = city.polygon.points;
        for (std::size_t j = 0; j < vertices.size(); ++j) {
            const double longitude = vertices[j].x();
            const double latitude = vertices[j].y();
            if (!std::isfinite(longitude) || !std::isfinite(latitude))
                return reportRefusal(log, format("Invalid vertex %zu (%g, %g) of town '%s' (city %d): "
                                                 "its longitude and latitude must be finite numbers.",
                                                 j + 1, longitude, latitude, city.name.c_str(),
                                                 number));
            const std::pair<const DegreeRange&, double> coordinates[] = {
                {longitudeRange, longitude}, {latitudeRange, latitude}};
            for (const auto& [range, degrees] : coordinates)
                if (!within(range, degrees))
                    return reportRefusal(
                        log, format("Invalid vertex %zu (%g, %g) of town '%s' (city %d): its %s %g "
                                    "must lie between %g and %g degrees.",
                                    j + 1, longitude, latitude, city.name.c_str(), number,
                                    range.coordinate, degrees, range.lowest, range.highest));
        }
        if (const auto& keypoint = city.spectrum.nonFiniteKeypoint)
            return reportRefusal(log, format("Invalid spectrum keypoint (%g, %g) of town '%s' (city "
                                             "%d): its wavelength and value must be finite numbers.",
                                             keypoint->first, keypoint->second, city.name.c_str(),
                                             number));
    }
    return statusOk;
}

// Refuses (-3) what the records cannot hold and the settings whose meaning is
// fixed for 0 and 1 only, then every number that is not finite or out of its range.
Status checkPreparable(const Configuration& configuration, FILE* log)
{
    const std::size_t cityCount = configuration.cities.size();
    if (cityCount > static_cast<std::size_t>(maxLightSources))
        return reportRefusal(log, format("The configuration names %zu light sources; a run can prepare "
                                         "at most %d.",
                                         cityCount, maxLightSources));
    if (configuration.radiativeCharacteristics != 0 && configuration.radiativeCharacteristics != 1)
        return reportRefusal(log, format("Invalid perception mode (radiativeCharacteristics) %d: "
                                         "it must be 0 (radiance) or 1 (luminance).",
                                         configuration.radiativeCharacteristics));
    if (configuration.radiativePattern != 0 && configuration.radiativePattern != 1)
        return reportRefusal(log, format("Invalid emission pattern (radiativePattern) %d: "
                                         "it must be 0 (cosine law) or 1 (Garstang).",
                                         configuration.radiativePattern));
    return checkNumbers(configuration, log);
}

// The atmosphere, the band of integration, the observer and the light-source count.
void copySettings(const Configuration& configuration, LightSourceSet& set)
{
    MandatoryData& data = set.data;
    data.aod500 = configuration.taua500;
    data.angstrom = configuration.angstrom;
    data.scaleHeight = configuration.scaleHeight;
    data.aerosolGradient = configuration.gamma;
    data.cloudBase = configuration.cloudBaseAltitude;
    data.cloudCover = configuration.cloudFraction;
    data.perceptionMode = configuration.radiativeCharacteristics;
    if (data.perceptionMode == 1) {
        data.wavelengthMin = perceptionBandMinNm;
        data.wavelengthMax = perceptionBandMaxNm;
    } else {
        data.wavelengthMin = configuration.laMin;
        data.wavelengthMax = configuration.laMax;
    }
    set.count = static_cast<std::int32_t>(configuration.cities.size());
    set.sourceType = sourceTypePolygon;
    set.emissionPattern = configuration.radiativePattern;
    data.observerLongitude = configuration.observer.x;
    data.observerLatitude = configuration.observer.y;
}

// Turns one town into light source `index`, logs it and draws its preview.
// Refuses (-3) a town whose outline in km, area or enclosing circle is not finite.
Status prepareTown(const CityRecord& city, LightSourceSet& set, int index, std::int32_t budget,
                   FILE* log)
{
    LightSource& source = set.sources[static_cast<std::size_t>(index)];
    VertexTable table;
    buildVertexTable(table, city.polygon, set.data.observerLongitude, set.data.observerLatitude);
    buildSourcePolygon(table, set, index);

    set.sourceNames[static_cast<std::size_t>(index)] =
        city.sourceFiles.empty() ? std::string("<none>") : city.sourceFiles.back();
    source.shortName = city.shortName;
    source.name = city.name;
    source.reflection = city.reflection;
    source.uplight = city.uplight;
    source.fluxId = city.fluxId;
    source.totalFlux = city.totalFlux;
    source.centreAzimuth = source.averageAzimuth;
    source.centreDistance = source.averageDistance;
    source.spectrum = city.spectrum.function;

    const OutlineMeasures measures = measureOutline(source.polygon);
    const std::string fault = findOutlineFault(source, measures, index);
    if (!fault.empty())
        return reportRefusal(log, fault);

    source.pointSourceCount = approximateByPointSources(set, index, budget);

    reportFormatted("Preprocessed city: '%s':", log, reportToBoth, source.name.c_str());
    reportFormatted("   Polygon area: %.2f km^2", log, reportToBoth, measures.areaKm2);
    const Circle& envelope = measures.envelope;
    if (envelope.radius > 0.0) {
        const double x = envelope.centre.x();
        const double y = envelope.centre.y();
        const double distance = std::sqrt(x * x + y * y);
        reportFormatted("   Envelope circle (relative to observer): center = [%.2f km, %.2f "
                        "km], r = %.2f km",
                        log, reportToBoth, x, y, envelope.radius);
        reportFormatted("   Center-to-observer distance d = %.2f km = %.2f r", log, reportToBoth,
                        distance, distance / envelope.radius);
        drawPreview(source, envelope, index, log);
    } else {
        reportFormatted("   Failed to envelope the city by circle!", log, reportToBoth);
    }
    reportFormatted("   Approximated by %d point light sources", log, reportToBoth,
                    source.pointSourceCount);
    return statusOk;
}

}  // namespace

double azimuthDegrees(double dx, double dy)
{
    if (dx != 0.0) {  // a NaN counts as not 0
        const double azimuth = 90.0 - std::atan2(dy, dx) * degreesPerRadian;
        return azimuth < 0.0 ? azimuth + 360.0 : azimuth;
    }
    return dy > 0.0 ? 0.0 : 180.0;
}

std::int32_t pointSourceBudget(double citySupersampling)
{
    const double budget = std::round(pointSourcesPerSupersampling * citySupersampling);
    if (!(budget >= minBudget))  // also a budget that is not a number
        return minBudget;
    if (budget > maxBudget)
        return maxBudget;
    return static_cast<std::int32_t>(budget);
}

Status preprocessCities(const Configuration& configuration, LightSourceSet& set, FILE* log)
{
    Profiler::SegmentTracker segment(19);
    writeKeptLines(configuration.refusedDocuments, log);

    const Status status = checkPreparable(configuration, log);
    if (status != statusOk)
        return status;
    copySettings(configuration, set);
    const std::int32_t budget = pointSourceBudget(configuration.citySupersampling);
    for (int i = 0; i < set.count; ++i) {
        const Status prepared =
            prepareTown(configuration.cities[static_cast<std::size_t>(i)], set, i, budget, log);
        if (prepared != statusOk)
            return prepared;
    }
    return statusOk;
}

OutlineMeasures measureOutline(const Polygon& outline)
{
    std::vector<Vector2> vertices = outline.points;
    return {std::fabs(signedArea(outline.points)), minimalEnclosingCircle(vertices)};
}

std::string findOutlineFault(const LightSource& source, const OutlineMeasures& measures, int index)
{
    const char* name = source.name.c_str();
    const int number = index + 1;
    const std::vector<Vector2>& vertices = source.polygon.points;
    for (std::size_t j = 0; j < vertices.size(); ++j)
        if (!std::isfinite(vertices[j].x()) || !std::isfinite(vertices[j].y()))
            return format("Invalid vertex %zu (%g km, %g km) of the outline of town '%s' (city %d): "
                          "it must lie at a finite distance.",
                          j + 1, vertices[j].x(), vertices[j].y(), name, number);
    if (!std::isfinite(measures.areaKm2))
        return format("Invalid area %g km^2 of the outline of town '%s' (city %d): it must be a "
                      "finite number.",
                      measures.areaKm2, name, number);
    // An outline without vertices has no circle; it is logged as such.
    const Circle& circle = measures.envelope;
    if (!vertices.empty()
        && !(std::isfinite(circle.centre.x()) && std::isfinite(circle.centre.y())
             && std::isfinite(circle.radius)))
        return format("Invalid enclosing circle (center = [%g km, %g km], r = %g km) of the "
                      "outline of town '%s' (city %d): it must be finite.",
                      circle.centre.x(), circle.centre.y(), circle.radius, name, number);
    return {};
}

void buildVertexTable(VertexTable& table, const Polygon& outline, double observerLongitude,
                      double observerLatitude)
{
    const double kmPerLongitude = kmPerDegree * std::cos(observerLatitude * radiansPerDegree);
    const Vector2 centroid = outline.centroid();
    const std::size_t n = std::min<std::size_t>(outline.points.size(), maxOutlineVertices);
    table.count = static_cast<std::int32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector2& p = outline.points[i];
        const double x = (p.x() - observerLongitude) * kmPerLongitude;
        const double y = (p.y() - observerLatitude) * kmPerDegree;
        table.x[i] = x;
        table.y[i] = y;
        table.distance[i] = std::sqrt(x * x + y * y);
        table.azimuth[i] = azimuthDegrees(p.x() - centroid.x(), p.y() - centroid.y());
    }
}

Status buildSourcePolygon(const VertexTable& table, LightSourceSet& set, int index)
{
    Profiler::SegmentTracker segment(8);
    LightSource& source = set.sources[static_cast<std::size_t>(index)];

    source.thresholdAngle = thresholdAngleDeg;
    Polygon& polygon = source.polygon;
    polygon.points.clear();
    polygon.edges.clear();
    for (int j = 0; j < table.count; ++j)
        polygon.points.push_back(Vector2 {table.x[static_cast<std::size_t>(j)],
                                         table.y[static_cast<std::size_t>(j)]});
    polygon.update();

    std::vector<Vector2> vertices = polygon.points;
    source.equivalentRadius = minimalEnclosingCircle(vertices).radius;
    source.averageAzimuth = 0.0;
    source.averageDistance = 0.0;
    source.referenceX = 0.0;
    source.referenceY = 0.0;
    source.xMin = polygon.minCorner.x();
    source.xMax = polygon.maxCorner.x();
    source.yMin = polygon.minCorner.y();
    source.yMax = polygon.maxCorner.y();
    return statusOk;
}

GridShape gridShape(const LightSource& source, std::int32_t budget)
{
    GridShape shape;
    // A box with coordinates that are not finite has no usable grid.
    if (!(std::isfinite(source.xMin) && std::isfinite(source.xMax) && std::isfinite(source.yMin)
          && std::isfinite(source.yMax)))
        return shape;
    const double width = source.xMax > source.xMin ? source.xMax - source.xMin : flatExtentKm;
    const double height = source.yMax > source.yMin ? source.yMax - source.yMin : flatExtentKm;
    const double f = std::sqrt(budget * width / height);
    const double fy = f * height / width;
    if (!std::isfinite(f) || !std::isfinite(fy))
        return shape;
    // Rounded half away from zero first: roundToInt alone takes the double just
    // below one half up to 1. The conversion of the whole number then saturates.
    shape.columns = roundToInt(std::round(f));
    shape.rows = roundToInt(std::round(fy));
    if (shape.columns == 0) {
        shape.columns = 1;
        shape.rows = budget;
    } else if (shape.rows == 0) {
        shape.rows = 1;
        shape.columns = budget;
    }
    shape.cellSide = std::max((source.xMax - source.xMin) / shape.columns,
                              (source.yMax - source.yMin) / shape.rows);
    return shape;
}

std::int32_t approximateByPointSources(LightSourceSet& set, int index, std::int32_t budget)
{
    LightSource& source = set.sources[static_cast<std::size_t>(index)];
    const GridShape shape = gridShape(source, budget);
    const std::int32_t nx = shape.columns;
    const double d = shape.cellSide;
    const double h = d / 2.0;
    const std::int64_t cells = static_cast<std::int64_t>(nx) * shape.rows;
    const double xMin = source.xMin;
    const double yMin = source.yMin;

    Polygon& polygon = source.polygon;  // its sides are current: contains() only reads it
    const double referenceX = source.referenceX;
    const double referenceY = source.referenceY;
    std::vector<PointSource>& pointSources = source.pointSources;
    const std::size_t before = pointSources.size();

    // The inside test draws random rays from the calling thread's generator.
    // Each cell starts it from its own seed, so that a cell's area does not
    // depend on which thread tests it; the main thread's sequence is resumed
    // afterwards.
    const unsigned int mainThreadState = random15State();
    AllocationFailure appendFailure;
#pragma omp parallel for schedule(static)
    for (std::int64_t k = 0; k < cells; ++k) {
        seedRandom15(static_cast<unsigned int>(k) + 1u);
        const std::int64_t row = k / nx;
        const std::int64_t column = k % nx;
        const double cx = (static_cast<double>(column) + 0.5) * d + xMin;
        const double cy = (static_cast<double>(row) + 0.5) * d + yMin;

        const int hits = countCoveredSubPoints(polygon, cx, cy, h);
        const double area = (2.0 * h) * (2.0 * h) * hits / subPointCount;
        if (!(area <= 0.0)) {
            const double dx = cx - referenceX;
            const double dy = cy - referenceY;
            const PointSource point {std::sqrt(dy * dy + dx * dx),
                                     azimuthDegrees(dx, dy) * radiansPerDegree, area};
#pragma omp critical
            appendFailure.run([&] { pointSources.push_back(point); });
        }
    }
    seedRandom15(mainThreadState);
    appendFailure.rethrow();

    // The appends arrive in the order the threads finish; a fixed order makes
    // every later sum over the point sources independent of the thread count.
    std::sort(pointSources.begin() + static_cast<std::ptrdiff_t>(before), pointSources.end(),
              [](const PointSource& a, const PointSource& b) {
                  return std::tie(a.distance, a.azimuth, a.area)
                         < std::tie(b.distance, b.azimuth, b.area);
              });
    return static_cast<std::int32_t>(pointSources.size() - before);
}

Status checkSourceDistances(LightSourceSet& /*set*/, FILE* /*log*/)
{
    return statusOk;
}

}  // namespace pelvor
