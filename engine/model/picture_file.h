// Writing a picture of the engine to its file.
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

}  // namespace pelvor
