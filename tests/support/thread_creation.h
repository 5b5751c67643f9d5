// Control over the threads that a test program starts: every thread of a
// program linked with thread_creation.cpp starts through it (it stands in for
// pthread_create), whichever library starts it. Built as a library of its own
// and preloaded into a program, it limits the threads live at once to the
// number in TEST_THREAD_LIMIT (the main thread not counted), as a limit on
// processes (ulimit -u) does: a creation beyond it fails with EAGAIN. Calls
// numbered in TEST_THREAD_REFUSED (counted from 1 in the order of the calls:
// "8" the 8th alone, "8-14" the 8th to the 14th, "8-" every one from the 8th)
// fail with EAGAIN, or with the error number that follows a blank ("8- 1").
#pragma once

#include <cerrno>

namespace pelvor::test {

// While the object lives, every thread creation after `passing` others fails
// with `error`: by default as when the system has no thread to give (EAGAIN).
class FailingThreadCreation {
public:
    explicit FailingThreadCreation(long passing, int error = EAGAIN);
    ~FailingThreadCreation();
    // How many creations have failed.
    long failures() const;
    FailingThreadCreation(const FailingThreadCreation&) = delete;
    FailingThreadCreation& operator=(const FailingThreadCreation&) = delete;
};

// While the object lives, the most threads that were running at once beyond
// those that were running when it was made.
class ThreadPeak {
public:
    ThreadPeak();
    int extraThreads() const;
    ThreadPeak(const ThreadPeak&) = delete;
    ThreadPeak& operator=(const ThreadPeak&) = delete;

private:
    int baseline_;
};

// How many threads the program has started so far: each is counted before it
// runs, so that it finds itself counted, as does every thread that joins it.
int threadsCreated();

}  // namespace pelvor::test
