#include "common/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelvor::tools {
namespace {

namespace fs = std::filesystem;

TEST(FolderListing, KeepsEntriesThatAreNotFoldersSortedByName)
{
    test::ScratchDir dir("listing");
    for (const char* name : {"b", "a.txt", "B", ".dot", "exe"})
        test::writeText(dir / name, "");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "linked_folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    const std::vector<std::string> expected {".dot", "B", "a.txt", "b", "dangling", "exe"};
    int error = -1;
    EXPECT_EQ(get_all_files_names_within_folder(dir.path().string(), error), expected);
    EXPECT_EQ(error, 0);
}

TEST(FolderListing, AFolderThatCannotBeOpenedGivesNoNamesAndTheCause)
{
    test::ScratchDir dir("listing");
    test::writeText(dir / "file", "");
    struct Case {
        std::string folder;
        int error;
    };
    const Case cases[] = {
        {(dir / "missing").string(), ENOENT},
        {(dir / "file").string(), ENOTDIR},
    };
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_TRUE(get_all_files_names_within_folder(c.folder, error).empty()) << c.folder;
        EXPECT_EQ(error, c.error) << c.folder;
    }
}

// Lists `folder` once for every number of passing steps, under the failure
// that `Failure(passing, extra...)` sets up, until none fails: each listing that
// failed must give no names and `cause`, the one that did not all of `all`.
// Returns the number of listings that failed.
template <typename Failure, typename... Extra>
long listWithEveryStepFailing(const std::string& folder, const std::vector<std::string>& all,
                              int cause, Extra... extra)
{
    for (long passing = 0;; ++passing) {
        int error = 0;
        std::vector<std::string> names;
        bool failed = false;
        {
            const Failure failure(passing, extra...);
            names = get_all_files_names_within_folder(folder, error);
            failed = failure.failed();
        }
        if (!failed) {
            EXPECT_EQ(names, all);
            EXPECT_EQ(error, 0);
            return passing;
        }
        EXPECT_TRUE(names.empty()) << passing;
        EXPECT_EQ(error, cause) << passing;
    }
}

TEST(FolderListing, AReadingThatBreaksOffGivesNoNamesWhereverItBreaks)
{
    // The entries are read one by one (".", "..", five files, then the end);
    // the reading of each in turn fails, and then the memory of each name or
    // of the list in turn: a part of the folder is never given as the whole.
    test::ScratchDir dir("listing");
    const std::string folder = dir.path().string();
    // Names too long to be held within a string itself: each takes memory.
    std::vector<std::string> all;
    for (const char letter : {'a', 'b', 'c', 'd', 'e'})
        all.push_back(std::string(20, letter));
    for (const std::string& name : all)
        test::writeText(dir / name, "");
    EXPECT_EQ(listWithEveryStepFailing<test::FailingFolderReading>(folder, all, EIO, EIO), 8);
    // The names and the list's growth.
    EXPECT_GT(listWithEveryStepFailing<test::FailingAllocation>(folder, all, ENOMEM), 5);
}

TEST(OpenRegularFileToRead, OpensOnlyRegularFilesAndLinksToThem)
{
    test::ScratchDir dir("open-regular");
    test::writeText(dir / "file", "text");
    fs::create_symlink(dir / "file", dir / "to_file");
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/zero", dir / "to_device");
    struct Case {
        const char* name;
        FileKind kind;
        bool opened;
    };
    const Case cases[] = {
        {"file", FileKind::regular, true},      {"to_file", FileKind::regular, true},
        {"folder", FileKind::other, false},     {"to_device", FileKind::other, false},
        {"missing", FileKind::missing, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kindOfFile((dir / c.name).string()), c.kind) << c.name;
        const int descriptor = openRegularFileToRead((dir / c.name).string());
        EXPECT_EQ(descriptor >= 0, c.opened) << c.name;
        if (descriptor < 0)
            continue;
        char text[8] {};
        EXPECT_EQ(read(descriptor, text, sizeof text), 4) << c.name;
        EXPECT_EQ(std::string(text), "text") << c.name;
        close(descriptor);
    }
}

TEST(CreateFileBeside, DrawsAFreshNamePastWhatStandsAtTheNamesDrawnFirst)
{
    test::expectFreshTemporaryPastWhatStands([](const std::string& fileName) {
        std::string temporaryName;
        const int descriptor = createFileBeside(fileName, temporaryName);
        if (descriptor < 0)
            return std::string();
        EXPECT_EQ(write(descriptor, "new", 3), 3);
        close(descriptor);
        return temporaryName;
    });
}

TEST(OpenRegularFileToRead, RefusesAFifoWithoutWaitingForAWriter)
{
    // A FIFO put in place of a file after it was looked at: opening it must
    // neither wait for a writer nor read it. The open runs in a child that an
    // alarm ends after a minute, so that waiting shows as a failure.
    test::ScratchDir dir("open-fifo");
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        _exit(openRegularFileToRead(fifo.string()) < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace pelvor::tools
