// Writing a picture of the engine to its file.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace pelvor {

// Encodes `picture` in the format that the ending of `fileName` selects (".png"),
// with the image library's default settings, and writes it to `fileName`,
// replacing an existing file. True when every byte was written and the file
// closed; otherwise the cut file is removed and the answer is false.
bool writePicture(const std::string& fileName, const cv::Mat& picture);

}  // namespace pelvor
