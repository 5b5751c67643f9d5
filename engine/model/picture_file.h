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

// Lets the image library run its parallel work (resizing a picture, ...) as
// parallel loops on the worker threads that startWorkerThreads started, in
// place of threads of its own. The results do not depend on the threads; a
// failure in the work reaches the caller of the library's function.
void drawOnWorkerThreads();

}  // namespace pelvor
