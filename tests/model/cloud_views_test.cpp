/*
 * Checks the two drawings of a cloud field: renderImage, a 1000 by 2750 three-channel camera
 * picture, and renderTopView, a 4096-square grey map of the field's columns. The helpers place
 * single blobs on a chosen line of sight, so a pixel's optical sum is known in advance and its
 * grey follows from expectedGrey. plainGrey redraws one pixel by visiting every cloud whose bounds
 * the sight crosses. It is the reference that renderImage must match at any OpenMP thread count.
 * The top-view tests set column sums by hand after buildGrid and read pixels through topViewPixel.
 */
#include "model/cloud_views.h"

#include "model/cloud_field.h"
#include "model/sky_maps.h"
#include "toolkit/report.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace pelvor {
namespace {

// Runs `work` with `threads` OpenMP threads and restores the former count.
template <typename Work>
auto withThreads(int threads, Work work)
{
    // The count is read before it is changed, so later tests run with the count they had before;
    // the result is returned after the restore.
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto result = work();
    omp_set_num_threads(previous);
    return result;
}

// Only cover and radius vary. The tests rely on a cover of 1.0 at radius 200 giving a field with
// no clouds of its own, and on 0.3 at radius 20 giving more than two.
CloudParameters layer(double cover, double radius)
{
    return CloudParameters {cover, radius, 90.0, 350.0, 3.0, 5.0, 7, 1.0};
}

// A cloud of the given blobs with its bounds set as the generator sets them:
// the middle of the blobs' bounding box and half its diagonal.
Cloud cloudOf(const std::vector<Blob>& blobs)
{
    Cloud cloud;
    cloud.blobs = blobs;
    // The first blob seeds the box, so at least one blob is needed. One blob at the origin with r
    // = 1 gives a box from (-1,-1,-1) to (1,1,1), so the centre is the origin and the radius is
    // sqrt(3), about 1.73.
    Vector3 low(blobs[0].x - blobs[0].r, blobs[0].y - blobs[0].r, blobs[0].z - blobs[0].r);
    Vector3 high(blobs[0].x + blobs[0].r, blobs[0].y + blobs[0].r, blobs[0].z + blobs[0].r);
    for (const Blob& b : blobs) {
        low = Vector3(std::min(low.x(), b.x - b.r), std::min(low.y(), b.y - b.r),
                      std::min(low.z(), b.z - b.r));
        high = Vector3(std::max(high.x(), b.x + b.r), std::max(high.y(), b.y + b.r),
                       std::max(high.z(), b.z + b.r));
    }
    cloud.centre = (low + high) * 0.5;
    cloud.radius = length(cloud.centre - low);
    return cloud;
}

// A blob of weight 1 at `distance` km along `direction` from `eye`, whose term
// on the line through its centre is `opticalSum` (r^4 with weight 1).
Blob blobOnLine(const Vector3& eye, const Vector3& direction, double distance, double opticalSum)
{
    const Vector3 centre = eye + direction * distance;
    // The radius is the fourth root of the sum: 138.3 gives about 3.43 km, the sum the picture
    // tests use for half opacity.
    return Blob {centre.x(), centre.y(), centre.z(), std::pow(opticalSum, 0.25), 1.0};
}

// An eye at the origin looking east along the ground; left is north, up is up.
CameraView eastwardCamera()
{
    // The fields are the image-plane distance, position, direction, a clear grey of 0 and an
    // opaque grey of 255, in the order plainGrey reads them, so a pixel with no cloud is black.
    return CameraView {2.5, Vector3(0.0, 0.0, 0.0), Vector3(1.0, 0.0, 0.0), 0, 255};
}

// The line of sight of the bottom-left pixel of that camera (u = v = -0.5).
Vector3 bottomLeftSight()
{
    // This is the sight plainGrey builds for row 999, column 0. u = -0.5 gives +0.5 along left
    // (north, +y), and v = -0.5 gives -0.5 along up. Only that vertical part is divided by 2.75,
    // the ratio of 2750 columns to 1000 rows.
    return (Vector3(2.5, 0.0, 0.0) + Vector3(0.0, 0.5, 0.0) + Vector3(0.0, 0.0, -0.5) / 2.75)
        .normalized();
}

unsigned char expectedGrey(double opticalSum, double density)
{
    // This is plainGrey's mapping with a clear grey of 0 and an opaque grey of 255. For a sum of
    // 138.3, 0.995^138.3 is just under 0.5, so density 1 gives about 127.5, which rounds to 128,
    // and density 2 gives 255.
    const double grey = std::round((1.0 - std::pow(0.995, opticalSum)) * density * 255.0);
    return static_cast<unsigned char>(std::clamp(grey, 0.0, 255.0));
}

int pixelGrey(const cv::Mat& picture, int row, int column)
{
    // Channel 0 of the BGR pixel; the bottom-left test checks that the other two channels agree.
    return picture.at<cv::Vec3b>(row, column)[0];
}

// The same view drawn the plain way, pixel by pixel through every cloud: the
// oracle for the drawing that passes over clouds and blobs out of sight.
int plainGrey(const CameraView& camera, const CloudField& field, int row, int column)
{
    const Frame frame = makeFrame(camera.direction, Vector3(0.0, 0.0, 1.0));
    // Picture rows count downward, so row 0 is the top (v = 0.5) and row 999 the bottom (v =
    // -0.5). Subtracting frame[1] * u puts column 0, where u = -0.5, on the left.
    const int a = cameraViewRows - 1 - row;
    const double v = static_cast<double>(a) / (cameraViewRows - 1) - 0.5;
    const double u = static_cast<double>(column) / (cameraViewColumns - 1) - 0.5;
    const Vector3 sight = (frame[0] * camera.imagePlaneDistance - frame[1] * u +
                           (frame[2] * v) / 2.75)
                              .normalized();
    const CloudRay ray {camera.position, sight};
    // This is the opacity limit, about 918.7 as the stopping test notes; at that sum 0.995^sum is
    // about 0.01.
    const double limit = std::log(0.01) * opacityScale;
    double sum = 0.0;
    for (const Cloud& cloud : field.clouds) {
        // The check runs only before each cloud, so every blob of a cloud that is entered is
        // added, even if the sum passes the limit partway through.
        if (sum >= limit)
            break;
        // The bounds test adds into a throwaway sum, so only the blob terms reach the grey.
        double scratch = 0.0;
        if (cloud.bounds().addRay(ray, scratch))
            for (const Blob& blob : cloud.blobs)
                blob.addRay(ray, sum);
    }
    // The density scales the opacity between the camera's clear and opaque greys; the result is
    // rounded and clamped to a byte.
    const double grey = (1.0 - std::pow(0.995, sum)) * field.parameters.density *
                            (camera.opaqueGrey - camera.clearGrey) +
                        camera.clearGrey;
    return std::clamp(roundToInt(grey), 0, 255);
}

TEST(RenderImage, DrawsAFieldWithoutCloudsBlackWithTwentyNineDotsWhenRowsComeInOrder)
{
    const CloudField field(layer(1.0, 200.0));
    testing::internal::CaptureStdout();
    const cv::Mat picture = withThreads(1, [&] { return renderImage(eastwardCamera(), field); });
    const std::string console = testing::internal::GetCapturedStdout();
    // With one thread the rows finish in order, and the progress bar prints 29 dots between
    // brackets on one line.
    EXPECT_EQ(console, "  [" + std::string(29, '.') + "]\n");
    ASSERT_EQ(picture.rows, 1000);
    ASSERT_EQ(picture.cols, 2750);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(picture.reshape(1)), 0);
}

TEST(RenderImage, ShowsTheBottomLeftLineOfSightInTheBottomLeftPixel)
{
    CloudField field(layer(1.0, 200.0));
    const CameraView camera = eastwardCamera();
    // One blob sits 50 km along the bottom-left sight; its sum of 138.3 gives that pixel half
    // opacity.
    field.clouds.push_back(cloudOf({blobOnLine(camera.position, bottomLeftSight(), 50.0, 138.3)}));

    for (const double density : {1.0, 2.0}) {
        // The density is read when the picture is drawn, so changing it on the built field changes
        // the grey.
        field.parameters.density = density;
        testing::internal::CaptureStdout();
        const cv::Mat picture = renderImage(camera, field);
        testing::internal::GetCapturedStdout();
        // Density 2 doubles the half opacity to 255. The other three corners miss the blob and
        // stay black.
        EXPECT_EQ(pixelGrey(picture, 999, 0), density == 1.0 ? 128 : 255) << density;
        EXPECT_EQ(picture.at<cv::Vec3b>(999, 0)[1], picture.at<cv::Vec3b>(999, 0)[2]);
        EXPECT_EQ(pixelGrey(picture, 0, 0), 0);
        EXPECT_EQ(pixelGrey(picture, 999, 2749), 0);
        EXPECT_EQ(pixelGrey(picture, 0, 2749), 0);
    }
}

TEST(RenderImage, StopsVisitingCloudsOnceTheOpacityHasReachedTheLimit)
{
    const CameraView camera = eastwardCamera();
    const Vector3 sight = bottomLeftSight();
    const double limit = std::log(0.01) * opacityScale;  // about 918.7

    struct Case {
        const char* what;
        std::vector<std::vector<double>> clouds;  // optical sum of each blob, cloud by cloud
        double counted;                           // the sum that reaches the picture
    };
    // Blobs sit 30 km apart along the bottom-left sight from 60 km on, in the order listed, so
    // nearer clouds come first. 930 passes the limit, so the cloud of 2000 is not visited. 600
    // does not, so 100 is added. Two blobs of 0.6 times the limit in one cloud are both added,
    // giving 1.2 times the limit.
    const Case cases[] = {
        {"second cloud skipped", {{930.0}, {2000.0}}, 930.0},
        {"second cloud counted", {{600.0}, {100.0}}, 700.0},
        {"limit passed within a cloud", {{0.6 * limit, 0.6 * limit}}, 1.2 * limit},
    };
    for (const Case& c : cases) {
        CloudField field(layer(1.0, 200.0));
        double distance = 60.0;
        for (const std::vector<double>& sums : c.clouds) {
            std::vector<Blob> blobs;
            for (const double sum : sums) {
                blobs.push_back(blobOnLine(camera.position, sight, distance, sum));
                distance += 30.0;
            }
            field.clouds.push_back(cloudOf(blobs));
        }
        testing::internal::CaptureStdout();
        const cv::Mat picture = renderImage(camera, field);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pixelGrey(picture, 999, 0), expectedGrey(c.counted, 1.0)) << c.what;
    }
}

TEST(RenderImage, MatchesThePlainDrawingWithAnyNumberOfThreads)
{
    const CloudField field(layer(0.3, 20.0));
    // The comparison means little unless several clouds were generated.
    ASSERT_GT(field.clouds.size(), 2u);
    const double r = 20.0;
    // The first camera looks from z = -10 up and east toward (10, 0, 5). The second looks from (0,
    // 120, 37) down toward (0, 0, 4), with clear and opaque greys of 20 and 230 to exercise the
    // grey mapping.
    const CameraView cameras[] = {
        {2.5, Vector3(-2.5 * r, 0.0, -0.5 * r),
         (Vector3(0.5 * r, 0.0, 5.0) - Vector3(-2.5 * r, 0.0, -0.5 * r)).normalized(), 0, 255},
        {2.5, Vector3(0.0, 6.0 * r, 1.85 * r),
         (Vector3(0.0, 0.0, 4.0) - Vector3(0.0, 6.0 * r, 1.85 * r)).normalized(), 20, 230},
    };
    for (const CameraView& camera : cameras) {
        testing::internal::CaptureStdout();
        const cv::Mat single = withThreads(1, [&] { return renderImage(camera, field); });
        const cv::Mat several = withThreads(4, [&] { return renderImage(camera, field); });
        testing::internal::GetCapturedStdout();
        // The pictures from one thread and from four threads must match byte for byte.
        EXPECT_EQ(cv::countNonZero(single.reshape(1) != several.reshape(1)), 0);

        int lit = 0;
        int mismatches = 0;
        // Every seventh row and every third column, 143 by 917 pixels, is compared with plainGrey.
        // At least 1000 of them must show cloud, so the match cannot come from empty sky alone.
        for (int row = 0; row < cameraViewRows; row += 7)
            for (int column = 0; column < cameraViewColumns; column += 3) {
                const int grey = pixelGrey(single, row, column);
                lit += grey > camera.clearGrey ? 1 : 0;
                mismatches += grey != plainGrey(camera, field, row, column) ? 1 : 0;
            }
        EXPECT_GT(lit, 1000);
        EXPECT_EQ(mismatches, 0);
    }
}

// Top view pixel (row, column) of the point (x, y) of a field of radius `radius`.
cv::Point topViewPixel(double x, double y, double radius)
{
    // x picks the column and y the row, mapping -radius..radius onto 0..4095. With radius 10, x =
    // -5 gives 0.5 * 2047.5 = 1023.75, pixel 1024, and x = 5 gives 3071.
    return cv::Point(static_cast<int>(std::lround((x / radius + 1.0) * 4095.0 / 2.0)),
                     static_cast<int>(std::lround((y / radius + 1.0) * 4095.0 / 2.0)));
}

TEST(RenderTopView, DrawsTheColumnsCoverInsideTheDiscAndTheCheckerboardOutside)
{
    CloudField field(layer(0.0, 10.0));
    // A cover of 0 leaves the field without a grid, so the test builds one and then sets sums by
    // hand.
    field.buildGrid(10.0);
    ASSERT_FALSE(field.columns.empty());
    // South-west quarter: an optical sum of 138.3, an opacity of about 0.5.
    for (CloudColumn& column : field.columns)
        if (column.ray.origin.x() < 0.0 && column.ray.origin.y() < 0.0)
            column.opticalSum = 138.3;

    const cv::Mat picture = field.renderTopView();
    ASSERT_EQ(picture.rows, 4096);
    ASSERT_EQ(picture.cols, 4096);
    ASSERT_EQ(picture.type(), CV_8UC1);
    // West on the left, south at the top.
    EXPECT_EQ(picture.at<unsigned char>(topViewPixel(-5.0, -5.0, 10.0)), 128);
    // The other three quarters keep a sum of 0 and draw black.
    EXPECT_EQ(picture.at<unsigned char>(topViewPixel(5.0, -5.0, 10.0)), 0);
    EXPECT_EQ(picture.at<unsigned char>(topViewPixel(-5.0, 5.0, 10.0)), 0);
    EXPECT_EQ(picture.at<unsigned char>(topViewPixel(5.0, 5.0, 10.0)), 0);
    // Corners outside the disc keep the checkerboard, dark at the bottom left.
    EXPECT_EQ(picture.at<unsigned char>(4095, 0), 108);
    EXPECT_EQ(picture.at<unsigned char>(4095, 10), 148);
    EXPECT_EQ(picture.at<unsigned char>(0, 0), 148);
    EXPECT_EQ(picture.at<unsigned char>(0, 4095), 108);
}

TEST(RenderTopView, IgnoresTheDensity)
{
    CloudField field(layer(0.0, 10.0));
    field.buildGrid(10.0);
    for (std::size_t i = 0; i < field.columns.size(); ++i)
        field.columns[i].opticalSum = static_cast<double>(i % 997);
    field.parameters.density = 1.0;
    const cv::Mat full = field.renderTopView();
    field.parameters.density = 0.5;
    const cv::Mat half = field.renderTopView();
    // Halving the density must change no byte.
    EXPECT_EQ(cv::countNonZero(full != half), 0);
    EXPECT_GT(cv::countNonZero(full > 200), 0);
}

TEST(RenderTopView, DrawsAFieldWithoutCloudsAsItsClearGridWithoutBuildingIt)
{
    // Radii whose grid holds many columns, the single column (0, 0), and none.
    for (const double radius : {10.0, 0.1, 0.05}) {
        const CloudField cloudless(layer(0.0, radius));
        // Construction alone adds no columns; only buildGrid fills them.
        ASSERT_TRUE(cloudless.columns.empty()) << radius;
        CloudField built(layer(0.0, radius));
        built.buildGrid(radius);
        // Radius 10 gives 1876 columns, 0.1 only the column at (0, 0) and 0.05 none, and
        // gridHasColumns must agree without building anything.
        EXPECT_EQ(built.columns.size(), radius == 10.0 ? 1876u : radius == 0.1 ? 1u : 0u);
        EXPECT_EQ(gridHasColumns(radius), !built.columns.empty()) << radius;
        const cv::Mat picture = cloudless.renderTopView();
        // The cloudless field draws the grid it would have, so its picture equals the built one.
        // The centre is black where a grid exists and checkerboard grey 108 where none does.
        EXPECT_EQ(cv::countNonZero(picture != built.renderTopView()), 0) << radius;
        EXPECT_EQ(picture.at<unsigned char>(2048, 2048), radius == 0.05 ? 108 : 0) << radius;
    }
}

TEST(RenderTopView, ShowsOnlyTheCheckerboardForAnOvercastField)
{
    // At cover 1 the top view is the checkerboard everywhere, with no disc drawn.
    const CloudField field(layer(1.0, 200.0));
    const cv::Mat picture = field.renderTopView();
    cv::Mat checkerboard(4096, 4096, CV_8UC1);
    // drawCheckerboard fills the reference with the pattern the top view draws outside its disc.
    drawCheckerboard(checkerboard, 10);
    EXPECT_EQ(cv::countNonZero(picture != checkerboard), 0);
}

}  // namespace
}  // namespace pelvor
