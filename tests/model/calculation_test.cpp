#include "model/calculation.h"

#include "model/atmosphere.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/preparation.h"
#include "model/result_file.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "support/test_support.h"
#include "toolkit/markup.h"
#include "toolkit/function1d.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>
#include <omp.h>

namespace pelvor {
namespace {

void fillTable(Function1D& table, const std::vector<std::pair<double, double>>& keypoints)
{
    Function1D::Builder builder(table);
    for (const auto& [x, y] : keypoints)
        builder.setKeypoint(x, y);
}

// One light source whose spectrum and point sources the test chooses.
struct OneSource {
    std::unique_ptr<LightSourceSet> set = std::make_unique<LightSourceSet>();
    Function1D photopic;

    OneSource(std::initializer_list<std::pair<double, double>> spectrum, double area)
    {
        set->count = 1;
        fillTable(set->sources[0].spectrum, spectrum);
        if (area > 0.0)
            set->sources[0].pointSources = {{5.0, 1.0, area / 2.0}, {6.0, 2.0, area / 2.0}};
        set->sources[0].totalFlux = 1000.0;
        fillTable(photopic, {{350.0, 1.0 / 683.0}, {800.0, 1.0 / 683.0}});
    }
    LightSource& source() { return set->sources[0]; }
};

TEST(FluxNormalization, SingleNodeWhenTheSpectrumIsNarrowerThanTheStep)
{
    OneSource scene({{500.0, 2.0}, {504.0, 2.0}}, 3.0);
    const double h = 4.0;
    const double s0 = bandAveragedSpectrum(*scene.set, 0, 500.0, h);
    ASSERT_GT(s0, 0.0);
    const double expected = 1000.0 / (0.5 * h * 3.0 * s0);
    EXPECT_DOUBLE_EQ(fluxNormalization(*scene.set, 0, 5.0, scene.photopic), expected);
}

TEST(FluxNormalization, ScalesInverselyWithAreaAndFluxUnitWeightsByPhotopic)
{
    OneSource small({{400.0, 1.0}, {600.0, 0.5}}, 2.0);
    OneSource large({{400.0, 1.0}, {600.0, 0.5}}, 4.0);
    const double a = fluxNormalization(*small.set, 0, 10.0, small.photopic);
    const double b = fluxNormalization(*large.set, 0, 10.0, large.photopic);
    EXPECT_NEAR(a / b, 2.0, 1e-12);

    // With 683 x photopic equal to 1 everywhere, lumens and watts agree.
    small.source().fluxId = 1;
    EXPECT_NEAR(fluxNormalization(*small.set, 0, 10.0, small.photopic), a, 1e-12 * a);

    // A spectrum of 1 over 400 nm with a step of 10 nm: 39 interior nodes of
    // weight 10 each, and two end nodes of weight 5 whose bands lie half outside
    // the spectrum (about 0.5): a sum of about 395 x area.
    OneSource flat({{300.0, 1.0}, {700.0, 1.0}}, 1.0);
    EXPECT_NEAR(fluxNormalization(*flat.set, 0, 10.0, flat.photopic), 1000.0 / 395.0, 0.01);
}

TEST(FluxNormalization, NothingToNormaliseGivesOne)
{
    OneSource noPoints({{400.0, 1.0}, {600.0, 1.0}}, 0.0);
    EXPECT_EQ(fluxNormalization(*noPoints.set, 0, 10.0, noPoints.photopic), 1.0);
    OneSource dark({{400.0, 0.0}, {600.0, 0.0}}, 2.0);
    EXPECT_EQ(fluxNormalization(*dark.set, 0, 10.0, dark.photopic), 1.0);
    // A step of 0 (a configured band without width) leaves one node instead of
    // dividing the range into an endless number of them.
    OneSource zeroStep({{400.0, 1.0}, {600.0, 1.0}}, 2.0);
    EXPECT_TRUE(std::isfinite(fluxNormalization(*zeroStep.set, 0, 0.0, zeroStep.photopic)));
}

SphericalSamplingMesh meshOf(int rings)
{
    SphericalSamplingMesh mesh;
    const double maxZenith = 85.0;
    mesh.build(rings, maxZenith);
    return mesh;
}

TEST(ObstacleMasking, MaskedSamplesTakeAShareOfTheirZenithBandMean)
{
    const SphericalSamplingMesh mesh = meshOf(6);
    const std::size_t n = mesh.samples.size();
    std::vector<double> radiance(n);
    for (std::size_t i = 0; i < n; ++i)
        radiance[i] = 1.0 + static_cast<double>(i % 7);
    const std::vector<double> before = radiance;

    // An obstacle 20 degrees high between azimuths 90 and 180, none elsewhere.
    Function1D masking;
    fillTable(masking, {{0.0, 0.0}, {89.99, 0.0}, {90.0, 20.0}, {180.0, 20.0}, {180.01, 0.0},
                        {360.0, 0.0}});
    testing::internal::CaptureStdout();
    applyObstacleMasking(mesh, masking, radiance, nullptr);
    const std::string console = testing::internal::GetCapturedStdout();

    int maskedCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const MeshSample& s = mesh.samples[i];
        const bool masked = masking.getValue(s.azimuth) > 90.0 - s.zenith;
        if (!masked) {
            EXPECT_EQ(radiance[i], before[i]) << i;
            continue;
        }
        ++maskedCount;
        double sum = 0.0;
        int members = 0;
        for (std::size_t j = 0; j < n; ++j)
            if (std::round(5.0 * mesh.samples[j].zenith) == std::round(5.0 * s.zenith)) {
                sum += before[j];
                ++members;
            }
        EXPECT_DOUBLE_EQ(radiance[i], 0.025 * sum / members) << i;
    }
    EXPECT_GT(maskedCount, 0);
    EXPECT_NE(console.find("is masked by an obstacle"), std::string::npos);
}

TEST(ObstacleMasking, FlatHorizonAndExactElevationMaskNothing)
{
    const SphericalSamplingMesh mesh = meshOf(3);
    std::vector<double> radiance(mesh.samples.size(), 2.0);
    Function1D flat;
    fillTable(flat, {{0.0, 0.0}, {360.0, 0.0}});
    applyObstacleMasking(mesh, flat, radiance, nullptr);
    for (double value : radiance)
        EXPECT_EQ(value, 2.0);

    // An elevation equal to 90 - z does not hide the sample (the test is strict).
    const double z = mesh.samples.back().zenith;
    Function1D exact;
    fillTable(exact, {{0.0, 90.0 - z}, {360.0, 90.0 - z}});
    std::vector<double> values(mesh.samples.size(), 2.0);
    applyObstacleMasking(mesh, exact, values, nullptr);
    EXPECT_EQ(values.back(), 2.0);
}

TEST(HorizontalValue, ConstantRadianceGivesTheCosineWeightedDome)
{
    const SphericalSamplingMesh mesh = meshOf(40);
    const std::vector<double> radiance(mesh.samples.size(), 1.0);
    // 2 pi x area-weighted mean of cos z over the cap up to 85 degrees.
    const double zMax = 85.0 * std::numbers::pi / 180.0;
    const double meanCos = (std::sin(zMax) * std::sin(zMax) / 2.0) / (1.0 - std::cos(zMax));
    EXPECT_NEAR(horizontalValueOf(mesh, radiance), 2.0 * std::numbers::pi * meanCos, 2e-3);
}

}  // namespace
}  // namespace pelvor

namespace pelvor {
namespace {

// Runs the steps of a run up to the main calculation on a configuration text.
struct CalculatedRun {
    std::unique_ptr<LightSourceSet> set = std::make_unique<LightSourceSet>();
    std::unique_ptr<Computation> computation = std::make_unique<Computation>();
    Configuration configuration;
    Status status = statusOk;
    std::string console;

    explicit CalculatedRun(const std::string& settings)
    {
        // The preparation draws its previews into the working folder.
        test::ScratchDir dir("calculation");
        test::WorkingDir working(dir.path());
        std::string text = "<configuration>" + settings + "</configuration>";
        const Node document = parseNode(text, true);
        EXPECT_TRUE(readConfiguration(configuration, document));
        testing::internal::CaptureStdout();
        status = preprocessCities(configuration, *set, nullptr);
        for (int kind : {0, 1, 2, 4})
            if (status == statusOk)
                status = readMandatoryFile(configuration, *set, nullptr, kind);
        if (status == statusOk)
            status = setupCalculation(configuration, *set, *computation, nullptr);
        if (status == statusOk)
            status = runCalculation(configuration, *set, *computation, nullptr);
        console = testing::internal::GetCapturedStdout();
    }
};

const char* twoTowns =
    "<observer><x>17.0</x><y>48.0</y></observer>"
    "<sphere_samples><value>24</value></sphere_samples>"
    "<laStep><value>100</value></laStep>"
    "<cloud_fraction><value>0.3</value></cloud_fraction>"
    "<cloud_random_seed><value>11</value></cloud_random_seed>"
    "<city_supersampling><value>0.3</value></city_supersampling>"
    "<city><name>East</name><totalFlux>2000000</totalFlux><fluxID>1</fluxID>"
    "<spectrum><values>350 1\n800 0.5</values></spectrum><polygon>"
    "<vertex><latitude>47.99</latitude><longitude>17.05</longitude></vertex>"
    "<vertex><latitude>47.99</latitude><longitude>17.07</longitude></vertex>"
    "<vertex><latitude>48.01</latitude><longitude>17.07</longitude></vertex></polygon></city>"
    "<city><name>North</name><totalFlux>500</totalFlux>"
    "<spectrum><values>400 1\n700 1</values></spectrum><polygon>"
    "<vertex><latitude>48.05</latitude><longitude>16.99</longitude></vertex>"
    "<vertex><latitude>48.05</latitude><longitude>17.01</longitude></vertex>"
    "<vertex><latitude>48.06</latitude><longitude>17.01</longitude></vertex>"
    "<vertex><latitude>48.06</latitude><longitude>16.99</longitude></vertex></polygon></city>";

TEST(RunCalculation, ResultsDoNotDependOnTheThreadCount)
{
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const CalculatedRun single(twoTowns);
    omp_set_num_threads(8);
    const CalculatedRun parallel(twoTowns);
    omp_set_num_threads(threads);

    ASSERT_EQ(single.status, statusOk);
    ASSERT_EQ(parallel.status, statusOk);
    ASSERT_EQ(single.computation->radiance.size(), 24u);
    EXPECT_EQ(single.computation->radiance, parallel.computation->radiance);
    EXPECT_EQ(single.computation->cloudOpacity, parallel.computation->cloudOpacity);
    EXPECT_EQ(single.computation->zenithValue, parallel.computation->zenithValue);
    EXPECT_EQ(single.computation->horizontalValue, parallel.computation->horizontalValue);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(single.set->sources[i].normalization, parallel.set->sources[i].normalization);

    // The derived values follow from the sample values.
    const Computation& c = *single.computation;
    const double zenith =
        (c.radiance[0] + c.radiance[1] + c.radiance[2] + c.radiance[3] + c.radiance[4] +
         c.radiance[5]) / 6.0;
    EXPECT_GT(zenith, 0.0);
    EXPECT_EQ(c.zenithValue, zenith);
    EXPECT_EQ(c.horizontalValue, horizontalValueOf(*c.mesh, c.radiance));
    EXPECT_EQ(c.ratio, c.zenithValue / c.horizontalValue);
    EXPECT_EQ(c.cloudParameters.fieldRadius, 200.0);
    EXPECT_EQ(c.cloudParameters.seed, 11);
}

TEST(RunCalculation, SampleCountFollowsTheRequestedNumber)
{
    struct Case {
        const char* samples;
        std::size_t count;
    };
    const Case cases[] = {{"650", 600u}, {"-1", 98304u}};
    for (const Case& c : cases) {
        const CalculatedRun run(std::string("<sphere_samples><value>") + c.samples
                                + "</value></sphere_samples><cloud_fraction><value>1</value>"
                                  "</cloud_fraction><laStep><value>1000</value></laStep>");
        ASSERT_EQ(run.status, statusOk);
        EXPECT_EQ(run.computation->mesh->samples.size(), c.count);
        EXPECT_EQ(run.computation->radiance.size(), c.count);
        // No light source: nothing lights the sky, and the ratio is 0/0.
        EXPECT_EQ(run.computation->zenithValue, 0.0);
        EXPECT_EQ(run.computation->horizontalValue, 0.0);
        EXPECT_TRUE(std::isnan(run.computation->ratio));
    }
}

TEST(RunCalculation, CloudBaseAtTheGroundGivesNoCloudBaseTermInsteadOfNaN)
{
    const CalculatedRun run(std::string(twoTowns)
                            + "<cloud_base_altitude><value>0</value></cloud_base_altitude>"
                              "<cloud_fraction><value>1</value></cloud_fraction>");
    ASSERT_EQ(run.status, statusOk);
    for (double value : run.computation->radiance)
        EXPECT_TRUE(std::isfinite(value));
    EXPECT_TRUE(std::isfinite(run.computation->zenithValue));
}

// One town 4 km from the observer with the given spectrum keypoints ("x y" lines)
// and total flux, in a quick luminance run: six samples, ten wavelengths of 50 nm.
std::string townWithSpectrum(const std::string& keypoints, const std::string& totalFlux = "2000000")
{
    return "<observer><x>17.0</x><y>48.0</y></observer>"
           "<sphere_samples><value>6</value></sphere_samples>"
           "<radiative_characteristics><value>1</value></radiative_characteristics>"
           "<laStep><value>50</value></laStep>"
           "<cloud_fraction><value>0</value></cloud_fraction>"
           "<cloud_random_seed><value>42</value></cloud_random_seed>"
           "<city_supersampling><value>0.2</value></city_supersampling>"
           "<city><name>Lamp</name><totalFlux>" + totalFlux + "</totalFlux><fluxID>1</fluxID>"
           "<spectrum><values>" + keypoints + "</values></spectrum><polygon>"
           "<vertex><latitude>48.03</latitude><longitude>17.05</longitude></vertex>"
           "<vertex><latitude>48.03</latitude><longitude>17.06</longitude></vertex>"
           "<vertex><latitude>48.04</latitude><longitude>17.06</longitude></vertex></polygon></city>";
}

TEST(RunCalculation, RefusesASpectrumWhoseFluxOrSourceTermIsNotFinite)
{
    struct Case {
        const char* keypoints;
        const char* totalFlux;
        const char* quantity;  // as the refusal names it
    };
    const Case cases[] = {
        // Band averages of values near the largest double overflow their sum.
        {"350 0.2\n550 1e308\n800 0.4", "2000000", "band-averaged spectrum at 400 nm over 50 nm inf"},
        // A flux sum of values below the smallest normal double: its quotient overflows.
        {"350 1e-320\n550 1e-320\n800 1e-320", "2000000", "flux normalisation inf"},
        // A spectrum 1e308 nm wide: its one node's band times the width overflows.
        {"1e308 0.2\n550 1\n800 0.4", "2000000", "flux normalisation sum inf"},
        // A narrow peak between the flux sum's samples, which the integration's
        // band at 400 nm meets: finite alone, but not times the normalisation.
        {"351 1\n399.99 1\n400 1e300\n400.01 1\n800 1", "1e308",
         "source term (band-averaged spectrum x flux normalisation) at 400 nm inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keypoints);
        const CalculatedRun run(townWithSpectrum(c.keypoints, c.totalFlux));
        EXPECT_EQ(run.status, statusInvalid);
        EXPECT_NE(run.console.find(std::string("ERROR(-3): Invalid ") + c.quantity
                                   + " of town 'Lamp' (city 1): it must be a finite number. \n"),
                  std::string::npos)
            << run.console;
        EXPECT_EQ(run.console.find("Integration step"), std::string::npos);
    }
}

TEST(RunCalculation, RefusesASpectrumThatCoversNoWavelengthRange)
{
    // One keypoint, or keypoints all at one wavelength: no band has a width.
    for (const char* keypoints : {"550 1", "450 0.5\n450 2"}) {
        SCOPED_TRACE(keypoints);
        const CalculatedRun run(townWithSpectrum(keypoints));
        EXPECT_EQ(run.status, statusInvalid);
        const std::string wavelength = std::string(keypoints).substr(0, 3);
        EXPECT_NE(run.console.find("city[0] : Lamp : "), std::string::npos) << run.console;
        EXPECT_NE(run.console.find("ERROR(-3): Invalid spectrum of town 'Lamp' (city 1): it covers "
                                   "no wavelength range (every keypoint lies at "
                                   + wavelength + " nm); it needs keypoints at two or more "
                                                  "wavelengths. \n"),
                  std::string::npos)
            << run.console;
        EXPECT_EQ(run.console.find("nan"), std::string::npos);
        EXPECT_EQ(run.console.find("Integration step"), std::string::npos);
    }
}

TEST(RunCalculation, TinyButFiniteSpectraGiveTheSkyOfTheirShape)
{
    // The normalisation takes out the scale of a spectrum: values of 1e-300
    // give the sky of values of 1, and a single tiny value is only a dip.
    const CalculatedRun unit(townWithSpectrum("350 1\n550 1\n800 1"));
    const CalculatedRun tiny(townWithSpectrum("350 1e-300\n550 1e-300\n800 1e-300"));
    const CalculatedRun dip(townWithSpectrum("350 0.2\n550 1e-320\n800 0.4"));
    for (const CalculatedRun* run : {&unit, &tiny, &dip}) {
        ASSERT_EQ(run->status, statusOk);
        EXPECT_TRUE(std::isfinite(run->set->sources[0].normalization));
        EXPECT_GT(run->computation->zenithValue, 0.0);
        EXPECT_TRUE(std::isfinite(run->computation->horizontalValue));
    }
    EXPECT_NEAR(tiny.set->sources[0].normalization, unit.set->sources[0].normalization * 1e300,
                1e-9 * unit.set->sources[0].normalization * 1e300);
    for (std::size_t i = 0; i < unit.computation->radiance.size(); ++i)
        EXPECT_NEAR(tiny.computation->radiance[i], unit.computation->radiance[i],
                    1e-9 * unit.computation->radiance[i]);
}

}  // namespace
}  // namespace pelvor

namespace pelvor {
namespace {

// A table sampled evenly over [xMin, xMax].
Function1D evenTable(double xMin, double xMax, const std::vector<double>& values)
{
    Function1D table;
    table.resize(static_cast<std::uint32_t>(values.size()));
    table.values = values;
    table.xMin = xMin;
    table.xMax = xMax;
    table.range = xMax - xMin;
    return table;
}

// A curve of the wavelength sampled at every whole nm from 0 to 1024 nm: read at
// a whole wavelength it gives exactly that sample, so a value marked missing
// (-1111) at one wavelength is seen there and nowhere else.
template <typename ValueAt>
Function1D wavelengthCurve(ValueAt valueAt)
{
    std::vector<double> values(1025);
    for (int nm = 0; nm <= 1024; ++nm)
        values[static_cast<std::size_t>(nm)] = valueAt(nm);
    return evenTable(0.0, 1024.0, values);
}

// A block of point sources: n x n cells of `cellKm` around the point at
// `distanceKm` and `azimuthRad`, with areas that differ from cell to cell.
void addTown(std::vector<PointSource>& points, double distanceKm, double azimuthRad, int n,
             double cellKm)
{
    const double cx = distanceKm * std::sin(azimuthRad);
    const double cy = distanceKm * std::cos(azimuthRad);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = cx + (i - (n - 1) / 2.0) * cellKm;
            const double y = cy + (j - (n - 1) / 2.0) * cellKm;
            double azimuth = std::atan2(x, y);
            if (azimuth < 0.0)
                azimuth += 2.0 * std::numbers::pi;
            const double area = cellKm * cellKm * (0.6 + 0.05 * ((i * n + j) % 9));
            points.push_back({std::hypot(x, y), azimuth, area});
        }
}

// Two towns around an observer, one rated in lumens and one in watts, under a
// partly clouded sky of 24 samples with an obstacle in the east, at the
// wavelengths 400, 500, 600 and 700 nm. The cloud reflectance is missing at
// 700 nm; `asymmetryMissing` and `albedoMissing` mark further data as missing.
struct Scene {
    Configuration configuration;
    std::unique_ptr<LightSourceSet> set = std::make_unique<LightSourceSet>();
    std::unique_ptr<Computation> computation = std::make_unique<Computation>();
    Status status = statusOk;
    std::string console;

    explicit Scene(int emissionPattern, std::vector<int> asymmetryMissing = {},
                   std::vector<int> albedoMissing = {})
    {
        configuration.projectName = "Scene";
        configuration.calculationName = "Absolute values";
        configuration.sphereSamples = 24;
        configuration.laStep = 100.0;
        configuration.cloudFraction = 0.3;
        configuration.cloudRandomSeed = 5;
        // A small cloud field keeps the generation short.
        computation->cloudParameters.fieldRadius = 40.0;

        LightSourceSet& s = *set;
        s.count = 2;
        s.emissionPattern = emissionPattern;
        MandatoryData& data = s.data;
        data.aod500 = 0.3;
        data.angstrom = 1.2;
        data.scaleHeight = 8.0;
        data.aerosolGradient = 0.6;
        data.cloudBase = 2.0;
        data.cloudCover = 0.4;
        data.perceptionMode = 1;
        data.wavelengthMin = 400.0;
        data.wavelengthMax = 700.0;
        const auto missingAt = [](const std::vector<int>& list, int nm) {
            return std::find(list.begin(), list.end(), nm) != list.end();
        };
        data.asymmetry = wavelengthCurve([&](int nm) {
            return missingAt(asymmetryMissing, nm) ? -1111.0 : 0.85 - 0.0003 * nm;
        });
        data.albedo = wavelengthCurve([&](int nm) {
            return missingAt(albedoMissing, nm) ? -1111.0 : 0.8 + 0.0002 * nm;
        });
        data.cloudReflectance =
            wavelengthCurve([](int nm) { return nm == 700 ? -1111.0 : 0.2 + 0.0004 * nm; });
        // An obstacle 30 degrees high between the azimuths 60 and 150.
        fillTable(data.masking, {{0.0, 0.0}, {50.0, 0.0}, {60.0, 30.0}, {150.0, 30.0},
                                 {160.0, 0.0}, {360.0, 0.0}});

        struct Town {
            const char* name;
            std::int32_t fluxId;
            double totalFlux;  // lm or W
            double reflection;
            double uplight;
            std::vector<std::pair<double, double>> spectrum;  // keypoints, nm
            double distanceKm;
            double azimuthRad;
            int cells;  // per side
            double cellKm;
        };
        const Town towns[] = {
            {"Lumen", 1, 4.0e6, 0.15, 0.08,
             {{380.0, 0.2}, {450.0, 0.7}, {550.0, 1.0}, {650.0, 0.8}, {780.0, 0.3}}, 9.0, 1.1, 5,
             0.4},
            {"Watt", 0, 3.0e4, 0.1, 0.03, {{420.0, 1.0}, {560.0, 0.6}, {680.0, 0.4}}, 22.0, 4.0,
             4, 0.6},
        };
        for (int c = 0; c < 2; ++c) {
            const Town& town = towns[c];
            LightSource& source = s.sources[c];
            source.name = town.name;
            s.sourceNames[c] = std::string(town.name) + ".xml";
            source.fluxId = town.fluxId;
            source.totalFlux = town.totalFlux;
            source.reflection = town.reflection;
            source.uplight = town.uplight;
            fillTable(source.spectrum, town.spectrum);
            addTown(source.pointSources, town.distanceKm, town.azimuthRad, town.cells, town.cellKm);
        }
        s.sources[1].pointSources.push_back({0.7, 2.5, 0.05});  // a lamp close to the observer

        testing::internal::CaptureStdout();
        status = setupCalculation(configuration, s, *computation, nullptr);
        if (status == statusOk)
            status = runCalculation(configuration, s, *computation, nullptr);
        console = testing::internal::GetCapturedStdout();
    }
};

// What the main calculation should produce for a scene, worked out here from
// the model's formulas. It takes the scene's inputs, the sky mesh and the
// cloud opacity of its samples, and builds everything else itself.
struct ExpectedSky {
    std::vector<double> normalization;
    std::vector<double> radiance;
    std::vector<bool> masked;
    double horizontalValue = 0.0;
    double zenithValue = 0.0;
    double ratio = 0.0;
};

constexpr double pi = std::numbers::pi;

// Mean of a spectrum over [wavelength - width/2, wavelength + width/2]: a
// trapezoid of 31 points, points outside the spectrum counting 0.
double expectedBandMean(const Function1D& spectrum, double wavelength, double width)
{
    const double step = width / 30.0;
    double x = wavelength - width / 2.0;
    double sum = 0.0;
    for (int k = 0; k <= 30; ++k) {
        if (x >= spectrum.xMin && x <= spectrum.xMax)
            sum += (k == 0 || k == 30 ? 0.5 : 1.0) * spectrum.getValue(x);
        x += step;
    }
    const double mean = sum * step / width;
    return mean == -1111.0 ? 0.0 : mean;
}

// The optical state of the clear atmosphere at one wavelength.
struct Optics {
    std::vector<double> altitudes;
    int belowCloud = 0;
    std::vector<std::array<double, 61>> phase;  // per level, every 3 degrees
    std::vector<Function1D> transmittance;      // per level, by zenith angle
    Function1D airMass;
};

Optics expectedOptics(const MandatoryData& data, double wavelength)
{
    Optics optics;
    const double hc = data.cloudBase;
    optics.belowCloud = static_cast<int>(std::lround(hc / 0.025)) + 1;
    const int aboveCloud = static_cast<int>(std::lround((20.0 - hc) / 0.1));
    for (int i = 0; i < optics.belowCloud; ++i)
        optics.altitudes.push_back(hc * i / (optics.belowCloud - 1));
    for (int j = 1; j <= aboveCloud; ++j)
        optics.altitudes.push_back(hc + (20.0 - hc) * j / aboveCloud);

    std::vector<double> airMass(91);
    for (int i = 0; i <= 90; ++i) {
        const double c = std::cos(i * pi / 180.0);
        airMass[static_cast<std::size_t>(i)] = 2.0016 / (std::sqrt(c * c + 0.003147) + c);
    }
    optics.airMass = evenTable(0.0, pi / 2.0, airMass);

    const double g = data.asymmetry.getValue(wavelength);
    const double omega = data.albedo.getValue(wavelength);
    const double tauM = 0.00879 * std::pow(wavelength / 1000.0, -4.09);
    const double tauA = data.aod500 * std::pow(500.0 / wavelength, data.angstrom);
    const double zenithStep = pi / 1598.0;
    for (double h : optics.altitudes) {
        const double molecules = std::exp(-h / data.scaleHeight);
        const double aerosol = std::exp(-data.aerosolGradient * h);
        std::array<double, 61> row {};
        for (int i = 0; i <= 60; ++i) {
            const double c = std::cos(i * pi / 60.0);
            const double rayleigh = 3.0 / (16.0 * pi) * (1.0 + c * c) * tauM / data.scaleHeight;
            const double henyeyGreenstein =
                (1.0 - g * g) / (4.0 * pi * std::pow(1.0 + g * g - 2.0 * g * c, 1.5));
            row[static_cast<std::size_t>(i)] =
                rayleigh * molecules
                + henyeyGreenstein * omega * tauA * data.aerosolGradient * aerosol;
        }
        optics.phase.push_back(row);

        // Transmittance from the ground to the level, tabulated at 800 zenith angles.
        const double depth = (1.0 - molecules) * tauM + (1.0 - aerosol) * tauA;
        std::vector<double> values(800);
        for (int i = 0; i < 800; ++i)
            values[static_cast<std::size_t>(i)] =
                std::exp(-depth * optics.airMass.getValue(i * zenithStep));
        optics.transmittance.push_back(evenTable(0.0, 799 * zenithStep, values));
    }
    return optics;
}

// Light of `source` at the point of direction (zenith, azimuth) at level
// `level`: scattered there by the air, or reflected there by the cloud base.
double expectedLevelSum(const Optics& optics, const LightSource& source, int pattern, int level,
                        double zenith, double azimuth, bool cloudBase)
{
    const double h = optics.altitudes[static_cast<std::size_t>(level)];
    const Function1D& transmittance = optics.transmittance[static_cast<std::size_t>(level)];
    const double toObserver = transmittance.getValue(zenith);
    const double tanZ = std::tan(zenith);
    const double cz = std::cos(zenith);
    double sum = 0.0;
    for (const PointSource& p : source.pointSources) {
        const double rh = p.distance / h;
        const double q =
            std::max(0.0, rh * rh + tanZ * tanZ - 2.0 * rh * tanZ * std::cos(azimuth - p.azimuth));
        const double psi = std::atan(std::sqrt(q));
        // Not cos(psi): for a point source far below a low level psi lies close to
        // pi/2, where its cosine keeps few digits.
        const double cPsi = 1.0 / std::sqrt(q + 1.0);
        const double emitted =
            pattern == 1 ? (2.0 * source.reflection * (1.0 - source.uplight) * cPsi
                            + 0.554 * source.uplight * std::pow(psi, 4.0))
                               / (2.0 * pi)
                         : source.reflection * cPsi / pi;
        const double fromSource = transmittance.getValue(psi);
        if (cloudBase) {
            sum += p.area * emitted * std::pow(cPsi, 4.0) * toObserver * fromSource;
            continue;
        }
        const double cosTheta = std::clamp(
            (cz * rh * rh * cPsi - cPsi / cz - cz / cPsi) / 2.0, -1.0, 1.0);
        const double x = std::acos(cosTheta) * 60.0 / pi / 1.0001;
        const auto& row = optics.phase[static_cast<std::size_t>(level)];
        const int k = static_cast<int>(x);
        const double phase = k < 60 ? row[k] + (row[k + 1] - row[k]) * (x - k) : row[60];
        sum += p.area * emitted * cPsi * cPsi * toObserver * fromSource * phase;
    }
    return sum;
}

// The air's light along the line of sight over the levels first .. last.
double expectedAirLight(const Optics& optics, const LightSource& source, int pattern, int first,
                        int last, double zenith, double azimuth)
{
    const std::vector<double>& h = optics.altitudes;
    double sum = 0.0;
    for (int a = std::max(first, 1); a <= last; ++a) {
        const double thickness = (h[a + 1] - h[a - 1]) / 2.0;
        sum += thickness * expectedLevelSum(optics, source, pattern, a, zenith, azimuth, false)
               / (h[a] * h[a]);
    }
    return sum;
}

ExpectedSky expectedSky(const Scene& scene)
{
    const Configuration& configuration = scene.configuration;
    const LightSourceSet& set = *scene.set;
    const MandatoryData& data = set.data;
    const SphericalSamplingMesh& mesh = *scene.computation->mesh;
    const std::vector<double>& opacity = scene.computation->cloudOpacity;
    const std::size_t n = mesh.samples.size();
    ExpectedSky sky;

    // Flux normalisation: a trapezoid over the spectrum's own range.
    for (int c = 0; c < set.count; ++c) {
        const LightSource& source = set.sources[c];
        const double width = source.spectrum.xMax - source.spectrum.xMin;
        const int m = static_cast<int>(width / configuration.laStep);
        const double h = width / m;
        double area = 0.0;
        for (const PointSource& p : source.pointSources)
            area += p.area;
        double flux = 0.0;
        double wavelength = source.spectrum.xMin;
        for (int j = 0; j <= m; ++j) {
            const double efficacy =
                source.fluxId == 1 ? 683.0 * configuration.photopic.getValue(wavelength) : 1.0;
            flux += (j == 0 || j == m ? 0.5 : 1.0) * h * area
                    * expectedBandMean(source.spectrum, wavelength, h) * efficacy;
            wavelength += h;
        }
        sky.normalization.push_back(source.totalFlux / flux);
    }

    // Sky samples, wavelength by wavelength and town by town.
    sky.radiance.assign(n, 0.0);
    const double band = data.wavelengthMax - data.wavelengthMin;
    const int wavelengths = static_cast<int>(std::lround(band / configuration.laStep)) + 1;
    const double step = band / (wavelengths - 1);
    const double hc = data.cloudBase;
    for (int w = 0; w < wavelengths; ++w) {
        const double wavelength = data.wavelengthMin + w * step;
        if (data.asymmetry.getValue(wavelength) == -1111.0
            || data.albedo.getValue(wavelength) == -1111.0)
            continue;
        const Optics optics = expectedOptics(data, wavelength);
        const int top = static_cast<int>(optics.altitudes.size()) - 1;
        double reflectance = data.cloudReflectance.getValue(wavelength);
        if (reflectance == -1111.0)
            reflectance = 0.0;
        const double perception = 1700.0 * configuration.scotopic.getValue(wavelength);
        for (int c = 0; c < set.count; ++c) {
            const LightSource& source = set.sources[c];
            const double emitted =
                expectedBandMean(source.spectrum, wavelength, step) * sky.normalization[c];
            for (std::size_t i = 0; i < n; ++i) {
                const double zenith = mesh.samples[i].zenith * pi / 180.0;
                const double azimuth = mesh.samples[i].azimuth * pi / 180.0;
                const double o = opacity[i];
                const double airScale =
                    emitted * perception * step * optics.airMass.getValue(zenith);
                const double belowCloud =
                    airScale * expectedAirLight(optics, source, set.emissionPattern, 1,
                                                optics.belowCloud - 2, zenith, azimuth);
                const double aboveCloud =
                    1.0 - o > 1e-5
                        ? airScale * expectedAirLight(optics, source, set.emissionPattern,
                                                      optics.belowCloud, top - 1, zenith, azimuth)
                        : 0.0;
                const double reflected =
                    o > 1e-5 ? 2.0 * emitted * reflectance * step * perception / (pi * hc * hc)
                                   * expectedLevelSum(optics, source, set.emissionPattern,
                                                      optics.belowCloud - 1, zenith, azimuth, true)
                             : 0.0;
                sky.radiance[i] +=
                    ((1.0 - o) * (1.0 - data.cloudCover) * aboveCloud + o * reflected + belowCloud)
                    * 1e-6;
            }
        }
    }

    // The obstacle: a hidden sample keeps 2.5 % of the mean of its 0.2-degree zenith band.
    std::vector<double> unmasked = sky.radiance;
    sky.masked.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const MeshSample& s = mesh.samples[i];
        if (data.masking.getValue(s.azimuth) <= 90.0 - s.zenith)
            continue;
        sky.masked[i] = true;
        double sum = 0.0;
        int members = 0;
        for (std::size_t j = 0; j < n; ++j)
            if (std::round(5.0 * mesh.samples[j].zenith) == std::round(5.0 * s.zenith)) {
                sum += unmasked[j];
                ++members;
            }
        sky.radiance[i] = 0.025 * sum / members;
    }

    // Horizontal value: 2 pi x the area-weighted mean of L cos z, each sample
    // weighted by its flat triangle.
    const auto direction = [](const MeshVertex& v) {
        const double z = v.zenith * pi / 180.0;
        const double a = v.azimuth * pi / 180.0;
        return std::array<double, 3> {std::sin(z) * std::sin(a), std::sin(z) * std::cos(a),
                                      std::cos(z)};
    };
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const MeshTriangle& t = mesh.triangles[i];
        const auto a = direction(mesh.vertices[t.first]);
        const auto b = direction(mesh.vertices[t.second]);
        const auto c = direction(mesh.vertices[t.third]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double area = 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                             u[0] * v[1] - u[1] * v[0]);
        weighted += std::cos(mesh.samples[i].zenith * pi / 180.0) * area * sky.radiance[i];
        total += area;
    }
    sky.horizontalValue = 2.0 * pi * weighted / total;
    for (std::size_t i = 0; i < 6; ++i)
        sky.zenithValue += sky.radiance[i] / 6.0;
    sky.ratio = sky.zenithValue / sky.horizontalValue;
    return sky;
}

// Equal within the last bits that an independent form of the same formula may change.
void expectClose(double actual, double expected, const std::string& what)
{
    EXPECT_NEAR(actual, expected, 1e-12 * std::fabs(expected)) << what;
}

void expectSkyAsWorkedOut(const Scene& scene, const ExpectedSky& sky)
{
    const Computation& computation = *scene.computation;
    for (int c = 0; c < scene.set->count; ++c)
        expectClose(scene.set->sources[c].normalization, sky.normalization[c],
                    "normalisation of town " + std::to_string(c));
    ASSERT_EQ(computation.radiance.size(), sky.radiance.size());
    for (std::size_t i = 0; i < sky.radiance.size(); ++i)
        expectClose(computation.radiance[i], sky.radiance[i], "sample " + std::to_string(i));
    expectClose(computation.horizontalValue, sky.horizontalValue, "horizontal value");
    expectClose(computation.zenithValue, sky.zenithValue, "zenith value");
    if (!std::isnan(sky.ratio))
        expectClose(computation.ratio, sky.ratio, "ratio");
}

TEST(RunCalculation, SkyValuesFollowTheModelWorkedOutIndependently)
{
    for (int pattern : {emissionCosineLaw, emissionGarstang}) {
        SCOPED_TRACE(pattern);
        const Scene scene(pattern);
        ASSERT_EQ(scene.status, statusOk);
        ASSERT_EQ(scene.computation->mesh->samples.size(), 24u);

        // The scene reaches every term: clear, clouded and partly clouded
        // samples, and samples behind the obstacle and in front of it.
        const std::vector<double>& opacity = scene.computation->cloudOpacity;
        EXPECT_TRUE(std::any_of(opacity.begin(), opacity.end(), [](double o) { return o > 1e-5; }));
        EXPECT_TRUE(std::any_of(opacity.begin(), opacity.end(), [](double o) { return o < 1.0; }));
        const ExpectedSky sky = expectedSky(scene);
        const auto maskedCount = std::count(sky.masked.begin(), sky.masked.end(), true);
        EXPECT_GT(maskedCount, 0);
        EXPECT_LT(maskedCount, 24);

        expectSkyAsWorkedOut(scene, sky);
    }
}

TEST(RunCalculation, AFailedWavelengthAddsNothingAndOnlyTheLastOneSetsTheStatus)
{
    struct Case {
        std::vector<int> asymmetryMissing;  // wavelengths, nm
        std::vector<int> albedoMissing;
        Status status;
        std::size_t reported;  // failures written to the console
    };
    const Case cases[] = {
        {{400}, {}, statusOk, 1},
        {{}, {500, 600}, statusOk, 2},
        {{500}, {500}, statusOk, 1},  // the asymmetry is checked first
        {{700}, {}, statusInvalid, 1},
        {{400, 500}, {600, 700}, statusInvalid, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("asymmetry missing at " + testing::PrintToString(c.asymmetryMissing)
                     + ", albedo at " + testing::PrintToString(c.albedoMissing));
        const Scene scene(emissionGarstang, c.asymmetryMissing, c.albedoMissing);
        EXPECT_EQ(scene.status, c.status);
        std::size_t reported = 0;
        for (std::size_t at = scene.console.find("failed when managing"); at != std::string::npos;
             at = scene.console.find("failed when managing", at + 1))
            ++reported;
        EXPECT_EQ(reported, c.reported);
        expectSkyAsWorkedOut(scene, expectedSky(scene));
        if (scene.status != statusOk)
            continue;

        // The run goes on to its result table.
        test::ScratchDir dir("failed_wavelength");
        test::WorkingDir working(dir.path());
        testing::internal::CaptureStdout();
        const Status written =
            writeResults(scene.configuration, *scene.set, *scene.computation, nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(written, statusOk);
        const std::string table = test::readText(dir / resultFileName);
        EXPECT_GT(scene.computation->zenithValue, 0.0);
        const std::string zenithRow =
            format("%8.2f %8.2f   %.4e", 0.0, 0.0, scene.computation->zenithValue);
        EXPECT_NE(table.find(zenithRow), std::string::npos);
    }
}

}  // namespace
}  // namespace pelvor
