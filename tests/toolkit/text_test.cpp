/*
 * Tests the text and file helpers: ASCII case folding, boolean words, exact matching, splitting
 * text into trimmed pieces, reading number pairs line by line, file existence, bounded file
 * reading and closing a written stream with one success flag. Most of the file tests
 * `Replacement`: `openReplacement` gives a stream to a temporary file in the target's folder, and
 * `finishReplacement` moves it over the target only when every write and the close succeeded. Each
 * test works in its own `test::ScratchDir`. `contentsOf` turns a folder into a name-to-contents
 * map, so one comparison checks both what was written and that no stray file remains.
 * `test::openFileCount` taken before and after shows that no descriptor is left open on any path,
 * failures included.
 */
#include "toolkit/text.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace pelvor {
namespace {

TEST(ToLower, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(toLower("Angstrom"), "angstrom");
    // Only A to Z fold; digits, the underscore and bytes above 0x7F pass through unchanged.
    EXPECT_EQ(toLower("H_ALT_9\xC4\xD6"), "h_alt_9\xC4\xD6");
}

TEST(IsTrue, AcceptsItsSixWordsInAnyCase)
{
    for (const char* word : {"true", "YES", "Positive", "enabled", "1", "oN"})
        EXPECT_TRUE(isTrue(word)) << word;
    // Matching is of the whole word in any case: a trailing or leading space, an extra letter or
    // the empty string all fail.
    for (const char* word : {"0", "no", "off", "", "yes ", " on", "truee"})
        EXPECT_FALSE(isTrue(word)) << '"' << word << '"';
}

TEST(EqualsAny, IsExactAndCaseSensitive)
{
    EXPECT_TRUE(equalsAny("point", "circle", "point"));
    EXPECT_FALSE(equalsAny("Point", "circle", "point"));
    // A prefix of a candidate does not count as equal to it.
    EXPECT_FALSE(equalsAny("poin", "point"));
}

TEST(Pieces, DropsEmptyAndBlankPieces)
{
    struct Case {
        const char* source;
        const char* delimiters;
        std::vector<std::string> pieces;
    };
    // In the fourth case only line ends split: "  b c " comes out trimmed as "b c", and the piece
    // of just "\v\f" is dropped as blank, so trimming covers all whitespace and not only the
    // delimiters.
    const Case cases[] = {
        {"1.5;; 2 ;", " \t;", {"1.5", "2"}},
        {"", " \t;", {}},
        {" ;\t; ;", " \t;", {}},
        {"a\r\n\r\n  b c \r\n\v\f\r\n", "\r\n", {"a", "b c"}},
        {";x", ";", {"x"}},
    };
    for (const Case& c : cases) {
        Pieces walk(c.source, c.delimiters);
        std::vector<std::string> pieces;
        for (std::string_view piece; walk.next(piece);)
            pieces.emplace_back(piece);
        EXPECT_EQ(pieces, c.pieces) << c.source;
        // Once the pieces run out, `next` keeps returning false and does not touch its argument;
        // the "kept" sentinel would show any write.
        std::string_view piece = "kept";
        EXPECT_FALSE(walk.next(piece)) << c.source;
        EXPECT_EQ(piece, "kept") << c.source;
    }
}

TEST(NumberPairs, ReadsTheFirstTwoNumbersOfEveryLineThatHoldsTwoPieces)
{
    // Each number is read as strtod reads its piece: "2x" is 2, "e5" is 0, "7e" is 7.
    const std::string text = " 1 2 3\r\n\n4;5\rone\n\t6\t;\t-7e1 \n2x e5\n7e;5\n0x10 inf\n"
                             "nan 1\n8 9\v\f\n1" + std::string(40, '0') + " 3;\n;\n 9";
    NumberPairs lines(text);
    std::vector<std::pair<double, double>> pairs;
    for (double x = 0, y = 0; lines.next(x, y);)
        pairs.emplace_back(x, y);
    // Nine pairs come from the lines: a third number is ignored (" 1 2 3" gives 1,2), and the
    // empty line, ";" and " 9" hold fewer than two pieces and give none.
    ASSERT_EQ(pairs.size(), 9u);
    // "0x10" reads as hex 16 and "inf" as HUGE_VAL, as strtod reads them; the line of a 1 and
    // forty zeros gives 1e40.
    const std::pair<double, double> expected[] = {{1, 2}, {4, 5}, {6, -70}, {2, 0}, {7, 5}, {16, HUGE_VAL}};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(pairs[i], expected[i]) << i;
    // NaN never compares equal, so the seventh pair is checked with isnan instead of against the
    // table.
    EXPECT_TRUE(std::isnan(pairs[6].first));
    EXPECT_EQ(pairs[6].second, 1);
    EXPECT_EQ(pairs[7], std::make_pair(8.0, 9.0));
    EXPECT_EQ(pairs[8], std::make_pair(1e40, 3.0));
}

TEST(Files, ExistenceIgnoresTrailingSeparators)
{
    test::ScratchDir dir("text");
    std::filesystem::create_directory(dir / "sub");
    test::writeText(dir / "sub" / "name", "a\r\nb");
    const std::string base = (dir / "sub" / "name").string();
    EXPECT_TRUE(fileExists(base));
    // Trailing '/' and '\\' are both ignored, so a file named with a trailing separator still
    // counts as existing.
    EXPECT_TRUE(fileExists(base + "/"));
    EXPECT_TRUE(fileExists(base + "\\"));
    EXPECT_TRUE(fileExists((dir / "sub").string() + "//"));
    EXPECT_FALSE(fileExists((dir / "missing").string()));
    EXPECT_FALSE(fileExists(""));
    // A name made only of separators does not count as an existing path.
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
    // The bound is inclusive: a 4-byte file is read with maxBytes 4 and refused with 3. A missing
    // file, a folder and an endless device all return true with empty content.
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
        // Starting from "stale" shows that `readFile` sets `content` on every path, including the
        // refused one, where it comes out empty.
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
    // `finishFile` also closes the stream, which is why the test never calls fclose and can reuse
    // `file` below.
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

// What a folder holds, by name: a regular file's contents, "/" for a folder,
// "->target" for a link and "|" for anything else.
std::map<std::string, std::string> contentsOf(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        // `operator[]` creates the entry before its kind is known, so every directory entry
        // appears in the map even if none of the branches below matched it.
        std::string& shown = files[path.filename().string()];
        // The link check comes first and uses `symlink_status`, because `is_directory` and
        // `is_regular_file` follow links; otherwise a link to a folder would show as "/".
        if (fs::is_symlink(fs::symlink_status(path)))
            shown = "->" + fs::read_symlink(path).string();
        else if (fs::is_directory(path))
            shown = "/";
        else if (fs::is_regular_file(path))
            shown = test::readText(path);
        else
            shown = "|";
    }
    return files;
}

TEST(Replacement, TakesThePlaceOfTheOldFileOnlyWhenWhole)
{
    enum class Obstacle { none, fullDisk, folderInPlace };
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
        // Writes fail past the first byte: a short text fails at the end, a
        // long one while it is written.
        {Obstacle::fullDisk, 4, false, {{"table.txt", "old"}}},
        {Obstacle::fullDisk, 100000, false, {{"table.txt", "old"}}},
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
        const std::size_t filesBefore = test::openFileCount();
        {
            // The size limit lives in the inner block, so it is lifted before `contentsOf` reads
            // the folder afterwards.
            std::optional<test::FileSizeLimit> limit;
            if (c.obstacle == Obstacle::fullDisk)
                limit.emplace(1);
            // `openReplacement` still succeeds when a folder stands at the target name; the
            // failure only appears at `finishReplacement`.
            Replacement replacement = openReplacement(path, "w");
            ASSERT_NE(replacement.file(), nullptr);
            std::fputs(std::string(c.length, 'x').c_str(), replacement.file());
            EXPECT_EQ(finishReplacement(replacement), c.replaced) << c.length;
        }
        // Each expected map holds just "table.txt", so in every case, failed or not, the temporary
        // file is gone afterwards.
        EXPECT_EQ(contentsOf(dir.path()), c.after) << c.length;
        EXPECT_EQ(test::openFileCount(), filesBefore) << c.length;
    }

    test::ScratchDir dir("replacement");
    // A missing parent folder leaves no place for the temporary, so no stream is returned.
    EXPECT_EQ(openReplacement((dir / "missing" / "table.txt").string(), "w").file(), nullptr);
}

TEST(Replacement, WritesANewFileOfItsOwnWithThePermissionsOfAPlainOpen)
{
    namespace fs = std::filesystem;
    test::ScratchDir dir("replacement-own");
    const fs::path victim = dir / "victim.txt";
    test::writeText(victim, "not to be touched");
    // Whatever stands at a name another writer may have used is never written
    // through, opened nor moved: a link to a file, a dangling link, a FIFO
    // without a reader, a folder and a file.
    const fs::path folder = dir / "work";
    fs::create_directory(folder);
    const fs::path table = folder / "table.txt";
    fs::create_symlink(victim, folder / "table.txt.tmp");
    fs::create_symlink(dir / "nowhere", folder / "table.txt.new");
    ASSERT_EQ(mkfifo((folder / "table.txt~").c_str(), 0600), 0);
    fs::create_directory(folder / "table.txt.old");
    test::writeText(folder / ".table.txt", "someone's");
    const auto before = contentsOf(folder);
    // Under umask 022 the finished file must be 0644, under 0 it must be 0666 and under 077 it
    // must be 0600, the same as a file created by fopen with "w".
    for (const mode_t mask : {022, 0, 077}) {
        const mode_t previous = umask(mask);
        Replacement replacement = openReplacement(table.string(), "w");
        ASSERT_NE(replacement.file(), nullptr);
        std::fputs("new", replacement.file());
        // The temporary name: the file's name, six letters or digits, ".tmp".
        auto during = contentsOf(folder);
        // While the replacement is open, every entry that stood at a likely temporary name must be
        // unchanged, whether link, FIFO, folder or file.
        for (const auto& [name, contents] : before)
            EXPECT_EQ(during[name], contents) << name;
        std::string temporary;
        // All new names are joined together, so a second stray file would also make the regex
        // below fail.
        for (const auto& [name, contents] : during)
            if (before.count(name) == 0 && name != "table.txt")
                temporary += name;
        EXPECT_TRUE(std::regex_match(temporary, std::regex(R"(table\.txt\.[A-Za-z0-9]{6}\.tmp)")))
            << temporary;
        EXPECT_TRUE(finishReplacement(replacement));
        // The umask is restored only after `finishReplacement`, so the mode check covers the whole
        // open-to-finish path under the tested mask.
        umask(previous);
        const fs::perms permissions = fs::status(table).permissions();
        EXPECT_EQ(static_cast<mode_t>(permissions), 0666 & ~mask) << mask;
        auto after = contentsOf(folder);
        EXPECT_EQ(after["table.txt"], "new");
        after.erase("table.txt");
        // After "table.txt" is removed, the folder equals its earlier state: the temporary is gone
        // and nothing else was moved.
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(test::readText(victim), "not to be touched");
}

TEST(Replacement, TwoWritersOfOneNameKeepApart)
{
    test::ScratchDir dir("replacement-two");
    const std::string path = (dir / "table.txt").string();
    Replacement first = openReplacement(path, "w");
    Replacement second = openReplacement(path, "w");
    ASSERT_NE(first.file(), nullptr);
    ASSERT_NE(second.file(), nullptr);
    std::fputs("first", first.file());
    // The flushes put each writer's bytes on disk before the other writes, so a temporary shared
    // by both would show mixed contents.
    std::fflush(first.file());
    std::fputs("second", second.file());
    std::fflush(second.file());
    std::fputs(" whole", first.file());
    EXPECT_TRUE(finishReplacement(first));
    EXPECT_EQ(contentsOf(dir.path()).at("table.txt"), "first whole");
    EXPECT_TRUE(finishReplacement(second));
    // The last finished writer's contents win, and no temporary of either is left.
    EXPECT_EQ(contentsOf(dir.path()), (std::map<std::string, std::string> {{"table.txt", "second"}}));
}

TEST(Replacement, AnExceptionPartwayLeavesTheOldFileAndNoOther)
{
    test::ScratchDir dir("replacement-thrown");
    const std::string path = (dir / "table.txt").string();
    test::writeText(path, "old");
    const std::size_t filesBefore = test::openFileCount();
    // Unwinding out of the Replacement's scope mid-write must discard the temporary and close its
    // file without a `finishReplacement` call.
    EXPECT_THROW(
        {
            Replacement replacement = openReplacement(path, "w");
            ASSERT_NE(replacement.file(), nullptr);
            std::fputs(std::string(100000, 'x').c_str(), replacement.file());
            throw std::bad_alloc();
        },
        std::bad_alloc);
    EXPECT_EQ(contentsOf(dir.path()), (std::map<std::string, std::string> {{"table.txt", "old"}}));
    EXPECT_EQ(test::openFileCount(), filesBefore);
}

TEST(Replacement, ANameAtTheLengthLimitStillGetsATemporary)
{
    test::ScratchDir dir("replacement-long");
    // 255 bytes is the usual file-name limit, so the temporary cannot be the full name plus its
    // ".XXXXXX.tmp" suffix. The final file must still take the full name.
    const std::string name(255, 'n');
    Replacement replacement = openReplacement((dir / name).string(), "w");
    ASSERT_NE(replacement.file(), nullptr);
    std::fputs("long", replacement.file());
    EXPECT_TRUE(finishReplacement(replacement));
    EXPECT_EQ(contentsOf(dir.path()), (std::map<std::string, std::string> {{name, "long"}}));
}

}  // namespace
}  // namespace pelvor
