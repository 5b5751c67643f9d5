/*
 * Runs spectconv over legacy spectrum files and compares the XML written beside each. Lines with
 * "name" become name blocks, lines starting with "#" are copied as comments, lines starting with
 * two numbers become keypoints, and others are dropped; the interpolation block comes once, before
 * the first keypoint.
 */
#include "common/batch_driver.h"
#include "conversion_runs.h"

#include <gtest/gtest.h>

namespace pelvor::test {
namespace {

const std::string interpolation = "\n<interpolation>\nlinear\n</interpolation>\n\n";

std::string keypoint(const std::string& key, const std::string& value)
{
    return "<keypoint>\n<key>" + key + "</key> <value>" + value + "</value>\n</keypoint>\n\n";
}

TEST(Spectconv, WritesNameCommentsInterpolationOnceAndOneKeypointPerDataLine)
{
    // Values print with six significant digits: 0.00001 as 1e-05, 1234567 as 1.23457e+06.
    expectConversions("spectconv", {{
        "lamp.spc",
        "name HPS lamp\r\n"
        "# measured 2010\n"
        "# relative units\r\n"
        "400 0.1\n"
        "555.5 0.25\n"
        "700 1 extra\n"
        "0.00001 1234567",
        "\n<name>\nHPS lamp\n</name>\n\n"
        "# measured 2010\n"
        "# relative units\n"
            + interpolation + keypoint("400", "0.1") + keypoint("555.5", "0.25")
            + keypoint("700", "1") + keypoint("1e-05", "1.23457e+06"),
    }});
}

TEST(Spectconv, ClassifiesNamesCommentsAndDataLines)
{
    // The name is what follows the character after "name", so "# filename: x.spc" gives " x.spc"
    // and "spectrum name" an empty name.
    expectConversions("spectconv", {
        {"empty.spc", "", ""},
        {"no_data.spc", "# only a note\n\n", "# only a note\n"},
        {"names.spc", "spectrum name\n# filename: x.spc\nname:Sodium\n",
         "\n<name>\n\n</name>\n\n"
         "\n<name>\n x.spc\n</name>\n\n"
         "\n<name>\nSodium\n</name>\n\n"},
        {"data.spc", "400,0.5\n  500\n450 0.5 0.7\n# 1 2\n450 0.6\n",
         interpolation + keypoint("450", "0.5") + "# 1 2\n" + keypoint("450", "0.6")},
        // A line as long as a converter reads is taken whole.
        {"long.spc",
         "400 0.1\n# " + std::string(tools::maxConvertedLineLength - 6, 'x') + "name\n500 0.2\n",
         interpolation + keypoint("400", "0.1") + "\n<name>\n\n</name>\n\n"
             + keypoint("500", "0.2")},
    });
}

}  // namespace
}  // namespace pelvor::test
