#include "toolkit/function1d.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pelvor {

namespace {

// Spacings and neighbour distances below this do not count: keypoints that
// close together neither shrink the grid step nor get interpolated between.
constexpr double minSpacing = 1e-4;
constexpr double maxSamples = 10000.0;

}  // namespace

void Function1D::clear()
{
    if (count == 0)
        return;
    std::vector<double>().swap(values);
    count = 0;
}

void Function1D::resize(std::uint32_t n)
{
    if (n == count)
        return;
    if (n == 0) {
        clear();
        return;
    }
    values.resize(n, 0.0);
    count = n;
}

Function1D::Builder::Builder(Function1D& table) : target(&table) {}

Function1D::Builder::~Builder()
{
    if (!failed)
        build();
}

double Function1D::Builder::firstKey() const
{
    return keypoints.empty() ? 0.0 : keypoints.begin()->first;
}

double Function1D::Builder::lastKey() const
{
    return keypoints.empty() ? 0.0 : keypoints.rbegin()->first;
}

void Function1D::Builder::build() const
{
    Function1D& table = *target;
    if (keypoints.empty()) {
        table.clear();
        return;
    }
    if (keypoints.size() == 1) {
        table.resize(1);
        table.values[0] = keypoints.begin()->second;
        table.xMin = table.xMax = keypoints.begin()->first;
        table.range = 0.0;
        return;
    }

    table.xMin = keypoints.begin()->first;
    table.xMax = keypoints.rbegin()->first;
    table.range = table.xMax - table.xMin;

    // Grid step: the smallest spacing of at least minSpacing between
    // consecutive keys, the first key's distance from 0 included.
    double step = 0.0;
    double previous = 0.0;
    for (const auto& [x, y] : keypoints) {
        const double spacing = x - previous;
        if (spacing >= minSpacing && (step == 0.0 || spacing < step))
            step = spacing;
        previous = x;
    }
    if (step == 0.0)
        step = minSpacing;

    // Sample count: max(keypoints, range / step + 1 rounded half away from
    // zero), capped; an infinite or huge quotient simply hits the cap.
    const double quotient = table.range / step + 1.0;
    const double wanted = quotient < maxSamples ? std::round(quotient) : maxSamples;
    const double samples = std::min(maxSamples, std::max(static_cast<double>(keypoints.size()), wanted));
    const auto n = static_cast<std::uint32_t>(samples);
    table.resize(n);

    // Sample x rises with i, so the first keypoint at or above it only moves forward.
    const double last = static_cast<double>(n - 1);
    auto upper = keypoints.begin();
    for (std::uint32_t i = 0; i < n; ++i) {
        double x = (static_cast<double>(i) / last) * table.range + table.xMin;
        while (upper != keypoints.end() && upper->first < x)
            ++upper;
        if (upper == keypoints.end()) {
            upper = std::prev(keypoints.end());
            x = upper->first;
        }
        const auto lower = upper == keypoints.begin() ? upper : std::prev(upper);
        const auto higher = upper == keypoints.begin() ? std::next(upper) : upper;
        const double x0 = lower->first;
        const double x1 = higher->first;
        const double g = x1 - x0 < minSpacing ? 0.0 : (x - x0) / (x1 - x0);
        table.values[i] = (1.0 - g) * lower->second + g * higher->second;
    }
}

}  // namespace pelvor
