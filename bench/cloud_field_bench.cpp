// Times the cloud generation of the bundled example (cover 0.3 over a field of
// 200 km, layer 2 to 3.5 km, seed 42): the grid of columns alone, and the whole
// generation along each gain path; a blobwise generation of large clouds
// (20,000 to 40,000 km3), each of which covers enough columns to commit its
// sums in a parallel loop; and a generation whose clouds are too small for its
// cover (0.37 km3 for a cover of 0.9), until it gives up.
//
//   cloud_field_bench [repetitions]
#include "model/cloud_field.h"
#include "toolkit/report.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace pelvor;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of one generation along `path`; `clouds` gets its cloud count.
double generationMs(const CloudParameters& parameters, CloudGainPath path, std::size_t& clouds)
{
    const double t0 = getTimeMs();
    const CloudField field(parameters, path);
    const double t1 = getTimeMs();
    clouds = field.clouds.size();
    return t1 - t0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const CloudParameters parameters{0.3, 200.0, 90.0, 350.0, 2.0, 3.5, 42, 1.0};

    std::vector<double> gridMs;
    std::vector<double> blobwiseMs;
    std::vector<double> columnwiseMs;
    std::size_t blobwiseClouds = 0;
    std::size_t columnwiseClouds = 0;
    for (int r = 0; r < repetitions; ++r) {
        CloudParameters none = parameters;
        none.cover = 0.0;
        CloudField empty(none);
        const double t0 = getTimeMs();
        empty.buildGrid(parameters.fieldRadius);
        gridMs.push_back(getTimeMs() - t0);
        blobwiseMs.push_back(generationMs(parameters, CloudGainPath::blobwise, blobwiseClouds));
        columnwiseMs.push_back(
            generationMs(parameters, CloudGainPath::columnwise, columnwiseClouds));
    }
    std::printf("\n%d threads: grid %.1f ms; generation blobwise %.1f ms (%zu clouds), columnwise "
                "%.1f ms (%zu clouds) (median of %d)\n",
                omp_get_max_threads(), median(gridMs), median(blobwiseMs), blobwiseClouds,
                median(columnwiseMs), columnwiseClouds, repetitions);

    CloudParameters large = parameters;
    large.volumeMin = 20000.0;
    large.volumeMax = 40000.0;
    std::vector<double> largeMs;
    std::size_t largeClouds = 0;
    for (int r = 0; r < repetitions; ++r)
        largeMs.push_back(generationMs(large, CloudGainPath::blobwise, largeClouds));
    std::printf("clouds of 20000 to 40000 km3: generation blobwise %.1f ms (%zu clouds) (median of "
                "%d)\n",
                median(largeMs), largeClouds, repetitions);

    CloudParameters tooSmall = parameters;
    tooSmall.cover = 0.9;
    tooSmall.volumeMin = tooSmall.volumeMax = 0.37;
    std::size_t stoppedClouds = 0;
    const double stoppedMs = generationMs(tooSmall, CloudGainPath::blobwise, stoppedClouds);
    std::printf("clouds of 0.37 km3 for a cover of 0.9: given up after %.1f ms (%zu clouds)\n",
                stoppedMs, stoppedClouds);
    return 0;
}
