// The parallel loops: those that allocate, each made to fail one allocation
// inside its region, and every one of them after the worker threads started.
#include "model/cloud_field.h"
#include "model/cloud_views.h"
#include "model/picture_file.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "model/wavelength_batch.h"
#include "support/small_atmosphere.h"
#include "support/test_support.h"
#include "support/thread_creation.h"
#include "toolkit/kd_tree.h"
#include "toolkit/platform.h"
#include "toolkit/sky_mesh.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<double> reportedLoad {-1.0};  // negative: the system's own

}  // namespace

// The load average that sizes the OpenMP runtime's dynamic teams: while
// reportedLoad is set, every average is that load.
extern "C" int getloadavg(double loads[], int count) noexcept
{
    using Read = int (*)(double[], int);
    static const Read read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "getloadavg"));
    const double load = reportedLoad.load();
    if (load < 0.0)
        return read(loads, count);
    const int averages = std::min(count, 3);
    std::fill(loads, loads + std::max(averages, 0), load);
    return averages;
}

namespace pelvor {
namespace {

// A loop's inputs, made ready with every allocation that comes before the
// loop; calling the step runs it.
using Step = std::function<void()>;

// Light source 0 as the box of 10 km x 10 km from the observer's site.
Step pointSourceAppends()
{
    auto set = std::make_shared<LightSourceSet>();
    VertexTable table;
    table.count = 4;
    const double x[] = {0.0, 10.0, 10.0, 0.0};
    const double y[] = {0.0, 0.0, 10.0, 10.0};
    for (int i = 0; i < 4; ++i) {
        table.x[i] = x[i];
        table.y[i] = y[i];
    }
    buildSourcePolygon(table, *set, 0);
    return [set] { approximateByPointSources(*set, 0, 1000); };
}

// The small atmosphere and town of makeSmallAtmosphere seen in 200 sky samples.
struct SkyInputs {
    SkyInputs()
    {
        test::makeSmallAtmosphere(computation, sources);
        computation.nrWavels = 1;
        for (int i = 0; i < 200; ++i)
            mesh.samples.push_back({0.4 * i, 7.0 * i});
        computation.radiance.assign(200, 0.0);
        computation.cloudOpacity.assign(200, 0.5);
    }

    LightSourceSet sources;
    Computation computation;
    SphericalSamplingMesh mesh;
};

Step skyDome()
{
    auto inputs = std::make_shared<SkyInputs>();
    return [inputs] {
        integrateSkyDome(SkySamplePass {.sourceTerm = 2.5,
                                        .sourceIndex = 0,
                                        .cloudBaseFactor = 0.04,
                                        .perceptionFactor = 1.7,
                                        .wavelengthIndex = 0,
                                        .startMs = 0.0,
                                        .mesh = inputs->mesh,
                                        .wavelengthStep = 5.0,
                                        .sources = inputs->sources,
                                        .computation = inputs->computation,
                                        .logFile = nullptr});
    };
}

// The batch over the first `samples` sky samples.
Step batchedSkyDomeOf(std::size_t samples)
{
    struct BatchInputs : SkyInputs {
        WavelengthBatch batch;
    };
    auto inputs = std::make_shared<BatchInputs>();
    inputs->mesh.samples.resize(samples);
    inputs->computation.radiance.resize(samples);
    inputs->computation.cloudOpacity.resize(samples);
    inputs->batch.reset(2, 1);
    inputs->batch.add(inputs->computation, {0, 0.04, 1.7}, {2.5});
    return [inputs] {
        inputs->batch.integrate(inputs->sources, inputs->computation, inputs->mesh, 5.0, 0.0);
    };
}

Step batchedSkyDome()
{
    return batchedSkyDomeOf(200);
}

// Fewer sky samples than the worker threads.
Step batchedSkyDomeOfTwoSamples()
{
    return batchedSkyDomeOf(2);
}

// An overcast layer of radius 200 km, which generates no clouds, given one
// cloud of one blob 50 km east of the eye, which looks east.
Step cameraViewRows()
{
    auto field = std::make_shared<CloudField>(
        CloudParameters {1.0, 200.0, 90.0, 350.0, 3.0, 5.0, 7, 1.0});
    Cloud cloud;
    cloud.blobs = {Blob {50.0, 0.0, 0.0, 5.0, 1.0}};
    cloud.centre = Vector3(50.0, 0.0, 0.0);
    cloud.radius = 5.0;
    field->clouds.push_back(cloud);
    return [field] {
        renderImage(CameraView {2.5, Vector3(0.0, 0.0, 0.0), Vector3(1.0, 0.0, 0.0), 0, 255},
                    *field);
    };
}

// The columns of a cloudless field of radius 10 km.
Step topViewRows()
{
    auto field = std::make_shared<CloudField>(
        CloudParameters {0.0, 10.0, 90.0, 350.0, 3.0, 5.0, 7, 1.0});
    field->buildGrid(10.0);
    return [field] { field->renderTopView(); };
}

// The sky map's shrinking of its canvas by area averaging, the image
// library's parallel work, on a canvas of 2048 x 2048. Whether its stripes
// allocate is the library's affair: at a scale of one half they may not.
Step pictureShrinking()
{
    prepareImageLibrary();
    auto canvas = std::make_shared<cv::Mat>(2048, 2048, CV_8UC3, cv::Scalar(108, 148, 255));
    return [canvas] {
        cv::Mat picture(1024, 1024, CV_8UC3);
        cv::resize(*canvas, picture, picture.size(), 0.0, 0.0, cv::INTER_AREA);
    };
}

// Clouds of 2000 to 3000 km3 over a field of radius 40 km: each one covers
// most of the field's columns.
const CloudParameters largeClouds {0.3, 40.0, 2000.0, 3000.0, 2.0, 3.5, 7, 1.0};

// A load that would halve a dynamic team of 4 threads.
double teamHalvingLoad()
{
    return std::min(omp_get_num_procs(), 4) / 2;
}

// A blobwise generation, its column tree built beside it, run while the load
// would halve dynamic teams.
Step blobwiseGeneration()
{
    return [] {
        reportedLoad = teamHalvingLoad();
        const CloudField field(largeClouds, CloudGainPath::blobwise);
        reportedLoad = -1.0;
    };
}

// The threads that the generation starts by design: the one that builds its
// column tree, and those that a build of such a tree starts on a thread that
// forks no loops.
int treeBuildThreads()
{
    CloudField grid(CloudParameters {0.0, largeClouds.fieldRadius, 1.0, 1.0, 2.0, 3.5, 7, 1.0});
    grid.buildGrid(largeClouds.fieldRadius);
    int started = 0;
    std::thread builder([&grid, &started] {
        keepLoopsOnThisThread();
        const int before = test::threadsCreated();
        KdTree<2> tree;
        tree.build(grid.columns.begin(), grid.columns.end(), [](const CloudColumn& column) {
            return Vector2(column.ray.origin.x(), column.ray.origin.y());
        });
        started = test::threadsCreated() - before;
    });
    builder.join();
    return 1 + started;
}

// The parallel loops, each with what it needs, run on a team of 4 threads;
// whether the loop allocates inside its region, and how many threads it
// starts by design, if any.
struct Loop {
    const char* loop;
    Step (*prepare)();
    bool allocates = true;
    int (*threadsOfItsOwn)() = nullptr;
};
const Loop loops[] = {
    {"point-source appends", pointSourceAppends},
    {"sky dome, one wavelength", skyDome},
    {"sky dome, batch of wavelengths", batchedSkyDome},
    {"sky dome, batch of fewer samples than threads", batchedSkyDomeOfTwoSamples},
    {"camera view rows", cameraViewRows},
    {"top view rows", topViewRows},
    {"picture shrinking", pictureShrinking, false},
    {"blobwise cloud generation under load", blobwiseGeneration, false, treeBuildThreads},
};

// Counts the allocations made inside a parallel region, on any thread of its
// team: which thread takes which iteration is the schedule's choice, and the
// loops guard every thread alike.
bool insideParallelRegion()
{
    return omp_get_level() > 0;
}

// Runs the step with the console held back; whether it ended in std::bad_alloc.
bool endsInAllocationFailure(const Step& step)
{
    testing::internal::CaptureStdout();
    bool failed = false;
    try {
        step();
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    testing::internal::GetCapturedStdout();
    return failed;
}

// A failed allocation inside any of these loops must reach the caller, where
// the step that runs the loop ends as a failed step; a loop that kept it
// would leave fewer point sources, a partial sky or partial picture rows.
TEST(ParallelLoops, CarryAnAllocationFailureInTheirRegionToTheCaller)
{
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    for (const Loop& c : loops) {
        if (!c.allocates)
            continue;
        SCOPED_TRACE(c.loop);
        for (const int failing : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
            const Step step = c.prepare();
            const test::FailingAllocation failure(failing - 1, insideParallelRegion);
            EXPECT_TRUE(endsInAllocationFailure(step));
            EXPECT_TRUE(failure.failed());
        }
        // Unarmed, the same loop ends normally.
        EXPECT_FALSE(endsInAllocationFailure(c.prepare()));
    }
    omp_set_num_threads(threads);
}

// Once the worker threads have started, no loop may need a new thread: under
// a memory limit the thread library can only end the program when it cannot
// create one. A loop that ran on a smaller team would end the workers it left
// out, and the next loop on the whole team would create them anew.
TEST(ParallelLoops, NeedNoThreadOnceTheWorkerThreadsHaveStarted)
{
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    startWorkerThreads();
    for (const Loop& c : loops) {
        SCOPED_TRACE(c.loop);
        const int ownThreads = c.threadsOfItsOwn != nullptr ? c.threadsOfItsOwn() : 0;
        const Step step = c.prepare();
        const int before = test::threadsCreated();
        testing::internal::CaptureStdout();
        step();
        std::atomic<int> joined {0};
#pragma omp parallel
        joined.fetch_add(1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(joined.load(), 4);
        EXPECT_EQ(test::threadsCreated(), before + ownThreads);
    }
    omp_set_num_threads(threads);
}

// Teams sized by the load, asked for before the start as OMP_DYNAMIC=true
// asks for them, are turned off by it: under a load that would halve the team
// a loop still runs on the whole team, and so a whole-team loop after it
// needs no new thread.
TEST(ParallelLoops, RunOnTheWholeTeamWhateverTheLoad)
{
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    omp_set_dynamic(1);
    reportedLoad = 0.0;
    startWorkerThreads();
    const int before = test::threadsCreated();
    for (const double load : {teamHalvingLoad(), 0.0}) {
        SCOPED_TRACE(testing::Message() << "load " << load);
        reportedLoad = load;
        std::atomic<int> joined {0};
#pragma omp parallel
        joined.fetch_add(1);
        EXPECT_EQ(joined.load(), 4);
    }
    reportedLoad = -1.0;
    EXPECT_EQ(test::threadsCreated(), before);
    omp_set_num_threads(threads);
}

}  // namespace
}  // namespace pelvor
