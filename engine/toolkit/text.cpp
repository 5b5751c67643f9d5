/*
 * Gathers the small text and file helpers that the document readers and the driver share. Pieces
 * walks a view in place: it cuts at delimiters, trims white space and skips empty pieces.
 * NumberPairs uses one Pieces to cut the text into lines and a second one inside each line to cut
 * it into numbers. A Replacement is made only by openReplacement and is meant to end in
 * finishReplacement; if it does not, its destructor closes the file and removes the temporary
 * file, so the final name only ever holds a whole file.
 */
#include "toolkit/text.h"

#include "toolkit/platform.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace pelvor {

namespace {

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

bool Pieces::next(std::string_view& piece)
{
    // The test is <= rather than <, so a final empty piece after a trailing delimiter is still
    // looked at. For "a," the second call sets start_ to 3 and the next call stops at once.
    while (start_ <= source_.size()) {
        const std::size_t end = source_.find_first_of(delimiters_, start_);
        std::size_t first = start_;
        std::size_t last = end == std::string_view::npos ? source_.size() : end;
        // start_ moves on before trimming, so a piece that trims to nothing is still consumed and
        // the loop goes on to the next one.
        start_ = last + 1;
        while (first < last && isWhiteSpace(source_[first]))
            ++first;
        while (last > first && isWhiteSpace(source_[last - 1]))
            --last;
        if (last > first) {
            piece = source_.substr(first, last - first);
            return true;
        }
    }
    return false;
}

bool NumberPairs::next(double& x, double& y)
{
    std::string_view line;
    while (lines_.next(line)) {
        Pieces pieces(line, " \t;");
        std::string_view first;
        std::string_view second;
        // A line with fewer than two pieces is skipped, and any pieces after the second are
        // ignored.
        if (!pieces.next(first) || !pieces.next(second))
            continue;
        // Copies into buffers kept from line to line: no allocation once they are long enough.
        first_.assign(first);
        second_.assign(second);
        // A piece that strtod cannot read as a number gives 0, and the pair is still returned.
        x = std::strtod(first_.c_str(), nullptr);
        y = std::strtod(second_.c_str(), nullptr);
        return true;
    }
    return false;
}

bool fileExists(const std::string& path)
{
    std::string copy = path;
    // A path made only of separators, such as "/", ends up empty and gives false.
    while (!copy.empty() && (copy.back() == '/' || copy.back() == '\\'))
        copy.pop_back();
    return !copy.empty() && queryFileStatus(copy.c_str());
}

bool readFile(const std::string& path, std::string& content, std::size_t maxBytes)
{
    content.clear();
    // Only regular files have contents to read; a folder or a device reads as empty.
    FileToRead file(path.c_str());
    // Only a regular file is held to maxBytes; for any other kind, read decides what content gets.
    if (file.kind() == FileToRead::Kind::regular && file.status().bytes > maxBytes)
        return false;
    file.read(content);
    return true;
}

bool finishFile(FILE* file)
{
    // A failed write leaves the stream's error mark set until the close.
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    // The file is closed even when the flush failed, so the stream is always released.
    return std::fclose(file) == 0 && written;
}

Replacement::Replacement(FILE* file, std::string fileName, std::string temporaryName) noexcept
    : file_(file), fileName_(std::move(fileName)), temporaryName_(std::move(temporaryName))
{
}

Replacement::~Replacement()
{
    discard();
}

void Replacement::discard() noexcept
{
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    // Clearing both members makes a second discard, such as the destructor after a failed finish,
    // do nothing.
    if (!temporaryName_.empty())
        std::remove(temporaryName_.c_str());
    temporaryName_.clear();
}

Replacement openReplacement(const std::string& fileName, const char* mode)
{
    // Every name is made before the file exists, so that no allocation fails after.
    std::string finalName = fileName;
    std::string temporaryName;
    FILE* file = createFileBeside(finalName, mode, temporaryName);
    if (file == nullptr)
        return Replacement(nullptr, {}, {});
    return Replacement(file, std::move(finalName), std::move(temporaryName));
}

bool finishReplacement(Replacement& replacement)
{
    if (replacement.file_ == nullptr)
        return false;
    // file_ is cleared first, because finishFile closes the stream whatever it returns; discard
    // must not close it again.
    FILE* file = std::exchange(replacement.file_, nullptr);
    if (finishFile(file)
        && std::rename(replacement.temporaryName_.c_str(), replacement.fileName_.c_str()) == 0) {
        // The temporary name is cleared so that the destructor removes nothing now that the file
        // is in place.
        replacement.temporaryName_.clear();
        return true;
    }
    replacement.discard();
    return false;
}

}  // namespace pelvor
