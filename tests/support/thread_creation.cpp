#include "support/thread_creation.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<long> creationsBeforeFailure {-1};  // negative: none fails
std::atomic<long> failedCreations {0};
std::atomic<int> runningThreads {0};
std::atomic<int> mostRunningThreads {0};

// What a counted thread runs: the start routine it was given.
struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* runCounted(void* start)
{
    const Start given = *static_cast<Start*>(start);
    std::free(start);
    const int running = runningThreads.fetch_add(1) + 1;
    int most = mostRunningThreads.load();
    while (running > most && !mostRunningThreads.compare_exchange_weak(most, running)) {
    }
    void* const result = given.routine(given.argument);
    runningThreads.fetch_sub(1);
    return result;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (creationsBeforeFailure.load() >= 0 && creationsBeforeFailure.fetch_sub(1) <= 0) {
        creationsBeforeFailure.store(0);
        failedCreations.fetch_add(1);
        return EAGAIN;
    }
    // Plain memory: an allocation made to fail in a test must not fail here.
    auto* const start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (start == nullptr)
        return EAGAIN;
    *start = {routine, argument};
    const int status = create(thread, attributes, runCounted, start);
    if (status != 0)
        std::free(start);
    return status;
}

namespace pelvor::test {

FailingThreadCreation::FailingThreadCreation(long passing)
{
    failedCreations = 0;
    creationsBeforeFailure = passing;
}

FailingThreadCreation::~FailingThreadCreation()
{
    creationsBeforeFailure = -1;
}

long FailingThreadCreation::failures() const
{
    return failedCreations.load();
}

ThreadPeak::ThreadPeak() : baseline_(runningThreads.load())
{
    mostRunningThreads = baseline_;
}

int ThreadPeak::extraThreads() const
{
    return mostRunningThreads.load() - baseline_;
}

}  // namespace pelvor::test
