#include "toolkit/markup.h"

#include "support/test_support.h"
#include "toolkit/markup_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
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

std::string fixture(const std::string& name)
{
    return test::readText(std::filesystem::path(PELVOR_SOURCE_DIR) / "tests" / "fixtures" / name);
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

TEST(ParseNode, GreaterThanNeverTakesTheTagDepthBelowZero)
{
    // The leading '>' leaves the depth at 0, so the '<' behind it opens a tag
    // whose blank is deleted; the blank between the two stays.
    std::string text = "> <b c>1</b>";
    const Node greater = parseNode(text, true);
    EXPECT_EQ(greater.name, "");
    EXPECT_EQ(greater.text, ">");
    EXPECT_EQ(text, "<bc>1</b>");
    const Node element = parseNode(text, true);
    EXPECT_EQ(element.name, "bc");
    EXPECT_EQ(element.text, "1</b>");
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

// The fast reader against the reference reader. -------------------------------

// A document's characters with the control characters and bytes above 127 escaped.
std::string shown(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
    return out;
}

::testing::AssertionResult sameTree(const Node& fast, const Node& reference, const std::string& path)
{
    if (fast.nonEmpty != reference.nonEmpty || fast.name != reference.name || fast.text != reference.text
        || fast.children.size() != reference.children.size())
        return ::testing::AssertionFailure()
               << "at " << path << ": name '" << shown(fast.name) << "' / '" << shown(reference.name)
               << "', text '" << shown(fast.text) << "' / '" << shown(reference.text) << "', "
               << fast.children.size() << " / " << reference.children.size() << " children";
    for (std::size_t i = 0; i < fast.children.size(); ++i) {
        auto result = sameTree(fast.children[i], reference.children[i], path + "/" + std::to_string(i));
        if (!result)
            return result;
    }
    return ::testing::AssertionSuccess();
}

// Every call's node and the text left behind it, until the text is used up.
struct Reading {
    std::vector<Node> nodes;
    std::vector<std::string> rests;
};

template <typename Parse>
Reading readWith(std::string text, Parse parse)
{
    Reading reading;
    while (!text.empty()) {
        reading.nodes.push_back(parse(text));
        reading.rests.push_back(text);
    }
    return reading;
}

Reading readWithReader(const std::string& text, const MarkupLimits& limits = {})
{
    Reading reading;
    MarkupReader reader(text, limits);
    while (!reader.atEnd()) {
        reading.nodes.push_back(reader.next());
        reading.rests.push_back(reader.rest());
    }
    return reading;
}

::testing::AssertionResult sameReading(const Reading& fast, const Reading& reference)
{
    if (fast.nodes.size() != reference.nodes.size())
        return ::testing::AssertionFailure()
               << fast.nodes.size() << " calls / " << reference.nodes.size() << " calls";
    for (std::size_t i = 0; i < fast.nodes.size(); ++i) {
        auto result = sameTree(fast.nodes[i], reference.nodes[i], "call " + std::to_string(i));
        if (!result)
            return result;
        if (fast.rests[i] != reference.rests[i])
            return ::testing::AssertionFailure() << "after call " << i << " the text left is '"
                                                 << shown(fast.rests[i]) << "' / '"
                                                 << shown(reference.rests[i]) << "'";
    }
    return ::testing::AssertionSuccess();
}

// Nodes, characters of names and texts, and levels of a reading's trees.
struct TreeSize {
    std::size_t nodes = 0;
    std::size_t textBytes = 0;
    int depth = 0;
};

void addTree(const Node& node, int level, TreeSize& size)
{
    if (!node.nonEmpty)
        return;
    ++size.nodes;
    size.textBytes += node.name.size() + node.text.size();
    size.depth = std::max(size.depth, level);
    for (const Node& child : node.children)
        addTree(child, level + 1, size);
}

TreeSize sizeOf(const Reading& reading)
{
    TreeSize size;
    for (const Node& node : reading.nodes)
        addTree(node, 1, size);
    return size;
}

// Pieces of documents: tags of the syntax, and what it reads as tags although
// it is none (attributes, comments, declarations, stray brackets, a byte-order mark).
const char* const documentPieces[] = {
    "<a>", "</a>", "<A>", "</A>", "<b>", "</b>", "<ab>", "</ab>", "<value>", "</value>", "< a >",
    "</ a>", "<a b>", "<a b=\"c\">", "<>", "<", ">", "</", "/", "<!-- x -->", "<a/>", "<?xml v?>",
    " ", "  ", "\n", "\t", "\r\n", "x", "1.5", "y z", "\v", "\xEF\xBB\xBF", "2",
};

std::string randomDocument(std::mt19937& random)
{
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(documentPieces) - 1);
    std::string text;
    for (int i = length(random); i > 0; --i)
        text += documentPieces[piece(random)];
    return text;
}

// A well-formed element with children, blanks in its tags and around them.
void writeElement(std::mt19937& random, int levels, std::string& text)
{
    const char* const names[] = {"a", "b", "A", "value", "keypoint"};
    const char* const blanks[] = {"", "", " ", "\n", "\r\n  ", "\t"};
    const char* const texts[] = {"", "1.5", "x", "y z", "  350 0.1\n360 0.2  "};
    const std::string name = names[random() % std::size(names)];
    text += std::string("<") + blanks[random() % 3] + name + blanks[random() % 3] + ">";
    text += texts[random() % std::size(texts)];
    if (levels > 0)
        for (int i = static_cast<int>(random() % 4); i > 0; --i) {
            text += blanks[random() % std::size(blanks)];
            writeElement(random, levels - 1, text);
            text += texts[random() % std::size(texts)];
        }
    text += std::string("</") + name + blanks[random() % 3] + ">";
}

// A well-formed document with a few random edits: a piece put in, a stretch
// taken out or repeated, a character replaced by a bracket, a slash or a blank.
std::string mutatedDocument(std::mt19937& random)
{
    std::string text;
    for (int i = static_cast<int>(random() % 3) + 1; i > 0; --i) {
        writeElement(random, 3, text);
        text += "\n";
    }
    for (int edits = static_cast<int>(random() % 4); edits > 0; --edits) {
        const std::size_t at = random() % (text.size() + 1);
        const std::size_t span = std::min<std::size_t>(random() % 12, text.size() - at);
        switch (random() % 4) {
        case 0:
            text.insert(at, documentPieces[random() % std::size(documentPieces)]);
            break;
        case 1:
            text.erase(at, span);
            break;
        case 2:
            text.insert(at, text.substr(at, span));
            break;
        default:
            if (at < text.size())
                text[at] = "<>/ \n"[random() % 5];
        }
    }
    return text;
}

// Compares the two readers on one document: every call of parseNode, with and
// without children, the reader's calls, and the limits on both sides of the
// trees' exact size; and, when asked, the closing tag search. False when the
// trees were too large to compare.
bool compareReaders(const std::string& document, bool searchClosingTags)
{
    const auto faultOf = [&document](const MarkupLimits& limits) {
        MarkupReader reader(document, limits);
        while (!reader.atEnd())
            reader.next();
        return reader.fault();
    };
    // Unclosed tags double the trees; skip documents whose trees grow large.
    MarkupLimits small;
    small.maxNodes = 2000;
    if (faultOf(small) != MarkupFault::none)
        return false;

    const Reading fast = readWithReader(document);
    const Reading reference = readWith(document, [](std::string& text) {
        return parseNodeReference(text, true);
    });
    EXPECT_TRUE(sameReading(fast, reference)) << "reader on '" << shown(document) << "'";
    EXPECT_TRUE(sameReading(readWith(document, [](std::string& text) { return parseNode(text, true); }),
                            reference))
        << "parseNode on '" << shown(document) << "'";

    std::string fastText = document;
    std::string referenceText = document;
    const Node first = parseNode(fastText, false);
    EXPECT_TRUE(sameTree(first, parseNodeReference(referenceText, false), "without children"))
        << shown(document);
    EXPECT_EQ(fastText, referenceText) << shown(document);

    // The limits hold exactly at the trees' size and end the read one below it.
    const TreeSize size = sizeOf(reference);
    MarkupLimits exact;
    exact.maxDepth = size.depth;
    exact.maxNodes = size.nodes;
    exact.maxTextBytes = size.textBytes;
    MarkupReader within(document, exact);
    while (!within.atEnd())
        within.next();
    EXPECT_EQ(within.fault(), MarkupFault::none) << shown(document);
    EXPECT_EQ(within.nodesRead(), size.nodes) << shown(document);
    EXPECT_EQ(within.textBytesRead(), size.textBytes) << shown(document);

    if (size.depth > 0) {
        MarkupLimits shallower = exact;
        --shallower.maxDepth;
        EXPECT_EQ(faultOf(shallower), MarkupFault::tooDeep) << shown(document);
        MarkupLimits fewer = exact;
        --fewer.maxNodes;
        EXPECT_EQ(faultOf(fewer), MarkupFault::tooManyNodes) << shown(document);
    }
    if (size.textBytes > 0) {
        MarkupLimits shorter = exact;
        --shorter.maxTextBytes;
        EXPECT_EQ(faultOf(shorter), MarkupFault::tooMuchText) << shown(document);
    }

    // The closing tag search, from behind every '>', for names met and not met.
    if (!searchClosingTags)
        return true;
    for (const char* name : {"a", "A", "b", "/a", "ab", "a>", "", "<a", "value"}) {
        for (std::size_t from = 0; from <= document.size() + 1; ++from) {
            if (from == 0 || from > document.size() || document[from - 1] == '>') {
                EXPECT_EQ(findClosingTag(document, name, from),
                          findClosingTagReference(document, name, from))
                    << name << " from " << from << " in '" << shown(document) << "'";
            }
        }
    }
    return true;
}

TEST(MarkupReader, GivesTheReferenceTreesForRandomDocuments)
{
    std::mt19937 random(1101);
    int compared = 0;
    for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i)
        compared += compareReaders(randomDocument(random), i % 8 == 0) ? 1 : 0;
    EXPECT_GT(compared, 15000);
}

TEST(MarkupReader, GivesTheReferenceTreesForMutatedDocuments)
{
    std::mt19937 random(2104);
    int compared = 0;
    for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i)
        compared += compareReaders(mutatedDocument(random), i % 8 == 0) ? 1 : 0;
    EXPECT_GT(compared, 15000);
}

// A document whose elements hold long texts and long runs of blanks, so that
// closing tags lie far behind their opening tags, with tags of one name nested
// in each other, comments, and tags left open at any depth.
const std::vector<std::string> stretchedNames = {"a", "a", "b", "value", "!--x--", "a<b"};

void writeStretchedElement(std::mt19937& random, const std::vector<std::string>& names, int levels,
                           std::string& text)
{
    const auto filler = [&random]() -> std::string {
        switch (random() % 8) {
        case 0:
            return std::string(65 + random() % 80, " \t\n"[random() % 3]);
        case 1:
            return std::string(30 + random() % 60, ' ') + "x" + std::string(30 + random() % 60, '\n');
        case 2:
            return "350 0.1\n360 0.2 370 0.3\n380 0.4 390 0.5\n400 0.6 410 0.7\n420 0.8 430 0.9";
        case 3:
            return documentPieces[random() % std::size(documentPieces)];
        default:
            return "";
        }
    };
    const std::string name = names[random() % names.size()];
    text += "<" + name + ">" + filler();
    if (levels > 0)
        for (int i = static_cast<int>(random() % 3); i > 0; --i) {
            writeStretchedElement(random, names, levels - 1, text);
            text += filler();
        }
    if (random() % 4 != 0)
        text += "</" + name + ">";
}

std::string stretchedDocument(std::mt19937& random,
                              const std::vector<std::string>& names = stretchedNames)
{
    std::string text;
    for (int i = static_cast<int>(random() % 2) + 1; i > 0; --i)
        writeStretchedElement(random, names, 3, text);
    return text;
}

TEST(MarkupReader, GivesTheReferenceTreesForStretchedDocuments)
{
    std::mt19937 random(1102);
    int compared = 0;
    for (int i = 0; i < 3000 && !::testing::Test::HasFailure(); ++i)
        compared += compareReaders(stretchedDocument(random), false) ? 1 : 0;
    EXPECT_GT(compared, 2000);
}

TEST(MarkupReader, GivesTheReferenceTreesForNamesOfOneHash)
{
    // Elements of different names of one hash, with comments that leave them open.
    const std::vector<std::string> pair(std::begin(test::namesOfOneHash), std::end(test::namesOfOneHash));
    std::vector<std::string> names = test::joinedNames(pair, 2);
    names.insert(names.end(), {pair[0], pair[1], pair[0], pair[1], "!--x--"});
    std::mt19937 random(1108);
    int compared = 0;
    for (int i = 0; i < 1000 && !::testing::Test::HasFailure(); ++i)
        compared += compareReaders(stretchedDocument(random, names), false) ? 1 : 0;
    EXPECT_GT(compared, 600);
}

// The reader's work against the document's size. --------------------------

struct WorkCase {
    const char* label;
    std::string document;
    MarkupFault fault;
};

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string numberedTags(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<t" + std::to_string(i) + ">";
    return text;
}

// An unclosed "<r>" in front of closed elements, all measured as the stretches
// from their positions to the end of the document. The positions are chosen so
// that a fixed mix of position and end (a multiplication, then a 64-bit
// finalizer) sends them all to the first 256 of 8,192 slots, and so into one
// run of taken slots that every insertion walks to its end. 4,000 stretches
// never make the table grow past 8,192 slots (it grows at half full), and the
// first slots of the smaller tables before are the same slots.
std::string stretchesAimedAtAFixedMix()
{
    constexpr std::size_t size = std::size_t {1} << 17;
    constexpr std::size_t stretches = 4000;
    constexpr std::size_t shortest = 7;  // "<b></b>"
    const auto slot = [](std::uint64_t position) {
        std::uint64_t h = position * 0x9E3779B97F4A7C15ull ^ size;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return h & 8191;
    };
    std::vector<std::size_t> starts = {3};
    for (std::size_t p = 3 + shortest; p + shortest <= size && starts.size() < stretches; ++p)
        if (p >= starts.back() + shortest && slot(p) < 256)
            starts.push_back(p);
    starts.push_back(size);
    std::string text = "<r>";
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        text += "<b>" + std::string(starts[i + 1] - starts[i] - shortest, 'x') + "</b>";
    return text;
}

TEST(MarkupReader, WorksInProportionToTheDocumentAndTheTreesRead)
{
    const std::string text = repeated("value 1.5 ", 2000);
    const std::string oneHash[] = {test::namesOfOneHash[0], test::namesOfOneHash[1]};
    const WorkCase cases[] = {
        // Unclosed tags, each of which a search for its closing tag would
        // follow to the end of the document at every level.
        {"open tags", "<configuration>\n" + repeated("<a>", 20000), MarkupFault::tooDeep},
        {"open tags of many names", numberedTags(20000), MarkupFault::tooDeep},
        {"open tags in front of text", repeated("<a>", 1100) + text, MarkupFault::tooDeep},
        {"open tags between names of one hash",
         "<" + oneHash[0] + ">" + repeated("<a>", 20000) + "</" + oneHash[1] + ">", MarkupFault::tooDeep},
        // Closed elements whose closing tags lie far behind, nested to the bound.
        {"deep elements", repeated("<a><b>", 500) + text + repeated("</b></a>", 500),
         MarkupFault::none},
        // Comments, each of which doubles the tree of what follows it.
        {"comments", fixture("comments.cfg"), MarkupFault::tooManyNodes},
        {"comments in a long text", "<c>" + repeated("<!--x-->", 30) + text + "</c>",
         MarkupFault::tooMuchText},
        // A tag behind many blanks is read again and again, each time with the
        // long run of blanks behind it.
        {"blanks", std::string(3000, ' ') + "<x>" + std::string(3000, '\n') + "<y>",
         MarkupFault::none},
        // Stretches measured behind an unclosed tag, placed to crowd one part
        // of a table whose slots a fixed mix of their positions would choose.
        {"stretches aimed at a fixed mix", stretchesAimedAtAFixedMix(), MarkupFault::none},
    };
    for (const WorkCase& c : cases) {
        MarkupReader reader(c.document);
        TreeSize built;
        while (!reader.atEnd())
            addTree(reader.next(), 1, built);
        EXPECT_EQ(reader.fault(), c.fault) << c.label;
        // A few walks over the document, and a few steps for every node built.
        EXPECT_LT(reader.work(), 8 * c.document.size() + 150 * built.nodes)
            << c.label << ": " << built.nodes << " nodes built";
    }
}

// The limits at the engine's values. ---------------------------------------

std::string nestedDocument(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// The lines of a document, leaving out the comment lines after the first `comments`.
std::string withComments(const std::string& document, int comments)
{
    std::string text;
    for (const std::string& line : test::linesOf(document))
        if (line.find("<!--") == std::string::npos || comments-- > 0)
            text += line + "\n";
    return text;
}

TEST(MarkupLimits, ElementsNestAsDeepAsTheDepthBoundAndNoDeeper)
{
    const int bound = MarkupLimits{}.maxDepth;
    std::string text = nestedDocument(bound);
    const Node outer = parseNode(text, true);
    int levels = 1;
    const Node* deepest = &outer;
    for (; !deepest->children.empty(); deepest = &deepest->children[0])
        ++levels;
    EXPECT_EQ(levels, bound);
    EXPECT_EQ(deepest->text, "1");
    EXPECT_TRUE(text.empty());

    // One level more, or fifty times the bound, ends the read at the bound:
    // the texts of the levels above are not copied before it ends.
    for (const int depth : {bound + 1, 50 * bound}) {
        MarkupReader reader(nestedDocument(depth));
        EXPECT_FALSE(reader.next().nonEmpty) << depth;
        EXPECT_EQ(reader.fault(), MarkupFault::tooDeep) << depth;
        EXPECT_EQ(reader.nodesRead(), static_cast<std::size_t>(bound) + 1) << depth;
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(MarkupLimits, ADocumentYieldsAsManyNodesAsTheBoundAndNoMore)
{
    const std::size_t bound = MarkupLimits{}.maxNodes;
    std::string text;
    for (std::size_t i = 0; i < bound; ++i)
        text += "<a>1</a>";
    MarkupReader within(text);
    while (!within.atEnd())
        within.next();
    EXPECT_EQ(within.fault(), MarkupFault::none);
    EXPECT_EQ(within.nodesRead(), bound);

    MarkupReader past(text + "<a>1</a>");
    std::size_t read = 0;
    while (!past.atEnd())
        read += past.next().nonEmpty ? 1 : 0;
    EXPECT_EQ(past.fault(), MarkupFault::tooManyNodes);
    EXPECT_EQ(read, bound);
}

TEST(MarkupLimits, UnclosedCommentsEndTheReadOnceTheTreePassesTheBound)
{
    // Each comment doubles the tree: eight of them keep it small, and it reads
    // as the reference reads it; all eighteen pass the bound.
    const std::string configuration = fixture("comments.cfg");
    std::string fewer = withComments(configuration, 8);
    std::string referenceText = fewer;
    const Node reference = parseNodeReference(referenceText, true);
    EXPECT_TRUE(sameTree(readFirstNode(fewer, "Pelvor_v6.cfg"), reference, "configuration"));
    EXPECT_EQ(reference.name, "configuration");

    ::testing::internal::CaptureStdout();
    const Node refused = readFirstNode(configuration, "Pelvor_v6.cfg");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'Pelvor_v6.cfg' yields more than 1,000,000 nodes (unclosed "
              "tags, such as comments, multiply them) and cannot be read \n");
    EXPECT_FALSE(refused.nonEmpty);
}

TEST(MarkupLimits, ReadsThatEndEarlyAreReportedWithTheDocumentsName)
{
    std::vector<Node> nodes;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readAllNodes(fixture("LED4000K-utf16.xml"), "lights/LED4000K.xml", nodes));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'lights/LED4000K.xml' yields more than 1,000,000 nodes "
              "(unclosed tags, such as comments, multiply them) and cannot be read \n");
    EXPECT_TRUE(nodes.empty());

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readFirstNode(nestedDocument(2000), "deep.xml").nonEmpty);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'deep.xml' nests its elements more than 1000 deep and cannot "
              "be read \n");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readFirstNode(repeated("<a>", 2000) + "1", "open.xml").nonEmpty);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'open.xml' nests its elements (or unclosed tags, such as "
              "comments) more than 1000 deep and cannot be read \n");

    // Thirty comments in front of a text of 20,000 characters: the texts pass
    // 256 MiB long before the nodes pass a million.
    ::testing::internal::CaptureStdout();
    const std::string commented = "<c>" + repeated("<!--x-->", 30) + repeated("value 1.5 ", 2000) + "</c>";
    EXPECT_FALSE(readFirstNode(commented, "long.xml").nonEmpty);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'long.xml' yields more than 256 MiB of names and texts "
              "(unclosed tags, such as comments, multiply them) and cannot be read \n");

    // Without an unclosed tag the texts add up as well, counted once for every
    // element that holds them: 1000 levels around a text of 270,000 characters.
    ::testing::internal::CaptureStdout();
    const std::string nested = repeated("<a>", 1000) + std::string(270000, 'x') + repeated("</a>", 1000);
    EXPECT_FALSE(readFirstNode(nested, "nested.xml").nonEmpty);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'nested.xml' yields more than 256 MiB of names and texts (an "
              "element's text counts again in every element around it) and cannot be read \n");

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(readAllNodes("x<a>1</a><b>2</b>", "flat.xml", nodes));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[2].name, "b");
}

TEST(ReadDocumentFile, RefusesAFileLargerThanTheTextBoundBeforeReadingIt)
{
    test::ScratchDir dir("document-file");
    const std::string huge = (dir / "huge.cfg").string();
    test::writeText(huge, "");
    // Sparse: the file takes no room on the disk.
    std::filesystem::resize_file(huge, MarkupLimits{}.maxTextBytes + 1);
    std::string text = "stale";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readDocumentFile(huge, text));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document '" + huge + "' is larger than 256 MiB and cannot be read \n");
    EXPECT_TRUE(text.empty());

    // A file within the bound is read whole, a missing one as empty, both silently.
    const std::string small = (dir / "small.cfg").string();
    test::writeText(small, "<a> 1 </a>");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(readDocumentFile(small, text));
    EXPECT_EQ(text, "<a> 1 </a>");
    EXPECT_TRUE(readDocumentFile((dir / "missing.cfg").string(), text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(MarkupLimits, TheExampleDocumentsStayFarInsideTheBounds)
{
    const std::filesystem::path examples = std::filesystem::path(PELVOR_SOURCE_DIR) / "examples";
    const MarkupLimits limits;
    for (const char* name : {"run/Pelvor_v6.cfg", "run/Highcastle.cty.xml", "lights/HPS.xml",
                             "lights/LED4000K.xml"}) {
        MarkupReader reader(test::readText(examples / name));
        while (!reader.atEnd())
            reader.next();
        EXPECT_EQ(reader.fault(), MarkupFault::none) << name;
        EXPECT_LT(reader.nodesRead(), limits.maxNodes / 1000) << name;
        EXPECT_LT(reader.textBytesRead(), limits.maxTextBytes / 1000) << name;
    }
}

}  // namespace
}  // namespace pelvor
