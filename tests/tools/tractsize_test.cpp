#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelvor::test {
namespace {

const std::string pausePrompt = "Press any key to continue . . .\n";

std::string report(const std::string& vertexCount, const std::string& fileName,
                   const std::string& area)
{
    return vertexCount + " vertices read from " + fileName + "\nCity area: " + area + " km2\n"
           + pausePrompt;
}

std::string repeated(const std::string& line, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}

TEST(Tractsize, PrintsTheVertexCountAndTheArea)
{
    struct Case {
        const char* label;
        std::string content;
        std::string vertexCount;
        std::string area;  // as printed
    };
    // 2 x 3 degrees at the equator: 6 * 111.19444444444444^2 km2.
    const std::string rectangle = "0 0\n0 3\n2 3\n2 0\n";
    const Case cases[] = {
        {"triangle", "0 0\n0 1\n1 0\n", "3", "6182.1"},
        {"counter-clockwise", rectangle, "4", "74185.2"},
        {"clockwise", "0 0\r\n2 0\r\n2 3\r\n0 3\r\n", "4", "74185.2"},
        {"first vertex repeated", rectangle + "0 0\n", "5", "74185.2"},
        // Longitudes shrink with the cosine of the first vertex's latitude.
        {"at 60 degrees", "60 10\n60 12\n61 12\n61 10\n", "4", "12364.2"},
        {"other lines skipped",
         "# 5 5\n# population 100\n0 0 7\nword\n1,1\n\n0 1\n1 0", "3", "6182.1"},
        {"fewer than two vertices", "5 5\n", "1", "0"},
        // The 101st vertex would close a large triangle.
        {"at most 100 vertices", repeated("0 0\n", 99) + "0 1\n5 5\n", "100", "0"},
        {"line of 254 characters read", "0 0\n0 1\n" + std::string(251, ' ') + "1 0", "3",
         "6182.1"},
        {"reading ends at a longer line", "0 0\n0 1\n" + std::string(255, 'x') + "\n1 0\n", "2",
         "0"},
    };
    for (const Case& c : cases) {
        ScratchDir dir("tractsize");
        writeText(dir / "town.cty", c.content);
        const ProgramRun run = runProgram("tractsize", "town.cty", dir.path());
        EXPECT_EQ(run.exitStatus, 0) << c.label;
        EXPECT_EQ(run.output, report(c.vertexCount, "town.cty", c.area)) << c.label;
    }
}

TEST(Tractsize, ReadsNoMoreThanTheFirstCharactersOfALineWithoutEnd)
{
    ScratchDir dir("tractsize");
    writeText(dir / "town.cty", "0 0\n0 1\n" + repeated("1 0 ", 250000));
    const ProgramRun run = runProgram("tractsize", "town.cty", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, report("2", "town.cty", "0"));

    // An endless line; the memory is held to 1 GiB so that a reader that grows
    // the line without bound cannot fill the machine.
    const ProgramRun endless =
        runProgram("tractsize", "/dev/zero", dir.path(), memoryLimit(1024));
    EXPECT_EQ(endless.exitStatus, 0);
    EXPECT_EQ(endless.output, report("0", "/dev/zero", "0"));
}

TEST(Tractsize, LeavesTheRestOfALongLineUnread)
{
    // The file is a pipe fed with one line of 64 MB: the tool may take what the
    // pipe and its own buffer hold, but once it has seen 255 characters of the
    // line it reads no more and closes the file, which ends the feeding.
    ScratchDir dir("tractsize");
    const std::string pipe = (dir / "town.cty").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    std::thread feeder([&] {
        const int fd = open(pipe.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        const std::string chunk(65536, '1');
        for (int i = 0; i < 1024; ++i) {
            const ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            fed += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    const ProgramRun run = runProgram("tractsize", "town.cty", dir.path());
    feeder.join();
    std::signal(SIGPIPE, previousHandler);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, report("0", "town.cty", "0"));
    EXPECT_LT(fed, std::size_t {4} << 20);
}

TEST(Tractsize, AFileThatCannotBeOpenedHasNoVertices)
{
    ScratchDir dir("tractsize");
    const ProgramRun run = runProgram("tractsize", "nothere.cty", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, report("0", "nothere.cty", "0"));
}

TEST(Tractsize, TakesAFileNameOfAnyLength)
{
    ScratchDir dir("tractsize");
    std::string name;
    for (int i = 0; i < 6; ++i)
        name += std::string(60, char('a' + i)) + "/";
    std::filesystem::create_directories(dir / name);
    name += "town.cty";
    writeText(dir / name, "0 0\n0 1\n1 0\n");
    const ProgramRun run = runProgram("tractsize", name, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, report("3", name, "6182.1"));
}

TEST(Tractsize, WrongArgumentCountPrintsTheUsageAndEndsWithOne)
{
    ScratchDir dir("tractsize");
    writeText(dir / "a.cty", "0 0\n0 1\n1 0\n");
    for (const char* arguments : {"", "a.cty a.cty"}) {
        const ProgramRun run = runProgram("tractsize", arguments, dir.path());
        EXPECT_EQ(run.exitStatus, 1) << arguments;
        EXPECT_EQ(run.output, "Usage: tractsize <filename.cty>\n" + pausePrompt) << arguments;
    }
}

TEST(Tractsize, AConsoleThatCannotBeWrittenIsToldOnTheStandardError)
{
    // The console is a file that may grow to 10 bytes only, or a full disk;
    // the tool is not ended by the file-size signal and keeps its exit status.
    ScratchDir dir("tractsize");
    writeText(dir / "town.cty", "0 0\n0 1\n1 0\n");
    const std::string tooLarge = "----------- Error write to the standard output: File too large\n";
    const std::string full =
        "----------- Error write to the standard output: No space left on device\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string console;
        std::uint64_t fileSizeBytes;
        int exitStatus;
        std::string message;
    };
    const Case cases[] = {
        {{"town.cty"}, (dir / "out.txt").string(), 10, 0, tooLarge},
        {{"town.cty"}, "/dev/full", 0, 0, full},
        {{}, "/dev/full", 0, 1, full},
    };
    for (const Case& c : cases) {
        const ProgramRun run =
            runProgramWithConsoleIn("tractsize", c.arguments, dir.path(), c.console, c.fileSizeBytes);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.console;
        EXPECT_EQ(run.output, c.message) << c.console;
    }
    EXPECT_EQ(readText(dir / "out.txt"), report("3", "town.cty", "6182.1").substr(0, 10));
}

}  // namespace
}  // namespace pelvor::test
