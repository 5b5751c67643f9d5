/*
 * Exercises readCityRecord, which fills a CityRecord from a parsed city node: scalar children, a
 * polygon of vertices, a spectrum table, and includes of other city documents named by file, link
 * or load elements. Each test parses a document with parseOne and reads it through read, or calls
 * readCityRecord directly with an IncludeBudget. It then checks the fields, the sourceFiles list
 * and any ERROR(-6) line captured from standard output. The CityIncludes fixture writes include
 * targets into a scratch folder that is also the working folder, so the relative names in the
 * documents resolve there. Later tests probe the budget's bounds on depth, file count, repeated
 * bytes, open nodes and open text, and how a filled record copies and moves.
 */
#include "model/city_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "toolkit/function_document.h"

namespace pelvor {
namespace {

Node parseOne(std::string text)
{
    // Every test document goes through this one parse call, so all of them share the same setting
    // of the boolean flag.
    return parseNode(text, true);
}

// A record as the configuration reader prepares it before each read.
CityRecord configRecord()
{
    CityRecord record;
    // The tests compare sourceFiles against lists that start with this entry. This shows that a
    // read appends its included file names after what is already there and never clears the list.
    record.sourceFiles.push_back("<config>");
    return record;
}

// Reads the document into a fresh record and tells whether the read succeeded.
bool read(CityRecord& record, const std::string& document)
{
    return readCityRecord(record, parseOne(document));
}

// Two keypoints, 400 to 1 and 500 to 3. The tests expect getValue(450) to be 2, the straight-line
// midpoint: 1 + (3 - 1) * 50 / 100.
const std::string spectrumBody =
    "<name>HPS</name><keypoint><key>400</key><value>1</value></keypoint>"
    "<keypoint><key>500</key><value>3</value></keypoint>";

// A city with no children changes nothing, so these are the record's defaults, among them 0.15 for
// reflection and uplight and "<no name>" for the spectrum.
TEST(CityRecordRead, EmptyCityLeavesTheNewRecord)
{
    CityRecord record = configRecord();
    ASSERT_TRUE(read(record, "<city></city>"));
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.country, "");
    EXPECT_EQ(record.shortName, "");
    EXPECT_EQ(record.shortCountry, "");
    EXPECT_EQ(record.population, 0u);
    EXPECT_TRUE(record.polygon.points.empty());
    EXPECT_TRUE(record.polygon.edges.empty());
    EXPECT_EQ(record.fluxId, 0);
    EXPECT_EQ(record.reflection, 0.15);
    EXPECT_EQ(record.uplight, 0.15);
    EXPECT_EQ(record.totalFlux, 0.0);
    EXPECT_EQ(record.spectrum.name, "<no name>");
    EXPECT_EQ(record.spectrum.function.count, 0u);
    EXPECT_EQ(record.sourceFiles, std::vector<std::string>{"<config>"});
}

// The root's name is compared without regard to case. A root with another name, or an empty Node,
// makes the read return false and leaves the earlier name in place.
TEST(CityRecordRead, RootNameDecidesIgnoringCase)
{
    CityRecord record;
    EXPECT_TRUE(read(record, "<CITY><name>A</name></CITY>"));
    EXPECT_EQ(record.name, "A");
    EXPECT_FALSE(read(record, "<town><name>B</name></town>"));
    EXPECT_EQ(record.name, "A");
    EXPECT_FALSE(readCityRecord(record, Node()));
}

// A later element overrides an earlier one, including across synonyms such as TOTALPOWER after
// totalFlux. Text after a number is ignored, so "0.05 remark" gives 0.05. Unknown elements and
// loose text do not fail the read.
TEST(CityRecordRead, ScalarsSynonymsCaseAndLastWins)
{
    CityRecord record;
    ASSERT_TRUE(read(record,
                     "<city>\n"
                     "  <name>First</name> <NAME>Bratislava</NAME>\n"
                     "  <shortName>BA</shortName> <country>Slovakia</country>\n"
                     "  <SHORTCOUNTRY>SK</SHORTCOUNTRY>\n"
                     "  <reflection>0.2</reflection> <uplight>0.05 remark</uplight>\n"
                     "  <totalFlux>7</totalFlux> <TOTALPOWER>123.5</TOTALPOWER>\n"
                     "  <unknown>9</unknown> # loose remark\n"
                     "</city>"));
    EXPECT_EQ(record.name, "Bratislava");
    EXPECT_EQ(record.shortName, "BA");
    EXPECT_EQ(record.country, "Slovakia");
    EXPECT_EQ(record.shortCountry, "SK");
    EXPECT_EQ(record.reflection, 0.2);
    EXPECT_EQ(record.uplight, 0.05);
    EXPECT_EQ(record.totalFlux, 123.5);
}

// The integer read stops at the first character that is not part of an integer, so "1e6" gives 1.
// Then "-5" stored as a 32-bit unsigned value wraps to 2^32 - 5 = 4294967291, and "many" gives 0.
TEST(CityRecordRead, PopulationKeepsTheUnsignedPatternOfTheIntegerRead)
{
    const struct {
        const char* text;
        std::uint32_t population;
    } cases[] = {{"1000", 1000u}, {"1e6", 1u}, {"-5", 4294967291u}, {"many", 0u}};
    for (const auto& c : cases) {
        CityRecord record;
        ASSERT_TRUE(read(record, std::string("<city><population>") + c.text + "</population></city>"));
        EXPECT_EQ(record.population, c.population) << c.text;
    }
}

// The read truncates to an integer and keeps 1 only for an integer 1. So "1.9" gives 1, while "2",
// "lm" and an empty text give 0. The two other element names are synonyms of fluxID.
TEST(CityRecordRead, OnlyAnIntegerOneMeansLumens)
{
    const struct {
        const char* element;
        const char* text;
        std::int32_t fluxId;
    } cases[] = {{"fluxID", "1", 1},
                 {"fluxID", "1.9", 1},
                 {"fluxID", "2", 0},
                 {"fluxID", "lm", 0},
                 {"fluxID", "", 0},
                 {"radiativeCharacteristics", "1", 1},
                 {"SOURCE_RADIATIVE_CHARACTERISTICS", "1", 1}};
    for (const auto& c : cases) {
        CityRecord record;
        // Starting from 1 makes the cases that expect 0 prove the element was read; a skipped
        // element would leave 1 behind.
        record.fluxId = 1;
        const std::string tag = c.element;
        ASSERT_TRUE(read(record, "<city><" + tag + ">" + c.text + "</" + tag + "></city>"));
        EXPECT_EQ(record.fluxId, c.fluxId) << tag << " " << c.text;
    }
}

// The polygon's vertices, (longitude, latitude) in order; a NaN expects a NaN.
void expectPoints(const Polygon& polygon, const std::vector<std::array<double, 2>>& expected)
{
    ASSERT_EQ(polygon.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        for (std::size_t axis = 0; axis < 2; ++axis) {
            const double want = expected[i][axis];
            const double got = polygon.points[i][axis];
            // NaN never compares equal to itself, so a NaN vertex is checked with isnan instead of
            // ==.
            EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want)
                << "vertex " << i << " axis " << axis << ": " << got;
        }
}

// Longitude goes to axis 0 and latitude to axis 1, with x and y as synonyms in any case. A vertex
// with only one axis is dropped. The text "abc" reads as 0, giving (0, 2), and a repeated x keeps
// its last value, giving (3, 4). The box then runs from (0, 2) to (17.1, 48.1), and three points
// give three edges.
TEST(CityRecordRead, VertexElements)
{
    CityRecord record;
    ASSERT_TRUE(read(record,
                     "<city><polygon>"
                     "<vertex><longitude>17.1</longitude><latitude>48.1</latitude></vertex>"
                     "<vertex><x>5</x></vertex>"
                     "<vertex><y>5</y></vertex>"
                     "<vertex><x>abc</x><Y>2</Y></vertex>"
                     "<vertex><x>1</x><x>3</x><y>4</y></vertex>"
                     "</polygon></city>"));
    expectPoints(record.polygon, {{17.1, 48.1}, {0, 2}, {3, 4}});
    // The outline is closed and its box is current.
    EXPECT_EQ(record.polygon.edges.size(), 3u);
    EXPECT_EQ(record.polygon.minCorner[0], 0.0);
    EXPECT_EQ(record.polygon.minCorner[1], 2.0);
    EXPECT_EQ(record.polygon.maxCorner[0], 17.1);
    EXPECT_EQ(record.polygon.maxCorner[1], 48.1);
}

// Each line is one vertex. Semicolons, commas, spaces and tabs all separate numbers, and a
// trailing \r is tolerated. In "7 8 9" only the first two numbers are kept, the lone "10" is
// dropped, and "nan" is kept as NaN. The values element adds its lines after those of vertices.
TEST(CityRecordRead, VertexLines)
{
    CityRecord record;
    ASSERT_TRUE(read(record,
                     "<city><polygon><vertices>\n"
                     "1;2\r\n"
                     "3, 4\n"
                     "5,6\n"
                     "\t7 8 9\n"
                     "10\n"
                     "nan 11\n"
                     "</vertices><values>12 13</values></polygon></city>"));
    expectPoints(record.polygon, {{1, 2}, {3, 4}, {7, 8}, {NAN, 11}, {12, 13}});
}

// A later polygon replaces the earlier one instead of appending to it; two points still give two
// edges. An empty polygon element clears both points and edges.
TEST(CityRecordRead, OnlyTheLastPolygonStays)
{
    CityRecord record;
    ASSERT_TRUE(read(record,
                     "<city><polygon><values>0 0\n1 0\n1 1</values></polygon>"
                     "<polygon><values>5 5\n6 6</values></polygon></city>"));
    ASSERT_EQ(record.polygon.points.size(), 2u);
    EXPECT_EQ(record.polygon.points[0][0], 5.0);
    EXPECT_EQ(record.polygon.edges.size(), 2u);

    ASSERT_TRUE(read(record, "<city><polygon></polygon></city>"));
    EXPECT_TRUE(record.polygon.points.empty());
    EXPECT_TRUE(record.polygon.edges.empty());
}

// The keys become the function's range. Outside the range getValue returns the value at the nearer
// end: 300 gives 1 and 600 gives 3.
TEST(CityRecordRead, SpectrumLoadsItsNameAndTable)
{
    CityRecord record;
    ASSERT_TRUE(read(record, "<city><spectrum>" + spectrumBody + "</spectrum></city>"));
    EXPECT_EQ(record.spectrum.name, "HPS");
    const Function1D& f = record.spectrum.function;
    // No zero keypoints are added around a spectrum's ends.
    EXPECT_EQ(f.xMin, 400.0);
    EXPECT_EQ(f.xMax, 500.0);
    EXPECT_EQ(f.getValue(300.0), 1.0);
    EXPECT_EQ(f.getValue(450.0), 2.0);
    EXPECT_EQ(f.getValue(600.0), 3.0);
}

// A spectrum without keypoints makes the read return false but does not stop it: the later name
// element is still read. The table of the second spectrum is not expected to be loaded.
TEST(CityRecordRead, SpectrumWithoutKeypointsFailsButLaterChildrenAreRead)
{
    CityRecord record;
    EXPECT_FALSE(read(record,
                      "<city><spectrum><name>Empty</name></spectrum>"
                      "<spectrum>" + spectrumBody + "</spectrum>"
                      "<name>After</name></city>"));
    EXPECT_EQ(record.spectrum.name, "Empty");
    EXPECT_EQ(record.spectrum.function.count, 0u);  // the second spectrum is not loaded
    EXPECT_EQ(record.name, "After");
}

// The second spectrum has no name, so the first one's name stays. Its one pair (600, 5) replaces
// the table, and a one-point table returns 5 even at 400. The pair, x and y elements are synonyms
// of keypoint, key and value.
TEST(CityRecordRead, SecondSpectrumReplacesTheFirst)
{
    CityRecord record;
    ASSERT_TRUE(read(record,
                     "<city><spectrum>" + spectrumBody + "</spectrum>"
                     "<spectrum><pair><x>600</x><y>5</y></pair></spectrum></city>"));
    EXPECT_EQ(record.spectrum.name, "HPS");
    EXPECT_EQ(record.spectrum.function.count, 1u);
    EXPECT_EQ(record.spectrum.function.getValue(400.0), 5.0);
}

// nonFiniteKeypoint holds the first keypoint with an infinite or NaN key or value in the table
// finally kept, or nothing if every number is finite. Huge, subnormal and far keys count as
// finite. A later spectrum that replaces the table brings its own record of such a keypoint.
TEST(CityRecordRead, SpectrumKeepsItsFirstKeypointThatIsNotFinite)
{
    using Keypoint = std::pair<double, double>;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* spectra;  // the "spectrum" children
        std::optional<Keypoint> expected;
    };
    const Case cases[] = {
        {"<spectrum><values>350 0.2\n550 inf\n800 0.4</values></spectrum>", Keypoint {550, inf}},
        {"<spectrum><keypoint><key>1e400</key><value>1</value></keypoint>"
         "<keypoint><key>-inf</key><value>2</value></keypoint><values>350 nan</values></spectrum>",
         Keypoint {-inf, 2}},
        // A value that reads as NaN is stored, and refused with its wavelength.
        {"<spectrum><values>350 0.2\n550 nan</values></spectrum>", Keypoint {550, NAN}},
        // Huge, tiny and far keypoints are finite.
        {"<spectrum><values>350 1e308\n550 1e-320\n1e308 0.4\n-1e308 1</values></spectrum>",
         std::nullopt},
        // The table that a later spectrum replaces takes its keypoints with it.
        {"<spectrum><values>350 inf</values></spectrum><spectrum><values>350 1</values></spectrum>",
         std::nullopt},
        {"<spectrum><values>350 1</values></spectrum><spectrum><values>350 -inf</values></spectrum>",
         Keypoint {350, -inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spectra);
        CityRecord record;
        ASSERT_TRUE(read(record, std::string("<city>") + c.spectra + "</city>"));
        const std::optional<Keypoint>& found = record.spectrum.nonFiniteKeypoint;
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->first, c.expected->first);
        if (std::isnan(c.expected->second))
            EXPECT_TRUE(std::isnan(found->second));
        else
            EXPECT_EQ(found->second, c.expected->second);
        // Copies and moves of the record keep it.
        CityRecord copy = record;
        const CityRecord moved = std::move(copy);
        EXPECT_EQ(moved.spectrum.nonFiniteKeypoint->first, c.expected->first);
    }
}

// Light-source documents in files, read from a scratch working folder.
class CityIncludes : public ::testing::Test {
protected:
    // Members initialize in declaration order, so scratch exists before working uses its path.
    // Reordering these two lines would break that.
    test::ScratchDir scratch{"city_record"};
    test::WorkingDir working{scratch.path()};

    // Creating the parent folders first lets tests write names such as "towns/b.xml" or
    // "ring/a.xml".
    void write(const std::string& name, const std::string& content)
    {
        std::filesystem::create_directories((scratch / name).parent_path());
        test::writeText(scratch / name, content);
    }
};

// Here a.xml names towns\b.xml with a backslash, and the remark after b.xml's closing tag is
// ignored. Included values override the earlier name "Before". Each finished include appends only
// its file name, innermost first: b.xml is listed before a.xml.
TEST_F(CityIncludes, NestedIncludesListTheirFilesInnermostFirst)
{
    write("towns/b.xml", "<city><name>B</name><population>5</population></city> # remark");
    write("towns/a.xml", "<city><file>towns\\b.xml</file><country>SK</country></city>");
    CityRecord record = configRecord();
    ASSERT_TRUE(read(record, "<city><name>Before</name><link>towns/a.xml</link></city>"));
    EXPECT_EQ(record.name, "B");
    EXPECT_EQ(record.country, "SK");
    EXPECT_EQ(record.population, 5u);
    EXPECT_EQ(record.sourceFiles, (std::vector<std::string>{"<config>", "b.xml", "a.xml"}));
}

// An include is applied where it stands. Its polygon replaces the inline one-point polygon, and
// the name after it overrides its name. LOAD in capitals is another include element.
TEST_F(CityIncludes, ChildrenAfterAnIncludeOverrideIt)
{
    write("b.xml", "<city><name>B</name><polygon><values>1 1\n2 2\n3 1</values></polygon></city>");
    CityRecord record;
    ASSERT_TRUE(read(record,
                     "<city><polygon><values>9 9</values></polygon>"
                     "<LOAD>b.xml</LOAD><name>After</name></city>"));
    EXPECT_EQ(record.name, "After");
    EXPECT_EQ(record.polygon.points.size(), 3u);
    EXPECT_EQ(record.sourceFiles, std::vector<std::string>{"b.xml"});
}

// A missing file ends the read at once: the name after it is never read and nothing is added to
// sourceFiles.
TEST_F(CityIncludes, MissingIncludeFailsAtOnce)
{
    CityRecord record;
    EXPECT_FALSE(read(record, "<city><file>missing.xml</file><name>After</name></city>"));
    EXPECT_EQ(record.name, "");
    EXPECT_TRUE(record.sourceFiles.empty());
}

// An included file must start with a city element. A city wrapped in another element, or preceded
// by extra bytes, fails the read.
TEST_F(CityIncludes, IncludedFileMustBeginWithACity)
{
    write("cfg.xml", "<configuration><city><name>X</name></city></configuration>");
    write("bom.xml", "\xEF\xBB\xBF<city><name>Y</name></city>");
    CityRecord record;
    EXPECT_FALSE(read(record, "<city><file>cfg.xml</file></city>"));
    EXPECT_FALSE(read(record, "<city><file>bom.xml</file></city>"));
    EXPECT_EQ(record.name, "");
}

// A failure inside an included document's spectrum propagates to the outer read and stops it
// before the name after the include.
TEST_F(CityIncludes, FailedSpectrumInAnIncludeFailsTheOuterRead)
{
    write("b.xml", "<city><spectrum><file>nowhere.xml</file></spectrum></city>");
    CityRecord record;
    EXPECT_FALSE(read(record, "<city><file>b.xml</file><name>After</name></city>"));
    EXPECT_EQ(record.name, "");
}

// With 3 comments, 20 names grow at most 2^3-fold. With 20 comments the growth is at least 2^20 =
// 1,048,576, past the 1,000,000 nodes the error reports.
TEST_F(CityIncludes, AnIncludedFileWithTooManyUnclosedTagsFailsTheRead)
{
    // Every comment doubles the tree of what follows it.
    const auto town = [](int comments) {
        std::string text = "<city>\n";
        for (int i = 0; i < comments; ++i)
            text += "<!-- note " + std::to_string(i) + " -->\n";
        for (int i = 0; i < 20; ++i)
            text += "<name>Commented</name>\n";
        return text + "</city>\n";
    };
    write("few.xml", town(3));
    write("many.xml", town(20));
    CityRecord record;
    ASSERT_TRUE(read(record, "<city><file>few.xml</file></city>"));
    EXPECT_EQ(record.name, "Commented");

    CityRecord refused;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(read(refused, "<city><file>many.xml</file><name>After</name></city>"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'many.xml' yields more than 1,000,000 nodes (unclosed tags, "
              "such as comments, multiply them) and cannot be read \n");
    EXPECT_EQ(refused.name, "");
    EXPECT_TRUE(refused.sourceFiles.empty());
}

// The cycle check also matches a ring written with backslashes: ring\a.xml counts as ring/a.xml.
// The message shows the chain that closes the cycle. A refused include adds nothing to
// sourceFiles, and the name after it is not read.
TEST_F(CityIncludes, AnIncludeOfADocumentOpenInItsChainFailsTheRead)
{
    const std::string spectrum = "<spectrum>" + spectrumBody + "</spectrum>";
    write("big.xml", "<city><file>big.xml</file><name>Big</name>" + spectrum + "</city>");
    write("self.xml", "<city><file>self.xml</file></city>");
    write("ring/a.xml", "<city><name>A</name><file>ring/b.xml</file></city>");
    write("ring/b.xml", "<city>" + spectrum + "<link>ring\\a.xml</link></city>");
    write("fine.xml", "<city><name>Fine</name>" + spectrum + "</city>");
    struct Case {
        const char* include;
        const char* line;
    };
    const Case cases[] = {
        {"self.xml", "The document 'self.xml' includes itself ('self.xml' > 'self.xml')"},
        {"big.xml", "The document 'big.xml' includes itself ('big.xml' > 'big.xml')"},
        {"ring/a.xml", "The document 'ring/a.xml' includes itself ('ring/a.xml' > 'ring/b.xml' > 'ring/a.xml')"},
    };
    for (const Case& c : cases) {
        CityRecord record = configRecord();
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(read(record, std::string("<city><file>") + c.include + "</file><name>After</name></city>"));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "ERROR(-6): " + std::string(c.line) + " and cannot be read \n") << c.include;
        EXPECT_NE(record.name, "After") << c.include;
        EXPECT_EQ(record.sourceFiles, std::vector<std::string>{"<config>"}) << c.include;
    }

    // The same document included twice, one after the other, is no cycle.
    CityRecord twice = configRecord();
    ::testing::internal::CaptureStdout();
    // Two includes of fine.xml one after the other never hold it open twice at the same time, so
    // no cycle is reported and it is listed twice.
    EXPECT_TRUE(read(twice, "<city><file>fine.xml</file><load>fine.xml</load></city>"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(twice.sourceFiles, (std::vector<std::string>{"<config>", "fine.xml", "fine.xml"}));
}

TEST_F(CityIncludes, ASpectrumMayReadItsTownsOwnDocument)
{
    // Read as a spectrum, the town's document yields the keypoints behind its
    // first element and follows none of the town's includes: no cycle.
    write("lamp.xml", "<city><name>Lamp</name><spectrum><file>lamp.xml</file></spectrum></city>"
                      "<values>400 1\n500 3</values>");
    // lamp.xml is first read as a town, then again as a spectrum while the town read is still
    // under way. The spectrum read uses the values after the city element, so 450 maps to 2.
    CityRecord record = configRecord();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(read(record, "<city><file>lamp.xml</file></city>"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(record.name, "Lamp");
    EXPECT_EQ(record.spectrum.function.getValue(450.0), 2.0);
}

TEST_F(CityIncludes, ATownAndItsSpectraShareTheBoundOnTextReadAgain)
{
    // Nothing is kept to be used again. The spectrum reads lamp.xml twice, the
    // town part.xml twice: the second reads of both come to the bound, or pass
    // it by one byte.
    const std::string lamp = "<values>400 1\n500 3</values>";
    const std::string part = "<city><population>5</population></city>";
    write("lamp.xml", lamp);
    write("part.xml", part);
    const std::string town = "<city><file>part.xml</file><spectrum><file>lamp.xml</file><file>lamp.xml</file>"
                             "</spectrum><file>part.xml</file></city>";
    // Each second read costs its full size: lamp.size() + part.size() bytes in all. The first
    // limit equals that sum and passes. The second is one byte short, so the last include, the
    // second part.xml, is refused.
    for (const std::size_t repeatedBytes : {lamp.size() + part.size(), lamp.size() + part.size() - 1}) {
        // With keptTextBytes and keptNodes at 0, no text is kept between reads, so each repeated
        // include is read from the file again and counted.
        IncludeBudget budget(IncludeLimits {.keptTextBytes = 0, .keptNodes = 0, .repeatedBytes = repeatedBytes});
        CityRecord record = configRecord();
        ::testing::internal::CaptureStdout();
        const bool read = readCityRecord(record, parseOne(town), budget);
        const std::string console = ::testing::internal::GetCapturedStdout();
        if (repeatedBytes == lamp.size() + part.size()) {
            EXPECT_TRUE(read);
            EXPECT_EQ(console, "");
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(console, "ERROR(-6): The document 'part.xml' is included again past the "
                                   + std::to_string(repeatedBytes) + " bytes that the includes of one "
                                   "configuration may read more than once ('part.xml') and cannot be read \n");
        }
    }
}

TEST_F(CityIncludes, AnIncludeEndsWhateverEndsTheReadOfItsDocument)
{
    // The town's document stays open while its spectrum's is read; the chains
    // may hold both, and no more: an include left open by a read that failed
    // would refuse the next read of the same town.
    const std::string town = "<city><name>T</name><spectrum><file>lamp.xml</file></spectrum></city>";
    const std::string lamp = "<values>400 1\n500 3</values>";
    write("town.xml", town);
    write("lamp.xml", lamp);
    std::vector<Node> nodes;
    // The bound is exactly what the town's document and its spectrum's document yield together.
    // The two flags mirror how each is read: as a town, and as a spectrum.
    const std::size_t both = readNodes(town, false, {}, nodes).nodes + readNodes(lamp, true, {}, nodes).nodes;
    // Each pass makes one more allocation succeed before one fails. The next read with the same
    // budget must still succeed, which shows that open nodes are released even when the read threw
    // bad_alloc. The loop stops on the first pass where failure.failed() reports false.
    for (long passing = 0;; ++passing) {
        SCOPED_TRACE(passing);
        IncludeBudget budget(IncludeLimits {.openNodes = both});
        bool failed = false;
        {
            // The inner block destroys the record and the allocation failure before the check
            // read, so that read runs with normal allocation.
            CityRecord record = configRecord();
            const test::FailingAllocation failure(passing);
            try {
                readCityRecord(record, parseOne("<city><file>town.xml</file></city>"), budget);
            } catch (const std::bad_alloc&) {
            }
            failed = failure.failed();
        }
        CityRecord record = configRecord();
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(readCityRecord(record, parseOne("<city><file>town.xml</file></city>"), budget));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(record.spectrum.function.getValue(450.0), 2.0);
        if (!failed)
            break;
    }
}

TEST_F(CityIncludes, ATownsDocumentsAndItsSpectrumsShareTheBoundOnTheTextHeldOpen)
{
    // The town's document stays open while its spectrum's document is read:
    // the two together must fit. What each yields comes from the reader itself.
    const std::string town = "<city><name>T</name><spectrum><file>lamp.xml</file></spectrum></city>";
    const std::string lamp = "<values>400 1\n500 3</values>";
    write("town.xml", town);
    write("lamp.xml", lamp);
    const auto yield = [](const std::string& text, bool all) {
        std::vector<Node> nodes;
        return readNodes(text, all, {}, nodes).textBytes;
    };
    // The town's and the spectrum's text byte counts come from readNodes itself. The limit both
    // passes, and both - 1 fails on lamp.xml, the second document held open in the chain.
    const std::size_t both = yield(town, false) + yield(lamp, true);
    struct Case {
        std::size_t openTextBytes;
        bool read;
    };
    for (const Case c : {Case {both, true}, Case {both - 1, false}}) {
        IncludeBudget budget(IncludeLimits {.openTextBytes = c.openTextBytes});
        CityRecord record = configRecord();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(readCityRecord(record, parseOne("<city><file>town.xml</file></city>"), budget), c.read);
        const std::string console = ::testing::internal::GetCapturedStdout();
        if (c.read) {
            EXPECT_EQ(console, "");
            EXPECT_EQ(record.spectrum.function.getValue(450.0), 2.0);
        } else {
            EXPECT_EQ(console, "ERROR(-6): The document 'lamp.xml' is included past the " + std::to_string(both - 1)
                                   + " bytes of names and texts that the documents open in one chain of includes "
                                     "may hold ('town.xml' > 'lamp.xml') and cannot be read \n");
        }
    }
}

// The town's spectrum include uses ..\lights\HPS.xml, resolved from the working folder run.
// Whitespace around values is trimmed, and # remarks after tags are ignored. Latitude may come
// before longitude within a vertex: point 1 is (17.6, 48.4).
TEST(CityDocuments, ConvertedTownWithItsSpectrumBesideTheWorkingFolder)
{
    // The layout the converters leave: town documents whose spectrum include
    // leads one folder up into "lights", written with backslashes.
    test::ScratchDir scratch("city_documents");
    std::filesystem::create_directories(scratch / "run" / "sites");
    std::filesystem::create_directories(scratch / "lights");
    test::writeText(scratch / "lights" / "HPS.xml",
                    "<name> HPS </name>\n# measured lamp\n<interpolation> linear </interpolation>\n"
                    "<keypoint> <key> 400 </key> <value> 1 </value> </keypoint>\n"
                    "<keypoint> <key> 500 </key> <value> 3 </value> </keypoint>\n");
    test::writeText(scratch / "run" / "sites" / "Trnava.cty.xml",
                    "<city>\n\n<name> Trnava </name>\n\n<population> 65000 </population>\n\n"
                    "<reflection> 0.1 </reflection>               #fraction of the light that is "
                    "isotropically reflected from the ground [-]\n\n"
                    "<totalFlux> 0 </totalFlux>                    #0 = should be based on the population\n\n"
                    "<fluxID> 1 </fluxID>\n\n"
                    "<spectrum>\n   <file> ..\\lights\\HPS.xml </file>\n</spectrum>\n\n<polygon>\n"
                    "<vertex> <latitude> 48.3 </latitude> <longitude> 17.5 </longitude> </vertex>\n"
                    "<vertex> <latitude> 48.4 </latitude> <longitude> 17.6 </longitude> </vertex>\n"
                    "</polygon>\n\n</city>\n");
    test::WorkingDir working(scratch / "run");
    CityRecord record = configRecord();
    ASSERT_TRUE(read(record, "<city><file>sites\\Trnava.cty.xml</file></city>"));
    EXPECT_EQ(record.name, "Trnava");
    EXPECT_EQ(record.population, 65000u);
    EXPECT_EQ(record.reflection, 0.1);
    EXPECT_EQ(record.fluxId, 1);
    EXPECT_EQ(record.spectrum.name, "HPS");
    EXPECT_EQ(record.spectrum.function.getValue(450.0), 2.0);
    ASSERT_EQ(record.polygon.points.size(), 2u);
    EXPECT_EQ(record.polygon.points[1][0], 17.6);
    EXPECT_EQ(record.polygon.points[1][1], 48.4);
    EXPECT_EQ(record.sourceFiles, (std::vector<std::string>{"<config>", "Trnava.cty.xml"}));

    // Without the spectrum document the town is dropped.
    std::filesystem::remove(scratch / "lights" / "HPS.xml");
    CityRecord without = configRecord();
    EXPECT_FALSE(read(without, "<city><file>sites\\Trnava.cty.xml</file></city>"));
}

std::string chainFile(int i)
{
    // For example, chainFile(3) gives "d3.xml".
    return std::string("d").append(std::to_string(i)).append(".xml");
}

TEST_F(CityIncludes, DeepButFiniteChainIsRead)
{
    // d0 includes d1, ..., the last one names the town: as deep as includes may go.
    const int last = maxIncludeDepth - 1;
    for (int i = 0; i < last; ++i)
        write(chainFile(i), "<city><file>" + chainFile(i + 1) + "</file></city>");
    write(chainFile(last), "<city><name>Deepest</name></city>");
    CityRecord record;
    ASSERT_TRUE(read(record, "<city><file>d0.xml</file></city>"));
    EXPECT_EQ(record.name, "Deepest");
    EXPECT_EQ(record.sourceFiles.size(), static_cast<std::size_t>(maxIncludeDepth));
    EXPECT_EQ(record.sourceFiles.front(), chainFile(last));
    EXPECT_EQ(record.sourceFiles.back(), "d0.xml");

    // One more level is too deep.
    write(chainFile(last), "<city><file>extra.xml</file></city>");
    write("extra.xml", "<city><name>Deepest</name></city>");
    CityRecord deeper;
    std::string chain;
    // The expected message lists every file of the chain, each followed by " > ", and ends with
    // the refused extra.xml.
    for (int i = 0; i <= last; ++i)
        chain.append("'").append(chainFile(i)).append("' > ");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(read(deeper, "<city><file>d0.xml</file></city>"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR(-6): The document 'extra.xml' is included past the 32 levels that includes may nest ("
                  + chain + "'extra.xml') and cannot be read \n");
}

TEST_F(CityIncludes, IncludeTreeWiderThanTheReadBoundFails)
{
    // Every level includes the next one twice: 2^13 reads in all.
    const int levels = 13;
    for (int i = 0; i < levels; ++i) {
        const std::string next = "<file>" + chainFile(i + 1) + "</file>";
        write(chainFile(i), "<city>" + next + next + "</city>");
    }
    write(chainFile(levels), "<city><name>Leaf</name></city>");
    CityRecord record;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(read(record, "<city><file>d0.xml</file></city>"));
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.rfind("ERROR(-6): The document 'd13.xml' is included past the 4,096 files that the includes "
                            "of one configuration may open ('d0.xml' > ", 0), 0u) << console;
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
    // The expected count of listed files leaves out one entry per level, matching the chain of
    // files still open when the bound is reached.
    EXPECT_EQ(record.sourceFiles.size(), static_cast<std::size_t>(maxIncludeReads - levels));
}

// EXPECT_TRUE is used because gtest's ASSERT macros can only appear in functions that return void.
CityRecord filledRecord()
{
    CityRecord record = configRecord();
    EXPECT_TRUE(read(record,
                     "<city><name>N</name><country>C</country><shortName>S</shortName>"
                     "<shortCountry>SC</shortCountry><population>42</population>"
                     "<polygon><values>0 0\n2 0\n2 2</values></polygon>"
                     "<fluxID>1</fluxID><totalFlux>9</totalFlux>"
                     "<spectrum>" + spectrumBody + "</spectrum></city>"));
    return record;
}

// Changes to the copy's table values, polygon points and sourceFiles must not reach the original.
// The copy also keeps the edges, box, name and table size.
TEST(CityRecordCopy, CopyIsDeep)
{
    CityRecord original = filledRecord();
    CityRecord copy = original;
    copy.spectrum.function.values[0] = -1.0;
    copy.polygon.points[0][0] = -1.0;
    copy.sourceFiles[0] = "changed";
    EXPECT_EQ(original.spectrum.function.values[0], 1.0);
    EXPECT_EQ(original.polygon.points[0][0], 0.0);
    EXPECT_EQ(original.sourceFiles[0], "<config>");
    EXPECT_EQ(copy.name, "N");
    EXPECT_EQ(copy.population, 42u);
    EXPECT_EQ(copy.polygon.edges.size(), 3u);
    EXPECT_EQ(copy.polygon.maxCorner[0], 2.0);
    EXPECT_EQ(copy.spectrum.name, "HPS");
    EXPECT_EQ(copy.spectrum.function.count, original.spectrum.function.count);
}

// The moved-to record keeps every field and the full table. The moved-from record still has a
// working table of its own, so moving the record leaves the spectrum table in place.
TEST(CityRecordCopy, MoveLeavesTheSpectrumTableBehind)
{
    CityRecord original = filledRecord();
    const std::uint32_t count = original.spectrum.function.count;
    CityRecord moved = std::move(original);
    EXPECT_EQ(moved.name, "N");
    EXPECT_EQ(moved.polygon.points.size(), 3u);
    EXPECT_EQ(moved.polygon.maxCorner[1], 2.0);
    EXPECT_EQ(moved.fluxId, 1);
    EXPECT_EQ(moved.totalFlux, 9.0);
    EXPECT_EQ(moved.spectrum.function.count, count);
    EXPECT_EQ(moved.spectrum.function.getValue(450.0), 2.0);
    // The moved-from record keeps its own table.
    EXPECT_EQ(original.spectrum.function.count, count);
    EXPECT_EQ(original.spectrum.function.getValue(450.0), 2.0);

    CityRecord assigned;
    // Move assignment behaves the same way: the source moved still returns 2 at 450.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.spectrum.function.getValue(450.0), 2.0);
    EXPECT_EQ(moved.spectrum.function.getValue(450.0), 2.0);
}

}  // namespace
}  // namespace pelvor
