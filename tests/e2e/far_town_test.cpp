// Runs the engine on a village far from the observer and checks that the
// village keeps its enclosing circle all the way to the log, the result table
// and the preview picture.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace pelvor {
namespace {

namespace fs = std::filesystem;

// A village of about 1.08 km² some 120 km east-north-east of the observer.
constexpr const char* farVillageConfiguration =
    "<configuration>\n"
    "<project_name><value>Test</value></project_name>\n"
    "<calculation_name><value>Far village</value></calculation_name>\n"
    "<observer><longitude>17.0</longitude><latitude>48.0</latitude><altitude>0.2</altitude>"
    "</observer>\n"
    "<sphere_samples><value>6</value></sphere_samples>\n"
    "<laStep><value>150</value></laStep>\n"
    "<cloud_fraction><value>0</value></cloud_fraction>\n"
    "<cloud_random_seed><value>7</value></cloud_random_seed>\n"
    "<city_supersampling><value>0.2</value></city_supersampling>\n"
    "<city><name>Village</name><population>1000</population>"
    "<totalFlux>500000</totalFlux><fluxID>1</fluxID>"
    "<spectrum><values>350 1\n800 1</values></spectrum>"
    "<polygon>"
    "<vertex><latitude>48.4602</latitude><longitude>18.4664</longitude></vertex>"
    "<vertex><latitude>48.4642</latitude><longitude>18.4633</longitude></vertex>"
    "<vertex><latitude>48.4640</latitude><longitude>18.4535</longitude></vertex>"
    "<vertex><latitude>48.4600</latitude><longitude>18.4488</longitude></vertex>"
    "<vertex><latitude>48.4539</latitude><longitude>18.4545</longitude></vertex>"
    "<vertex><latitude>48.4542</latitude><longitude>18.4618</longitude></vertex>"
    "</polygon></city>\n"
    "</configuration>\n";

TEST(FarTown, AVillageFarFromTheObserverKeepsItsEnvelopeCircle)
{
    test::ScratchDir dir("engine-far-village");
    test::writeText(dir / "Pelvor_v6.cfg", farVillageConfiguration);
    const test::ProgramRun run = test::runProgram("Pelvor_v6", "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);

    // The circle through three of the vertices: centre (108.580, 51.150) km,
    // radius 0.6679 km, 120.025 km from the observer.
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find("Preprocessed city: 'Village':"), std::string::npos);
    EXPECT_NE(log.find("   Polygon area: 1.08 km^2"), std::string::npos);
    EXPECT_NE(log.find("   Envelope circle (relative to observer): center = [108.58 km, 51.15 km], "
                       "r = 0.67 km"),
              std::string::npos);
    EXPECT_NE(log.find("   Center-to-observer distance d = 120.02 km = 179.71 r"),
              std::string::npos);
    EXPECT_EQ(log.find("Failed to envelope the city by circle!"), std::string::npos);

    const std::string table = test::readText(dir / "Pelvor_v6.dat");
    EXPECT_NE(table.find("(with equivalent radius = 0.67 [km] and "), std::string::npos);

    // The preview: 1800 × 1800 pixels, one 8-bit grey channel.
    const std::string preview = test::readText(dir / "city polygon 01.png");
    ASSERT_GE(preview.size(), 26u);
    EXPECT_EQ(preview.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(preview.substr(16, 10), std::string("\0\0\x07\x08\0\0\x07\x08\x08\0", 10));
}

}  // namespace
}  // namespace pelvor
