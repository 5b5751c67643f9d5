#include "toolkit/function1d.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <utility>

namespace pelvor {

namespace {

// Spacings and neighbour distances below this do not count: keypoints that
// close together neither shrink the grid step nor get interpolated between.
constexpr double minSpacing = 1e-4;
constexpr double maxSamples = 10000.0;

// Sample count of the even grid over keypoints x[0] < ... < x[size - 1]:
// the grid step is the smallest spacing of at least minSpacing between
// consecutive keys, the first key's distance from 0 included; the count is
// max(keypoints, range / step + 1 rounded half away from zero), capped (an
// infinite or huge quotient simply hits the cap).
template <typename KeyIterator>
std::uint32_t gridSampleCount(KeyIterator first, KeyIterator last, std::size_t size)
{
    double step = 0.0;
    double previous = 0.0;
    double highest = 0.0;
    for (KeyIterator it = first; it != last; ++it) {
        const double spacing = *it - previous;
        if (spacing >= minSpacing && (step == 0.0 || spacing < step))
            step = spacing;
        previous = *it;
        highest = *it;
    }
    if (step == 0.0)
        step = minSpacing;
    const double quotient = (highest - *first) / step + 1.0;
    const double wanted = quotient < maxSamples ? std::round(quotient) : maxSamples;
    const double samples = std::min(maxSamples, std::max(static_cast<double>(size), wanted));
    return static_cast<std::uint32_t>(samples);
}

// Iterates over the keys of a keypoint map.
struct KeyOf {
    std::map<double, double>::const_iterator at;
    double operator*() const { return at->first; }
    KeyOf& operator++()
    {
        ++at;
        return *this;
    }
    bool operator!=(const KeyOf& other) const { return at != other.at; }
};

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

Function1D::Builder::Builder(Function1D& table)
    : target(&table), exceptionsAtStart_(std::uncaught_exceptions())
{
}

Function1D::Builder::~Builder() noexcept(false)
{
    // While an exception leaves the Builder's scope, a build could only throw again.
    if (!failed && std::uncaught_exceptions() == exceptionsAtStart_)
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

    const std::uint32_t n =
        gridSampleCount(KeyOf {keypoints.begin()}, KeyOf {keypoints.end()}, keypoints.size());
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

Function1D::Resampling::Resampling(std::vector<double> keys) : keys_(std::move(keys))
{
    if (keys_.size() < 2)
        return;
    range_ = keys_.back() - keys_.front();
    const std::uint32_t n = gridSampleCount(keys_.begin(), keys_.end(), keys_.size());
    samples_.resize(n);

    // The bracketing keypoints and weight of each sample, found as Builder finds them.
    const double last = static_cast<double>(n - 1);
    const std::size_t end = keys_.size();
    std::size_t upper = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        double x = (static_cast<double>(i) / last) * range_ + keys_.front();
        while (upper != end && keys_[upper] < x)
            ++upper;
        if (upper == end) {
            upper = end - 1;
            x = keys_[upper];
        }
        const std::size_t lower = upper == 0 ? upper : upper - 1;
        const std::size_t higher = upper == 0 ? upper + 1 : upper;
        const double x0 = keys_[lower];
        const double x1 = keys_[higher];
        const double g = x1 - x0 < minSpacing ? 0.0 : (x - x0) / (x1 - x0);
        samples_[i] = {static_cast<std::uint32_t>(lower), static_cast<std::uint32_t>(higher), g};
    }
}

void Function1D::Resampling::apply(const double* y, Function1D& table) const
{
    if (keys_.empty()) {
        table.clear();
        return;
    }
    if (keys_.size() == 1) {
        table.resize(1);
        table.values[0] = y[0];
        table.xMin = table.xMax = keys_.front();
        table.range = 0.0;
        return;
    }
    table.xMin = keys_.front();
    table.xMax = keys_.back();
    table.range = range_;
    table.resize(static_cast<std::uint32_t>(samples_.size()));
    double* values = table.values.data();
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const Sample& s = samples_[i];
        values[i] = (1.0 - s.g) * y[s.lower] + s.g * y[s.higher];
    }
}

}  // namespace pelvor
