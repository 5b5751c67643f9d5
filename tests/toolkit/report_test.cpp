/*
 * Tests the reporting helpers. capture runs a write against a scratch file while stdout is
 * captured, then returns both texts. reportMessage writes one line to the console, the file or
 * both, with a leading space, a space before the newline and an ERROR(code) prefix for non-zero
 * codes; reportFormatted formats its text first. The file-failure reports return a code that
 * depends on whether a log is given, and openLogFile truncates the file and makes each line
 * readable at once. format, the clock and the start-up constants are checked last.
 */
#include "toolkit/report.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace pelvor {
namespace {

// Captures what a report writes to the console and to a file.
struct Captured {
    std::string console;
    std::string file;
};

template <typename Write>
Captured capture(Write write)
{
    test::ScratchDir dir("report");
    const std::string path = (dir / "out.txt").string();
    FILE* file = std::fopen(path.c_str(), "w");
    testing::internal::CaptureStdout();
    write(file);
    // stdout is flushed before the capture ends so that buffered console text is included.
    std::fflush(stdout);
    Captured result;
    result.console = testing::internal::GetCapturedStdout();
    // The file is closed before it is read so that its buffered text reaches disk.
    std::fclose(file);
    result.file = test::readText(path);
    return result;
}

TEST(ReportMessage, RoutesTheLineByTargetAndCode)
{
    struct Case {
        Status code;
        int target;
        bool giveFile;
        const char* console;
        const char* file;
    };
    // Code −6 never reaches the file, even with reportToBoth. Targets outside the known ones (3
    // and −1) write nothing, and a null file receives nothing.
    const Case cases[] = {
        {0, reportToBoth, true, " abc \n", " abc \n"},
        {0, reportToFile, true, "", " abc \n"},
        {-3, reportToConsole, true, "ERROR(-3): abc \n", ""},
        {-7, reportToBoth, true, "ERROR(-7): abc \n", "ERROR(-7): abc \n"},
        {-6, reportToBoth, true, "ERROR(-6): abc \n", ""},
        {0, reportToFile, false, "", ""},
        {0, 3, true, "", ""},
        {0, -1, true, "", ""},
    };
    for (const Case& c : cases) {
        const Captured out = capture([&](FILE* file) {
            reportMessage("abc", "", c.code, c.giveFile ? file : nullptr, c.target);
        });
        EXPECT_EQ(out.console, c.console) << c.code << " " << c.target;
        EXPECT_EQ(out.file, c.file) << c.code << " " << c.target;
    }
}

TEST(ReportMessage, EmptyTextAndSuffixGiveTwoBlanks)
{
    const Captured out = capture([](FILE* file) { reportMessage("", "", 0, file, reportToBoth); });
    // Text and suffix are both empty, yet the leading space and the space before the newline
    // remain.
    EXPECT_EQ(out.console, "  \n");
    EXPECT_EQ(out.file, "  \n");
}

TEST(ReportMessage, LongTextsAreWrittenWhole)
{
    const std::string text(5000, 'x');
    const Captured out = capture([&](FILE* file) {
        reportMessage(text.c_str(), "'suffix'", -1, file, reportToFile);
    });
    // All 5000 characters arrive untruncated, and the suffix follows the text after a space.
    EXPECT_EQ(out.file, "ERROR(-1): " + text + " 'suffix'\n");
}

TEST(ReportFormatted, FormatsAndReportsWithoutPrefix)
{
    const Captured out = capture([](FILE* file) {
        reportFormatted("   Polygon area: %.2f km^2", file, reportToBoth, 12.345);
    });
    // The formatted text gets the same leading and trailing spaces as reportMessage, and code 0
    // means no ERROR prefix.
    EXPECT_EQ(out.console, "    Polygon area: 12.35 km^2 \n");
    EXPECT_EQ(out.file, out.console);
}

TEST(ReportFileFailure, TakesItsCodeFromTheLog)
{
    const struct {
        Status (*report)(const std::string&, FILE*);
        const char* verb;
    } failures[] = {{reportCannotCreate, "create"}, {reportCannotWrite, "write"}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.verb);
        const std::string message = std::string("Cannot ") + failure.verb + " the file ";
        Status code = statusOk;
        Captured out = capture([&](FILE* log) { code = failure.report("a.png", log); });
        // With a log the code is −7 and the line goes to both places; without one the code is −6
        // and the line reaches only the console.
        EXPECT_EQ(code, -7);
        EXPECT_EQ(out.console, "ERROR(-7): " + message + "'a.png' \n");
        EXPECT_EQ(out.file, out.console);

        out = capture([&](FILE*) { code = failure.report("Pelvor_v6.log", nullptr); });
        EXPECT_EQ(code, -6);
        EXPECT_EQ(out.console, "ERROR(-6): " + message + "'Pelvor_v6.log' \n");
        EXPECT_EQ(out.file, "");
    }
}

TEST(OpenLogFile, EveryReportedLineIsInTheFileBeforeItIsClosed)
{
    test::ScratchDir dir("log");
    const std::string path = (dir / "run.log").string();
    test::writeText(path, "an old log\n");
    FILE* log = openLogFile(path.c_str());
    ASSERT_NE(log, nullptr);
    // Opening truncates the old log to empty.
    EXPECT_EQ(test::readText(path), "");

    testing::internal::CaptureStdout();
    reportFormatted(">> Calculation for city [%s]...", log, reportToBoth, "Town");
    // The line is readable before the file is closed, so each report is flushed.
    EXPECT_EQ(test::readText(path), " >> Calculation for city [Town]... \n");
    // Text that starts with a newline still gets the leading space before it.
    reportMessage("\nIntegration step [1] of [4]...", "", statusOk, log, reportToFile);
    EXPECT_EQ(test::readText(path), " >> Calculation for city [Town]... \n"
                                    " \nIntegration step [1] of [4]... \n");
    testing::internal::GetCapturedStdout();
    std::fclose(log);

    // A path inside a missing directory yields nullptr.
    EXPECT_EQ(openLogFile((dir / "missing" / "run.log").c_str()), nullptr);
}

TEST(Format, PrintfStyle)
{
    EXPECT_EQ(format("   Approximated by %d point light sources", 12),
              "   Approximated by 12 point light sources");
    EXPECT_EQ(format("%s", ""), "");
    // %5.1f pads to a width of 5, %-3s pads on the right and %03d pads with zeros.
    EXPECT_EQ(format("%5.1f|%-3s|%03d", 2.25, "a", 7), "  2.2|a  |007");
    // A 10000-character result comes back whole.
    EXPECT_EQ(format("%s", std::string(10000, 'y').c_str()).size(), 10000u);
}

TEST(Format, RejectedFormatThrows)
{
    // A wide-character conversion that the "C" locale cannot encode makes the
    // formatter fail, which is a programming error.
    const wchar_t unencodable[] = {static_cast<wchar_t>(0x20AC), 0};
    EXPECT_THROW(format("%ls", unencodable), std::runtime_error);
}

TEST(Timing, ClockIsMonotonicAndInMilliseconds)
{
    const double first = getTimeMs();
    const double second = getTimeMs();
    EXPECT_LE(first, second);
    // The tracker keeps its segment number and reads the clock when it is built, so its start is
    // no earlier than the readings taken before it.
    Profiler::SegmentTracker tracker(45);
    EXPECT_EQ(tracker.segment(), 45);
    EXPECT_GE(tracker.startMs(), second);
}

TEST(StartUpConstants, HoldTheirValues)
{
    EXPECT_DOUBLE_EQ(opacityScale, -199.49958228835612);
    // counterFrequency, set at start-up, must be positive.
    EXPECT_GT(counterFrequency, 0.0);
}

}  // namespace
}  // namespace pelvor
