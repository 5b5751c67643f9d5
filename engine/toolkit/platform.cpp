#include "toolkit/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#include <omp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace pelvor {

namespace {

constexpr int belowNormalNice = 5;
constexpr std::size_t hugePageBytes = std::size_t {1} << 21;

thread_local std::uint32_t randomState = 1;
thread_local bool loopsStayOnThisThread = false;

}  // namespace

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

void startWorkerThreads()
{
    const int workers = omp_get_max_threads() - 1;
    {
        // Threads of the same stack size hold every worker's stack at once;
        // their stacks go back (or into the C library's cache of stacks) just
        // before the workers take their place, while nothing else allocates.
        std::mutex gate;
        std::unique_lock<std::mutex> hold(gate);
        std::vector<std::thread> holders;
        holders.reserve(static_cast<std::size_t>(std::max(workers, 0)));
        bool started = true;
        try {
            for (int i = 0; i < workers; ++i)
                holders.emplace_back([&gate] { const std::lock_guard<std::mutex> wait(gate); });
        } catch (const std::system_error&) {
            started = false;
        } catch (const std::bad_alloc&) {
            started = false;
        }
        hold.unlock();
        for (std::thread& holder : holders)
            holder.join();
        if (!started)
            throw std::bad_alloc();
    }
#pragma omp parallel
    {
    }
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
