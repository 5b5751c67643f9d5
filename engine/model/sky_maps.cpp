#include "model/sky_maps.h"

#include "model/picture_file.h"
#include "toolkit/platform.h"
#include "toolkit/sky_mesh.h"
#include "toolkit/vector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pelvor {

const std::array<cv::Scalar, 9> skyPalette {
    cv::Scalar(64, 0, 0),    cv::Scalar(128, 64, 0),   cv::Scalar(128, 128, 0),
    cv::Scalar(80, 190, 32), cv::Scalar(64, 220, 64),  cv::Scalar(32, 240, 150),
    cv::Scalar(0, 255, 255), cv::Scalar(32, 128, 255), cv::Scalar(64, 64, 255),
};

namespace {

constexpr int canvasSize = 8192;       // drawing size, pixels
constexpr int pictureSize = 4096;      // written size, pixels
constexpr int checkerCell = 20;        // checkerboard cell on the canvas, pixels
constexpr std::size_t maxDottedTriangles = 5000;  // larger meshes show no sample dots
constexpr double radiansPerDegree = 0.017453292519943295;

// A palette place within this much of a whole place takes that colour unblended.
constexpr double placeTolerance = 0.0001;

const cv::Scalar white(255, 255, 255);
const cv::Scalar black(0, 0, 0);

// Distance of `value` above lo on the logarithmic scale ln(v - lo + 1); the
// fraction of the way from lo to hi is logOffset(v, lo) / logOffset(hi, lo).
double logOffset(double value, double lo)
{
    return std::log(value - lo + 1.0) - std::log(1.0);
}

// Polar projection of a sky direction (degrees) onto the canvas: the zenith in
// the middle, zenith angle 90 on the circle that touches the edges, azimuth 0
// straight up and 90 to the right.
cv::Point projectDirection(double zenith, double azimuth)
{
    const double rho = (zenith / 90.0) * 0.5;
    const double alpha = azimuth * radiansPerDegree;
    return cv::Point(roundToInt(canvasSize * (rho * std::sin(alpha) + 0.5)),
                     canvasSize - roundToInt(canvasSize * (rho * std::cos(alpha) + 0.5)));
}

// Grey of an opacity on [lo, hi]: black at or below lo, white at or above hi
// and for an empty range; a value that is not a number is drawn white as well.
cv::Scalar opacityGrey(double value, double lo, double hi)
{
    if (lo >= hi || std::isnan(value))
        return white;
    if (value <= lo)
        return black;
    if (value >= hi)
        return white;
    // Scaled to 255 before the division, which decides the rounding of half greys.
    const double grey = 255.0 * logOffset(value, lo) / logOffset(hi, lo);
    return cv::Scalar(grey, grey, grey);
}

// Paints the rows from the two row patterns (cell row even and odd, counted
// from the bottom). One thread does it: the copies are bound by the memory,
// and waking the team costs more time than it saves.
template <typename Pixel>
void paintCheckerRows(cv::Mat& image, int cell, Pixel dark, Pixel light)
{
    const int rows = image.rows;
    const int columns = image.cols;
    std::vector<Pixel> evenRow(static_cast<std::size_t>(columns));
    std::vector<Pixel> oddRow(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const bool oddColumn = (c / cell) % 2 != 0;
        evenRow[static_cast<std::size_t>(c)] = oddColumn ? light : dark;
        oddRow[static_cast<std::size_t>(c)] = oddColumn ? dark : light;
    }
    for (int r = 0; r < rows; ++r) {
        const Pixel* pattern = (r / cell) % 2 != 0 ? oddRow.data() : evenRow.data();
        std::copy(pattern, pattern + columns, image.ptr<Pixel>(rows - 1 - r));
    }
}

}  // namespace

bool minMax(const std::vector<double>& values, std::size_t n, double& lo, double& hi)
{
    if (values.empty()) {
        lo = 0.0;
        hi = 0.0;
        return false;
    }
    lo = values[0];
    hi = values[0];
    const std::size_t count = std::min(n, values.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] > hi)
            hi = values[i];
        if (values[i] < lo)
            lo = values[i];
    }
    return true;
}

cv::Scalar paletteColour(double value, double lo, double hi, std::span<const cv::Scalar> palette)
{
    if (palette.size() < 2)
        throw std::invalid_argument("paletteColour: a palette needs at least two colours");
    if (!std::isfinite(value) || !(lo < hi))
        return white;
    if (value <= lo)
        return palette.front();
    if (value >= hi)
        return palette.back();

    const std::size_t last = palette.size() - 1;
    const double p = logOffset(value, lo) / logOffset(hi, lo) * static_cast<double>(last);
    if (!std::isfinite(p))  // an infinite bound leaves no scale to place the value on
        return white;
    const double below = std::floor(p);
    const double f = p - below;
    const std::size_t k = std::min(static_cast<std::size_t>(below), last);
    const std::size_t kUp = std::min(static_cast<std::size_t>(std::ceil(p)), last);
    if (f <= placeTolerance)
        return palette[k];
    if (f >= 1.0 - placeTolerance)
        return palette[kUp];
    cv::Scalar colour;
    for (int channel = 0; channel < 3; ++channel)
        colour[channel] = std::clamp(
            roundToInt((1.0 - f) * palette[k][channel] + f * palette[kUp][channel]), 0, 255);
    return colour;
}

void drawCheckerboard(cv::Mat& image, int cell)
{
    if (cell < 1)
        throw std::invalid_argument("drawCheckerboard: a cell is at least one pixel wide");
    constexpr unsigned char dark = 108;
    constexpr unsigned char light = 148;
    if (image.type() == CV_8UC1)
        paintCheckerRows<unsigned char>(image, cell, dark, light);
    else if (image.type() == CV_8UC3)
        paintCheckerRows<cv::Vec3b>(image, cell, cv::Vec3b(dark, dark, dark),
                                    cv::Vec3b(light, light, light));
}

bool renderSkyMap(const SphericalSamplingMesh& mesh, const std::vector<double>& values,
                  const std::string& fileName, bool useOpacityScale)
{
    const std::size_t triangleCount = mesh.triangles.size();
    if (values.size() < triangleCount)
        throw std::invalid_argument("renderSkyMap: fewer values than triangles");

    // The checkerboard covers every pixel, so the white ground under it never shows.
    const LargeBuffer canvasMemory(std::size_t {canvasSize} * canvasSize * 3);
    cv::Mat canvas(canvasSize, canvasSize, CV_8UC3, canvasMemory.data());
    drawCheckerboard(canvas, checkerCell);

    double lo = 0.0;
    double hi = 1.0;
    if (!useOpacityScale)
        minMax(values, triangleCount, lo, hi);

    std::vector<cv::Point> corners(mesh.vertices.size());
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        corners[v] = projectDirection(mesh.vertices[v].zenith, mesh.vertices[v].azimuth);

    const bool dotted = triangleCount <= maxDottedTriangles && mesh.samples.size() >= triangleCount;
    for (std::size_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle& triangle = mesh.triangles[i];
        const cv::Point polygon[3] = {corners[triangle.first], corners[triangle.second],
                                      corners[triangle.third]};
        const cv::Scalar colour = useOpacityScale ? opacityGrey(values[i], lo, hi)
                                                  : paletteColour(values[i], lo, hi, skyPalette);
        cv::fillConvexPoly(canvas, polygon, 3, colour, cv::LINE_8, 0);
        if (dotted) {
            const cv::Point dot = projectDirection(mesh.samples[i].zenith, mesh.samples[i].azimuth);
            cv::line(canvas, dot, dot, black, 1, cv::LINE_8);
        }
    }

    const LargeBuffer pictureMemory(std::size_t {pictureSize} * pictureSize * 3);
    cv::Mat picture(pictureSize, pictureSize, CV_8UC3, pictureMemory.data());
    cv::resize(canvas, picture, picture.size(), 0.0, 0.0, cv::INTER_AREA);
    return writePicture(fileName, picture);
}

}  // namespace pelvor
