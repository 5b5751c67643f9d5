// Small text and file helpers shared by the document readers and the driver.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace pelvor {

// Lower-cases the letters A to Z; every other byte stays as it is.
std::string toLower(std::string_view s);

// True when `s` equals one of the words exactly; the words are tried in order.
template <typename... Words>
bool equalsAny(std::string_view s, const Words&... words)
{
    return ((s == std::string_view(words)) || ...);
}

// True for "true", "yes", "positive", "enabled", "1" or "on", in any case.
bool isTrue(std::string_view s);

// The pieces of `source` cut at every character of `delimiters`, each trimmed
// of white space, the empty ones left out: walked in place, one after another.
class Pieces {
public:
    Pieces(std::string_view source, std::string_view delimiters) : source_(source), delimiters_(delimiters) {}

    // Sets `piece` to the next piece; false when none is left.
    bool next(std::string_view& piece);

private:
    std::string_view source_;
    std::string_view delimiters_;
    std::size_t start_ = 0;  // where the next cut starts; past the end once the last is taken
};

// The lines of a text (cut at line feeds and carriage returns) that hold two
// numbers or more, read in place, one after another: a line's pieces are cut at
// blanks, tabs and semicolons, and the first two are read as strtod reads them.
// Lines of fewer pieces are passed over.
class NumberPairs {
public:
    explicit NumberPairs(std::string_view text) : lines_(text, "\r\n") {}

    // Sets `x` and `y` from the next line of two pieces or more; false when none is left.
    bool next(double& x, double& y);

private:
    Pieces lines_;
    std::string first_;  // the line's first two pieces, each ended by a null, as strtod reads
    std::string second_;
};

// True when the file or folder named by `path` exists (trailing separators ignored).
bool fileExists(const std::string& path);

// Sets `content` to the whole file, byte for byte, or to the empty string when
// it cannot be opened or is no regular file. The file is opened once, without
// waiting (FileToRead), and read from that open. A file of more than `maxBytes`
// bytes is not read: the result is then false and `content` empty.
bool readFile(const std::string& path, std::string& content, std::size_t maxBytes);

// Flushes and closes `file`; true when every write to it and the close succeeded.
bool finishFile(FILE* file);

// A file that takes the place of `fileName` only once it is whole, so that an
// interrupted or failed write never leaves a cut file under that name and an old
// file stays until then. `openReplacement` creates it under a temporary name of
// its own in the same folder (see createFileBeside: never through a link nor
// into a file that exists, with the permissions fopen gives), opened with
// fopen's `mode`; its file is null when that fails. `finishReplacement`
// finishes it as `finishFile` does and renames it over `fileName`; false when a
// write, the close or the rename failed. A replacement that is not finished, or
// whose finish fails, is closed and its temporary file removed: also when an
// exception leaves the scope that holds it.
class Replacement {
public:
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    FILE* file() const { return file_; }

private:
    friend Replacement openReplacement(const std::string& fileName, const char* mode);
    friend bool finishReplacement(Replacement& replacement);

    Replacement(FILE* file, std::string fileName, std::string temporaryName) noexcept;
    void discard() noexcept;

    FILE* file_;
    std::string fileName_;
    std::string temporaryName_;
};

Replacement openReplacement(const std::string& fileName, const char* mode);
bool finishReplacement(Replacement& replacement);

}  // namespace pelvor
