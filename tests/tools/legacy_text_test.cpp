#include "common/legacy_text.h"

#include <gtest/gtest.h>

#include <sstream>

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
