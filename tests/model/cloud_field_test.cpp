#include "model/cloud_field.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pelvor {
namespace {

// The run's default settings with the configuration's default layer (3 to 5 km).
CloudParameters defaultParameters(std::int32_t seed)
{
    return {0.15, 200.0, 90.0, 350.0, 3.0, 5.0, seed, 1.0};
}

// A small field: a disc of 30 km, smaller clouds, quick to generate.
CloudParameters smallParameters(double cover, std::int32_t seed)
{
    return {cover, 30.0, 10.0, 40.0, 3.0, 5.0, seed, 1.0};
}

// A mesh with the given sample directions (degrees), one triangle each.
SphericalSamplingMesh meshOf(std::initializer_list<MeshSample> samples)
{
    SphericalSamplingMesh mesh;
    for (const MeshSample& sample : samples) {
        mesh.triangles.push_back({0, 0, 0});
        mesh.samples.push_back(sample);
    }
    return mesh;
}

// A field of cover 0 over a disc of `radius` km: no clouds and no columns; a
// test adds clouds of its own, or builds the grid to offer them.
CloudField emptyField(double radius, double density = 1.0)
{
    CloudParameters parameters = smallParameters(0.0, 1);
    parameters.fieldRadius = radius;
    parameters.density = density;
    return CloudField(parameters);
}

double opacity(double sum) { return 1.0 - std::pow(0.995, sum); }

// Runs the OpenMP loops of its scope on `count` threads.
class ThreadCount {
public:
    explicit ThreadCount(int count) : previous_(omp_get_max_threads()) { omp_set_num_threads(count); }
    ~ThreadCount() { omp_set_num_threads(previous_); }

private:
    int previous_;
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Whether two fields hold the same bits: their clouds blob for blob, the cover
// and both sums of every column.
::testing::AssertionResult sameField(const CloudField& a, const CloudField& b)
{
    if (a.clouds.size() != b.clouds.size())
        return ::testing::AssertionFailure()
               << a.clouds.size() << " clouds against " << b.clouds.size();
    for (std::size_t i = 0; i < a.clouds.size(); ++i) {
        const Cloud& p = a.clouds[i];
        const Cloud& q = b.clouds[i];
        if (p.blobs.size() != q.blobs.size() ||
            (!p.blobs.empty() &&
             std::memcmp(p.blobs.data(), q.blobs.data(), p.blobs.size() * sizeof(Blob)) != 0) ||
            !sameBits(p.radius, q.radius) || !sameBits(p.centre.x(), q.centre.x()) ||
            !sameBits(p.centre.y(), q.centre.y()) || !sameBits(p.centre.z(), q.centre.z()))
            return ::testing::AssertionFailure() << "cloud " << i << " differs";
    }
    if (!sameBits(a.coverReached, b.coverReached) || a.stop != b.stop)
        return ::testing::AssertionFailure()
               << "cover " << a.coverReached << " against " << b.coverReached;
    if (a.columns.size() != b.columns.size())
        return ::testing::AssertionFailure() << "column counts differ";
    for (std::size_t i = 0; i < a.columns.size(); ++i)
        if (!sameBits(a.columns[i].opticalSum, b.columns[i].opticalSum) ||
            !sameBits(a.columns[i].pendingSum, b.columns[i].pendingSum))
            return ::testing::AssertionFailure()
                   << "column " << i << ": sums " << a.columns[i].opticalSum << ", "
                   << a.columns[i].pendingSum << " against " << b.columns[i].opticalSum << ", "
                   << b.columns[i].pendingSum;
    return ::testing::AssertionSuccess();
}

// Expected values in this file were worked out from the engine's raw 32-bit
// outputs by an independent implementation of the seed sequence and the draws.

TEST(CloudRandomTest, EngineIsSeededByOneToFiveAndTheSeed)
{
    std::mt19937 engine = makeCloudEngine(6);
    EXPECT_EQ(engine(), 1812561816u);
    EXPECT_EQ(engine(), 292246573u);
    EXPECT_EQ(engine(), 3767885379u);
}

TEST(CloudRandomTest, CanonicalDrawCombinesTwoOutputsLowWordFirst)
{
    std::mt19937 engine = makeCloudEngine(6);
    std::mt19937 copy = engine;
    const double a = copy();
    const double b = copy();
    EXPECT_EQ(canonicalDraw(engine), (a + b * 4294967296.0) / 18446744073709551616.0);
    EXPECT_EQ(canonicalDraw(engine), 0.3328172748157008);
    EXPECT_EQ(canonicalDraw(engine), 0.4789709053587494);
}

TEST(CloudRandomTest, DrawsFollowTheGoldenSequence)
{
    std::mt19937 engine = makeCloudEngine(6);
    EXPECT_EQ(uniformDraw(-3.0, 7.0, engine), -2.3195604220451322);
    EXPECT_EQ(uniformDraw(-3.0, 7.0, engine), 0.3281727481570078);

    // Polar method: only the first member of each pair, nothing kept for later.
    engine = makeCloudEngine(6);
    EXPECT_DOUBLE_EQ(normalDraw(5.0, 2.0, engine), 3.968294131535586);
    EXPECT_DOUBLE_EQ(normalDraw(5.0, 2.0, engine), 4.832411417971849);
    EXPECT_DOUBLE_EQ(normalDraw(5.0, 2.0, engine), 5.001227136052605);

    // Deviation 10 x 0.5 on [0, 1]: most draws are refused.
    engine = makeCloudEngine(6);
    EXPECT_DOUBLE_EQ(truncatedNormal(0.0, 0.5, 1.0, 10.0, engine), 0.0810285449296218);
    EXPECT_DOUBLE_EQ(truncatedNormal(0.0, 0.5, 1.0, 10.0, engine), 0.5030678401315127);
    EXPECT_DOUBLE_EQ(truncatedNormal(0.0, 0.5, 1.0, 10.0, engine), 0.40871247699577856);
}

TEST(CloudRandomTest, TruncatedNormalStaysInItsRangeAndRefusesAMeanOutside)
{
    std::mt19937 engine = makeCloudEngine(11);
    for (int i = 0; i < 2000; ++i) {
        const double value = truncatedNormal(1.0, 5.0, 20.0, 0.5, engine);
        ASSERT_GE(value, 1.0);
        ASSERT_LE(value, 20.0);
    }
    EXPECT_EQ(truncatedNormal(2.0, 2.0, 2.0, 0.5, engine), 2.0);
    EXPECT_THROW(truncatedNormal(1.0, 25.0, 20.0, 0.5, engine), std::invalid_argument);
    EXPECT_THROW(truncatedNormal(1.0, 5.0, 20.0, NAN, engine), std::invalid_argument);
}

TEST(BlobTest, AddRayAddsTheBlobTerm)
{
    const CloudRay up{Vector3(0.0, 0.0, 0.0), Vector3(0.0, 0.0, 1.0)};
    struct Case {
        const char* name;
        Blob blob;
        bool met;
        double term;
    };
    const Case cases[] = {
        {"through the centre", {0.0, 0.0, 5.0, 2.0, 0.5}, true, 16.0 * 0.0625},
        {"off axis", {1.0, 0.0, 5.0, 2.0, 1.0}, true, 9.0},
        {"tangent", {2.0, 0.0, 5.0, 2.0, 1.0}, true, 0.0},
        {"beside", {2.5, 0.0, 5.0, 2.0, 1.0}, false, 0.0},
        {"nearest point at the origin", {1.0, 0.0, 0.0, 2.0, 1.0}, true, 9.0},
        {"nearest point behind the origin, line inside", {0.0, 0.0, -0.5, 2.0, 1.0}, false, 0.0},
        {"wholly behind", {0.0, 0.0, -5.0, 2.0, 1.0}, false, 0.0},
    };
    for (const Case& c : cases) {
        double sum = 1.5;
        EXPECT_EQ(c.blob.addRay(up, sum), c.met) << c.name;
        EXPECT_DOUBLE_EQ(sum, 1.5 + c.term) << c.name;
    }
}

TEST(BlobTest, AddRayMeasuresAlongAnObliqueLine)
{
    // Line from (-10, 0, 0) along (0.6, 0, 0.8); its point at t = 10 is (-4, 0, 8).
    const CloudRay ray{Vector3(-10.0, 0.0, 0.0), Vector3(0.6, 0.0, 0.8)};
    const Blob blob{-4.0, 1.0, 8.0, 3.0, 2.0};  // 1 km beside that point
    double sum = 0.0;
    EXPECT_TRUE(blob.addRay(ray, sum));
    EXPECT_NEAR(sum, 64.0 * 16.0, 1e-9);
}

TEST(CloudParameterCheckTest, RefusesSettingsWithWhichGenerationCannotEnd)
{
    struct Case {
        const char* name;
        CloudParameters parameters;
        const char* named;  // text the message must hold; nullptr when accepted
    };
    const Case cases[] = {
        {"run defaults", {0.15, 200.0, 90.0, 350.0, 10.0, 20.0, 0, 1.0}, nullptr},
        {"configuration defaults", {0.15, 200.0, 90.0, 350.0, 3.0, 5.0, 0, 1.0}, nullptr},
        {"one volume large enough", {0.5, 200.0, 0.1, 0.36, 3.0, 5.0, 0, 1.0}, nullptr},
        {"volumes swapped", {0.5, 200.0, 350.0, 90.0, 3.0, 5.0, 0, 1.0}, nullptr},
        {"both volumes too small", {0.5, 200.0, 0.1, 0.35, 3.0, 5.0, 0, 1.0}, "cloud_volume_max"},
        {"negative smallest volume", {0.5, 200.0, -1.0, 90.0, 3.0, 5.0, 0, 1.0}, "cloud_volume_min"},
        {"negative largest volume", {0.5, 200.0, 90.0, -1.0, 3.0, 5.0, 0, 1.0}, "cloud_volume_max"},
        {"volume not a number", {0.5, 200.0, NAN, 90.0, 3.0, 5.0, 0, 1.0}, "cloud_volume_min"},
        {"layer without thickness", {0.5, 200.0, 90.0, 350.0, 4.0, 4.0, 0, 1.0}, "cloud_top_altitude"},
        {"layer upside down", {0.5, 200.0, 90.0, 350.0, 5.0, 3.0, 0, 1.0}, "cloud_base_altitude"},
        {"layer above the field", {0.5, 200.0, 90.0, 350.0, 300.0, 310.0, 0, 1.0}, "cloud_base_altitude"},
        {"cloud larger than the layer", {0.5, 10.0, 90.0, 1e4, 3.0, 5.0, 0, 1.0}, "cloud_volume_max"},
        // Nothing is generated for these covers, so nothing is refused.
        {"cover 0", {0.0, 200.0, -1.0, 0.1, 5.0, 3.0, 0, 1.0}, nullptr},
        {"overcast", {0.95, 200.0, -1.0, 0.1, 5.0, 3.0, 0, 1.0}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string message = findCloudParameterFault(c.parameters);
        if (c.named == nullptr)
            EXPECT_EQ(message, "") << c.name;
        else
            EXPECT_NE(message.find(c.named), std::string::npos) << c.name << ": " << message;
    }
}

TEST(CloudFieldTest, RefusedParametersOfferNoCloudAndKeepNoColumns)
{
    CloudParameters parameters = smallParameters(0.5, 3);
    parameters.topAltitude = parameters.baseAltitude;
    const CloudField field(parameters);
    EXPECT_TRUE(field.columns.empty());
    EXPECT_FALSE(field.columnTree.root);
    EXPECT_EQ(field.gridRadius, 30.0);
    EXPECT_TRUE(field.clouds.empty());
    EXPECT_EQ(field.coverReached, 0.0);
}

TEST(CloudFieldTest, CloudsTooSmallForTheCoverEndTheGeneration)
{
    // Clouds of 0.36 km3 hold a blob only at a density of 1.39 or more, once in
    // about 5800 draws: the cover of 0.15 would take hours.
    const CloudField field({0.15, 200.0, 0.36, 0.36, 3.0, 5.0, 1, 1.0});
    ASSERT_EQ(field.stop, CloudGenerationStop::idleClouds);
    EXPECT_LT(field.coverReached, 0.01);

    // The generation ends with exactly maxIdleCandidates clouds without a blob.
    const std::size_t count = field.clouds.size();
    ASSERT_GT(count, maxIdleCandidates);
    EXPECT_FALSE(field.clouds[count - maxIdleCandidates - 1].blobs.empty());
    for (std::size_t i = count - maxIdleCandidates; i < count; ++i)
        ASSERT_TRUE(field.clouds[i].blobs.empty()) << i;

    const std::string message = findCloudGenerationFault(field);
    EXPECT_NE(message.find("10000 clouds in a row added nothing to the cover"), std::string::npos)
        << message;
    EXPECT_NE(message.find("(cloud_volume_min 0.36, cloud_volume_max 0.36 km3) are too small for "
                           "the cover (cloud_fraction 0.15)"),
              std::string::npos)
        << message;

    const CloudField reached(smallParameters(0.3, 17));
    EXPECT_EQ(reached.stop, CloudGenerationStop::none);
    EXPECT_EQ(findCloudGenerationFault(reached), "");
}

TEST(CloudFieldTest, CoverOutOfReachWithinTheMemoryBoundEndsTheGeneration)
{
    // Discs of 10 km, a cover of 0.9 and small bounds on the clouds' memory.
    struct Case {
        const char* name;
        double volume;            // km3, both bounds
        double base, top;         // the layer, km
        std::size_t bound;        // bytes
        std::size_t stopsWithin;  // bytes that the clouds hold at most when it stops
    };
    const Case cases[] = {
        // A blob once in about 300 clouds: the cover takes 440,000 clouds (28 MB),
        // and the first runs of 4096 clouds foretell it.
        {"clouds of 0.37 km3", 0.37, 3.0, 5.0, std::size_t{8} << 20, std::size_t{4} << 20},
        // The cover takes 7,400 clouds (5.2 MB); fewer than 1024 clouds fill the
        // bound, so no run ends before the clouds hold all of it.
        {"clouds of 20 km3", 20.0, 7.0, 9.0, std::size_t{1} << 20, std::size_t{1} << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudParameters parameters = smallParameters(0.9, 1);
        parameters.fieldRadius = 10.0;
        parameters.volumeMin = parameters.volumeMax = c.volume;
        parameters.baseAltitude = c.base;
        parameters.topAltitude = c.top;
        const CloudField stopped(parameters, CloudGainPath::blobwise, c.bound);
        ASSERT_EQ(stopped.stop, CloudGenerationStop::slowCover);
        EXPECT_LT(stopped.coverReached, 0.85);

        // Before its last cloud the clouds held no more than the bound.
        std::size_t blobs = 0;
        for (const Cloud& cloud : stopped.clouds)
            blobs += cloud.blobs.size();
        const std::size_t count = stopped.clouds.size();
        EXPECT_LE(cloudMemoryBytes(count - 1, blobs - stopped.clouds.back().blobs.size()),
                  c.stopsWithin);
    }

    CloudParameters small = smallParameters(0.9, 1);
    small.fieldRadius = 10.0;
    small.volumeMin = small.volumeMax = 0.37;
    const CloudField stopped(small, CloudGainPath::blobwise, std::size_t{8} << 20);
    const std::string message = findCloudGenerationFault(stopped);
    EXPECT_NE(message.find("Cloud generation stopped: " + std::to_string(stopped.clouds.size())
                           + " clouds"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("too slowly to reach it within 8.0 MiB of clouds: the clouds "
                           "(cloud_volume_min 0.37, cloud_volume_max 0.37 km3, from "
                           "cloud_base_altitude 3 to cloud_top_altitude 5 km) are too small, or "
                           "lie too high, for the cover (cloud_fraction 0.9)."),
              std::string::npos)
        << message;

    // Clouds of 0.45 km3 reach the cover with 16,000 clouds (1.1 MB), inside
    // the bound: they keep their clouds.
    CloudParameters larger = small;
    larger.volumeMin = larger.volumeMax = 0.45;
    const CloudField reached(larger, CloudGainPath::blobwise, std::size_t{8} << 20);
    const CloudField unbounded(larger);
    EXPECT_EQ(reached.stop, CloudGenerationStop::none);
    EXPECT_NEAR(reached.coverReached, 0.9, 0.01);
    EXPECT_TRUE(sameField(reached, unbounded));
}

TEST(CloudTest, FirstCloudOfASeedIsDrawnDrawForDraw)
{
    const CloudParameters parameters = defaultParameters(6);

    // Volume and shape factors (the first shape draw lies outside [1, 20]).
    std::mt19937 replay = makeCloudEngine(6);
    EXPECT_DOUBLE_EQ(uniformDraw(90.0, 350.0, replay), 107.69142902682657);
    EXPECT_LT(normalDraw(5.0, 2.0, replay), 1.0);
    EXPECT_DOUBLE_EQ(truncatedNormal(1.0, 5.0, 20.0, 0.5, replay), 7.612605856928109);
    EXPECT_DOUBLE_EQ(normalDraw(5.0, 2.0, replay), 4.268472960367699);

    // The cloud is too tall for the 2 km layer and is flattened; its first
    // position lies outside the field's ball and is drawn again.
    std::mt19937 engine = makeCloudEngine(6);
    Cloud cloud;
    cloud.generate(parameters, engine);
    ASSERT_EQ(cloud.blobs.size(), 87u);
    const Blob& first = cloud.blobs.front();
    EXPECT_DOUBLE_EQ(first.x, -107.10866538333276);
    EXPECT_DOUBLE_EQ(first.y, -69.569910020918);
    EXPECT_DOUBLE_EQ(first.z, 3.383354712049917);
    EXPECT_DOUBLE_EQ(first.r, 2.5354509722108878);
    EXPECT_DOUBLE_EQ(first.w, 0.8033838121695902);
    const Blob& last = cloud.blobs.back();
    EXPECT_DOUBLE_EQ(last.x, -108.52656208398308);
    EXPECT_DOUBLE_EQ(last.y, -69.04948674296958);
    EXPECT_DOUBLE_EQ(last.z, 3.1984938138852654);
    EXPECT_DOUBLE_EQ(last.r, 1.8713482323406259);
    EXPECT_DOUBLE_EQ(cloud.centre.x(), -107.17984644352633);
    EXPECT_DOUBLE_EQ(cloud.centre.y(), -67.77515150019038);
    EXPECT_DOUBLE_EQ(cloud.centre.z(), 2.98294053712151);
    EXPECT_DOUBLE_EQ(cloud.radius, 10.056044258383217);
    EXPECT_EQ(cloud.weight, 1.0);
}

TEST(CloudTest, BlobsLieInTheBoundingSphereAndTheLayer)
{
    const CloudParameters parameters = defaultParameters(21);
    std::mt19937 engine = makeCloudEngine(parameters.seed);
    for (int i = 0; i < 50; ++i) {
        Cloud cloud;
        cloud.generate(parameters, engine);
        for (const Blob& blob : cloud.blobs) {
            const double d = length(Vector3(blob.x, blob.y, blob.z) - cloud.centre);
            ASSERT_LE(d + blob.r, cloud.radius + 1e-9);
            ASSERT_GE(blob.w, 0.2);
            ASSERT_LE(blob.w, 1.4);
        }
        const Vector3& c = cloud.centre;
        ASSERT_LE(c.x() * c.x() + c.y() * c.y(), 205.0 * 205.0);
        ASSERT_GT(c.z(), parameters.baseAltitude - 3.5);  // the Earth's curvature lowers far clouds
        ASSERT_LT(c.z(), parameters.topAltitude);
    }
}

TEST(CloudFieldTest, CoverZeroKeepsTheGridRadiusAndTheGridHoldsTheDisc)
{
    CloudParameters parameters = defaultParameters(1);
    parameters.cover = 0.0;
    CloudField field(parameters);
    // No cloud is offered, so no column is kept: each would stay clear.
    EXPECT_TRUE(field.columns.empty());
    EXPECT_FALSE(field.columnTree.root);
    EXPECT_EQ(field.gridRadius, 200.0);
    EXPECT_TRUE(field.clouds.empty());
    EXPECT_EQ(field.coverReached, 0.0);

    field.buildGrid(200.0);
    EXPECT_EQ(field.columns.size(), 783764u);
    EXPECT_EQ(field.gridRadius, 200.0);
    for (const CloudColumn& column : field.columns) {
        ASSERT_LE(column.ray.origin.x() * column.ray.origin.x()
                      + column.ray.origin.y() * column.ray.origin.y(),
                  40000.0);
        ASSERT_EQ(column.ray.origin.z(), -100.0);
        ASSERT_EQ(column.ray.direction, Vector3(0.0, 0.0, 1.0));
        ASSERT_EQ(column.opticalSum, 0.0);
        ASSERT_EQ(column.pendingSum, 0.0);
    }
    // Grid order: x ascending outside, y ascending inside; no column at x = -200
    // (no grid value is 0), so the first lies in the second row of values.
    for (std::size_t i = 1; i < field.columns.size(); ++i) {
        const Vector3& a = field.columns[i - 1].ray.origin;
        const Vector3& b = field.columns[i].ray.origin;
        ASSERT_TRUE(a.x() < b.x() || (a.x() == b.x() && a.y() < b.y())) << i;
    }
    EXPECT_EQ(field.columns.front().ray.origin.x(), 400.0 * (1.0 / 999.0) - 200.0);
    const auto opacities = field.sampleOpacity(meshOf({{0.0, 0.0}, {80.0, 123.0}}));
    EXPECT_EQ(opacities, std::vector<double>({0.0, 0.0}));
}

TEST(CloudFieldTest, OvercastShortcuts)
{
    const SphericalSamplingMesh mesh = meshOf({{0.0, 0.0}, {10.0, 20.0}, {30.0, 40.0}, {50.0, 60.0},
                                               {70.0, 80.0}, {84.0, 359.0}});
    struct Case {
        double cover;
        double density;
        double first;  // first value of the near-overcast draw; 0 for full overcast
    };
    const Case cases[] = {{1.0, 1.0, 0.0}, {1.5, 0.7, 0.0}, {0.95, 1.0, 0.9068043957795486},
                          {0.97, 2.0, 1.8881652749354583}};
    for (const Case& c : cases) {
        CloudParameters parameters = defaultParameters(6);
        parameters.cover = c.cover;
        parameters.density = c.density;
        const CloudField field(parameters);
        EXPECT_TRUE(field.clouds.empty());
        EXPECT_TRUE(field.columns.empty());
        EXPECT_EQ(field.gridRadius, 0.0);
        EXPECT_EQ(field.coverReached, c.cover);
        const std::vector<double> values = field.sampleOpacity(mesh);
        ASSERT_EQ(values.size(), 6u);
        if (c.cover >= 1.0) {
            EXPECT_EQ(values, std::vector<double>(6, c.density));
            continue;
        }
        EXPECT_DOUBLE_EQ(values[0], c.first) << c.cover;
        for (const double value : values) {
            EXPECT_GE(value, (2.0 * c.cover - 1.0) * c.density);
            EXPECT_LE(value, c.density);
        }
        EXPECT_EQ(field.sampleOpacity(mesh), values);
    }
}

TEST(CloudFieldTest, SightLinesRunThroughTheObserverFromFarBehind)
{
    CloudField field = emptyField(30.0, 2.0);

    // The zenith line starts at (0, 0, -1e6): a blob whose centre lies just in
    // front of that point counts, one just behind it does not.
    Cloud deep;
    deep.blobs = {{0.0, 0.0, -1e6 + 0.5, 1.0, 1.0}, {0.0, 0.0, -1e6 - 0.5, 1.0, 1.0}};
    deep.centre = Vector3(0.0, 0.0, -1e6);
    deep.radius = 1.5;
    field.clouds.push_back(deep);
    std::vector<double> values = field.sampleOpacity(meshOf({{0.0, 0.0}}));
    EXPECT_DOUBLE_EQ(values[0], opacity(1.0) * 2.0);

    // Towards the east at 60 degrees from the zenith, a blob on the line ahead
    // and one on the line behind the observer both count; a cloud whose bounding
    // sphere misses the line adds nothing even if its blobs would be met.
    field.clouds.clear();
    const Vector3 e(std::sin(M_PI / 3.0), 0.0, std::cos(M_PI / 3.0));
    const Vector3 ahead = e * 8.0;
    const Vector3 behind = e * -6.0;
    Cloud both;
    both.blobs = {{ahead.x(), ahead.y(), ahead.z(), 2.0, 1.0},
                  {behind.x(), behind.y() + 1.0, behind.z(), 2.0, 0.5}};
    both.centre = Vector3(0.0, 0.0, 0.0);
    both.radius = 20.0;
    Cloud hidden;
    hidden.blobs = {{ahead.x(), ahead.y(), ahead.z(), 2.0, 1.0}};
    hidden.centre = Vector3(0.0, 50.0, 0.0);
    hidden.radius = 1.0;
    field.clouds = {both, hidden};
    values = field.sampleOpacity(meshOf({{60.0, 90.0}, {0.0, 0.0}}));
    EXPECT_NEAR(values[0], opacity(16.0 + 9.0 * 0.0625) * 2.0, 1e-12);
    EXPECT_EQ(values[1], 0.0);
}

TEST(CloudFieldTest, OfferedCandidatesKeepTheCoverBookkeeping)
{
    CloudField field = emptyField(4.0);
    field.buildGrid(4.0);
    ASSERT_FALSE(field.columns.empty());

    // A cloud without blobs changes nothing and is accepted.
    EXPECT_TRUE(field.tryAddCloud(Cloud()));
    EXPECT_EQ(field.clouds.size(), 1u);
    EXPECT_EQ(field.coverReached, 0.0);

    // A small target: a dense cloud over the middle overshoots and is rejected
    // without leaving anything in the columns.
    Cloud dense;
    dense.blobs = {{0.0, 0.0, 4.0, 3.0, 1.0}};
    dense.centre = Vector3(0.0, 0.0, 4.0);
    dense.radius = 3.0;
    field.parameters.cover = 0.001;
    EXPECT_FALSE(field.tryAddCloud(Cloud(dense)));
    EXPECT_EQ(field.clouds.size(), 1u);
    EXPECT_EQ(field.coverReached, 0.0);
    for (const CloudColumn& column : field.columns)
        ASSERT_EQ(column.opticalSum, 0.0);

    // A larger target takes it; the columns within the blob get its term.
    field.parameters.cover = 0.5;
    EXPECT_TRUE(field.tryAddCloud(Cloud(dense)));
    ASSERT_EQ(field.clouds.size(), 2u);
    double coverSum = 0.0;
    for (const CloudColumn& column : field.columns) {
        const double x = column.ray.origin.x();
        const double y = column.ray.origin.y();
        const double q = x * x + y * y;
        const double expected = q <= 9.0 ? (9.0 - q) * (9.0 - q) : 0.0;
        ASSERT_NEAR(column.opticalSum, expected, 1e-12);
        ASSERT_EQ(column.pendingSum, 0.0);
        coverSum += opacity(column.opticalSum);
    }
    EXPECT_GT(field.coverReached, 0.0);
    EXPECT_NEAR(field.coverReached, coverSum / static_cast<double>(field.columns.size()), 1e-12);
}

TEST(CloudFieldTest, WithoutColumnsEveryCandidateIsRejected)
{
    CloudField field = emptyField(0.0);
    EXPECT_TRUE(field.columns.empty());
    EXPECT_FALSE(field.tryAddCloud(Cloud()));
    EXPECT_TRUE(field.clouds.empty());
}

TEST(CloudFieldTest, GenerationReachesTheTargetAndRepeatsForTheSameSeed)
{
    const CloudParameters parameters = smallParameters(0.3, 17);
    std::unique_ptr<CloudField> serial;
    {
        const ThreadCount one(1);
        serial = std::make_unique<CloudField>(parameters);
    }
    const ThreadCount four(4);
    const CloudField parallel(parameters);

    EXPECT_GT(serial->clouds.size(), 3u);
    EXPECT_NEAR(serial->coverReached, 0.3, 0.03);
    double coverSum = 0.0;
    for (const CloudColumn& column : serial->columns)
        coverSum += opacity(column.opticalSum);
    EXPECT_NEAR(serial->coverReached, coverSum / static_cast<double>(serial->columns.size()), 1e-9);

    // The same clouds, draw for draw, whatever the number of threads.
    EXPECT_EQ(parallel.coverReached, serial->coverReached);
    ASSERT_EQ(parallel.clouds.size(), serial->clouds.size());
    for (std::size_t i = 0; i < serial->clouds.size(); ++i) {
        const Cloud& a = serial->clouds[i];
        const Cloud& b = parallel.clouds[i];
        ASSERT_EQ(a.blobs.size(), b.blobs.size());
        EXPECT_EQ(a.centre, b.centre);
        EXPECT_EQ(a.radius, b.radius);
        for (std::size_t j = 0; j < a.blobs.size(); ++j) {
            ASSERT_EQ(a.blobs[j].x, b.blobs[j].x);
            ASSERT_EQ(a.blobs[j].r, b.blobs[j].r);
        }
    }
    SphericalSamplingMesh mesh;
    mesh.build(6, 85.0);
    const std::vector<double> opacities = serial->sampleOpacity(mesh);
    ASSERT_EQ(opacities.size(), 216u);
    EXPECT_GT(*std::max_element(opacities.begin(), opacities.end()), 0.0);
    EXPECT_EQ(parallel.sampleOpacity(mesh), opacities);
}

TEST(CloudGainPathTest, GenerationsAlongBothPathsHoldTheSameBits)
{
    struct Case {
        const char* name;
        CloudParameters parameters;
    };
    const Case cases[] = {
        {"the example run", {0.3, 200.0, 90.0, 350.0, 2.0, 3.5, 42, 1.0}},
        {"a small field", smallParameters(0.3, 17)},
        {"a high cover", smallParameters(0.7, 3)},
        {"clouds over the edge of the field", {0.4, 12.0, 10.0, 40.0, 3.0, 5.0, 5, 1.0}},
        {"a thin layer of flattened clouds", {0.5, 30.0, 10.0, 40.0, 3.0, 3.3, 9, 1.0}},
    };
    for (const Case& c : cases) {
        const CloudField blobwise(c.parameters, CloudGainPath::blobwise);
        const CloudField columnwise(c.parameters, CloudGainPath::columnwise);
        EXPECT_GT(blobwise.clouds.size(), 3u) << c.name;
        EXPECT_TRUE(sameField(blobwise, columnwise)) << c.name;
    }
}

TEST(CloudGainPathTest, OfferedCloudsLeaveTheSameSumsAlongBothPaths)
{
    CloudField blobwise = emptyField(4.0);
    CloudField columnwise = emptyField(4.0);
    blobwise.buildGrid(4.0);
    columnwise.buildGrid(4.0);
    blobwise.parameters.cover = 0.3;
    columnwise.parameters.cover = 0.3;

    auto cloudOf = [](std::vector<Blob> blobs, Vector3 centre, double radius) {
        Cloud cloud;
        cloud.blobs = std::move(blobs);
        cloud.centre = centre;
        cloud.radius = radius;
        return cloud;
    };
    // Two columns of one row: the distance of the second from the first is
    // exactly the radius of a cloud centred over the first.
    const Vector3 near = blobwise.columns[blobwise.columns.size() / 2].ray.origin;
    const Vector3 far = blobwise.columns[blobwise.columns.size() / 2 + 3].ray.origin;
    ASSERT_EQ(near.x(), far.x());
    const double reach = std::fabs(near.y() - far.y());
    const Vector3 spot = blobwise.columns[blobwise.columns.size() / 4].ray.origin;
    struct Case {
        const char* name;
        Cloud cloud;
    };
    const Case cases[] = {
        // Nearly overcast: rejected, its pending sums stay in the columns.
        {"a dense cloud over the whole disc",
         cloudOf({{0.0, 0.0, 4.0, 4.5, 1.4}}, {0.0, 0.0, 4.0}, 4.5)},
        {"a blob reaching beyond the cloud's radius",
         cloudOf({{0.1, 0.0, 4.0, 3.0, 1.0}}, {0.1, 0.0, 4.0}, 1.3)},
        {"overlapping blobs", cloudOf({{0.3, 0.1, 4.0, 2.0, 1.0}, {-0.2, 0.4, 4.5, 1.7, 0.6},
                                       {0.9, -0.5, 3.6, 1.1, 1.3}, {0.25, 0.15, 4.2, 0.9, 0.35}},
                                      {0.2, 0.0, 4.1}, 3.0)},
        {"a column at exactly the cloud's radius",
         cloudOf({{near.x(), near.y(), 4.0, 0.5, 1.0}, {far.x(), far.y(), 4.0, 0.3, 1.0}},
                 {near.x(), near.y(), 4.0}, reach)},
        {"a blob of negative radius",
         cloudOf({{-1.0, 1.0, 4.0, -1.5, 0.8}}, {-1.0, 1.0, 4.0}, 2.0)},
        {"a cloud below the columns' origins",
         cloudOf({{0.0, 0.0, -150.0, 2.0, 1.0}}, {0.0, 0.0, -150.0}, 2.0)},
        // The bounding sphere is tested first: a blob outside it counts nowhere.
        {"a blob above its bounding sphere",
         cloudOf({{0.5, 0.5, 4.0, 1.5, 1.0}}, {0.5, 0.5, -150.0}, 2.0)},
        {"a blob below the columns' origins in a cloud above them",
         cloudOf({{0.2, 0.2, -150.0, 1.0, 1.0}}, {0.2, 0.2, 4.0}, 1.5)},
        // Tiny blobs right over a column, and just beside one: the rounding of
        // the nearest point's height shows.
        {"tiny blobs at a column",
         cloudOf({{spot.x(), spot.y(), 2.7, 1e-7, 1.0},
                  {spot.x() + 3e-8, spot.y() - 2e-8, 3.3, 1e-7, 1.0}},
                 {spot.x(), spot.y(), 3.0}, 0.5)},
        // Along the columns a blob at infinity meets nothing, whatever its radius.
        {"a blob at infinity",
         cloudOf({{0.0, 0.5, 4.0, 1.0, 1.0}, {INFINITY, 0.0, 4.0, INFINITY, 1.0}},
                 {0.0, 0.5, 4.0}, 1.5)},
        {"a cloud over the edge of the grid",
         cloudOf({{4.5, 0.0, 4.0, 1.5, 1.0}, {3.8, 0.6, 4.1, 0.8, 0.5}}, {4.3, 0.2, 4.0}, 2.0)},
    };
    for (const Case& c : cases) {
        const bool fast = blobwise.tryAddCloud(Cloud(c.cloud), CloudGainPath::blobwise);
        const bool plain = columnwise.tryAddCloud(Cloud(c.cloud), CloudGainPath::columnwise);
        EXPECT_EQ(fast, plain) << c.name;
        ASSERT_TRUE(sameField(blobwise, columnwise)) << c.name;
    }
    EXPECT_EQ(blobwise.clouds.size(), 10u);
}

}  // namespace
}  // namespace pelvor
