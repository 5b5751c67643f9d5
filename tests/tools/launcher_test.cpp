#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pelvor::test {
namespace {

namespace fs = std::filesystem;

// Puts `folder` alone on the program search path while the object lives.
class SearchPath {
public:
    explicit SearchPath(const fs::path& folder)
    {
        if (const char* path = std::getenv("PATH"))
            previous_ = path;
        setenv("PATH", folder.c_str(), 1);
    }
    ~SearchPath() { setenv("PATH", previous_.c_str(), 1); }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    std::string previous_;
};

// Waits, within a generous bound, until `file` exists.
bool appears(const fs::path& file)
{
    for (int i = 0; i < 400; ++i) {
        if (fs::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(Vandel, HandsTheArchiveToTheDesktopOpenerWithoutWaiting)
{
    ScratchDir bin("opener");
    ScratchDir run("vandel");
    // A stand-in opener: records where and with what it was started, then holds
    // until it is released (at most about ten seconds).
    const fs::path opener = bin / "xdg-open";
    writeText(opener,
              "#!/bin/sh\n"
              "PATH=/usr/bin:/bin\n"
              "echo \"$PWD|$#|$1\" > opened.tmp && mv opened.tmp opened\n"
              "echo talk\n"
              "i=0\n"
              "while [ ! -e release ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
              "touch done\n");
    fs::permissions(opener, fs::perms::owner_all);

    ProgramRun launched;
    {
        SearchPath path(bin.path());
        launched = runProgram("Vandel", "", run.path());
    }
    EXPECT_EQ(launched.exitStatus, 0);
    EXPECT_EQ(launched.output, "");
    EXPECT_FALSE(fs::exists(run / "done"));  // the launcher did not wait for the opener

    writeText(run / "release", "");
    ASSERT_TRUE(appears(run / "done"));
    EXPECT_EQ(readText(run / "opened"), run.path().string() + "|1|Vandel.jar\n");
}

TEST(Vandel, ReportsNothingWithoutAnOpener)
{
    ScratchDir empty("no-opener");
    ProgramRun launched;
    {
        SearchPath path(empty.path());
        launched = runProgram("Vandel", "", empty.path());
    }
    EXPECT_EQ(launched.exitStatus, 0);
    EXPECT_EQ(launched.output, "");
}

}  // namespace
}  // namespace pelvor::test
