// Writing a picture of the engine to its file, and the threads that the image
// library works on.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace pelvor {

// Encodes `picture` in the format that the ending of `fileName` selects (".png"),
// with the image library's default settings, and writes it to `fileName`,
// replacing an existing file only once the new one is whole. True when every
// byte was written, the file closed and put in place; otherwise an old file
// stays as it was, no cut file is left and the answer is false.
bool writePicture(const std::string& fileName, const cv::Mat& picture);

// Readies the image library for the run, before its large allocations: its
// codecs are registered now, while memory is left (one library behind them
// ends the program when an allocation fails), and its parallel work (resizing
// a picture, ...) runs as parallel loops on the worker threads that
// startWorkerThreads started, in place of threads of its own. The results do
// not depend on the threads; a failure in the work reaches the caller of the
// library's function. Throws std::bad_alloc when the memory cannot be had.
void prepareImageLibrary();

}  // namespace pelvor
