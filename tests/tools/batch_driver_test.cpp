#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace pelvor::test
