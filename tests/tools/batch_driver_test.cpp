#include "common/batch_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelvor::test {
namespace {

namespace fs = std::filesystem;

const char* const converters[] = {"siteconv", "spectconv"};

TEST(BatchDriver, ConvertsEveryFileButProgramFilesInNameOrder)
{
    for (const char* program : converters) {
        ScratchDir dir(program);
        writeText(dir / "a.cty", "# town\n48 17\n");
        writeText(dir / "b.txt", "");
        writeText(dir / "X.EXE", "");
        writeText(dir / "prog.exe", "");
        writeText(dir / "exe", "");
        fs::create_directory(dir / "sub");

        ProgramRun run = runProgram(program, "", dir.path());
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output,
                  "X.EXE ---> X.EXE.xml\n"
                  "a.cty ---> a.cty.xml\n"
                  "b.txt ---> b.txt.xml\n")
            << program;
        for (const char* skipped : {"prog.exe.xml", "exe.xml", "sub.xml"})
            EXPECT_FALSE(fs::exists(dir / skipped)) << program << ' ' << skipped;

        // A second run also converts the outputs of the first.
        run = runProgram(program, "", dir.path());
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output,
                  "X.EXE ---> X.EXE.xml\n"
                  "X.EXE.xml ---> X.EXE.xml.xml\n"
                  "a.cty ---> a.cty.xml\n"
                  "a.cty.xml ---> a.cty.xml.xml\n"
                  "b.txt ---> b.txt.xml\n"
                  "b.txt.xml ---> b.txt.xml.xml\n")
            << program;
        EXPECT_TRUE(fs::exists(dir / "a.cty.xml.xml")) << program;
        EXPECT_FALSE(fs::exists(dir / "a.cty.xml.xml.xml")) << program;
    }
}

TEST(BatchDriver, SecondRunOfSiteconvKeepsOnlyTheCopiedComments)
{
    ScratchDir dir("siteconv");
    writeText(dir / "a.cty", "# town\n48 17\n");
    runProgram("siteconv", "", dir.path());
    runProgram("siteconv", "", dir.path());
    EXPECT_EQ(readText(dir / "a.cty.xml.xml"), "<city>\n# town\n\n</city>\n");
}

TEST(BatchDriver, ReportsFilesThatCannotBeOpenedWithoutALineEndAndGoesOn)
{
    for (const char* program : converters) {
        ScratchDir dir(program);
        fs::create_symlink(dir / "nowhere", dir / "a_missing");
        writeText(dir / "b.txt", "# kept\n");
        fs::create_directory(dir / "b.txt.xml");  // the output cannot be created
        writeText(dir / "c.txt", "# note\n");

        const ProgramRun run = runProgram(program, "", dir.path());
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output,
                  "a_missing ---> a_missing.xml\n"
                  "----------- Error read from a_missing"
                  "b.txt ---> b.txt.xml\n"
                  "----------- Error write to b.txt.xml"
                  "c.txt ---> c.txt.xml\n")
            << program;
        EXPECT_FALSE(fs::exists(dir / "a_missing.xml")) << program;
        EXPECT_TRUE(fs::exists(dir / "c.txt.xml")) << program;
    }
}

TEST(BatchDriver, AnInputThatCannotBeReadWholeIsReportedAndGivesNoOutput)
{
    // Vertex lines around a comment line one character longer than a converter
    // reads; an endless device (passed over); an input whose reading fails at once. The memory
    // is held to 1 GiB so that a reader that grows a line without bound fails
    // instead of filling the machine.
    const std::string vertices = "48 17\n48.1 17\n48.1 17.1\n";
    const std::string longLine = "#" + std::string(tools::maxConvertedLineLength, 'x') + "\n";
    for (const char* program : converters) {
        ScratchDir dir(program);
        writeText(dir / "a_long.cty", vertices + longLine + vertices);
        writeText(dir / "a_long.cty.xml", "an old document\n");
        fs::create_symlink("/dev/zero", dir / "b_endless");
        fs::create_symlink("/proc/self/mem", dir / "c_failing");  // unmapped at its start
        writeText(dir / "d.cty", vertices);

        const ProgramRun run = runProgram(program, "", dir.path(), memoryLimit(1024));
        EXPECT_EQ(run.exitStatus, 0) << program;
        EXPECT_EQ(run.output,
                  "a_long.cty ---> a_long.cty.xml\n"
                  "----------- Error read from a_long.cty"
                  "a_long.cty.xml ---> a_long.cty.xml.xml\n"
                  "b_endless passed over: not a regular file\n"
                  "c_failing ---> c_failing.xml\n"
                  "----------- Error read from c_failing"
                  "d.cty ---> d.cty.xml\n")
            << program;
        EXPECT_EQ(readText(dir / "a_long.cty.xml"), "an old document\n") << program;
        for (const char* missing : {"a_long.cty.xml.tmp", "b_endless.xml", "b_endless.xml.tmp",
                                    "c_failing.xml", "c_failing.xml.tmp"})
            EXPECT_FALSE(fs::exists(dir / missing)) << program << ' ' << missing;
        EXPECT_TRUE(fs::exists(dir / "d.cty.xml")) << program;
    }
}

TEST(BatchDriver, AnOutputReplacesTheOldOneOnlyWhenWrittenWhole)
{
    // Writes fail past 512 bytes: a short output fails only when it is closed,
    // a long one part-way; the console line is shorter than that.
    for (const std::size_t length : {std::size_t {600}, std::size_t {100000}}) {
        ScratchDir dir("conversion");
        const std::string input = (dir / "a.cty").string();
        const std::string output = input + ".xml";
        writeText(input, "48 17\n");
        writeText(output, "an old document\n");

        testing::internal::CaptureStdout();
        {
            FileSizeLimit limit(512);
            tools::Conversion conversion(input, output);
            ASSERT_TRUE(conversion.isOpen());
            conversion.output() << std::string(length, 'x');
            EXPECT_FALSE(conversion.finish()) << length;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "----------- Error write to " + output)
            << length;
        EXPECT_EQ(readText(output), "an old document\n") << length;
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> {"a.cty", "a.cty.xml"})) << length;
    }

    ScratchDir dir("conversion");
    const std::string input = (dir / "a.cty").string();
    const std::string output = input + ".xml";
    writeText(input, "48 17\n");
    writeText(output, "an old document\n");
    {
        tools::Conversion conversion(input, output);
        ASSERT_TRUE(conversion.isOpen());
        conversion.output() << "<city>\n";
        EXPECT_TRUE(conversion.finish());
    }
    EXPECT_EQ(readText(output), "<city>\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> {"a.cty", "a.cty.xml"}));

    // Left unfinished, also by an exception, a conversion leaves no file behind.
    EXPECT_THROW(
        {
            tools::Conversion conversion(input, input + ".new");
            ASSERT_TRUE(conversion.isOpen());
            conversion.output() << std::string(100000, 'x');
            throw std::bad_alloc();
        },
        std::bad_alloc);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> {"a.cty", "a.cty.xml"}));
}

TEST(BatchDriver, AConversionThatCannotGetItsMemoryLeavesNoFile)
{
    // Every allocation of a whole conversion fails in its turn, its creation
    // included; whichever fails, the failure leaves the conversion, and only
    // the input is left in the folder, nothing open.
    ScratchDir dir("conversion-no-memory");
    const std::string input = (dir / "a.cty").string();
    const std::string output = input + ".xml";
    writeText(input, "48 17\n49 18\n");
    const std::size_t filesBefore = openFileCount();
    for (long failing = 0;; ++failing) {
        bool thrown = false;
        bool failed = false;
        testing::internal::CaptureStdout();
        {
            const FailingAllocation failure(failing);
            try {
                tools::Conversion conversion(input, output);
                std::string line;
                while (conversion.readLine(line))
                    conversion.output() << line << '\n';
                conversion.finish();
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            failed = failure.failed();
        }
        testing::internal::GetCapturedStdout();
        if (!failed)
            break;
        EXPECT_TRUE(thrown) << failing;
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string> {"a.cty"}) << failing;
        EXPECT_EQ(openFileCount(), filesBefore) << failing;
    }
    EXPECT_EQ(readText(output), "48 17\n49 18\n");
}

TEST(BatchDriver, WritesItsOutputThroughNothingThatStandsAtAnotherName)
{
    // A link at the old temporary name of an output, to a file outside and to a
    // FIFO: neither is written through nor moved (the file is read, as any
    // regular file of the folder).
    for (const char* program : converters) {
        ScratchDir outside(program);
        writeText(outside / "victim", "not to be touched\n");
        ScratchDir dir(program);
        writeText(dir / "a.cty", "# town\n48 17\n");
        fs::create_symlink(outside / "victim", dir / "a.cty.xml.tmp");
        ASSERT_EQ(mkfifo((outside / "fifo").c_str(), 0600), 0);
        fs::create_symlink(outside / "fifo", dir / "b.cty.xml.tmp");
        writeText(dir / "b.cty", "48 17\n");

        const ProgramRun run =
            runProgram(program, "", dir.path(), "timeout -s KILL 120 ");
        EXPECT_EQ(run.exitStatus, 0) << program;
        EXPECT_EQ(run.output,
                  "a.cty ---> a.cty.xml\n"
                  "a.cty.xml.tmp ---> a.cty.xml.tmp.xml\n"
                  "b.cty ---> b.cty.xml\n"
                  "b.cty.xml.tmp passed over: not a regular file\n")
            << program;
        EXPECT_EQ(readText(outside / "victim"), "not to be touched\n") << program;
        EXPECT_EQ(fs::read_symlink(dir / "a.cty.xml.tmp"), outside / "victim") << program;
        EXPECT_EQ(fs::read_symlink(dir / "b.cty.xml.tmp"), outside / "fifo") << program;
        EXPECT_NE(readText(dir / "a.cty.xml"), "") << program;
        EXPECT_NE(readText(dir / "b.cty.xml"), "") << program;
        EXPECT_EQ(namesIn(dir.path()).size(), 7u) << program;
    }
}

TEST(BatchDriver, TwoConversionsOfOneOutputKeepApart)
{
    ScratchDir dir("conversion-two");
    const std::string input = (dir / "a.cty").string();
    const std::string output = input + ".xml";
    writeText(input, "48 17\n");
    {
        tools::Conversion first(input, output);
        tools::Conversion second(input, output);
        ASSERT_TRUE(first.isOpen());
        ASSERT_TRUE(second.isOpen());
        first.output() << "first" << std::flush;
        second.output() << "second" << std::flush;
        first.output() << " whole";
        EXPECT_TRUE(first.finish());
        EXPECT_EQ(readText(output), "first whole");
        EXPECT_TRUE(second.finish());
    }
    EXPECT_EQ(readText(output), "second");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> {"a.cty", "a.cty.xml"}));
}

TEST(BatchDriver, PassesOverEverythingButRegularFiles)
{
    // A FIFO without a writer, a link to it, links to devices: each is named
    // once and never opened.
    // A converter that read them would wait or run for ever; the run is held to
    // two minutes and its files to 4 MiB so that such a fault shows as a failure.
    for (const char* program : converters) {
        ScratchDir dir(program);
        writeText(dir / "a.cty", "# town\n48 17\n");
        ASSERT_EQ(mkfifo((dir / "b_fifo").c_str(), 0600), 0);
        fs::create_symlink(dir / "b_fifo", dir / "c_to_fifo");
        fs::create_symlink("/dev/urandom", dir / "d_random");
        fs::create_symlink("/dev/null", dir / "e_null");
        writeText(dir / "f.cty", "48 17\n");

        const ProgramRun run = runProgram(program, "", dir.path(),
                                          fileSizeLimit(8192) + "timeout -s KILL 120 ");
        EXPECT_EQ(run.exitStatus, 0) << program;
        EXPECT_EQ(run.output,
                  "a.cty ---> a.cty.xml\n"
                  "b_fifo passed over: not a regular file\n"
                  "c_to_fifo passed over: not a regular file\n"
                  "d_random passed over: not a regular file\n"
                  "e_null passed over: not a regular file\n"
                  "f.cty ---> f.cty.xml\n")
            << program;
        EXPECT_EQ(namesIn(dir.path()),
                  (std::set<std::string> {"a.cty", "a.cty.xml", "b_fifo", "c_to_fifo", "d_random",
                                          "e_null", "f.cty", "f.cty.xml"}))
            << program;
    }
}

// 4,000 vertex lines, whose conversion takes more than 200 KB.
std::string manyVertices()
{
    std::string vertices;
    for (int i = 0; i < 4000; ++i)
        vertices += "48." + std::to_string(i) + " 17\n";
    return vertices;
}

// The converter of the batch below: a.cty runs out of memory part-way, b.cty
// names an input that cannot be read, and c.cty ends the program at once.
void convertAndEnd(const std::string& inputName, const std::string& outputName)
{
    if (inputName == "c.cty")
        _exit(7);
    tools::Conversion conversion(inputName == "b.cty" ? "missing" : inputName, outputName);
    if (conversion.isOpen()) {
        conversion.output() << std::string(100000, 'x');
        throw std::bad_alloc();
    }
}

TEST(BatchDriver, EveryConsoleLineIsShownAsItIsWritten)
{
    // The batch runs in a child whose console is a pipe, and ends it without
    // flushing anything: the console shows only what was flushed as it was
    // written. The conversion that runs out of memory is told as one whose
    // input cannot be read, and leaves no file; the batch goes on.
    ScratchDir dir("console-lines");
    for (const char* name : {"a.cty", "b.cty", "c.cty"})
        writeText(dir / name, "48 17\n");
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(console[0]);
        if (dup2(console[1], STDOUT_FILENO) < 0 || chdir(dir.path().c_str()) != 0)
            _exit(1);
        tools::runFolderBatch(convertAndEnd);
        _exit(0);
    }
    close(console[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(console[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(console[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(output,
              "a.cty ---> a.cty.xml\n"
              "----------- Error read from a.cty"
              "b.cty ---> b.cty.xml\n"
              "----------- Error read from missing"
              "c.cty ---> c.cty.xml\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> {"a.cty", "b.cty", "c.cty"}));
}

TEST(BatchDriver, AFailedWriteEndsTheConversionAtOnce)
{
    // Writes fail past 32 KiB, well within the vertices; the input ends in a
    // line longer than a converter reads, which a conversion that read on
    // would meet and report as a read failure. The next file converts.
    const std::string vertices = manyVertices();
    const std::string longLine = "#" + std::string(tools::maxConvertedLineLength, 'x') + "\n";
    for (const char* program : converters) {
        ScratchDir dir(program);
        writeText(dir / "a.cty", vertices + longLine);
        writeText(dir / "a.cty.xml", "an old document\n");
        writeText(dir / "b.cty", "48 17\n");

        // The input itself is larger than the bound: it is only read.
        const ProgramRun run = runProgram(program, "", dir.path(), fileSizeLimit(64));
        EXPECT_EQ(run.exitStatus, 0) << program;
        EXPECT_EQ(run.output,
                  "a.cty ---> a.cty.xml\n"
                  "----------- Error write to a.cty.xml"
                  "a.cty.xml ---> a.cty.xml.xml\n"
                  "b.cty ---> b.cty.xml\n")
            << program;
        EXPECT_EQ(readText(dir / "a.cty.xml"), "an old document\n") << program;
        EXPECT_EQ(namesIn(dir.path()),
                  (std::set<std::string> {"a.cty", "a.cty.xml", "a.cty.xml.xml", "b.cty",
                                          "b.cty.xml"}))
            << program;
    }
}

TEST(BatchDriver, AConversionWithoutMemoryIsReportedAsAReadFailureAndTheBatchGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // A number of a million digits, which a converter gathers in memory, in an
    // address space of 7 or 8 MiB, most of which the program itself takes.
    const std::string longLine = "name Long\n" + std::string(1000000, '7') + " 0.5\n";
    for (const char* program : converters) {
        for (const int kibibytes : {7168, 8192}) {
            ScratchDir dir(program);
            writeText(dir / "longline", longLine);
            writeText(dir / "longline.xml", "an old document\n");
            writeText(dir / "next", "name Next\n500 1\n");
            const ProgramRun run = runProgram(program, "", dir.path(),
                                              "ulimit -v " + std::to_string(kibibytes) + " && ");
            const std::string label = program + (" " + std::to_string(kibibytes));
            EXPECT_EQ(run.exitStatus, 0) << label;
            EXPECT_EQ(run.output,
                      "longline ---> longline.xml\n"
                      "----------- Error read from longline"
                      "longline.xml ---> longline.xml.xml\n"
                      "next ---> next.xml\n")
                << label;
            EXPECT_EQ(readText(dir / "longline.xml"), "an old document\n") << label;
            EXPECT_NE(readText(dir / "next.xml").find("500"), std::string::npos) << label;
            EXPECT_EQ(namesIn(dir.path()),
                      (std::set<std::string> {"longline", "longline.xml", "longline.xml.xml",
                                              "next", "next.xml"}))
                << label;
        }
    }
#endif
}

// The converter of a batch whose listing fails: it must never be called.
int conversionsCalled = 0;
void countConversion(const std::string&, const std::string&)
{
    ++conversionsCalled;
}

TEST(BatchDriver, AListingThatBreaksOffIsToldAndConvertsNothing)
{
    // The reading of the folder fails at its first entry, or after three
    // (".", "..", and a file, in the system's order): either way one line
    // names the folder and the cause, and no file is converted, an older
    // document left as it was.
    for (const long passing : {0L, 3L}) {
        ScratchDir dir("listing-breaks-off");
        for (const char* name : {"a.cty", "b.cty", "c.cty"})
            writeText(dir / name, "48 17\n");
        writeText(dir / "a.cty.xml", "an old document\n");
        conversionsCalled = 0;
        testing::internal::CaptureStdout();
        {
            const WorkingDir inDir(dir.path());
            const FailingFolderReading failure(passing, EIO);
            EXPECT_EQ(tools::runFolderBatch(countConversion), 0) << passing;
            EXPECT_TRUE(failure.failed()) << passing;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "----------- Error listing the working folder: Input/output error; "
                  "no file converted\n")
            << passing;
        EXPECT_EQ(conversionsCalled, 0) << passing;
        EXPECT_EQ(readText(dir / "a.cty.xml"), "an old document\n") << passing;
        EXPECT_EQ(namesIn(dir.path()).size(), 4u) << passing;
    }
}

TEST(BatchDriver, AListingWithoutMemoryIsToldAndConvertsNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // 20,000 names of 206 characters take more than 4 MiB, past what an address
    // space of 7 or 8 MiB leaves beside the program itself.
    ScratchDir dir("listing-no-memory");
    for (int i = 0; i < 20000; ++i) {
        const std::string number = std::to_string(i);
        writeText(dir / (std::string(6 - number.size(), '0') + number + std::string(200, 'x')), "");
    }
    writeText(dir / "a.cty", "48 17\n");
    writeText(dir / "a.cty.xml", "an old document\n");
    for (const char* program : converters) {
        for (const int kibibytes : {7168, 8192}) {
            const ProgramRun run = runProgram(program, "", dir.path(),
                                              "ulimit -v " + std::to_string(kibibytes) + " && ");
            const std::string label = program + (" " + std::to_string(kibibytes));
            EXPECT_EQ(run.exitStatus, 0) << label;
            EXPECT_EQ(run.output,
                      "----------- Error listing the working folder: Cannot allocate memory; "
                      "no file converted\n")
                << label;
            EXPECT_EQ(readText(dir / "a.cty.xml"), "an old document\n") << label;
            EXPECT_EQ(namesIn(dir.path()).size(), 20002u) << label;
        }
    }
#endif
}

TEST(BatchDriver, AConsoleThatCannotBeWrittenIsToldOnTheStandardErrorAndTheBatchGoesOn)
{
    for (const char* program : converters) {
        ScratchDir dir(program);
        writeText(dir / "a.cty", "48 17\n");
        const ProgramRun run = runProgramWithConsoleIn(program, {}, dir.path(), "/dev/full");
        EXPECT_EQ(run.exitStatus, 0) << program;
        EXPECT_EQ(run.output,
                  "----------- Error write to the standard output: No space left on device\n")
            << program;
        EXPECT_NE(readText(dir / "a.cty.xml").find("48"), std::string::npos) << program;
    }
}

}  // namespace
}  // namespace pelvor::test
