#include "support/thread_creation.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<long> creationsBeforeFailure {-1};  // negative: none fails
std::atomic<int> failureError {EAGAIN};
std::atomic<long> failedCreations {0};
std::atomic<long> creationCalls {0};
std::atomic<int> createdThreads {0};
std::atomic<int> liveThreads {0};
std::atomic<int> mostLiveThreads {0};

// What a counted thread runs: the start routine it was given.
struct Start {
    void* (*routine)(void*);
    void* argument;
};

// A thread counts as live from its creation until its routine returns.
void* runCounted(void* start)
{
    const Start given = *static_cast<Start*>(start);
    std::free(start);
    void* const result = given.routine(given.argument);
    liveThreads.fetch_sub(1);
    return result;
}

// The most live threads that TEST_THREAD_LIMIT allows, the main thread not
// counted; negative without that variable.
long threadLimit()
{
    static const char* const limit = std::getenv("TEST_THREAD_LIMIT");
    return limit == nullptr ? -1 : std::atol(limit);
}

// The calls of pthread_create that TEST_THREAD_REFUSED refuses, counted from
// 1 in the order of the calls, and the error they fail with.
struct RefusedCalls {
    long first = 0;  // 0: none
    long last = 0;   // 0: every call from the first on
    int error = EAGAIN;
};

// Reads "<first>", "<first>-<last>" or "<first>-" (the calls refused), each
// optionally followed by a blank and the error number.
RefusedCalls refusedCalls()
{
    RefusedCalls calls;
    const char* const text = std::getenv("TEST_THREAD_REFUSED");
    if (text == nullptr)
        return calls;
    char* end = nullptr;
    calls.first = std::strtol(text, &end, 10);
    calls.last = calls.first;
    if (*end == '-') {
        ++end;
        calls.last = std::isdigit(static_cast<unsigned char>(*end)) ? std::strtol(end, &end, 10) : 0;
    }
    if (*end == ' ')
        calls.error = std::atoi(end + 1);
    return calls;
}

// The error with which the call numbered `call` is refused; 0 when it is not.
int refusal(long call)
{
    static const RefusedCalls calls = refusedCalls();
    if (calls.first > 0 && call >= calls.first && (calls.last == 0 || call <= calls.last))
        return calls.error;
    return 0;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (const int refused = refusal(creationCalls.fetch_add(1) + 1); refused != 0)
        return refused;
    if (creationsBeforeFailure.load() >= 0 && creationsBeforeFailure.fetch_sub(1) <= 0) {
        creationsBeforeFailure.store(0);
        failedCreations.fetch_add(1);
        return failureError.load();
    }
    const int live = liveThreads.fetch_add(1) + 1;
    const long limit = threadLimit();
    if (limit >= 0 && live > limit) {
        liveThreads.fetch_sub(1);
        return EAGAIN;
    }
    // Plain memory: an allocation made to fail in a test must not fail here.
    auto* const start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (start != nullptr)
        *start = {routine, argument};
    // Counted before the thread can run, so that the thread itself, and any
    // thread that learns of it, finds it counted.
    createdThreads.fetch_add(1);
    const int status = start == nullptr ? EAGAIN : create(thread, attributes, runCounted, start);
    if (status != 0) {
        createdThreads.fetch_sub(1);
        std::free(start);
        liveThreads.fetch_sub(1);
        return status;
    }
    int most = mostLiveThreads.load();
    while (live > most && !mostLiveThreads.compare_exchange_weak(most, live)) {
    }
    return 0;
}

namespace pelvor::test {

FailingThreadCreation::FailingThreadCreation(long passing, int error)
{
    failedCreations = 0;
    failureError = error;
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

ThreadPeak::ThreadPeak() : baseline_(liveThreads.load())
{
    mostLiveThreads = baseline_;
}

int ThreadPeak::extraThreads() const
{
    return mostLiveThreads.load() - baseline_;
}

int threadsCreated()
{
    return createdThreads.load();
}

}  // namespace pelvor::test
