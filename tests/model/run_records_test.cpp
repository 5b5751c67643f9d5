/*
 * Checks that newly constructed LightSourceSet and Computation records start in their default
 * state: empty tables and vectors, null pointers, and fixed preset cloud values. Each test builds
 * its record with make_unique and compares each field it checks against the expected default.
 * expectEmptyTable gives one shared definition of a Function1D that was never built.
 */
#include "model/run_records.h"

#include "model/cloud_field.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelvor {
namespace {

// A table that was never built has no keypoints and keeps the default domain of 0 to 1, which
// tells it apart from a table that a Builder has filled.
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
    // These are ASSERTs rather than EXPECTs because the loop below indexes sourceNames with the
    // bound of sources; if the sizes differed, it would read out of range.
    ASSERT_EQ(set->sourceNames.size(), 100u);
    ASSERT_EQ(set->sources.size(), 100u);
    // Each of the 100 slots must start blank: no names, no polygon, no point sources and an empty
    // spectrum.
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

TEST(Computation, StartsEmptyWithTheDriversCloudParameters)
{
    auto computation = std::make_unique<Computation>();
    EXPECT_TRUE(computation->altitudes.empty());
    EXPECT_TRUE(computation->molecularProfile.empty());
    EXPECT_TRUE(computation->aerosolProfile.empty());
    EXPECT_TRUE(computation->scatteringTable.empty());
    EXPECT_TRUE(computation->transmittance.empty());
    EXPECT_TRUE(computation->radiance.empty());
    EXPECT_TRUE(computation->cloudOpacity.empty());
    expectEmptyTable(computation->scotopic);
    expectEmptyTable(computation->photopic);
    expectEmptyTable(computation->airMass);
    // Both pointers start null, so any code that reads them must wait until a run has set them.
    EXPECT_EQ(computation->mesh, nullptr);
    EXPECT_EQ(computation->cloudField, nullptr);

    const CloudParameters& cloud = computation->cloudParameters;
    // This is the same 0.15 as the cloudCover preset that the LightSourceSet test checks.
    EXPECT_EQ(cloud.cover, 0.15);
    EXPECT_EQ(cloud.fieldRadius, 200.0);
    EXPECT_EQ(cloud.volumeMin, 90.0);
    EXPECT_EQ(cloud.volumeMax, 350.0);
    EXPECT_EQ(cloud.baseAltitude, 10.0);
    EXPECT_EQ(cloud.topAltitude, 20.0);
    EXPECT_EQ(cloud.seed, 0);
    EXPECT_EQ(cloud.density, 1.0);
}

}  // namespace
}  // namespace pelvor
