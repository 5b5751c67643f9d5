// The frame that the converters share: convert every regular file of the
// working folder whose extension is not exactly "exe" into its whole name
// followed by ".xml".
#pragma once

#include <cstddef>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <ostream>
#include <string>

namespace pelvor::tools {

// The longest line that a converter reads, in characters. Legacy files hold
// lines of at most 254 characters, and the converters' own documents, which a
// second run converts again, a few dozen more; the bound leaves ample room
// above them while it keeps the memory of a conversion to a few megabytes. A
// longer line, like a failure of the input, ends the conversion without output
// (see Conversion::finish).
constexpr std::size_t maxConvertedLineLength = std::size_t {1} << 20;

// Converts one file; reports its own failures on the console.
using ConvertFunction = void (*)(const std::string& inputName, const std::string& outputName);

// Lists the working folder once, whole, then for every listed name that is not a
// program file: when it is a regular file (or a link to one) prints
// "<name> ---> <name>.xml" and converts it; when it is anything else (a FIFO,
// a device, a link to either) prints "<name> passed over: not a regular file".
// Every console line is flushed as it is written. A conversion that runs out
// of memory (std::bad_alloc) ends as one whose input cannot be read: "-----------
// Error read from <name>" without a line end, and the batch goes on. A file that
// would grow past the process's file-size limit fails to be written instead of
// ending the program. A folder that cannot be listed whole (see
// get_all_files_names_within_folder) converts nothing and is told on one line,
// "----------- Error listing the working folder: <cause>; no file converted".
// A console that could not be written is told on the standard error at the end
// (see reportConsoleWriteFailure). Returns 0.
int runFolderBatch(ConvertFunction convert);

// One file's conversion: its input, read only when it is a regular file, and
// its output, written under a temporary name of its own beside the output's
// name (never through a link nor into a file that exists) until it is whole.
// A conversion that is not finished, or whose finish fails, closes both and
// removes the temporary file, also when an exception leaves its scope.
class Conversion {
public:
    // Opens the input, then creates the output. When one of them cannot be
    // had, prints "----------- Error read from <input>" or "----------- Error
    // write to <output>" without a line end; isOpen is then false.
    Conversion(const std::string& inputName, const std::string& outputName);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool isOpen() const { return input_.is_open() && output_.is_open(); }

    // Reads the next line of the input as readLine does, of at most
    // maxConvertedLineLength characters. False at the end of the input, at a
    // failure of it, at a longer line, and once a write to the output failed:
    // the conversion then ends at once.
    bool readLine(std::string& line);

    std::ostream& output() { return outputStream_; }

    // Closes the output and puts it in the place of the output's name,
    // replacing an old file. When the input was not read whole (its bad bit is
    // set: a failure of the input, or a line longer than a converter reads), or
    // a write or the close failed, or the file cannot be put in place, removes
    // it, leaves an old file as it was, prints "----------- Error read from
    // <input>" or "----------- Error write to <output>" without a line end and
    // returns false.
    bool finish();

private:
    void discard();

    std::string inputName_;
    std::string outputName_;
    std::string temporaryName_;  // empty once nothing is left to remove
    __gnu_cxx::stdio_filebuf<char> input_;
    __gnu_cxx::stdio_filebuf<char> output_;
    std::istream inputStream_;
    std::ostream outputStream_;
};

}  // namespace pelvor::tools
