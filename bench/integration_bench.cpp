// Measures the main calculation on a fixed scenario: the bundled example (or
// the run folder given as the first argument).
//
// 1. The whole example on both integration paths, each on freshly prepared
//    records: the wall time of the main calculation and of its integration,
//    their ratio, and the rate of point-source contributions per second.
// 2. A reduced example (fewer sky samples and wavelengths) on the batched path
//    at one thread and at all threads: the parallel efficiency time1 / (timeN x N).
#include "model/atmosphere.h"
#include "model/calculation.h"
#include "model/command_line.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "toolkit/markup.h"
#include "toolkit/report.h"
#include "toolkit/sky_mesh.h"
#include "toolkit/text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <omp.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace pelvor;

namespace {

// Sends standard output to /dev/null while it lives.
class QuietConsole {
public:
    QuietConsole()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietConsole()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

struct Measurement {
    bool ok = false;
    double seconds = 0.0;             // the main calculation
    double integrationSeconds = 0.0;  // its integration, as its log reports it
    double contributions = 0.0;       // samples x wavelengths x levels x point sources
    int samples = 0;
    int wavelengths = 0;
    int levels = 0;
    double pointSources = 0.0;
    int sources = 0;
};

// The duration that the log's "Integration steps took" line reports, s.
double reportedIntegrationSeconds(const std::string& log)
{
    const char* key = "Integration steps took ";
    const std::size_t at = log.rfind(key);
    return at == std::string::npos ? 0.0 : std::atof(log.c_str() + at + std::strlen(key));
}

// Prepares fresh records from the configuration and runs the main calculation.
Measurement measure(const Configuration& configuration, IntegrationPath path, const char* program)
{
    auto set = std::make_unique<LightSourceSet>();
    auto computation = std::make_unique<Computation>();
    Measurement m;
    FILE* log = std::fopen("Pelvor_v6.log", "wt");
    Status code = statusOk;
    {
        QuietConsole quiet;
        writeLogHeader(log, program, 0);
        code = preprocessCities(configuration, *set, log);
        for (int kind : {dataSetAsymmetry, dataSetAlbedo, dataSetCloudReflectance, dataSetMasking})
            if (code == statusOk)
                code = readMandatoryFile(configuration, *set, log, kind);
        if (code == statusOk)
            code = setupCalculation(configuration, *set, *computation, log);
        const double start = getTimeMs();
        if (code == statusOk)
            code = runCalculation(configuration, *set, *computation, log, path);
        m.seconds = (getTimeMs() - start) / 1000.0;
    }
    if (log != nullptr)
        std::fclose(log);
    if (code != statusOk) {
        std::fprintf(stderr, "the run failed with status %d\n", code);
        return m;
    }
    m.ok = true;
    std::string logText;
    readFile("Pelvor_v6.log", logText, SIZE_MAX);
    m.integrationSeconds = reportedIntegrationSeconds(logText);
    for (int i = 0; i < set->count; ++i)
        m.pointSources += static_cast<double>(set->sources[i].pointSources.size());
    m.sources = set->count;
    m.samples = static_cast<int>(computation->mesh->samples.size());
    m.wavelengths = computation->nrWavels;
    m.levels = computation->nrAltitudes;
    m.contributions = static_cast<double>(m.samples) * m.wavelengths * m.levels * m.pointSources;
    return m;
}

void printPath(const char* name, const Measurement& m)
{
    std::printf("%-15s %8.3f s main calculation, %8.3f s integration, %.3e contributions/s\n",
                name, m.seconds, m.integrationSeconds, m.contributions / m.integrationSeconds);
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path(PELVOR_EXAMPLE_DIR);
    const fs::path scratch = fs::temp_directory_path() / "pelvor-bench";
    fs::remove_all(scratch);
    fs::copy(source.parent_path(), scratch, fs::copy_options::recursive);
    fs::current_path(scratch / source.filename());

    Configuration configuration;
    Configuration reduced;
    for (Configuration* settings : {&configuration, &reduced}) {
        std::string text;
        readDocumentFile("Pelvor_v6.cfg", text);
        const Node document = parseNode(text, true);
        if (!readConfiguration(*settings, document)) {
            std::fprintf(stderr, "no configuration in %s\n", source.c_str());
            return 1;
        }
    }
    const int threads = omp_get_max_threads();

    // The whole scenario on both paths.
    const Measurement batched = measure(configuration, IntegrationPath::batched, argv[0]);
    const Measurement reference = measure(configuration, IntegrationPath::perWavelength, argv[0]);
    if (!batched.ok || !reference.ok)
        return 1;
    std::printf("scenario        %s\n", source.c_str());
    std::printf("threads         %d\n", threads);
    std::printf("sky samples     %d\n", batched.samples);
    std::printf("wavelengths     %d\n", batched.wavelengths);
    std::printf("levels          %d\n", batched.levels);
    std::printf("point sources   %.0f (%d light sources)\n", batched.pointSources, batched.sources);
    std::printf("contributions   %.3e\n", batched.contributions);
    printPath("per wavelength", reference);
    printPath("batched", batched);
    std::printf("ratio           %.2f (integration), %.2f (main calculation)\n",
                reference.integrationSeconds / batched.integrationSeconds,
                reference.seconds / batched.seconds);

    // A reduced scenario on the batched path, at one thread and at all threads.
    reduced.sphereSamples = 216;
    reduced.laStep = 60.0;
    omp_set_num_threads(1);
    const Measurement single = measure(reduced, IntegrationPath::batched, argv[0]);
    omp_set_num_threads(threads);
    const Measurement parallel = measure(reduced, IntegrationPath::batched, argv[0]);
    if (!single.ok || !parallel.ok)
        return 1;
    std::printf("\nreduced         %d sky samples, %d wavelengths\n", single.samples,
                single.wavelengths);
    printPath("1 thread", single);
    char label[32];
    std::snprintf(label, sizeof label, "%d threads", threads);
    printPath(label, parallel);
    std::printf("efficiency      %.1f %% (integration), %.1f %% (main calculation)\n",
                100.0 * single.integrationSeconds / (parallel.integrationSeconds * threads),
                100.0 * single.seconds / (parallel.seconds * threads));
    return 0;
}
