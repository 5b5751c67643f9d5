#include "model/picture_file.h"

#include "toolkit/text.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <vector>

namespace pelvor {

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

}  // namespace pelvor
