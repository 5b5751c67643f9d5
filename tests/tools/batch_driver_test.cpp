#include "common/batch_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    // reads; an endless input; an input whose reading fails at once. The memory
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
                  "b_endless ---> b_endless.xml\n"
                  "----------- Error read from b_endless"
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
    // The output is written beside the old one under the name below; pointing that
    // name at a device that is always full makes the writes fail. A short output
    // fails only when it is closed, a long one part-way.
    for (const std::size_t length : {std::size_t {10}, std::size_t {100000}}) {
        ScratchDir dir("conversion");
        const std::string input = (dir / "a.cty").string();
        const std::string output = input + ".xml";
        writeText(input, "48 17\n");
        writeText(output, "an old document\n");
        fs::create_symlink("/dev/full", output + ".tmp");

        std::ifstream in;
        std::ofstream out;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(tools::openConversion(input, output, in, out));
        out << std::string(length, 'x');
        EXPECT_FALSE(tools::finishConversion(in, input, out, output)) << length;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "----------- Error write to " + output)
            << length;
        EXPECT_FALSE(fs::is_symlink(output + ".tmp")) << length;
        ASSERT_FALSE(fs::is_symlink(output)) << length;
        EXPECT_EQ(readText(output), "an old document\n") << length;
        EXPECT_TRUE(fs::exists("/dev/full"));
    }

    ScratchDir dir("conversion");
    const std::string input = (dir / "a.cty").string();
    const std::string output = input + ".xml";
    writeText(input, "48 17\n");
    writeText(output, "an old document\n");
    std::ifstream in;
    std::ofstream out;
    ASSERT_TRUE(tools::openConversion(input, output, in, out));
    out << "<city>\n";
    EXPECT_TRUE(tools::finishConversion(in, input, out, output));
    EXPECT_EQ(readText(output), "<city>\n");
    EXPECT_FALSE(fs::exists(output + ".tmp"));
}

}  // namespace
}  // namespace pelvor::test
