#include "model/wavelength_batch.h"

#include "model/run_records.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>

namespace pelvor {
namespace {

constexpr double budgetBytes = 128.0 * 1024.0 * 1024.0;

// What a batch of `lanes` wavelengths holds, worked out from its layout: per
// level the transmittance table (800 samples) and the scattering row (61
// angles) of every lane, padded to whole groups of four lanes; one copy of the
// tables' grid; per progress record the three terms of every lane and light
// source, and the record's moment.
double batchBytes(int levels, int lanes, int records, int sources)
{
    const int paddedLanes = (lanes + 3) / 4 * 4;
    const double tables = static_cast<double>(levels) * (800 + 61) * 8.0 * paddedLanes
                          + static_cast<double>(levels) * 800 * 8.0;
    const double progress = static_cast<double>(records) * lanes * sources * 3 * 8.0
                            + (records + 2.0) * 8.0;
    return tables + progress;
}

TEST(WavelengthBatchCapacity, TheTablesAndTheProgressRecordsStayWithinTheBudget)
{
    struct Case {
        const char* label;
        int levels;       // 201 for a cloud base at the ground, 801 for one at 20 km
        int wavelengths;
        int samples;
        int period;       // 50 on a machine with few threads
        int sources;
        int capacity;     // 0: any that keeps the budget
    };
    const Case cases[] = {
        // 128 rings, 100 towns, 80 wavelengths: every wavelength at once would
        // hold 378 MB of progress records.
        {"largest run, low cloud base", 201, 80, 98304, 50, 100, 0},
        {"largest run, high cloud base", 801, 80, 98304, 50, 100, 0},
        {"largest run, many threads", 201, 80, 98304, 200, 100, 0},
        // The bundled example: one batch of all 31 wavelengths.
        {"example", 291, 31, 384, 100, 2, 31},
        {"one town, few samples", 261, 80, 24, 50, 1, 40},
        // 73 lanes would fit, but their tables take the room of 76.
        {"tables padded to whole vectors", 261, 73, 24, 50, 1, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Computation computation;
        computation.nrAltitudes = c.levels;
        computation.nrWavels = c.wavelengths;
        SphericalSamplingMesh mesh;
        mesh.samples.resize(static_cast<std::size_t>(c.samples));
        const int records = progressRecordCount(c.samples, c.period);
        EXPECT_EQ(records, (c.samples + c.period - 1) / c.period);
        WavelengthBatch batch(c.period);
        batch.reset(computation, mesh, c.sources);
        const int capacity = batch.capacity();
        ASSERT_GE(capacity, 1);
        ASSERT_LE(capacity, c.wavelengths);
        EXPECT_LE(batchBytes(c.levels, capacity, records, c.sources), budgetBytes);
        if (c.capacity > 0) {
            EXPECT_EQ(capacity, c.capacity);
        }
        // Batches of even size: the last is at most one wavelength short.
        const int batches = (c.wavelengths + capacity - 1) / capacity;
        EXPECT_LT(batches * capacity - c.wavelengths, batches);
    }
}

}  // namespace
}  // namespace pelvor
