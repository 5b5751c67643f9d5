#include "toolkit/text.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace pelvor {
namespace {

TEST(ToLower, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(toLower("Angstrom"), "angstrom");
    EXPECT_EQ(toLower("H_ALT_9\xC4\xD6"), "h_alt_9\xC4\xD6");
}

TEST(IsTrue, AcceptsItsSixWordsInAnyCase)
{
    for (const char* word : {"true", "YES", "Positive", "enabled", "1", "oN"})
        EXPECT_TRUE(isTrue(word)) << word;
    for (const char* word : {"0", "no", "off", "", "yes ", " on", "truee"})
        EXPECT_FALSE(isTrue(word)) << '"' << word << '"';
}

TEST(EqualsAny, IsExactAndCaseSensitive)
{
    EXPECT_TRUE(equalsAny("point", "circle", "point"));
    EXPECT_FALSE(equalsAny("Point", "circle", "point"));
    EXPECT_FALSE(equalsAny("poin", "point"));
}

TEST(Split, DropsEmptyAndBlankPieces)
{
    struct Case {
        const char* source;
        const char* delimiters;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"1.5;; 2 ;", " \t;", {"1.5", "2"}},
        {"", " \t;", {}},
        {" ;\t; ;", " \t;", {}},
        {"a\r\n\r\n  b c \r\n\v\f\r\n", "\r\n", {"a", "b c"}},
        {";x", ";", {"x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces {"stale"};
        EXPECT_EQ(split(c.source, pieces, c.delimiters), static_cast<int>(c.pieces.size()));
        EXPECT_EQ(pieces, c.pieces) << c.source;
    }
}

TEST(Files, ExistenceIgnoresTrailingSeparators)
{
    test::ScratchDir dir("text");
    std::filesystem::create_directory(dir / "sub");
    test::writeText(dir / "sub" / "name", "a\r\nb");
    const std::string base = (dir / "sub" / "name").string();
    EXPECT_TRUE(fileExists(base));
    EXPECT_TRUE(fileExists(base + "/"));
    EXPECT_TRUE(fileExists(base + "\\"));
    EXPECT_TRUE(fileExists((dir / "sub").string() + "//"));
    EXPECT_FALSE(fileExists((dir / "missing").string()));
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists("/\\/"));
}

TEST(Files, ReadKeepsBytesAndReadsNoFileLargerThanTheBound)
{
    test::ScratchDir dir("read-file");
    std::filesystem::create_directory(dir / "sub");
    test::writeText(dir / "name", "a\r\nb");
    test::writeText(dir / "empty", "");
    std::filesystem::create_symlink("/dev/zero", dir / "zeros");
    struct Case {
        std::string path;
        std::size_t maxBytes;
        bool read;
        const char* content;
    };
    const Case cases[] = {
        {(dir / "name").string(), 4, true, "a\r\nb"},  // as large as the bound
        {(dir / "name").string(), 3, false, ""},        // one byte more
        {(dir / "missing").string(), 100, true, ""},
        {(dir / "empty").string(), 0, true, ""},
        {(dir / "sub").string(), 100, true, ""},  // a folder has no contents to read
        {"/dev/zero", 100, true, ""},             // nor has a device that never ends
        {(dir / "zeros").string(), 100, true, ""},
    };
    for (const Case& c : cases) {
        std::string content = "stale";
        EXPECT_EQ(readFile(c.path, content, c.maxBytes), c.read) << c.path << " " << c.maxBytes;
        EXPECT_EQ(content, c.content) << c.path << " " << c.maxBytes;
    }
}

TEST(FinishFile, TellsWhetherEveryWriteAndTheCloseSucceeded)
{
    test::ScratchDir dir("finish-file");
    const std::string path = (dir / "table.txt").string();
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("row\n", file);
    EXPECT_TRUE(finishFile(file));
    EXPECT_EQ(test::readText(path), "row\n");

    // A device that is always full: a line that waits in the buffer fails at the
    // end, a long text already while it is written.
    for (const std::size_t length : {std::size_t {4}, std::size_t {100000}}) {
        file = std::fopen("/dev/full", "w");
        ASSERT_NE(file, nullptr);
        const std::string text(length, 'x');
        std::fputs(text.c_str(), file);
        EXPECT_FALSE(finishFile(file)) << length;
    }
}

TEST(Replacement, TakesThePlaceOfTheOldFileOnlyWhenWhole)
{
    // What the folder holds afterwards, by name and contents.
    const auto contentsOf = [](const std::filesystem::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files[entry.path().filename().string()] =
                std::filesystem::is_regular_file(entry) ? test::readText(entry.path()) : "/";
        return files;
    };
    enum class Obstacle { none, fullDevice, folderInPlace };
    struct Case {
        Obstacle obstacle;
        std::size_t length;
        bool replaced;
        std::map<std::string, std::string> after;
    };
    const std::string whole(100000, 'x');
    const std::string shortText(4, 'x');
    const Case cases[] = {
        {Obstacle::none, 4, true, {{"table.txt", shortText}}},
        {Obstacle::none, 100000, true, {{"table.txt", whole}}},
        // The temporary name on a device that is always full: a short text fails
        // at the end, a long one while it is written.
        {Obstacle::fullDevice, 4, false, {{"table.txt", "old"}}},
        {Obstacle::fullDevice, 100000, false, {{"table.txt", "old"}}},
        // Written whole, but the final name cannot be taken.
        {Obstacle::folderInPlace, 4, false, {{"table.txt", "/"}}},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir("replacement");
        const std::string path = (dir / "table.txt").string();
        if (c.obstacle == Obstacle::folderInPlace)
            std::filesystem::create_directory(path);
        else
            test::writeText(path, "old");
        if (c.obstacle == Obstacle::fullDevice)
            std::filesystem::create_symlink("/dev/full", path + ".tmp");
        FILE* file = openReplacement(path, "w");
        ASSERT_NE(file, nullptr);
        std::fputs(std::string(c.length, 'x').c_str(), file);
        EXPECT_EQ(finishReplacement(file, path), c.replaced) << c.length;
        EXPECT_EQ(contentsOf(dir.path()), c.after) << c.length;
    }

    test::ScratchDir dir("replacement");
    EXPECT_EQ(openReplacement((dir / "missing" / "table.txt").string(), "w"), nullptr);
}

}  // namespace
}  // namespace pelvor
