#include "toolkit/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <vector>
#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pelvor {

namespace {

constexpr int belowNormalNice = 5;
constexpr std::size_t hugePageBytes = std::size_t {1} << 21;

thread_local std::uint32_t randomState = 1;
thread_local bool loopsStayOnThisThread = false;

constexpr int newFileMode = 0666;         // less the umask, as fopen creates files
constexpr int temporaryNameAttempts = 100;  // names tried before giving up
constexpr std::size_t randomNameLength = 6;
constexpr const char* temporaryNameEnd = ".tmp";

// Six letters or digits that no other writer is likely to choose. A name
// that is taken after all is only tried again.
std::string randomNamePart()
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[randomNameLength] {};
    fillUnforeseeable(bytes, sizeof bytes);
    std::string part(randomNameLength, ' ');
    for (std::size_t i = 0; i < randomNameLength; ++i)
        part[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    return part;
}

// Reads a stack size as the OpenMP runtime does: blanks, a whole number
// (strtoul's), blanks, an optional unit B, K, M or G and blanks; K when no
// unit is given. False, with `bytes` left as it was, for any other text and
// for a size that does not fit.
bool readStackSize(const char* text, std::size_t& bytes)
{
    if (text == nullptr)
        return false;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text)
        return false;
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    unsigned shift = 10;
    if (*end != '\0') {
        switch (std::tolower(static_cast<unsigned char>(*end))) {
        case 'b': shift = 0; break;
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        default: return false;
        }
        ++end;
        while (std::isspace(static_cast<unsigned char>(*end)))
            ++end;
        if (*end != '\0')
            return false;
    }
    if (((value << shift) >> shift) != value)
        return false;
    bytes = static_cast<std::size_t>(value << shift);
    return true;
}

// Thread attributes, destroyed with the object.
struct ThreadAttributes {
    ThreadAttributes()
    {
        if (pthread_attr_init(&value) != 0)
            throw std::bad_alloc();
    }
    ~ThreadAttributes() { pthread_attr_destroy(&value); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    pthread_attr_t value;
};

// A holder thread: it ends as soon as it passes the locked `gate`.
void* waitAtGate(void* gate)
{
    const std::lock_guard<std::mutex> wait(*static_cast<std::mutex*>(gate));
    return nullptr;
}

// The stack and guard sizes that `attributes` ask for (the thread library's
// defaults for none); false when they cannot be read.
bool readStackSizes(const pthread_attr_t* attributes, std::size_t& stackBytes,
                    std::size_t& guardBytes)
{
    pthread_attr_t defaults;
    if (attributes == nullptr) {
        if (pthread_attr_init(&defaults) != 0)
            return false;
        attributes = &defaults;
    }
    const bool read = pthread_attr_getstacksize(attributes, &stackBytes) == 0
                      && pthread_attr_getguardsize(attributes, &guardBytes) == 0;
    if (attributes == &defaults)
        pthread_attr_destroy(&defaults);
    return read;
}

// Whether memory for one more stack of `attributes` (the thread library's
// default for none), with its guard, can be mapped now.
bool stackFits(const pthread_attr_t* attributes)
{
    std::size_t stackBytes = 0;
    std::size_t guardBytes = 0;
    // A stack and guard whose sum wraps fit in no address space.
    if (!readStackSizes(attributes, stackBytes, guardBytes) || stackBytes > SIZE_MAX - guardBytes)
        return false;
    const std::size_t bytes = stackBytes + guardBytes;
    void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    munmap(stack, bytes);
    return true;
}

// The stack size that `attributes` ask for (the default for none); 0 when it
// cannot be read.
std::size_t stackSizeOf(const pthread_attr_t* attributes)
{
    std::size_t stackBytes = 0;
    std::size_t guardBytes = 0;
    return readStackSizes(attributes, stackBytes, guardBytes) ? stackBytes : 0;
}

// How a start of `threads` threads ends when `available` of them started and
// the creation of the next one, with `attributes`, failed with `error`. Both
// a limit on threads and a shortage of memory make it fail with EAGAIN: a
// stack that still fits tells the limit.
WorkerThreadStart failedStart(int threads, int available, int error,
                              const pthread_attr_t* attributes)
{
    using Ending = WorkerThreadStart::Ending;
    const Ending ending = error != EAGAIN       ? Ending::refused
                          : stackFits(attributes) ? Ending::threadLimit
                                                  : Ending::noMemory;
    return {ending, threads, available, error, stackSizeOf(attributes)};
}

// Waits before each new try of a thread creation that the system refused for
// want of a thread: 1, 2, 4 .. 128 ms, 255 ms in all.
constexpr int creationRetries = 8;
constexpr std::chrono::milliseconds firstCreationWait {1};

// Creates a thread through `create`, trying again after a short wait while
// the system refuses it for want of a thread (EAGAIN): a thread that another
// process of the same user ends frees its slot under a limit on processes.
int createRetrying(ThreadCreation create, pthread_t* thread, const pthread_attr_t* attributes,
                   void* (*routine)(void*), void* argument)
{
    int error = create(thread, attributes, routine, argument);
    std::chrono::milliseconds wait = firstCreationWait;
    for (int retry = 0; retry < creationRetries && error == EAGAIN; ++retry) {
        std::this_thread::sleep_for(wait);
        wait *= 2;
        error = create(thread, attributes, routine, argument);
    }
    return error;
}

// The start of the OpenMP runtime's team, watched on the thread that starts
// it; the fields are set before `watching` and read only on that thread.
struct TeamStart {
    std::atomic<bool> watching {false};
    pthread_t thread {};
    int threads = 0;
    int created = 0;  // workers started so far
    TeamStartEnding ending = nullptr;
    void* context = nullptr;
};

TeamStart teamStart;

}  // namespace

void fillUnforeseeable(unsigned char* bytes, std::size_t count)
{
    static std::atomic<std::uint64_t> counter {0};
    if (getentropy(bytes, count) == 0)
        return;
    std::uint64_t mix = static_cast<std::uint64_t>(readPerformanceCounter())
                        ^ (static_cast<std::uint64_t>(getpid()) << 32)
                        ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(mix);
        mix = (mix >> 8) | (mix << 56);
    }
}

std::int64_t readPerformanceCounter()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t performanceFrequency()
{
    return 1000000000;  // the counter counts nanoseconds
}

void lowerProcessPriority()
{
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || current >= belowNormalNice)
        return;
    (void)setpriority(PRIO_PROCESS, 0, belowNormalNice);
}

bool queryFileStatus(const char* path)
{
    struct stat status {};
    return path != nullptr && stat(path, &status) == 0;
}

FileToRead::FileToRead(const char* path)
{
    // Only a regular file is opened: opening a device or a FIFO can have
    // effects of its own (a FIFO wakes its writer, a tape rewinds).
    struct stat named {};
    if (path == nullptr || stat(path, &named) != 0)
        return;
    kind_ = Kind::other;
    if (!S_ISREG(named.st_mode))
        return;
    // A name that exists but cannot be opened is no missing file.
    descriptor_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ < 0)
        return;
    // Another file may have taken the name since: what is read is the one opened.
    struct stat found {};
    const int flags = fcntl(descriptor_, F_GETFL);
    if (fstat(descriptor_, &found) != 0 || !S_ISREG(found.st_mode) || flags < 0
        || fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor_);
        descriptor_ = -1;
        return;
    }
    kind_ = Kind::regular;
    status_.device = static_cast<std::uint64_t>(found.st_dev);
    status_.inode = static_cast<std::uint64_t>(found.st_ino);
    status_.bytes = static_cast<std::uint64_t>(found.st_size);
    status_.regular = true;
}

FileToRead::~FileToRead()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

void FileToRead::read(std::string& content)
{
    content.clear();
    if (kind_ != Kind::regular)
        return;
    // Exactly the size found is read, so a file that grows meanwhile reads no further.
    content.resize(static_cast<std::size_t>(status_.bytes));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(descriptor_, content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            content.clear();
            return;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
}

FILE* openRegularFileToWrite(const char* path, const char* mode)
{
    const int descriptor =
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, newFileMode);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    FILE* file = nullptr;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0
        && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(descriptor, mode);
    if (file == nullptr)
        close(descriptor);
    return file;
}

FILE* createFileBeside(const std::string& fileName, const char* mode, std::string& temporaryName)
{
    // The name of the file itself is cut where the temporary name would be too long.
    const std::size_t slash = fileName.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t added =
        1 + randomNameLength + std::char_traits<char>::length(temporaryNameEnd);
    const std::size_t nameLength = std::min(fileName.size() - nameStart, NAME_MAX - added);
    const std::string stem = fileName.substr(0, nameStart + nameLength) + '.';
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        std::string name = stem + randomNamePart() + temporaryNameEnd;
        const int descriptor =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode);
        if (descriptor < 0 && errno == EEXIST)
            continue;
        if (descriptor < 0)
            return nullptr;
        FILE* file = fdopen(descriptor, mode);
        if (file == nullptr) {
            close(descriptor);
            unlink(name.c_str());
            return nullptr;
        }
        temporaryName = std::move(name);
        return file;
    }
    return nullptr;
}

void ignoreFileSizeSignal()
{
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

bool currentLocalDateTime(LocalDateTime& out)
{
    out = LocalDateTime{};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr)
        return false;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return true;
}

std::size_t workerStackBytes(const char* ompStackSize, const char* gompStackSize)
{
    std::size_t bytes = 0;
    if (readStackSize(ompStackSize, bytes) || readStackSize(gompStackSize, bytes))
        return bytes;
    return 0;
}

WorkerThreadStart startWorkerThreads(TeamStartEnding ending, void* context)
{
    const int threads = omp_get_max_threads();
    omp_set_dynamic(0);
    {
        // Threads of the runtime's stack size hold every worker's stack at
        // once; their stacks go back (or into the C library's cache of stacks)
        // just before the workers take their place, while nothing else
        // allocates. The runtime keeps the default stack where the thread
        // library refuses the size, and so do they.
        ThreadAttributes attributes;
        const std::size_t stackBytes =
            workerStackBytes(std::getenv("OMP_STACKSIZE"), std::getenv("GOMP_STACKSIZE"));
        if (stackBytes != 0)
            (void)pthread_attr_setstacksize(&attributes.value, stackBytes);
        std::vector<pthread_t> holders;
        holders.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
        std::mutex gate;
        std::unique_lock<std::mutex> hold(gate);
        int failure = 0;
        for (int i = 1; i < threads && failure == 0; ++i) {
            pthread_t holder {};
            failure = createRetrying(pthread_create, &holder, &attributes.value, waitAtGate, &gate);
            if (failure == 0)
                holders.push_back(holder);
        }
        // Told while the holders' stacks are still taken.
        const WorkerThreadStart start =
            failure == 0 ? WorkerThreadStart {WorkerThreadStart::Ending::started, threads, threads}
                         : failedStart(threads, static_cast<int>(holders.size()) + 1, failure,
                                       &attributes.value);
        hold.unlock();
        for (const pthread_t holder : holders)
            pthread_join(holder, nullptr);
        if (!start.started())
            return start;
    }
    teamStart.thread = pthread_self();
    teamStart.threads = threads;
    teamStart.created = 0;
    teamStart.ending = ending;
    teamStart.context = context;
    teamStart.watching.store(true, std::memory_order_release);
    // A region with no work of its own would be left out by the compiler: each
    // thread of the team reports, so that the team starts here.
    std::atomic<int> joined {0};
#pragma omp parallel
    joined.fetch_add(1, std::memory_order_relaxed);
    teamStart.watching.store(false, std::memory_order_release);
    return {WorkerThreadStart::Ending::started, threads, threads};
}

int createThread(ThreadCreation create, pthread_t* thread, const pthread_attr_t* attributes,
                 void* (*routine)(void*), void* argument)
{
    if (!teamStart.watching.load(std::memory_order_acquire)
        || !pthread_equal(pthread_self(), teamStart.thread))
        return create(thread, attributes, routine, argument);
    const int error = createRetrying(create, thread, attributes, routine, argument);
    if (error == 0) {
        ++teamStart.created;
        return 0;
    }
    // The runtime would end the program with status 1 and a line of its own.
    if (teamStart.ending != nullptr) {
        teamStart.watching.store(false, std::memory_order_release);
        const int status = teamStart.ending(
            failedStart(teamStart.threads, teamStart.created + 1, error, attributes),
            teamStart.context);
        std::fflush(nullptr);
        _exit(status);
    }
    return error;
}

void keepLoopsOnThisThread()
{
    loopsStayOnThisThread = true;
}

bool mayForkLoops()
{
    return !loopsStayOnThisThread;
}

int random15()
{
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

void seedRandom15(unsigned int seed)
{
    randomState = seed;
}

unsigned int random15State()
{
    return randomState;
}

LargeBuffer::LargeBuffer(std::size_t bytes)
{
    const std::size_t pages = std::max<std::size_t>((bytes + hugePageBytes - 1) / hugePageBytes, 1);
    const std::size_t rounded = pages * hugePageBytes;
    data_ = std::aligned_alloc(hugePageBytes, rounded);
    if (data_ == nullptr)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)madvise(data_, rounded, MADV_HUGEPAGE);  // only advice: small pages serve as well
#endif
}

LargeBuffer::~LargeBuffer()
{
    std::free(data_);
}

}  // namespace pelvor
