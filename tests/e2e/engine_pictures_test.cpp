// Runs the engine program in scratch folders and checks which pictures a
// successful run draws, in which order, and their sizes.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pelvor {
namespace {

namespace fs = std::filesystem;

// The expected name and size of one picture that a run draws.
struct PictureShape {
    std::string file;
    int rows;
    int columns;
    int channels;
};

// Pictures in the order a run announces them; each case expects the first few of this list and no
// others.
const PictureShape drawOrder[] = {
    {"output.png", 4096, 4096, 3},        {"cloud_field_1.png", 4096, 4096, 3},
    {"cloud_field_2.png", 4096, 4096, 3}, {"cloud_field_3.png", 1000, 2750, 3},
    {"cloud_field_4.png", 1000, 2750, 3}, {"cloud_field_5.png", 4096, 4096, 1},
};

// Size and layout of a PNG file as its header states them.
struct PngHeader {
    bool valid = false;
    int rows = 0;
    int columns = 0;
    int channels = 0;  // from the colour type: grey 1, grey and alpha 2, colour 3, with alpha 4
    int bitDepth = 0;
};

// A valid header needs at least 26 bytes: the 8-byte PNG signature, the chunk length, "IHDR", the
// width at 16, the height at 20, the bit depth at 24 and the colour type at 25. Any other layout,
// or a colour type such as palette (3), returns valid false.
PngHeader readPngHeader(const fs::path& file)
{
    const std::string bytes = test::readText(file);
    PngHeader header;
    if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return header;
    // Reads four bytes as a big-endian integer. For example 00 00 10 00 gives 16 × 256 = 4096.
    const auto bigEndian = [&bytes](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    header.columns = bigEndian(16);
    header.rows = bigEndian(20);
    header.bitDepth = static_cast<unsigned char>(bytes[24]);
    switch (static_cast<unsigned char>(bytes[25])) {
    case 0: header.channels = 1; break;
    case 4: header.channels = 2; break;
    case 2: header.channels = 3; break;
    case 6: header.channels = 4; break;
    default: return header;
    }
    header.valid = true;
    return header;
}

// A quick run: no light sources, six sky samples, four wavelengths.
std::string darkSkyConfiguration(const std::string& cloudSettings)
{
    return "<configuration>\n"
           "<sphere_samples><value>6</value></sphere_samples>\n"
           "<laStep><value>150</value></laStep>\n"
           "<cloud_random_seed><value>7</value></cloud_random_seed>\n" +
           cloudSettings + "</configuration>\n";
}

// The log's picture announcements, in order.
std::vector<std::string> announcementsIn(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    // An announcement is a line that starts with two blanks and "[" and holds ".png]...". getline
    // strips only the newline, so a trailing blank stays and is compared.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  [", 0) == 0 && line.find(".png]...") != std::string::npos)
            lines.push_back(line);
    return lines;
}

TEST(EnginePictures, DrawsExactlyThePicturesThatTheCloudSettingsCallFor)
{
    struct Case {
        const char* what;
        std::string cloudSettings;
        std::size_t pictures;  // the first ones of the drawing order
    };
    // The first case leaves the cloud field out and expects only output.png. Overcast with
    // visualising on expects the first two pictures. Open sky with visualising on expects all six.
    const Case cases[] = {
        {"cloud field not asked for", "<cloud_fraction><value>0</value></cloud_fraction>\n", 1},
        {"overcast",
         "<cloud_fraction><value>1</value></cloud_fraction>\n"
         "<visualize_cloud_field><value>yes</value></visualize_cloud_field>\n",
         2},
        {"open sky below 0.95 cover",
         "<cloud_fraction><value>0</value></cloud_fraction>\n"
         "<visualize_cloud_field><value>on</value></visualize_cloud_field>\n",
         6},
    };
    for (const Case& c : cases) {
        // Each case runs in its own scratch folder, so pictures left by an earlier case cannot be
        // counted.
        test::ScratchDir dir("engine-pictures");
        test::writeText(dir / "Pelvor_v6.cfg", darkSkyConfiguration(c.cloudSettings));
        const test::ProgramRun run = test::runProgram("Pelvor_v6", "", dir.path());
        // ASSERT ends the whole test on a failed run, so the later cases do not run.
        ASSERT_EQ(run.exitStatus, 0) << c.what;

        std::set<std::string> expectedFiles;
        std::vector<std::string> expectedAnnouncements;
        for (std::size_t i = 0; i < c.pictures; ++i) {
            const PictureShape& shape = drawOrder[i];
            expectedFiles.insert(shape.file);
            // The whole log line must equal this text, including the trailing blank.
            expectedAnnouncements.push_back("  [" + shape.file + "]... ");
            const PngHeader picture = readPngHeader(dir / shape.file);
            EXPECT_TRUE(picture.valid) << c.what << " " << shape.file;
            EXPECT_EQ(picture.rows, shape.rows) << c.what << " " << shape.file;
            EXPECT_EQ(picture.columns, shape.columns) << c.what << " " << shape.file;
            EXPECT_EQ(picture.channels, shape.channels) << c.what << " " << shape.file;
            EXPECT_EQ(picture.bitDepth, 8) << c.what << " " << shape.file;
        }
        std::set<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() == ".png")
                files.insert(entry.path().filename().string());
        // The full set of .png files in the folder is compared, so an extra picture fails the case
        // as well as a missing one.
        EXPECT_EQ(files, expectedFiles) << c.what;
        // Comparing vectors checks the order of the announcements, not just which ones appear.
        EXPECT_EQ(announcementsIn(test::readText(dir / "Pelvor_v6.log")), expectedAnnouncements)
            << c.what;
    }
}

}  // namespace
}  // namespace pelvor
