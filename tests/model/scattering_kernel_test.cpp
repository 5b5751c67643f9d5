/*
 * Tests the point-source scattering kernel, from one point source's contribution, up through the
 * sum over a town's point sources and the weighted sum over altitude levels, to the radiance
 * written for each sky sample, the whole dome and the progress log. KernelTest fills a Computation
 * and a LightSourceSet with makeSmallAtmosphere, and the tests then change them. SkySampleTest
 * adds a mesh and builds SkySamplePass values that refer to the mesh, sources and computation, so
 * any edit made before a call is seen by that call. The checks use hand-worked numbers, a
 * term-by-term copy of the formulas, and consistency checks across emission patterns and thread
 * counts.
 */
#include "model/scattering_kernel.h"

#include "model/atmosphere.h"
#include "model/run_records.h"
#include "support/small_atmosphere.h"
#include "support/test_support.h"
#include "toolkit/function1d.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pelvor {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double halfPi = pi / 2.0;
// Multiplying by degree turns degrees into radians.
constexpr double degree = pi / 180.0;

using test::lineTable;

// Builds a table with a single keypoint at x = 0. The tests below use it as a table that gives y
// at every psi. The inner block ends the builder's life before the table is returned.
Function1D constantTable(double y)
{
    Function1D table;
    {
        Function1D::Builder builder(table);
        builder.setKeypoint(0.0, y);
    }
    return table;
}

// The small atmosphere and town of makeSmallAtmosphere.
struct KernelTest : testing::Test {
    // The body runs after both members are initialised, so makeSmallAtmosphere fills the
    // computation and the town in sources[0].
    KernelTest() { test::makeSmallAtmosphere(computation, *sources); }

    // The context carries the source index, level, altitude, viewing direction and point-source
    // position. This wrapper only supplies the fixture's sources and computation.
    double contribution(const SkySampleContext& context, double observerTransmittance, int mode)
    {
        return pointSourceContribution(*sources, computation, context, observerTransmittance, mode);
    }

    std::unique_ptr<LightSourceSet> sources = std::make_unique<LightSourceSet>();
    Computation computation;
};

TEST_F(KernelTest, BandAverageIsAThirtyOnePointTrapezoid)
{
    LightSource& town = sources->sources[0];
    struct Case {
        Function1D spectrum;
        double wavelength, width, expected;
    };
    // The band covers wavelength plus or minus width / 2 in 31 points. Example: the line from
    // (300, 0) to (900, 6) rises 0.01 per nm, so it is worth 2.0 at 500 nm. Its trapezoid average
    // is exactly that value. In the lower-end case the spectrum starts at 500, so band points 15
    // to 30 give 1, and point 15 is an end point that is halved: 15.5 / 30. The mirrored spectrum,
    // which ends at 500, counts points 0 to 15 in the same way.
    const Case cases[] = {
        // Linear inside the spectrum: the trapezoid is exact.
        {lineTable(300.0, 0.0, 900.0, 6.0), 500.0, 40.0, 2.0},
        {lineTable(300.0, 0.0, 900.0, 6.0), 320.0, 5.0, 0.2},
        // Half of the band beyond the lower end: points 15 to 30 count, the last halved.
        {lineTable(500.0, 1.0, 900.0, 1.0), 500.0, 60.0, 15.5 / 30.0},
        {lineTable(300.0, 1.0, 500.0, 1.0), 500.0, 60.0, 15.5 / 30.0},
        // Wholly beyond the spectrum.
        {lineTable(500.0, 1.0, 900.0, 1.0), 400.0, 60.0, 0.0},
        // A mean of exactly -1111 counts as missing.
        {lineTable(300.0, -1111.0, 900.0, -1111.0), 500.0, 30.0, 0.0},
        {lineTable(300.0, -1110.0, 900.0, -1110.0), 500.0, 30.0, -1110.0},
    };
    for (const Case& c : cases) {
        // bandAveragedSpectrum reads source 0, so each case overwrites the town's spectrum in
        // place.
        town.spectrum = c.spectrum;
        EXPECT_NEAR(bandAveragedSpectrum(*sources, 0, c.wavelength, c.width), c.expected, 1e-12)
            << c.wavelength << " width " << c.width;
    }
}

// A point source right below the scattering point sends its light straight
// up: psi = 0 and the scattering angle is 180 degrees minus the zenith angle.
TEST_F(KernelTest, PointStraightBelowTheScatteringPoint)
{
    // Under the cosine law the emission is reflection / pi times cos psi, which is 0.15 / pi when
    // psi = 0.
    sources->emissionPattern = emissionCosineLaw;
    const double observerTransmittance = 0.7;
    // 0.0015 rad at 2.975 km and 0.0045 rad at 3 km round q below 0.
    for (const double zenith : {0.0, 0.0015, 0.0045, 20.0 * degree, 63.0 * degree}) {
        for (const double h : {1.0, 2.975, 3.0}) {
            SkySampleContext context = makeSkySampleContext(0, 2, zenith, 1.1, h);
            // Setting the distance to h tan(zenith) at the sample's own azimuth puts the point
            // source directly under the scattering point, so q is 0 up to rounding.
            context.pointDistance = h * context.tanZenith;
            context.pointAzimuth = 1.1;
            const double sourceTransmittance = computation.transmittance[2].getValue(0.0);
            const double emission = 0.15 / pi;
            // Rounding may leave q a tiny square instead of 0: psi stays below 1e-10.
            const double expected = emission * observerTransmittance * sourceTransmittance;
            // In the cloud-base mode the factor cos^4 psi is 1 here, so the contribution is just
            // emission times both transmittances.
            EXPECT_NEAR(contribution(context, observerTransmittance, reflectionAtCloudBase),
                        expected, 1e-10 * expected)
                << zenith << " " << h;

            // The scattering angle pi - zenith is converted to table steps of pi / 60 and divided
            // by 1.0001, as the kernel does. The expected phase treats level 2's row as rising
            // 0.03 per step from 0.2. Example: at zenith 20 degrees, x is about 53.33 / 1.0001 and
            // the phase is about 1.80.
            const double x = (pi - zenith) / (pi / 60.0) / 1.0001;
            const double phase = 3 * 0.01 * x + 0.2;
            EXPECT_NEAR(contribution(context, observerTransmittance, scatteringInAir),
                        expected * phase, 1e-10 * expected * phase)
                << zenith << " " << h;
        }
    }
}

// Looking at the zenith a point source one altitude away sees the scattering
// point at psi = 45 degrees, and the light turns by 135 degrees.
TEST_F(KernelTest, WorkedContributionAtFortyFiveDegrees)
{
    // At level 1 with zenith 0, h = 2 and r = 2, q = r^2 / h^2 = 1. This gives psi = 45 degrees
    // and cos psi = sqrt(0.5).
    SkySampleContext context = makeSkySampleContext(0, 1, 0.0, 0.0, 2.0);
    context.pointDistance = 2.0;
    context.pointAzimuth = 0.4;
    const double psi = pi / 4.0;
    const double cPsi = std::sqrt(0.5);
    // The emission pattern is left as the fixture made it. The expected value uses the Garstang
    // form with reflection 0.15 and uplight 0.05.
    const double emission =
        (2.0 * 0.15 * 0.95 * cPsi + 0.554 * 0.05 * psi * psi * psi * psi) / (2.0 * pi);
    // Level 1's transmittance falls linearly from 0.9 at psi = 0 to 0.4 at pi / 2, which gives
    // 0.65 at 45 degrees.
    const double sourceTransmittance = 0.9 - 0.5 * (psi / halfPi);
    EXPECT_NEAR(contribution(context, 0.6, reflectionAtCloudBase),
                emission * 0.25 * 0.6 * sourceTransmittance, 1e-15);

    // With cos zenith = 1, the cosine of the scattering angle is (sqrt 0.5 - sqrt 0.5 - sqrt 2) /
    // 2 = -sqrt(0.5), which is 135 degrees. At 3 degrees a step that is index 45, and level 1's
    // row rises 0.02 per step.
    const double x = 45.0 / 1.0001;
    const double phase = 2 * 0.01 * x + 0.2;
    EXPECT_NEAR(contribution(context, 0.6, scatteringInAir),
                emission * 0.5 * 0.6 * sourceTransmittance * phase, 1e-15);
}

TEST_F(KernelTest, FlatDirectionsAndTheGroundContributeNothing)
{
    struct Case {
        double zenith, altitude;
    };
    // The kernel returns 0 when the zenith is above its cutoff or the altitude is below 0.001.
    // 1.5698 and pi / 2 fall beyond the zenith cutoff, and 0.0009 and 0 fall below the altitude
    // cutoff.
    for (const Case c :
         {Case {1.5698, 2.0}, Case {halfPi, 2.0}, Case {1.0, 0.0009}, Case {1.0, 0.0}}) {
        SkySampleContext context = makeSkySampleContext(0, 1, c.zenith, 0.0, c.altitude);
        context.pointDistance = 3.0;
        for (const int mode : {scatteringInAir, reflectionAtCloudBase})
            EXPECT_EQ(contribution(context, 1.0, mode), 0.0) << c.zenith << " " << c.altitude;
    }
    // Just inside both cutoffs, the contribution is positive, so the cutoffs are not wider than
    // the formula's own zeros.
    SkySampleContext steep = makeSkySampleContext(0, 1, 1.5697, 0.0, 0.001);
    steep.pointDistance = 3.0;
    EXPECT_GT(contribution(steep, 1.0, reflectionAtCloudBase), 0.0);
}

// Random geometries with a fixed seed, a third of them with the point source
// almost right below the scattering point.
std::vector<SkySampleContext> randomGeometries()
{
    // A fixed seed makes the 3000 geometries the same on every run, so any failure can be
    // reproduced.
    std::mt19937 engine(20240601);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<SkySampleContext> contexts;
    for (int n = 0; n < 3000; ++n) {
        const double zenith = unit(engine) * 1.5697;
        const double azimuth = unit(engine) * 2.0 * pi;
        const double h = 0.001 + unit(engine) * 19.999;
        SkySampleContext context =
            makeSkySampleContext(0, 1 + n % 4, zenith, azimuth, h);
        if (n % 3 == 0) {
            // The 1e-12 relative jitter puts q on either side of zero after rounding, which tests
            // the clamp at 0 before the square root.
            context.pointDistance = h * context.tanZenith * (1.0 + 1e-12 * (unit(engine) - 0.5));
            context.pointAzimuth = azimuth;
        } else {
            context.pointDistance = unit(engine) * 60.0;
            context.pointAzimuth = unit(engine) * 2.0 * pi;
        }
        contexts.push_back(context);
    }
    return contexts;
}

// The contribution written term by term from its formulas: a square or a
// fourth power is a factor of its own, and products and quotients run from
// left to right.
double formulaContribution(const LightSourceSet& sources, const Computation& computation,
                           const SkySampleContext& context, double to, int mode)
{
    const double h = context.altitude;
    // These are the same cutoffs the kernel applies.
    if (context.zenith > 1.5697963267948967 || h < 0.001)
        return 0.0;
    const double r = context.pointDistance;
    const double tanZ = context.tanZenith;
    // By the law of cosines, q is the squared horizontal distance from the point source to the
    // spot under the scattering point, divided by h^2, so q = tan^2 psi. std::max keeps rounding
    // from giving a negative value that sqrt would turn into NaN.
    const double q = std::max(0.0, r * r / (h * h) + tanZ * tanZ
                                       - 2.0 * (r / h) * tanZ
                                             * std::cos(context.azimuth - context.pointAzimuth));
    const double psi = std::atan(std::sqrt(q));
    // This is cos(atan s) = 1 / sqrt(1 + s^2), taken with s^2 = q.
    const double cPsi = 1.0 / std::sqrt(q + 1.0);
    const double psiSquared = psi * psi;
    const double psi4 = psiSquared * psiSquared;
    const double cPsi2 = cPsi * cPsi;
    const double cPsi4 = cPsi2 * cPsi2;
    const double ts = computation.transmittance[context.level].getValue(psi);
    const LightSource& source = sources.sources[context.sourceIndex];
    const double g = source.reflection;
    const double f = source.uplight;
    const double e = sources.emissionPattern == emissionGarstang
                         ? (2.0 * g * (1.0 - f) * cPsi + 0.554 * f * psi4) / (2.0 * pi)
                         : g / pi * cPsi;
    if (mode == reflectionAtCloudBase)
        return e * cPsi4 * to * ts;
    const double cz = context.cosZenith;
    // This is the cosine of the scattering angle. The clamp keeps acos defined when rounding
    // pushes the value just past -1 or 1.
    const double x =
        std::clamp((cz * (r * r) * cPsi / (h * h) - cPsi / cz - cz / cPsi) / 2.0, -1.0, 1.0);
    const std::vector<double>& row = computation.scatteringTable[context.level];
    const double angle = std::acos(x) / scatteringAngleStep / 1.0001;
    const int k = static_cast<int>(angle);
    // The row has 61 entries. The value is interpolated linearly between steps k and k + 1, and
    // row[60] is used from the last step on.
    const double p = k < 60 ? row[k] + (row[k + 1] - row[k]) * (angle - k) : row[60];
    return e * cPsi2 * to * ts * p;
}

TEST_F(KernelTest, ContributionFollowsItsFormulasTermByTerm)
{
    for (const int pattern : {emissionCosineLaw, emissionGarstang}) {
        sources->emissionPattern = pattern;
        for (const SkySampleContext& context : randomGeometries()) {
            for (const int mode : {scatteringInAir, reflectionAtCloudBase})
                ASSERT_EQ(contribution(context, 0.8, mode),
                          formulaContribution(*sources, computation, context, 0.8, mode))
                    << "pattern " << pattern << " mode " << mode << " zenith " << context.zenith
                    << " h " << context.altitude << " r " << context.pointDistance;
        }
    }
}

TEST_F(KernelTest, GarstangWithoutUplightEqualsTheCosineLaw)
{
    // With uplight 0 the Garstang emission becomes 2g cos psi / (2 pi) = g cos psi / pi, which is
    // the cosine law.
    sources->sources[0].uplight = 0.0;
    for (const SkySampleContext& context : randomGeometries()) {
        for (const int mode : {scatteringInAir, reflectionAtCloudBase}) {
            sources->emissionPattern = emissionGarstang;
            const double garstang = contribution(context, 0.8, mode);
            sources->emissionPattern = emissionCosineLaw;
            const double cosineLaw = contribution(context, 0.8, mode);
            ASSERT_NEAR(garstang, cosineLaw, 1e-14 * cosineLaw);
        }
    }
}

TEST_F(KernelTest, EveryGeometryGivesAFiniteNonNegativeContribution)
{
    for (const int pattern : {emissionCosineLaw, emissionGarstang}) {
        sources->emissionPattern = pattern;
        for (const SkySampleContext& context : randomGeometries()) {
            for (const int mode : {scatteringInAir, reflectionAtCloudBase}) {
                const double value = contribution(context, 0.8, mode);
                ASSERT_TRUE(std::isfinite(value) && value >= 0.0)
                    << "zenith " << context.zenith << " h " << context.altitude << " r "
                    << context.pointDistance << " mode " << mode;
            }
        }
    }
}

TEST_F(KernelTest, SumWeightsEveryPointSourceByItsArea)
{
    SkySampleContext context = makeSkySampleContext(0, 2, 0.6, 1.0, 3.0);
    // The expected sum assumes that the observer transmittance comes from the context level's
    // transmittance table, read at the zenith angle.
    const double observerTransmittance = computation.transmittance[2].getValue(0.6);
    double expected = 0.0;
    for (const PointSource& point : sources->sources[0].pointSources) {
        SkySampleContext single = context;
        single.pointDistance = point.distance;
        single.pointAzimuth = point.azimuth;
        // Each point source's contribution is weighted by its area.
        expected += contribution(single, observerTransmittance, scatteringInAir) * point.area;
    }
    EXPECT_DOUBLE_EQ(sumOverPointSources(*sources, computation, context, scatteringInAir),
                     expected);
    // sumOverPointSources writes each point source's position into the caller's context. The
    // town's last point source lies at distance 2.5.
    EXPECT_EQ(context.pointDistance, 2.5);  // the context is left on the last point source

    sources->sources[0].pointSources.clear();
    // A town without point sources sums to exactly 0.
    EXPECT_EQ(sumOverPointSources(*sources, computation, context, reflectionAtCloudBase), 0.0);
}

// With transmittance 1, a point source right below the zenith and level
// scattering rows equal to h^2, every level's term is G / pi x area, so the
// integral is that times the sum of the level weights.
TEST_F(KernelTest, LineOfSightWeightsEachLevelByHalfItsNeighboursDistance)
{
    sources->emissionPattern = emissionCosineLaw;
    // This is one point source at distance 0 with area 2, so psi is 0 at zenith 0.
    sources->sources[0].pointSources = {{0.0, 0.0, 2.0}};
    for (int j = 0; j < 5; ++j) {
        computation.transmittance[j] = constantTable(1.0);
        const double h = computation.altitudes[j];
        // Rows equal to h^2 cancel the altitude dependence, so every level's term is 0.15 / pi
        // times area 2.
        computation.scatteringTable[j].assign(61, h * h);
    }
    const double term = 0.15 / pi * 2.0;
    struct Case {
        int first, end;
        double weights;  // levels 1 to 4 weigh 1.5, 1.5, 1.5 and 1 (the top has no upper neighbour)
    };
    // Level 0 is the ground and adds nothing. A level's weight comes from its neighbours in the
    // whole altitude grid, not from the requested range: the range 0 to 4 still gives level 3 the
    // weight 1.5, for a total of 4.5. An empty range such as 3 to 3 gives 0.
    for (const Case c : {Case {0, 5, 5.5}, Case {0, 4, 4.5}, Case {2, 5, 4.0}, Case {0, 1, 0.0},
                         Case {3, 3, 0.0}}) {
        SkySampleContext context = makeSkySampleContext(0, 0, 0.0, 0.0, 0.0);
        EXPECT_NEAR(integrateAlongLineOfSight(*sources, computation, context, c.first, c.end),
                    term * c.weights, 1e-12)
            << c.first << ".." << c.end;
        if (c.end > c.first) {
            // The context is left on the last level of the range that was integrated.
            EXPECT_EQ(context.level, c.end - 1);
            EXPECT_EQ(context.altitude, computation.altitudes[c.end - 1]);
        }
    }
}

struct SkySampleTest : KernelTest {
    SkySampleTest()
    {
        // Each sample is a zenith and an azimuth in degrees.
        mesh.samples = {{40.0, 60.0}, {10.0, 200.0}, {75.0, 300.0}};
        computation.radiance.assign(3, 0.0);
        computation.cloudOpacity.assign(3, 0.0);
        computation.nrWavels = 1;
    }

    // The pass refers to the fixture's mesh, sources and computation rather than holding copies of
    // them, so later edits reach the next pass. startMs is the start time for the progress
    // estimate.
    SkySamplePass pass(FILE* logFile = nullptr)
    {
        return SkySamplePass {.sourceTerm = 2.5,
                              .sourceIndex = 0,
                              .cloudBaseFactor = 0.04,
                              .perceptionFactor = 1.7,
                              .wavelengthIndex = 0,
                              .startMs = getTimeMs(),
                              .mesh = mesh,
                              .wavelengthStep = 5.0,
                              .sources = *sources,
                              .computation = computation,
                              .logFile = logFile};
    }

    // Radiance that sample 1 gets with the given opacity and cover.
    double sampleValue(double opacity, double cover)
    {
        computation.cloudOpacity[1] = opacity;
        sources->data.cloudCover = cover;
        // integrateSkySample adds to the radiance, so the value is reset before each call.
        computation.radiance[1] = 0.0;
        integrateSkySample(pass(), 1);
        return computation.radiance[1];
    }

    SphericalSamplingMesh mesh;
};

TEST_F(SkySampleTest, TermsTakeTheirLevelsAndScales)
{
    const double zenith = 10.0 * degree;
    // Each line-of-sight term is scaled by the source term, the perception factor, the wavelength
    // step and the air mass at the zenith.
    const double scale = 2.5 * 1.7 * 5.0 * computation.airMass.getValue(zenith);
    SkySampleContext context = makeSkySampleContext(0, 2, zenith, 200.0 * degree, 3.0);
    const double first =
        sumOverPointSources(*sources, computation, context, reflectionAtCloudBase) * 5.0 * 0.04;
    // Below the clouds only level 1: not the ground, not the cloud base.
    const double second = scale * integrateAlongLineOfSight(*sources, computation, context, 1, 2);
    // Above the clouds only level 3: not the cloud base, not the top.
    const double top = scale * integrateAlongLineOfSight(*sources, computation, context, 3, 4);
    ASSERT_GT(first, 0.0);
    ASSERT_GT(second, 0.0);
    ASSERT_GT(top, 0.0);

    // The radiance is ((1 - opacity) * top * (1 - cover) + opacity * first + second) / 1e6. With
    // opacity 0 and cover 0 this gives (top + second) / 1e6.
    EXPECT_NEAR(sampleValue(0.0, 0.0), (top + second) / 1e6, 1e-12 * (top + second) / 1e6);
    EXPECT_NEAR(sampleValue(1.0, 0.0), (first + second) / 1e6, 1e-12 * (first + second) / 1e6);
    // With opacity 0.4 and cover 0.25: 0.6 * top * 0.75 + 0.4 * first + second.
    const double mixed = (0.6 * top * 0.75 + 0.4 * first + second) / 1e6;
    EXPECT_NEAR(sampleValue(0.4, 0.25), mixed, 1e-12 * mixed);
}

// A sample's angles become radians as degrees x pi / 180, the product taken
// first. The directions are ones where dividing by 180 after the product
// gives other bits than multiplying by a precomputed pi / 180.
TEST_F(SkySampleTest, SampleAnglesBecomeRadiansAsDegreesTimesPiOver180)
{
    mesh.samples = {{23.0, 145.0}, {47.1, 250.0}, {61.2, 145.0}};
    computation.cloudOpacity = {0.3, 0.6, 0.9};
    sources->data.cloudCover = 0.25;
    for (int i = 0; i < 3; ++i) {
        const MeshSample& direction = mesh.samples[i];
        // This guard makes sure each chosen direction really separates the two ways of converting
        // to radians. Otherwise the exact comparison below would prove nothing.
        ASSERT_NE(direction.zenith * pi / 180.0, direction.zenith * degree);
        const double zenith = direction.zenith * pi / 180.0;
        SkySampleContext context =
            makeSkySampleContext(0, 2, zenith, direction.azimuth * pi / 180.0, 3.0);
        const double scale = 2.5 * 1.7 * 5.0 * computation.airMass.getValue(zenith);
        const double first =
            sumOverPointSources(*sources, computation, context, reflectionAtCloudBase) * (2.0 * 2.5)
            * 0.04;
        const double second =
            scale * integrateAlongLineOfSight(*sources, computation, context, 0, 2);
        const double top = scale * integrateAlongLineOfSight(*sources, computation, context, 3, 4);
        const double o = computation.cloudOpacity[i];
        integrateSkySample(pass(), i);
        // The comparison is exact, so the expected value must be built in the same order as the
        // kernel's.
        EXPECT_EQ(computation.radiance[i], ((1.0 - o) * top * 0.75 + o * first + second) / 1e6)
            << direction.zenith << " " << direction.azimuth;
    }
}

TEST_F(SkySampleTest, OpacityAndCoverSelectTheTerms)
{
    const double below = sampleValue(0.0, 1.0);  // cover 1: nothing from above the clouds
    const double clear = sampleValue(0.0, 0.0);
    const double opaque = sampleValue(1.0, 0.0);
    EXPECT_GT(below, 0.0);
    EXPECT_GT(clear, below);
    EXPECT_GT(opaque, below);
    // With opacity 1 the cover multiplies a term of weight 0, so it changes nothing.
    EXPECT_DOUBLE_EQ(sampleValue(1.0, 1.0), opaque);    // opaque: the term above has no weight
    // An opacity of 1e-5 is still too little for the cloud-base term.
    const double faint = clear * (1.0 - 1e-5) + below * 1e-5;
    // The expected value has no share of the cloud-base term, only the clear value weighted
    // against the value below the clouds.
    EXPECT_NEAR(sampleValue(1e-5, 0.0), faint, 1e-13 * faint);

    // Without point sources every term is 0.
    sources->sources[0].pointSources.clear();
    EXPECT_EQ(sampleValue(0.5, 0.5), 0.0);
}

TEST_F(SkySampleTest, ValuesAddUpAndOnlyTheirOwnSampleChanges)
{
    computation.cloudOpacity = {0.2, 0.0, 1.0};
    const SkySamplePass once = pass();
    // The same pass is applied twice to sample 0: the radiance doubles, and the other samples stay
    // 0.
    integrateSkySample(once, 0);
    const double single = computation.radiance[0];
    integrateSkySample(once, 0);
    EXPECT_DOUBLE_EQ(computation.radiance[0], 2.0 * single);
    EXPECT_EQ(computation.radiance[1], 0.0);
    EXPECT_EQ(computation.radiance[2], 0.0);
}

TEST_F(SkySampleTest, DomeResultDoesNotDependOnTheThreadCount)
{
    mesh.samples.clear();
    for (int i = 0; i < 200; ++i)
        mesh.samples.push_back({0.4 * i, 7.0 * i});
    computation.cloudOpacity.assign(200, 0.0);
    for (int i = 0; i < 200; ++i)
        computation.cloudOpacity[i] = (i % 5) / 4.0;

    // omp_set_num_threads changes the setting for the whole process, so the setting is saved here
    // and restored afterwards.
    const int maxThreads = omp_get_max_threads();
    std::vector<std::vector<double>> results;
    for (const int threads : {1, 4}) {
        computation.radiance.assign(200, 0.0);
        omp_set_num_threads(threads);
        integrateSkyDome(pass());
        results.push_back(computation.radiance);
    }
    omp_set_num_threads(maxThreads);
    // The results must be bitwise equal, which holds only if each sample is computed on its own.
    EXPECT_EQ(results[0], results[1]);
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(std::isfinite(results[0][i]));
    // Sample 10 has zenith 4 degrees and opacity (10 % 5) / 4 = 0.
    EXPECT_GT(results[0][10], 0.0);
}

TEST_F(SkySampleTest, FewSamplesWriteOneProgressLine)
{
    test::ScratchDir dir("kernel");
    FILE* log = std::fopen((dir / "run.log").c_str(), "w");
    ASSERT_NE(log, nullptr);
    integrateSkyDome(pass(log));
    std::fclose(log);
    const std::string text = test::readText(dir / "run.log");
    // Sample 0 has no cloud opacity, so no cloud-base term.
    EXPECT_EQ(text.rfind(" Integrating dome sample [000/003]:  azimuth:  60.0, zenith:  40.0;  "
                         "FirstPartOfEq30_H = 0.0000E+00, SecondPartOfEq30_H = ",
                         0),
              0u)
        << text;
    // No second "Integrating" after the start means only one progress line was written.
    EXPECT_EQ(text.find("Integrating", 2), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), " \n");
}

TEST(Progress, PeriodGrowsWithTheThreadCount)
{
    struct Case {
        unsigned threads;
        int period;
    };
    // The period is 50 up to 5 threads, then grows by 50 at 6, 10 and 14 threads.
    for (const Case c : {Case {0, 50}, Case {1, 50}, Case {4, 50}, Case {5, 50}, Case {6, 100},
                         Case {9, 100}, Case {10, 150}, Case {13, 150}, Case {14, 200}})
        EXPECT_EQ(progressPeriod(c.threads), c.period) << c.threads;
}

TEST(Progress, RemainingTimeTakesAReadableUnit)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // A unit is kept up to just under 70 of it for seconds and minutes, and up to just under 30
    // for hours. So 70 s becomes 1.2m, 4200 s becomes hours, and 108000 s becomes days. For
    // example, 5000 s is about 1.39 h.
    const Case cases[] = {
        {40.0, "40.0s"},   {69.9, "69.9s"},  {70.0, "1.2m"},    {2400.0, "40.0m"},
        {4199.0, "70.0m"}, {5000.0, "1.4h"}, {107999.0, "30.0h"}, {108000.0, "1.2d"},
        {200000.0, "2.3d"},
    };
    for (const Case& c : cases) {
        const RemainingTime remaining = scaleRemainingTime(c.seconds);
        EXPECT_EQ(format("%.1f%s", remaining.value, remaining.unit), c.text) << c.seconds;
    }
}

TEST(Progress, LineShowsTheEstimateOnlyAfterHalfASecond)
{
    const char* head = "Integrating dome sample [007/600]:  azimuth:  30.0, zenith: 156.7;  "
                       "FirstPartOfEq30_H = 1.5000E-03, SecondPartOfEq30_H = 2.0000E-04, "
                       "SecondPartOfEq30_TOP = 0.0000E+00";
    // The arguments are the index, the sample count, the azimuth, the zenith, the three terms, the
    // elapsed seconds and the fraction done. At 0.5 s elapsed the line has no estimate. The zenith
    // 156.66 prints as 156.7.
    EXPECT_EQ(progressLine(7, 600, 30.0, 156.66, 1.5e-3, 2e-4, 0.0, 0.5, 0.5), head);
    // Half done after 40 s: 40 s to go.
    EXPECT_EQ(progressLine(7, 600, 30.0, 156.66, 1.5e-3, 2e-4, 0.0, 40.0, 0.5),
              std::string(head) + "  <ETA: 40.0s>");
    // A fifth done after 50 minutes: 200 minutes, 3.3 hours to go.
    EXPECT_EQ(progressLine(7, 600, 30.0, 156.66, 1.5e-3, 2e-4, 0.0, 3000.0, 0.2),
              std::string(head) + "  <ETA: 3.3h>");
}

}  // namespace
}  // namespace pelvor
