/*
 * Checks the text helpers of the legacy converters case by case on plain strings and string
 * streams: trimming of C locale white space, bounded line reading that sets the stream's bad bit
 * at an over-long line, reading two leading numbers even as memory runs out, and taking a value
 * from a start offset.
 */
#include "common/legacy_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace pelvor::tools {
namespace {

TEST(Trim, RemovesCLocaleWhiteSpaceAtTheEnds)
{
    struct Case {
        std::string text;
        std::string left;
        std::string right;
        std::string both;
    };
    // The bytes around x are not C locale white space and stay, while an all-white text trims to
    // empty.
    const Case cases[] = {
        {" \t\n\v\f\rHPS lamp \r\n", "HPS lamp \r\n", " \t\n\v\f\rHPS lamp", "HPS lamp"},
        {"", "", "", ""},
        {" \t ", "", "", ""},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
        {"a b", "a b", "a b", "a b"},
    };
    for (const Case& c : cases) {
        std::string left = c.text;
        std::string right = c.text;
        std::string both = c.text;
        ltrim(left);
        rtrim(right);
        trim(both);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(both, c.both);
    }
}

TEST(ReadLine, DropsOnlyTheCarriageReturnBeforeALineFeed)
{
    // Only "\r\n" loses its "\r": lone carriage returns stay, and a last line without a line feed
    // is still returned.
    std::istringstream in("a\r\n\nb\rc\r\r\nlast\r");
    std::vector<std::string> lines;
    std::string line;
    while (readLine(in, line, 255))
        lines.push_back(line);
    const std::vector<std::string> expected {"a", "", "b\rc\r", "last\r"};
    EXPECT_EQ(lines, expected);
    // Running out of text ends the loop without the bad bit, which is kept for a line over the
    // bound.
    EXPECT_FALSE(in.bad());
}

TEST(ReadLine, FindsNoLineInAnEmptyText)
{
    std::istringstream in("");
    std::string line;
    EXPECT_FALSE(readLine(in, line, 255));
    EXPECT_FALSE(in.bad());
}

TEST(ReadLine, ALineLongerThanTheBoundCannotBeRead)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // read before the reading ends
        bool tooLong;                    // it ends at a line longer than 4 characters
    };
    // With a bound of 4, a final "abcd\r" counts five characters because its carriage return
    // precedes no line feed, so nothing is read.
    const Case cases[] = {
        // The carriage return before a line feed does not count.
        {"abcd\nab\r\nabcd\r\nabc\r", {"abcd", "ab", "abcd", "abc\r"}, false},
        {"abc\r\r\n\n", {"abc\r", ""}, false},
        {"abcd", {"abcd"}, false},
        {"", {}, false},
        {"abcd\nabcde\nab\n", {"abcd"}, true},
        {"ab\nabcd\r\r\nab\n", {"ab"}, true},
        {"abcd\r", {}, true},
        {"abcde", {}, true},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<std::string> lines;
        std::string line;
        while (readLine(in, line, 4))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(in.bad(), c.tooLong) << c.text;
    }

    // No more of a long line is read than tells that it is too long.
    std::istringstream in(std::string(100000, '7') + "\n1 2\n");
    std::string line;
    EXPECT_FALSE(readLine(in, line, 255));
    EXPECT_TRUE(in.bad());
    in.clear();
    // With a bound of 255 the reader stops after 256 characters, one past the bound, enough to
    // know the line is too long.
    EXPECT_EQ(in.tellg(), 256);
}

TEST(ReadTwoNumbers, NeedsTwoLeadingWhiteSpaceSeparatedNumbers)
{
    struct Case {
        const char* line;
        bool read;
        double first;
        double second;
    };
    // Signs and exponents are taken and text after the second number is ignored, but a comma is no
    // separator, so "48,17" fails.
    const Case cases[] = {
        {"48.5 17.25", true, 48.5, 17.25},
        {"  \t-1e-3\t2E2 junk", true, -0.001, 200},
        {"1 2 3", true, 1, 2},
        {"48,17", false, 0, 0},
        {"48, 17", false, 0, 0},
        {"48", false, 0, 0},
        {"", false, 0, 0},
        {"x 1 2", false, 0, 0},
    };
    for (const Case& c : cases) {
        double first = 0;
        double second = 0;
        EXPECT_EQ(readTwoNumbers(c.line, first, second), c.read) << c.line;
        if (c.read) {
            EXPECT_EQ(first, c.first) << c.line;
            EXPECT_EQ(second, c.second) << c.line;
        }
    }
}

TEST(ReadTwoNumbers, MemoryThatTheReadingCannotGetIsNoLineWithoutNumbers)
{
    // The stream gathers the digits of a number in memory: every allocation of
    // the reading fails in its turn, and each failure reaches the caller.
    const std::string line = "1." + std::string(1000, '0') + " 0.5";
    // The loop ends at the first count whose guard reports no failed allocation; the plain read
    // after it shows the line gives 1 and 0.5.
    for (long failing = 0;; ++failing) {
        double first = 0;
        double second = 0;
        bool thrown = false;
        bool failed = false;
        {
            const test::FailingAllocation failure(failing);
            try {
                readTwoNumbers(line, first, second);
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            failed = failure.failed();
        }
        if (!failed)
            break;
        EXPECT_TRUE(thrown) << failing;
    }
    double first = 0;
    double second = 0;
    EXPECT_TRUE(readTwoNumbers(line, first, second));
    EXPECT_EQ(first, 1.0);
    EXPECT_EQ(second, 0.5);
}

TEST(ValueFrom, IsEmptyWhenTheLineEndsBeforeTheStart)
{
    // The line "name " has exactly five characters, so a start at its end gives an empty value, as
    // a start past the end does.
    EXPECT_EQ(valueFrom("name HPS", 5), "HPS");
    EXPECT_EQ(valueFrom("name ", 5), "");
    EXPECT_EQ(valueFrom("name", 5), "");
}

}  // namespace
}  // namespace pelvor::tools
