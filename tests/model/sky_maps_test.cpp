/*
 * Tests how sky maps pick palette colours, find value bounds, draw the checkerboard backdrop and
 * write the rendered PNG. The helpers build a one-ring sampling mesh of six triangles and map a
 * (zenith, azimuth) direction to its pixel in the written half-size map. They also render a map
 * into a scratch folder and read it back. Palette cases are given as places on a logarithmic
 * scale, and valueAtPlace turns a place into the value that lands on it. The rendering tests probe
 * pixels deep inside each triangle for its colour, its opacity grey or the white of an undefined
 * value.
 */
#include "model/sky_maps.h"

#include "support/test_support.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace pelvor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// OpenCV keeps colours in blue, green, red order; the fourth channel is zero so that the expected
// value compares equal as a full four-channel scalar.
cv::Scalar bgr(double b, double g, double r)
{
    return cv::Scalar(b, g, r, 0.0);
}

// The value whose position on the logarithmic scale over [0, e^8 - 1] is `p`,
// so that p is also its palette position over the nine sky colours.
double valueAtPlace(double p)
{
    // This inverts ln(v + 1), so the top of the scale has logarithm 8: p = 0 gives 0, and p = 8
    // gives e^8 - 1, about 2980, whose logarithm is exactly 8.
    return std::exp(p) - 1.0;
}
// As the upper bound this makes places run from 0 to 8, one per colour of the nine-colour palette.
const double placeScaleTop = valueAtPlace(8.0);

// Pixel (column, row) of the written 4096 x 4096 map that shows the direction
// (zenith, azimuth), degrees.
cv::Point mapPixel(double zenith, double azimuth)
{
    // The zenith from 0 to 90 degrees becomes a radius from 0 to 0.5 of the picture's width, so
    // the horizon touches the edge.
    const double rho = zenith / 90.0 * 0.5;
    const double alpha = azimuth * std::numbers::pi / 180.0;
    // The position is worked out on an 8192-pixel grid and then halved; for zenith 30 and azimuth
    // 30, rho is 1/6 and x = round(8192 × 0.5833) = 4779, which halves to column 2389.
    const double x = std::round(8192.0 * (rho * std::sin(alpha) + 0.5));
    // The row is counted from the top, so azimuth 0 points up; the same direction gives 8192 -
    // round(8192 × 0.6443) = 2914, which halves to row 1457, above the centre row 2048.
    const double y = 8192.0 - std::round(8192.0 * (rho * std::cos(alpha) + 0.5));
    // Integer division truncates the doubled coordinate to the pixel of the half-size picture.
    return cv::Point(static_cast<int>(x) / 2, static_cast<int>(y) / 2);
}

// A mesh of one ring: triangle l spans the azimuths 60 l to 60 (l + 1).
SphericalSamplingMesh sixTriangles()
{
    SphericalSamplingMesh mesh;
    // One ring gives the six triangles that the per-triangle tests index from 0 to 5.
    mesh.build(1, 85.0);
    return mesh;
}

// A point well inside triangle l of the one-ring mesh, far from its sample dot.
cv::Point insideTriangle(int l)
{
    // The middle azimuth of the triangle is used, for example 150 degrees for l = 2, at zenith 30.
    return mapPixel(30.0, 60.0 * l + 30.0);
}

// The file is read with IMREAD_UNCHANGED so that its stored channels and depth are kept.
// EXPECT_TRUE lets the test go on to read whatever was written, and the scratch folder is removed
// only after imread has returned.
cv::Mat drawAndRead(const SphericalSamplingMesh& mesh, const std::vector<double>& values,
                    bool useOpacityScale)
{
    test::ScratchDir folder("sky-map");
    const std::string file = (folder / "map.png").string();
    EXPECT_TRUE(renderSkyMap(mesh, values, file, useOpacityScale));
    return cv::imread(file, cv::IMREAD_UNCHANGED);
}

TEST(PaletteColour, TakesTheEndColoursAtAndBeyondTheBounds)
{
    // The lower bound 2 and anything below it take the first colour; the upper bound 9 and
    // anything above it take the last.
    EXPECT_EQ(paletteColour(2.0, 2.0, 9.0, skyPalette), bgr(64, 0, 0));
    EXPECT_EQ(paletteColour(-1.0, 2.0, 9.0, skyPalette), bgr(64, 0, 0));
    EXPECT_EQ(paletteColour(9.0, 2.0, 9.0, skyPalette), bgr(64, 64, 255));
    EXPECT_EQ(paletteColour(1e9, 2.0, 9.0, skyPalette), bgr(64, 64, 255));
}

TEST(PaletteColour, TakesAPlaceUnblendedWithinItsBandAndBlendsBetweenPlaces)
{
    struct Case {
        double place;
        cv::Scalar expected;
    };
    const Case cases[] = {
        {3.00005, bgr(80, 190, 32)},    // just above place 3
        {2.99995, bgr(80, 190, 32)},    // just below place 3
        {3.5, bgr(72, 205, 48)},        // half way between places 3 and 4
        {0.1, bgr(70, 6, 0)},           // 0.9 (64, 0, 0) + 0.1 (128, 64, 0), rounded
        {7.75, bgr(56, 80, 255)},       // 0.25 (32, 128, 255) + 0.75 (64, 64, 255)
    };
    // Each value comes from valueAtPlace over [0, placeScaleTop], so its palette position equals
    // the listed place.
    for (const Case& c : cases)
        EXPECT_EQ(paletteColour(valueAtPlace(c.place), 0.0, placeScaleTop, skyPalette), c.expected)
            << c.place;
}

TEST(PaletteColour, IsWhiteForValuesThatAreNotFiniteAndForAnEmptyOrUndefinedRange)
{
    const cv::Scalar white = bgr(255, 255, 255);
    EXPECT_EQ(paletteColour(nan, 0.0, 1.0, skyPalette), white);
    EXPECT_EQ(paletteColour(infinity, 0.0, 1.0, skyPalette), white);
    EXPECT_EQ(paletteColour(-infinity, 0.0, 1.0, skyPalette), white);
    // Equal bounds and a lower bound above the upper one both count as an empty range.
    EXPECT_EQ(paletteColour(0.5, 1.0, 1.0, skyPalette), white);
    EXPECT_EQ(paletteColour(0.5, 2.0, 1.0, skyPalette), white);
    EXPECT_EQ(paletteColour(0.5, nan, nan, skyPalette), white);
    EXPECT_EQ(paletteColour(0.5, -infinity, 1.0, skyPalette), white);
}

TEST(PaletteColour, NeedsTwoColours)
{
    const std::vector<cv::Scalar> one {bgr(1, 2, 3)};
    // A single colour gives nothing to blend between, so it is rejected with invalid_argument.
    EXPECT_THROW(paletteColour(0.5, 0.0, 1.0, one), std::invalid_argument);
    const std::vector<cv::Scalar> two {bgr(0, 0, 0), bgr(200, 100, 50)};
    EXPECT_EQ(paletteColour(1.0, 0.0, 3.0, two), bgr(100, 50, 25));  // ln 2 / ln 4 = 0.5
}

TEST(MinMax, FindsTheBoundsOfTheFirstValues)
{
    double lo = -1.0;
    double hi = -1.0;
    // Only the first three values are scanned, so the 100 at index 3 is ignored.
    EXPECT_TRUE(minMax({3.0, -2.0, 7.0, 100.0}, 3, lo, hi));
    EXPECT_EQ(lo, -2.0);
    EXPECT_EQ(hi, 7.0);
    EXPECT_TRUE(minMax({3.0, -2.0}, 10, lo, hi));  // never past the end
    EXPECT_EQ(lo, -2.0);
    EXPECT_EQ(hi, 3.0);
}

TEST(MinMax, PassesOverNaNUnlessItComesFirst)
{
    double lo = 0.0;
    double hi = 0.0;
    // A NaN after the first value is passed over; when NaN is first, both bounds come out NaN.
    EXPECT_TRUE(minMax({1.0, nan, 5.0}, 3, lo, hi));
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 5.0);
    EXPECT_TRUE(minMax({nan, 1.0, 5.0}, 3, lo, hi));
    EXPECT_TRUE(std::isnan(lo));
    EXPECT_TRUE(std::isnan(hi));
}

TEST(MinMax, GivesZeroBoundsAndFalseForNoValues)
{
    double lo = 4.0;
    double hi = 4.0;
    // With no values, false is returned and both bounds are overwritten with zero, replacing the 4
    // set here.
    EXPECT_FALSE(minMax({}, 5, lo, hi));
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
}

TEST(DrawCheckerboard, CountsCellsFromTheBottomLeftCornerWhichIsDark)
{
    // 25 rows: the top row belongs to the third cell row from the bottom.
    for (const int type : {CV_8UC1, CV_8UC3}) {
        // The image is filled with 7 so that a pixel left unpainted would show. Cells of 10 are
        // counted from the bottom row: rows 24 to 15 form cell row 0, 14 to 5 row 1, and 4 to 0
        // row 2. Cell (column 0, row 0) is dark 108 and neighbours alternate, so pixel (0, 32) is
        // in cell column 3 and cell row 2 and is light 148.
        cv::Mat image(25, 33, type, cv::Scalar::all(7));
        drawCheckerboard(image, 10);
        const auto grey = [&image](int row, int column) {
            // Only the first channel is read; multiplying by the channel count steps to the start
            // of the pixel in the three-channel image.
            return static_cast<int>(image.ptr<unsigned char>(row)[column * image.channels()]);
        };
        EXPECT_EQ(grey(24, 0), 108);
        EXPECT_EQ(grey(15, 9), 108);
        EXPECT_EQ(grey(24, 10), 148);
        EXPECT_EQ(grey(14, 0), 148);
        EXPECT_EQ(grey(5, 0), 148);
        EXPECT_EQ(grey(4, 0), 108);
        EXPECT_EQ(grey(0, 0), 108);
        EXPECT_EQ(grey(0, 32), 148);
        if (type == CV_8UC3) {
            // All three channels of a three-channel image get the same grey.
            const cv::Vec3b pixel = image.at<cv::Vec3b>(14, 0);
            EXPECT_EQ(pixel, cv::Vec3b(148, 148, 148));
        }
    }
}

TEST(DrawCheckerboard, LeavesOtherImageTypesAndRejectsAnEmptyCell)
{
    cv::Mat image(4, 4, CV_32FC1, cv::Scalar::all(0.25));
    drawCheckerboard(image, 2);
    // The float image must come back unchanged, with no pixel that differs from 0.25.
    EXPECT_EQ(cv::countNonZero(image != 0.25f), 0);
    cv::Mat grey(4, 4, CV_8UC1);
    EXPECT_THROW(drawCheckerboard(grey, 0), std::invalid_argument);
}

TEST(RenderSkyMap, WritesAHalfSizeColourPictureOverTheCheckerboard)
{
    // The corners lie outside the sky disc of radius 2048, so they show the checkerboard with
    // cells of 10 pixels at the written size, dark at the bottom-left corner.
    const cv::Mat map = drawAndRead(sixTriangles(), std::vector<double>(6, 0.0), false);
    ASSERT_EQ(map.rows, 4096);
    ASSERT_EQ(map.cols, 4096);
    ASSERT_EQ(map.type(), CV_8UC3);
    EXPECT_EQ(map.at<cv::Vec3b>(4095, 0), cv::Vec3b(108, 108, 108));
    EXPECT_EQ(map.at<cv::Vec3b>(4095, 10), cv::Vec3b(148, 148, 148));
    EXPECT_EQ(map.at<cv::Vec3b>(4085, 0), cv::Vec3b(148, 148, 148));
}

TEST(RenderSkyMap, PaintsEveryTriangleWhiteForAConstantValue)
{
    // A constant value makes the lower bound equal the upper one, an empty range, which colours
    // every triangle white.
    const cv::Mat map = drawAndRead(sixTriangles(), std::vector<double>(6, 3.5e-7), false);
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(map.at<cv::Vec3b>(insideTriangle(l)), cv::Vec3b(255, 255, 255)) << l;
}

TEST(RenderSkyMap, GivesTheSmallestValueTheFirstColourAndTheLargestTheLast)
{
    // Triangle 0 is the north-east one: azimuth 0 is up and 90 to the right.
    const std::vector<double> values {5.0, 1.0, 2.0, nan, 3.0, 2.5};
    // Value 1 is the smallest and value 5 the largest; the NaN in triangle 3 is not first, so it
    // is skipped by the bounds search and drawn white.
    const cv::Mat map = drawAndRead(sixTriangles(), values, false);
    EXPECT_EQ(map.at<cv::Vec3b>(insideTriangle(0)), cv::Vec3b(64, 64, 255));
    EXPECT_EQ(map.at<cv::Vec3b>(insideTriangle(1)), cv::Vec3b(64, 0, 0));
    EXPECT_EQ(map.at<cv::Vec3b>(insideTriangle(3)), cv::Vec3b(255, 255, 255));
    const cv::Point northEast = insideTriangle(0);
    // A point inside the north-east triangle lies right of and above the centre pixel 2048.
    EXPECT_GT(northEast.x, 2048);
    EXPECT_LT(northEast.y, 2048);
}

TEST(RenderSkyMap, DrawsOpacitiesInGreyOnTheLogarithmicScale)
{
    const std::vector<double> values {0.0, 0.5, 1.0, 1.7, -0.2, nan};
    // The grey of opacity v is 255 ln(v + 1) / ln 2: 0.5 gives 255 × 0.585 = 149.2, so 149. Values
    // above 1 are capped at 255 and negative ones at 0, and the NaN is drawn white.
    const cv::Mat map = drawAndRead(sixTriangles(), values, true);
    const int expected[] = {0, 149, 255, 255, 0, 255};
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(map.at<cv::Vec3b>(insideTriangle(l)),
                  cv::Vec3b(expected[l], expected[l], expected[l]))
            << l;
}

TEST(RenderSkyMap, ScalesTheOpacityGreyBeforeDividingByTheScaleLength)
{
    // g = 255 (ln(v + 1) - ln 1) / (ln 2 - ln 1); for these opacities g lies
    // within a rounding step of a half grey, so 255 (ln(v + 1) / ln 2) would
    // round to the other neighbour.
    const std::vector<double> values {0.043032646058847712, 0.13782170709443586,
                                      0.31771576971676496,  0.32130248920561022,
                                      0.34668437639272209,  0.4453035723628791};
    const int expected[] = {15, 47, 101, 103, 109, 135};
    const cv::Mat map = drawAndRead(sixTriangles(), values, true);
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(map.at<cv::Vec3b>(insideTriangle(l)),
                  cv::Vec3b(expected[l], expected[l], expected[l]))
            << l;
}

TEST(RenderSkyMap, MarksSampleDirectionsOnlyOnMeshesOfAtMost5000Triangles)
{
    // The 5046 triangles of 29 rings are over the 5000 limit, so that mesh gets no marks.
    for (const int rings : {1, 29}) {  // 6 and 5046 triangles
        SphericalSamplingMesh mesh;
        mesh.build(rings, 85.0);
        // Fully opaque triangles draw white, so any mark shows as a blue channel below 255.
        const std::vector<double> opaque(mesh.triangles.size(), 1.0);
        const cv::Mat map = drawAndRead(mesh, opaque, true);
        int darkened = 0;
        for (std::size_t i = 0; i < mesh.samples.size(); ++i) {
            const cv::Point dot = mapPixel(mesh.samples[i].zenith, mesh.samples[i].azimuth);
            darkened += map.at<cv::Vec3b>(dot)[0] < 255 ? 1 : 0;
        }
        // On the one-ring mesh all six sample directions are marked.
        EXPECT_EQ(darkened, rings == 1 ? 6 : 0) << rings;
    }
}

TEST(RenderSkyMap, RejectsFewerValuesThanTriangles)
{
    test::ScratchDir folder("sky-map");
    // Five values for six triangles must be rejected with invalid_argument.
    EXPECT_THROW(renderSkyMap(sixTriangles(), std::vector<double>(5, 1.0),
                              (folder / "map.png").string(), true),
                 std::invalid_argument);
}

}  // namespace
}  // namespace pelvor
