#include "model/picture_file.h"

#include "toolkit/platform.h"
#include "toolkit/text.h"

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <opencv2/imgcodecs.hpp>
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace pelvor {

namespace {

constexpr std::size_t codecRoomBytes = std::size_t {16} << 20;  // far more than the codecs take

// The image library's parallel work as an OpenMP loop over its stripes, on the
// whole team: a smaller one would end the workers it leaves out, so a number
// of threads that the library asks for is kept for it to read back but not
// followed. An exception may not leave the loop's body: the first one is kept
// and thrown again after the loop, the stripes after it being skipped.
class WorkerThreadLoops : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        std::exception_ptr failure;
        std::mutex failureLock;
        std::atomic<bool> failed {false};
#pragma omp parallel for schedule(dynamic)
        for (int i = 0; i < tasks; ++i) {
            if (failed.load(std::memory_order_relaxed))
                continue;
            try {
                body(i, i + 1, data);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }

    int getThreadNum() const override { return omp_get_thread_num(); }
    int getNumThreads() const override { return omp_get_max_threads(); }

    int setNumThreads(int threads) override
    {
        const int previous = threads_;
        threads_ = threads;
        return previous;
    }

    const char* getName() const override { return "engine worker threads"; }

private:
    int threads_ = 0;  // as last asked for; 0 before any request
};

}  // namespace

bool writePicture(const std::string& fileName, const cv::Mat& picture)
{
    // Encoded in memory and written here, so that a failure of the last write
    // or of the close is seen too, and a cut picture never takes the place of a
    // whole one.
    const std::size_t dot = fileName.rfind('.');
    std::vector<uchar> encoded;
    if (!cv::imencode(dot == std::string::npos ? fileName : fileName.substr(dot), picture,
                      encoded))
        return false;
    Replacement replacement = openReplacement(fileName, "wb");
    if (replacement.file() == nullptr)
        return false;
    // A short write marks the stream's error, which the finish sees.
    std::fwrite(encoded.data(), 1, encoded.size(), replacement.file());
    return finishReplacement(replacement);
}

void prepareImageLibrary()
{
    // Registering the codecs also registers those of a geodata library that
    // ends the program when an allocation fails: with some room left over.
    {
        const LargeBuffer room(codecRoomBytes);
    }
    // Without a PNG writer every picture later fails to be written, as it is told then.
    (void)cv::haveImageWriter(".png");
    cv::parallel::setParallelForBackend(std::make_shared<WorkerThreadLoops>(), false);
}

}  // namespace pelvor
