// The engine's program stands in for the thread library's pthread_create, for
// every library it loads, so that a thread that the system refuses while the
// OpenMP runtime starts its team can be tried again, and a lasting refusal
// end the run with its message rather than the runtime's status 1. Each call
// goes on to the next definition (the thread library's, or one loaded before
// it). Linked into the program alone: test programs bring a stand-in of
// their own.
#include "toolkit/platform.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    static const pelvor::ThreadCreation next =
        reinterpret_cast<pelvor::ThreadCreation>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr)
        return ENOSYS;
    return pelvor::createThread(next, thread, attributes, routine, argument);
}
