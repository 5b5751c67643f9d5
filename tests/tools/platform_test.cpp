#include "common/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(get_all_files_names_within_folder(dir.path().string()), expected);
}

TEST(FolderListing, IsEmptyForAFolderThatCannotBeListed)
{
    test::ScratchDir dir("listing");
    test::writeText(dir / "file", "");
    EXPECT_TRUE(get_all_files_names_within_folder((dir / "missing").string()).empty());
    EXPECT_TRUE(get_all_files_names_within_folder((dir / "file").string()).empty());
}

}  // namespace
}  // namespace pelvor::tools
