#include "model/cloud_field.h"

#include "toolkit/platform.h"
#include "toolkit/polygon.h"
#include "toolkit/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace pelvor {

namespace {

constexpr double overcastCover = 0.95;      // from this cover on no clouds are generated
constexpr double earthRadiusKm = 6371.0;
constexpr double columnsPerKm = 2.5;        // grid density along each axis
constexpr double densityMax = 1.4;          // largest cloud density (and blob weight)
constexpr double sightLineStartKm = 1e6;    // how far behind the observer a sight line starts
constexpr double degreesToRadians = std::numbers::pi / 180.0;

// Work from which the loops over a candidate's columns are shared among the
// whole team. Every loop waits for each thread of the team, and on a busy
// machine a thread that is not running keeps it waiting far longer than it
// works: at a load average of 30 to 60 on 8 cores one whole-team loop took
// about 0.1 s. A loop is shared only where its work on one thread takes about
// as long: from 2^24 tests of a blob or bounding sphere against a column in
// the columnwise gain loop (tens of ms), and from 2^23 columns in the commit
// loop, which only adds one sum per column (more than the 783,764 columns of a
// run's field, so a run commits on one thread). The results are the same
// either way.
constexpr long parallelGainTests = 1L << 24;
constexpr long parallelCommitColumns = 1L << 23;

double opacityOf(double opticalSum) { return 1.0 - std::pow(0.995, opticalSum); }

// The pace at which accepted clouds raise the cover, measured over runs of at
// least paceRunClouds clouds that hold at least 1/paceRunsPerBound of the
// memory bound. The pace falls as the columns fill, so the memory still needed
// at the pace of the last run is, but for the scatter of a run's gain, less
// than the generation would really take.
class CoverPace {
public:
    CoverPace(double target, std::size_t memoryBound)
        : target_(target), bound_(memoryBound), runBytes_(memoryBound / paceRunsPerBound)
    {
    }

    // Whether the target is out of reach after `clouds` accepted clouds that
    // hold `bytes` and have raised the cover to `cover`: true while the cover
    // falls short once the clouds hold more than the bound, or when a run ends
    // here and the cover still missing, gained at that run's pace, would take
    // them beyond it.
    bool outOfReach(std::size_t clouds, std::size_t bytes, double cover)
    {
        const double missing = target_ - cover;
        if (bytes > bound_)
            return missing > 0.0;
        if (bytes - runStartBytes_ < runBytes_ || clouds - runStartClouds_ < paceRunClouds)
            return false;
        const double run = static_cast<double>(bytes - runStartBytes_);
        const double gain = cover - runStartCover_;
        runStartClouds_ = clouds;
        runStartBytes_ = bytes;
        runStartCover_ = cover;
        return missing > 0.0 && missing * run > gain * static_cast<double>(bound_ - bytes);
    }

private:
    double target_;
    std::size_t bound_;
    std::size_t runBytes_;
    std::size_t runStartClouds_ = 0;
    std::size_t runStartBytes_ = 0;
    double runStartCover_ = 0.0;
};

// A shape factor: a normal draw around 5, replaced by a truncated one when it
// falls outside [1, 20].
double drawShapeFactor(std::mt19937& engine)
{
    const double value = normalDraw(5.0, 2.0, engine);
    if (value < 1.0 || value > 20.0)
        return truncatedNormal(1.0, 5.0, 20.0, 0.5, engine);
    return value;
}

// Height of a cloud centre in the field frame: the layer altitude `altitudeKm`
// follows the Earth's curvature down from the observer's tangent plane.
double centreHeight(double x, double y, double altitudeKm)
{
    const double d = std::sqrt(x * x + y * y);
    return std::cos(std::atan(d / earthRadiusKm)) * (altitudeKm + earthRadiusKm) - earthRadiusKm;
}

// Sum of the terms of a cloud's blobs along a line, added to `sum`; true when
// at least one blob was met. The bounding sphere is tested first.
bool addCloud(const Cloud& cloud, const Blob& bounds, const CloudRay& ray, double& sum)
{
    double scratch = 0.0;
    if (!bounds.addRay(ray, scratch))
        return false;
    bool met = false;
    for (const Blob& blob : cloud.blobs)
        met = blob.addRay(ray, sum) || met;
    return met;
}

// What a blobwise offer knows of a column: not open to the candidate's blobs
// (outside the cloud's radius, or missed by its bounding sphere), open, or met
// by at least one blob.
enum ColumnState : unsigned char { closedColumn = 0, openColumn = 1, metColumn = 2 };

// The grid indices [first, last) of the values of the sorted `axis` within
// `reach` of `centre`. The bounds are widened by far more than any rounding, so
// that every value passing a distance test of that reach lies inside; the
// caller makes the exact test.
std::pair<std::size_t, std::size_t> axisRange(const std::vector<double>& axis, double centre,
                                              double reach)
{
    const double margin = 1e-9 * (std::fabs(centre) + reach + 1.0);
    const auto first = std::lower_bound(axis.begin(), axis.end(), centre - reach - margin);
    const auto last = std::upper_bound(first, axis.end(), centre + reach + margin);
    return {static_cast<std::size_t>(first - axis.begin()),
            static_cast<std::size_t>(last - axis.begin())};
}

// A blob's term along the columns, with the operations of Blob::addRay on a
// column's ray: for the direction (0, 0, 1) and finite coordinates the line
// parameter t is the height above the columns' base, the offset t e of the
// nearest point is 0 across and t up, and the last squared offset dz^2 is the
// same for every column.
struct ColumnTerm {
    double x, y;     // centre across, km
    double dz2;      // the squared offset along the columns, km^2
    double r2;       // squared radius, km^2
    double w4;       // the weight to the fourth
    bool reachable;  // whether the nearest points lie above the columns' base

    explicit ColumnTerm(const Blob& blob)
        : x(blob.x), y(blob.y), r2(blob.r * blob.r)
    {
        const double t = blob.z - CloudColumn::baseHeight;
        const double dz = blob.z - (CloudColumn::baseHeight + t);
        dz2 = dz * dz;
        const double w2 = blob.w * blob.w;
        w4 = w2 * w2;
        reachable = t >= 0.0;
    }

    // Blob::addRay along the column through (vx, vy) whose squared offset
    // across x is dx2 = (x - vx)^2.
    bool add(double dx2, double vy, double& sum) const
    {
        const double dy = y - vy;
        const double q = dx2 + dy * dy + dz2;
        if (!(q <= r2))
            return false;
        const double depth = r2 - q;
        sum += depth * depth * w4;
        return true;
    }
};

// Whether ColumnTerm gives the blob's terms: its centre is finite.
bool isFinite(const Blob& blob)
{
    return std::isfinite(blob.x) && std::isfinite(blob.y) && std::isfinite(blob.z);
}

// The grid values along each axis of a disc of radius R, 2.5 per km from -R
// to R, both ends exact.
std::vector<double> gridValues(double radius)
{
    const long n = radius > 0.0 ? std::lround(2.0 * radius * columnsPerKm) : 0;
    return Interval(-radius, false, radius, false).sample(static_cast<std::uint64_t>(std::max(n, 0L)));
}

}  // namespace

std::string findCloudParameterFault(const CloudParameters& p)
{
    if (!(p.cover > 0.0 && p.cover < overcastCover))
        return {};
    const double base = p.baseAltitude;
    const double top = p.topAltitude;
    const double radius = p.fieldRadius;
    if (!std::isfinite(p.volumeMin))
        return format("The smallest cloud volume (cloud_volume_min %g) is not a finite number.",
                      p.volumeMin);
    if (!std::isfinite(p.volumeMax))
        return format("The largest cloud volume (cloud_volume_max %g) is not a finite number.",
                      p.volumeMax);
    if (p.volumeMin < 0.0)
        return format("The smallest cloud volume (cloud_volume_min %g km3) is negative.",
                      p.volumeMin);
    if (p.volumeMax < 0.0)
        return format("The largest cloud volume (cloud_volume_max %g km3) is negative.",
                      p.volumeMax);
    // A cloud holds lround(density x volume) blobs; below half a blob at the
    // largest density no cloud could ever change the cover.
    const double volumeTop = std::max(p.volumeMin, p.volumeMax);
    if (densityMax * volumeTop < 0.5)
        return format("The cloud volumes (cloud_volume_min %g, cloud_volume_max %g km3) are both "
                      "below %g km3: no cloud could hold a blob.",
                      p.volumeMin, p.volumeMax, 0.5 / densityMax);
    if (!std::isfinite(base) || !std::isfinite(top) || !(top > base))
        return format("The cloud layer has no thickness (cloud_base_altitude %g km, "
                      "cloud_top_altitude %g km).",
                      base, top);
    // Every cloud centre must lie within the field's radius of the observer; the
    // middle of the layer is a height that every cloud can take.
    if (!(std::fabs(0.5 * (base + top)) < radius))
        return format("The cloud layer (cloud_base_altitude %g km, cloud_top_altitude %g km) lies "
                      "outside the cloud field of radius %g km.",
                      base, top, radius);
    const double layerVolume = std::numbers::pi * radius * radius * (top - base);
    if (volumeTop > layerVolume)
        return format("The cloud volume %g km3 (cloud_volume_min or cloud_volume_max) exceeds the "
                      "volume of the whole cloud layer over the field (%g km3).",
                      volumeTop, layerVolume);
    return {};
}

std::string findCloudGenerationFault(const CloudField& field)
{
    const CloudParameters& p = field.parameters;
    switch (field.stop) {
    case CloudGenerationStop::none:
        return {};
    case CloudGenerationStop::idleClouds:
        return format("Cloud generation stopped: %zu clouds in a row added nothing to the cover "
                      "(%g reached of %g). The clouds (cloud_volume_min %g, cloud_volume_max %g "
                      "km3) are too small for the cover (cloud_fraction %g).",
                      maxIdleCandidates, field.coverReached, p.cover, p.volumeMin, p.volumeMax,
                      p.cover);
    case CloudGenerationStop::slowCover:
        break;
    }
    std::size_t blobs = 0;
    for (const Cloud& cloud : field.clouds)
        blobs += cloud.blobs.size();
    const double mebibyte = 1024.0 * 1024.0;
    return format("Cloud generation stopped: %zu clouds (%.1f MiB) raised the cover to %g of %g, "
                  "too slowly to reach it within %.1f MiB of clouds: the clouds (cloud_volume_min "
                  "%g, cloud_volume_max %g km3, from cloud_base_altitude %g to cloud_top_altitude "
                  "%g km) are too small, or lie too high, for the cover (cloud_fraction %g).",
                  field.clouds.size(),
                  static_cast<double>(cloudMemoryBytes(field.clouds.size(), blobs)) / mebibyte,
                  field.coverReached, p.cover, static_cast<double>(field.memoryBound) / mebibyte,
                  p.volumeMin, p.volumeMax, p.baseAltitude, p.topAltitude, p.cover);
}

std::mt19937 makeCloudEngine(std::int32_t seed)
{
    std::seed_seq words{1u, 2u, 3u, 4u, 5u, static_cast<std::uint32_t>(seed)};
    return std::mt19937(words);
}

double canonicalDraw(std::mt19937& engine)
{
    const double a = static_cast<double>(engine());
    const double b = static_cast<double>(engine());
    return (a + b * 4294967296.0) / 18446744073709551616.0;  // can be exactly 1
}

double uniformDraw(double lo, double hi, std::mt19937& engine)
{
    return lo + canonicalDraw(engine) * (hi - lo);
}

double normalDraw(double mean, double deviation, std::mt19937& engine)
{
    double x1 = 0.0;
    double s = 0.0;
    // s = 0 (both draws exactly 1/2) would give 0 x infinity; it is drawn again.
    do {
        const double u1 = canonicalDraw(engine);
        const double u2 = canonicalDraw(engine);
        x1 = 2.0 * u1 - 1.0;
        const double x2 = 2.0 * u2 - 1.0;
        s = x1 * x1 + x2 * x2;
    } while (s >= 1.0 || s == 0.0);
    return mean + deviation * x1 * std::sqrt(-2.0 * std::log(s) / s);
}

double truncatedNormal(double lo, double mean, double hi, double factor, std::mt19937& engine)
{
    if (!(lo <= mean && mean <= hi && factor >= 0.0))
        throw std::invalid_argument(format(
            "truncatedNormal needs lo <= mean <= hi and factor >= 0 (%g, %g, %g, %g)", lo, mean,
            hi, factor));
    const double deviation = factor * std::min(mean - lo, hi - mean);
    double value = 0.0;
    do {
        value = normalDraw(mean, deviation, engine);
    } while (!(value >= lo && value <= hi));
    return value;
}

bool Blob::addRay(const CloudRay& ray, double& sum) const
{
    const Vector3& o = ray.origin;
    const Vector3& e = ray.direction;
    const double cx = x - o.x();
    const double cy = y - o.y();
    const double cz = z - o.z();
    const double t = cx * e.x() + cy * e.y() + cz * e.z();
    if (!(t >= 0.0))
        return false;
    const double dx = x - (o.x() + t * e.x());
    const double dy = y - (o.y() + t * e.y());
    const double dz = z - (o.z() + t * e.z());
    const double q = dx * dx + dy * dy + dz * dz;
    const double r2 = r * r;
    if (!(q <= r2))
        return false;
    const double depth = r2 - q;
    const double w2 = w * w;
    sum += depth * depth * (w2 * w2);
    return true;
}

void Cloud::generate(const CloudParameters& p, std::mt19937& engine)
{
    const double base = p.baseAltitude;
    const double top = p.topAltitude;
    const double fieldRadius = p.fieldRadius;

    // Size and shape: the extents Lx, Ly and the height H keep Lx Ly H = V.
    const double volume = uniformDraw(p.volumeMin, p.volumeMax, engine);
    const double a = drawShapeFactor(engine);
    const double b = drawShapeFactor(engine);
    const double k = 2.0 * canonicalDraw(engine) + 1.0;
    const double m = std::pow(volume / (b * a * k), 1.0 / 3.0);
    double height = k * m;
    double extentX = a * m;
    double extentY = b * m;
    if (height > top - base) {
        // Too tall for the layer: flatten to 0.25 to 0.95 of its thickness.
        double t = canonicalDraw(engine);
        t = (top - base) * (0.7 * t + 0.25) / height;
        const double widen = std::sqrt(t);
        extentX /= widen;
        extentY /= widen;
        height *= t;
    }

    const double u1 = canonicalDraw(engine);
    const double u2 = canonicalDraw(engine);
    const double density = (0.6 * u1 + 0.1) + (0.6 * u2 + 0.1);
    const long blobCount = std::lround(density * volume);
    const double halfHeight = height / 2.0;

    // Position: a centre within the field's radius of the observer.
    double altitude = uniformDraw(base + halfHeight, top - halfHeight, engine);
    double y = uniformDraw(-fieldRadius, fieldRadius, engine);
    double x = uniformDraw(-fieldRadius, fieldRadius, engine);
    double z = centreHeight(x, y, altitude);
    while (x * x + y * y + z * z > fieldRadius * fieldRadius) {
        x = uniformDraw(-fieldRadius, fieldRadius, engine);
        y = uniformDraw(-fieldRadius, fieldRadius, engine);
        altitude = uniformDraw(base + halfHeight, top - halfHeight, engine);
        z = centreHeight(x, y, altitude);
    }

    // Blobs fill the ellipsoid with axes Lx, Ly and H around the centre.
    const double radiusScale = std::pow(density, 1.0 / 3.0);
    blobs.clear();
    blobs.reserve(static_cast<std::size_t>(std::max(blobCount, 0L)));
    for (long i = 0; i < blobCount; ++i) {
        double g1 = 0.0;
        double g2 = 0.0;
        double g3 = 0.0;
        do {
            g1 = uniformDraw(-1.0, 1.0, engine);
            g2 = uniformDraw(-1.0, 1.0, engine);
            g3 = uniformDraw(-1.0, 1.0, engine);
        } while (g1 * g1 + g2 * g2 + g3 * g3 > 1.0);
        const double u = canonicalDraw(engine);
        blobs.push_back({x + g1 * extentX / 2.0, y + g2 * extentY / 2.0, z + g3 * halfHeight,
                         (1.9 * u + 0.75) / radiusScale, density});
    }

    // Bounds: the sphere around the blobs' bounding box. A cloud without blobs
    // keeps a point at its centre, which no cloud line can gain anything from.
    weight = 1.0;
    if (blobs.empty()) {
        centre = {x, y, z};
        radius = 0.0;
        return;
    }
    double lo[3] = {blobs[0].x - blobs[0].r, blobs[0].y - blobs[0].r, blobs[0].z - blobs[0].r};
    double hi[3] = {blobs[0].x + blobs[0].r, blobs[0].y + blobs[0].r, blobs[0].z + blobs[0].r};
    for (const Blob& blob : blobs) {
        lo[0] = std::min(lo[0], blob.x - blob.r);
        lo[1] = std::min(lo[1], blob.y - blob.r);
        lo[2] = std::min(lo[2], blob.z - blob.r);
        hi[0] = std::max(hi[0], blob.x + blob.r);
        hi[1] = std::max(hi[1], blob.y + blob.r);
        hi[2] = std::max(hi[2], blob.z + blob.r);
    }
    centre = {(lo[0] + hi[0]) / 2.0, (lo[1] + hi[1]) / 2.0, (lo[2] + hi[2]) / 2.0};
    const Vector3 half = centre - Vector3(lo[0], lo[1], lo[2]);
    radius = length(half);
}

CloudField::CloudField(const CloudParameters& cloudParameters, CloudGainPath path,
                       std::size_t cloudMemoryBound)
    : parameters(cloudParameters), memoryBound(cloudMemoryBound)
{
    const CloudParameters& p = parameters;
    if (p.cover >= overcastCover) {
        coverReached = p.cover;
        return;
    }
    // A field that offers no cloud would keep every column clear: only the
    // radius of its grid is kept.
    if (!(p.cover > 0.0) || !findCloudParameterFault(p).empty()) {
        gridRadius = p.fieldRadius;
        return;
    }
    std::mt19937 engine = makeCloudEngine(p.seed);
    buildColumns(p.fieldRadius);
    // Only the columnwise offer searches the column tree; alongside a blobwise
    // generation the tree is built by a thread of its own, which leaves the
    // parallel loops to this one.
    std::future<void> tree;
    if (path == CloudGainPath::blobwise)
        tree = std::async(std::launch::async | std::launch::deferred, [this] {
            keepLoopsOnThisThread();
            buildColumnTree();
        });
    else
        buildColumnTree();
    double lastReportMs = getTimeMs();
    // Generation ends at the first candidate that would take the cover farther
    // from the target. Clouds that leave the cover as it was (too small to hold
    // a blob) are accepted too; a long run of them means it is out of reach, and
    // so does a pace too slow to reach it within the memory bound.
    std::size_t idleCandidates = 0;
    std::size_t blobCount = 0;
    CoverPace pace(p.cover, memoryBound);
    for (;;) {
        Cloud candidate;
        candidate.generate(p, engine);
        const double coverBefore = coverReached;
        const std::size_t candidateBlobs = candidate.blobs.size();
        if (!tryAddCloud(std::move(candidate), path))
            break;
        blobCount += candidateBlobs;
        idleCandidates = coverReached == coverBefore ? idleCandidates + 1 : 0;
        if (idleCandidates == maxIdleCandidates) {
            stop = CloudGenerationStop::idleClouds;
            break;
        }
        if (pace.outOfReach(clouds.size(), cloudMemoryBytes(clouds.size(), blobCount),
                            coverReached)) {
            stop = CloudGenerationStop::slowCover;
            break;
        }
        const double nowMs = getTimeMs();
        if (nowMs > lastReportMs + 2500.0) {
            std::printf("\n..cover: %.4f, clouds count: %zu", coverReached, clouds.size());
            std::fflush(stdout);
            lastReportMs = nowMs;
        }
    }
    if (tree.valid())
        tree.get();
}

bool gridHasColumns(double radius)
{
    // The nearest value to the middle gives the nearest column; doubling its
    // square is exact, and a rounded sum never falls below that of smaller terms.
    double nearest = std::numeric_limits<double>::infinity();
    for (const double v : gridValues(radius))
        nearest = std::min(nearest, v * v);
    return radius * radius >= nearest + nearest;
}

void CloudField::buildGrid(double radius)
{
    buildColumns(radius);
    buildColumnTree();
}

void CloudField::buildColumns(double radius)
{
    const std::vector<double> values = gridValues(radius);
    const std::size_t count = values.size();

    columns.clear();
    columns.reserve(count * count);
    gridRadius = radius;
    // The squared distance of a row's columns falls and then rises along y, so
    // the columns within the disc take consecutive y values.
    rowStart_.assign(count, 0);
    rowFirstY_.assign(count, 0);
    rowLength_.assign(count, 0);
    for (std::size_t ix = 0; ix < count; ++ix) {
        const double vx = values[ix];
        rowStart_[ix] = columns.size();
        for (std::size_t iy = 0; iy < count; ++iy) {
            const double vy = values[iy];
            if (radius * radius >= vx * vx + vy * vy) {
                if (rowLength_[ix] == 0)
                    rowFirstY_[ix] = iy;
                ++rowLength_[ix];
                columns.emplace_back(vx, vy);
            }
        }
    }
    gridAxis_ = values;
    columnState_.assign(columns.size(), closedColumn);
    candidates_.clear();
}

void CloudField::buildColumnTree()
{
    columnTree.build(columns.begin(), columns.end(), [](const CloudColumn& column) {
        return Vector2(column.ray.origin.x(), column.ray.origin.y());
    });
}

void CloudField::collectCandidates(const Cloud& cloud)
{
    // The columns whose squared distance from the centre is at most radius², as
    // the column tree finds them, in grid order.
    candidates_.clear();
    const double radius = cloud.radius;
    if (cloud.blobs.empty() || !(radius >= 0.0))
        return;
    const double cx = cloud.centre.x();
    const double cy = cloud.centre.y();
    const double radiusSquared = radius * radius;
    const auto [x0, x1] = axisRange(gridAxis_, cx, radius);
    const auto [y0, y1] = axisRange(gridAxis_, cy, radius);
    for (std::size_t ix = x0; ix < x1; ++ix) {
        const std::size_t first = std::max(y0, rowFirstY_[ix]);
        const std::size_t last = std::min(y1, rowFirstY_[ix] + rowLength_[ix]);
        const double dx = cx - gridAxis_[ix];
        for (std::size_t iy = first; iy < last; ++iy) {
            const double dy = cy - gridAxis_[iy];
            if (dx * dx + dy * dy <= radiusSquared)
                candidates_.push_back(rowStart_[ix] + (iy - rowFirstY_[ix]));
        }
    }
}

double CloudField::gatherBlobwise(const Cloud& cloud)
{
    collectCandidates(cloud);
    const Blob bounds = cloud.bounds();
    const ColumnTerm boundsTerm(bounds);
    const bool finiteBounds = isFinite(bounds);
    for (const std::uint64_t c : candidates_) {
        CloudColumn& column = columns[c];
        double scratch = 0.0;
        column.pendingSum = 0.0;
        bool met = false;
        if (!finiteBounds) {
            met = bounds.addRay(column.ray, scratch);
        } else if (boundsTerm.reachable) {
            const double dx = bounds.x - column.ray.origin.x();
            met = boundsTerm.add(dx * dx, column.ray.origin.y(), scratch);
        }
        columnState_[c] = met ? openColumn : closedColumn;
    }

    // A blob that misses a column adds nothing to its sum, so each column
    // receives the same terms in the same order as when it tests every blob in
    // turn. A blob meets no column outside its own disc.
    for (const Blob& blob : cloud.blobs) {
        const double reach = std::fabs(blob.r);
        const auto [x0, x1] = axisRange(gridAxis_, blob.x, reach);
        const auto [y0, y1] = axisRange(gridAxis_, blob.y, reach);
        const bool finite = isFinite(blob);
        const ColumnTerm term(blob);
        if (finite && !term.reachable)
            continue;
        for (std::size_t ix = x0; ix < x1; ++ix) {
            const std::size_t first = std::max(y0, rowFirstY_[ix]);
            const std::size_t last = std::min(y1, rowFirstY_[ix] + rowLength_[ix]);
            const double dx = blob.x - gridAxis_[ix];
            const double dx2 = dx * dx;
            for (std::size_t iy = first; iy < last; ++iy) {
                const std::size_t c = rowStart_[ix] + (iy - rowFirstY_[ix]);
                if (columnState_[c] == closedColumn)
                    continue;
                double& sum = columns[c].pendingSum;
                if (finite ? term.add(dx2, gridAxis_[iy], sum) : blob.addRay(columns[c].ray, sum))
                    columnState_[c] = metColumn;
            }
        }
    }

    double gain = 0.0;
    for (const std::uint64_t c : candidates_) {
        double columnGain = 0.0;
        if (columnState_[c] == metColumn) {
            const double sum = columns[c].opticalSum;
            columnGain = opacityOf(sum + columns[c].pendingSum) - opacityOf(sum);
        }
        gain += columnGain;
        columnState_[c] = closedColumn;
    }
    return gain;
}

bool CloudField::tryAddCloud(Cloud&& cloud, CloudGainPath path)
{
    if (columns.empty())
        return false;
    // The grid tables belong to the columns that buildGrid made.
    if (path == CloudGainPath::blobwise && columnState_.size() == columns.size()) {
        const double gain = gatherBlobwise(cloud);
        return acceptCloser(std::move(cloud), gain, candidates_);
    }

    // Candidate columns, in grid order so that the gain is summed in a fixed
    // order whatever the threads do.
    std::vector<std::uint64_t> candidates;
    if (!cloud.blobs.empty()) {
        candidates = neighbourIndices(columnTree.radiusSearch(
            Vector2(cloud.centre.x(), cloud.centre.y()), cloud.radius));
        std::sort(candidates.begin(), candidates.end());
    }
    const long candidateCount = static_cast<long>(candidates.size());
    std::vector<double> gains(candidates.size(), 0.0);
    const Blob bounds = cloud.bounds();

    const long tests = candidateCount * static_cast<long>(cloud.blobs.size() + 1);
    forEachIndex(candidateCount, tests >= parallelGainTests, [&](long i) {
        CloudColumn& column = columns[candidates[static_cast<std::size_t>(i)]];
        double pending = 0.0;
        if (addCloud(cloud, bounds, column.ray, pending)) {
            const double sum = column.opticalSum;
            gains[static_cast<std::size_t>(i)] = opacityOf(sum + pending) - opacityOf(sum);
        }
        column.pendingSum = pending;
    });

    double gain = 0.0;
    for (const double g : gains)
        gain += g;
    return acceptCloser(std::move(cloud), gain, candidates);
}

bool CloudField::acceptCloser(Cloud&& cloud, double gain,
                              const std::vector<std::uint64_t>& candidates)
{
    const double cover = coverReached + gain / static_cast<double>(columns.size());
    if (std::fabs(cover - parameters.cover) > std::fabs(coverReached - parameters.cover))
        return false;

    clouds.push_back(std::move(cloud));
    coverReached = cover;
    const long candidateCount = static_cast<long>(candidates.size());
    forEachIndex(candidateCount, candidateCount >= parallelCommitColumns, [&](long i) {
        CloudColumn& column = columns[candidates[static_cast<std::size_t>(i)]];
        column.opticalSum += column.pendingSum;
        column.pendingSum = 0.0;
    });
    return true;
}

std::vector<double> CloudField::sampleOpacity(const SphericalSamplingMesh& mesh) const
{
    const std::size_t n = mesh.triangles.size();
    std::vector<double> opacity(n, 0.0);
    const CloudParameters& p = parameters;

    if (p.cover >= 1.0) {
        std::fill(opacity.begin(), opacity.end(), p.density);
        return opacity;
    }
    if (p.cover >= overcastCover) {
        // Nearly overcast: uniform between 2 cover - 1 and 1; the same values on
        // every call.
        std::mt19937 engine = makeCloudEngine(p.seed);
        const double floor = 2.0 * p.cover - 1.0;
        for (double& value : opacity)
            value = (canonicalDraw(engine) * (1.0 - floor) + floor) * p.density;
        return opacity;
    }

    std::vector<Blob> bounds;
    bounds.reserve(clouds.size());
    for (const Cloud& cloud : clouds)
        bounds.push_back(cloud.bounds());
    const long sampleCount = static_cast<long>(std::min(n, mesh.samples.size()));

    // Each sight line runs through the observer from far behind and below, so
    // blobs on both sides of the observer count.
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < sampleCount; ++i) {
        const MeshSample& sample = mesh.samples[static_cast<std::size_t>(i)];
        const double zenith = sample.zenith * degreesToRadians;
        const double azimuth = sample.azimuth * degreesToRadians;
        const Vector3 e(std::sin(zenith) * std::sin(azimuth), std::sin(zenith) * std::cos(azimuth),
                        std::cos(zenith));
        const double t = std::max(10.0 / dot(e, Vector3(0.0, 0.0, 1.0)), sightLineStartKm);
        const CloudRay ray{Vector3() - e * t, e};
        double sum = 0.0;
        for (std::size_t c = 0; c < clouds.size(); ++c)
            addCloud(clouds[c], bounds[c], ray, sum);
        opacity[static_cast<std::size_t>(i)] = opacityOf(sum) * p.density;
    }
    return opacity;
}

}  // namespace pelvor
