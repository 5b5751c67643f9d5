// Preloaded into a program, limits how many threads it may have at once, as a
// limit on processes (ulimit -u) does: the thread creation beyond
// TEST_THREAD_LIMIT live threads, the main thread not counted, fails with
// EAGAIN. Without that variable every creation is the system's own.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> liveThreads {0};

struct Start {
    void* (*routine)(void*);
    void* argument;
};

// A thread counts as live until its routine returns.
void* runCounted(void* start)
{
    const Start own = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    void* const result = own.routine(own.argument);
    liveThreads.fetch_sub(1);
    return result;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static const char* const limit = std::getenv("TEST_THREAD_LIMIT");
    if (limit == nullptr)
        return create(thread, attributes, routine, argument);
    if (liveThreads.fetch_add(1) >= std::atol(limit)) {
        liveThreads.fetch_sub(1);
        return EAGAIN;
    }
    Start* const start = new (std::nothrow) Start {routine, argument};
    const int failure = start == nullptr ? EAGAIN : create(thread, attributes, runCounted, start);
    if (failure != 0) {
        delete start;
        liveThreads.fetch_sub(1);
    }
    return failure;
}
