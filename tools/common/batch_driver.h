// The frame that the converters share: convert every file of the working folder
// whose extension is not exactly "exe" into its whole name followed by ".xml".
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace pelvor::tools {

// The longest line that a converter reads, in characters. Legacy files hold
// lines of at most 254 characters, and the converters' own documents, which a
// second run converts again, a few dozen more; the bound leaves ample room
// above them while it keeps the memory of a conversion to a few megabytes. A
// longer line, like a failure of the input, ends the conversion without output
// (see finishConversion).
constexpr std::size_t maxConvertedLineLength = std::size_t {1} << 20;

// Converts one file; reports its own failures on the console.
using ConvertFunction = void (*)(const std::string& inputName, const std::string& outputName);

// Lists the working folder once, then for every listed name that is not a
// program file prints "<name> ---> <name>.xml" and converts it. Returns 0.
int runFolderBatch(ConvertFunction convert);

// Opens `inputName` for reading, then creates the output under a temporary
// name beside `outputName`. When one of them cannot be opened, prints
// "----------- Error read from <input>" or "----------- Error write to <output>"
// without a line end and returns false.
bool openConversion(const std::string& inputName, const std::string& outputName,
                    std::ifstream& input, std::ofstream& output);

// Closes the output that `openConversion` opened and puts it in the place of
// `outputName`, replacing an old file. When the input was not read whole (its
// bad bit is set: a failure of the input, or a line longer than a converter
// reads), or a write or the close failed, or the file cannot be put in place,
// removes it, leaves an old file as it was, prints "----------- Error read from
// <input>" or "----------- Error write to <output>" without a line end and
// returns false.
bool finishConversion(const std::ifstream& input, const std::string& inputName,
                      std::ofstream& output, const std::string& outputName);

}  // namespace pelvor::tools
