// Runs the engine program in scratch folders and checks what it writes.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelvor {
namespace {

namespace fs = std::filesystem;

constexpr const char* engine = "Pelvor_v6";
constexpr const char* rejectedConsole = " \n\nRendering results... \n"
                                        " \nAllocated arrays released and program terminated "
                                        "normally. \n";

// A small town 4 km east of the observer with a flat spectrum.
std::string townElement(const std::string& name)
{
    return "<city><name>" + name + "</name><population>2000</population>"
           "<totalFlux>1000000</totalFlux><fluxID>1</fluxID>"
           "<spectrum><values>350 1\n800 1</values></spectrum>"
           "<polygon><vertex><latitude>47.995</latitude><longitude>17.05</longitude></vertex>"
           "<vertex><latitude>47.995</latitude><longitude>17.06</longitude></vertex>"
           "<vertex><latitude>48.005</latitude><longitude>17.06</longitude></vertex>"
           "<vertex><latitude>48.005</latitude><longitude>17.05</longitude></vertex></polygon>"
           "</city>\n";
}

// A configuration that computes quickly: six sky samples, four wavelengths, no clouds.
std::string smallConfiguration(const std::string& extra = "", int towns = 1)
{
    std::string text = "<configuration>\n"
                       "<project_name><value>Test</value></project_name>\n"
                       "<calculation_name><value>Small</value></calculation_name>\n"
                       "<observer><longitude>17.0</longitude><latitude>48.0</latitude></observer>\n"
                       "<sphere_samples><value>6</value></sphere_samples>\n"
                       "<laStep><value>150</value></laStep>\n"
                       "<cloud_fraction><value>0</value></cloud_fraction>\n"
                       "<cloud_random_seed><value>7</value></cloud_random_seed>\n"
                       "<city_supersampling><value>0.2</value></city_supersampling>\n"
                       + extra;
    for (int i = 0; i < towns; ++i)
        text += townElement("Town" + std::to_string(i));
    return text + "</configuration>\n";
}

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix,
                    std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    return lines.size();
}

// Runs the engine on `configuration` and checks that the run ends with the report
// line `message` (code -3) and the closing lines, without results. Returns the log.
std::string expectRefusal(const std::string& configuration, const std::string& message,
                          const std::string& arguments = "")
{
    test::ScratchDir dir("engine-refused");
    test::writeText(dir / "Pelvor_v6.cfg", configuration);
    const test::ProgramRun run = test::runProgram(engine, arguments, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find(message + "ERROR(-3): \n\nRendering results... \n"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
    EXPECT_FALSE(fs::exists(dir / "output.png"));
    return log;
}

TEST(EngineRun, WithoutAConfigurationNothingIsComputed)
{
    test::ScratchDir dir("engine-none");
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, rejectedConsole);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EngineRun, AForeignRootElementIsRejected)
{
    test::ScratchDir dir("engine-foreign");
    test::writeText(dir / "Pelvor_v6.cfg", "<settings><taua500><value>1</value></taua500></settings>");
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, rejectedConsole);
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.log"));
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
}

TEST(EngineRun, AConfigurationPastTheReadersBoundsIsRejected)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> write;
        const char* bound;
    };
    const Case cases[] = {
        // Eighteen comments, each of which doubles the tree of what follows it.
        {"comments",
         [](const fs::path& file) {
             fs::copy_file(fs::path(PELVOR_SOURCE_DIR) / "tests" / "fixtures" / "comments.cfg", file);
         },
         "yields more than 1,000,000 nodes (unclosed tags, such as comments, multiply them)"},
        // A million tags left open, nested deeper than the bound.
        {"open-tags",
         [](const fs::path& file) {
             std::string text = "<configuration>\n";
             for (int i = 0; i < 1000000; ++i)
                 text += "<a>";
             test::writeText(file, text);
         },
         "nests its elements (or unclosed tags, such as comments) more than 1000 deep"},
        // A sparse file one byte past the bound, which takes no room on the disk.
        {"huge",
         [](const fs::path& file) {
             test::writeText(file, "");
             fs::resize_file(file, (256u << 20) + 1);
         },
         "is larger than 256 MiB"},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir(std::string("engine-") + c.label);
        c.write(dir / "Pelvor_v6.cfg");
        const test::ProgramRun run = test::runProgram(engine, "", dir.path());
        EXPECT_EQ(run.exitStatus, 0) << c.label;
        EXPECT_EQ(run.output, std::string("ERROR(-6): The document 'Pelvor_v6.cfg' ") + c.bound
                                  + " and cannot be read \n" + rejectedConsole)
            << c.label;
        EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.log")) << c.label;
        EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat")) << c.label;
    }
}

TEST(EngineRun, DocumentsRefusedWhileReadingTheConfigurationAreLoggedAfterTheHeader)
{
    test::ScratchDir dir("engine-refused-documents");
    // A curve document that includes itself twice, a town document that
    // includes itself, and a town document whose comments pass the node bound.
    test::writeText(dir / "self.xml", "<values>400 1\n700 1</values><file>self.xml</file><file>self.xml</file>");
    test::writeText(dir / "big.xml", "<city><file>big.xml</file><name>" + std::string(100000, 'B') + "</name></city>");
    std::string comments = "<city>";
    for (int i = 0; i < 20; ++i)
        comments += "<!-- note -->";
    test::writeText(dir / "commented.xml", comments + "<name>Commented</name></city>");
    test::writeText(dir / "Pelvor_v6.cfg",
                    smallConfiguration("<photopic><file>self.xml</file></photopic>\n"
                                       "<city><file>big.xml</file></city>\n"
                                       "<city><file>commented.xml</file></city>\n"));
    const test::ProgramRun run = test::runProgram(engine, "-source_type polygon", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    const std::string refused =
        "ERROR(-6): The document 'self.xml' includes itself ('self.xml' > 'self.xml') and cannot be read \n"
        "ERROR(-6): The document 'big.xml' includes itself ('big.xml' > 'big.xml') and cannot be read \n"
        "ERROR(-6): The document 'commented.xml' yields more than 1,000,000 nodes (unclosed tags, such "
        "as comments, multiply them) and cannot be read \n";
    EXPECT_EQ(run.output.rfind(refused, 0), 0u) << run.output.substr(0, 600);

    // The log tells them right behind its header; the town left is computed.
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_EQ(log.rfind(" This log-file was generated by ", 0), 0u) << log.substr(0, 200);
    const std::size_t told = log.find("Command-line argument(s) recognized and accepted.\n\n\n \n" + refused
                                      + " Preprocessed city: 'Town0':");
    ASSERT_NE(told, std::string::npos) << log.substr(0, 1500);
    EXPECT_EQ(log.find("ERROR("), log.find(refused));
    EXPECT_EQ(log.find("ERROR(", log.find(refused) + refused.size()), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir / "Pelvor_v6.dat"));
}

TEST(EngineRun, SmallConfigurationWritesLogAndResultTable)
{
    test::ScratchDir dir("engine-small");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
    const test::ProgramRun run =
        test::runProgram(engine, "-source_type polygon -data_mode nano", dir.path());
    EXPECT_EQ(run.exitStatus, 0);

    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_EQ(log.rfind(" This log-file was generated by ", 0), 0u) << log.substr(0, 200);
    EXPECT_NE(log.find("Command-line argument(s) recognized and accepted."), std::string::npos);
    EXPECT_NE(log.find("Preprocessed city: 'Town0':"), std::string::npos);
    EXPECT_NE(log.find(" \nCalculation setup: nrAltitudes=291 (121=170)\tnrWavels=4 \n\n"),
              std::string::npos);
    EXPECT_NE(log.find("Integration step [4] of [4] (current wavelength=800.00 [nm])..."), std::string::npos);
    EXPECT_NE(log.find(" \n\nRendering results... \n"), std::string::npos);
    EXPECT_NE(log.find("Allocated arrays released and program terminated normally."),
              std::string::npos);
    EXPECT_EQ(log.find("ERROR("), std::string::npos);

    const std::vector<std::string> lines = test::linesOf(test::readText(dir / "Pelvor_v6.dat"));
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], " ");
    EXPECT_EQ(lines[1],
              "POLYGONal-source case activated; The real size of the light source is accepted; ");
    EXPECT_EQ(lines[2], " \tLuminance is calculated in absolute units [nano cd/m2]. ");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], " HEADER information: ");
    EXPECT_EQ(indexOf(lines, " Nr of light-source files: 1 "), 17u);
    const std::size_t zenith = indexOf(lines, " Zenith Luminance = ");
    ASSERT_LT(zenith, lines.size());
    EXPECT_NE(lines[zenith].find("[nano cd/m2]"), std::string::npos);
    const std::size_t data = indexOf(lines, " data: ");
    ASSERT_LT(data, lines.size());
    EXPECT_EQ(lines.size(), data + 1 + 1 + 6);  // the zenith row and one row per sample

    // The zenith row repeats the zenith value.
    const double zenithRecord = std::stod(lines[zenith].substr(std::string(" Zenith Luminance = ").size()));
    std::istringstream row(lines[data + 1]);
    double z = -1.0, a = -1.0, value = -1.0;
    row >> z >> a >> value;
    EXPECT_EQ(z, 0.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_NEAR(value, zenithRecord, 1e-3 * zenithRecord);
    EXPECT_GT(value, 0.0);
}

TEST(EngineRun, EveryLogLineReachesTheConsoleInTheLogsOrder)
{
    // Two towns: a heading per town and wavelength among the progress lines.
    test::ScratchDir dir("engine-console");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration("", 2));
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find(" >> Calculation for city [Town1]... \n Integrating dome sample [000/006]:"),
              std::string::npos);
    EXPECT_NE(log.find("Allocated arrays released and program terminated normally."),
              std::string::npos);
    EXPECT_EQ(test::firstLineOffConsole(log, run.output), "");
}

TEST(EngineRun, ConfiguredDataSetsReachTheCalculation)
{
    // Each curve has its own number of samples, unlike the built-in tables of
    // two; the obstacle stands 70 degrees high from north to south through east.
    test::ScratchDir dir("engine-data-sets");
    test::writeText(dir / "Pelvor_v6.cfg",
                    smallConfiguration("<asym_parameter><values>380 0.62\n580 0.62\n780 0.62"
                                       "</values></asym_parameter>\n"
                                       "<single_scattering_albedo><values>380 0.55\n480 0.55\n"
                                       "580 0.55\n680 0.55\n780 0.55</values>"
                                       "</single_scattering_albedo>\n"
                                       "<cloud_reflectance><values>380 0.3\n430 0.3\n480 0.3\n"
                                       "530 0.3\n580 0.3\n630 0.3\n680 0.3\n730 0.3\n780 0.3"
                                       "</values></cloud_reflectance>\n"
                                       "<masking><values>0 70\n180 70</values></masking>\n"));
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);

    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_EQ(log.find("ERROR("), std::string::npos);
    EXPECT_NE(log.find("asym_par=0.62\tssa=0.55\t"), std::string::npos);
    EXPECT_EQ(log.find("ssa=0.90"), std::string::npos);
    for (const char* azimuth : {"30.00", "90.00", "150.00"})
        EXPECT_NE(log.find(std::string("sky element (a=") + azimuth
                           + " [deg], z=56.67 [deg]) is masked by an obstacle"),
                  std::string::npos)
            << azimuth;
    EXPECT_EQ(log.find("sky element (a=210.00"), std::string::npos);

    const std::vector<std::string> lines = test::linesOf(test::readText(dir / "Pelvor_v6.dat"));
    for (const char* record :
         {" Asymmetry parameter (at 5 discrete wavelengths) read successfuly from dust_asm.spc ",
          " Single scattering albedo (at 7 discrete wavelengths) read successfuly from "
          "dust_ssa.spc ",
          " Cloud reflectance (at 11 discrete wavelengths) read successfuly from cloud.spc ",
          " Masking (at 10000 azimuth angles) read successfuly from masking.dat "})
        EXPECT_LT(indexOf(lines, record), lines.size()) << record;

    // The three samples behind the obstacle share 2.5 % of their ring's mean.
    const std::size_t data = indexOf(lines, " data: ");
    ASSERT_EQ(lines.size(), data + 1 + 1 + 6);
    std::vector<double> values;
    for (std::size_t i = data + 2; i < lines.size(); ++i) {
        std::istringstream row(lines[i]);
        double z = 0.0, a = 0.0, value = 0.0;
        row >> z >> a >> value;
        values.push_back(value);
    }
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(values[0], values[2]);
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_GT(values[i], 10.0 * values[0]) << i;
}

TEST(EngineRun, MissingDataAtTheLastWavelengthEndsTheRunWithoutResults)
{
    // Energetic mode over 400..780 nm in two wavelengths; the asymmetry
    // parameter is marked missing (-1111) at 780 nm but not at 400 nm.
    test::ScratchDir dir("engine-missing");
    test::writeText(dir / "Pelvor_v6.cfg",
                    smallConfiguration("<radiative_characteristics><value>0</value>"
                                       "</radiative_characteristics>\n"
                                       "<laMin><value>400</value></laMin>\n"
                                       "<laMax><value>780</value></laMax>\n"
                                       "<laStep><value>1000</value></laStep>\n"
                                       "<asym_parameter><values>380 -1111\n780 -1111</values>"
                                       "</asym_parameter>\n"));
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find("Integration step [2] of [2] (current wavelength=780.00 [nm])..."),
              std::string::npos);
    EXPECT_NE(log.find("ERROR(-3): function getSpcValue() failed when managing ASYM_PAR"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR(-3): \n\nRendering results... \n"), std::string::npos);
    EXPECT_NE(log.find(" \nAllocated arrays released and program terminated normally. \n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
    EXPECT_FALSE(fs::exists(dir / "output.png"));
}

TEST(EngineRun, ResultFileThatCannotBeCreatedEndsTheRunWithMinusOne)
{
    test::ScratchDir dir("engine-nodat");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
    fs::create_directory(dir / "Pelvor_v6.dat");
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find("ERROR(-7): Cannot create the file 'Pelvor_v6.dat' \n"), std::string::npos);
    EXPECT_NE(log.find("ERROR(-1): Cannot open the output file Pelvor_v6.dat\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR(-1): \n\nRendering results... \n"), std::string::npos);
    EXPECT_NE(log.find(" \nAllocated arrays released and program terminated normally. \n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "output.png"));
}

TEST(EngineRun, NothingThatStandsAtAnotherNameIsWrittenThroughOrWaitedFor)
{
    // Links at names that the table and the pictures might be written under
    // first, to files outside, and a FIFO without a reader: none is written
    // through, opened or moved. A run that opened the FIFO would wait for ever;
    // it is held to two minutes so that such a fault shows as a failure.
    test::ScratchDir outside("engine-outside");
    test::writeText(outside / "victim", "not to be touched\n");
    test::ScratchDir dir("engine-links");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
    fs::create_symlink(outside / "victim", dir / "Pelvor_v6.dat.tmp");
    fs::create_symlink(outside / "victim", dir / "output.png.tmp");
    ASSERT_EQ(mkfifo((dir / "city polygon 01.png.tmp").c_str(), 0600), 0);
    const test::ProgramRun run = test::runProgram(engine, "", dir.path(), "timeout -s KILL 120 ");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find("ERROR("), std::string::npos) << run.output;
    EXPECT_EQ(test::readText(outside / "victim"), "not to be touched\n");
    EXPECT_EQ(fs::read_symlink(dir / "Pelvor_v6.dat.tmp"), outside / "victim");
    EXPECT_EQ(fs::read_symlink(dir / "output.png.tmp"), outside / "victim");
    EXPECT_TRUE(fs::is_fifo(dir / "city polygon 01.png.tmp"));
    const std::vector<std::string> lines = test::linesOf(test::readText(dir / "Pelvor_v6.dat"));
    EXPECT_EQ(lines.size(), indexOf(lines, " data: ") + 1 + 1 + 6);
    EXPECT_EQ(test::namesIn(dir.path()),
              (std::set<std::string> {"Pelvor_v6.cfg", "Pelvor_v6.dat", "Pelvor_v6.dat.tmp",
                                      "Pelvor_v6.log", "city polygon 01.png",
                                      "city polygon 01.png.tmp", "output.png",
                                      "output.png.tmp"}));
}

TEST(EngineRun, LogThatCannotBeWrittenIsToldOnTheConsoleAtTheEnd)
{
    // Files cannot grow past 1 KiB, which the log passes before the run is
    // refused; the refusal and the closing lines still reach the console.
    test::ScratchDir dir("engine-fulllog");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration("<gamma><value>-1</value></gamma>"));
    const test::ProgramRun run =
        test::runProgram(engine, "", dir.path(), test::fileSizeLimit(2));
    EXPECT_EQ(run.exitStatus, 0);
    const std::string refusal =
        "ERROR(-3): Invalid aerosol gradient (gamma) -1 1/km: it must not be negative. \n";
    const std::string end = " \nAllocated arrays released and program terminated normally. \n"
                            "ERROR(-6): Cannot write the file 'Pelvor_v6.log' \n";
    ASSERT_GE(run.output.size(), end.size());
    EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end);
    EXPECT_NE(run.output.find(refusal), std::string::npos);
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_EQ(log.size(), 1024u);
    EXPECT_EQ(log.find(refusal), std::string::npos);
    EXPECT_EQ(run.output.find(log.substr(0, log.rfind('\n') + 1)), 0u);
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
}

TEST(EngineRun, AFileSizeLimitEndsTheRunWithAnErrorLineForEveryFileItStops)
{
    // The run writes a log of some 27 KB, a table of 2 KB, a town's preview of
    // 22 KB and a sky map of 1.5 MB. Under the limit the pictures that cannot be
    // written whole are reported, and a log cut by the limit on the console at
    // the end; the run ends normally, old files stay and no temporary is left.
    struct Case {
        int blocks;                   // of 512 bytes
        bool previewWritten;
        bool logWhole;
        std::set<std::string> names;  // the folder afterwards
    };
    const Case cases[] = {
        {40, false, false, {"Pelvor_v6.cfg", "Pelvor_v6.dat", "Pelvor_v6.log", "output.png"}},
        {400, true, true,
         {"Pelvor_v6.cfg", "Pelvor_v6.dat", "Pelvor_v6.log", "city polygon 01.png", "output.png"}},
    };
    const std::string previewFailure = "ERROR(-7): Cannot create the file 'city polygon 01.png' \n";
    const std::string end = "ERROR(-7): Cannot create the file 'output.png' \n"
                            " \nAllocated arrays released and program terminated normally. \n";
    const std::string logFailure = "ERROR(-6): Cannot write the file 'Pelvor_v6.log' \n";
    for (const Case& c : cases) {
        test::ScratchDir dir("engine-file-size");
        test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
        test::writeText(dir / "output.png", "an old picture");
        const test::ProgramRun run =
            test::runProgram(engine, "", dir.path(), test::fileSizeLimit(c.blocks));
        EXPECT_EQ(run.exitStatus, 0) << c.blocks;
        const std::string consoleEnd = c.logWhole ? end : end + logFailure;
        ASSERT_GE(run.output.size(), consoleEnd.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - consoleEnd.size()), consoleEnd) << c.blocks;
        EXPECT_EQ(run.output.find(previewFailure) != std::string::npos, !c.previewWritten)
            << c.blocks;
        EXPECT_EQ(test::namesIn(dir.path()), c.names) << c.blocks;
        EXPECT_EQ(test::readText(dir / "output.png"), "an old picture") << c.blocks;
        const std::vector<std::string> table = test::linesOf(test::readText(dir / "Pelvor_v6.dat"));
        EXPECT_EQ(table.size(), indexOf(table, " data: ") + 1 + 1 + 6) << c.blocks;

        const std::string log = test::readText(dir / "Pelvor_v6.log");
        if (c.logWhole) {
            ASSERT_GE(log.size(), end.size()) << c.blocks;
            EXPECT_EQ(log.substr(log.size() - end.size()), end) << c.blocks;
            continue;
        }
        // The log holds what the limit lets in: every line up to the one it
        // cuts, as the console shows them, and the start of that line.
        EXPECT_EQ(log.size(), c.blocks * 512u);
        const std::size_t whole = log.rfind('\n') + 1;
        EXPECT_EQ(test::firstLineOffConsole(log.substr(0, whole), run.output), "");
        std::string cutLine = "\n";
        cutLine += log.substr(whole);
        EXPECT_NE(run.output.find(cutLine), std::string::npos) << cutLine;
    }
}

TEST(EngineRun, ALogThatIsAFifoIsRefusedWithoutWaiting)
{
    // Without a reader, opening the FIFO would wait for ever (the run is held to
    // two minutes so that such a fault shows as a failure); with one, the log
    // would go into it. Either way the run goes no further than a run whose
    // log cannot be created.
    for (const bool withReader : {false, true}) {
        test::ScratchDir dir("engine-fifolog");
        test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
        const fs::path fifo = dir / "Pelvor_v6.log";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const test::ProgramRun run =
            test::runProgram(engine, "", dir.path(), "timeout -s KILL 120 ");
        EXPECT_EQ(run.exitStatus, 0) << withReader;
        EXPECT_EQ(run.output,
                  "ERROR(-6): Cannot create the file 'Pelvor_v6.log' \n"
                  "ERROR(-6): Cannot open the file 'Pelvor_v6.log' \n"
                  "ERROR(-6): \n\nRendering results... \n")
            << withReader;
        if (withReader) {
            char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0);
            close(reader);
        }
        EXPECT_TRUE(fs::is_fifo(fifo)) << withReader;
        EXPECT_EQ(test::namesIn(dir.path()), (std::set<std::string> {"Pelvor_v6.cfg", "Pelvor_v6.log"}))
            << withReader;
    }
}

TEST(EngineRun, LogThatCannotBeCreatedStopsBeforeAnyStep)
{
    test::ScratchDir dir("engine-nolog");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
    fs::create_directory(dir / "Pelvor_v6.log");
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "ERROR(-6): Cannot create the file 'Pelvor_v6.log' \n"
                          "ERROR(-6): Cannot open the file 'Pelvor_v6.log' \n"
                          "ERROR(-6): \n\nRendering results... \n");
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
}

TEST(EngineRun, MoreThanAHundredTownsAreRefused)
{
    test::ScratchDir dir("engine-many");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration("", 101));
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find("ERROR(-3):"), std::string::npos);
    EXPECT_NE(log.find("101"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
}

TEST(EngineRun, NumbersThatAreNotFiniteAreRefusedByTheirKeys)
{
    struct Case {
        const char* setting;
        const char* message;
    };
    const Case cases[] = {
        {"<taua500><value>nan</value></taua500>",
         "ERROR(-3): Invalid aerosol optical thickness at 500 nm (taua500) nan: it must be a "
         "finite number. \n"},
        {"<cloud_top_altitude><value>nan</value></cloud_top_altitude>",
         "ERROR(-3): Invalid cloud top altitude (cloud_top_altitude) nan: it must be a finite "
         "number. \n"},
        {"<cloud_top_altitude><value>inf</value></cloud_top_altitude>",
         "ERROR(-3): Invalid cloud top altitude (cloud_top_altitude) inf: it must be a finite "
         "number. \n"},
        {"<laMin><value>-inf</value></laMin>",
         "ERROR(-3): Invalid lower end of the band (laMin) -inf: it must be a finite number. \n"},
        {"<laStep><value>inf</value></laStep>",
         "ERROR(-3): Invalid wavelength step (laStep) inf: it must be a finite number. \n"},
        {"<city><name>Edge</name><totalFlux>inf</totalFlux><spectrum><values>350 1\n800 1"
         "</values></spectrum></city>\n",
         "ERROR(-3): Invalid total flux (totalFlux) inf of town 'Edge' (city 2): it must be a "
         "finite number. \n"},
        {"<city><name>Edge</name><spectrum><values>350 1\n800 1</values></spectrum>"
         "<polygon><vertices>17.05 48.0\nnan 48.01\n17.06 48.01</vertices></polygon></city>\n",
         "ERROR(-3): Invalid vertex 2 (nan, 48.01) of town 'Edge' (city 2): its longitude and "
         "latitude must be finite numbers. \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The later setting of a key wins over the small configuration's own.
        std::string text = smallConfiguration();
        text.insert(text.rfind("</configuration>"), c.setting);
        const std::string log = expectRefusal(text, c.message);
        EXPECT_EQ(log.find("Preprocessed city"), std::string::npos);
    }
}

// The minimal run's configuration with every occurrence of each `from` replaced by its `to`.
using Replacements = std::vector<std::pair<std::string, std::string>>;
std::string minimalRunWith(const Replacements& replacements)
{
    std::string text =
        test::readText(fs::path(PELVOR_SOURCE_DIR) / "bench" / "minimal_run" / "Pelvor_v6.cfg");
    for (const auto& [from, to] : replacements) {
        EXPECT_NE(text.find(from), std::string::npos) << from;
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

TEST(EngineRun, AbsurdCoordinatesAndSpectraAreRefusedWithoutATable)
{
    const std::string town = " of town 'Smallfield' (city 1)";
    const std::string finite = town + ": it must be a finite number. \n";
    const auto noRange = [&](const std::string& wavelength) {
        return "Invalid spectrum" + town + ": it covers no wavelength range (every keypoint lies at "
               + wavelength + " nm); it needs keypoints at two or more wavelengths. \n";
    };
    struct Case {
        Replacements changes;
        std::string message;
        const char* notReached;  // a log line that the refused run never writes
        const char* arguments = "";
    };
    const Case cases[] = {
        {{{"<latitude>48.050</latitude> <longitude>17.050<",
           "<latitude>1e160</latitude> <longitude>17.050<"}},
         "Invalid vertex 1 (17.05, 1e+160)" + town
             + ": its latitude 1e+160 must lie between -90 and 90 degrees. \n",
         "Preprocessed city"},
        {{{"<longitude>17.0635</longitude> </vertex>\n            <vertex> <latitude>48.059",
           "<longitude>1e160</longitude> </vertex>\n            <vertex> <latitude>48.059"}},
         "Invalid vertex 2 (1e+160, 48.05)" + town
             + ": its longitude 1e+160 must lie between -360 and 360 degrees. \n",
         "Preprocessed city"},
        {{{"<latitude>48.0</latitude>", "<latitude>1e160</latitude>"}},
         "Invalid observer latitude (observer y) 1e+160: it must lie between -90 and 90 degrees. \n",
         "Preprocessed city"},
        {{{"<latitude>48.0</latitude>", "<latitude>90</latitude>"}},
         "Invalid observer latitude (observer y) 90: the projection around the observer needs a "
         "latitude strictly between -90 and 90 degrees. \n",
         "Preprocessed city"},
        {{{"<latitude>48.0</latitude>", "<latitude>-90.0</latitude>"}},
         "Invalid observer latitude (observer y) -90: the projection around the observer needs a "
         "latitude strictly between -90 and 90 degrees. \n",
         "Preprocessed city"},
        {{{"<longitude>17.0</longitude>", "<longitude>-400</longitude>"}},
         "Invalid observer longitude (observer x) -400: it must lie between -360 and 360 "
         "degrees. \n",
         "Preprocessed city"},
        {{{"<value>1.0</value>", "<value>inf</value>"}},
         "Invalid spectrum keypoint (550, inf)" + town
             + ": its wavelength and value must be finite numbers. \n",
         "Preprocessed city"},
        {{{"<key>800</key>", "<key>-1e400</key>"}},
         "Invalid spectrum keypoint (-inf, 0.4)" + town
             + ": its wavelength and value must be finite numbers. \n",
         "Preprocessed city"},
        {{{"<key>350</key>", "<key>550</key>"}, {"<key>800</key>", "<key>550</key>"}},
         noRange("550"), "Integration step"},
        {{{"<keypoint> <key>350</key> <value>0.2</value> </keypoint>", ""},
          {"<keypoint> <key>550</key> <value>1.0</value> </keypoint>", ""}},
         noRange("800"), "Integration step"},
        {{{"<value>1.0</value>", "<value>1e308</value>"}},
         "Invalid band-averaged spectrum at 400 nm over 50 nm inf" + finite, "Integration step"},
        {{{"<value>0.2</value>", "<value>1e-320</value>"},
          {"<value>1.0</value>", "<value>1e-320</value>"},
          {"<value>0.4</value>", "<value>1e-320</value>"}},
         "Invalid flux normalisation inf" + finite, "Integration step"},
        {{{"<key>350</key>", "<key>1e308</key>"}}, "Invalid flux normalisation sum inf" + finite,
         "Integration step"},
        // Finite everywhere until the data mode's factor of 1e15 scales the
        // sky values of the largest flux for the table.
        {{{"<totalFlux>2000000<", "<totalFlux>1e308<"}},
         "Invalid horizontal value (Diffuse Illuminance on horizontal surface) inf femto lux "
         "of the light of town 'Smallfield' (city 1): it must be a finite number. \n",
         "Zenith Luminance", "-data_mode femto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string log =
            expectRefusal(minimalRunWith(c.changes), "ERROR(-3): " + c.message, c.arguments);
        EXPECT_EQ(log.find(c.notReached), std::string::npos);
    }
}

TEST(EngineRun, AnObserverNearThePoleSeesATownNearby)
{
    // The minimal run moved to 89.9 N, its town to 89.95 N over 60 degrees of longitude.
    test::ScratchDir dir("engine-pole");
    test::writeText(dir / "Pelvor_v6.cfg",
                    minimalRunWith({{"<latitude>48.0<", "<latitude>89.9<"},
                                    {"<latitude>48.050<", "<latitude>89.95<"},
                                    {"<latitude>48.059<", "<latitude>89.96<"},
                                    {"<longitude>17.050<", "<longitude>0<"},
                                    {"<longitude>17.0635<", "<longitude>60<"}}));
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find("ERROR("), std::string::npos) << run.output;
    const std::vector<std::string> lines = test::linesOf(test::readText(dir / "Pelvor_v6.dat"));
    const std::size_t zenith = indexOf(lines, " Zenith Luminance = ");
    ASSERT_LT(zenith, lines.size());
    const double value = std::stod(lines[zenith].substr(std::string(" Zenith Luminance = ").size()));
    EXPECT_GT(value, 0.0);
    EXPECT_TRUE(std::isfinite(value));
    const std::size_t data = indexOf(lines, " data: ");
    ASSERT_EQ(lines.size(), data + 1 + 1 + 6);  // the zenith row and one row per sample
    for (std::size_t i = data + 1; i < lines.size(); ++i) {
        std::istringstream row(lines[i]);
        double z = -1.0, a = -1.0, sample = -1.0;
        row >> z >> a >> sample;
        EXPECT_TRUE(row && std::isfinite(sample) && sample > 0.0) << lines[i];
    }
    EXPECT_TRUE(fs::exists(dir / "output.png"));
}

TEST(EngineRun, AtmospheresWithoutFiniteDepthsAreRefused)
{
    struct Case {
        const char* setting;
        const char* message;
    };
    const Case cases[] = {
        {"<scale_height><value></value></scale_height>",
         "ERROR(-3): Invalid molecular scale height (scale_height) 0 km: it must be above 0. \n"},
        {"<gamma><value>-1</value></gamma>",
         "ERROR(-3): Invalid aerosol gradient (gamma) -1 1/km: it must not be negative. \n"},
        {"<radiative_characteristics><value>0</value></radiative_characteristics>"
         "<laMin><value>0</value></laMin><laMax><value>800</value></laMax>",
         "ERROR(-3): Invalid lower end of the band (laMin) 0 nm: the optical depths are "
         "undefined at or below 0 nm. \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::string log = expectRefusal(smallConfiguration(c.setting), c.message);
        EXPECT_EQ(log.find("Integration step"), std::string::npos);
    }
}

TEST(EngineRun, CloudsTooSmallForTheCoverEndTheRunWithMinusThree)
{
    // Both cloud volumes 0.36 km3 at a cover of 0.15, with a seed drawn by the run.
    test::ScratchDir dir("engine-tiny-clouds");
    fs::copy_file(fs::path(PELVOR_SOURCE_DIR) / "tests/fixtures/cloud-volume-0.36/Pelvor_v6.cfg",
                  dir / "Pelvor_v6.cfg");
    const test::ProgramRun run = test::runProgram(engine, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    // Mostly after 10000 clouds in a row without a blob; for about one seed in
    // 300 the blobs break every such run, and the slow pace ends it instead.
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    const std::size_t stopped = log.find("ERROR(-3): Cloud generation stopped: ");
    ASSERT_NE(stopped, std::string::npos) << log;
    const std::string line = log.substr(stopped, log.find('\n', stopped) - stopped);
    EXPECT_NE(line.find("cloud_volume_max 0.36 km3"), std::string::npos) << line;
    EXPECT_NE(line.find("are too small"), std::string::npos) << line;
    EXPECT_NE(line.find("for the cover (cloud_fraction 0.15)."), std::string::npos) << line;
    EXPECT_NE(log.find("ERROR(-3): \n\nRendering results... \n"), std::string::npos);
    EXPECT_NE(run.output.find(line), std::string::npos);
    EXPECT_EQ(run.output.find("Generation produced"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
    EXPECT_FALSE(fs::exists(dir / "output.png"));
}

TEST(EngineRun, CloudsTooSlowForTheCoverEndTheRunWithMinusThree)
{
    // Both cloud volumes 0.37 km3 at a cover of 0.9: some 134 million clouds
    // and 8.6 GB unbounded. The memory is held to 2 GiB, so that a generation
    // that runs away ends there instead of filling the machine; one thread
    // keeps the stacks of a large machine's threads out of that limit.
    test::ScratchDir dir("engine-slow-clouds");
    test::writeText(dir / "Pelvor_v6.cfg",
                    smallConfiguration("<cloud_fraction><value>0.9</value></cloud_fraction>\n"
                                       "<cloud_volume_min><value>0.37</value></cloud_volume_min>\n"
                                       "<cloud_volume_max><value>0.37</value></cloud_volume_max>\n"
                                       "<sphere_samples><value>24</value></sphere_samples>\n"));
#if defined(__SANITIZE_ADDRESS__)
    const std::string memoryLimit = "ASAN_OPTIONS=hard_rss_limit_mb=2048 ";
#else
    const std::string memoryLimit = "ulimit -d 2097152 && OMP_NUM_THREADS=1 ";
#endif
    const test::ProgramRun run = test::runProgram(engine, "", dir.path(), memoryLimit);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string log = test::readText(dir / "Pelvor_v6.log");
    EXPECT_NE(log.find("ERROR(-3): Cloud generation stopped: "), std::string::npos) << log;
    EXPECT_NE(log.find("too slowly to reach it within 256.0 MiB of clouds: the clouds "
                       "(cloud_volume_min 0.37, cloud_volume_max 0.37 km3, from "
                       "cloud_base_altitude 3 to cloud_top_altitude 5 km) are too small, or lie "
                       "too high, for the cover (cloud_fraction 0.9). \nERROR(-3): \n\nRendering "
                       "results... \n"),
              std::string::npos)
        << log;
    EXPECT_EQ(run.output.find("Generation produced"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Pelvor_v6.dat"));
    EXPECT_FALSE(fs::exists(dir / "output.png"));
}

// The log of the run in `folder` holds the ERROR `line` and is closed as after
// a failed step; no result table is written.
void expectLogEndsAsAFailedStep(const fs::path& folder, const std::string& line)
{
    const std::string log = test::readText(folder / "Pelvor_v6.log");
    const std::string end = line + "\nERROR(-3): \n\nRendering results... \n"
                                   " \nAllocated arrays released and program terminated normally. \n";
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
    EXPECT_FALSE(fs::exists(folder / "Pelvor_v6.dat"));
}

TEST(EngineRun, MemoryThatCannotBeHadEndsTheRunAsAFailedStep)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the program where an allocation fails";
#else
    // Everything up to the cloud field fits in 48 MiB of data on one thread
    // (about 20 MiB are used); the field's 64 MB of columns do not.
    test::ScratchDir dir("engine-no-memory");
    test::writeText(dir / "Pelvor_v6.cfg",
                    smallConfiguration("<cloud_fraction><value>0.3</value></cloud_fraction>\n"));
    const test::ProgramRun run =
        test::runProgram(engine, "", dir.path(), "ulimit -d 49152 && OMP_NUM_THREADS=1 ");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string failure = "ERROR(-3): Not enough memory for ";
    const std::size_t reported = run.output.find(failure);
    ASSERT_NE(reported, std::string::npos) << run.output;
    const std::string line = run.output.substr(reported, run.output.find('\n', reported) - reported);

    expectLogEndsAsAFailedStep(dir.path(), line);
    EXPECT_FALSE(fs::exists(dir / "output.png"));
#endif
}

// The workers' stacks take the size that the OpenMP runtime gives its threads:
// the stack limit's, or OMP_STACKSIZE's (GOMP_STACKSIZE's where that is unset
// or invalid). Stacks of 1 GiB for three workers do not fit in an address space
// of 2.5 GiB, where the run itself fits many times over; one worker's does.
TEST(EngineRun, WorkerThreadsWithoutStacksEndTheRunAsAFailedStep)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    const char* const addressSpace = "ulimit -v 2621440 && ";
    const char* const stacksOf1GiB[] = {
        "ulimit -s 1048576 && ",
        "OMP_STACKSIZE=1G ",
        "OMP_STACKSIZE=' 1024 m' ",
        "GOMP_STACKSIZE=1048576 ",
        "OMP_STACKSIZE=1GB GOMP_STACKSIZE=1g ",
    };
    for (const char* stacks : stacksOf1GiB) {
        SCOPED_TRACE(stacks);
        test::ScratchDir dir("engine-no-thread-stacks");
        test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
        const test::ProgramRun run = test::runProgram(
            engine, "", dir.path(), addressSpace + std::string(stacks) + "OMP_NUM_THREADS=4 ");
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        const std::string line = "ERROR(-3): Not enough memory for starting the worker threads";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        expectLogEndsAsAFailedStep(dir.path(), line);

        test::ScratchDir one("engine-thread-stacks");
        test::writeText(one / "Pelvor_v6.cfg", smallConfiguration());
        const test::ProgramRun fits = test::runProgram(
            engine, "", one.path(), addressSpace + std::string(stacks) + "OMP_NUM_THREADS=2 ");
        EXPECT_EQ(fits.exitStatus, 0) << fits.output;
        EXPECT_EQ(fits.output.find("ERROR"), std::string::npos) << fits.output;
        EXPECT_TRUE(fs::exists(one / "Pelvor_v6.dat"));
    }
#endif
}

// A limit on threads (here 2 besides the main thread) is told apart from a
// shortage of memory, with the number of threads that could start; a run on
// that many then ends normally.
TEST(EngineRun, ALimitOnThreadsIsToldWithTheThreadsThatCouldStart)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer must be the first library of the program";
#else
    const std::string limit =
        std::string("LD_PRELOAD=") + PELVOR_THREAD_LIMIT_LIBRARY + " TEST_THREAD_LIMIT=2 ";
    test::ScratchDir dir("engine-thread-limit");
    test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
    const test::ProgramRun run =
        test::runProgram(engine, "", dir.path(), limit + "OMP_NUM_THREADS=8 ");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string lines =
        "ERROR(-3): Cannot start the worker threads: the system refuses more threads (a limit on "
        "processes or threads, such as ulimit -u); 3 of the 8 threads could start\n"
        "ERROR(-3): Run with fewer threads, for instance with OMP_NUM_THREADS=3";
    EXPECT_NE(run.output.find(lines), std::string::npos) << run.output;
    expectLogEndsAsAFailedStep(dir.path(), lines);

    test::ScratchDir fewer("engine-fewer-threads");
    test::writeText(fewer / "Pelvor_v6.cfg", smallConfiguration());
    const test::ProgramRun normal =
        test::runProgram(engine, "", fewer.path(), limit + "OMP_NUM_THREADS=3 ");
    EXPECT_EQ(normal.exitStatus, 0) << normal.output;
    EXPECT_EQ(normal.output.find("ERROR"), std::string::npos) << normal.output;
    EXPECT_TRUE(fs::exists(fewer / "Pelvor_v6.dat"));
#endif
}

// The OpenMP runtime starts its team of 8 with creations 8 to 14, after the 7
// threads that first take the workers' stacks. A creation that the system
// refuses for want of a thread, there or to a stack holder, is tried again:
// refused once or twice, the run's results are those of a run where nothing
// was refused. Refused for good, the run ends as at a limit on threads, with
// how many could start; another error ends it at once, with its cause. Either
// way with status 0, never the runtime's status 1 and line of its own, and a
// log that opens with its header and is closed.
TEST(EngineRun, AThreadRefusedAsTheTeamStartsIsTriedAgainOrEndsTheRunWithItsCause)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer must be the first library of the program";
#else
    const std::string threads = std::string("OMP_NUM_THREADS=8 OMP_STACKSIZE=2M LD_PRELOAD=")
                                + PELVOR_THREAD_LIMIT_LIBRARY + " TEST_THREAD_REFUSED=";
    const std::string limit =
        "ERROR(-3): Cannot start the worker threads: the system refuses more threads (a limit on "
        "processes or threads, such as ulimit -u); ";
    const std::string failed =
        "ERROR(-3): Cannot start the worker threads: the creation of a thread with a stack of "
        "2097152 bytes failed ";
    struct Case {
        std::string refused;  // the calls, and the error when not EAGAIN
        std::string lines;    // the end of the run; empty for whole results
    };
    const Case cases[] = {
        {"3", ""},
        {"8", ""},
        {"8-9", ""},
        {"8-", limit + "1 of the 8 threads could start\n"
                       "ERROR(-3): Run with fewer threads, for instance with OMP_NUM_THREADS=1"},
        {"12-", limit + "5 of the 8 threads could start\n"
                        "ERROR(-3): Run with fewer threads, for instance with OMP_NUM_THREADS=5"},
        {"10 " + std::to_string(EPERM), failed + "(Operation not permitted)"},
        {"3- " + std::to_string(EINVAL), failed + "(Invalid argument)"},
    };
    test::ScratchDir whole("engine-team-whole");
    test::writeText(whole / "Pelvor_v6.cfg", smallConfiguration());
    ASSERT_EQ(test::runProgram(engine, "", whole.path(), "OMP_NUM_THREADS=8 ").exitStatus, 0);
    const std::string table = test::readText(whole / "Pelvor_v6.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        test::ScratchDir dir("engine-team-refused");
        test::writeText(dir / "Pelvor_v6.cfg", smallConfiguration());
        const test::ProgramRun run =
            test::runProgram(engine, "", dir.path(), threads + "'" + c.refused + "' ");
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.output.find("libgomp"), std::string::npos) << run.output;
        const std::string log = test::readText(dir / "Pelvor_v6.log");
        EXPECT_EQ(log.rfind(" This log-file was generated by ", 0), 0u) << log.substr(0, 200);
        if (c.lines.empty()) {
            EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
            EXPECT_EQ(test::readText(dir / "Pelvor_v6.dat"), table);
            continue;
        }
        EXPECT_NE(run.output.find(c.lines), std::string::npos) << run.output;
        expectLogEndsAsAFailedStep(dir.path(), c.lines);
    }
#endif
}

}  // namespace
}  // namespace pelvor
