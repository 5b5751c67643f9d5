#include "model/pictures.h"

#include "model/cloud_field.h"
#include "model/configuration.h"
#include "model/run_records.h"
#include "support/test_support.h"
#include "toolkit/report.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pelvor {
namespace {

namespace fs = std::filesystem;

struct PictureShape {
    const char* file;
    int rows;
    int columns;
    int channels;
};

const PictureShape allPictures[] = {
    {"output.png", 4096, 4096, 3},        {"cloud_field_1.png", 4096, 4096, 3},
    {"cloud_field_2.png", 4096, 4096, 3}, {"cloud_field_3.png", 1000, 2750, 3},
    {"cloud_field_4.png", 1000, 2750, 3}, {"cloud_field_5.png", 4096, 4096, 1},
};

// The records of a finished run over the 600 samples of a 10-ring sky, with
// the cloud layer from 3 to 5 km over a field of radius 200 km.
void fillRun(Computation& computation)
{
    auto mesh = std::make_shared<SphericalSamplingMesh>();
    mesh->build(10, 85.0);
    computation.mesh = mesh;
    for (std::size_t i = 0; i < mesh->triangles.size(); ++i) {
        computation.radiance.push_back(1e-3 / (1.0 + mesh->samples[i].zenith));
        computation.cloudOpacity.push_back(0.3);
    }
    computation.cloudParameters = CloudParameters {0.0, 200.0, 90.0, 350.0, 3.0, 5.0, 11, 1.0};
}

// A small heavy blob of radius 1 km and weight 3.5 centred on `point`: a line
// through its centre has the optical sum 3.5^4 = 150, an opacity of about 0.53.
Cloud blobCloudAt(const Vector3& point)
{
    Cloud cloud;
    cloud.blobs.push_back(Blob {point.x(), point.y(), point.z(), 1.0, 3.5});
    cloud.centre = point;
    cloud.radius = std::sqrt(3.0);
    return cloud;
}

// The pixel (x = column, y = row) in which a camera at `eye` looking at `target`
// sees `point`. The line of sight of column i and row index A (from the bottom)
// runs along 2.5 F - u L + (v / 2.75) U with u = i / 2749 - 0.5 and
// v = A / 999 - 0.5. Looking up, L is the unit vector (-F.y, F.x, 0) and U = F x L;
// looking down, L = (-F.y, F.x, 0) as it stands and U = (0, 0, 1).
cv::Point pixelSeeing(const Vector3& eye, const Vector3& target, const Vector3& point)
{
    const Vector3 f = (target - eye).normalized();
    Vector3 l(-f.y(), f.x(), 0.0);
    Vector3 u(0.0, 0.0, 1.0);
    if (f.z() >= 1e-8) {
        l = l.normalized();
        u = Vector3(f.y() * l.z() - f.z() * l.y(), f.z() * l.x() - f.x() * l.z(),
                    f.x() * l.y() - f.y() * l.x());
    }
    // point - eye = a F + b L + c U, by Cramer's rule.
    const Vector3 d = point - eye;
    const auto det = [](const Vector3& p, const Vector3& q, const Vector3& r) {
        return p.x() * (q.y() * r.z() - q.z() * r.y()) - q.x() * (p.y() * r.z() - p.z() * r.y())
             + r.x() * (p.y() * q.z() - p.z() * q.y());
    };
    const double whole = det(f, l, u);
    const double a = det(d, l, u) / whole;
    const double b = det(f, d, u) / whole;
    const double c = det(f, l, d) / whole;
    const double across = -2.5 * b / a;
    const double upward = 2.5 * 2.75 * c / a;
    return cv::Point(static_cast<int>(std::lround((across + 0.5) * 2749.0)),
                     999 - static_cast<int>(std::lround((upward + 0.5) * 999.0)));
}

std::set<std::string> picturesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

// Draws the pictures in a scratch folder and checks which files appear, their
// shapes, and the announcements in the log and on the console, in order.
// Returns the pictures in the order of drawing.
std::vector<cv::Mat> drawAndCheck(const Configuration& configuration,
                                  const Computation& computation, std::size_t expectedCount)
{
    test::ScratchDir folder("pictures");
    std::string console;
    {
        test::WorkingDir inside(folder.path());
        FILE* log = std::fopen("run.log", "w");
        EXPECT_NE(log, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(drawPictures(configuration, computation, log), statusOk);
        console = testing::internal::GetCapturedStdout();
        std::fclose(log);
    }

    std::string announcements;
    std::set<std::string> expectedNames;
    std::vector<cv::Mat> pictures;
    for (std::size_t i = 0; i < expectedCount; ++i) {
        const PictureShape& shape = allPictures[i];
        announcements += format("  [%s]... \n", shape.file);
        expectedNames.insert(shape.file);
        const cv::Mat picture = cv::imread((folder / shape.file).string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(picture.rows, shape.rows) << shape.file;
        EXPECT_EQ(picture.cols, shape.columns) << shape.file;
        EXPECT_EQ(picture.channels(), shape.channels) << shape.file;
        EXPECT_EQ(picture.depth(), CV_8U) << shape.file;
        pictures.push_back(picture);
    }
    EXPECT_EQ(picturesIn(folder.path()), expectedNames);
    EXPECT_EQ(test::readText(folder / "run.log"), announcements);

    // The console shows the same lines, with the progress bars of the camera views.
    std::string consoleAnnouncements;
    std::size_t lineStart = 0;
    for (std::size_t end = console.find('\n'); end != std::string::npos;
         lineStart = end + 1, end = console.find('\n', lineStart)) {
        const std::string line = console.substr(lineStart, end + 1 - lineStart);
        if (line.rfind("  [cloud", 0) == 0 || line.rfind("  [output", 0) == 0)
            consoleAnnouncements += line;
    }
    EXPECT_EQ(consoleAnnouncements, announcements);
    return pictures;
}

// The records of a finished run, with the cloud field asked for or not.
class DrawPictures : public testing::Test {
protected:
    DrawPictures() { fillRun(computation); }

    void askForCloudField(bool asked) { configuration.visualizeCloudField = asked; }
    CloudField& buildField(double cover)
    {
        computation.cloudParameters.cover = cover;
        computation.cloudField = std::make_unique<CloudField>(computation.cloudParameters);
        return *computation.cloudField;
    }

    Configuration configuration;
    Computation computation;
};

TEST_F(DrawPictures, DrawsOnlyTheSkyMapWhenTheCloudFieldIsNotAskedFor)
{
    askForCloudField(false);
    // An overcast field that claims a broken cover: only the setting keeps its pictures out.
    buildField(1.0).coverReached = 0.5;
    drawAndCheck(configuration, computation, 1);
}

TEST_F(DrawPictures, DrawsOnlyTheSkyMapWithoutACloudField)
{
    askForCloudField(true);
    drawAndCheck(configuration, computation, 1);
}

TEST_F(DrawPictures, DrawsTheOpacityMapAloneForAnOvercastField)
{
    askForCloudField(true);
    buildField(0.95);
    drawAndCheck(configuration, computation, 2);
}

TEST_F(DrawPictures, DrawsAllCloudPicturesWithTheCamerasAimedAtTheLayer)
{
    askForCloudField(true);
    CloudField& field = buildField(0.0);
    ASSERT_LT(field.coverReached, 0.95);
    // One cloud at each camera's aim: (R / 2, 0, top) and (0, 0, middle of the layer).
    field.clouds.push_back(blobCloudAt(Vector3(100.0, 0.0, 5.0)));
    field.clouds.push_back(blobCloudAt(Vector3(0.0, 0.0, 4.0)));

    const std::vector<cv::Mat> pictures = drawAndCheck(configuration, computation, 6);
    for (const int view : {3, 4}) {
        const cv::Mat& picture = pictures[static_cast<std::size_t>(view)];
        EXPECT_GT(picture.at<cv::Vec3b>(499, 1374)[0], 100) << view;
        EXPECT_GT(picture.at<cv::Vec3b>(500, 1375)[0], 100) << view;
        EXPECT_EQ(picture.at<cv::Vec3b>(0, 0)[0], 0) << view;
        EXPECT_EQ(picture.at<cv::Vec3b>(999, 2749)[0], 0) << view;
    }
}

TEST_F(DrawPictures, ShowsAnOffAxisCloudWhereEachCameraSeesItAndNoDotsOnTheFineMap)
{
    askForCloudField(true);
    CloudField& field = buildField(0.0);
    // A cloud round the observer: every sky line runs through its centre, so the
    // fine opacity map is one grey, broken only by sample dots if there were any.
    field.clouds.push_back(blobCloudAt(Vector3(0.0, 0.0, 0.0)));
    // A cloud off both cameras' axes, south-east of the observer in the layer.
    const Vector3 offAxis(60.0, -50.0, 4.5);
    field.clouds.push_back(blobCloudAt(offAxis));

    // The driver's cameras for R = 200 km and the layer from 3 to 5 km.
    const cv::Point seenFromWest =
        pixelSeeing(Vector3(-500.0, 0.0, -100.0), Vector3(100.0, 0.0, 5.0), offAxis);
    const cv::Point seenFromNorth =
        pixelSeeing(Vector3(0.0, 1200.0, 370.0), Vector3(0.0, 0.0, 4.0), offAxis);
    // Right of the middle from the west, left of it from the north, and a little
    // above the middle in both.
    EXPECT_EQ(seenFromWest, cv::Point(1978, 422));
    EXPECT_EQ(seenFromNorth, cv::Point(1045, 417));

    const std::vector<cv::Mat> pictures = drawAndCheck(configuration, computation, 6);
    const auto grey = [&pictures](int view, const cv::Point& pixel) {
        return pictures[static_cast<std::size_t>(view)].at<cv::Vec3b>(pixel)[0];
    };
    EXPECT_GT(grey(3, seenFromWest), 100);
    EXPECT_EQ(grey(3, seenFromNorth), 0);
    EXPECT_GT(grey(4, seenFromNorth), 100);
    EXPECT_EQ(grey(4, seenFromWest), 0);

    // Sky dome up to a zenith angle of about 80 degrees: no pixel differs.
    const cv::Mat& fine = pictures[2];
    const cv::Vec3b middle = fine.at<cv::Vec3b>(2048, 2048);
    EXPECT_GT(middle[0], 100);
    int differing = 0;
    for (int row = 248; row < 3848; ++row)
        for (int column = 248; column < 3848; ++column) {
            const int dx = column - 2048;
            const int dy = row - 2048;
            if (dx * dx + dy * dy <= 1800 * 1800 && fine.at<cv::Vec3b>(row, column) != middle)
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(DrawPictures, ReportsAPictureThatCannotBeWrittenAndDrawsTheNext)
{
    askForCloudField(true);
    buildField(0.95);
    test::ScratchDir folder("pictures-full");
    test::WorkingDir inside(folder.path());
    // A folder at the map's name, which the written map cannot take.
    fs::create_directory("output.png");
    FILE* log = std::fopen("run.log", "w");
    ASSERT_NE(log, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(drawPictures(configuration, computation, log), statusLogFileFailed);
    testing::internal::GetCapturedStdout();
    std::fclose(log);
    EXPECT_EQ(test::readText("run.log"), "  [output.png]... \n"
                                         "ERROR(-7): Cannot create the file 'output.png' \n"
                                         "  [cloud_field_1.png]... \n");
    EXPECT_TRUE(fs::is_directory("output.png"));
    EXPECT_NE(test::readText("cloud_field_1.png"), "");
    EXPECT_EQ(test::namesIn(folder.path()),
              (std::set<std::string> {"cloud_field_1.png", "output.png", "run.log"}));
}

TEST_F(DrawPictures, NeedsTheSkyMesh)
{
    computation.mesh.reset();
    EXPECT_THROW(drawPictures(configuration, computation, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace pelvor
