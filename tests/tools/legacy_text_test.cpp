#include "common/legacy_text.h"

#include <gtest/gtest.h>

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
    std::istringstream in("a\r\n\nb\rc\r\r\nlast\r");
    std::vector<std::string> lines;
    std::string line;
    while (readLine(in, line))
        lines.push_back(line);
    const std::vector<std::string> expected {"a", "", "b\rc\r", "last\r"};
    EXPECT_EQ(lines, expected);
}

TEST(ReadLine, FindsNoLineInAnEmptyText)
{
    std::istringstream in("");
    std::string line;
    EXPECT_FALSE(readLine(in, line));
}

TEST(ReadLine, ReadsNoMoreThanTheFirstCharactersOfALongLine)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"abcd\nab\r\nabcde\r\nabc\r", {"abcd", "ab", "abcd", "e", "abc\r"}},
        {"abc\r\r\n\n", {"abc\r", "", ""}},
        {"abcd", {"abcd"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<std::string> lines;
        std::string line;
        while (readLine(in, line, 4))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.text;
    }

    // The rest of a long line stays in the stream.
    std::istringstream in(std::string(100000, '7'));
    std::string line;
    ASSERT_TRUE(readLine(in, line, 255));
    EXPECT_EQ(line, std::string(255, '7'));
    EXPECT_EQ(in.tellg(), 255);
}

TEST(ReadTwoNumbers, NeedsTwoLeadingWhiteSpaceSeparatedNumbers)
{
    struct Case {
        const char* line;
        bool read;
        double first;
        double second;
    };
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

TEST(ValueFrom, IsEmptyWhenTheLineEndsBeforeTheStart)
{
    EXPECT_EQ(valueFrom("name HPS", 5), "HPS");
    EXPECT_EQ(valueFrom("name ", 5), "");
    EXPECT_EQ(valueFrom("name", 5), "");
}

}  // namespace
}  // namespace pelvor::tools
