// Tabulated functions: a curve y(x) sampled on an even grid, evaluated by
// linear interpolation and clamped to its end values. Every spectrum and every
// tabulated curve of the engine is one of these.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelvor {

class IncludeBudget;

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

    // Where getValue finds x: several tables on the same grid (equal count,
    // ends and range) are read at one x by locating it once and evaluating
    // each table's values at that position, with the same bits as getValue.
    struct Position {
        enum Kind : std::uint8_t { empty, sample, between, notANumber };
        Kind kind = empty;
        std::uint32_t index = 0;  // the sample, or the lower of the two interpolated
        double fraction = 0.0;    // weight of sample index + 1; for notANumber, the value
    };
    Position locate(double x) const;

    // The linear interpolation of getValue between `lower` and `upper`.
    static double interpolate(double lower, double upper, double fraction)
    {
        return (1.0 - fraction) * lower + fraction * upper;
    }

    // Collects keypoints (x, y) for one target table and, when it is destroyed,
    // resamples them onto an even grid of at most 10000 samples into the target,
    // unless `failed` was set, in which case the target keeps its table.
    // A Builder destroyed by an exception that leaves its scope leaves the
    // target as it was, and a build that cannot get its memory throws
    // std::bad_alloc from the destructor.
    // Used on one thread only; the target must outlive the Builder.
    class Builder {
    public:
        explicit Builder(Function1D& table);
        virtual ~Builder() noexcept(false);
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
        // The same, for the document of an element of a configuration whose
        // includes draw on `budget`: it shares the documents that earlier elements read.
        std::int32_t load(std::string text, IncludeBudget& budget);

        std::map<double, double> keypoints;  // ascending x, never NaN
        Function1D* target;                  // the table the build fills; not owned
        bool failed = false;                 // set by a reader that found the keypoints unusable

    private:
        void build() const;

        int exceptionsAtStart_;  // exceptions in flight when the Builder was made
    };

    // The resampling that a Builder applies to keypoints at the given x, worked
    // out once: tables whose keypoints share their x are then built from their
    // y alone, with the same bits as a Builder gives them.
    class Resampling {
    public:
        // `keys` strictly ascending and never NaN.
        explicit Resampling(std::vector<double> keys);

        // Fills `table` from y[k], the value at keys[k], as a Builder holding
        // those keypoints does.
        void apply(const double* y, Function1D& table) const;

    private:
        struct Sample {
            std::uint32_t lower;
            std::uint32_t higher;
            double g;  // weight of the higher keypoint
        };
        std::vector<double> keys_;
        std::vector<Sample> samples_;
        double range_ = 0.0;
    };
};

inline Function1D::Position Function1D::locate(double x) const
{
    if (count == 0)
        return {};
    if (x <= xMin)
        return {Position::sample, 0, 0.0};
    if (x >= xMax)
        return {Position::sample, count - 1, 0.0};
    const double last = static_cast<double>(count - 1);
    const double t = (x - xMin) / range * last;
    if (t < last) {
        const auto i = static_cast<std::uint32_t>(t);
        return {Position::between, i, t - static_cast<double>(i)};
    }
    // t reached the last sample by rounding; a NaN x falls through both tests.
    if (t >= last)
        return {Position::sample, count - 1, 0.0};
    return {Position::notANumber, 0, t};
}

inline double Function1D::getValue(double x) const
{
    const Position at = locate(x);
    switch (at.kind) {
    case Position::between:
        return interpolate(values[at.index], values[at.index + 1], at.fraction);
    case Position::sample:
        return values[at.index];
    case Position::notANumber:
        return at.fraction;
    default:
        return 0.0;
    }
}

}  // namespace pelvor
