// The batched integration against the per-wavelength one: every value of the
// run and every log line, bit for bit, under one and under several threads.
#include "model/atmosphere.h"
#include "model/calculation.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "model/wavelength_batch.h"
#include "support/test_support.h"
#include "toolkit/markup.h"
#include "toolkit/sky_mesh.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <omp.h>

namespace pelvor {
namespace {

// What a temporary file of the C library is in this test program: a usable
// one; one in a full temporary folder, to which every write fails and from
// which nothing can be read back; or none at all (a read-only temporary folder).
enum class TemporaryFiles { usable, inFullFolder, missing };
TemporaryFiles temporaryFiles = TemporaryFiles::usable;

FILE* fullTemporaryFile()
{
    cookie_io_functions_t io {};
    io.read = [](void*, char*, std::size_t) -> ssize_t { return 0; };
    io.write = [](void*, const char*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    io.seek = [](void*, off64_t* offset, int) -> int {
        *offset = 0;
        return 0;
    };
    return fopencookie(nullptr, "w+", io);
}

// The steps of a run up to the main calculation, on one integration path,
// with the log written to a file and read back.
struct PathRun {
    std::unique_ptr<LightSourceSet> set = std::make_unique<LightSourceSet>();
    std::unique_ptr<Computation> computation = std::make_unique<Computation>();
    Status status = statusOk;
    std::string log;
    std::string console;

    PathRun(const std::string& settings, IntegrationPath path, int threads)
    {
        test::ScratchDir dir("integration-paths");
        test::WorkingDir working(dir.path());
        std::string text = "<configuration>" + settings + "</configuration>";
        Configuration configuration;
        EXPECT_TRUE(readConfiguration(configuration, parseNode(text, true)));
        FILE* logFile = std::fopen("run.log", "wt");
        EXPECT_NE(logFile, nullptr);
        const int previousThreads = omp_get_max_threads();
        omp_set_num_threads(threads);
        testing::internal::CaptureStdout();
        status = preprocessCities(configuration, *set, logFile);
        for (int kind : {dataSetAsymmetry, dataSetAlbedo, dataSetCloudReflectance, dataSetMasking})
            if (status == statusOk)
                status = readMandatoryFile(configuration, *set, logFile, kind);
        if (status == statusOk)
            status = setupCalculation(configuration, *set, *computation, logFile);
        const std::string setUp = status == statusOk ? "" : "set-up failed";
        EXPECT_EQ(setUp, "");
        // A small cloud field is quick to build and still covers every direction.
        computation->cloudParameters.fieldRadius = 30.0;
        if (status == statusOk)
            status = runCalculation(configuration, *set, *computation, logFile, path);
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
        omp_set_num_threads(previousThreads);
        std::fclose(logFile);
        log = test::readText(dir / "run.log");
    }
};

bool sameBits(const double* a, const double* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && sameBits(a.data(), b.data(), a.size());
}

// The log without its timing figures: the remaining time of a progress line
// and the duration of the integration.
std::string withoutTimings(const std::string& log)
{
    const std::string eta = "  <ETA: ";
    const std::string took = "Integration steps took ";
    std::string result;
    for (const std::string& line : test::linesOf(log)) {
        std::string kept = line;
        if (const std::size_t at = kept.find(eta); at != std::string::npos)
            kept.erase(at, kept.find('>', at) + 1 - at);
        if (const std::size_t at = kept.find(took); at != std::string::npos)
            kept.erase(at + took.size(), kept.find(' ', at + took.size()) - (at + took.size()));
        result += kept + "\n";
    }
    return result;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Two towns, one near to the south-west and one 33 km to the east (seen from
// the lowest levels nearly horizontally), broken clouds and an obstacle 30
// degrees high between azimuths 91 and 150.
const char* scene =
    "<observer><x>17.0</x><y>48.0</y></observer>"
    "<cloud_base_altitude><value>1.5</value></cloud_base_altitude>"
    "<cloud_top_altitude><value>2.5</value></cloud_top_altitude>"
    "<cloud_fraction><value>0.4</value></cloud_fraction>"
    "<cloud_random_seed><value>7</value></cloud_random_seed>"
    "<city_supersampling><value>0.05</value></city_supersampling>"
    "<masking><values>0 0\n90 0\n91 30\n150 30\n151 0\n360 0</values></masking>"
    "<city><name>Southwest</name><totalFlux>1500000</totalFlux><fluxID>1</fluxID>"
    "<reflection>0.15</reflection><uplight>0.05</uplight>"
    "<spectrum><values>350 1\n800 0.5</values></spectrum><polygon>"
    "<vertex><latitude>47.96</latitude><longitude>16.93</longitude></vertex>"
    "<vertex><latitude>47.97</latitude><longitude>16.96</longitude></vertex>"
    "<vertex><latitude>47.98</latitude><longitude>16.92</longitude></vertex></polygon></city>"
    "<city><name>East</name><totalFlux>800</totalFlux><reflection>0.1</reflection>"
    "<uplight>0.02</uplight><spectrum><values>400 1\n550 0.3\n700 1</values></spectrum><polygon>"
    "<vertex><latitude>48.00</latitude><longitude>17.44</longitude></vertex>"
    "<vertex><latitude>48.01</latitude><longitude>17.46</longitude></vertex>"
    "<vertex><latitude>48.02</latitude><longitude>17.45</longitude></vertex>"
    "<vertex><latitude>48.015</latitude><longitude>17.435</longitude></vertex></polygon></city>";

struct PathCase {
    const char* name;
    const char* label;
    const char* settings;
    Status status;           // of the run's last wavelength
    std::size_t failures;    // wavelengths whose lookup fails
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.label;
}

// A data set fails a wavelength where it is exactly -1111: on a plateau of
// that value. Energetic runs use the band 400..700 nm in 7 wavelengths.
const PathCase cases[] = {
    {"EnergeticGarstangOneWavelengthWithoutData",
     "energetic quantities, Garstang's emission, a wavelength without data",
     "<radiative_characteristics><value>0</value></radiative_characteristics>"
     "<radiative_pattern><value>1</value></radiative_pattern>"
     "<sphere_samples><value>150</value></sphere_samples>"
     "<laMin><value>400</value></laMin><laMax><value>700</value></laMax>"
     "<laStep><value>50</value></laStep>"
     "<asym_parameter><values>350 0.8\n530 0.8\n540 -1111\n560 -1111\n570 0.7\n800 0.7"
     "</values></asym_parameter>",
     statusOk, 1},
    {"EnergeticCosineLastWavelengthWithoutData",
     "energetic quantities, cosine emission, the last wavelength without data",
     "<radiative_characteristics><value>0</value></radiative_characteristics>"
     "<radiative_pattern><value>0</value></radiative_pattern>"
     "<sphere_samples><value>150</value></sphere_samples>"
     "<laMin><value>400</value></laMin><laMax><value>700</value></laMax>"
     "<laStep><value>50</value></laStep>"
     "<single_scattering_albedo><values>350 0.9\n650 0.9\n690 -1111\n720 -1111\n730 0.9"
     "\n800 0.9</values></single_scattering_albedo>",
     statusInvalid, 1},
    {"LuminanceCosine", "luminance, cosine emission",
     "<radiative_characteristics><value>1</value></radiative_characteristics>"
     "<radiative_pattern><value>0</value></radiative_pattern>"
     "<sphere_samples><value>150</value></sphere_samples>"
     "<laStep><value>60</value></laStep>",
     statusOk, 0},
    // 80 wavelengths do not fit in one batch of the 261 levels' tables.
    {"LuminanceGarstangTwoBatches",
     "luminance, Garstang's emission, 80 wavelengths, two without data",
     "<radiative_characteristics><value>1</value></radiative_characteristics>"
     "<radiative_pattern><value>1</value></radiative_pattern>"
     "<sphere_samples><value>24</value></sphere_samples>"
     "<laStep><value>5</value></laStep>"
     "<asym_parameter><values>350 0.7\n500 0.7\n501 -1111\n512 -1111\n513 0.7\n800 0.8"
     "</values></asym_parameter>",
     statusOk, 2},
};

class IntegrationPaths : public testing::TestWithParam<PathCase> {};

TEST_P(IntegrationPaths, BatchedPathGivesThePerWavelengthBitsAndLog)
{
    const PathCase& c = GetParam();
    {
        SCOPED_TRACE(c.label);
        const std::string settings = std::string(scene) + c.settings;
        const PathRun reference(settings, IntegrationPath::perWavelength, 1);
        ASSERT_EQ(reference.status, c.status);
        const Computation& expected = *reference.computation;
        ASSERT_GT(expected.zenithValue, 0.0);
        EXPECT_EQ(occurrences(reference.log, "failed when managing"), c.failures);
        EXPECT_NE(reference.log.find("is masked by an obstacle"), std::string::npos);
        EXPECT_GT(occurrences(reference.log, "Integrating dome sample ["), 0u);
        EXPECT_EQ(test::firstLineOffConsole(reference.log, reference.console), "");
        bool partlyCloudy = false;
        for (double opacity : expected.cloudOpacity)
            partlyCloudy = partlyCloudy || (opacity > 0.0 && opacity < 1.0);
        EXPECT_TRUE(partlyCloudy);

        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const PathRun batched(settings, IntegrationPath::batched, threads);
            const Computation& actual = *batched.computation;
            EXPECT_EQ(batched.status, reference.status);
            EXPECT_TRUE(sameBits(actual.radiance, expected.radiance));
            EXPECT_TRUE(sameBits(actual.cloudOpacity, expected.cloudOpacity));
            EXPECT_TRUE(sameBits(&actual.zenithValue, &expected.zenithValue, 1));
            EXPECT_TRUE(sameBits(&actual.horizontalValue, &expected.horizontalValue, 1));
            EXPECT_TRUE(sameBits(&actual.ratio, &expected.ratio, 1));
            for (int s = 0; s < 2; ++s)
                EXPECT_TRUE(sameBits(&batched.set->sources[s].normalization,
                                     &reference.set->sources[s].normalization, 1));
            // Both leave the tables of the last wavelength whose lookup succeeded.
            ASSERT_EQ(actual.transmittance.size(), expected.transmittance.size());
            for (std::size_t level = 0; level < expected.transmittance.size(); ++level) {
                EXPECT_TRUE(sameBits(actual.transmittance[level].values,
                                     expected.transmittance[level].values));
                EXPECT_TRUE(sameBits(actual.scatteringTable[level], expected.scatteringTable[level]));
            }
            EXPECT_EQ(withoutTimings(batched.log), withoutTimings(reference.log));
            // The lines that the batch held reach the console too, in the log's order.
            EXPECT_EQ(test::firstLineOffConsole(batched.log, batched.console), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegrationPaths, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<PathCase>& tested) {
                             return std::string(tested.param.name);
                         });

TEST(IntegrationPaths, BatchedProgressLinesShowThePerWavelengthShareInTheLogsOrder)
{
    const std::string settings = std::string(scene)
                                 + "<sphere_samples><value>24</value></sphere_samples>"
                                   "<laStep><value>60</value></laStep>";
    PathRun run(settings, IntegrationPath::batched, 4);
    ASSERT_EQ(run.status, statusOk);
    LightSourceSet& set = *run.set;
    Computation& computation = *run.computation;
    const SphericalSamplingMesh& mesh = *computation.mesh;
    const int n = static_cast<int>(mesh.samples.size());
    const double step = wavelengthStepNm(set.data, computation.nrWavels);
    ASSERT_EQ(set.count, 2);
    ASSERT_GE(computation.nrWavels, 5);

    // Wavelengths 1, 3 and 4 in one batch, as when the lookup at 2 fails; a
    // progress record every 5 of the 24 sky samples.
    const int wavelengths[] = {1, 3, 4};
    WavelengthBatch batch(5);
    batch.reset(3, set.count);
    for (int w : wavelengths) {
        ASSERT_EQ(getSpcValue(set, computation, w * step + set.data.wavelengthMin, nullptr),
                  statusOk);
        ASSERT_EQ(computeTransmittanceTables(computation), statusOk);
        batch.add(computation, {w, 0.1, 1.0}, {1.0, 2.0});
    }
    testing::internal::CaptureStdout();
    batch.integrate(set, computation, mesh, step, getTimeMs());
    testing::internal::GetCapturedStdout();

    const int records = batch.progressRecordCount();
    ASSERT_EQ(n, 24);
    ASSERT_EQ(records, 5);
    EXPECT_EQ(batch.progressSample(4), 20);
    // In the log's order: per wavelength, per light source, per record.
    double previous = 0.0;
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 2; ++c)
            for (int record = 0; record < records; ++record) {
                SCOPED_TRACE(testing::Message() << j << " " << c << " " << record);
                const int i = batch.progressSample(record);
                const WavelengthBatch::ProgressMoment moment = batch.progressMoment(record, j, c);
                // The share that the per-wavelength path shows for the pair.
                EXPECT_EQ(moment.doneFraction,
                          ((static_cast<double>(i) / n + c) / 2 + wavelengths[j])
                              / computation.nrWavels);
                EXPECT_GE(moment.elapsedSeconds, previous);
                previous = moment.elapsedSeconds;
            }
}

TEST(IntegrationPaths, BatchedPathKeepsItsLogAndItsWayWithoutTemporaryFiles)
{
    const std::string settings = std::string(scene)
                                 + "<sphere_samples><value>24</value></sphere_samples>"
                                   "<laStep><value>60</value></laStep>";
    const PathRun reference(settings, IntegrationPath::perWavelength, 1);
    ASSERT_EQ(reference.status, statusOk);
    for (TemporaryFiles files : {TemporaryFiles::inFullFolder, TemporaryFiles::missing}) {
        SCOPED_TRACE(files == TemporaryFiles::missing ? "no temporary file" : "full folder");
        temporaryFiles = files;
        const PathRun batched(settings, IntegrationPath::batched, 4);
        temporaryFiles = TemporaryFiles::usable;
        EXPECT_TRUE(sameBits(batched.computation->radiance, reference.computation->radiance));
        EXPECT_EQ(withoutTimings(batched.log), withoutTimings(reference.log));
        // Still the batched path: its live progress lines are on the console alone.
        EXPECT_GT(occurrences(batched.console, "Integrating dome sample ["),
                  occurrences(batched.log, "Integrating dome sample ["));
    }
}

}  // namespace
}  // namespace pelvor

// The C library's temporary files as this test program finds them (see
// temporaryFiles); usable unless a test says otherwise.
extern "C" FILE* tmpfile()
{
    switch (pelvor::temporaryFiles) {
    case pelvor::TemporaryFiles::inFullFolder:
        return pelvor::fullTemporaryFile();
    case pelvor::TemporaryFiles::missing:
        errno = EROFS;
        return nullptr;
    case pelvor::TemporaryFiles::usable:
        break;
    }
    using Open = FILE* (*)();
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "tmpfile"));
    return open();
}
