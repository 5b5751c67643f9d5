/*
 * Tests reading keypoints from markup text into a Function1D::Builder. Builder::load returns how
 * many keypoints it read, while loadFunction also takes the last name and reports whether the
 * builder holds any keypoint. loadBoth runs both on the same text with fresh Builders so that each
 * case compares them. The FunctionIncludes tests run in a scratch working folder and check how
 * includes in elements such as file, link and load are resolved, nested, refused for depth, cycles
 * or size, and counted against an IncludeBudget shared across loads. Every refusal is printed as
 * an error line.
 */
#include "toolkit/function_document.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <new>
#include <utility>
#include <vector>
#include <string>
#include <sys/stat.h>

namespace pelvor {
namespace {

using Keypoints = std::map<double, double>;

// What `load` and `loadFunction` make of one document, each with a fresh Builder.
struct Loaded {
    // What load returns: every keypoint read, so a key read twice counts twice even though the map
    // keeps one entry.
    std::int32_t count = 0;
    Keypoints keypoints;
    bool failed = false;  // load marked its Builder failed
    bool loadedFunction = false;
    Keypoints functionKeypoints;
    // Starts as a marker so that a case can tell when loadFunction found no name and left it
    // alone.
    std::string name = "<no name>";
};

// Each Builder lives in its own scope and builds into the same `table` when that scope ends. Only
// the keypoints and flags copied out are checked.
Loaded loadBoth(const std::string& text)
{
    Loaded loaded;
    Function1D table;
    {
        Function1D::Builder builder(table);
        loaded.count = builder.load(text);
        loaded.keypoints = builder.keypoints;
        loaded.failed = builder.failed;
    }
    {
        Function1D::Builder builder(table);
        loaded.loadedFunction = loadFunction(loaded.name, text, builder);
        loaded.functionKeypoints = builder.keypoints;
    }
    return loaded;
}

// A spectrum as the spectrum converter writes it, with Windows line ends.
const char* const convertedSpectrum =
    "\r\n<name>\r\nHPS 250 W\r\n</name>\r\n\r\n"
    "# measured in the laboratory\r\n# relative units\r\n"
    "\r\n<interpolation>\r\nlinear\r\n</interpolation>\r\n\r\n"
    "<keypoint>\r\n<key>400</key> <value>0.1</value>\r\n</keypoint>\r\n\r\n"
    "<keypoint>\r\n<key>555.5</key> <value>0.25</value>\r\n</keypoint>\r\n\r\n"
    "<keypoint>\r\n<key>700</key> <value>0.8</value>\r\n</keypoint>\r\n\r\n";

TEST(FunctionDocument, ReadsKeypointElementsAndLines)
{
    struct Case {
        const char* document;
        Keypoints keypoints;
        std::int32_t count;
    };
    // Element names are matched without regard to case and spaces inside tags. x is read from key,
    // first or x, and y from value, second or y, with the last one winning. A non-numeric x reads
    // as 0, while a missing or NaN x or y drops the pair. Lines split on whitespace or ';', ignore
    // extra fields and drop a line with a single field. A pair nested inside another element is
    // not read.
    const Case cases[] = {
        {"<keypoint> <key>500</key> <value>0.8</value> </keypoint>", {{500, 0.8}}, 1},
        {"<pair><first>1</first><second>2</second></pair>", {{1, 2}}, 1},
        {"<PAIR><FIRST>1</FIRST><SECOND>2</SECOND></PAIR>", {{1, 2}}, 1},
        {"<pair><x>1</x><y>2</y></pair>", {{1, 2}}, 1},
        {"<KeyPoint>< Key >1</ Key ><Y>2</Y></KeyPoint>", {{1, 2}}, 1},
        {"<pair><x>1</x><x>2</x><y>3</y><value>4</value></pair>", {{2, 4}}, 1},
        {"<pair><x>abc</x><y>2</y></pair>", {{0, 2}}, 1},
        {"<pair><x>1</x></pair>", {}, 0},
        {"<pair><y>1</y></pair>", {}, 0},
        {"<pair><x>nan</x><y>1</y></pair>", {}, 0},
        {"<pair><x>1</x><y>NAN</y></pair>", {}, 0},
        {"<values>350 0.1\n355;0.2\r\n360 0.3 7\n400</values>", {{350, 0.1}, {355, 0.2}, {360, 0.3}}, 3},
        {"<pairs>\r\n\r\n 1\t2 \r\n\r\n</pairs><KEYPOINTS>3 ; 4</KEYPOINTS>", {{1, 2}, {3, 4}}, 2},
        {"<values>wavelength value\n1 2</values>", {{0, 0}, {1, 2}}, 2},
        {"<values>nan 1\n2 3</values>", {{2, 3}}, 1},
        {"<pair><x>1</x><y>2</y></pair><values>1 5</values>", {{1, 5}}, 2},
        {"<interpolation>linear</interpolation>", {}, 0},
        {"<curve><pair><x>1</x><y>2</y></pair></curve>", {}, 0},
        {"loose text without markup", {}, 0},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        // No case names a function, so name must keep its marker. loadFunction succeeds exactly
        // when some keypoint was read.
        const Loaded loaded = loadBoth(c.document);
        EXPECT_EQ(loaded.count, c.count) << c.document;
        EXPECT_EQ(loaded.keypoints, c.keypoints) << c.document;
        EXPECT_EQ(loaded.functionKeypoints, c.keypoints) << c.document;
        EXPECT_EQ(loaded.loadedFunction, !c.keypoints.empty()) << c.document;
        EXPECT_EQ(loaded.name, "<no name>") << c.document;
    }
}

TEST(FunctionDocument, KeepsANotANumberValueFromALine)
{
    Function1D table;
    Function1D::Builder builder(table);
    // In a line only a NaN key drops the keypoint; a NaN value is kept. A NaN y in an element, by
    // contrast, drops the pair.
    EXPECT_EQ(builder.load("<values>5 nan</values>"), 1);
    ASSERT_EQ(builder.keypoints.size(), 1u);
    EXPECT_TRUE(std::isnan(builder.keypoints.at(5.0)));
}

TEST(FunctionDocument, LoadsWhatTheSpectrumConverterWrites)
{
    // Carriage returns, lines starting with '#' and the interpolation element do not get in the
    // way; the name comes back without its line ends.
    const Loaded loaded = loadBoth(convertedSpectrum);
    const Keypoints expected {{400, 0.1}, {555.5, 0.25}, {700, 0.8}};
    EXPECT_EQ(loaded.count, 3);
    EXPECT_EQ(loaded.keypoints, expected);
    EXPECT_TRUE(loaded.loadedFunction);
    EXPECT_EQ(loaded.functionKeypoints, expected);
    EXPECT_EQ(loaded.name, "HPS 250 W");
}

TEST(FunctionDocument, LoadFunctionTakesTheLastNameOrLabel)
{
    struct Case {
        const char* document;
        const char* name;
        bool loaded;
    };
    // name and label count alike, whatever their case, and the last one wins with its outer spaces
    // trimmed. The name is set even when no keypoint is read.
    const Case cases[] = {
        {"<name>Sodium</name><pair><x>1</x><y>2</y></pair>", "Sodium", true},
        {"<Label>LED</Label><name>Sodium</name><values>1 2</values><LABEL> LED 4000 K </LABEL>", "LED 4000 K", true},
        {"<name>Sodium</name>", "Sodium", false},
        {"<values>1 2</values>", "<no name>", true},
    };
    for (const Case& c : cases) {
        const Loaded loaded = loadBoth(c.document);
        EXPECT_EQ(loaded.name, c.name) << c.document;
        EXPECT_EQ(loaded.loadedFunction, c.loaded) << c.document;
    }
}

TEST(FunctionDocument, LoadFunctionCountsKeypointsHeldBeforeTheCall)
{
    Function1D table;
    Function1D::Builder builder(table);
    std::string name = "kept";
    // loadFunction's result counts the keypoints already in the builder. An empty document
    // therefore fails at first but succeeds once setKeypoint has added one, and the name stays as
    // it was.
    EXPECT_FALSE(loadFunction(name, "", builder));
    EXPECT_EQ(builder.load(""), 0);
    builder.setKeypoint(1.0, 1.0);
    EXPECT_TRUE(loadFunction(name, "", builder));
    EXPECT_TRUE(loadFunction(name, "<interpolation>linear</interpolation>", builder));
    EXPECT_EQ(name, "kept");
}

TEST(FunctionDocument, ReadYTakesTheLastOfItsNames)
{
    std::string text = "<pair><Y>1</Y><x>9</x><VALUE>2</VALUE><second> 3.5 </second></pair>";
    const Node node = parseNode(text, true);
    double y = -1.0;
    // Of Y, VALUE and second, the last in document order is taken, trimmed; x is ignored.
    readY(node, y);
    EXPECT_EQ(y, 3.5);

    std::string other = "<pair><x>9</x><key>8</key></pair>";
    const Node withoutY = parseNode(other, true);
    // With no y element among the children, y keeps its earlier value.
    readY(withoutY, y);
    EXPECT_EQ(y, 3.5);
}

TEST(FunctionDocument, ALoadedDocumentBuildsATable)
{
    Function1D table;
    {
        Function1D::Builder builder(table);
        builder.load("<values>10 1\n20 3</values>");
    }
    // load only fills the Builder; the table is written when the Builder's scope ends.
    EXPECT_EQ(table.count, 2u);
    EXPECT_DOUBLE_EQ(table.getValue(15.0), 2.0);
}

// Includes resolve against the working folder, which each test sets to a scratch folder.
class FunctionIncludes : public ::testing::Test {
protected:
    // working_ is given scratch_'s path, which requires scratch_ to exist first. Members are built
    // in declaration order, so scratch_ must stay declared above working_.
    FunctionIncludes() : scratch_("function_includes"), working_(scratch_.path()) {}

    void write(const std::string& name, const std::string& content) { test::writeText(scratch_ / name, content); }
    void makeFolder(const std::string& name) { std::filesystem::create_directories(scratch_ / name); }

private:
    test::ScratchDir scratch_;
    test::WorkingDir working_;
};

TEST_F(FunctionIncludes, MissingIncludeIsSkippedByLoadAndFailsLoadFunction)
{
    // load skips the missing include and reads the pair behind it, while loadFunction stops at the
    // include and fails.
    const Loaded loaded = loadBoth("<file>missing.xml</file><pair><x>1</x><y>2</y></pair>");
    EXPECT_EQ(loaded.count, 1);
    EXPECT_EQ(loaded.keypoints, (Keypoints {{1, 2}}));
    EXPECT_FALSE(loaded.loadedFunction);
    EXPECT_TRUE(loaded.functionKeypoints.empty());  // the keypoint behind the include is not read
}

TEST_F(FunctionIncludes, KeypointsReadBeforeAFailureStay)
{
    // loadFunction keeps what it read before the failed include, even though it returns false.
    const Loaded loaded = loadBoth("<pair><x>1</x><y>2</y></pair><link>missing.xml</link><values>3 4</values>");
    EXPECT_FALSE(loaded.loadedFunction);
    EXPECT_EQ(loaded.functionKeypoints, (Keypoints {{1, 2}}));
}

TEST_F(FunctionIncludes, NestedIncludesResolveAgainstTheWorkingFolderInReadingOrder)
{
    makeFolder("curves/parts");
    // Paths are relative to the working folder, not to the including document.
    write("curves/outer.xml", "<values>1 10\n2 20</values><load>curves/parts/inner.xml</load><values>3 30</values>");
    write("curves/parts/inner.xml", "<name>inner</name><values>2 200\n3 300\n4 400</values>");
    // Count: 1 from the top, 2 from outer, 3 from inner, 1 more from outer and 1 more from the
    // top, so 8. Later reads overwrite keys: 2 becomes 200 from inner, 3 becomes 30 from outer and
    // 4 becomes 4 from the top. The last name read, inner's, wins.
    const Loaded loaded = loadBoth("<name>top</name><values>1 1</values><FILE>curves/outer.xml</FILE><values>4 4</values>");
    const Keypoints expected {{1, 10}, {2, 200}, {3, 30}, {4, 4}};
    EXPECT_EQ(loaded.count, 1 + 2 + 3 + 1 + 1);
    EXPECT_EQ(loaded.keypoints, expected);
    EXPECT_TRUE(loaded.loadedFunction);
    EXPECT_EQ(loaded.functionKeypoints, expected);
    EXPECT_EQ(loaded.name, "inner");
}

TEST_F(FunctionIncludes, BackslashesInAnIncludeAreFolderSeparators)
{
    makeFolder("run");
    makeFolder("lights");
    write("lights/HPS.xml", convertedSpectrum);
    // From the run folder, "..\lights\HPS.xml" reaches the file only if the backslashes act as
    // separators.
    test::WorkingDir inRun("run");
    const Loaded loaded = loadBoth("<file>..\\lights\\HPS.xml</file>");
    EXPECT_EQ(loaded.count, 3);
    EXPECT_TRUE(loaded.loadedFunction);
    EXPECT_EQ(loaded.functionKeypoints.size(), 3u);
    EXPECT_EQ(loaded.name, "HPS 250 W");
}

TEST_F(FunctionIncludes, AnIncludedDocumentThatFailsEndsLoadFunction)
{
    write("broken.xml", "<values>5 5</values><file>missing.xml</file>");
    write("empty.xml", "");
    write("named.xml", "<name>only a name</name>");
    struct Case {
        const char* document;
        std::int32_t count;
        bool loaded;
        std::size_t functionKeypoints;
    };
    // broken.xml reads (5, 5) before its missing include, so load counts 2 but loadFunction ends
    // holding only (5, 5). An included document that yields no keypoint fails loadFunction unless
    // a keypoint is already held, as in the third case.
    const Case cases[] = {
        {"<file>broken.xml</file><values>1 1</values>", 2, false, 1},
        {"<file>empty.xml</file><values>1 1</values>", 1, false, 0},
        {"<values>1 1</values><file>empty.xml</file><values>2 2</values>", 2, true, 2},
        {"<file>named.xml</file><values>1 1</values>", 1, false, 0},
    };
    for (const Case& c : cases) {
        const Loaded loaded = loadBoth(c.document);
        EXPECT_EQ(loaded.count, c.count) << c.document;
        EXPECT_EQ(loaded.loadedFunction, c.loaded) << c.document;
        EXPECT_EQ(loaded.functionKeypoints.size(), c.functionKeypoints) << c.document;
    }
}

// The line of an include that its chain refuses, as each of the two loaders tells it.
std::string refusedTwice(const std::string& document, const std::string& reason)
{
    // Each of the two loaders in loadBoth prints the refusal once.
    const std::string line = "ERROR(-6): The document '" + document + "' " + reason + " and cannot be read \n";
    return line + line;
}

TEST_F(FunctionIncludes, IncludesNestUpToTheDepthLimit)
{
    // chain/0.xml includes chain/1.xml and so on; the last one holds the keypoint.
    makeFolder("chain");
    const auto link = [](int i) { return "<file>chain/" + std::to_string(i) + ".xml</file>"; };
    // Files 1 through maxIncludeDepth + 1 each hold the key i and include the next file. load
    // reads keys 1 through maxIncludeDepth, then refuses the next file and marks the Builder
    // failed.
    for (int i = 1; i <= maxIncludeDepth + 1; ++i)
        write("chain/" + std::to_string(i) + ".xml", "<values>" + std::to_string(i) + " 1</values>" + link(i + 1));
    write("chain/" + std::to_string(maxIncludeDepth + 2) + ".xml", "<values>100 1</values>");

    // An include below the document at the limit's depth is refused, naming the chain.
    std::string chain;
    for (int i = 1; i <= maxIncludeDepth + 1; ++i)
        chain += (i > 1 ? " > 'chain/" : "'chain/") + std::to_string(i) + ".xml'";
    ::testing::internal::CaptureStdout();
    const Loaded deepest = loadBoth(link(1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              refusedTwice("chain/" + std::to_string(maxIncludeDepth + 1) + ".xml",
                           "is included past the 32 levels that includes may nest (" + chain + ")"));
    EXPECT_EQ(deepest.count, maxIncludeDepth);
    EXPECT_EQ(deepest.keypoints.rbegin()->first, maxIncludeDepth);
    EXPECT_TRUE(deepest.failed);
    EXPECT_FALSE(deepest.loadedFunction);

    // A chain that ends exactly at the limit loads whole.
    write("chain/" + std::to_string(maxIncludeDepth) + ".xml", "<values>100 1</values>");
    // With the file at the limit rewritten to hold only key 100, keys 1 through maxIncludeDepth -
    // 1 and key 100 are read, which is still maxIncludeDepth keypoints.
    const Loaded whole = loadBoth(link(1));
    EXPECT_EQ(whole.count, maxIncludeDepth);
    EXPECT_EQ(whole.keypoints.rbegin()->first, 100.0);
    EXPECT_TRUE(whole.loadedFunction);
}

TEST_F(FunctionIncludes, AnIncludeOfADocumentOpenInItsChainIsRefused)
{
    write("self.xml", "<values>1 1</values><file>self.xml</file><values>9 9</values>");
    write("ping.xml", "<file>pong.xml</file><values>2 2</values>");
    write("pong.xml", "<values>3 3</values><file>ping.xml</file>");
    // Twice in itself: without a refusal every read would include it twice more.
    write("twice.xml", "<values>1 1</values><file>twice.xml</file><file>twice.xml</file>");
    // The same file under another name.
    write("again.xml", "<values>4 4</values><file>./again.xml</file>");
    std::filesystem::create_symlink("again.xml", "alias.xml");
    write("outer.xml", "<values>5 5</values><file>alias.xml</file>");
    struct Case {
        const char* document;
        const char* refused;  // the document refused, and why
        const char* reason;
        Keypoints keypoints;  // what load read before the refusal
    };
    // Each refusal ends the whole load, so what follows it is not read. For ping, (3, 3) from pong
    // is read but (2, 2) behind the include is not. alias.xml and ./again.xml name the same file,
    // and the refusal follows that.
    const Case cases[] = {
        {"<file>self.xml</file>", "self.xml", "includes itself ('self.xml' > 'self.xml')", {{1, 1}}},
        {"<file>ping.xml</file>", "ping.xml", "includes itself ('ping.xml' > 'pong.xml' > 'ping.xml')",
         {{3, 3}}},
        {"<file>twice.xml</file>", "twice.xml", "includes itself ('twice.xml' > 'twice.xml')", {{1, 1}}},
        {"<file>outer.xml</file>", "./again.xml",
         "includes itself ('outer.xml' > 'alias.xml' > './again.xml')", {{4, 4}, {5, 5}}},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        // The keypoint behind the include is not read: the whole load ends.
        const Loaded loaded = loadBoth(std::string("<values>0 1</values>") + c.document + "<values>8 8</values>");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), refusedTwice(c.refused, c.reason)) << c.document;
        Keypoints expected = c.keypoints;
        expected.emplace(0, 1);
        EXPECT_EQ(loaded.keypoints, expected) << c.document;
        EXPECT_EQ(loaded.count, static_cast<std::int32_t>(expected.size())) << c.document;
        EXPECT_TRUE(loaded.failed) << c.document;
        EXPECT_FALSE(loaded.loadedFunction) << c.document;
    }
}

TEST_F(FunctionIncludes, ADocumentIncludedAgainOutsideItsOwnChainIsRead)
{
    write("part.xml", "<values>1 1</values>");
    write("both.xml", "<file>part.xml</file><values>2 2</values>");
    // part.xml is read three times, never inside itself.
    ::testing::internal::CaptureStdout();
    // part.xml is read at the top, inside both.xml and again through load, so the count is 3 + 1 =
    // 4 and no chain is refused.
    const Loaded loaded = loadBoth("<file>part.xml</file><file>both.xml</file><load>part.xml</load>");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(loaded.count, 4);
    EXPECT_FALSE(loaded.failed);
    EXPECT_TRUE(loaded.loadedFunction);
    EXPECT_EQ(loaded.functionKeypoints, (Keypoints {{1, 1}, {2, 2}}));
}

TEST_F(FunctionIncludes, TheBytesReadAgainThroughTheIncludesOfOneLoadAreBounded)
{
    // A document that the markup reader refuses is not kept to be used again:
    // every include reads its 128 KiB again. After its first read, 2048 reads
    // again come exactly to the bound; a document of one byte read again then
    // passes it.
    const std::size_t bytes = 128 * 1024;
    // The default bound on repeated reads is 2048 reads of 128 KiB each, which is 256 MiB.
    ASSERT_EQ(IncludeLimits{}.repeatedBytes, 2048 * bytes);
    std::string tooDeep;
    // One "<a>" more than maxDepth makes the reader refuse deep.xml. The padding then brings the
    // file to exactly 128 KiB.
    for (int i = 0; i <= MarkupLimits{}.maxDepth; ++i)
        tooDeep += "<a>";
    write("deep.xml", tooDeep + std::string(bytes - tooDeep.size(), 'x'));
    write("one.xml", "1");
    std::string includes = "<file>one.xml</file>";
    std::string console;
    for (int i = 0; i < 2049; ++i) {
        includes += "<file>deep.xml</file>";
        console += "ERROR(-6): The document 'deep.xml' nests its elements (or unclosed tags, such as comments) "
                   "more than 1000 deep and cannot be read \n";
    }
    Function1D table;
    Function1D::Builder builder(table);
    ::testing::internal::CaptureStdout();
    // one.xml's first read is not a repeat. After 2048 repeats of deep.xml, reading its one byte
    // again passes the bound. The whole load fails before the values behind it, so the count is 0.
    EXPECT_EQ(builder.load(includes + "<file>one.xml</file><values>1 1</values>"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              console + "ERROR(-6): The document 'one.xml' is included again past the 256 MiB that the "
                        "includes of one configuration may read more than once ('one.xml') and cannot be read \n");
    EXPECT_TRUE(builder.failed);
}

// What a document yields as the bounds count it: characters of names and texts, and nodes.
std::pair<std::size_t, std::size_t> yieldOf(const std::string& text)
{
    std::vector<Node> nodes;
    const DocumentRead read = readNodes(text, true, {}, nodes);
    return {read.textBytes, read.nodes};
}

TEST_F(FunctionIncludes, TheBytesThatTheIncludesReadAreBounded)
{
    // a.xml is read twice, and then kept: its later includes read nothing.
    write("a.xml", "<values>1 1</values>");
    write("b.xml", "2");
    IncludeBudget budget(IncludeLimits {.fileBytes = 40});
    Function1D table;
    Function1D::Builder builder(table);
    ::testing::internal::CaptureStdout();
    // The budget spans both loads. a.xml's 20 bytes are read twice, reaching the 40-byte bound
    // exactly, and every later include of it is served from the kept copy.
    EXPECT_EQ(builder.load("<file>a.xml</file><file>a.xml</file><file>a.xml</file>", budget), 3);
    EXPECT_EQ(builder.load("<file>a.xml</file>", budget), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(budget.fileBytesRead(), 40u);
    EXPECT_FALSE(builder.failed);

    ::testing::internal::CaptureStdout();
    // Even one more byte, from b.xml, would pass 40, so the include is refused and only (3, 3)
    // ahead of it is counted.
    EXPECT_EQ(builder.load("<values>3 3</values><file>b.xml</file><values>4 4</values>", budget), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'b.xml' is included past the 40 bytes that the includes of one "
              "configuration may read ('b.xml') and cannot be read \n");
    EXPECT_TRUE(builder.failed);
    EXPECT_EQ(budget.fileBytesRead(), 40u);
}

TEST_F(FunctionIncludes, ADocumentSharedByTheElementsOfAConfigurationIsBoundedApart)
{
    // Each load is an element of its own. The first reads shared.xml, within
    // the bound on what the includes yield; the later ones share it, and only
    // three of them fit the bound on what shared documents yield again.
    const std::string shared = "<name>S</name><values>1 1\n2 4</values>";
    write("shared.xml", shared);
    const auto [text, nodes] = yieldOf(shared);
    struct Case {
        IncludeLimits limits;
        std::string bound;
    };
    // textBytes or nodes fits exactly one yield of shared.xml, while the shared bound fits three
    // yields again. The first four loads therefore pass, and a fifth is refused.
    const Case cases[] = {
        {{.textBytes = text, .sharedTextBytes = 3 * text}, std::to_string(3 * text) + " bytes of names and texts"},
        {{.nodes = nodes, .sharedNodes = 3 * nodes}, std::to_string(3 * nodes) + " nodes"},
    };
    for (const Case& c : cases) {
        IncludeBudget budget(c.limits);
        ::testing::internal::CaptureStdout();
        for (int element = 0; element < 4; ++element) {
            Function1D table;
            Function1D::Builder builder(table);
            EXPECT_EQ(builder.load("<file>shared.xml</file>", budget), 2) << c.bound;
            EXPECT_EQ(builder.keypoints, (Keypoints {{1, 1}, {2, 4}})) << c.bound;
            EXPECT_FALSE(builder.failed) << c.bound;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.bound;
        EXPECT_EQ(budget.textBytesYielded(), text) << c.bound;
        EXPECT_EQ(budget.nodesYielded(), nodes) << c.bound;

        Function1D table;
        Function1D::Builder builder(table);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(builder.load("<values>5 5</values><file>shared.xml</file>", budget), 1) << c.bound;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "ERROR(-6): The document 'shared.xml' is included past the " + c.bound
                      + " that the documents shared by the elements of one configuration may yield again "
                        "('shared.xml') and cannot be read \n");
        EXPECT_TRUE(builder.failed) << c.bound;
    }
}

TEST_F(FunctionIncludes, TheDocumentsKeptHoldABoundedAmountAndTheLatestUsedStay)
{
    // Each document of 20 bytes yields one node. A document is kept once it
    // is read again; the one used longest ago makes room for a new one.
    write("a.xml", "<values>1 1</values>");
    write("b.xml", "<values>2 2</values>");
    const std::string document = "<file>a.xml</file><file>a.xml</file><file>b.xml</file><file>b.xml</file>"
                                 "<file>b.xml</file><file>b.xml</file><file>a.xml</file>";
    struct Case {
        std::size_t keptNodes;
        std::size_t reads;  // of the 7 includes, those that read their file
    };
    // With room for one node, the reads go a, a (now kept), b, b (b replaces a), then b and b from
    // the kept copy, and finally a is read again: 5 reads. With room for two nodes, a and b both
    // stay kept: 4 reads.
    for (const Case c : {Case {0, 7}, Case {1, 5}, Case {2, 4}}) {
        IncludeBudget budget(IncludeLimits {.keptNodes = c.keptNodes});
        Function1D table;
        Function1D::Builder builder(table);
        EXPECT_EQ(builder.load(document, budget), 7) << c.keptNodes;
        EXPECT_EQ(builder.keypoints, (Keypoints {{1, 1}, {2, 2}})) << c.keptNodes;
        EXPECT_EQ(budget.fileBytesRead(), 20 * c.reads) << c.keptNodes;
    }
}

TEST_F(FunctionIncludes, AnIncludeEndsWhateverEndsTheReadOfItsDocument)
{
    // The chain may hold both documents at once, and no more: an include left
    // open by a read that failed would refuse the next read of the two.
    const std::string outer = "<values>1 1</values><file>inner.xml</file><values>3 3</values>";
    const std::string inner = "<values>2 2</values>";
    write("outer.xml", outer);
    write("inner.xml", inner);
    // openNodes fits outer and inner open together, and no more.
    const IncludeLimits limits {.openNodes = yieldOf(outer).second + yieldOf(inner).second};
    // Each pass lets `passing` grow until a load runs with no allocation failing, which ends the
    // loop. After every interrupted load, a fresh load with the same budget must still read 3
    // keypoints and print nothing, so nothing from the interrupted read may stay counted as open.
    for (long passing = 0;; ++passing) {
        SCOPED_TRACE(passing);
        IncludeBudget budget(limits);
        Function1D table;
        bool failed = false;
        {
            // Marked failed, the Builder allocates nothing when it goes.
            Function1D::Builder builder(table);
            builder.failed = true;
            const test::FailingAllocation failure(passing);
            try {
                builder.load("<file>outer.xml</file>", budget);
            } catch (const std::bad_alloc&) {
            }
            failed = failure.failed();
        }
        Function1D::Builder builder(table);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(builder.load("<file>outer.xml</file>", budget), 3);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        if (!failed)
            break;
    }
}

TEST_F(FunctionIncludes, TheLoadsOfOneBudgetShareABoundOnWhatTheirIncludedDocumentsYield)
{
    // part.xml yields one node and 9 characters: the name "values" and the
    // text "1 1". The loads' own texts are not counted, only the documents
    // they include. A curve's load includes it twice; a load within the same
    // element that includes it a third time passes the bound.
    write("part.xml", "<values>1 1</values>");
    struct Case {
        IncludeLimits limits;
        const char* bound;
    };
    const Case cases[] = {
        {{.textBytes = 25}, "25 bytes of names and texts"},
        {{.nodes = 2}, "2 nodes"},
    };
    for (const Case& c : cases) {
        IncludeBudget budget(c.limits);
        Function1D table;
        {
            Function1D::Builder builder(table);
            EXPECT_EQ(builder.load("<file>part.xml</file><file>part.xml</file>", budget), 2) << c.bound;
            EXPECT_FALSE(builder.failed) << c.bound;
        }
        // Two reads of part.xml at 9 characters and 1 node each give 18 and 2.
        EXPECT_EQ(budget.textBytesYielded(), 18u) << c.bound;
        EXPECT_EQ(budget.nodesYielded(), 2u) << c.bound;

        Function1D::Builder builder(table);
        std::string name;
        ::testing::internal::CaptureStdout();
        // The load's own text is not counted. The third yield of part.xml would bring the total to
        // 27 characters or 3 nodes, passing the bound, so only (5, 5) stays.
        EXPECT_FALSE(loadFunction(name, "<values>5 5</values><file>part.xml</file><values>6 6</values>", builder, budget));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "ERROR(-6): The document 'part.xml' is included past the " + std::string(c.bound)
                      + " that the includes of one configuration may yield ('part.xml') and cannot be read \n");
        EXPECT_TRUE(builder.failed) << c.bound;
        EXPECT_EQ(builder.keypoints, (Keypoints {{5, 5}})) << c.bound;
        // The document kept since its second read is not read again.
        EXPECT_EQ(budget.textBytesYielded(), 18u) << c.bound;
        EXPECT_EQ(budget.nodesYielded(), 2u) << c.bound;
    }
}

TEST_F(FunctionIncludes, TheDocumentsOpenInAChainHoldABoundedText)
{
    // Each document yields 2 nodes and 22 characters: "values", "1 1", "file" and its path.
    write("outer.xml", "<values>1 1</values><file>inner.xml</file>");
    write("inner.xml", "<values>2 2</values><file>empty.xml</file>");
    write("empty.xml", "");
    struct Case {
        IncludeLimits limits;
        const char* bound;
    };
    // outer and inner yield 22 characters and 2 nodes each, while empty.xml yields nothing.
    // Together they reach 44 characters or 4 nodes, past the bound, but inner alone at 22
    // characters and 2 nodes fits.
    const Case cases[] = {
        {{.openTextBytes = 43}, "43 bytes of names and texts"},
        {{.openNodes = 3}, "3 nodes"},
    };
    for (const Case& c : cases) {
        Function1D table;
        {
            // One after the other, each holds its nodes only while it is open.
            IncludeBudget budget(c.limits);
            Function1D::Builder builder(table);
            ::testing::internal::CaptureStdout();
            // The three reads of inner follow one another, so none is open while the next is read.
            // They yield 3 × 22 = 66 characters in all and 3 keypoints.
            EXPECT_EQ(builder.load("<file>inner.xml</file><file>inner.xml</file><file>inner.xml</file>", budget), 3);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.bound;
            EXPECT_EQ(budget.textBytesYielded(), 66u) << c.bound;
        }
        IncludeBudget budget(c.limits);
        Function1D::Builder builder(table);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(builder.load("<file>outer.xml</file><values>3 3</values>", budget), 1) << c.bound;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "ERROR(-6): The document 'inner.xml' is included past the " + std::string(c.bound)
                      + " that the documents open in one chain of includes may hold ('outer.xml' > 'inner.xml') "
                        "and cannot be read \n");
        EXPECT_TRUE(builder.failed) << c.bound;
        EXPECT_EQ(builder.keypoints, (Keypoints {{1, 1}})) << c.bound;
    }
}

TEST_F(FunctionIncludes, AnIncludedFifoIsOpenedWithoutWaitingAndLoadsAsAnEmptyDocument)
{
    ASSERT_EQ(mkfifo("pipe.xml", 0600), 0);
    // A fifo with no writer must load as an empty document inside test::endsInChild, so only the
    // two keypoints around it are read and nothing fails.
    EXPECT_TRUE(test::endsInChild([] {
        const Loaded loaded = loadBoth("<values>1 1</values><file>pipe.xml</file><values>2 2</values>");
        return loaded.count == 2 && loaded.loadedFunction && !loaded.failed;
    }));
}

TEST_F(FunctionIncludes, AnIncludedFolderLoadsAsAnEmptyDocument)
{
    makeFolder("folder");
    // The folder yields nothing, but the keypoint read before it lets loadFunction succeed.
    const Loaded folder = loadBoth("<values>5 1</values><file>folder</file>");
    EXPECT_EQ(folder.count, 1);
    EXPECT_TRUE(folder.loadedFunction);
}

TEST_F(FunctionIncludes, AnIncludedDocumentThatCannotBeReadLoadsAsAnEmptyOne)
{
    // A spectrum saved as UTF-16 matches no closing tag, and every one of its
    // tags doubles the tree; the unclosed comments behind a keypoint do the same.
    write("LED4000K.xml", test::readText(std::filesystem::path(PELVOR_SOURCE_DIR) / "tests"
                                         / "fixtures" / "LED4000K-utf16.xml"));
    std::string late = "<values>5 5</values>\n";
    for (int i = 0; i < 20; ++i)
        late += "<!-- note " + std::to_string(i) + " -->\n";
    for (int i = 0; i < 20; ++i)
        late += "<values>6 6</values>\n";
    write("late.xml", late);
    // A sparse file one byte past the text bound is refused before it is read.
    write("huge.xml", "");
    std::filesystem::resize_file("huge.xml", MarkupLimits{}.maxTextBytes + 1);
    // Both loaders report the document once each.
    const std::string tooManyNodes =
        "yields more than 1,000,000 nodes (unclosed tags, such as comments, multiply them)";
    ::testing::internal::CaptureStdout();
    // The refused document is skipped like an empty one, so the keypoints on either side of it are
    // still read.
    const Loaded around = loadBoth("<values>1 1</values><file>LED4000K.xml</file><values>2 2</values>");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), refusedTwice("LED4000K.xml", tooManyNodes));
    EXPECT_EQ(around.count, 2);
    EXPECT_TRUE(around.loadedFunction);
    EXPECT_EQ(around.functionKeypoints, (Keypoints {{1, 1}, {2, 2}}));

    ::testing::internal::CaptureStdout();
    // late.xml is refused as a whole, so even its leading (5, 5) is not read.
    const Loaded alone = loadBoth("<file>late.xml</file>");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), refusedTwice("late.xml", tooManyNodes));
    EXPECT_EQ(alone.count, 0);
    EXPECT_TRUE(alone.keypoints.empty());
    EXPECT_FALSE(alone.loadedFunction);

    ::testing::internal::CaptureStdout();
    // The file is refused for its size alone, and the keypoints around the include are read as
    // usual.
    const Loaded huge = loadBoth("<values>1 1</values><file>huge.xml</file><values>2 2</values>");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              refusedTwice("huge.xml", "is larger than 256 MiB"));
    EXPECT_EQ(huge.count, 2);
    EXPECT_EQ(huge.functionKeypoints, (Keypoints {{1, 1}, {2, 2}}));
}

}  // namespace
}  // namespace pelvor
