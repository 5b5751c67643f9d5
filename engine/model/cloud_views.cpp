#include "model/cloud_views.h"

#include "model/cloud_field.h"
#include "model/sky_maps.h"
#include "toolkit/allocation_failure.h"
#include "toolkit/report.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

namespace pelvor {

namespace {

constexpr int progressDots = 30;   // length of a full progress bar
constexpr int topViewSize = 4096;  // pixels along each side
constexpr int topViewCell = 10;    // checkerboard cell of the top view, pixels

// Pixels of a camera-view row that share one list of the clouds and blobs that
// their lines of sight may meet.
constexpr int stripWidth = 16;

// Angle added to every cone of sight before a sphere is passed over, radians:
// far above the rounding of the exact line test, far below a pixel's width.
constexpr double cullingMargin = 1e-6;

// Grey of an optical sum, with the opacity 1 - 0.995^S scaled by `factor` onto
// the greys from `clear` to `opaque` and limited to 0 .. 255.
unsigned char greyOf(double opticalSum, double factor, double clear, double opaque)
{
    const double opacity = 1.0 - std::pow(0.995, opticalSum);
    return static_cast<unsigned char>(
        std::clamp(roundToInt(opacity * factor * (opaque - clear) + clear), 0, 255));
}

// A sphere as the eye sees it: the unit vector towards its centre and the
// cosine and sine of the angle that its radius spans.
struct SphereInSight {
    Vector3 towards;
    double cosRadius = 1.0;
    double sinRadius = 0.0;
    bool surroundsEye = false;  // the eye lies inside: every line of sight may meet it
};

SphereInSight sphereInSight(const Vector3& eye, const Blob& sphere)
{
    SphereInSight seen;
    const Vector3 offset = Vector3(sphere.x, sphere.y, sphere.z) - eye;
    const double distance = length(offset);
    const double radius = std::abs(sphere.r);  // the line test squares the radius
    if (!(distance > radius)) {
        seen.surroundsEye = true;
        return seen;
    }
    seen.towards = offset * (1.0 / distance);
    seen.sinRadius = radius / distance;
    seen.cosRadius = std::sqrt(1.0 - seen.sinRadius * seen.sinRadius);
    return seen;
}

// The lines of sight of a strip of pixels, all from the eye, lie within the
// cone of half angle `angle` around `axis`. A sphere that lies wholly outside
// the cone (widened by the margin) is met by none of them, so the exact line
// test can pass it over.
struct SightCone {
    Vector3 axis;
    double cosAngle = -1.0;  // of the half angle plus the margin
    double sinAngle = 0.0;
    bool usable = false;     // false: nothing is passed over

    // The cone of the lines of sight between `first` and `last` (unit vectors):
    // they run through one straight segment of the image plane, so the widest
    // angle from the middle axis is at an end.
    SightCone(const Vector3& first, const Vector3& last)
    {
        axis = (first + last).normalized();
        const double cosEnd = std::min(dot(axis, first), dot(axis, last));
        const double angle = std::acos(std::clamp(cosEnd, -1.0, 1.0)) + cullingMargin;
        usable = std::isfinite(angle) && squaredLength(axis) > 0.5 && angle < 0.25;
        cosAngle = std::cos(angle);
        sinAngle = std::sin(angle);
    }

    // True when no line of the cone can meet the sphere.
    bool misses(const SphereInSight& sphere) const
    {
        if (!usable || sphere.surroundsEye)
            return false;
        // The angle from the axis to the centre exceeds the cone's angle plus the
        // sphere's own (their sum stays below a half turn).
        const double cosSum = cosAngle * sphere.cosRadius - sinAngle * sphere.sinRadius;
        return dot(axis, sphere.towards) < cosSum;
    }
};

// Unit direction of the line of sight through picture column i of a row.
Vector3 sightDirection(const Vector3& ahead, const Vector3& left, const Vector3& rise, int i)
{
    const double u = static_cast<double>(i) / (cameraViewColumns - 1) - 0.5;
    return (ahead - left * u + rise).normalized();
}

}  // namespace

cv::Mat renderImage(const CameraView& camera, const CloudField& field)
{
    cv::Mat picture(cameraViewRows, cameraViewColumns, CV_8UC3, cv::Scalar::all(0));
    const double aspect = static_cast<double>(cameraViewColumns) / cameraViewRows;
    const Frame frame = makeFrame(camera.direction, Vector3(0.0, 0.0, 1.0));
    const Vector3& forward = frame[0];
    const Vector3& left = frame[1];
    const Vector3& up = frame[2];
    const Vector3 ahead = forward * camera.imagePlaneDistance;

    // A line of sight stops visiting clouds once its opacity has reached 0.99.
    const double opticalSumLimit = std::log(1.0 - 0.99) * opacityScale;
    const double density = field.parameters.density;
    const double clear = camera.clearGrey;
    const double opaque = camera.opaqueGrey;

    // Every cloud's bounding sphere and every blob as the eye sees them; the
    // blobs of cloud c are blobs[firstBlob[c]] .. blobs[firstBlob[c + 1] - 1].
    const std::vector<Cloud>& clouds = field.clouds;
    const std::size_t cloudCount = clouds.size();
    std::vector<Blob> bounds(cloudCount);
    std::vector<SphereInSight> boundsSeen(cloudCount);
    std::vector<std::size_t> firstBlob(cloudCount + 1, 0);
    for (std::size_t c = 0; c < cloudCount; ++c) {
        bounds[c] = clouds[c].bounds();
        boundsSeen[c] = sphereInSight(camera.position, bounds[c]);
        firstBlob[c + 1] = firstBlob[c] + clouds[c].blobs.size();
    }
    std::vector<const Blob*> blobs(firstBlob[cloudCount]);
    std::vector<SphereInSight> blobsSeen(firstBlob[cloudCount]);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::size_t c = 0; c < cloudCount; ++c)
        for (std::size_t b = 0; b < clouds[c].blobs.size(); ++b) {
            blobs[firstBlob[c] + b] = &clouds[c].blobs[b];
            blobsSeen[firstBlob[c] + b] = sphereInSight(camera.position, clouds[c].blobs[b]);
        }

    std::fputs("  [", stdout);
    std::fflush(stdout);
    std::atomic<int> dots {0};

    // The strips fill only what each thread reserved first; after an allocation
    // failure the rows left are skipped.
    AllocationFailure failure;
#pragma omp parallel
    {
        // A strip's clouds that its lines may meet, in field order, each with the
        // range of its blobs that they may meet in `stripBlobs`.
        std::vector<std::size_t> stripClouds;
        std::vector<std::size_t> stripBlobEnd;
        std::vector<const Blob*> stripBlobs;
        failure.run([&] {
            stripClouds.reserve(cloudCount);
            stripBlobEnd.reserve(cloudCount);
            stripBlobs.reserve(blobs.size());
        });

        // Row index 0 is the bottom row of the picture.
#pragma omp for schedule(dynamic, 1)
        for (int a = 0; a < cameraViewRows; ++a) {
            if (failure.happened())
                continue;
            // The test and the raise are separate steps, so the count of dots may
            // vary slightly when rows finish out of order.
            if (dots.load() < progressDots * a / cameraViewRows) {
                dots.fetch_add(1);
                std::fputs(".", stdout);
                std::fflush(stdout);
            }
            cv::Vec3b* row = picture.ptr<cv::Vec3b>(cameraViewRows - 1 - a);
            const double v = static_cast<double>(a) / (cameraViewRows - 1) - 0.5;
            const Vector3 rise = (up * v) / aspect;

            for (int stripStart = 0; stripStart < cameraViewColumns; stripStart += stripWidth) {
                const int stripEnd = std::min(stripStart + stripWidth, cameraViewColumns);
                const SightCone cone(sightDirection(ahead, left, rise, stripStart),
                                     sightDirection(ahead, left, rise, stripEnd - 1));
                stripClouds.clear();
                stripBlobEnd.clear();
                stripBlobs.clear();
                for (std::size_t c = 0; c < cloudCount; ++c) {
                    if (cone.misses(boundsSeen[c]))
                        continue;
                    for (std::size_t b = firstBlob[c]; b < firstBlob[c + 1]; ++b)
                        if (!cone.misses(blobsSeen[b]))
                            stripBlobs.push_back(blobs[b]);
                    stripClouds.push_back(c);
                    stripBlobEnd.push_back(stripBlobs.size());
                }

                for (int i = stripStart; i < stripEnd; ++i) {
                    const CloudRay ray {camera.position, sightDirection(ahead, left, rise, i)};
                    double sum = 0.0;
                    std::size_t blob = 0;
                    for (std::size_t k = 0; k < stripClouds.size() && sum < opticalSumLimit; ++k) {
                        double scratch = 0.0;
                        if (bounds[stripClouds[k]].addRay(ray, scratch))
                            for (std::size_t b = blob; b < stripBlobEnd[k]; ++b)
                                stripBlobs[b]->addRay(ray, sum);
                        blob = stripBlobEnd[k];
                    }
                    const unsigned char grey = greyOf(sum, density, clear, opaque);
                    row[i] = cv::Vec3b(grey, grey, grey);
                }
            }
        }
    }

    std::fputs("]\n", stdout);
    std::fflush(stdout);
    failure.rethrow();
    return picture;
}

cv::Mat CloudField::renderTopView() const
{
    constexpr int n = topViewSize;
    // The checkerboard covers every pixel; the columns' disc is drawn over it.
    cv::Mat picture(n, n, CV_8UC1);
    drawCheckerboard(picture, topViewCell);
    // A field that offered no cloud kept no columns; each of them would be clear.
    const bool clearGrid = !columnTree.root && gridHasColumns(gridRadius);
    if (!columnTree.root && !clearGrid)
        return picture;

    const double radius = gridRadius;
    // Each nearest-column search allocates its answer.
    AllocationFailure failure;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < n; ++r) {
        failure.run([&] {
            unsigned char* row = picture.ptr<unsigned char>(r);
            const double v = 2.0 * r / (n - 1) - 1.0;
            for (int c = 0; c < n; ++c) {
                const double u = 2.0 * c / (n - 1) - 1.0;
                if (u * u + v * v > 1.0)
                    continue;
                if (clearGrid) {
                    row[c] = greyOf(0.0, 1.0, 0.0, 255.0);
                    continue;
                }
                const KdTree<2>::Neighbours nearest =
                    columnTree.searchNearestK(Vector2(u * radius, v * radius), 1);
                if (nearest.empty())
                    continue;
                row[c] = greyOf(columns[nearest.front().index].opticalSum, 1.0, 0.0, 255.0);
            }
        });
    }
    failure.rethrow();
    return picture;
}

}  // namespace pelvor
