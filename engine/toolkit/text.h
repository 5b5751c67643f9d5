// Small text and file helpers shared by the document readers and the driver.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// Cuts `source` at every character of `delimiters`, trims each piece of white
// space and appends the non-empty pieces to the cleared `pieces`; returns their count.
int split(std::string_view source, std::vector<std::string>& pieces, std::string_view delimiters);

// True when the file or folder named by `path` exists (trailing separators ignored).
bool fileExists(const std::string& path);

// Sets `content` to the whole file, byte for byte, or to the empty string when
// it cannot be opened or is no regular file. A file of more than `maxBytes`
// bytes is not read: the result is then false and `content` empty.
bool readFile(const std::string& path, std::string& content, std::size_t maxBytes);

// Flushes and closes `file`; true when every write to it and the close succeeded.
bool finishFile(FILE* file);

// A file that takes the place of `fileName` only once it is whole, so that an
// interrupted or failed write never leaves a cut file under that name and an old
// file stays until then: `openReplacement` creates it under a temporary name in
// the same folder (with `fopen`'s `mode`), null when that fails;
// `finishReplacement` finishes it as `finishFile` does and renames it over
// `fileName`. False when a write, the close or the rename failed; the temporary
// file is then removed.
FILE* openReplacement(const std::string& fileName, const char* mode);
bool finishReplacement(FILE* file, const std::string& fileName);

}  // namespace pelvor
