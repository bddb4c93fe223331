/*
 * Feeds short formula texts to the parser and checks what lands in the groups and what gets
 * logged. A text holds one block per CPU domain from domain 1 on: a row count, then rows of a CPU
 * index, a DDR index and the coefficients, with a comma after every number in a row. The fixture
 * points the device root at a temporary directory, so fixed device paths lead to files the test
 * has written. The parser works with the process-wide Platform tables, so these are reset around
 * each test and the domain list is set before parsing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "log_capture.h"
#include "platform/root_path.h"
#include "temp_device_root.h"

namespace fs = std::filesystem;

namespace {

// The test that loads both files through ParseFomulaConfig sets no chip probe, so it counts on the
// reset platform choosing these two default paths.
const char kRuntimePath[] = "/odm/etc/xml/runtime_fomula.txt";
const char kPowerPath[] = "/odm/etc/xml/power_fomula.txt";

// "i, j, c0+base, c1+base, ..., c15+base," : every value tells where it came from.
std::string Row(int cpuIdx, int ddrIdx, double base, const char* sep = " ")
{
    // Row(3, 4, 100.5) gives "3, 4, 100.500000, 101.500000, ..., 115.500000,". The separator goes
    // in only after a comma, so changing it alters the blanks and never the numbers.
    std::string s = std::to_string(cpuIdx) + "," + sep + std::to_string(ddrIdx) + ",";
    for (int k = 0; k < Calculator::COEF_NUM; ++k) {
        s += sep + std::to_string(base + k) + ",";
    }
    return s;
}

// The temporary root is a member, so it exists before SetUp and outlasts TearDown; both resets run
// while the root still points at the test's own directory.
class FormulaTest : public ::testing::Test {
protected:
    void SetUp() override { platform_config::testing::ResetPlatform(); }
    void TearDown() override { platform_config::testing::ResetPlatform(); }

    void Write(const std::string& devicePath, const std::string& text) { mRoot.Write(devicePath, text); }

    static void SetDomains(int n)
    {
        // assign replaces the whole list, so a test can also go from three domains down to one.
        // Default descriptors will do, as these tests need only the length.
        Platform::mCpuDomains.assign(static_cast<size_t>(n), CpuDomainDescript{});
    }

    // Reads text as the runtime file of n domains.
    std::vector<CalculatorGroup> Parse(const std::string& text, int n)
    {
        // The platform's domain list and the groups both get n entries, so an index means the same
        // domain in each. The groups are new on every call, which keeps rows of an earlier text
        // out of the result.
        SetDomains(n);
        Write(kRuntimePath, text);
        std::vector<CalculatorGroup> groups(static_cast<size_t>(n));
        mParser.ParseFomula(kRuntimePath, groups);
        return groups;
    }

    // The directory name is made of this tag and the process id, so test processes running side by
    // side do not share it.
    TempDeviceRoot mRoot{"fomula"};
    ParseXml mParser;
};

TEST_F(FormulaTest, BlocksFillDomainsFromOneOnWithEveryField)
{
    // Two blocks for three domains: the first goes to domain 1, the second to domain 2, and domain
    // 0 gets none. The bases lie far enough apart to show a value in the wrong row or slot; the
    // last coefficient of the third row is 300 + 15 = 315.
    const std::string text = "2\n" + Row(3, 4, 100.5) + "\n" + Row(5, 6, 200) + "\n1\n" + Row(7, 8, 300) + "\n";
    // The success message has debug priority, so the level must be raised before parsing for the
    // capture to see it.
    ScopedLogLevel debug(3);
    LogCapture log;
    std::vector<CalculatorGroup> g = Parse(text, 3);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].numOfCalcs, 0);
    EXPECT_TRUE(g[0].calcs.empty());
    ASSERT_EQ(g[1].numOfCalcs, 2);
    ASSERT_EQ(g[1].calcs.size(), 2u);
    EXPECT_EQ(g[1].calcs[0].cpuFreqIdx, 3);
    EXPECT_EQ(g[1].calcs[0].ddrFreqIdx, 4);
    for (int k = 0; k < Calculator::COEF_NUM; ++k) {
        EXPECT_DOUBLE_EQ(g[1].calcs[0].coef[k], 100.5 + k);
        EXPECT_DOUBLE_EQ(g[1].calcs[1].coef[k], 200.0 + k);
    }
    ASSERT_EQ(g[2].calcs.size(), 1u);
    EXPECT_EQ(g[2].calcs[0].cpuFreqIdx, 7);
    EXPECT_DOUBLE_EQ(g[2].calcs[0].coef[15], 315.0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Open /odm/etc/xml/runtime_fomula.txt file succ!!"});
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_DEBUG);
}

TEST_F(FormulaTest, LayoutOfBlanksAndLineEndsDoesNotMatter)
{
    const std::string lines = "2\n" + Row(1, 2, 10) + "\n" + Row(3, 4, 20) + "\n";
    // The count and both rows share one line, with nothing after the commas of the first row and
    // tabs in the second.
    const std::string oneLine = "2 " + Row(1, 2, 10, "") + " " + Row(3, 4, 20, "\t") + "\n";
    // Here line ends also fall inside the second row, so a reader going line by line would lose
    // most of it.
    const std::string blanks = "\n\n2\n\n\n" + Row(1, 2, 10) + "\n\n" + Row(3, 4, 20, "\n") + "\n\n\n";
    std::vector<CalculatorGroup> ref = Parse(lines, 2);
    // The numbers are the same text in all layouts, so the coefficients must be exactly equal to
    // those of the plain one, not just close.
    for (const std::string& text : {oneLine, blanks}) {
        std::vector<CalculatorGroup> g = Parse(text, 2);
        ASSERT_EQ(g[1].calcs.size(), 2u) << text;
        for (size_t r = 0; r < 2; ++r) {
            EXPECT_EQ(g[1].calcs[r].cpuFreqIdx, ref[1].calcs[r].cpuFreqIdx);
            EXPECT_EQ(g[1].calcs[r].ddrFreqIdx, ref[1].calcs[r].ddrFreqIdx);
            EXPECT_EQ(g[1].calcs[r].coef, ref[1].calcs[r].coef) << text;
        }
    }
}

TEST_F(FormulaTest, EndOfInputStopsWithTheMessageAndKeepsWhatWasRead)
{
    LogCapture log;
    // Only domain 1 of three.
    std::vector<CalculatorGroup> g = Parse("1\n" + Row(0, 0, 1) + "\n", 3);
    EXPECT_EQ(g[1].calcs.size(), 1u);
    // The text ends where domain 2's count should stand. Domain 1 keeps its row, and the message
    // names the domain that has no count.
    EXPECT_EQ(g[2].numOfCalcs, 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Parse fomula failed!!! no domain 2"});

    // A count of 3 with two rows: three rows, the last all zeros.
    log.Clear();
    g = Parse("3\n" + Row(1, 1, 5) + "\n" + Row(2, 2, 6) + "\n", 2);
    // The list is sized from the count before the rows are known to exist, so numOfCalcs and
    // calcs.size() agree even though the third row is missing.
    ASSERT_EQ(g[1].numOfCalcs, 3);
    ASSERT_EQ(g[1].calcs.size(), 3u);
    EXPECT_EQ(g[1].calcs[1].cpuFreqIdx, 2);
    EXPECT_EQ(g[1].calcs[2].cpuFreqIdx, 0);
    EXPECT_EQ(g[1].calcs[2].ddrFreqIdx, 0);
    EXPECT_EQ(g[1].calcs[2].coef, (std::array<double, Calculator::COEF_NUM>{}));
    // Running out inside a block gives a message without a domain number, unlike a missing count.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Parse fomula failed!!!"});
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_INFO);

    // A row cut in the middle keeps the numbers before the cut.
    g = Parse("1\n3, 4, 1.5, 2.5,", 2);
    ASSERT_EQ(g[1].calcs.size(), 1u);
    EXPECT_EQ(g[1].calcs[0].ddrFreqIdx, 4);
    EXPECT_DOUBLE_EQ(g[1].calcs[0].coef[1], 2.5);
    EXPECT_DOUBLE_EQ(g[1].calcs[0].coef[2], 0.0);
}

TEST_F(FormulaTest, ANonNumberEndsTheUsefulReadingSilently)
{
    LogCapture log;
    // The bad word stands in coefficient slot 1 of domain 1's second row. Slot 0 keeps 7.0, slot 1
    // stays zero, and domain 2's block is not read although it is well formed.
    std::string text = "2\n" + Row(1, 1, 10) + "\n" + "2, 2, 7.0, oops, 9.0,\n" + "1\n" + Row(3, 3, 30) + "\n";
    std::vector<CalculatorGroup> g = Parse(text, 3);
    ASSERT_EQ(g[1].calcs.size(), 2u);
    EXPECT_DOUBLE_EQ(g[1].calcs[0].coef[0], 10.0);
    EXPECT_EQ(g[1].calcs[1].cpuFreqIdx, 2);
    EXPECT_DOUBLE_EQ(g[1].calcs[1].coef[0], 7.0);
    EXPECT_DOUBLE_EQ(g[1].calcs[1].coef[1], 0.0);
    EXPECT_EQ(g[2].numOfCalcs, 0);  // never reached
    EXPECT_TRUE(g[2].calcs.empty());
    // Nothing is logged for this stop, in contrast to the end of input, so the zeros and empty
    // groups are its only trace.
    EXPECT_TRUE(log.Messages().empty());

    // A missing comma is a non-number too.
    g = Parse("1\n1 1\n", 2);
    // The second 1 stands where a comma is due: the CPU index is already stored, the DDR index
    // stays 0.
    EXPECT_EQ(g[1].calcs.size(), 1u);
    EXPECT_EQ(g[1].calcs[0].cpuFreqIdx, 1);
    EXPECT_EQ(g[1].calcs[0].ddrFreqIdx, 0);
}

TEST_F(FormulaTest, CountsOutsideTheSaneRangeEndTheFile)
{
    // 4097 is one past the largest accepted count. Two billion still fits a 32-bit int, so it is
    // the range check that turns it down, before a list of that size is made.
    struct Case {
        const char* count;
        const char* message;
    } cases[] = {
        {"-1", "Parse fomula failed!!! domain 2 row count -1"},
        {"4097", "Parse fomula failed!!! domain 2 row count 4097"},
        {"2000000000", "Parse fomula failed!!! domain 2 row count 2000000000"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The bad count sits between two good blocks. Domain 1 is kept, but domain 3 gets nothing,
        // since only a valid count tells where the next block begins.
        const std::string text = "1\n" + Row(1, 1, 1) + "\n" + c.count + "\n" + Row(2, 2, 2) + "\n1\n" + Row(3, 3, 3);
        std::vector<CalculatorGroup> g = Parse(text, 4);
        EXPECT_EQ(g[1].calcs.size(), 1u);
        EXPECT_EQ(g[2].numOfCalcs, 0) << c.count;
        EXPECT_TRUE(g[2].calcs.empty());
        EXPECT_EQ(g[3].numOfCalcs, 0);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
    }
    // The largest accepted count still reads.
    LogCapture log;
    std::vector<CalculatorGroup> g = Parse("4096\n" + Row(1, 1, 1), 2);
    EXPECT_EQ(g[1].calcs.size(), 4096u);
}

TEST_F(FormulaTest, MissingFileOrOneDomainReadsNothing)
{
    LogCapture log;
    SetDomains(3);
    std::vector<CalculatorGroup> g(3);
    g[1].numOfCalcs = 5;  // left as it was
    mParser.ParseFomula("/odm/etc/xml/none.txt", g);
    // An empty path is what GetRuntimeFomulaPath returns once the default file is gone, so it has
    // to behave like a missing file.
    mParser.ParseFomula("", g);
    EXPECT_EQ(g[1].numOfCalcs, 5);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Open fomula file failed!!", "Open fomula file failed!!"}));

    log.Clear();
    // Blocks begin at domain 1, so a single domain has none to read. The valid rows in both files
    // are ignored without any message.
    SetDomains(1);
    Write(kRuntimePath, "1\n" + Row(1, 1, 1));
    Write(kPowerPath, "1\n" + Row(1, 1, 1));
    mParser.ParseFomulaConfig();
    ASSERT_EQ(Platform::mRuntimeCalc.size(), 1u);
    ASSERT_EQ(Platform::mPowerCalc.size(), 1u);
    EXPECT_EQ(Platform::mRuntimeCalc[0].numOfCalcs, 0);
    EXPECT_EQ(Platform::mPowerCalc[0].numOfCalcs, 0);
    EXPECT_EQ(Platform::mMaxProfileCombinations, 0);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(FormulaTest, ConfigFillsBothListsAndTheCombinationCountOnlyGrows)
{
    LogCapture log;
    SetDomains(3);
    // Rows end in a comma, so they can be joined without a blank: "...,16.000000,1, 0, 2.000000,"
    // still splits correctly.
    Write(kRuntimePath, "2\n" + Row(0, 0, 1) + Row(1, 0, 2) + "\n3\n" + Row(0, 0, 3) + Row(1, 0, 4) + Row(2, 0, 5));
    Write(kPowerPath, "1\n" + Row(0, 0, 9) + "\n4\n" + Row(0, 0, 9) + Row(0, 0, 9) + Row(0, 0, 9) + Row(0, 0, 9));
    mParser.ParseFomulaConfig();
    ASSERT_EQ(Platform::mRuntimeCalc.size(), 3u);
    ASSERT_EQ(Platform::mPowerCalc.size(), 3u);
    EXPECT_EQ(Platform::mRuntimeCalc[2].numOfCalcs, 3);
    EXPECT_EQ(Platform::mPowerCalc[2].numOfCalcs, 4);
    EXPECT_DOUBLE_EQ(Platform::mPowerCalc[1].calcs[0].coef[0], 9.0);
    EXPECT_EQ(Platform::mMaxProfileCombinations, 3);  // runtime groups only

    // The largest runtime group now has one row, yet the combination count keeps the 3 of the
    // first load.
    Write(kRuntimePath, "1\n" + Row(0, 0, 1) + "\n1\n" + Row(0, 0, 1));
    mParser.ParseFomulaConfig();
    EXPECT_EQ(Platform::mRuntimeCalc[2].numOfCalcs, 1);
    EXPECT_EQ(Platform::mMaxProfileCombinations, 3);

    // Without a runtime file the groups exist and are empty.
    mRoot.Remove(kRuntimePath);
    // Loading rebuilds the groups, so the rows of the previous load do not survive a file that
    // cannot be opened.
    mParser.ParseFomulaConfig();
    ASSERT_EQ(Platform::mRuntimeCalc.size(), 3u);
    for (const CalculatorGroup& group : Platform::mRuntimeCalc) {
        EXPECT_EQ(group.numOfCalcs, 0);
        EXPECT_TRUE(group.calcs.empty());
    }
}

TEST_F(FormulaTest, FileChoiceFollowsTheChipProbes)
{
    // Empty files are enough, as the default runtime path depends on the file being there and not
    // on its content.
    Write(kRuntimePath, "");
    Write(kPowerPath, "");
    // The order shows the precedence: DDR type 1 wins over chip type 2, which wins over level 1.
    // The /vendor paths are returned although no such files exist under this root.
    struct Case {
        int32_t ddr, chip, level;
        const char* runtime;
        const char* power;
    } cases[] = {
        {1, 2, 1, "/vendor/etc/runtime_fomula_ddr5.txt", "/vendor/etc/power_fomula_ddr5.txt"},
        {0, 2, 1, "/vendor/etc/runtime_fomula_cs2.txt", "/vendor/etc/power_fomula_cs2.txt"},
        {0, 0, 1, "/vendor/etc/runtime_fomula_low.txt", "/vendor/etc/power_fomula_low.txt"},
        {0, 1, 0, kRuntimePath, kPowerPath},
    };
    for (const Case& c : cases) {
        Platform::mDdrType = c.ddr;
        Platform::mChipType = c.chip;
        Platform::mChipLevel = c.level;
        EXPECT_EQ(mParser.GetRuntimeFomulaPath(), c.runtime);
        EXPECT_EQ(mParser.GetPoweFomulaPath(), c.power);
    }
    Platform::mChipType = 1;
    Platform::mChipLevel = 0;
    // The probes equal those of the last case, so only the missing file turns the answer into an
    // empty path.
    mRoot.Remove(kRuntimePath);
    EXPECT_EQ(mParser.GetRuntimeFomulaPath(), "");
}

TEST_F(FormulaTest, ReportListsRuntimeThenPowerPerDomain)
{
    SetDomains(2);
    Platform::mRuntimeCalc.resize(2);
    Platform::mPowerCalc.resize(2);
    Platform::mRuntimeCalc[0].numOfCalcs = 9;  // domain 0 is never reported
    Platform::mRuntimeCalc[1].numOfCalcs = 1;
    Platform::mRuntimeCalc[1].calcs.resize(1);
    Platform::mRuntimeCalc[1].calcs[0].cpuFreqIdx = 2;
    Platform::mRuntimeCalc[1].calcs[0].coef[0] = 0.25;
    // A count of 3 beside an empty list shows that the report prints both figures as they are and
    // takes its rows from the list.
    Platform::mPowerCalc[1].numOfCalcs = 3;
    const std::string row =
        "Result--mRuntimeCalc = 2 0 0.250000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
        "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000";
    // Held by pointer so that the debug level can be ended halfway, before the info level is set.
    std::unique_ptr<ScopedLogLevel> debug = std::make_unique<ScopedLogLevel>(3);
    LogCapture log;
    mParser.PrintFomula();
    std::vector<std::string> expected = {
        "ParseXmlResult--runtimeFomula numOfCalcs = 1 ",
        "ParseXmlResult--runtimeFomula size = 1 ",
        row,
        "ParseXmlResult--pwFomula numOfCalcs = 3 ",
        "ParseXmlResult--pwFomula size = 0 ",
    };
    EXPECT_EQ(log.Messages(), expected);
    EXPECT_EQ(log.PrioOf(row), LOG_PRIO_DEBUG);

    // At info level only the groups' sizes: the rows run to hundreds of lines.
    debug.reset();
    ScopedLogLevel info(2);
    log.Clear();
    mParser.PrintFomula();
    // Index 2 is the coefficient row, the one debug line among the five.
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(log.Messages(), expected);
}

}  // namespace
