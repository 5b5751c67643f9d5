#include "common/batch_driver.h"

#include "common/legacy_text.h"
#include "common/platform.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace pelvor::tools {

namespace {

// Whether the extension of `name` (the part after its last '.', or the whole
// name when it holds none) is exactly "exe"; this takes no memory.
bool isProgramFile(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return std::string_view(name).substr(dot == std::string::npos ? 0 : dot + 1) == "exe";
}

// The console shows each line as soon as it is written, whatever follows.
void reportReadFailure(const std::string& inputName)
{
    std::cout << "----------- Error read from " << inputName;
    flushConsole();
}

void reportWriteFailure(const std::string& outputName)
{
    std::cout << "----------- Error write to " << outputName;
    flushConsole();
}

// Wraps an open descriptor; the descriptor is closed when it cannot be wrapped.
void attach(__gnu_cxx::stdio_filebuf<char>& buffer, int descriptor, std::ios::openmode mode)
{
    buffer = __gnu_cxx::stdio_filebuf<char>(descriptor, mode);
    if (!buffer.is_open())
        close(descriptor);
}

}  // namespace

int runFolderBatch(ConvertFunction convert)
{
    // An output that would grow past the file-size limit fails to be written,
    // as on a full disk, and is reported; the other files are converted.
    ignoreFileSizeSignal();
    // The listing is taken whole before any conversion: outputs of this run
    // stay out of it, and a listing that fails converts nothing.
    int listingError = 0;
    const std::vector<std::string> names = get_all_files_names_within_folder(".", listingError);
    if (listingError != 0) {
        std::cout << "----------- Error listing the working folder: " << std::strerror(listingError)
                  << "; no file converted\n";
        flushConsole();
    }
    for (const std::string& name : names) {
        if (isProgramFile(name))
            continue;
        // Only a regular file has an end to read to; a FIFO or a device is never opened.
        if (kindOfFile(name) == FileKind::other) {
            std::cout << name << " passed over: not a regular file\n";
            flushConsole();
            continue;
        }
        std::cout << name << " ---> " << name << ".xml\n";
        flushConsole();
        // A conversion that cannot get its memory ends as one whose input cannot
        // be read whole: its Conversion removes its temporary on the way out, and
        // the message needs no memory of its own.
        try {
            convert(name, name + ".xml");
        } catch (const std::bad_alloc&) {
            reportReadFailure(name);
        }
    }
    reportConsoleWriteFailure();
    return 0;
}

Conversion::Conversion(const std::string& inputName, const std::string& outputName)
    : inputName_(inputName),
      outputName_(outputName),
      inputStream_(&input_),
      outputStream_(&output_)
{
    const int inputDescriptor = openRegularFileToRead(inputName_);
    if (inputDescriptor >= 0)
        attach(input_, inputDescriptor, std::ios::in);
    if (!input_.is_open()) {
        inputStream_.setstate(std::ios::badbit);
        reportReadFailure(inputName_);
        return;
    }
    const int outputDescriptor = createFileBeside(outputName_, temporaryName_);
    try {
        if (outputDescriptor >= 0)
            attach(output_, outputDescriptor, std::ios::out);
    } catch (...) {
        discard();  // no destructor runs for a Conversion that is not made
        throw;
    }
    if (!output_.is_open()) {
        discard();
        reportWriteFailure(outputName_);
    }
}

Conversion::~Conversion()
{
    discard();
}

void Conversion::discard()
{
    input_.close();
    output_.close();
    outputStream_.setstate(std::ios::badbit);
    if (!temporaryName_.empty())
        std::remove(temporaryName_.c_str());
    temporaryName_.clear();
}

bool Conversion::readLine(std::string& line)
{
    return outputStream_.good() && tools::readLine(inputStream_, line, maxConvertedLineLength);
}

bool Conversion::finish()
{
    if (!isOpen())
        return false;
    const bool inputWhole = !inputStream_.bad();
    const bool written = outputStream_.good() && output_.close() != nullptr;
    if (inputWhole && written && std::rename(temporaryName_.c_str(), outputName_.c_str()) == 0) {
        temporaryName_.clear();
        input_.close();
        return true;
    }
    discard();
    if (inputWhole)
        reportWriteFailure(outputName_);
    else
        reportReadFailure(inputName_);
    return false;
}

}  // namespace pelvor::tools
