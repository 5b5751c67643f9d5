// Control over the threads that a test program starts: every thread of a
// program linked with thread_creation.cpp starts through it (it stands in for
// pthread_create), whichever library starts it. Built as a library of its own
// and preloaded into a program, it limits the threads live at once to the
// number in TEST_THREAD_LIMIT (the main thread not counted), as a limit on
// processes (ulimit -u) does: a creation beyond it fails with EAGAIN.
#pragma once

namespace pelvor::test {

// While the object lives, every thread creation after `passing` others fails
// as when the system has no thread to give (EAGAIN).
class FailingThreadCreation {
public:
    explicit FailingThreadCreation(long passing);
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

// How many threads the program has started so far.
int threadsCreated();

}  // namespace pelvor::test
