/*
 * Formats text and writes report lines to the console, the log file or both. Each line is written
 * as a prefix, the text and a suffix. A non-OK status code becomes an "ERROR(code):" prefix. Lines
 * reported before the log is open can be collected on the calling thread by a LogBacklog and
 * written to the log later with writeKeptLines. Small helpers group digits, word byte amounts, and
 * turn counter ticks into milliseconds.
 */
#include "toolkit/report.h"

#include "toolkit/platform.h"

#include <cmath>
#include <cstdarg>
#include <stdexcept>
#include <vector>

namespace pelvor {

const double counterFrequency = static_cast<double>(performanceFrequency());
const double opacityScale = 1.0 / std::log(0.995);

namespace {

constexpr int maxFormattedLength = 2147483646;

// The length is measured first on a copy of the list, since vsnprintf consumes the list it reads.
// One extra byte holds the terminator, which is then cut away. For example, "ab%d" with 7 gives n
// = 3, a buffer of 4, and a result of size 3.
std::string formatList(const char* fmt, va_list args)
{
    va_list probe;
    va_copy(probe, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, probe);
    va_end(probe);
    if (n < 0 || n > maxFormattedLength)
        throw std::runtime_error("Error during formatting.");
    std::string result(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), fmt, args);
    result.resize(static_cast<std::size_t>(n));
    return result;
}

// This is the innermost LogBacklog of this thread. Each one links to the one it replaced, so
// backlogs must end in the reverse order of their start.
thread_local LogBacklog* backlog = nullptr;

std::string prefixOf(Status code)
{
    // An OK code gives an empty prefix; code 5 gives "ERROR(5):".
    return code != statusOk ? format("ERROR(%d):", code) : std::string();
}

// One report line: the code's prefix, the text and the suffix.
void writeLine(FILE* stream, const std::string& prefix, const char* text, const char* suffix)
{
    std::fprintf(stream, "%s %s %s\n", prefix.c_str(), text, suffix);
}

// A file failure takes its code from the state of the log.
Status reportFileFailure(const std::string& message, FILE* log)
{
    const Status code = log != nullptr ? statusLogFileFailed : statusNoLogFileFailed;
    reportMessage(message, "", code, log, reportToBoth);
    return code;
}

}  // namespace

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string result;
    // The list is closed on every path before the error is thrown on.
    try {
        result = formatList(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

std::string groupedCount(std::size_t count)
{
    std::string digits = std::to_string(count);
    // Commas are inserted from the right, three digits at a time. For 1234567, one goes at index 4
    // and then at index 1, giving "1,234,567".
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, 1, ',');
    return digits;
}

std::string byteAmountText(std::size_t bytes)
{
    constexpr std::size_t mib = std::size_t {1} << 20;
    constexpr std::size_t gib = std::size_t {1} << 30;
    // The unit used is the largest one that divides the amount exactly. For example, 3 << 30 gives
    // "3 GiB", 1536 gives "1,536 bytes", and 0 gives "0 bytes".
    if (bytes != 0 && bytes % gib == 0)
        return groupedCount(bytes / gib) + " GiB";
    if (bytes != 0 && bytes % mib == 0)
        return groupedCount(bytes / mib) + " MiB";
    return groupedCount(bytes) + (bytes == 1 ? " byte" : " bytes");
}

void reportMessage(const char* text, const char* suffix, Status code, FILE* file, int target)
{
    const std::string prefix = prefixOf(code);
    if (target == reportToConsole || target == reportToBoth)
        writeLine(stdout, prefix, text, suffix);
    // A failure that happened while no log was open is never written to a file.
    if (code != statusNoLogFileFailed && file != nullptr
        && (target == reportToFile || target == reportToBoth))
        writeLine(file, prefix, text, suffix);
}

void reportMessage(const std::string& text, const std::string& suffix, Status code, FILE* file,
                   int target)
{
    reportMessage(text.c_str(), suffix.c_str(), code, file, target);
}

LogBacklog::LogBacklog(std::vector<KeptLine>& lines) : lines_(lines), outer_(backlog)
{
    backlog = this;
}

LogBacklog::~LogBacklog()
{
    backlog = outer_;
}

void reportBeforeLog(const std::string& text, Status code)
{
    reportMessage(text, "", code, nullptr, reportToConsole);
    // The line is kept only while a backlog is active on this thread; otherwise it reaches only
    // the console.
    if (backlog != nullptr)
        backlog->lines_.push_back({text, code});
}

void writeKeptLines(const std::vector<KeptLine>& lines, FILE* log)
{
    // Told before the log was open, they may carry the code of that state.
    for (const KeptLine& line : lines)
        writeLine(log, prefixOf(line.code), line.text.c_str(), "");
}

Status reportCannotCreate(const std::string& fileName, FILE* log)
{
    return reportFileFailure(format("Cannot create the file '%s'", fileName.c_str()), log);
}

Status reportCannotWrite(const std::string& fileName, FILE* log)
{
    return reportFileFailure(format("Cannot write the file '%s'", fileName.c_str()), log);
}

Status reportRefusal(FILE* log, const std::string& text)
{
    reportMessage(text, "", statusInvalid, log, reportToBoth);
    return statusInvalid;
}

FILE* openLogFile(const char* path)
{
    FILE* log = openRegularFileToWrite(path, "wt");
    // Line buffering makes each report line reach the file when its newline is written.
    if (log != nullptr)
        std::setvbuf(log, nullptr, _IOLBF, BUFSIZ);
    return log;
}

void reportFormatted(const char* fmt, FILE* file, int target, ...)
{
    va_list args;
    va_start(args, target);
    std::string message;
    try {
        message = formatList(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    // Formatted reports carry no code, so they have no prefix.
    reportMessage(message.c_str(), "", statusOk, file, target);
}

double getTimeMs()
{
    // Ticks become milliseconds. For example, 3,000,000 ticks at 1,000,000 per second give 3000
    // ms.
    return static_cast<double>(readPerformanceCounter()) * 1000.0
           / static_cast<double>(performanceFrequency());
}

namespace Profiler {

SegmentTracker::SegmentTracker(int segment)
    : segment_(segment),
      startMs_(static_cast<double>(readPerformanceCounter()) * 1000.0 / counterFrequency)
{
}

SegmentTracker::~SegmentTracker()
{
    (void)readPerformanceCounter();
}

}  // namespace Profiler

}  // namespace pelvor
