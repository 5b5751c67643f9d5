#include "toolkit/text.h"

#include "toolkit/platform.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pelvor {

namespace {

constexpr const char* temporarySuffix = ".tmp";  // a replacement while it is written

std::string temporaryNameOf(const std::string& fileName)
{
    return fileName + temporarySuffix;
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string toLower(std::string_view s)
{
    std::string result(s);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool isTrue(std::string_view s)
{
    return equalsAny(toLower(s), "true", "yes", "positive", "enabled", "1", "on");
}

int split(std::string_view source, std::vector<std::string>& pieces, std::string_view delimiters)
{
    pieces.clear();
    std::size_t start = 0;
    while (start <= source.size()) {
        const std::size_t end = source.find_first_of(delimiters, start);
        std::size_t first = start;
        std::size_t last = end == std::string_view::npos ? source.size() : end;
        while (first < last && isWhiteSpace(source[first]))
            ++first;
        while (last > first && isWhiteSpace(source[last - 1]))
            --last;
        if (last > first)
            pieces.emplace_back(source.substr(first, last - first));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return static_cast<int>(pieces.size());
}

bool fileExists(const std::string& path)
{
    std::string copy = path;
    while (!copy.empty() && (copy.back() == '/' || copy.back() == '\\'))
        copy.pop_back();
    return !copy.empty() && queryFileStatus(copy.c_str());
}

bool readFile(const std::string& path, std::string& content, std::size_t maxBytes)
{
    content.clear();
    // Only regular files have contents to read; a folder or a device reads as empty.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return true;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length <= 0)
        return true;
    if (static_cast<std::uintmax_t>(length) > maxBytes)
        return false;
    // Exactly the length found is read, so a file that grows meanwhile reads no further.
    content.resize(static_cast<std::size_t>(length));
    in.seekg(0, std::ios::beg);
    in.read(content.data(), length);
    content.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

bool finishFile(FILE* file)
{
    // A failed write leaves the stream's error mark set until the close.
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    return std::fclose(file) == 0 && written;
}

FILE* openReplacement(const std::string& fileName, const char* mode)
{
    return std::fopen(temporaryNameOf(fileName).c_str(), mode);
}

bool finishReplacement(FILE* file, const std::string& fileName)
{
    const std::string temporaryName = temporaryNameOf(fileName);
    if (finishFile(file) && std::rename(temporaryName.c_str(), fileName.c_str()) == 0)
        return true;
    std::remove(temporaryName.c_str());
    return false;
}

}  // namespace pelvor
