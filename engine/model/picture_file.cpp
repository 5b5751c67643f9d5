#include "model/picture_file.h"

#include "toolkit/text.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <vector>

namespace pelvor {

bool writePicture(const std::string& fileName, const cv::Mat& picture)
{
    // Encoded in memory and written here, so that a failure of the last write
    // or of the close is seen too.
    const std::size_t dot = fileName.rfind('.');
    std::vector<uchar> encoded;
    if (!cv::imencode(dot == std::string::npos ? fileName : fileName.substr(dot), picture,
                      encoded))
        return false;
    FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
    if (finishFile(file) && written)
        return true;
    std::remove(fileName.c_str());
    return false;
}

}  // namespace pelvor
