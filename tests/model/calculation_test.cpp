#include "model/calculation.h"

#include "model/atmosphere.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "support/test_support.h"
#include "toolkit/markup.h"
#include "toolkit/function1d.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <omp.h>

namespace pelvor {
namespace {

void fillTable(Function1D& table, std::initializer_list<std::pair<double, double>> keypoints)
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

    explicit CalculatedRun(const std::string& settings)
    {
        // The preparation draws its previews into the working folder.
        test::ScratchDir dir("calculation");
        test::WorkingDir working(dir.path());
        std::string text = "<configuration>" + settings + "</configuration>";
        const Node document = parseNode(text, true);
        EXPECT_TRUE(readConfiguration(configuration, document));
        testing::internal::CaptureStdout();
        status = preprocessCities(configuration, *set, 0, "test", nullptr);
        for (int kind : {0, 1, 2, 4})
            if (status == statusOk)
                status = readMandatoryFile(configuration, *set, nullptr, kind);
        if (status == statusOk)
            status = setupCalculation(configuration, *set, *computation, nullptr);
        if (status == statusOk)
            status = runCalculation(configuration, *set, *computation, nullptr);
        testing::internal::GetCapturedStdout();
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

}  // namespace
}  // namespace pelvor
