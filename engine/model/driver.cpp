#include "model/driver.h"

#include "model/atmosphere.h"
#include "model/calculation.h"
#include "model/cloud_field.h"
#include "model/command_line.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/pictures.h"
#include "model/preparation.h"
#include "model/result_file.h"
#include "model/run_records.h"
#include "toolkit/markup.h"
#include "toolkit/platform.h"
#include "toolkit/text.h"

#include <cmath>
#include <memory>

namespace pelvor {

namespace {

// The kinds of data set copied into the light-source set, in order.
constexpr int dataSetKinds[] = {0, 1, 2, 4};

Status runSteps(Configuration& configuration, LightSourceSet& set, Computation& computation,
                int sourceTypeNotGiven, const char* programPath, FILE* log)
{
    Status code = preprocessCities(configuration, set, sourceTypeNotGiven, programPath, log);
    for (int kind : dataSetKinds)
        if (code == statusOk)
            code = readMandatoryFile(configuration, set, log, kind);
    if (code == statusOk)
        code = checkSourceDistances(set, log);
    if (code == statusOk)
        code = setupCalculation(configuration, set, computation, log);
    if (code == statusOk)
        code = runCalculation(configuration, set, computation, log);
    if (code == statusOk)
        code = writeResults(configuration, set, computation, log);
    return code;
}

// Empties the per-level and per-sample arrays and the point-source lists.
void releaseArrays(LightSourceSet& set, Computation& computation)
{
    computation.molecularProfile.clear();
    computation.aerosolProfile.clear();
    computation.scatteringTable.clear();
    computation.transmittance.clear();
    computation.radiance.clear();
    for (int i = 0; i < set.count; ++i)
        set.sources[i].pointSources.clear();
}

}  // namespace

void seedFromTimer()
{
    const double ms = getTimeMs();
    const double fraction = ms - std::floor(ms);
    seedRandom15(static_cast<unsigned int>(std::lround(fraction * 100000.0)));
}

Status runDriver(int argc, char** argv)
{
    Profiler::SegmentTracker segment(100);
    // The records are large (100 light-source slots); they live on the heap.
    auto set = std::make_unique<LightSourceSet>();
    auto computation = std::make_unique<Computation>();
    FILE* log = nullptr;
    Status code = statusOk;
    int sourceTypeNotGiven = 1;

    parseCommandLine(*set, argc, argv, sourceTypeNotGiven);
    auto configuration = std::make_unique<Configuration>();

    bool accepted = false;
    {
        std::string text;
        if (fileExists(configurationFileName))
            readDocumentFile(configurationFileName, text);
        // The empty node for no text, and for a document that cannot be read.
        const Node document = readFirstNode(std::move(text), configurationFileName);
        accepted = readConfiguration(*configuration, document);
    }

    if (accepted) {
        log = openLogFile(logFileName);
        if (log == nullptr) {
            code = reportCannotCreate(logFileName, nullptr);
            reportMessage(format("Cannot open the file '%s'", logFileName), "", code, nullptr,
                          reportToBoth);
        }
    }
    if (log != nullptr)
        code = runSteps(*configuration, *set, *computation, sourceTypeNotGiven,
                        argc > 0 ? argv[0] : "", log);

    reportMessage("\n\nRendering results...", "", code, log, reportToBoth);
    if (accepted && code == statusOk)
        code = drawPictures(*configuration, *computation, log);

    if (code != statusNoLogFileFailed) {
        releaseArrays(*set, *computation);
        reportMessage("\nAllocated arrays released and program terminated normally.", "", statusOk,
                      log, reportToBoth);
        // Every log line also went to the console; a log that could not be
        // written whole is told there.
        if (log != nullptr && !finishFile(log)) {
            const Status logCode = reportCannotWrite(logFileName, nullptr);
            if (code == statusOk)
                code = logCode;
        }
    }
    return code;
}

}  // namespace pelvor
