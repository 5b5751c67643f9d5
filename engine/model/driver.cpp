#include "model/driver.h"

#include "model/atmosphere.h"
#include "model/calculation.h"
#include "model/cloud_field.h"
#include "model/command_line.h"
#include "model/configuration.h"
#include "model/data_sets.h"
#include "model/picture_file.h"
#include "model/pictures.h"
#include "model/preparation.h"
#include "model/result_file.h"
#include "model/run_records.h"
#include "toolkit/markup.h"
#include "toolkit/platform.h"
#include "toolkit/text.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace pelvor {

namespace {

// The kinds of data set copied into the light-source set, in order.
constexpr int dataSetKinds[] = {0, 1, 2, 4};

// The step that starts the worker threads, as the messages name it.
constexpr const char* startingWorkerThreads = "starting the worker threads";

// Tells that memory could not be had for the step `what` (-3).
Status reportNoMemory(const char* what, FILE* log)
{
    reportMessage("Not enough memory for", what, statusInvalid, log, reportToBoth);
    return statusInvalid;
}

// Runs one step of the run, `what` naming it. Memory that the step cannot get
// ends it as a failed step: reported as "Not enough memory for <what>" with
// -3, the records being left for the closing steps to release.
template <typename Step>
Status runStep(const char* what, FILE* log, Step&& step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a size beyond what a container can hold
    } catch (const cv::Exception& failure) {
        if (failure.code != cv::Error::StsNoMem)
            throw;
    }
    return reportNoMemory(what, log);
}

// Tells why the worker threads could not all start: the system's limit on
// threads, with how many could start and how to run with that many; no
// memory for a stack; or the failure of a creation, with its cause.
Status reportWorkerThreadStart(const WorkerThreadStart& start, FILE* log)
{
    using Ending = WorkerThreadStart::Ending;
    switch (start.ending) {
    case Ending::started:
        return statusOk;
    case Ending::threadLimit:
        reportMessage(
            "Cannot start the worker threads: the system refuses more threads (a limit on "
            "processes or threads, such as ulimit -u);",
            format("%d of the %d threads could start", start.available, start.threads),
            statusInvalid, log, reportToBoth);
        reportMessage("Run with fewer threads, for instance with",
                      format("OMP_NUM_THREADS=%d", start.available), statusInvalid, log,
                      reportToBoth);
        return statusInvalid;
    case Ending::noMemory:
        return reportNoMemory(startingWorkerThreads, log);
    case Ending::refused:
        break;
    }
    reportMessage("Cannot start the worker threads:",
                  format("the creation of a thread with a stack of %zu bytes failed (%s)",
                         start.stackBytes, std::strerror(start.error)),
                  statusInvalid, log, reportToBoth);
    return statusInvalid;
}

// The records of a run and its log (none when it could not be opened), as
// the closing steps need them.
struct OpenRun {
    Configuration& configuration;
    LightSourceSet& set;
    Computation& computation;
    FILE* log;
    bool accepted;
};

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

// Tells that the results are drawn, draws them after a run whose steps all
// passed, releases the arrays and closes the log.
Status closeRun(Status code, OpenRun& run)
{
    FILE* const log = run.log;
    reportMessage("\n\nRendering results...", "", code, log, reportToBoth);
    if (run.accepted && code == statusOk)
        code = runStep("drawing the pictures", log,
                       [&] { return drawPictures(run.configuration, run.computation, log); });

    if (code != statusNoLogFileFailed) {
        releaseArrays(run.set, run.computation);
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

// Ends a run where the OpenMP runtime could not start its team, as a run
// ends after a failed step.
int endAtTeamStart(const WorkerThreadStart& start, void* run)
{
    OpenRun& open = *static_cast<OpenRun*>(run);
    closeRun(reportWorkerThreadStart(start, open.log), open);
    return 0;  // the status of every run that ends
}

Status runSteps(OpenRun& run)
{
    Configuration& configuration = run.configuration;
    LightSourceSet& set = run.set;
    Computation& computation = run.computation;
    FILE* const log = run.log;
    // The worker threads of the parallel loops start before the run's large
    // allocations, and serve every step.
    Status code = runStep(startingWorkerThreads, log, [&run, log] {
        const Status started =
            reportWorkerThreadStart(startWorkerThreads(endAtTeamStart, &run), log);
        if (started != statusOk)
            return started;
        prepareImageLibrary();
        return statusOk;
    });
    if (code == statusOk)
        code = runStep("preparing the light sources", log,
                       [&] { return preprocessCities(configuration, set, log); });
    for (int kind : dataSetKinds)
        if (code == statusOk)
            code = runStep("reading the data sets", log,
                           [&] { return readMandatoryFile(configuration, set, log, kind); });
    if (code == statusOk)
        code = runStep("checking the light sources", log,
                       [&] { return checkSourceDistances(set, log); });
    if (code == statusOk)
        code = runStep("setting up the calculation", log,
                       [&] { return setupCalculation(configuration, set, computation, log); });
    if (code == statusOk)
        code = runStep("the main calculation", log,
                       [&] { return runCalculation(configuration, set, computation, log); });
    if (code == statusOk)
        code = runStep("writing the results", log,
                       [&] { return writeResults(configuration, set, computation, log); });
    return code;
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
    // Before the log exists a failure is told on the console alone.
    std::unique_ptr<LightSourceSet> set;
    std::unique_ptr<Computation> computation;
    std::unique_ptr<Configuration> configuration;
    FILE* log = nullptr;
    int sourceTypeNotGiven = 1;
    Status code = runStep("the run's records", nullptr, [&] {
        set = std::make_unique<LightSourceSet>();
        computation = std::make_unique<Computation>();
        parseCommandLine(*set, argc, argv, sourceTypeNotGiven);
        configuration = std::make_unique<Configuration>();
        return statusOk;
    });
    if (code != statusOk)
        return code;

    bool accepted = false;
    code = runStep("reading the configuration", nullptr, [&] {
        std::string text;
        if (fileExists(configurationFileName))
            readDocumentFile(configurationFileName, text);
        // The empty node for no text, and for a document that cannot be read.
        const Node document = readFirstNode(std::move(text), configurationFileName);
        accepted = readConfiguration(*configuration, document);
        return statusOk;
    });

    if (accepted) {
        log = openLogFile(logFileName);
        if (log == nullptr) {
            code = reportCannotCreate(logFileName, nullptr);
            reportMessage(format("Cannot open the file '%s'", logFileName), "", code, nullptr,
                          reportToBoth);
        }
    }
    OpenRun run {*configuration, *set, *computation, log, accepted};
    if (log != nullptr) {
        code = runStep("writing the log header", log, [&] {
            writeLogHeader(log, argc > 0 ? argv[0] : "", sourceTypeNotGiven);
            return statusOk;
        });
        if (code == statusOk)
            code = runSteps(run);
    }
    return closeRun(code, run);
}

}  // namespace pelvor
