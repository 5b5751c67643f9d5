#include "model/run_records.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelvor {
namespace {

void expectEmptyTable(const Function1D& table)
{
    EXPECT_EQ(table.count, 0u);
    EXPECT_TRUE(table.values.empty());
    EXPECT_EQ(table.xMin, 0.0);
    EXPECT_EQ(table.xMax, 1.0);
}

TEST(LightSourceSet, StartsEmptyWithItsPresets)
{
    auto set = std::make_unique<LightSourceSet>();
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->data.cloudCover, 0.15);
    EXPECT_EQ(set->data.observerLongitude, 0.0);
    EXPECT_EQ(set->data.observerLatitude, 0.0);
    expectEmptyTable(set->data.asymmetry);
    expectEmptyTable(set->data.albedo);
    expectEmptyTable(set->data.cloudReflectance);
    expectEmptyTable(set->data.masking);
    ASSERT_EQ(set->sourceNames.size(), 100u);
    ASSERT_EQ(set->sources.size(), 100u);
    for (std::size_t i = 0; i < set->sources.size(); ++i) {
        const LightSource& source = set->sources[i];
        EXPECT_TRUE(set->sourceNames[i].empty());
        EXPECT_TRUE(source.name.empty());
        EXPECT_TRUE(source.shortName.empty());
        EXPECT_TRUE(source.polygon.points.empty());
        EXPECT_TRUE(source.polygon.edges.empty());
        EXPECT_TRUE(source.pointSources.empty());
        expectEmptyTable(source.spectrum);
    }
}

}  // namespace
}  // namespace pelvor
