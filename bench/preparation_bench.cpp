// Times the preparation of one town of 150 vertices on its default grid of
// about 1000 cells: the point-source grid alone, and the whole preparation
// with its log lines and preview picture. Writes "city polygon 01.png" into
// the working folder.
//
//   preparation_bench [repetitions]
#include "model/configuration.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "toolkit/report.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace pelvor;

namespace {

constexpr double kmPerDegree = 111.31709969219834;

// A town of 150 vertices with a lobed, slightly rough outline, 4 to 8 km from
// its centre, 15 km north-east of an observer at (17, 48).
CityRecord makeTown()
{
    CityRecord city;
    city.name = "Bench town";
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> roughness(-0.2, 0.2);
    const double kmPerLongitude = kmPerDegree * std::cos(48.0 * std::numbers::pi / 180.0);
    for (int i = 0; i < maxOutlineVertices; ++i) {
        const double a = 2.0 * std::numbers::pi * i / maxOutlineVertices;
        const double r = 6.0 + 1.2 * std::sin(3.0 * a) + 0.6 * std::cos(7.0 * a) + roughness(random);
        city.polygon.points.emplace_back(17.0 + (10.0 + r * std::sin(a)) / kmPerLongitude,
                                         48.0 + (11.0 + r * std::cos(a)) / kmPerDegree);
    }
    city.polygon.update();
    Function1D::Builder spectrum(city.spectrum.function);
    spectrum.setKeypoint(400.0, 1.0);
    spectrum.setKeypoint(700.0, 1.0);
    return city;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto configuration = std::make_unique<Configuration>();
    configuration->observer.x = 17.0;
    configuration->observer.y = 48.0;
    configuration->cities.push_back(makeTown());

    std::vector<double> gridMs;
    std::vector<double> wholeMs;
    std::int32_t pointSources = 0;
    for (int r = 0; r < repetitions; ++r) {
        auto set = std::make_unique<LightSourceSet>();
        const double t0 = getTimeMs();
        preprocessCities(*configuration, *set, nullptr);
        const double t1 = getTimeMs();
        set->sources[0].pointSources.clear();
        pointSources = approximateByPointSources(*set, 0, 1000);
        const double t2 = getTimeMs();
        wholeMs.push_back(t1 - t0);
        gridMs.push_back(t2 - t1);
    }
    std::printf("\n%d threads, %d point sources: grid %.1f ms, whole preparation %.1f ms "
                "(median of %d)\n",
                omp_get_max_threads(), pointSources, median(gridMs), median(wholeMs),
                repetitions);
    return 0;
}
