#include "toolkit/closing_tags.h"

#include "toolkit/markup_reference.h"

#include "support/crafted_closing_tags.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pelvor {
namespace {

// What the index holds for the '<' at `lt`: the closing tag that the plain
// search over the rest of the text finds, when it ends beyond the span.
std::size_t expectedFarClosing(const std::string& text, std::size_t lt, std::size_t nearSpan)
{
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string::npos || gt == lt + 1)
        return std::string::npos;
    const std::string name = text.substr(lt + 1, gt - lt - 1);
    const std::size_t closing = findClosingTagReference(text, name, gt + 1);
    if (closing == std::string::npos || closing + name.size() + 3 <= gt + 1 + nearSpan)
        return std::string::npos;
    return closing;
}

// Every '<' of `text` against the plain search.
void expectPlainSearch(const std::string& text, std::size_t nearSpan)
{
    ClosingTagIndex index;
    std::size_t work = 0;
    ASSERT_TRUE(index.build(text, nearSpan, work)) << text;
    for (std::size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', lt + 1))
        EXPECT_EQ(index.farClosing(lt), expectedFarClosing(text, lt, nearSpan))
            << "'<' at " << lt << ", span " << nearSpan << " in '" << text << "'";
}

TEST(ClosingTagIndex, PairsNestedTagsOfOneNameAndKeepsOnlyFarOnes)
{
    //                        0         1         2
    //                        012345678901234567890123456789
    const std::string text = "<a><b><a>1</a></b>x</a><a></A>";
    ClosingTagIndex index;
    std::size_t work = 0;
    ASSERT_TRUE(index.build(text, 0, work));
    EXPECT_EQ(index.farClosing(0), 19u);
    EXPECT_EQ(index.farClosing(3), 14u);
    EXPECT_EQ(index.farClosing(6), 10u);
    EXPECT_EQ(index.farClosing(23), std::string::npos);  // closed only by "</A>"
    EXPECT_EQ(index.farClosing(10), std::string::npos);  // a closing tag opens "/a"
    EXPECT_GE(work, text.size());

    // The inner "a" ends 5 characters behind its opening tag, the outer 20.
    ClosingTagIndex far;
    ASSERT_TRUE(far.build(text, 5, work));
    EXPECT_EQ(far.farClosing(0), 19u);
    EXPECT_EQ(far.farClosing(6), std::string::npos);
}

TEST(ClosingTagIndex, AgreesWithThePlainSearchOnRandomTexts)
{
    // Names that hold '<' or '/' share their '>' with further tags; they are
    // matched as exactly as plain names.
    const char* const pieces[] = {"<a>", "</a>", "<a>", "</a>", "<b>", "</b>", "<ab>", "</ab>",
                                  "<", "</", ">", "/", "a", "b", "x", " ", "<>", "</>",
                                  "<<a>", "</<a>", "<a<b>", "</a<b>", "<a</b>", "</a</b>", "<//a>"};
    std::mt19937 random(1105);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    for (int i = 0; i < 4000 && !::testing::Test::HasFailure(); ++i) {
        std::string text;
        for (int k = length(random); k > 0; --k)
            text += pieces[piece(random)];
        for (const std::size_t nearSpan : {0u, 4u, 64u})
            expectPlainSearch(text, nearSpan);
    }
}

TEST(ClosingTagIndex, AgreesWithThePlainSearchOverManyNames)
{
    // Hundreds of closing tags of different names wait at once.
    std::mt19937 random(1106);
    for (int i = 0; i < 60 && !::testing::Test::HasFailure(); ++i) {
        std::string text;
        for (int k = 0; k < 600; ++k) {
            text += random() % 2 == 0 ? "<t" : "</t";
            text += std::to_string(random() % 400);
            text += '>';
        }
        expectPlainSearch(text, 0);
    }
}

TEST(ClosingTagIndex, TellsApartNamesOfOneHash)
{
    // Two names of one polynomial hash, and the eight names of three pieces
    // each, which share another, with names that begin as they do.
    const std::vector<std::string> pair(std::begin(test::namesOfOneHash), std::end(test::namesOfOneHash));
    ASSERT_NE(pair[0], pair[1]);
    ASSERT_EQ(pair[0].size(), pair[1].size());
    ASSERT_EQ(test::polynomialHash(pair[0]), test::polynomialHash(pair[1]));
    const std::vector<std::string> joined = test::joinedNames(pair, 3);
    for (const std::string& name : joined)
        ASSERT_EQ(test::polynomialHash(name), test::polynomialHash(joined[0])) << name;

    const std::string front = pair[0].substr(0, 5);
    std::vector<std::string> pieces = {"x", "<n>", "</n>", "<" + front + ">", "</" + front + ">"};
    for (const auto* names : {&pair, &joined})
        for (const std::string& name : *names) {
            pieces.push_back("<" + name + ">");
            pieces.push_back("</" + name + ">");
        }
    std::mt19937 random(1107);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    for (int i = 0; i < 400 && !::testing::Test::HasFailure(); ++i) {
        std::string text;
        for (int k = 0; k < 60; ++k)
            text += pieces[piece(random)];
        expectPlainSearch(text, i % 2 == 0 ? 0 : 64);
    }
}

TEST(ClosingTagIndex, WorksInProportionToTheTextOverManyNamesOfOneHash)
{
    // 512 closing tags of names of one hash wait while as many opening tags
    // of other names of that hash look for theirs.
    const std::vector<std::string> pair(std::begin(test::namesOfOneHash), std::end(test::namesOfOneHash));
    const std::vector<std::string> names = test::joinedNames(pair, 10);
    std::string text;
    for (std::size_t i = 0; i < names.size() / 2; ++i)
        text += "<" + names[i] + ">";
    for (std::size_t i = names.size() / 2; i < names.size(); ++i)
        text += "</" + names[i] + ">";
    text += "<" + names.back() + "></" + names.back() + ">";
    ClosingTagIndex index;
    std::size_t work = 0;
    ASSERT_TRUE(index.build(text, 0, work));
    EXPECT_LE(work, 3 * text.size());
    const std::size_t last = text.rfind("<" + names.back() + ">");
    EXPECT_EQ(index.farClosing(last), last + names.back().size() + 2);
    for (std::size_t lt = 0; lt < last; lt = text.find('<', lt + 1))
        EXPECT_EQ(index.farClosing(lt), std::string::npos) << lt;
}

TEST(ClosingTagIndex, CountsEveryComparisonOfItsWalks)
{
    // The work is the text's characters and every character compared, on the
    // edges of the names and among the children of a node, worked out here
    // by following the walks back from each '>'.
    struct Case {
        const char* label;
        std::string text;
        std::size_t compared;
    };
    // k closing tags of one name of L characters. The last one met first puts
    // the name in: a look among the root's children (none), one more to place
    // the new child, and one among the children of its end for the '/' (none).
    // Every other walks the name again: one child of the root, then L - 1
    // characters along its edge, then the '/' among the children of its end.
    const std::size_t k = 12;
    const std::size_t L = 10;
    std::string sameName;
    for (std::size_t i = 0; i < k; ++i)
        sameName += "</abcdefghij>";
    const Case cases[] = {
        {"one name again and again", sameName, 3 + (k - 1) * (1 + (L - 1) + 1)},
        // "bc" goes in as above (3). "ba" finds the child 'b' (1), leaves its
        // edge at its second character (1), which cuts it; the new child 'a'
        // goes below the cut beside the child 'c': 'c' is compared and passed
        // by the first bit of 'a', and the free link found (2); then the '/'
        // among the children of 'a' (1).
        {"two names that part on their edge", "</ab></cb>", 3 + 1 + 1 + 2 + 1},
    };
    for (const Case& c : cases) {
        ClosingTagIndex index;
        std::size_t work = 0;
        ASSERT_TRUE(index.build(c.text, 0, work)) << c.label;
        EXPECT_EQ(work, c.text.size() + c.compared) << c.label;
    }
}

// Closing tags, each made of `names`' characters in order, from the last met to the first.
std::string closingTags(const std::vector<std::string>& names)
{
    std::string text;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        text += "</" + *name + ">";
    return text;
}

// For 300 parents of 3 characters, 9 children whose first characters share
// their bits with the last one's, one more bit each: a binary tree of the
// children that goes on by their bits holds them as one path 9 deep. The
// deepest is then looked up again and again.
std::string deepestChildren()
{
    std::vector<std::string> names;
    const unsigned char deepest = 'a';
    for (int i = 0; i < 300; ++i) {
        const std::string parent = {static_cast<char>('a' + i / 100), static_cast<char>('a' + i / 10 % 10),
                                    static_cast<char>('a' + i % 10)};
        names.push_back(parent);
        for (int bit = 0; bit < 8; ++bit)
            names.push_back(static_cast<char>(deepest ^ (1 << bit)) + parent);
        for (int k = 0; k < 10; ++k)
            names.push_back(static_cast<char>(deepest) + parent);
    }
    return closingTags(names);
}

// Every character a name can begin with, as the first of a child of one node,
// in increasing order; then every one of them looked up 20 times.
std::string everyFirstCharacter()
{
    std::vector<std::string> names;
    for (const unsigned char c : test::tagNameBytes())
        names.push_back(static_cast<char>(c) + std::string("xy"));
    const std::vector<std::string> once = names;
    for (int k = 0; k < 20; ++k)
        names.insert(names.end(), once.rbegin(), once.rend());
    return closingTags(names);
}

TEST(ClosingTagIndex, WorksInProportionToTheTextOnNamesCraftedAgainstItsChildren)
{
    struct Case {
        const char* label;
        std::string text;
    };
    std::string chain;
    for (int i = 0; i < 100000; ++i)
        chain += "</";
    chain += "a>";
    const Case cases[] = {
        {"children aimed at the front of a table keyed by a fixed mix",
         test::closingTagsOfParents(1000, 8, true, false)},
        {"children that make the deepest paths", deepestChildren()},
        {"every first character under one node, in increasing order", everyFirstCharacter()},
        {"one chain of 100,000 names", chain},
    };
    for (const Case& c : cases) {
        ClosingTagIndex index;
        std::size_t work = 0;
        ASSERT_TRUE(index.build(c.text, 0, work)) << c.label;
        // A walk over the text, and a few comparisons for each of its characters.
        EXPECT_LE(work, 8 * c.text.size()) << c.label;
    }
}

}  // namespace
}  // namespace pelvor
