// Status codes, the one report line through which every message of a run is
// written, printf-style formatting, the millisecond timer and profiling marks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace pelvor {

// Status codes: 0 is success, every failure is negative.
using Status = int;
inline constexpr Status statusOk = 0;
inline constexpr Status statusOutputFileFailed = -1;  // a file a step must write cannot be opened
inline constexpr Status statusInvalid = -3;           // invalid value or request, failed lookup
inline constexpr Status statusNoLogFileFailed = -6;   // file failure while no log is open
inline constexpr Status statusLogFileFailed = -7;     // file cannot be created while the log is open

// Where a report line goes.
inline constexpr int reportToFile = 0;
inline constexpr int reportToConsole = 1;
inline constexpr int reportToBoth = 2;

// Start-up constants, fixed before main runs.
extern const double counterFrequency;  // counts per second of the performance counter
extern const double opacityScale;      // 1 / ln(0.995): optical sum per unit of log transmission

// printf-style formatting into a new string. Throws std::runtime_error
// ("Error during formatting.") when the formatter rejects the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A count with its digits grouped in threes by commas, as "32,000,000".
std::string groupedCount(std::size_t count);

// An amount of bytes as messages tell a bound: "1 GiB", "256 MiB", or the
// grouped count of bytes ("1,500 bytes") when it is no whole number of MiB.
std::string byteAmountText(std::size_t bytes);

// Writes "%s %s %s\n" (prefix, text, suffix) to the console and/or `file`.
// The prefix is "ERROR(<code>):" for a nonzero code, else empty. A line with
// code -6 never reaches the file.
void reportMessage(const char* text, const char* suffix, Status code, FILE* file, int target);
void reportMessage(const std::string& text, const std::string& suffix, Status code, FILE* file,
                   int target);

// A report line told on the console while no log was open, kept to be written
// to the log once it is.
struct KeptLine {
    std::string text;
    Status code = statusOk;
};

// While a LogBacklog lives, every line that reportBeforeLog tells on the thread
// that made it is also appended to its list. Backlogs nest: the latest one keeps.
class LogBacklog {
public:
    explicit LogBacklog(std::vector<KeptLine>& lines);
    ~LogBacklog();
    LogBacklog(const LogBacklog&) = delete;
    LogBacklog& operator=(const LogBacklog&) = delete;

private:
    friend void reportBeforeLog(const std::string& text, Status code);
    std::vector<KeptLine>& lines_;
    LogBacklog* outer_;
};

// Tells `text` with `code` on the console alone, as reportMessage does, and
// keeps it in this thread's backlog when there is one.
void reportBeforeLog(const std::string& text, Status code);

// Writes kept lines to `log` alone, in the order they were told, each in the
// form and with the code that the console showed.
void writeKeptLines(const std::vector<KeptLine>& lines, FILE* log);

// Reports "Cannot create the file '<fileName>'" on the console and in `log`,
// with code -7 when a log is open and -6 when `log` is null; returns that code.
Status reportCannotCreate(const std::string& fileName, FILE* log);

// Reports "Cannot write the file '<fileName>'" for a file that was created but
// could not be written whole; its code follows the rule of reportCannotCreate.
Status reportCannotWrite(const std::string& fileName, FILE* log);

// Reports `text` with code -3 (an invalid value) on the console and in `log`;
// returns -3.
Status reportRefusal(FILE* log, const std::string& text);

// Opens `path` as a run's log: for writing in text mode, an existing file
// replaced. The log is line buffered, so every line reported to it reaches the
// file whole as soon as it is written. Null when the file cannot be created or
// is no regular file (a FIFO or a device there is refused without waiting).
FILE* openLogFile(const char* path);

// Formats a message and reports it with code 0 and an empty suffix.
void reportFormatted(const char* fmt, FILE* file, int target, ...)
    __attribute__((format(printf, 1, 4)));

// Milliseconds of a monotonic high-resolution clock.
double getTimeMs();

namespace Profiler {

// Marks one main step of a run as a profiling segment for as long as it lives.
// Nothing is recorded or printed.
class SegmentTracker {
public:
    explicit SegmentTracker(int segment);
    virtual ~SegmentTracker();
    SegmentTracker(const SegmentTracker&) = delete;
    SegmentTracker& operator=(const SegmentTracker&) = delete;

    int segment() const { return segment_; }
    double startMs() const { return startMs_; }

private:
    int segment_;
    double startMs_;  // start time on getTimeMs's clock, ms
};

}  // namespace Profiler

}  // namespace pelvor
