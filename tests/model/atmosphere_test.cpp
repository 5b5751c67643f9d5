/*
 * Tests the atmosphere preparation that fills a Computation from a Configuration and a
 * LightSourceSet. setupCalculation builds the altitude grid, the wavelength count, the
 * concentration profiles and the air-mass and perception tables, and logs each of them.
 * getSpcValue then sets the optical depths and the scattering table for one wavelength, and
 * computeTransmittanceTables derives one transmittance table per level from them, so the tests
 * call them in that order. Most checks compare both the numbers and the text written to a scratch
 * log. A refused input must return statusInvalid, write an ERROR(-3) line and leave the grid
 * empty.
 */
#include "model/atmosphere.h"

#include "model/configuration.h"
#include "model/run_records.h"
#include "support/test_support.h"
#include "toolkit/function1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace pelvor {
namespace {

// The upper end of the zenith angles in the air-mass and transmittance tables, 90 degrees in
// radians.
constexpr double halfPi = 1.5707963267948966;
constexpr double pi = 3.141592653589793;

// A log file in a scratch folder whose text can be read back.
class LogFile {
public:
    // dir_ is declared before file_, so the scratch folder exists before fopen creates run.log
    // inside it; swapping the members would open the file in a folder not yet made.
    LogFile() : dir_("atmosphere"), file_(std::fopen((dir_ / "run.log").c_str(), "w")) {}
    ~LogFile()
    {
        // fopen may have returned null, and the file is closed only when it did not.
        if (file_)
            std::fclose(file_);
    }
    FILE* file() const { return file_; }
    std::string text() const
    {
        // The code under test writes through this FILE, so buffered lines are flushed before the
        // file is read back; without it the text could lack the latest lines.
        std::fflush(file_);
        return test::readText(dir_ / "run.log");
    }

private:
    test::ScratchDir dir_;
    FILE* file_;
};

// The two keypoints span the fixture's 350 to 800 nm band, so every wavelength tested reads back
// the same y. The builder lives in its own block and is gone before the curve is returned.
Function1D constantCurve(double y)
{
    Function1D curve;
    {
        Function1D::Builder builder(curve);
        builder.setKeypoint(350.0, y);
        builder.setKeypoint(800.0, y);
    }
    return curve;
}

// The records of a run with the default configuration, as the preparation
// and the data-set transfer leave them (perception mode, 350 to 800 nm).
struct AtmosphereTest : testing::Test {
    // Copies the default configuration into the mandatory data, with perception mode 1, which
    // fixes the band at 350 to 800 nm.
    AtmosphereTest()
    {
        MandatoryData& data = sources->data;
        data.aod500 = config.taua500;
        data.angstrom = config.angstrom;
        data.scaleHeight = config.scaleHeight;
        data.aerosolGradient = config.gamma;
        data.cloudBase = config.cloudBaseAltitude;
        data.perceptionMode = 1;
        data.wavelengthMin = 350.0;
        data.wavelengthMax = 800.0;
        data.asymmetry = config.asymParameter;
        data.albedo = config.singleScatteringAlbedo;
        sources->emissionPattern = config.radiativePattern;
    }

    Status setup() { return setupCalculation(config, *sources, computation, log.file()); }

    // Sets up and builds the tables of one wavelength.
    void buildTables(double wavelengthNm)
    {
        // ASSERT inside a void helper ends only this helper, not the test, so callers carry on
        // even if a step failed.
        ASSERT_EQ(setup(), statusOk);
        ASSERT_EQ(getSpcValue(*sources, computation, wavelengthNm, log.file()), statusOk);
        ASSERT_EQ(computeTransmittanceTables(computation), statusOk);
    }

    Configuration config;
    // Cases change sources->data between runs to vary one input at a time.
    std::unique_ptr<LightSourceSet> sources = std::make_unique<LightSourceSet>();
    Computation computation;
    LogFile log;
};

TEST_F(AtmosphereTest, AltitudeGridFollowsTheCloudBase)
{
    struct Case {
        double cloudBase;
        int below;
        int above;
    };
    // Worked counts: 3 km at the 0.025 km spacing gives 120 steps and 121 levels, and 17 km at 0.1
    // km above gives 170. A base of 20 gives 801 levels and none above. A base of 0 or 0.01 leaves
    // only the ground level below and 200 above.
    for (const Case c : {Case {3.0, 121, 170}, Case {0.0, 1, 200}, Case {20.0, 801, 0},
                         Case {0.01, 1, 200}, Case {1.2345, 50, 188}}) {
        // A fresh Computation per case, so no table from an earlier case can satisfy the checks.
        // The log is null, and setup still succeeds.
        Computation fresh;
        sources->data.cloudBase = c.cloudBase;
        ASSERT_EQ(setupCalculation(config, *sources, fresh, nullptr), statusOk) << c.cloudBase;
        EXPECT_EQ(fresh.nrBelowCloud, c.below) << c.cloudBase;
        EXPECT_EQ(fresh.nrAboveCloud, c.above) << c.cloudBase;
        EXPECT_EQ(fresh.nrAltitudes, c.below + c.above);
        ASSERT_EQ(fresh.altitudes.size(), static_cast<std::size_t>(fresh.nrAltitudes));
        EXPECT_EQ(fresh.altitudes.front(), 0.0);
        // With nothing above the cloud, the last level is the cloud base itself.
        EXPECT_DOUBLE_EQ(fresh.altitudes.back(), c.above > 0 ? 20.0 : c.cloudBase);
        if (c.below > 1) {
            EXPECT_DOUBLE_EQ(fresh.altitudes[c.below - 1], c.cloudBase);
        }
        // Strictly increasing levels show that the cloud base is not stored twice where the two
        // spacings meet.
        for (std::size_t j = 1; j < fresh.altitudes.size(); ++j)
            EXPECT_LT(fresh.altitudes[j - 1], fresh.altitudes[j]) << c.cloudBase << " level " << j;
        EXPECT_EQ(fresh.molecularProfile.size(), fresh.altitudes.size());
    }
}

TEST_F(AtmosphereTest, DefaultGridSpacingAndSetupLine)
{
    ASSERT_EQ(setup(), statusOk);
    EXPECT_DOUBLE_EQ(computation.altitudes[1], 0.025);
    EXPECT_DOUBLE_EQ(computation.altitudes[120], 3.0);
    EXPECT_DOUBLE_EQ(computation.altitudes[121], 3.1);
    EXPECT_EQ(computation.nrWavels, 80);  // 350 to 800 nm with a 5 nm step would be 91
    // The log shows the level total followed by the counts below and above the cloud, joined by
    // '='.
    EXPECT_NE(log.text().find(" \nCalculation setup: nrAltitudes=291 (121=170)\tnrWavels=80 \n\n"),
              std::string::npos);
}

// Worked counts: 350 to 750 nm at 10 nm is 40 steps, so 41 wavelengths. 350 to 740 at 5 nm gives
// 79, 350 to 745 gives 80, and 350 to 750 would give 81 and is cut to 80. A 1000 nm step would
// give fewer than two and is raised to 2.
TEST_F(AtmosphereTest, WavelengthCountIsKeptToTwoToEighty)
{
    struct Case {
        int perceptionMode;
        double laMin, laMax, laStep;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, 350.0, 750.0, 10.0, 41},  {0, 350.0, 750.0, 1000.0, 2}, {0, 400.0, 800.0, 400.0, 2},
        {0, 350.0, 750.0, 1.0, 80},   {0, 350.0, 359.0, 1e-5, 80},  {0, 350.0, 750.0, 5.0, 80},
        {0, 350.0, 745.0, 5.0, 80},   {0, 350.0, 740.0, 5.0, 79},   {1, 550.0, 550.0, 0.0, 80},
        {1, 350.0, 750.0, inf, 2},
    };
    for (const Case& c : cases) {
        Computation fresh;
        sources->data.perceptionMode = c.perceptionMode;
        // In perception mode the band is the fixed 350 to 800 nm, whatever laMin and laMax hold.
        // There a step of 0 gives 80 and an infinite step gives 2.
        sources->data.wavelengthMin = c.perceptionMode == 1 ? 350.0 : c.laMin;
        sources->data.wavelengthMax = c.perceptionMode == 1 ? 800.0 : c.laMax;
        config.laStep = c.laStep;
        ASSERT_EQ(setupCalculation(config, *sources, fresh, nullptr), statusOk) << c.laStep;
        EXPECT_EQ(fresh.nrWavels, c.expected)
            << c.laMin << ".." << c.laMax << " step " << c.laStep;
    }
}

TEST_F(AtmosphereTest, RefusesSettingsThatLeaveTheGridOrTheBandUndefined)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double cloudBase;
        double laMin, laMax, laStep;
        int pattern;
        const char* message;
    };
    // NaN counts as outside the cloud-base range. A zero-width band is refused for a step of 0 and
    // of 5. For pattern -1 only the start of the message is checked.
    const Case cases[] = {
        {-0.5, 350.0, 750.0, 5.0, 1, "Cloud base altitude -0.5 km lies outside 0 to 20 km"},
        {20.5, 350.0, 750.0, 5.0, 1, "Cloud base altitude 20.5 km lies outside 0 to 20 km"},
        {nan, 350.0, 750.0, 5.0, 1, "Cloud base altitude nan km lies outside 0 to 20 km"},
        {3.0, 550.0, 550.0, 0.0, 1, "Spectral band 550 to 550 nm has no width"},
        {3.0, 550.0, 550.0, 5.0, 1, "Spectral band 550 to 550 nm has no width"},
        {3.0, 350.0, 750.0, nan, 1, "Wavelength step nan nm gives no count of wavelengths"},
        {3.0, 350.0, 750.0, 5.0, 2, "Emission pattern 2 is unknown (0 cosine law, 1 Garstang)"},
        {3.0, 350.0, 750.0, 5.0, -1, "Emission pattern -1 is unknown"},
    };
    for (const Case& c : cases) {
        // A new log per case, so the search sees only this case's text.
        LogFile caseLog;
        Computation fresh;
        sources->data.cloudBase = c.cloudBase;
        sources->data.perceptionMode = 0;
        sources->data.wavelengthMin = c.laMin;
        sources->data.wavelengthMax = c.laMax;
        sources->emissionPattern = c.pattern;
        config.laStep = c.laStep;
        EXPECT_EQ(setupCalculation(config, *sources, fresh, caseLog.file()), statusInvalid)
            << c.message;
        EXPECT_NE(caseLog.text().find(std::string("ERROR(-3): ") + c.message), std::string::npos)
            << caseLog.text();
        // An empty grid and air-mass table show that the refusal comes before anything is built.
        EXPECT_TRUE(fresh.altitudes.empty());
        EXPECT_EQ(fresh.airMass.count, 0u);
    }
}

TEST_F(AtmosphereTest, NamesACloudBaseThatTheReaderTookFromTheTop)
{
    // A document with cloud_base_altitude 30 and cloud_top_altitude 25 km.
    config.layerExchanged = true;
    // 25 km is the value taken from cloud_top_altitude; it lies above 20 km, and the message must
    // name that tag.
    sources->data.cloudBase = 25.0;
    EXPECT_EQ(setup(), statusInvalid);
    EXPECT_NE(log.text().find("ERROR(-3): Cloud base altitude 25 km (given as cloud_top_altitude, "
                              "the lower of the two altitudes) lies outside 0 to 20 km \n"),
              std::string::npos)
        << log.text();
}

TEST_F(AtmosphereTest, RefusesAtmospheresWhoseDepthsAreNotFinite)
{
    // Energetic mode over the band laMin .. 800 nm in 4 wavelengths, unless the
    // band is the perception mode's 350 .. 800 nm.
    struct Case {
        double scaleHeight, gamma, laMin, aod500, angstrom;
        bool perception;
        bool exchanged;
        const char* message;  // nullptr: accepted
    };
    // Zero or negative scale heights and negative gammas are refused, while gamma 0 is accepted.
    // With bandExchanged set, the same bad lower end is named laMax. Angstrom 2000 overflows at
    // the first wavelength, 350 nm, and -2000 at the last, 800 nm. A zero taua500 times that
    // overflow yields nan.
    const Case cases[] = {
        {0.0, 0.65, 350.0, 0.25, 1.3, true, false,
         "Invalid molecular scale height (scale_height) 0 km: it must be above 0."},
        {-8.0, 0.65, 350.0, 0.25, 1.3, true, false,
         "Invalid molecular scale height (scale_height) -8 km: it must be above 0."},
        {8.0, -1.0, 350.0, 0.25, 1.3, true, false,
         "Invalid aerosol gradient (gamma) -1 1/km: it must not be negative."},
        {8.0, 0.65, 0.0, 0.25, 1.3, false, false,
         "Invalid lower end of the band (laMin) 0 nm: the optical depths are undefined at or "
         "below 0 nm."},
        {8.0, 0.65, -5.0, 0.25, 1.3, false, true,
         "Invalid lower end of the band (laMax) -5 nm: the optical depths are undefined at or "
         "below 0 nm."},
        // Depths or coefficients beyond the range of doubles, at the first or last wavelength.
        {8.0, 0.65, 1e-300, 0.25, 1.3, false, false,
         "The optical depths at 1e-300 nm are not finite: molecular inf (scale_height 8 km), "
         "aerosol inf (taua500 0.25, Angstrom 1.3, gamma 0.65 1/km)."},
        {8.0, 0.65, 350.0, 0.25, 2000.0, true, false,
         "The optical depths at 350 nm are not finite: molecular 0.643"},
        {8.0, 0.65, 350.0, 0.25, -2000.0, true, false, "The optical depths at 800 nm are not finite"},
        {8.0, 0.65, 350.0, 0.0, 2000.0, true, false, "nan (taua500 0, Angstrom 2000,"},
        {4.9e-324, 0.65, 350.0, 0.25, 1.3, true, false, "(scale_height 4.94066e-324 km)"},
        {8.0, 1e308, 350.0, 10.0, 1.3, true, false, "gamma 1e+308 1/km)."},
        // Limits that stay finite are computed as before.
        {8.0, 0.0, 350.0, 0.25, 1.3, true, false, nullptr},
        {1e-3, 0.65, 350.0, 0.25, 1.3, true, false, nullptr},
        {8.0, 0.65, 1e-60, 0.25, 1.3, false, false, nullptr},
        {8.0, 0.65, 350.0, 0.25, 500.0, true, false, nullptr},
        {8.0, 0.65, 350.0, 0.25, -500.0, true, false, nullptr},
    };
    for (const Case& c : cases) {
        LogFile caseLog;
        Computation fresh;
        MandatoryData& data = sources->data;
        data.scaleHeight = c.scaleHeight;
        data.aerosolGradient = c.gamma;
        data.aod500 = c.aod500;
        data.angstrom = c.angstrom;
        data.perceptionMode = c.perception ? 1 : 0;
        data.wavelengthMin = c.perception ? 350.0 : c.laMin;
        data.wavelengthMax = 800.0;
        // 350 to 800 nm in 150 nm steps gives the four wavelengths of energetic mode.
        config.laStep = 150.0;
        config.bandExchanged = c.exchanged;
        const Status status = setupCalculation(config, *sources, fresh, caseLog.file());
        const std::string text = caseLog.text();
        if (c.message == nullptr) {
            EXPECT_EQ(status, statusOk) << text;
            EXPECT_EQ(text.find("ERROR("), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(status, statusInvalid) << c.message;
        // rfind from position 0 checks that the log starts with the error, so nothing was logged
        // before the refusal.
        EXPECT_EQ(text.rfind("ERROR(-3): ", 0), 0u) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_TRUE(fresh.altitudes.empty());
    }
}

// The profiles are exp(-h/8) for molecules and exp(-0.65 h) for aerosol. Worked at 3 km:
// exp(-0.375) = 0.687 and exp(-1.95) = 0.142. At 20 km: exp(-2.5) = 0.0821 and exp(-13) =
// 2.26e-06.
TEST_F(AtmosphereTest, ConcentrationProfilesAndTheirLog)
{
    ASSERT_EQ(setup(), statusOk);
    EXPECT_EQ(computation.molecularProfile[0], 1.0);
    EXPECT_EQ(computation.aerosolProfile[0], 1.0);
    EXPECT_DOUBLE_EQ(computation.molecularProfile[120], std::exp(-3.0 / 8.0));
    EXPECT_DOUBLE_EQ(computation.aerosolProfile[120], std::exp(-0.65 * 3.0));
    EXPECT_DOUBLE_EQ(computation.molecularProfile[290], std::exp(-20.0 / 8.0));
    const std::string text = log.text();
    EXPECT_NE(text.find(" Relative molecular and aerosol concentration (altitude-dependent) \n"
                        " h= 0.00 [km]\tmolExp=1.00e+00\taerExp=1.00e+00 \n"),
              std::string::npos);
    EXPECT_NE(text.find(" h= 3.00 [km]\tmolExp=6.87e-01\taerExp=1.42e-01 \n"), std::string::npos);
    EXPECT_NE(text.find(" h=20.00 [km]\tmolExp=8.21e-02\taerExp=2.26e-06 \n"), std::string::npos);
}

TEST(OpticalAirMass, KnownValues)
{
    // The air mass is slightly above 1 at the zenith and stays finite, about 35.68, at the
    // horizon.
    EXPECT_NEAR(opticalAirMass(0.0), 1.0000139, 1e-7);
    EXPECT_NEAR(opticalAirMass(halfPi), 35.6803, 1e-4);
    EXPECT_NEAR(opticalAirMass(pi / 3.0), 2.0, 0.005);
}

TEST_F(AtmosphereTest, AirMassTableAndItsLog)
{
    ASSERT_EQ(setup(), statusOk);
    const Function1D& airMass = computation.airMass;
    // 91 entries from 0 to halfPi, one per degree, so 60 degrees is the entry at 60/90 of the
    // range.
    ASSERT_EQ(airMass.count, 91u);
    EXPECT_EQ(airMass.xMin, 0.0);
    EXPECT_EQ(airMass.xMax, halfPi);
    EXPECT_EQ(airMass.range, halfPi);
    EXPECT_EQ(airMass.getValue(0.0), opticalAirMass(0.0));
    EXPECT_EQ(airMass.getValue(halfPi), opticalAirMass(halfPi));
    EXPECT_DOUBLE_EQ(airMass.getValue(60.0 / 90.0 * halfPi), opticalAirMass(pi / 3.0));

    const std::string text = log.text();
    EXPECT_NE(text.find(" \nOptical air mass (zenith angle dependent): \n"
                        " \tzenith_angle=0.00\tOptAirMass= 1.00\t1/cosz= 1.00 \n"),
              std::string::npos);
    EXPECT_NE(text.find(" \tzenith_angle=60.00\tOptAirMass= 2.00\t1/cosz= 2.00 \n"),
              std::string::npos);
    // Near the horizon the air mass falls below the secant: 5.62 against 5.76 at 80 degrees.
    EXPECT_NE(text.find(" \tzenith_angle=80.00\tOptAirMass= 5.62\t1/cosz= 5.76 \n"),
              std::string::npos);
    EXPECT_NE(text.find(" \tzenith_angle=90.00\tOptAirMass=35.68\t1/cosz= 0.00 \n"),
              std::string::npos);
}

TEST_F(AtmosphereTest, PerceptionTablesAreCopiedAndLogged)
{
    {
        // A photopic curve of a single keypoint, so the copied table must keep a count of 1.
        Function1D::Builder builder(config.photopic);
        builder.setKeypoint(555.0, 1.0);
    }
    ASSERT_EQ(setup(), statusOk);
    const Function1D& scotopic = computation.scotopic;
    ASSERT_EQ(scotopic.count, config.scotopic.count);
    EXPECT_EQ(scotopic.xMin, 350.0);
    EXPECT_EQ(scotopic.xMax, 800.0);
    // The scotopic table is copied value by value and given the 350 to 800 nm range.
    for (std::uint32_t i = 0; i < scotopic.count; ++i)
        EXPECT_EQ(scotopic.values[i], config.scotopic.values[i]);
    EXPECT_EQ(computation.photopic.count, 1u);

    const std::string text = log.text();
    EXPECT_NE(text.find(" \nFunction of scotopic perception (wavelength dependent): \n"
                        " \twavel=350.00\tScotopicPerception=0.00e+00 \n"),
              std::string::npos);
    EXPECT_NE(text.find(" \twavel=500.00\tScotopicPerception=9.82e-01 \n"), std::string::npos);
    EXPECT_NE(text.find(" \twavel=800.00\tScotopicPerception=0.00e+00 \n"
                        " \nFunction of photopic perception (wavelength dependent): \n"
                        " \twavel=555.00\tPhotopicPerception=1.00e+00 \n"),
              std::string::npos);
}

TEST_F(AtmosphereTest, OpticalDepthsAndScatteringTableAtTheGround)
{
    computation.scatteringTable.assign(291, std::vector<double>(61, 0.0));
    buildTables(550.0);
    // At 550 nm the aerosol depth follows taua500 (550/500)^-angstrom: 0.25 × 1.1^-1.3 ≈ 0.2209.
    EXPECT_NEAR(computation.molecularDepth, 0.101369, 5e-7);
    EXPECT_NEAR(computation.aerosolDepth, 0.220866, 5e-7);
    const std::vector<double>& ground = computation.scatteringTable[0];
    // The row holds 61 scattering angles from 0 to pi, so entry 30 is at 90 degrees and entry 60
    // is backward.
    EXPECT_NEAR(ground[0], 0.464200, 5e-7);
    EXPECT_NEAR(ground[30], 0.00251868, 5e-9);
    EXPECT_NEAR(ground[60], 0.00214719, 5e-9);
    EXPECT_NE(log.text().find(" asym_par=0.80\tssa=0.90\tmolOptDepth=0.101\taerOptDepth=0.221 \n"),
              std::string::npos);

    ASSERT_EQ(getSpcValue(*sources, computation, 500.0, log.file()), statusOk);
    EXPECT_NEAR(computation.molecularDepth, 0.149693, 5e-7);
    // At 500 nm the Angstrom factor is 1, so the aerosol depth is exactly taua500.
    EXPECT_DOUBLE_EQ(computation.aerosolDepth, 0.25);
}

// Each row integrated over the sphere gives the level's total scattering
// coefficient: the Rayleigh and Henyey-Greenstein phase functions integrate
// to one. Simpson's rule over the 61 angles.
TEST_F(AtmosphereTest, EveryScatteringRowIntegratesToTheLevelsScatteringCoefficient)
{
    ASSERT_EQ(setup(), statusOk);
    // Forward, weakly forward, isotropic and backward asymmetry, each at every level.
    for (double g : {0.8, 0.5, 0.0, -0.6}) {
        sources->data.asymmetry = constantCurve(g);
        ASSERT_EQ(getSpcValue(*sources, computation, 450.0, nullptr), statusOk);
        const double tauM = computation.molecularDepth;
        const double tauA = computation.aerosolDepth;
        ASSERT_EQ(computation.scatteringTable.size(), 291u);
        for (int j = 0; j < computation.nrAltitudes; ++j) {
            const std::vector<double>& row = computation.scatteringTable[j];
            ASSERT_EQ(row.size(), 61u);
            const double step = pi / 60.0;
            double sum = 0.0;
            for (int i = 0; i <= 60; ++i) {
                // Simpson weights 1, 4, 2, …, 4, 1 over the 60 intervals. 2 pi sin(theta) turns
                // each angle into a ring of solid angle.
                const double weight = i == 0 || i == 60 ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
                sum += weight * row[i] * 2.0 * pi * std::sin(i * step);
            }
            const double integral = sum * step / 3.0;
            const double h = computation.altitudes[j];
            // The molecular coefficient is the depth over the 8 km scale height times its profile.
            // The aerosol term is the albedo 0.9 times the depth times gamma 0.65 times its
            // profile, each integrating over height to its depth.
            const double expected = tauM / 8.0 * std::exp(-h / 8.0)
                                    + 0.9 * tauA * 0.65 * std::exp(-0.65 * h);
            // A relative tolerance of 5e-4 leaves room for Simpson's error on the sharp forward
            // peak at g 0.8.
            EXPECT_NEAR(integral / expected, 1.0, 5e-4) << "g " << g << " level " << j;
        }
    }
}

TEST_F(AtmosphereTest, MissingDataSetValuesFailTheWavelength)
{
    computation.scatteringTable.assign(291, std::vector<double>(61, 0.0));
    buildTables(550.0);
    const double tauM = computation.molecularDepth;
    const double groundForward = computation.scatteringTable[0][0];

    struct Case {
        double asymmetry;
        double albedo;
        const char* message;  // nullptr: the wavelength is computed
    };
    // Exactly -1111.0 in either curve fails, while -1110.9 is computed. When both fail, the
    // asymmetry is reported first.
    const Case cases[] = {
        {-1111.0, 0.9, "ERROR(-3): function getSpcValue() failed when managing ASYM_PAR"},
        {0.8, -1111.0, "ERROR(-3): function getSpcValue() failed when managing SSA"},
        {-1111.0, -1111.0, "ERROR(-3): function getSpcValue() failed when managing ASYM_PAR"},
        {-1110.9, 0.9, nullptr},
        {0.8, -1110.9, nullptr},
    };
    for (const Case& c : cases) {
        LogFile caseLog;
        sources->data.asymmetry = constantCurve(c.asymmetry);
        sources->data.albedo = constantCurve(c.albedo);
        const Status status = getSpcValue(*sources, computation, 450.0, caseLog.file());
        const std::string text = caseLog.text();
        if (c.message) {
            EXPECT_EQ(status, statusInvalid);
            // The failure message must be the whole log, so nothing else is written for the
            // wavelength.
            EXPECT_EQ(text, std::string(c.message) + " \n");
            // The depths and the scattering row keep their 550 nm values, so the check comes
            // before anything is overwritten.
            EXPECT_EQ(computation.molecularDepth, tauM);
            EXPECT_EQ(computation.scatteringTable[0][0], groundForward);
        } else {
            EXPECT_EQ(status, statusOk) << c.asymmetry << " " << c.albedo;
            // Success at 450 nm replaces the 550 nm molecular depth.
            EXPECT_NE(computation.molecularDepth, tauM);
        }
    }
}

TEST_F(AtmosphereTest, NegativeAsymmetryIsLoggedAsItsAbsoluteValue)
{
    ASSERT_EQ(setup(), statusOk);
    sources->data.asymmetry = constantCurve(-0.5);
    ASSERT_EQ(getSpcValue(*sources, computation, 550.0, log.file()), statusOk);
    // A backward asymmetry of -0.5 is logged as 0.50.
    EXPECT_NE(log.text().find(" asym_par=0.50\tssa=0.90\t"), std::string::npos);
}

TEST_F(AtmosphereTest, TransmittanceTables)
{
    buildTables(550.0);
    ASSERT_EQ(computation.transmittance.size(), 291u);
    for (const Function1D& table : computation.transmittance) {
        // 800 keypoints from 0 to halfPi, so the keypoint spacing is halfPi/799.
        ASSERT_EQ(table.count, 800u);
        EXPECT_EQ(table.xMin, 0.0);
        EXPECT_NEAR(table.xMax, halfPi, 1e-12);
    }
    const Function1D& ground = computation.transmittance[0];
    for (std::uint32_t i = 0; i < ground.count; ++i)
        ASSERT_EQ(ground.values[i], 1.0);

    // Level 120 is the 3 km cloud base of the default grid.
    const Function1D& cloudBase = computation.transmittance[120];
    EXPECT_NEAR(cloudBase.getValue(0.0), 0.801600, 5e-7);
    // A slanted path through the same layer, at a keypoint: the optical depth
    // times the air mass.
    const double depth = -std::log(cloudBase.getValue(0.0)) / opticalAirMass(0.0);
    // Keypoint 500, where the table holds a computed value and not an interpolated one.
    const double zenith = 500 * (halfPi / 799.0);
    EXPECT_NEAR(cloudBase.getValue(zenith),
                std::exp(-depth * computation.airMass.getValue(zenith)), 1e-9);
    // Higher levels let less through.
    for (int j = 1; j < computation.nrAltitudes; ++j)
        EXPECT_LT(computation.transmittance[j].getValue(0.5),
                  computation.transmittance[j - 1].getValue(0.5));
}

// The tables built one level at a time from their keypoints, as a Builder takes them.
std::vector<Function1D> transmittanceOfKeypoints(const Computation& computation)
{
    std::vector<Function1D> tables(computation.transmittance.size());
    for (std::size_t j = 0; j < tables.size(); ++j) {
        // k is minus the depth of the layer from the ground up to this level: the profiles are 1
        // at the ground and smaller above, so k is 0 at the ground and negative higher up.
        const double k = (computation.molecularProfile[j] - 1.0) * computation.molecularDepth
                         + (computation.aerosolProfile[j] - 1.0) * computation.aerosolDepth;
        Function1D::Builder builder(tables[j]);
        double zenith = 0.0;
        for (int i = 0; i < transmittanceKeypointCount; ++i) {
            builder.setKeypoint(zenith, std::exp(computation.airMass.getValue(zenith) * k));
            // The zenith is advanced by adding the step and not by multiplying the index, so its
            // rounding matches a table built the same way.
            zenith += halfPi / 799.0;
        }
    }
    return tables;
}

TEST_F(AtmosphereTest, TransmittanceTablesHaveTheBitsOfTheirKeypoints)
{
    // Two cloud bases, which change the grid, and two wavelengths, which change the depths.
    for (const double cloudBase : {3.0, 0.7}) {
        for (const double wavelength : {350.0, 612.5}) {
            sources->data.cloudBase = cloudBase;
            buildTables(wavelength);
            const std::vector<Function1D> expected = transmittanceOfKeypoints(computation);
            ASSERT_EQ(computation.transmittance.size(), expected.size());
            for (std::size_t j = 0; j < expected.size(); ++j) {
                const Function1D& table = computation.transmittance[j];
                ASSERT_EQ(table.count, expected[j].count) << "level " << j;
                // memcmp demands identical bits, not near values, for the range ends and every
                // value.
                EXPECT_EQ(std::memcmp(&table.xMax, &expected[j].xMax, sizeof(double)), 0);
                EXPECT_EQ(std::memcmp(&table.range, &expected[j].range, sizeof(double)), 0);
                ASSERT_EQ(std::memcmp(table.values.data(), expected[j].values.data(),
                                      table.count * sizeof(double)),
                          0)
                    << "cloud base " << cloudBase << ", " << wavelength << " nm, level " << j;
            }
        }
    }
}

}  // namespace
}  // namespace pelvor
