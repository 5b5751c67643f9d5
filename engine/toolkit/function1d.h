// Tabulated functions: a curve y(x) sampled on an even grid, evaluated by
// linear interpolation and clamped to its end values. Every spectrum and every
// tabulated curve of the engine is one of these.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelvor {

// Samples at x = xMin + i / (count - 1) * range, i = 0 .. count - 1. The fields
// are public; code that fills a table by hand resizes it, sets the ends and
// `range` consistently (range = xMax - xMin) and writes `values`.
// Copies are deep. The type has no move operations: a move copies the table
// and leaves the source as it was.
struct Function1D {
    std::vector<double> values;  // the samples; empty when count is 0
    std::uint32_t count = 0;     // number of samples
    double xMin = 0.0;           // x of the first sample
    double xMax = 1.0;           // x of the last sample
    double range = 1.0;          // xMax - xMin; 0 for a table of one sample

    Function1D() = default;
    Function1D(const Function1D& other) = default;
    Function1D& operator=(const Function1D& other) = default;

    // Frees the samples; the ends and `range` keep their values.
    void clear();

    // Keeps the first min(n, count) samples and pads with zeros; n = 0 clears.
    // The ends and `range` are not changed.
    void resize(std::uint32_t n);

    // Linear interpolation between neighbouring samples, clamped to the first
    // and last sample outside [xMin, xMax]; 0 for an empty table, NaN for a NaN x.
    // Constant time, no allocation: safe to call from many threads at once
    // while no thread changes the table.
    double getValue(double x) const;

    // Collects keypoints (x, y) for one target table and, when it is destroyed,
    // resamples them onto an even grid of at most 10000 samples into the target,
    // unless `failed` was set, in which case the target keeps its table.
    // Used on one thread only; the target must outlive the Builder.
    class Builder {
    public:
        explicit Builder(Function1D& table);
        virtual ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        // Inserts the keypoint, or replaces the y of an equal x.
        void setKeypoint(double x, double y) { keypoints[x] = y; }

        // The smallest and the largest x held; 0 when there is no keypoint.
        double firstKey() const;
        double lastKey() const;

        // Reads a tabulated-function document (its includes followed) into the
        // keypoints; returns the number of keypoints set, replacements included.
        // Defined with the document readers (function_document.cpp).
        std::int32_t load(std::string text);

        std::map<double, double> keypoints;  // ascending x, never NaN
        Function1D* target;                  // the table the build fills; not owned
        bool failed = false;                 // set by a reader that found the keypoints unusable

    private:
        void build() const;
    };
};

inline double Function1D::getValue(double x) const
{
    if (count == 0)
        return 0.0;
    if (x <= xMin)
        return values[0];
    if (x >= xMax)
        return values[count - 1];
    const double last = static_cast<double>(count - 1);
    const double t = (x - xMin) / range * last;
    if (t < last) {
        const auto i = static_cast<std::uint32_t>(t);
        const double f = t - static_cast<double>(i);
        return (1.0 - f) * values[i] + f * values[i + 1];
    }
    // t reached the last sample by rounding; a NaN x falls through both tests.
    return t >= last ? values[count - 1] : t;
}

}  // namespace pelvor
