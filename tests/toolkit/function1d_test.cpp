/*
 * Tests Function1D, a table of evenly spaced samples between xMin and xMax that getValue reads by
 * linear interpolation, clamped at both ends. They also test its Builder, which gathers keypoints
 * keyed by x and, when it is destroyed, resamples them onto a grid in the target table unless it
 * is marked failed. Resampling, which is set up once from fixed keys, must produce the same bits
 * as a Builder. The helpers either build a table through a scoped Builder or set a table's fields
 * directly, and expectTable then checks the count, samples and ends together.
 */
#include "toolkit/function1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelvor {
namespace {

using Keypoints = std::vector<std::pair<double, double>>;

// The inner braces end the Builder's life, and so its build into `table`, before `table` is
// returned; returning from inside them would hand back the table unbuilt.
Function1D build(const Keypoints& keypoints)
{
    Function1D table;
    {
        Function1D::Builder builder(table);
        for (const auto& [x, y] : keypoints)
            builder.setKeypoint(x, y);
    }
    return table;
}

// A table over [0, 4] with the samples 1, 3, 5.
Function1D threeSamples()
{
    // resize(3) sets count, and the samples are then written over. range is set by hand to xMax -
    // xMin; the samples then lie 2 apart, at x = 0, 2 and 4.
    Function1D table;
    table.resize(3);
    table.values = {1.0, 3.0, 5.0};
    table.xMin = 0.0;
    table.xMax = 4.0;
    table.range = 4.0;
    return table;
}

// The samples, their count and the ends of `table`; an empty table evaluates to 0.
void expectTable(const Function1D& table, const std::vector<double>& values, double xMin, double xMax,
                 double range)
{
    EXPECT_EQ(table.count, values.size());
    EXPECT_EQ(table.values, values);
    EXPECT_EQ(table.xMin, xMin);
    EXPECT_EQ(table.xMax, xMax);
    EXPECT_EQ(table.range, range);
    if (values.empty()) {
        // Only an empty table is evaluated here: at the middle of its ends it must read 0 rather
        // than index a sample.
        EXPECT_EQ(table.getValue(0.5 * (xMin + xMax)), 0.0);
    }
}

TEST(Function1D, NewTableIsEmptyOverTheUnitInterval)
{
    // A default table holds no samples over ends 0 and 1, with a range of 1.
    expectTable(Function1D(), {}, 0.0, 1.0, 1.0);
}

TEST(Function1D, ResizeKeepsLeadingValuesAndPadsWithZeros)
{
    Function1D table = threeSamples();
    table.resize(5);
    expectTable(table, {1.0, 3.0, 5.0, 0.0, 0.0}, 0.0, 4.0, 4.0);

    table = threeSamples();
    table.resize(2);
    expectTable(table, {1.0, 3.0}, 0.0, 4.0, 4.0);

    table.resize(0);
    expectTable(table, {}, 0.0, 4.0, 4.0);
}

TEST(Function1D, ClearKeepsTheEnds)
{
    Function1D table = threeSamples();
    table.clear();
    expectTable(table, {}, 0.0, 4.0, 4.0);
}

TEST(Function1D, CopiesAreDeep)
{
    Function1D original = threeSamples();
    const Function1D copied(original);
    Function1D assigned;
    assigned = original;
    const Function1D moved(std::move(original));  // a move copies: the source keeps its table
    // Writing into the source after all three copies shows that none of them shares its samples.
    original.values[1] = -7.0;
    for (const Function1D* table : {&copied, static_cast<const Function1D*>(&assigned), &moved})
        expectTable(*table, {1.0, 3.0, 5.0}, 0.0, 4.0, 4.0);

    Function1D larger = build({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    // Assigning a 3-sample table over a 6-sample one leaves exactly 3 samples, with none left over
    // from the larger table.
    larger = copied;
    expectTable(larger, {1.0, 3.0, 5.0}, 0.0, 4.0, 4.0);
}

TEST(Function1D, GetValueInterpolatesAndClamps)
{
    const Function1D table = threeSamples();
    struct Case {
        double x;
        double expected;
    };
    // Samples at 0, 2 and 4 hold 1, 3 and 5. For example, x = 3.5 lies three quarters of the way
    // from 2 to 4, giving 3 + 0.75 · 2 = 4.5. Any x outside [0, 4], however far, reads the nearest
    // end sample.
    const Case cases[] = {
        {-1e300, 1.0}, {-1.0, 1.0}, {0.0, 1.0}, {1.0, 2.0}, {2.0, 3.0},
        {3.0, 4.0},    {3.5, 4.5},  {4.0, 5.0}, {4.5, 5.0}, {1e300, 5.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(table.getValue(c.x), c.expected) << "x = " << c.x;
    // NaN is not clamped and comes back NaN, while both infinities clamp to the end samples like
    // any other far x.
    EXPECT_TRUE(std::isnan(table.getValue(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(table.getValue(std::numeric_limits<double>::infinity()), 5.0);
    EXPECT_EQ(table.getValue(-std::numeric_limits<double>::infinity()), 1.0);
}

TEST(Function1D, GetValueJustBelowTheUpperEndStaysInsideTheTable)
{
    const Function1D table = threeSamples();
    // The largest double below 4.0 must still read a sample inside the table and come out at
    // almost exactly 5.
    const double x = std::nextafter(4.0, 0.0);
    EXPECT_NEAR(table.getValue(x), 5.0, 1e-12);
}

TEST(FunctionBuilder, KeysOfAnEmptyBuilderAreZero)
{
    Function1D table;
    Function1D::Builder builder(table);
    EXPECT_EQ(builder.firstKey(), 0.0);
    EXPECT_EQ(builder.lastKey(), 0.0);
    // Insertion order does not matter: firstKey is the smallest key and lastKey the largest.
    // Setting a key a second time replaces its y, so the map keeps 2 entries and key 7 holds 4.
    builder.setKeypoint(7.0, 1.0);
    builder.setKeypoint(-2.0, 1.0);
    builder.setKeypoint(7.0, 4.0);
    EXPECT_EQ(builder.firstKey(), -2.0);
    EXPECT_EQ(builder.lastKey(), 7.0);
    EXPECT_EQ(builder.keypoints.size(), 2u);
    EXPECT_EQ(builder.keypoints.at(7.0), 4.0);
}

TEST(FunctionBuilder, NoKeypointClearsTheTargetAndKeepsItsEnds)
{
    Function1D table = threeSamples();
    { Function1D::Builder builder(table); }
    expectTable(table, {}, 0.0, 4.0, 4.0);
}

TEST(FunctionBuilder, OneKeypointGivesAConstant)
{
    // One keypoint gives one sample with xMin = xMax = 5 and range 0. Every x, on either side of
    // 5, reads that sample.
    const Function1D table = build({{5.0, 2.0}});
    expectTable(table, {2.0}, 5.0, 5.0, 0.0);
    for (double x : {-1e9, 4.999, 5.0, 5.001, 1e9})
        EXPECT_EQ(table.getValue(x), 2.0) << "x = " << x;
}

TEST(FunctionBuilder, BuildsInItsVirtualDestructor)
{
    // The build happens in the Builder's virtual destructor; Function1D itself has no virtual
    // members.
    EXPECT_TRUE(std::has_virtual_destructor_v<Function1D::Builder>);
    EXPECT_FALSE(std::is_polymorphic_v<Function1D>);
}

TEST(FunctionBuilder, FailedBuilderLeavesTheTargetAlone)
{
    Function1D table = threeSamples();
    {
        Function1D::Builder builder(table);
        builder.setKeypoint(10.0, 1.0);
        builder.setKeypoint(20.0, 2.0);
        // Once failed is set, the destructor leaves the target untouched, even though keypoints
        // were set.
        builder.failed = true;
    }
    expectTable(table, {1.0, 3.0, 5.0}, 0.0, 4.0, 4.0);
}

TEST(FunctionBuilder, BuildsWhenTheScopeIsLeftEarly)
{
    Function1D table;
    // Leaving the lambda early still runs the Builder's destructor, so the one keypoint set before
    // the return becomes a one-sample table.
    auto fill = [&table](bool leaveEarly) {
        Function1D::Builder builder(table);
        builder.setKeypoint(1.0, 1.0);
        if (leaveEarly)
            return;
        builder.setKeypoint(2.0, 2.0);
    };
    fill(true);
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(table.getValue(0.0), 1.0);
}

// Sample counts and ends decided by the grid step: the smallest spacing of at
// least 1e-4 (as computed), the first key's distance from 0 included.
TEST(FunctionBuilder, SampleCountFollowsTheSmallestKeptSpacing)
{
    struct Case {
        const char* label;
        std::vector<double> keys;
        std::uint32_t samples;
    };
    // Two traces. For {0.5, 1.5}, the distance 0.5 from 0 is smaller than the spacing 1, so the
    // step is 0.5 and 1 / 0.5 + 1 = 3 samples. For {349.9999, 350, 355}, the first spacing is not
    // kept, so the step is 5 and 5.0001 / 5 + 1 rounds to 2. That is raised to the keypoint count,
    // 3.
    const Case cases[] = {
        {"first key's distance from 0 is the step", {0.5, 1.5}, 3},
        {"shifted away from 0", {10.5, 11.5}, 2},
        {"spacing 0 from 0 is not kept", {0.0, 1.0}, 2},
        {"range / step + 1 = 3.5 rounds to 4", {1.0, 2.0, 3.5}, 4},
        {"spacing just below 1e-4 is not kept", {349.9999, 350.0, 355.0}, 3},
        {"fine spacing hits the cap", {0.0, 0.001, 1000.0}, 10000},
        {"the smallest spacing sets the grid", {100.0, 101.0, 101.5, 150.0, 200.0}, 201},
        {"never fewer samples than keypoints", {1000.0, 1000.00005, 1000.00009}, 3},
        {"a spacing of exactly 1e-4 is kept", {-1e-4, 0.0, 90.0}, 10000},
        {"a first key of exactly 1e-4 is kept", {1e-4, 5.0}, 10000},
    };
    for (const Case& c : cases) {
        Keypoints keypoints;
        for (double key : c.keys)
            keypoints.emplace_back(key, 1.0);
        const Function1D table = build(keypoints);
        EXPECT_EQ(table.count, c.samples) << c.label;
        EXPECT_EQ(table.values.size(), c.samples) << c.label;
        EXPECT_EQ(table.xMin, c.keys.front()) << c.label;
        EXPECT_EQ(table.xMax, c.keys.back()) << c.label;
        EXPECT_EQ(table.range, c.keys.back() - c.keys.front()) << c.label;
    }
}

TEST(FunctionBuilder, ResamplesByLinearInterpolation)
{
    // The step is 0.5 (the distance of 0.5 from 0), so samples fall at 0.5, 1.0 and 1.5, and the
    // middle one is interpolated as 2.
    const Function1D table = build({{0.5, 1.0}, {1.5, 3.0}});
    EXPECT_EQ(table.values, (std::vector<double>{1.0, 2.0, 3.0}));

    // Neighbours exactly 1e-4 apart are still interpolated between.
    const Function1D narrow = build({{0.0, 0.0}, {1e-4, 1.0}});
    EXPECT_EQ(narrow.values, (std::vector<double>{0.0, 1.0}));

    // Here the spacing of 1 beats the distance of 10.5, so there are two samples, and 11 reads
    // halfway between them.
    const Function1D shifted = build({{10.5, 1.0}, {11.5, 3.0}});
    EXPECT_EQ(shifted.values, (std::vector<double>{1.0, 3.0}));
    EXPECT_DOUBLE_EQ(shifted.getValue(11.0), 2.0);

    // 0 to 1000 on a 0.001 grid capped at 10000 samples: the samples are
    // spaced 1000 / 9999 apart and follow the straight pieces.
    const Function1D capped = build({{0.0, 0.0}, {0.001, 1.0}, {1000.0, 2.0}});
    ASSERT_EQ(capped.count, 10000u);
    EXPECT_EQ(capped.values.front(), 0.0);
    EXPECT_EQ(capped.values.back(), 2.0);
    // The second sample lies past the key 0.001, so it comes from the piece running from (0.001,
    // 1) to (1000, 2).
    const double x1 = 1000.0 / 9999.0;
    EXPECT_DOUBLE_EQ(capped.values[1], 1.0 + (x1 - 0.001) / (1000.0 - 0.001));
}

TEST(FunctionBuilder, EvenKeypointsGiveSamplesAtTheKeypoints)
{
    Keypoints keypoints;
    for (int i = 0; i <= 90; ++i)
        keypoints.emplace_back(350.0 + 5.0 * i, 0.01 * i * i);
    // Keys run from 350 to 800, 5 apart, so 450 / 5 + 1 = 91 samples fall exactly on the keys.
    // 352.5 is halfway between the values 0 and 0.01.
    const Function1D table = build(keypoints);
    ASSERT_EQ(table.count, 91u);
    EXPECT_EQ(table.xMin, 350.0);
    EXPECT_EQ(table.xMax, 800.0);
    for (int i = 0; i <= 90; ++i)
        EXPECT_NEAR(table.values[i], 0.01 * i * i, 1e-9) << "sample " << i;
    EXPECT_NEAR(table.getValue(352.5), 0.005, 1e-12);
}

// Zero keypoints added just outside a curve's ends, as the configuration reader adds them.
TEST(FunctionBuilder, ZerosAddedAtTheEndsOfAVisibleBand)
{
    const Function1D table = build({{380.0 - 1e-4, 0.0}, {380.0, 0.1}, {780.0, 0.2}, {780.0 + 1e-4, 0.0}});
    // The count of 4 shows that the 1e-4 spacings near 380 and 780 are not kept as computed. The
    // keypoint count then sets the grid: samples lie 400.0002 / 3 apart, and the two inner ones
    // sit on the piece from 380 to 780.
    ASSERT_EQ(table.count, 4u);
    EXPECT_EQ(table.xMin, 380.0 - 1e-4);
    EXPECT_EQ(table.xMax, 780.0 + 1e-4);
    EXPECT_EQ(table.values[0], 0.0);
    EXPECT_NEAR(table.values[1], 0.1 + 0.1 * (400.0002 / 3.0 - 1e-4) / 400.0, 1e-9);
    EXPECT_NEAR(table.values[2], 0.1 + 0.1 * (2.0 * 400.0002 / 3.0 - 1e-4) / 400.0, 1e-9);
    EXPECT_EQ(table.values[3], 0.2);
    EXPECT_EQ(table.getValue(379.0), 0.0);
    EXPECT_EQ(table.getValue(781.0), 0.2);
}

TEST(FunctionBuilder, ZerosAddedAtTheEndsOfAnAngleRange)
{
    const Function1D table = build({{-1e-4, 0.0}, {0.0, 1.0}, {90.0, 2.0}, {90.0 + 1e-4, 0.0}});
    // Near 0 the 1e-4 spacings are kept, so the grid is fine enough to hit the cap. 45 lies midway
    // on the piece from 1 to 2.
    ASSERT_EQ(table.count, 10000u);
    EXPECT_EQ(table.values.front(), 0.0);
    EXPECT_EQ(table.values.back(), 0.0);
    EXPECT_NEAR(table.getValue(45.0), 1.5, 1e-3);
}

TEST(FunctionBuilder, ManyKeypointsAreCappedAt10000Samples)
{
    Keypoints keypoints;
    for (int i = 0; i < 20000; ++i)
        keypoints.emplace_back(0.5 * i, i % 2 == 0 ? 1.0 : 3.0);
    // Keys 0.5 apart over 9999.5 would need 20000 samples, the same as the keypoint count, yet the
    // cap of 10000 still wins. The end samples keep the end keypoints' values.
    const Function1D table = build(keypoints);
    EXPECT_EQ(table.count, 10000u);
    EXPECT_EQ(table.xMin, 0.0);
    EXPECT_EQ(table.xMax, 9999.5);
    EXPECT_EQ(table.values.front(), 1.0);
    EXPECT_EQ(table.values.back(), 3.0);
}

// Same bits in every field: compares the doubles' bytes.
void expectSameBits(const Function1D& actual, const Function1D& expected, const std::string& label)
{
    // Comparing bytes instead of values tells 0.0 from -0.0 and tells NaNs apart, which == would
    // not.
    ASSERT_EQ(actual.count, expected.count) << label;
    ASSERT_EQ(actual.values.size(), expected.values.size()) << label;
    EXPECT_EQ(std::memcmp(&actual.xMin, &expected.xMin, sizeof(double)), 0) << label;
    EXPECT_EQ(std::memcmp(&actual.xMax, &expected.xMax, sizeof(double)), 0) << label;
    EXPECT_EQ(std::memcmp(&actual.range, &expected.range, sizeof(double)), 0) << label;
    for (std::size_t i = 0; i < actual.values.size(); ++i)
        ASSERT_EQ(std::memcmp(&actual.values[i], &expected.values[i], sizeof(double)), 0)
            << label << " sample " << i;
}

// A Resampling of the keys applied to random y against a Builder given the same keypoints.
void expectResamplingMatchesBuilder(const std::vector<double>& keys, std::mt19937& engine,
                                    const std::string& label)
{
    std::uniform_real_distribution<double> value(-2.0, 5.0);
    // One Resampling is built from the keys and reused for three rounds of y. apply reads y in the
    // same order as the keys.
    const Function1D::Resampling resampling(keys);
    for (int round = 0; round < 3; ++round) {
        Keypoints keypoints;
        std::vector<double> y;
        for (double key : keys) {
            y.push_back(value(engine));
            keypoints.emplace_back(key, y.back());
        }
        // Both start from a filled table: no keypoint keeps its ends.
        Function1D fast = threeSamples();
        resampling.apply(y.data(), fast);
        Function1D plain = threeSamples();
        {
            Function1D::Builder builder(plain);
            for (const auto& [x, yAtX] : keypoints)
                builder.setKeypoint(x, yAtX);
        }
        expectSameBits(fast, plain, label);
    }
}

TEST(FunctionResampling, GivesTheBitsOfABuilder)
{
    std::mt19937 engine(20261217);
    // These are the sample-count cases again, plus no keys and one key, so every grid decision
    // there is checked on the Resampling as well.
    const std::vector<std::vector<double>> fixed = {
        {},
        {7.25},
        {0.5, 1.5},
        {10.5, 11.5},
        {0.0, 1.0},
        {1.0, 2.0, 3.5},
        {349.9999, 350.0, 355.0},
        {0.0, 0.001, 1000.0},
        {100.0, 101.0, 101.5, 150.0, 200.0},
        {1000.0, 1000.00005, 1000.00009},
        {-1e-4, 0.0, 90.0},
        {380.0 - 1e-4, 380.0, 780.0, 780.0 + 1e-4},
        {-3.0, -2.9999, -1.0, 0.25},
    };
    for (std::size_t c = 0; c < fixed.size(); ++c)
        expectResamplingMatchesBuilder(fixed[c], engine, "fixed case " + std::to_string(c));

    // Keys summed step by step, whose spacings differ in their last bits.
    std::vector<double> summed;
    // Summing the same step 800 times leaves spacings that differ in their last bits. Both paths
    // must therefore pick the same smallest spacing.
    double key = 0.0;
    for (int i = 0; i < 800; ++i) {
        summed.push_back(key);
        key += 0.001965952849555565;
    }
    expectResamplingMatchesBuilder(summed, engine, "summed steps");

    // Random keys, some closer together than the smallest kept spacing.
    std::uniform_int_distribution<int> count(2, 60);
    std::uniform_real_distribution<double> gap(0.0, 3.0);
    std::bernoulli_distribution tiny(0.1);
    // About one gap in ten is 3e-5, below the smallest kept spacing. A gap of 0 does not raise the
    // key, so that step is skipped to keep keys strictly increasing.
    for (int c = 0; c < 200; ++c) {
        std::vector<double> keys {gap(engine) - 1.5};
        const int n = count(engine);
        while (static_cast<int>(keys.size()) < n) {
            const double next = keys.back() + (tiny(engine) ? 3e-5 : gap(engine));
            if (next > keys.back())
                keys.push_back(next);
        }
        expectResamplingMatchesBuilder(keys, engine, "random case " + std::to_string(c));
    }
}

TEST(FunctionBuilder, RebuildReplacesTheWholeTable)
{
    // The second Builder replaces all four old samples and the old ends with the two new
    // keypoints.
    Function1D table = build({{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}});
    {
        Function1D::Builder builder(table);
        builder.setKeypoint(10.0, 5.0);
        builder.setKeypoint(20.0, 7.0);
    }
    expectTable(table, {5.0, 7.0}, 10.0, 20.0, 10.0);
}

}  // namespace
}  // namespace pelvor
