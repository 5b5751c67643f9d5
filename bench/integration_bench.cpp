// Measures the integration on a fixed scenario: runs the steps of a run on the
// bundled example (or on the run folder given as the first argument) and prints
// the wall time and the rate of point-source contributions per second.
#include "model/atmosphere.h"
#include "model/calculation.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "toolkit/markup.h"
#include "toolkit/report.h"
#include "toolkit/sky_mesh.h"
#include "toolkit/text.h"

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <omp.h>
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

}  // namespace

int main(int argc, char** argv)
{
    const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path(PELVOR_EXAMPLE_DIR);
    const fs::path scratch = fs::temp_directory_path() / "pelvor-bench";
    fs::remove_all(scratch);
    fs::copy(source.parent_path(), scratch, fs::copy_options::recursive);
    fs::current_path(scratch / source.filename());

    auto set = std::make_unique<LightSourceSet>();
    auto computation = std::make_unique<Computation>();
    Configuration configuration;
    {
        std::string text = readFile("Pelvor_v6.cfg");
        const Node document = parseNode(text, true);
        if (!readConfiguration(configuration, document)) {
            std::fprintf(stderr, "no configuration in %s\n", source.c_str());
            return 1;
        }
    }
    FILE* log = std::fopen("Pelvor_v6.log", "wt");
    Status code = statusOk;
    double seconds = 0.0;
    {
        QuietConsole quiet;
        code = preprocessCities(configuration, *set, 0, argv[0], log);
        for (int kind : {0, 1, 2, 4})
            if (code == statusOk)
                code = readMandatoryFile(configuration, *set, log, kind);
        if (code == statusOk)
            code = setupCalculation(configuration, *set, *computation, log);
        const double start = getTimeMs();
        if (code == statusOk)
            code = runCalculation(configuration, *set, *computation, log);
        seconds = (getTimeMs() - start) / 1000.0;
    }
    if (log != nullptr)
        std::fclose(log);
    if (code != statusOk) {
        std::fprintf(stderr, "the run failed with status %d\n", code);
        return 1;
    }

    double pointSources = 0.0;
    for (int i = 0; i < set->count; ++i)
        pointSources += static_cast<double>(set->sources[i].pointSources.size());
    const double samples = static_cast<double>(computation->mesh->samples.size());
    const double contributions =
        samples * computation->nrWavels * computation->nrAltitudes * pointSources;
    std::printf("scenario      %s\n", source.c_str());
    std::printf("threads       %d\n", omp_get_max_threads());
    std::printf("sky samples   %.0f\n", samples);
    std::printf("wavelengths   %d\n", computation->nrWavels);
    std::printf("levels        %d\n", computation->nrAltitudes);
    std::printf("point sources %.0f (%d light sources)\n", pointSources, set->count);
    std::printf("wall time     %.3f s (main calculation)\n", seconds);
    std::printf("rate          %.3e contributions/s\n", contributions / seconds);
    return 0;
}
