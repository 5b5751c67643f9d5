/*
 * Tests readMandatoryFile, which copies one table of a Configuration into a LightSourceSet
 * depending on its integer kind. Two helpers load a Function1D and compare a copy with its source
 * field by field. Kinds 0, 1, 2 and 4 together copy all four tables silently, and the copies stay
 * unchanged when the configuration is later changed. An empty source replaces data already in the
 * set. Other kinds return -3, write the same error line to the console and the log, and copy
 * nothing.
 */
#include "model/data_sets.h"

#include "model/configuration.h"
#include "model/run_records.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelvor {
namespace {

// Derives count from the vector size and range as xMax - xMin, so 400..700 gives range 300 and the
// table stays consistent.
void fill(Function1D& table, double xMin, double xMax, std::vector<double> values)
{
    table.values = std::move(values);
    table.count = static_cast<std::uint32_t>(table.values.size());
    table.xMin = xMin;
    table.xMax = xMax;
    table.range = xMax - xMin;
}

// Compares with exact equality, since a copy must reproduce every field unchanged.
void expectSameTable(const Function1D& copy, const Function1D& original)
{
    EXPECT_EQ(copy.values, original.values);
    EXPECT_EQ(copy.count, original.count);
    EXPECT_EQ(copy.xMin, original.xMin);
    EXPECT_EQ(copy.xMax, original.xMax);
    EXPECT_EQ(copy.range, original.range);
}

TEST(ReadMandatoryFile, CopiesTheFourTablesIndependently)
{
    auto configuration = std::make_unique<Configuration>();
    fill(configuration->asymParameter, 400, 700, {0.7, 0.75, 0.8});
    fill(configuration->singleScatteringAlbedo, 350, 800, {0.95, 0.9});
    fill(configuration->cloudReflectance, 380, 780, {0.4, 0.45, 0.5, 0.55});
    fill(configuration->masking, 0, 360, {5, 10, 0, 2, 5});
    auto set = std::make_unique<LightSourceSet>();

    // Stdout is captured so the test can check that the accepted kinds print nothing.
    testing::internal::CaptureStdout();
    for (std::int32_t kind : {0, 1, 2, 4})
        EXPECT_EQ(readMandatoryFile(*configuration, *set, nullptr, kind), 0) << kind;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    expectSameTable(set->data.asymmetry, configuration->asymParameter);
    expectSameTable(set->data.albedo, configuration->singleScatteringAlbedo);
    expectSameTable(set->data.cloudReflectance, configuration->cloudReflectance);
    expectSameTable(set->data.masking, configuration->masking);

    // The copies own their values: changing the configuration leaves them alone.
    configuration->asymParameter.values[1] = -1.0;
    // Shrinking the source to one entry must leave the copy with all five values and a count of 5.
    configuration->masking.resize(1);
    configuration->cloudReflectance.xMin = 0.0;
    EXPECT_EQ(set->data.asymmetry.values[1], 0.75);
    EXPECT_EQ(set->data.masking.count, 5u);
    EXPECT_EQ(set->data.masking.values.size(), 5u);
    EXPECT_EQ(set->data.cloudReflectance.xMin, 380.0);
}

TEST(ReadMandatoryFile, CopiesAnEmptyTable)
{
    auto configuration = std::make_unique<Configuration>();
    configuration->singleScatteringAlbedo.clear();
    auto set = std::make_unique<LightSourceSet>();
    // The set is filled first so the test shows that the empty source replaces these two values
    // rather than being skipped.
    fill(set->data.albedo, 1, 2, {3, 4});
    EXPECT_EQ(readMandatoryFile(*configuration, *set, nullptr, 1), 0);
    EXPECT_EQ(set->data.albedo.count, 0u);
    EXPECT_EQ(set->data.albedo.getValue(500), 0.0);
}

TEST(ReadMandatoryFile, RefusesKindsThatNameNoDataSet)
{
    test::ScratchDir dir("data-sets");
    // Kinds 3 and 5 fall between the accepted kinds 0, 1, 2 and 4; 6 and -1 lie outside them.
    for (std::int32_t kind : {6, -1, 3, 5}) {
        auto configuration = std::make_unique<Configuration>();
        auto set = std::make_unique<LightSourceSet>();
        const auto path = dir / "Pelvor_v6.log";
        FILE* log = std::fopen(path.c_str(), "w");
        ASSERT_NE(log, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(readMandatoryFile(*configuration, *set, log, kind), -3);
        const std::string console = testing::internal::GetCapturedStdout();
        // The file is closed before it is read back, so the buffered message has reached it.
        std::fclose(log);
        const std::string expected =
            "ERROR(-3): The method readMandatoryFile() called with incorrect mandatory parameter "
            + std::to_string(kind) + " \n";
        EXPECT_EQ(console, expected);
        EXPECT_EQ(test::readText(path), expected);
        // Nothing is copied.
        EXPECT_EQ(set->data.asymmetry.count, 0u);
        EXPECT_EQ(set->data.masking.count, 0u);
    }
}

}  // namespace
}  // namespace pelvor
