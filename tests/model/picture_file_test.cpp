#include "model/picture_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace pelvor {
namespace {

namespace fs = std::filesystem;

// A picture of noise from a fixed seed, which compresses badly.
cv::Mat noise(int rows, int columns)
{
    cv::Mat picture(rows, columns, CV_8UC3);
    cv::RNG generator(12345);
    generator.fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

TEST(WritePicture, WritesTheBytesOfTheImageLibrarysWriter)
{
    test::ScratchDir dir("picture-file");
    const cv::Mat picture = noise(300, 200);
    ASSERT_TRUE(cv::imwrite((dir / "library.png").string(), picture));
    test::writeText(dir / "ours.png", "an old picture");
    EXPECT_TRUE(writePicture((dir / "ours.png").string(), picture));
    EXPECT_EQ(test::readText(dir / "ours.png"), test::readText(dir / "library.png"));
    EXPECT_EQ(test::namesIn(dir.path()), (std::set<std::string> {"library.png", "ours.png"}));
}

TEST(WritePicture, APictureThatCannotBeWrittenWholeLeavesTheOldOne)
{
    // Writes fail past the first 16 bytes: a small picture fails only when the
    // file is closed, a large one part-way.
    for (const int side : {2, 600}) {
        test::ScratchDir dir("picture-full");
        const fs::path name = dir / "output.png";
        test::writeText(name, "an old picture");
        {
            test::FileSizeLimit limit(16);
            EXPECT_FALSE(writePicture(name.string(), noise(side, side))) << side;
        }
        EXPECT_EQ(test::readText(name), "an old picture") << side;
        EXPECT_EQ(test::namesIn(dir.path()), std::set<std::string> {"output.png"}) << side;
    }
    test::ScratchDir dir("picture-nowhere");
    EXPECT_FALSE(writePicture((dir / "missing" / "output.png").string(), noise(2, 2)));
}

}  // namespace
}  // namespace pelvor
