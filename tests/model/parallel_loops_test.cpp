// The parallel loops that allocate, each made to fail one allocation inside
// its region.
#include "model/cloud_field.h"
#include "model/cloud_views.h"
#include "model/preparation.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "model/wavelength_batch.h"
#include "support/small_atmosphere.h"
#include "support/test_support.h"
#include "toolkit/platform.h"
#include "toolkit/sky_mesh.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace {

std::atomic<int> threadsCreated {0};

}  // namespace

// Every thread of the test program starts here; the count shows whether a
// loop needed a thread that was not there.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    threadsCreated.fetch_add(1);
    return create(thread, attributes, start, argument);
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

// The parallel loops, each with what it needs, run on a team of 4 threads.
struct Loop {
    const char* loop;
    Step (*prepare)();
};
const Loop loops[] = {
    {"point-source appends", pointSourceAppends},
    {"sky dome, one wavelength", skyDome},
    {"sky dome, batch of wavelengths", batchedSkyDome},
    {"sky dome, batch of fewer samples than threads", batchedSkyDomeOfTwoSamples},
    {"camera view rows", cameraViewRows},
    {"top view rows", topViewRows},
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
        const Step step = c.prepare();
        const int before = threadsCreated.load();
        testing::internal::CaptureStdout();
        step();
        std::atomic<int> joined {0};
#pragma omp parallel
        joined.fetch_add(1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(joined.load(), 4);
        EXPECT_EQ(threadsCreated.load(), before);
    }
    omp_set_num_threads(threads);
}

}  // namespace
}  // namespace pelvor
