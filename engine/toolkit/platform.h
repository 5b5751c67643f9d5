// The small layer through which the engine reaches the operating system: a
// high-resolution counter, the process priority, file status, the local date
// and time, the worker threads of the parallel loops, the per-thread 15-bit
// pseudo-random generator, and memory for large pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <string>

namespace pelvor {

// Ticks of a monotonic high-resolution counter, and how many ticks make a second.
std::int64_t readPerformanceCounter();
std::int64_t performanceFrequency();

// Fills `bytes` with `count` (at most 256) bytes that no one can foretell:
// from the system's entropy, else from the clock, the process and a counter.
void fillUnforeseeable(unsigned char* bytes, std::size_t count);

// Lowers the priority of the own process to "below normal" (a positive nice
// value). Failure is ignored.
void lowerProcessPriority();

// True when the status of the file or folder `path` can be read.
bool queryFileStatus(const char* path);

// What the status of a file tells: which file it is (the device that holds it
// and its number there, the same for every name of one file) and its kind and size.
struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t bytes = 0;  // size of a regular file
    bool regular = false;     // a regular file, reached through links
};

// A file opened to read once, by name, never waiting. Only a regular file is
// opened: the kind of the name is looked at first, so that a device or a FIFO
// at that name is never opened. What is known of the file opened (its
// identity, kind and size) comes from the open itself, where it is checked to
// be a regular file still, so that nothing swapped in under the name before or
// after the open is read; the open does not wait, whatever it meets.
class FileToRead {
public:
    enum class Kind {
        missing,     // no such file (the status of the name cannot be read)
        other,       // a folder, a device, a FIFO, a socket, or a file that cannot be opened
        regular,     // a regular file, reached through links, open to read
    };

    explicit FileToRead(const char* path);
    ~FileToRead();
    FileToRead(const FileToRead&) = delete;
    FileToRead& operator=(const FileToRead&) = delete;

    Kind kind() const { return kind_; }
    // Device, number and size of the regular file opened.
    const FileStatus& status() const { return status_; }

    // Sets `content` to the regular file's bytes, at most as many as its size
    // when it was opened; empty for any other kind, or when the read fails.
    void read(std::string& content);

private:
    int descriptor_ = -1;
    Kind kind_ = Kind::missing;
    FileStatus status_;
};

// Opens `path` for writing as fopen's "w" does (created with mode 0666 less the
// umask, or emptied), with fopen's `mode`, but only when it is a regular file
// or a link to one: the open itself never waits, so a FIFO or a device at that
// name is refused at once. Null when the file cannot be had.
FILE* openRegularFileToWrite(const char* path, const char* mode);

// Creates a new, empty file for writing beside `fileName`, in the same folder,
// under a name of its own: the name of `fileName` (cut where the whole would be
// too long), a dot, six random letters or digits and ".tmp". The file is
// created exclusively, never through a link nor by opening a file that exists,
// with the permissions fopen gives (mode 0666 less the umask), and opened with
// fopen's `mode`. Sets `temporaryName` to the new file's name; null when none
// can be created.
FILE* createFileBeside(const std::string& fileName, const char* mode, std::string& temporaryName);

// Makes a write that would take a file past the process's file-size limit
// fail, as on a full disk, where the system would otherwise end the process
// (SIGXFSZ): the writer then sees the failure and reports it. Called once, at
// the start of the program.
void ignoreFileSizeSignal();

// Local calendar date and time, to the second.
struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The current local date and time; false (and all fields 0) when they cannot be had.
bool currentLocalDateTime(LocalDateTime& out);

// The stack size, in bytes, that the OpenMP runtime gives the threads it
// starts, read from the texts of OMP_STACKSIZE and GOMP_STACKSIZE (null when
// unset) as the runtime reads them: the first of the two that holds a valid
// size counts; a size is a whole number with an optional unit B, K, M or G
// (either case; K when none), blanks allowed around both, and must fit in a
// size_t. 0 when neither holds one: the thread library's default. The size is
// returned as read, also one that the thread library refuses (below its
// minimum), for which the runtime, and startWorkerThreads, keep the default.
std::size_t workerStackBytes(const char* ompStackSize, const char* gompStackSize);

// How the start of the worker threads ended: all `threads` of the team (the
// calling thread included) started, or only `available` of them could.
struct WorkerThreadStart {
    enum class Ending {
        started,      // every thread of the team started
        threadLimit,  // the system refused a thread that memory would allow
                      // (a limit on processes or threads)
        noMemory,     // a thread's stack could not be had
        refused,      // the creation of a thread failed otherwise (`error`)
    };
    Ending ending = Ending::started;
    int threads = 0;
    int available = 0;
    int error = 0;               // the error number of the failed creation
    std::size_t stackBytes = 0;  // the stack size it asked for
    bool started() const { return ending == Ending::started; }
};

// What a run does when the OpenMP runtime cannot start its team, where the
// runtime would end the program itself (status 1, with a line of its own): it
// is called on the thread that starts the team, inside the runtime, with the
// `context` given, tells how the start ended, closes what must be closed and
// returns the status with which the program then ends at once.
using TeamStartEnding = int (*)(const WorkerThreadStart& start, void* context);

// The worker threads of the parallel loops. They are started once, on the
// main thread before the run's large allocations, and live to the end of the
// program, so that no later loop needs a new thread and the memory for its
// stack: the OpenMP runtime can only end the program when it cannot start
// one. Every team is whole from then on: teams sized by the load (dynamic
// teams, which OMP_DYNAMIC may ask for) are turned off, since a smaller team
// ends the workers it leaves out. The stacks, of the size the runtime gives
// its threads (workerStackBytes), are first taken by threads whose failure is
// an error: when one cannot be had, the answer tells why and how many threads
// could start, and no worker is started (std::bad_alloc when not even their
// attributes can be had). A creation that the system refuses
// for want of a thread (EAGAIN) is tried again a few times within about a
// quarter of a second, since another process may free its thread at once. The
// system may still refuse a worker when the runtime starts it: in a program
// that routes the thread library's pthread_create through createThread, that
// creation is tried again in the same way, and one that still fails ends the
// program through `ending` (when given) rather than through the runtime.
WorkerThreadStart startWorkerThreads(TeamStartEnding ending = nullptr, void* context = nullptr);

// The thread library's pthread_create, reached as `create`, for a program
// that stands in for it: while startWorkerThreads starts the runtime's team,
// a creation on the thread that starts it is tried again and, should it still
// fail, ends the program as that call was told; every other creation is
// passed on as it is.
using ThreadCreation = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int createThread(ThreadCreation create, pthread_t* thread, const pthread_attr_t* attributes,
                 void* (*routine)(void*), void* argument);

// Marks the calling thread as one that forks no parallel loop, for a helper
// thread that works beside the main thread's loops (a loop forked from it
// would start a team of new threads): its loops run on it alone.
void keepLoopsOnThisThread();

// False on a thread marked by keepLoopsOnThisThread.
bool mayForkLoops();

// Runs body(i) for i = 0 .. count - 1: as an OpenMP loop with a dynamic
// schedule of single iterations when `parallel`, else on the calling thread
// without entering the OpenMP runtime, which allocates a team even for a loop
// that an `if` clause keeps on one thread (and can only end the program when
// that allocation fails).
template <typename Body>
void forEachIndex(long count, bool parallel, const Body& body)
{
    if (parallel) {
#pragma omp parallel for schedule(dynamic, 1)
        for (long i = 0; i < count; ++i)
            body(i);
    } else {
        for (long i = 0; i < count; ++i)
            body(i);
    }
}

// Per-thread linear congruential generator with 15-bit values (0..32767).
// Every thread owns its state; a thread that was never seeded starts from seed 1.
inline constexpr int randomMax = 32767;
int random15();
void seedRandom15(unsigned int seed);
// The calling thread's current state; seeding with it resumes the sequence.
unsigned int random15State();

// Memory for a large picture that is drawn once: aligned to 2 MiB and, where
// the system offers them, backed by huge pages, so that first touching it
// costs one page fault per 2 MiB rather than one per 4 KiB. The contents start
// undefined. Throws std::bad_alloc when the memory cannot be had.
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    void* data() const { return data_; }

private:
    void* data_;
};

}  // namespace pelvor
