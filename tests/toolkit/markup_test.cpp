#include "toolkit/markup.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelvor {
namespace {

// Parses `text` until it is empty and returns every non-empty node.
std::vector<Node> parseAll(std::string text)
{
    std::vector<Node> nodes;
    while (!text.empty()) {
        Node node = parseNode(text, true);
        if (node.nonEmpty)
            nodes.push_back(std::move(node));
    }
    return nodes;
}

Node parseOne(const std::string& source)
{
    std::string text = source;
    return parseNode(text, true);
}

TEST(ParseNode, ElementWithTrimmedTextAndNoChildren)
{
    std::string text = "<a> 1.5 </a> tail";
    const Node a = parseNode(text, true);
    EXPECT_TRUE(a.nonEmpty);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.text, "1.5");
    EXPECT_TRUE(a.children.empty());
    EXPECT_DOUBLE_EQ(getDouble(a), 1.5);
    EXPECT_EQ(text, " tail");
}

TEST(ParseNode, ClosingTagMustMatchExactly)
{
    const Node upper = parseOne("<A>1</A>");
    EXPECT_EQ(upper.name, "A");
    EXPECT_EQ(upper.text, "1");
    EXPECT_TRUE(equalsIgnoreCase(upper, "a"));

    std::string text = "<A>1</a>";
    const Node mixed = parseNode(text, true);
    EXPECT_EQ(mixed.text, "1</a>");
    EXPECT_EQ(text, "1</a>");  // only the opening tag is consumed
}

TEST(ParseNode, NestedElementsOfTheSameName)
{
    const Node outer = parseOne("<a><a>1</a></a>");
    EXPECT_EQ(outer.text, "<a>1</a>");
    ASSERT_EQ(outer.children.size(), 1u);
    EXPECT_EQ(outer.children[0].name, "a");
    EXPECT_EQ(outer.children[0].text, "1");
}

TEST(ParseNode, ChildrenInOrderWithLeadingTextAndDroppedTail)
{
    const Node a = parseOne("<a><b>1</b> <c>2</c></a>");
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].name, "b");
    EXPECT_EQ(a.children[1].name, "c");

    const Node mixed = parseOne("<a>x<b>1</b>y</a>");
    ASSERT_EQ(mixed.children.size(), 2u);
    EXPECT_EQ(mixed.children[0].name, "");
    EXPECT_EQ(mixed.children[0].text, "x");
    EXPECT_TRUE(mixed.children[0].nonEmpty);
    EXPECT_EQ(mixed.children[1].name, "b");
}

TEST(ParseNode, TextInFrontOfAnElementIsATextNode)
{
    const std::vector<Node> nodes = parseAll("x <a>1</a>");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].name, "");
    EXPECT_EQ(nodes[0].text, "x");
    EXPECT_EQ(nodes[1].name, "a");

    const Node bom = parseOne("\xEF\xBB\xBF<configuration>1</configuration>");
    EXPECT_EQ(bom.name, "");
    EXPECT_EQ(bom.text, "\xEF\xBB\xBF");
}

TEST(ParseNode, InputWithoutACompleteTagGivesTheEmptyNodeAndEmptiesTheText)
{
    for (const char* source : {"plain text", "<abc", "", "   "}) {
        std::string text = source;
        const Node node = parseNode(text, true);
        EXPECT_FALSE(node.nonEmpty) << source;
        EXPECT_TRUE(node.name.empty() && node.text.empty() && node.children.empty());
        EXPECT_TRUE(text.empty()) << source;
    }
}

TEST(ParseNode, BlanksInsideTagsAreDeletedEverywhere)
{
    std::string text = "<scale_height >\n 8 </scale_height> <a b=\"c\">1</a>";
    const Node height = parseNode(text, true);
    EXPECT_EQ(height.name, "scale_height");
    EXPECT_EQ(height.text, "8");
    // The whole remaining string lost its blanks inside tags as well.
    EXPECT_EQ(text, " <ab=\"c\">1</a>");

    const Node attribute = parseNode(text, true);
    EXPECT_EQ(attribute.name, "ab=\"c\"");
    EXPECT_EQ(attribute.text, "1</a>");
    // n + 2 characters go, counted from the blank in front: the tag's last character stays.
    EXPECT_EQ(text, ">1</a>");
}

TEST(ParseNode, MalformedTagsReadAsElements)
{
    const Node empty = parseOne("<a/>rest");
    EXPECT_EQ(empty.name, "a/");
    EXPECT_EQ(empty.text, "rest");

    std::string stray = "</a><b>2</b>";
    const Node closing = parseNode(stray, true);
    EXPECT_EQ(closing.name, "/a");
    EXPECT_EQ(stray, "<b>2</b>");

    const Node declaration = parseOne("<?xml version=\"1.0\"?><a>1</a>");
    EXPECT_EQ(declaration.name, "?xmlversion=\"1.0\"?");
}

TEST(ParseNode, CommentIsAnElementWhoseContentIsReadAgain)
{
    const std::vector<Node> nodes = parseAll("\n<!--x--><a>1</a>");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "!--x--");
    EXPECT_EQ(nodes[0].text, "<a>1</a>");
    EXPECT_EQ(nodes[1].name, "");
    EXPECT_EQ(nodes[1].text, ">");
    EXPECT_EQ(nodes[2].name, "a");
    EXPECT_EQ(nodes[2].text, "1");

    const Node comment = parseOne("<!-- x --><b>1</b>");
    EXPECT_EQ(comment.name, "!--x--");
}

TEST(ParseNode, LoneLessThanDeletesEveryLaterBlank)
{
    std::string text = "<a>x < y</a> <b> 2 </b>";
    const Node a = parseNode(text, true);
    EXPECT_EQ(a.text, "x <y");
    ASSERT_EQ(a.children.size(), 1u);
    EXPECT_EQ(a.children[0].text, "x");
    EXPECT_EQ(text, "<b>2</b>");
}

TEST(ParseNode, EmptyTagIsDroppedAndParsingEnds)
{
    const std::vector<Node> nodes = parseAll("<><a>1</a>");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "a");

    std::string only = "<><><>";
    EXPECT_FALSE(parseNode(only, true).nonEmpty);
    EXPECT_TRUE(only.empty());

    // The parse that starts again behind the empty tag reads children even
    // when the call did not ask for them.
    std::string text = "<><a><b>1</b></a>rest";
    const Node a = parseNode(text, false);
    EXPECT_EQ(a.name, "a");
    ASSERT_EQ(a.children.size(), 1u);
    EXPECT_EQ(a.children[0].name, "b");
    EXPECT_EQ(text, "rest");
}

TEST(ParseNode, EveryLoopOverADocumentEnds)
{
    const char* sources[] = {"<a", "<<<>>>", "><", "<a><b></a>", "< >< >x", "<a>\n<!--", "</>",
                             "<a>1</a></a></a>", "\xEF\xBB\xBF<a><<b>>1</b></a>"};
    for (const char* source : sources) {
        std::string text = source;
        std::size_t before = text.size();
        for (int calls = 0; !text.empty(); ++calls) {
            ASSERT_LT(calls, 100) << source;
            parseNode(text, true);
            ASSERT_LT(text.size(), before) << source;
            before = text.size();
        }
    }
}

TEST(FindClosingTag, CountsOnlyExactTagsOfTheSameName)
{
    const std::string text = "<a><A></A><a>1</a></a>";
    EXPECT_EQ(findClosingTag(text, "a", 3), 18u);
    EXPECT_EQ(findClosingTag("<a>1", "a", 3), std::string::npos);
}

TEST(Trimmed, RemovesOnlyTabLineFeedReturnAndSpace)
{
    EXPECT_EQ(trimmed(" \t\r\nx y\n "), "x y");
    EXPECT_EQ(trimmed("\vx\f"), "\vx\f");
    EXPECT_EQ(trimmed(" \t"), "");
}

TEST(ReadValue, LastValueChildWinsAndAbsenceKeepsTheOutput)
{
    const Node node = parseOne("<k><value>1</value><other>7</other><VALUE>2</VALUE></k>");
    double out = -5.0;
    readValue(node, out);
    EXPECT_EQ(out, 2.0);

    const Node none = parseOne("<k>3</k>");
    out = -5.0;
    readValue(none, out);
    EXPECT_EQ(out, -5.0);
}

TEST(ReadChildValue, AcceptsEitherName)
{
    const Node observer = parseOne("<observer><x>1</x><Longitude>2</Longitude><y>3</y></observer>");
    double x = 0.0;
    double z = 9.0;
    readChildValue(observer, x, "x", "longitude");
    readChildValue(observer, z, "z", "altitude");
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(z, 9.0);
}

TEST(Numbers, ReadLikeTheCLibrary)
{
    struct Case {
        const char* text;
        std::int32_t asInt;
        double asDouble;
    };
    const Case cases[] = {
        {"<n>12abc</n>", 12, 12.0},
        {"<n>abc</n>", 0, 0.0},
        {"<n> -3</n>", -3, -3.0},
        {"<n>2.5e3x</n>", 2, 2500.0},
        {"<n>4000000000</n>", 2147483647, 4e9},
        {"<n>-4000000000</n>", -2147483647 - 1, -4e9},
    };
    for (const Case& c : cases) {
        const Node node = parseOne(c.text);
        EXPECT_EQ(getInt(node), c.asInt) << c.text;
        EXPECT_EQ(getDouble(node), c.asDouble) << c.text;
    }
}

}  // namespace
}  // namespace pelvor
