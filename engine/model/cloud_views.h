// Grey pictures of a run's cloud field: a perspective view of the clouds from
// an eye outside the field, one line of sight per pixel through the cloud
// blobs. The top view of the field's grid columns, `CloudField::renderTopView`,
// is defined beside it.
#pragma once

#include "toolkit/vector.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace pelvor {

class CloudField;

// An eye looking at the cloud field.
struct CameraView {
    double imagePlaneDistance;  // distance of the image plane along the view, in picture widths
    Vector3 position;           // the eye, km, field frame (x east, y north, z up)
    Vector3 direction;          // the view direction, of unit length
    std::uint8_t clearGrey;     // grey of a pixel whose line of sight meets no cloud
    std::uint8_t opaqueGrey;    // grey of a pixel of opacity 1
};

// Size of a camera view, pixels.
inline constexpr int cameraViewRows = 1000;
inline constexpr int cameraViewColumns = 2750;

// The view of `field` through `camera`: 1000 rows by 2750 columns, 8-bit, three
// equal channels, upright and not mirrored. A line of sight stops visiting
// clouds once its opacity has reached 0.99. Prints a progress bar of dots,
// "  [" ... "]\n", on the console while the rows are drawn in parallel.
cv::Mat renderImage(const CameraView& camera, const CloudField& field);

}  // namespace pelvor
