/*
 * Tests readConfiguration, which fills a Configuration from an element tree rooted at a
 * configuration element. The tests cover the defaults, the built-in curve tables, key synonyms
 * matched in any case, and the rule for each kind of value: numbers from the last value child,
 * integers cut toward zero and clamped, names from the first value or the element's own text.
 * Curves are read from keypoints, given inline or in files opened from a scratch working folder.
 * Cities are kept or dropped according to their files and spectra. Refused includes, post-checks
 * on band and layer, the default calculation name and a document setting every key come last.
 */
#include "model/configuration.h"
#include "toolkit/include_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <string>

#include "support/test_support.h"

namespace pelvor {
namespace {

Node parseOne(std::string text)
{
    return parseNode(text, true);
}

// Reads `children` wrapped in a "configuration" element.
bool readBody(Configuration& configuration, const std::string& children)
{
    // The wrapper gives readConfiguration the root it accepts, so each case writes only the
    // children.
    return readConfiguration(configuration, parseOne("<configuration>" + children + "</configuration>"));
}

// The scalar settings a configuration is expected to hold; the initial values
// are the documented defaults.
struct Settings {
    // Names start empty. calculationName matches only a Configuration that has not read anything,
    // since a read fills in a default name.
    std::string projectName;
    std::string calculationName;
    double taua500 = 0.25;
    double angstrom = 1.3;
    double scaleHeight = 8.0;
    double gamma = 0.65;
    double cloudBaseAltitude = 3.0;
    double cloudTopAltitude = 5.0;
    double cloudVolumeMin = 90.0;
    double cloudVolumeMax = 350.0;
    // -1 is also what the seed keeps when its value is NaN or bare text.
    std::int32_t cloudRandomSeed = -1;
    double cloudFraction = 0.15;
    double cloudDensity = 1.0;
    bool visualizeCloudField = false;
    std::int32_t radiativeCharacteristics = 1;
    std::int32_t radiativePattern = 1;
    double laMin = 350.0;
    double laMax = 750.0;
    double laStep = 5.0;
    double citySupersampling = 1.0;
    double observerX = 0.0;
    double observerY = 0.0;
    double observerZ = 0.0;
    std::int32_t sphereSamples = 650;
};

void expectSettings(const Configuration& c, const Settings& e)
{
    // Every check is exact equality, so a parsed 0.3 must be the very double the literal 0.3
    // gives.
    EXPECT_EQ(c.projectName, e.projectName);
    EXPECT_EQ(c.calculationName, e.calculationName);
    EXPECT_EQ(c.taua500, e.taua500);
    EXPECT_EQ(c.angstrom, e.angstrom);
    EXPECT_EQ(c.scaleHeight, e.scaleHeight);
    EXPECT_EQ(c.gamma, e.gamma);
    EXPECT_EQ(c.cloudBaseAltitude, e.cloudBaseAltitude);
    EXPECT_EQ(c.cloudTopAltitude, e.cloudTopAltitude);
    EXPECT_EQ(c.cloudVolumeMin, e.cloudVolumeMin);
    EXPECT_EQ(c.cloudVolumeMax, e.cloudVolumeMax);
    EXPECT_EQ(c.cloudRandomSeed, e.cloudRandomSeed);
    EXPECT_EQ(c.cloudFraction, e.cloudFraction);
    EXPECT_EQ(c.cloudDensity, e.cloudDensity);
    EXPECT_EQ(c.visualizeCloudField, e.visualizeCloudField);
    EXPECT_EQ(c.radiativeCharacteristics, e.radiativeCharacteristics);
    EXPECT_EQ(c.radiativePattern, e.radiativePattern);
    EXPECT_EQ(c.laMin, e.laMin);
    EXPECT_EQ(c.laMax, e.laMax);
    EXPECT_EQ(c.laStep, e.laStep);
    EXPECT_EQ(c.citySupersampling, e.citySupersampling);
    // The observer's three coordinates are compared against three separate settings.
    EXPECT_EQ(c.observer.x, e.observerX);
    EXPECT_EQ(c.observer.y, e.observerY);
    EXPECT_EQ(c.observer.z, e.observerZ);
    EXPECT_EQ(c.sphereSamples, e.sphereSamples);
}

void expectDefaultSettings(const Configuration& c)
{
    expectSettings(c, Settings());
    // The defaults also include an empty list of cities.
    EXPECT_TRUE(c.cities.empty());
}

TEST(ConfigurationDefaults, EverySetting)
{
    expectDefaultSettings(Configuration());
}

TEST(ConfigurationDefaults, BuiltInTables)
{
    const Configuration c;
    // 91 photopic samples span 350 to 800 nm every 5 nm ((800 - 350) / 5 + 1); the 46 scotopic
    // samples are 10 nm apart.
    EXPECT_EQ(c.photopic.count, 91u);
    EXPECT_EQ(c.photopic.xMin, 350.0);
    EXPECT_EQ(c.photopic.xMax, 800.0);
    EXPECT_EQ(c.scotopic.count, 46u);
    EXPECT_EQ(c.scotopic.xMin, 350.0);
    EXPECT_EQ(c.scotopic.xMax, 800.0);
    // These three curves hold only two samples, their ends.
    for (const Function1D* f : {&c.asymParameter, &c.singleScatteringAlbedo, &c.cloudReflectance}) {
        EXPECT_EQ(f->count, 2u);
        EXPECT_EQ(f->xMin, 350.0);
        EXPECT_EQ(f->xMax, 800.0);
    }
    // Masking runs over 0..360 rather than wavelengths.
    EXPECT_EQ(c.masking.count, 2u);
    EXPECT_EQ(c.masking.xMin, 0.0);
    EXPECT_EQ(c.masking.xMax, 360.0);

    // Samples lie on the keypoints and hold the printed values exactly; a few
    // from every row of the tables.
    const struct {
        double nm, photopic;
    } photopic[] = {{350, 0},         {380, 0.0002},      {445, 0.042391},   {470, 0.09098},
                    {520, 0.71},      {555, 1},           {600, 0.631},      {640, 0.175},
                    {695, 0.0057723}, {725, 0.00074015},  {750, 0.00012},    {775, 2.121e-05},
                    {795, 5.2592e-06}, {800, 3.7028e-06}};
    for (const auto& p : photopic)
        EXPECT_EQ(c.photopic.values[static_cast<std::size_t>((p.nm - 350) / 5)], p.photopic) << p.nm;
    const struct {
        double nm, scotopic;
    } scotopic[] = {{380, 0.000589}, {430, 0.2},  {500, 0.982},     {510, 0.997}, {590, 0.0655},
                    {660, 0.000313}, {670, 0.000148}, {740, 1.38e-06}, {780, 1.39e-07}, {790, 0},     {800, 0}};
    for (const auto& s : scotopic)
        EXPECT_EQ(c.scotopic.values[static_cast<std::size_t>((s.nm - 350) / 10)], s.scotopic) << s.nm;

    // Between samples the value is linear: 552.5 nm is halfway between 0.99495 at 550 and 1 at
    // 555.
    EXPECT_DOUBLE_EQ(c.photopic.getValue(552.5), (0.99495 + 1.0) / 2);
    // Outside the range the nearest end value is returned: 0 below 350 and the 800 nm value above.
    EXPECT_EQ(c.photopic.getValue(340.0), 0.0);
    EXPECT_EQ(c.photopic.getValue(900.0), 3.7028e-06);
    EXPECT_DOUBLE_EQ(c.scotopic.getValue(505.0), (0.982 + 0.997) / 2);
    EXPECT_EQ(c.scotopic.getValue(795.0), 0.0);
    // The two-sample curves also return their end values beyond both ends.
    EXPECT_EQ(c.asymParameter.getValue(1000.0), 0.8);
    EXPECT_NEAR(c.singleScatteringAlbedo.getValue(500.0), 0.9, 1e-15);
    EXPECT_EQ(c.cloudReflectance.getValue(200.0), 0.46);
    // Masking is zero everywhere, including angles below 0 and above 360.
    for (double azimuth : {-10.0, 0.0, 123.0, 360.0, 400.0})
        EXPECT_EQ(c.masking.getValue(azimuth), 0.0);
}

TEST(ReadConfiguration, OnlyAConfigurationRootIsAccepted)
{
    Configuration c;
    // An empty node, a root of another name and text with bytes before the root are all refused.
    EXPECT_FALSE(readConfiguration(c, Node()));
    EXPECT_FALSE(readConfiguration(c, parseOne("<config><taua500><value>9</value></taua500></config>")));
    EXPECT_FALSE(readConfiguration(c, parseOne("\xEF\xBB\xBF<configuration></configuration>")));
    // Refused reads change nothing: every setting and table keeps its default.
    expectDefaultSettings(c);
    EXPECT_EQ(c.photopic.count, 91u);

    // Element names are matched without regard to case, both for the root and for keys.
    EXPECT_TRUE(readConfiguration(c, parseOne("<CONFIGURATION><TauA500><value>0.5</value></TauA500>"
                                              "</CONFIGURATION>")));
    EXPECT_EQ(c.taua500, 0.5);
}

// One document body and what it must do to a default configuration.
struct SettingCase {
    const char* body;
    // The check runs against a Configuration that has read only that body.
    std::function<void(const Configuration&)> check;
};

void runCases(const std::vector<SettingCase>& cases)
{
    for (const SettingCase& sc : cases) {
        // A failure names the body that caused it.
        SCOPED_TRACE(sc.body);
        // A fresh Configuration per case keeps one body's effects out of the next.
        Configuration c;
        ASSERT_TRUE(readBody(c, sc.body));
        sc.check(c);
    }
}

TEST(ReadConfiguration, NumbersComeFromTheLastValueChild)
{
    // Own text is ignored and the last value child wins, matched in any case. A repeated key
    // overwrites the earlier one, and text that is not a number reads as 0 instead of keeping the
    // default. cf, cloud_fraction and H_altitude are synonyms, and negative values are kept.
    // Unknown elements, loose text and a space inside a tag are passed over.
    runCases({
        {"<taua500>0.4</taua500>", [](const Configuration& c) { EXPECT_EQ(c.taua500, 0.25); }},
        {"<taua500><value>0.4</value><VALUE>0.5</VALUE></taua500>",
         [](const Configuration& c) { EXPECT_EQ(c.taua500, 0.5); }},
        {"<taua500><value>0.4</value></taua500><taua500><value>0.6</value></taua500>",
         [](const Configuration& c) { EXPECT_EQ(c.taua500, 0.6); }},
        {"<angstrom><value>abc</value></angstrom>",
         [](const Configuration& c) { EXPECT_EQ(c.angstrom, 0.0); }},
        {"<cf><value>0.3</value></cf>", [](const Configuration& c) { EXPECT_EQ(c.cloudFraction, 0.3); }},
        {"<cloud_fraction><value>0.3</value></cloud_fraction><CF><value>0.7</value></CF>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudFraction, 0.7); }},
        {"<H_altitude><value>2</value></H_altitude>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudBaseAltitude, 2.0); }},
        {"<cloud_base_altitude><value>-1</value></cloud_base_altitude>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudBaseAltitude, -1.0); }},
        {"<unknown><value>1</value></unknown> loose text <taua500 ><value>0.3</value></taua500>",
         [](const Configuration& c) { EXPECT_EQ(c.taua500, 0.3); }},
    });
}

TEST(ReadConfiguration, IntegersSeedsAndFlags)
{
    // Fractions are cut toward zero (-2.9 becomes -2), and values beyond the int32 range are
    // clamped (1e12 becomes 2147483647). NaN or bare text keeps the default. A flag is true for ON
    // in any case, bare text leaves it false, and of several values the last wins.
    runCases({
        {"<cloud_random_seed><value>-2.9</value></cloud_random_seed>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudRandomSeed, -2); }},
        {"<cloud_random_seed><value>123456.7</value></cloud_random_seed>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudRandomSeed, 123456); }},
        {"<cloud_random_seed><value>1e12</value></cloud_random_seed>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudRandomSeed, 2147483647); }},
        {"<cloud_random_seed><value>nan</value></cloud_random_seed>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudRandomSeed, -1); }},
        {"<cloud_random_seed>5</cloud_random_seed>",
         [](const Configuration& c) { EXPECT_EQ(c.cloudRandomSeed, -1); }},
        {"<sphere_samples><value>12.7</value></sphere_samples>",
         [](const Configuration& c) { EXPECT_EQ(c.sphereSamples, 12); }},
        {"<sphere_samples>12</sphere_samples>",
         [](const Configuration& c) { EXPECT_EQ(c.sphereSamples, 650); }},
        {"<output_radiative_characteristics><value>7</value></output_radiative_characteristics>",
         [](const Configuration& c) { EXPECT_EQ(c.radiativeCharacteristics, 7); }},
        {"<radiative_characteristics><value>0</value></radiative_characteristics>",
         [](const Configuration& c) { EXPECT_EQ(c.radiativeCharacteristics, 0); }},
        {"<radiative_pattern><value>0</value></radiative_pattern>",
         [](const Configuration& c) { EXPECT_EQ(c.radiativePattern, 0); }},
        {"<visualize_cloud_field><value>ON</value></visualize_cloud_field>",
         [](const Configuration& c) { EXPECT_TRUE(c.visualizeCloudField); }},
        {"<visualize_cloud_field>yes</visualize_cloud_field>",
         [](const Configuration& c) { EXPECT_FALSE(c.visualizeCloudField); }},
        {"<visualize_cloud_field><value>yes</value><value>off</value></visualize_cloud_field>",
         [](const Configuration& c) { EXPECT_FALSE(c.visualizeCloudField); }},
    });
    // The flag starts true, which shows that 0, no, off and any unrecognised word each set it
    // false instead of leaving it alone.
    for (const char* word : {"0", "no", "off", "maybe"}) {
        Configuration c;
        c.visualizeCloudField = true;
        ASSERT_TRUE(readBody(c, std::string("<visualize_cloud_field><value>") + word +
                                    "</value></visualize_cloud_field>"));
        EXPECT_FALSE(c.visualizeCloudField) << word;
    }
}

TEST(ReadConfiguration, NamesTakeTheFirstValueOrTheOwnText)
{
    // Unlike numbers, names take the first value child when there is one, or else the element's
    // own text with outer spaces trimmed. A later empty element clears the name, and inner spaces
    // are kept.
    runCases({
        {"<project_name>Alpha<value>Beta</value><value>Gamma</value></project_name>",
         [](const Configuration& c) { EXPECT_EQ(c.projectName, "Beta"); }},
        {"<project_name> Alpha </project_name>",
         [](const Configuration& c) { EXPECT_EQ(c.projectName, "Alpha"); }},
        {"<project_name>Alpha</project_name><project_name></project_name>",
         [](const Configuration& c) { EXPECT_EQ(c.projectName, ""); }},
        {"<calculation_name>Night run</calculation_name>",
         [](const Configuration& c) { EXPECT_EQ(c.calculationName, "Night run"); }},
    });
}

TEST(ReadConfiguration, ObserverCoordinates)
{
    // Each coordinate comes from its axis element's own text, not from value children. longitude
    // and altitude stand for x and z, a later z overwrites ALTITUDE, and text placed directly in
    // observer sets nothing.
    runCases({
        {"<observer><longitude>17.1</longitude><y>48.2</y></observer>",
         [](const Configuration& c) {
             EXPECT_EQ(c.observer.x, 17.1);
             EXPECT_EQ(c.observer.y, 48.2);
             EXPECT_EQ(c.observer.z, 0.0);
         }},
        {"<observer><x><value>3</value></x><ALTITUDE>0.4</ALTITUDE><z>0.2</z></observer>",
         [](const Configuration& c) {
             EXPECT_EQ(c.observer.x, 0.0);
             EXPECT_EQ(c.observer.z, 0.2);
         }},
        {"<observer>17</observer>", [](const Configuration& c) { EXPECT_EQ(c.observer.x, 0.0); }},
    });
}

// Curve documents, also from files of a scratch working folder.
class ConfigurationCurves : public ::testing::Test {
protected:
    // scratch is declared before working, so the folder exists when working takes its path;
    // relative file names in the tests then resolve inside that folder.
    test::ScratchDir scratch{"configuration"};
    test::WorkingDir working{scratch.path()};
};

TEST_F(ConfigurationCurves, KeypointsGetZerosOutsideTheirEnds)
{
    Configuration c;
    // Two keypoints become four samples, and the range widens by 1e-4 past each key. The curve
    // reads 0 below 380 and the last key's value, 0.2, above 780.
    ASSERT_TRUE(readBody(c, "<photopic><pair><x>380</x><y>0.1</y></pair>"
                            "<pair><x>780</x><y>0.2</y></pair></photopic>"));
    EXPECT_EQ(c.photopic.count, 4u);
    EXPECT_EQ(c.photopic.xMin, 380.0 - 1e-4);
    EXPECT_EQ(c.photopic.xMax, 780.0 + 1e-4);
    EXPECT_EQ(c.photopic.getValue(300.0), 0.0);
    EXPECT_EQ(c.photopic.getValue(900.0), 0.2);

    // Keys whose margins count as spacings get zeros at both ends.
    ASSERT_TRUE(readBody(c, "<masking><values>0 1\n90 2</values></masking>"));
    // The two masking keys give a 10000-sample table whose first and last samples are 0. At 45 the
    // value is halfway between 1 and 2.
    EXPECT_EQ(c.masking.count, 10000u);
    EXPECT_EQ(c.masking.values[0], 0.0);
    EXPECT_EQ(c.masking.values[c.masking.count - 1], 0.0);
    EXPECT_NEAR(c.masking.getValue(45.0), 1.5, 1e-6);
}

TEST_F(ConfigurationCurves, SynonymsAndIncludedFiles)
{
    // Keypoints come either as 'x y' lines in values or as keypoint elements with a key and a
    // value. file and load both include a document by a path relative to the working folder,
    // subfolders included.
    test::writeText(scratch / "albedo.xml", "<values>380 0.5\n780 0.7</values>");
    std::filesystem::create_directory(scratch / "data");
    test::writeText(scratch / "data" / "reflectance.xml", "<keypoint><key>380</key><value>0.3</value></keypoint>"
                    "<keypoint><key>780</key><value>0.3</value></keypoint>");
    Configuration c;
    ASSERT_TRUE(readBody(c, "<single_scatt_albedo><file>albedo.xml</file></single_scatt_albedo>"
                            "<RHO_REFLECTANCE><load>data/reflectance.xml</load></RHO_REFLECTANCE>"
                            "<scotopic_function><values>500 1\n600 1</values></scotopic_function>"
                            "<asym_param><values>450 0.6\n650 0.7</values></asym_param>"));
    // 580 nm is halfway between 0.5 at 380 and 0.7 at 780.
    EXPECT_NEAR(c.singleScatteringAlbedo.getValue(580.0), 0.6, 1e-9);
    EXPECT_EQ(c.singleScatteringAlbedo.getValue(300.0), 0.0);
    EXPECT_EQ(c.singleScatteringAlbedo.getValue(800.0), 0.7);
    EXPECT_NEAR(c.cloudReflectance.getValue(700.0), 0.3, 1e-9);
    EXPECT_NEAR(c.scotopic.getValue(550.0), 1.0, 1e-9);
    EXPECT_EQ(c.scotopic.getValue(400.0), 0.0);
    EXPECT_NEAR(c.asymParameter.getValue(550.0), 0.65, 1e-9);
    // Curves that no element names keep their built-in tables.
    EXPECT_EQ(c.photopic.count, 91u);
}

TEST(ReadConfiguration, EveryCurveNameFillsItsOwnCurve)
{
    using C = Configuration;
    struct Case {
        const char* name;
        // A pointer to member lets one loop read and compare whichever curve a name should fill.
        Function1D C::*curve;
    };
    const Case cases[] = {
        {"photopic_perception_function", &C::photopic},
        {"photopic_perception", &C::photopic},
        {"photopic_function", &C::photopic},
        {"photopic", &C::photopic},
        {"scotopic_perception_function", &C::scotopic},
        {"scotopic_perception", &C::scotopic},
        {"scotopic_function", &C::scotopic},
        {"scotopic", &C::scotopic},
        {"asym_parameter", &C::asymParameter},
        {"asym_param", &C::asymParameter},
        {"single_scattering_albedo", &C::singleScatteringAlbedo},
        {"single_scatt_albedo", &C::singleScatteringAlbedo},
        {"cloud_reflectance", &C::cloudReflectance},
        {"rho_reflectance", &C::cloudReflectance},
        {"reflectance", &C::cloudReflectance},
        {"masking", &C::masking},
    };
    const Configuration builtIn;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Configuration c;
        const std::string name = k.name;
        ASSERT_TRUE(
            readBody(c, "<" + name + "><values>200 0.25\n300 0.75</values></" + name + ">"));
        const Function1D& read = c.*k.curve;
        EXPECT_EQ(read.xMin, 200.0 - 1e-4);
        EXPECT_NEAR(read.getValue(250.0), 0.5, 1e-9);
        // Every other curve keeps its built-in table.
        for (const Case& other : cases) {
            if (other.curve == k.curve)
                continue;
            // Comparing whole sample vectors catches a name that also writes into a second curve.
            EXPECT_EQ((c.*other.curve).values, (builtIn.*other.curve).values) << other.name;
        }
    }
}

TEST_F(ConfigurationCurves, DocumentWithoutKeypointsKeepsTheTable)
{
    Configuration c;
    // An empty element, a missing file and bare text give no keypoints, so they leave the curve as
    // it was, and none of them makes the read fail.
    ASSERT_TRUE(readBody(c, "<photopic></photopic>"
                            "<photopic_perception><file>missing.xml</file></photopic_perception>"
                            "<scotopic_perception_function><values>500 1\n600 1</values>"
                            "</scotopic_perception_function>"
                            "<scotopic>text only</scotopic>"));
    EXPECT_EQ(c.photopic.count, 91u);
    EXPECT_EQ(c.photopic.getValue(555.0), 1.0);
    // The earlier element of the same key replaced the built-in table; that one stays.
    EXPECT_EQ(c.scotopic.xMin, 500.0 - 1e-4);
    EXPECT_NEAR(c.scotopic.getValue(550.0), 1.0, 1e-9);
}

class ConfigurationCities : public ConfigurationCurves {};

// A minimal two-keypoint spectrum for the cities below.
const std::string spectrum = "<spectrum><values>400 1\n500 1</values></spectrum>";

TEST_F(ConfigurationCities, FluxRuleAndDroppedCities)
{
    test::writeText(scratch / "town.xml", "<city><name>Town</name>" + spectrum +
                                              "<totalFlux>0</totalFlux><population>20</population></city>");
    Configuration c;
    // Of seven cities, Lost (missing file) and NoSpectrum (spectrum element with no keypoints) are
    // dropped. B and W have no spectrum element at all and are kept. The CITY tag matches in any
    // case, and Town takes its name, flux and population from its file.
    ASSERT_TRUE(readBody(c,
                         "<city><name>A</name><totalFlux>-5</totalFlux><population>1000</population>"
                         + spectrum + "</city>"
                         "<city><name>B</name><totalFlux>0</totalFlux></city>"
                         "<city><name>Lost</name><file>missing.xml</file></city>"
                         "<city><name>NoSpectrum</name><spectrum></spectrum></city>"
                         "<CITY><file>town.xml</file></CITY>"
                         "<city><name>W</name><totalFlux>5e6</totalFlux></city>"
                         "<city><name>NaN</name><totalFlux>nan</totalFlux><fluxID>0</fluxID></city>"));
    ASSERT_EQ(c.cities.size(), 5u);
    EXPECT_EQ(c.cities[0].name, "A");
    // A total flux of 0 or less becomes 750 per inhabitant with fluxId 1: 1000 people give 750000,
    // 20 give 15000, and no population gives 0.
    EXPECT_EQ(c.cities[0].fluxId, 1);
    EXPECT_EQ(c.cities[0].totalFlux, 750000.0);
    EXPECT_EQ(c.cities[0].spectrum.function.getValue(450.0), 1.0);
    EXPECT_EQ(c.cities[1].name, "B");
    EXPECT_EQ(c.cities[1].fluxId, 1);
    EXPECT_EQ(c.cities[1].totalFlux, 0.0);
    EXPECT_EQ(c.cities[2].name, "Town");
    EXPECT_EQ(c.cities[2].totalFlux, 15000.0);
    // sourceFiles lists the configuration first, then each file the city was read from.
    EXPECT_EQ(c.cities[2].sourceFiles, (std::vector<std::string>{"<config>", "town.xml"}));
    // A positive flux is kept with fluxId 0. NaN is neither positive nor non-positive, so it stays
    // NaN with the fluxID of 0 it was given.
    EXPECT_EQ(c.cities[3].fluxId, 0);
    EXPECT_EQ(c.cities[3].totalFlux, 5e6);
    EXPECT_EQ(c.cities[3].sourceFiles, std::vector<std::string>{"<config>"});
    EXPECT_TRUE(std::isnan(c.cities[4].totalFlux));
    EXPECT_EQ(c.cities[4].fluxId, 0);
}

TEST_F(ConfigurationCities, RefusedIncludesKeepTheCurveDropTheTownAndAreKeptForTheLog)
{
    // Each document includes itself: a curve document twice, a town document once.
    test::writeText(scratch / "self.xml", "<values>400 5\n700 5</values><file>self.xml</file><file>self.xml</file>");
    test::writeText(scratch / "big.xml", "<city><file>big.xml</file><name>Big</name>" + spectrum + "</city>");
    Configuration c;
    ::testing::internal::CaptureStdout();
    // The first scotopic element sets a 500..600 table, the second names the self-including curve
    // file, and Big's town file includes itself.
    ASSERT_TRUE(readBody(c, "<scotopic><values>500 1\n600 1</values></scotopic>"
                            "<scotopic><file>self.xml</file></scotopic>"
                            "<city><file>big.xml</file></city>"
                            "<city><name>Kept</name>" + spectrum + "</city>"));
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The curve keeps the table of the element before, although the refused
    // document gave keypoints before its include.
    EXPECT_EQ(c.scotopic.xMin, 500.0 - 1e-4);
    EXPECT_NEAR(c.scotopic.getValue(550.0), 1.0, 1e-9);
    // The town whose document was refused is dropped, so only Kept remains.
    ASSERT_EQ(c.cities.size(), 1u);
    EXPECT_EQ(c.cities[0].name, "Kept");

    const std::vector<std::string> lines {
        "The document 'self.xml' includes itself ('self.xml' > 'self.xml') and cannot be read",
        "The document 'big.xml' includes itself ('big.xml' > 'big.xml') and cannot be read",
    };
    // There is one refusal per document, although self.xml names itself twice, and each carries
    // code -6.
    ASSERT_EQ(c.refusedDocuments.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(c.refusedDocuments[i].text, lines[i]);
        EXPECT_EQ(c.refusedDocuments[i].code, -6);
    }
    // Each refusal is also printed as ERROR(code) and its text, with a space before the newline.
    EXPECT_EQ(console, "ERROR(-6): " + lines[0] + " \nERROR(-6): " + lines[1] + " \n");

    // What is refused outside a configuration's read is not kept for its log.
    Function1D curve;
    // A builder used on its own still prints the refusal, but the refusal does not reach the
    // configuration's log.
    Function1D::Builder builder(curve);
    ::testing::internal::CaptureStdout();
    builder.load("<file>self.xml</file>");
    EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(c.refusedDocuments.size(), lines.size());
}

TEST_F(ConfigurationCities, TheCurvesAndTownsOfOneConfigurationShareOneBudgetOfIncludes)
{
    // A curve whose includes read every file but one that one configuration
    // may read leaves a single read to the towns behind it.
    test::writeText(scratch / "point.xml", "<values>400 1</values>");
    test::writeText(scratch / "town.xml", "<city><name>Town</name>" + spectrum + "</city>");
    std::string curve = "<scotopic>";
    for (int i = 0; i < maxIncludeReads - 1; ++i)
        curve += "<file>point.xml</file>";
    curve += "</scotopic>";
    const std::string town = "<city><file>town.xml</file></city>";
    Configuration c;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(readBody(c, curve + town + town));
    // The message names 4,096 files, the budget that the curve's reads and the towns' reads share.
    const std::string line = "The document 'town.xml' is included past the 4,096 files that the includes of one "
                             "configuration may open ('town.xml') and cannot be read";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR(-6): " + line + " \n");
    ASSERT_EQ(c.refusedDocuments.size(), 1u);
    EXPECT_EQ(c.refusedDocuments[0].text, line);
    // The refused second town is dropped and the first is kept.
    ASSERT_EQ(c.cities.size(), 1u);
    EXPECT_EQ(c.cities[0].name, "Town");
    // The curve read all its includes, and their single key at 400 sets where its range starts.
    EXPECT_EQ(c.scotopic.xMin, 400.0 - 1e-4);
}

TEST_F(ConfigurationCities, TownsThatShareASpectrumDocumentAreEachReadAsAlone)
{
    // A measured lamp's spectrum, with 12 MB of notes: read again for each of
    // 100 towns it would pass both the bound on text read again and the bound
    // on what the includes of a configuration yield.
    test::writeText(scratch / "lamp.xml", "<name>Lamp</name># " + std::string(12 << 20, 'n')
                                              + "\n<values>400 1\n450 2.5\n500 3</values>");
    std::string towns;
    for (int i = 0; i < 100; ++i)
        towns += "<city><name>T" + std::to_string(i) + "</name><spectrum><file>lamp.xml</file></spectrum></city>";
    Configuration alone;
    // One town read alone gives the spectrum that each of the 100 towns must equal.
    ASSERT_TRUE(readBody(alone, "<city><name>T0</name><spectrum><file>lamp.xml</file></spectrum></city>"));
    ASSERT_EQ(alone.cities.size(), 1u);
    Configuration c;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(readBody(c, towns));
    // Nothing is printed, so no include was refused.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(c.cities.size(), 100u);
    const Function1D& expected = alone.cities[0].spectrum.function;
    for (const CityRecord& city : c.cities) {
        EXPECT_EQ(city.spectrum.name, "Lamp");
        // Each town gets the spectrum's name and an identical table.
        EXPECT_EQ(city.spectrum.function.values, expected.values);
        EXPECT_EQ(city.spectrum.function.xMin, expected.xMin);
        EXPECT_EQ(city.spectrum.function.xMax, expected.xMax);
    }
}

TEST(ReadConfiguration, PostChecks)
{
    // A reversed band is swapped, and a step wider than the band is cut to its width (1000 becomes
    // 400). A step of 0 or less becomes 1e-5, and an empty band gives a step of 0. A NaN minimum
    // is exchanged with the maximum. A base above the top is swapped with it, while equal
    // altitudes stay.
    runCases({
        {"<laMin><value>800</value></laMin><wavelength_max><value>400</value></wavelength_max>",
         [](const Configuration& c) {
             EXPECT_EQ(c.laMin, 400.0);
             EXPECT_EQ(c.laMax, 800.0);
             EXPECT_EQ(c.laStep, 5.0);
         }},
        {"<laMin><value>800</value></laMin><laMax><value>400</value></laMax>"
         "<laStep><value>1000</value></laStep>",
         [](const Configuration& c) { EXPECT_EQ(c.laStep, 400.0); }},
        {"<wavelength_step><value>0</value></wavelength_step>",
         [](const Configuration& c) { EXPECT_EQ(c.laStep, 1e-5); }},
        {"<laStep><value>-3</value></laStep>", [](const Configuration& c) { EXPECT_EQ(c.laStep, 1e-5); }},
        {"<laMin><value>550</value></laMin><laMax><value>550</value></laMax>",
         [](const Configuration& c) { EXPECT_EQ(c.laStep, 0.0); }},
        {"<laMin><value>nan</value></laMin>",
         [](const Configuration& c) {
             EXPECT_EQ(c.laMin, 750.0);
             EXPECT_TRUE(std::isnan(c.laMax));
         }},
        {"<cloud_base_altitude><value>6</value></cloud_base_altitude>",
         [](const Configuration& c) {
             EXPECT_EQ(c.cloudBaseAltitude, 5.0);
             EXPECT_EQ(c.cloudTopAltitude, 6.0);
         }},
        {"<cloud_top_altitude><value>3</value></cloud_top_altitude>",
         [](const Configuration& c) {
             EXPECT_EQ(c.cloudBaseAltitude, 3.0);
             EXPECT_EQ(c.cloudTopAltitude, 3.0);
         }},
    });
}

TEST(ReadConfiguration, PostChecksNoteExchangesAndKeepAStepThatIsNotFinite)
{
    // The two flags record each kind of swap separately. A NaN top is swapped with the base and an
    // infinite one is not. Infinite steps of either sign are kept, neither raised to 1e-5 nor cut
    // to the band.
    runCases({
        {"", [](const Configuration& c) {
             EXPECT_FALSE(c.bandExchanged);
             EXPECT_FALSE(c.layerExchanged);
         }},
        {"<laMin><value>800</value></laMin><laMax><value>400</value></laMax>",
         [](const Configuration& c) {
             EXPECT_TRUE(c.bandExchanged);
             EXPECT_FALSE(c.layerExchanged);
         }},
        {"<cloud_top_altitude><value>nan</value></cloud_top_altitude>",
         [](const Configuration& c) {
             EXPECT_TRUE(std::isnan(c.cloudBaseAltitude));
             EXPECT_EQ(c.cloudTopAltitude, 3.0);
             EXPECT_TRUE(c.layerExchanged);
             EXPECT_FALSE(c.bandExchanged);
         }},
        {"<cloud_top_altitude><value>inf</value></cloud_top_altitude>",
         [](const Configuration& c) {
             EXPECT_EQ(c.cloudTopAltitude, std::numeric_limits<double>::infinity());
             EXPECT_FALSE(c.layerExchanged);
         }},
        {"<laStep><value>inf</value></laStep>",
         [](const Configuration& c) {
             EXPECT_EQ(c.laStep, std::numeric_limits<double>::infinity());
         }},
        {"<laStep><value>-inf</value></laStep>",
         [](const Configuration& c) {
             EXPECT_EQ(c.laStep, -std::numeric_limits<double>::infinity());
         }},
    });
}

TEST(ReadConfiguration, DefaultCalculationName)
{
    LocalDateTime when;
    when.year = 2024;
    when.month = 3;
    when.day = 2;
    when.hour = 7;
    when.minute = 5;
    when.second = 9;
    // Each field is padded with zeros, so the all-zero default date still has the full width.
    EXPECT_EQ(calculationNameFor(when), "Calculation 2024-03-02 07:05:09");
    EXPECT_EQ(calculationNameFor(LocalDateTime()), "Calculation 0000-00-00 00:00:00");

    Configuration c;
    // When no name is given, or an empty one, the read fills in a name of this form.
    ASSERT_TRUE(readBody(c, ""));
    EXPECT_TRUE(std::regex_match(c.calculationName,
                                 std::regex(R"(Calculation \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << c.calculationName;
    ASSERT_TRUE(readBody(c, "<calculation_name></calculation_name>"));
    EXPECT_TRUE(c.calculationName.starts_with("Calculation "));
}

TEST_F(ConfigurationCurves, EveryKeySet)
{
    // The town document sets every city field, with a three-vertex polygon and a positive flux
    // with fluxID 1.
    test::writeText(scratch / "town.xml",
                    "<city><name>Trnava</name><shortName>TT</shortName><country>Slovakia</country>"
                    "<shortCountry>SK</shortCountry><population>65000</population>"
                    "<polygon><vertex><x>17.5</x><y>48.3</y></vertex>"
                    "<vertex><x>17.7</x><y>48.3</y></vertex><vertex><x>17.6</x><y>48.5</y></vertex>"
                    "</polygon><reflection>0.1</reflection><uplight>0.02</uplight>"
                    "<totalFlux>1e7</totalFlux><fluxID>1</fluxID>"
                    "<spectrum><name>LED</name><values>380 0.5\n780 1</values></spectrum></city>");
    // Whitespace between elements is passed over, and synonyms and odd case stand in for several
    // keys: Angstrom, H_altitude, cf, the wavelength_ keys, and longitude, latitude and altitude.
    const std::string document =
        "<configuration>\n"
        "  <project_name><value>Project</value></project_name>\n"
        "  <calculation_name>Run 1</calculation_name>\n"
        "  <taua500><value>0.3</value></taua500>\n"
        "  <Angstrom><value>1.1</value></Angstrom>\n"
        "  <scale_height><value>7.5</value></scale_height>\n"
        "  <gamma><value>0.5</value></gamma>\n"
        "  <H_altitude><value>2</value></H_altitude>\n"
        "  <cloud_top_altitude><value>4</value></cloud_top_altitude>\n"
        "  <cloud_volume_min><value>50</value></cloud_volume_min>\n"
        "  <cloud_volume_max><value>400</value></cloud_volume_max>\n"
        "  <cf><value>0.6</value></cf>\n"
        "  <cloud_density><value>2.5</value></cloud_density>\n"
        "  <cloud_random_seed><value>77</value></cloud_random_seed>\n"
        "  <visualize_cloud_field><value>true</value></visualize_cloud_field>\n"
        "  <radiative_characteristics><value>0</value></radiative_characteristics>\n"
        "  <radiative_pattern><value>0</value></radiative_pattern>\n"
        "  <wavelength_min><value>400</value></wavelength_min>\n"
        "  <wavelength_max><value>700</value></wavelength_max>\n"
        "  <wavelength_step><value>10</value></wavelength_step>\n"
        "  <sphere_samples><value>1000</value></sphere_samples>\n"
        "  <city_supersampling><value>2</value></city_supersampling>\n"
        "  <observer><longitude>17.1</longitude><latitude>48.2</latitude><altitude>0.15</altitude></observer>\n"
        "  <city><file>town.xml</file></city>\n"
        "  <photopic_function><values>500 1\n600 1</values></photopic_function>\n"
        "  <scotopic><values>450 0.5\n550 0.5</values></scotopic>\n"
        "  <asym_parameter><values>400 0.7\n700 0.7</values></asym_parameter>\n"
        "  <single_scattering_albedo><values>400 0.95\n700 0.95</values></single_scattering_albedo>\n"
        "  <cloud_reflectance><values>400 0.5\n700 0.5</values></cloud_reflectance>\n"
        "  <masking><values>0 5\n360 5</values></masking>\n"
        "</configuration>\n";
    Configuration c;
    ASSERT_TRUE(readConfiguration(c, parseOne(document)));
    // Designated initializers name each setting, so each value can be matched to its key in the
    // document.
    expectSettings(c, {.projectName = "Project",
                       .calculationName = "Run 1",
                       .taua500 = 0.3,
                       .angstrom = 1.1,
                       .scaleHeight = 7.5,
                       .gamma = 0.5,
                       .cloudBaseAltitude = 2.0,
                       .cloudTopAltitude = 4.0,
                       .cloudVolumeMin = 50.0,
                       .cloudVolumeMax = 400.0,
                       .cloudRandomSeed = 77,
                       .cloudFraction = 0.6,
                       .cloudDensity = 2.5,
                       .visualizeCloudField = true,
                       .radiativeCharacteristics = 0,
                       .radiativePattern = 0,
                       .laMin = 400.0,
                       .laMax = 700.0,
                       .laStep = 10.0,
                       .citySupersampling = 2.0,
                       .observerX = 17.1,
                       .observerY = 48.2,
                       .observerZ = 0.15,
                       .sphereSamples = 1000});

    EXPECT_NEAR(c.photopic.getValue(550.0), 1.0, 1e-9);
    // 450 nm lies below the new photopic keys at 500 and 600, so it reads 0.
    EXPECT_EQ(c.photopic.getValue(450.0), 0.0);
    EXPECT_NEAR(c.scotopic.getValue(500.0), 0.5, 1e-9);
    EXPECT_NEAR(c.asymParameter.getValue(550.0), 0.7, 1e-9);
    EXPECT_NEAR(c.singleScatteringAlbedo.getValue(550.0), 0.95, 1e-9);
    EXPECT_NEAR(c.cloudReflectance.getValue(550.0), 0.5, 1e-9);
    EXPECT_NEAR(c.masking.getValue(180.0), 5.0, 1e-9);

    ASSERT_EQ(c.cities.size(), 1u);
    const CityRecord& town = c.cities[0];
    EXPECT_EQ(town.name, "Trnava");
    EXPECT_EQ(town.shortName, "TT");
    EXPECT_EQ(town.country, "Slovakia");
    EXPECT_EQ(town.shortCountry, "SK");
    EXPECT_EQ(town.population, 65000u);
    ASSERT_EQ(town.polygon.points.size(), 3u);
    EXPECT_EQ(town.polygon.points[2][0], 17.6);
    EXPECT_EQ(town.polygon.points[2][1], 48.5);
    // Three vertices give three edges, so the last vertex joins the first.
    EXPECT_EQ(town.polygon.edges.size(), 3u);
    EXPECT_EQ(town.reflection, 0.1);
    EXPECT_EQ(town.uplight, 0.02);
    // A positive flux is kept as given, together with its fluxID of 1.
    EXPECT_EQ(town.totalFlux, 1e7);
    EXPECT_EQ(town.fluxId, 1);
    EXPECT_EQ(town.spectrum.name, "LED");
    EXPECT_EQ(town.spectrum.function.getValue(380.0), 0.5);
    EXPECT_EQ(town.sourceFiles, (std::vector<std::string>{"<config>", "town.xml"}));
}

}  // namespace
}  // namespace pelvor
