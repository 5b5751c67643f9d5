// False-colour maps of the sky dome: one value per triangle of a sky mesh,
// painted over that triangle in a polar projection with the zenith in the
// middle, and the grey checkerboard that lies under every picture of the engine.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace pelvor {

class SphericalSamplingMesh;

// The value scale of a palette map, lowest value first; colours are
// (blue, green, red, 0).
extern const std::array<cv::Scalar, 9> skyPalette;

// Draws `values` (at least one per triangle of `mesh`, in triangle order) on an
// 8192 x 8192 canvas, shrinks it to 4096 x 4096 by area averaging and writes it
// to `fileName` (the ".png" ending selects the format). With `useOpacityScale`
// the values are opacities drawn in grey on [0, 1]; otherwise they take the
// colours of `skyPalette` between their smallest and largest value. A mesh of
// at most 5000 triangles also shows every sample direction as a black dot.
// Returns whether the file was written whole (`writePicture`). Fewer values
// than triangles is a programming error (std::invalid_argument).
bool renderSkyMap(const SphericalSamplingMesh& mesh, const std::vector<double>& values,
                  const std::string& fileName, bool useOpacityScale);

// The smallest and largest of the first n values (of at most all of them).
// Both bounds start as the first value and a value replaces a bound only when
// it is strictly beyond it, so a NaN first value leaves both bounds NaN and a
// later NaN is passed over. An empty vector gives 0 and 0 and false.
bool minMax(const std::vector<double>& values, std::size_t n, double& lo, double& hi);

// The colour of `value` on the logarithmic scale from lo to hi over `palette`
// (at least two colours, else std::invalid_argument). White for a value that
// is not finite and for an empty or undefined range (lo >= hi, or a bound NaN).
cv::Scalar paletteColour(double value, double lo, double hi, std::span<const cv::Scalar> palette);

// Covers an 8-bit image of one or three channels with grey cells of `cell`
// pixels, 108 and 148, counted from the bottom-left corner, which is dark.
// Images of any other type are left unchanged. A cell below 1 pixel is a
// programming error (std::invalid_argument).
void drawCheckerboard(cv::Mat& image, int cell);

}  // namespace pelvor
