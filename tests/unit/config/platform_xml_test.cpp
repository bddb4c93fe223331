/*
 * Exercises the loading of the device's XML configuration into the static members of Platform,
 * from single-value parsers up to a complete load. A test writes documents into a temporary device
 * root or parses a string, calls one stage of ParseXml, then checks the resulting values together
 * with the captured log lines. In a complete load the common file comes first, because its chip
 * section names the probes whose results choose the platform file, and derived members follow once
 * the lists are filled. The parsed state is static and therefore shared between tests and between
 * ParseXml objects, so the fixture resets it before and after a test. Many cases start from a
 * value that differs from the initial one, which makes "left unchanged" distinguishable from
 * "written".
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "config/tunable.h"
#include "log_capture.h"
#include "platform/properties.h"
#include "platform/root_path.h"
#include "temp_device_root.h"

namespace fs = std::filesystem;

namespace {

// Device paths as the parser sees them, not host paths. The load error message is expected to
// quote the device path too, so the temporary root stays invisible in the log.
const char kCommPath[] = "/odm/etc/xml/gamesched_comm_config.xml";
const char kPlatformPath[] = "/odm/etc/xml/gamesched_platform_config.xml";

// A device root of its own per test; the platform description is put back to
// its initial values afterwards so no other test sees what this one loaded.
class PlatformXmlTest : public ::testing::Test {
protected:
    void SetUp() override { platform_config::testing::ResetPlatform(); }

    void TearDown() override
    {
        // The property is not a file under the temporary root, so removing that root would not
        // undo it. A value left behind could change the chip level that a later test probes.
        platform::testing::SetProperty("ro.test.chip_level", "");
        platform_config::testing::ResetPlatform();
    }

    void Write(const std::string& devicePath, const std::string& text) { mRoot.Write(devicePath, text); }

    // Parses a document and hands its root to the caller's checks.
    const tinyxml2::XMLElement* Root(const std::string& xml)
    {
        // Whitespace is preserved so that text such as " true" or a name with a trailing space
        // reaches the parsers unaltered; the exact-match cases depend on that. The document owns
        // its elements, so a second call to Root invalidates pointers obtained from the first.
        mDoc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
        EXPECT_EQ(mDoc->Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        return mDoc->RootElement();
    }

    // Counts messages that begin with the prefix. A message shorter than the prefix compares
    // unequal and is not counted, and text found further inside a message does not count either.
    static size_t CountPrefix(const LogCapture& log, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& m : log.Messages()) {
            n += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }

    TempDeviceRoot mRoot{"pxml"};
    std::unique_ptr<tinyxml2::XMLDocument> mDoc;
    ParseXml mParser;
};

// Two domains, with para_size equal to the number of items so that the walk finishes without a
// complaint. The last domain has a single CPU, which is what makes mIsOneBigCoreCpuArc true after
// a full load.
const char kTwoDomainPlatform[] = R"(<p>
  <cpu_domain_list para_size="2">
    <mCpuDomains><numOfCpus>2</numOfCpus><cpuMask>0x3</cpuMask><cpuIds>0 1</cpuIds>
      <numOfFreqs>2</numOfFreqs><freqs>300000 600000</freqs></mCpuDomains>
    <mCpuDomains><numOfCpus>1</numOfCpus><cpuMask>0x4</cpuMask><cpuIds>2</cpuIds>
      <numOfFreqs>1</numOfFreqs><freqs>900000</freqs></mCpuDomains>
  </cpu_domain_list>
</p>)";

// Error code 3 is tinyxml2's file-not-found, and the path in the message is empty when no common
// file exists. The failure does not end the load: with no probe results the chip type keeps its
// initial 1, and the platform file is still found under /vendor although the /odm copy is absent.
TEST_F(PlatformXmlTest, NoCommonFileLogsOnlyTheLoadErrorAndStillFindsThePlatformFile)
{
    // The keys and lists that are absent here are reported at info level, so without this limit
    // they would join the one expected message.
    ScopedLogLevel level(1);  // errors and warnings only
    Write("/vendor/etc/xml/gamesched_platform_config.xml", kTwoDomainPlatform);
    LogCapture log;
    ParseXml().LoadXml();
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"LoadFile error, path:, error code:3"});
    EXPECT_EQ(Platform::mChipType, 1);
    ASSERT_EQ(Platform::mCpuDomains.size(), 2u);
    EXPECT_TRUE(Platform::mIsOneBigCoreCpuArc);
    EXPECT_EQ(Platform::mGpuMaxFreq, 0);
}

// A missing section is reported once per key it should have held, and the message names the
// section, not the key. The counts add up to the whole table: 11 + 10 + 24 + 7 + 2 = 54. Adding a
// key to the common table changes its section's count and both totals.
TEST_F(PlatformXmlTest, EmptyRootReportsEveryKeyOfEveryMissingSection)
{
    Write(kCommPath, "<root/>");
    LogCapture log;
    mParser.ParseGameSchedCommPara();
    EXPECT_EQ(CountPrefix(log, "nade "), 54u);
    EXPECT_EQ(log.Count("nade featureCfg is not find!"), 11u);
    EXPECT_EQ(log.Count("nade globalCfg is not find!"), 10u);
    EXPECT_EQ(log.Count("nade stringCfg is not find!"), 24u);
    EXPECT_EQ(log.Count("nade chipCfg is not find!"), 7u);
    EXPECT_EQ(log.Count("nade listCfg is not find!"), 2u);
    EXPECT_EQ(log.Lines().size(), 54u);
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_INFO);
}

// Our section is optional: the defaults of our tunables come from it when it
// is there, and a file without it, or without one of its keys, logs nothing.
TEST_F(PlatformXmlTest, OwnSectionSetsOurDefaultsAndIsQuietWhenAbsent)
{
    // The five standard sections are present but empty, so both halves of the test log the same
    // missing keys and the line counts can be compared directly.
    Write(kCommPath,
          "<root><featureCfg/><globalCfg/><stringCfg/><chipCfg/><listCfg/>"
          "<ownCfg><mUclampCapPct>100</mUclampCapPct><mDdrCeilingEnable>1</mDdrCeilingEnable>"
          "<mCapUtilFloorPct>105</mCapUtilFloorPct></ownCfg></root>");
    LogCapture withSection;
    mParser.ParseGameSchedCommPara();
    EXPECT_EQ(Platform::mOwnUclampCapPct, 100);
    EXPECT_EQ(Platform::mOwnDdrCeilingEnable, 1);
    // These two keys are not in the section, so they show the initial values 30 and 0 next to the
    // ones that were read. mOwnCapLateBoostPct below is absent in the same way.
    EXPECT_EQ(Platform::mOwnDdrCeilingDownFrames, 30);
    EXPECT_EQ(Platform::mOwnDdrCeilingMinIdx, 0);
    EXPECT_EQ(Platform::mOwnCapUtilFloorPct, 105);
    EXPECT_EQ(Platform::mOwnCapLateBoostPct, 0);
    // Taken before the second parse, so the number covers the first document only.
    const size_t lines = withSection.Lines().size();

    // Keys that are absent do not overwrite anything, so without this reset the 100, 1 and 105
    // from the first document could still be in place and the checks for initial values would mean
    // nothing.
    platform_config::testing::ResetPlatform();
    Write(kCommPath, "<root><featureCfg/><globalCfg/><stringCfg/><chipCfg/><listCfg/></root>");
    LogCapture without;
    mParser.ParseGameSchedCommPara();
    EXPECT_EQ(Platform::mOwnUclampCapPct, 80);
    EXPECT_EQ(Platform::mOwnDdrCeilingEnable, 0);
    EXPECT_EQ(Platform::mOwnCapUtilFloorPct, 0);
    EXPECT_EQ(without.Lines().size(), lines);
    for (const std::string& m : without.Messages()) {
        EXPECT_EQ(m.find("mDdrCeiling"), std::string::npos) << m;
        EXPECT_EQ(m.find("ownCfg"), std::string::npos) << m;
    }
}

// Entries are handled in document order and a refused one does not stop the rest. E_IDX_MARGIN_MIN
// appears twice: "ten" is refused as not a number, and the later 1000 is kept. Ranges belong to
// the individual tunable, so 0 is accepted for E_IDX_FPS_MIN_LOSS but refused for
// E_IDX_FPS_MAX_LOSS, whose range is [1, 120].
TEST_F(PlatformXmlTest, TunableDefaultsKeepWhatNamesATunableInItsRangeAndSayWhatTheyRefuse)
{
    Write(kCommPath,
          "<root><featureCfg/><globalCfg/><stringCfg/><chipCfg/><listCfg/><ownCfg><tunableDefaults>"
          "<E_IDX_FPS_MIN_LOSS>0</E_IDX_FPS_MIN_LOSS>"
          "<E_IDX_NO_SUCH_THING>1</E_IDX_NO_SUCH_THING>"
          "<E_IDX_MARGIN_MIN>ten</E_IDX_MARGIN_MIN>"
          "<E_IDX_FPS_MAX_LOSS>0</E_IDX_FPS_MAX_LOSS>"
          "<E_IDX_MARGIN_MIN>1000</E_IDX_MARGIN_MIN>"
          "<E_IDX_OWN_DDR_CEILING_ENABLE>1</E_IDX_OWN_DDR_CEILING_ENABLE>"
          "</tunableDefaults></ownCfg></root>");
    LogCapture log;
    mParser.ParseGameSchedCommPara();
    // Pairs of tunable index and value. The comparison is on a vector, so the order of the entries
    // in the document matters as well as their content.
    const std::vector<std::pair<int, int64_t>> kept = {
        {E_IDX_FPS_MIN_LOSS, 0}, {E_IDX_MARGIN_MIN, 1000}, {E_IDX_OWN_DDR_CEILING_ENABLE, 1}};
    EXPECT_EQ(Platform::mOwnTunableDefaults, kept);
    const std::vector<std::string> refused = {"tunableDefaults: no tunable E_IDX_NO_SUCH_THING",
                                              "tunableDefaults: E_IDX_MARGIN_MIN is not a number",
                                              "tunableDefaults: E_IDX_FPS_MAX_LOSS 0 is outside [1, 120]"};
    // The empty standard sections log their missing keys into the same capture, so only lines
    // starting with "tunableDefaults" are compared.
    std::vector<std::string> errors;
    for (const auto& l : log.Lines()) {
        if (l.msg.rfind("tunableDefaults", 0) == 0) {
            errors.push_back(l.msg);
        }
    }
    EXPECT_EQ(errors, refused);

    platform_config::testing::ResetPlatform();
    EXPECT_TRUE(Platform::mOwnTunableDefaults.empty());
}

// With the sections present, the message changes from naming the section to naming the key.
// Comparing the whole message list fixes the number, spelling and order of the keys, and also
// rules out additional lines.
TEST_F(PlatformXmlTest, EmptySectionsReportEveryKeyInTableOrder)
{
    // Grouped by section in table order: 11 feature switches, 10 global numbers, 24 strings, 7
    // chip keys and 2 lists. Spellings such as mDefultMaxBindcoreNum are the keys looked up in the
    // XML and must match the table exactly.
    const std::vector<std::string> keys = {
        "mGpuAIEnable", "mSupportHotplug", "mSupportGpuHotplug", "mSupportOnlineLearning", "mUseYieldThreadDetect",
        "mSupportRealTime", "mSuppCpuBoundDetect", "mUseRtg", "mSupportAbnFrameDetect", "mSupportVipThread",
        "mFavorLittleEnable",
        "mDefaultCpuDomain", "mGpuTargetLoad", "mGpuRunLoadRate", "mGpuFullLoad", "mGpuWindowSize",
        "mClusterPowerThres", "mClusterProfileThres", "mSgdProfileThres", "mDefultMaxBindcoreNum",
        "mBoostGpuFreqMargin",
        "mDdrUpthreshMinPath", "mDdrUpthreshMaxPath", "mDdrMaxFreqPath", "mDdrMinFreqPath", "mDdrLatencyMinPath",
        "mDdrLatencyMaxPath", "mDdrGetBandwidthPath", "mDdrGetCpuFluxPath", "mDdrGetGpuFluxPath", "mCpuCtlUclampMin",
        "mCpuCtlUclampMax", "mCpuCtlTasks", "mCpuSetCgroupProcs", "mCpuCtlCgroupProcs", "mCpuResetCgroupProcs",
        "mCpuSetTasks", "mCpuSetCpus", "mGpuCurFreqPath", "mGpuUserFreqPath", "mBoostLimitPath", "mDdrCurFreqPath",
        "mPerfCtlPath", "mGpuDevPath", "mUclampFreqPerfCode",
        "mChipTypePath", "mChipLevelPath", "mDdrTypePath", "mEnumEsStr", "mEnumCs2Str", "mEnumLevelLowStr",
        "mDdr4MaxFreq",
        "mGpuFreqs", "mGpuTopFreqs",
    };
    // Ties this list, the enum count and the table size together, so a key added in only one of
    // the places fails here before the longer message comparison.
    ASSERT_EQ(keys.size(), static_cast<size_t>(ParseXml::COMM_PARA_NUM));
    ASSERT_EQ(mParser.CommParaTable().size(), keys.size());
    ASSERT_EQ(mParser.PlatformListTable().size(), static_cast<size_t>(ParseXml::PLATFORM_LIST_NUM));
    Write(kCommPath, "<r><featureCfg/><globalCfg/><stringCfg/><chipCfg/><listCfg/></r>");
    LogCapture log;
    mParser.ParseGameSchedCommPara();
    std::vector<std::string> expected;
    for (const std::string& k : keys) {
        expected.push_back("para " + k + " is not find!");
    }
    EXPECT_EQ(log.Messages(), expected);
}

// A document that cannot be used costs one error line and changes nothing. The malformed case
// contains mGpuAIEnable set to true before the mismatched end tag, and the value must still be
// false afterwards, so a partly parsed document is never applied. A document holding only a
// declaration and a comment parses well but has no root element, hence its own message.
TEST_F(PlatformXmlTest, UnreadableDocumentsLeaveTheInitialValues)
{
    struct Case {
        // A null message stands for a load error, where only the start of the line is compared
        // because the tinyxml2 error code differs with the kind of failure.
        const char* text;
        const char* message;
    } cases[] = {
        {"<root><featureCfg><mGpuAIEnable>true</mGpuAIEnable></root>", nullptr},  // malformed
        {"", nullptr},                                                           // empty
        {"<?xml version=\"1.0\"?><!-- no element -->", "Failed to read root node!"},
    };
    for (const Case& c : cases) {
        Write(kCommPath, c.text);
        platform_config::testing::ResetPlatform();
        LogCapture log;
        ParseXml().ParseGameSchedCommPara();
        ASSERT_EQ(log.Lines().size(), 1u) << c.text;
        EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_ERROR);
        if (c.message != nullptr) {
            EXPECT_EQ(log.Lines()[0].msg, c.message);
        } else {
            EXPECT_EQ(log.Lines()[0].msg.rfind("LoadFile error, path:/odm/etc/xml/gamesched_comm_config.xml, error code:", 0), 0u)
                << log.Lines()[0].msg;
        }
        EXPECT_FALSE(Platform::mGpuAIEnable);
        EXPECT_EQ(Platform::mGpuTargetLoad, 90);
    }
}

// Two XML keys are stored under other names: mUseYieldThreadDetect fills
// mSupportYieldThreadDetect, and mSuppCpuBoundDetect fills mSupportCpuBoundDetect. The chip
// section goes to statics of ParseXml instead of Platform, since those values feed the later
// probes.
TEST_F(PlatformXmlTest, CommonFileFillsEveryGroupAndRedirectsTheRenamedKeys)
{
    Write(kCommPath, R"(<GameSched>
  <featureCfg>
    <mGpuAIEnable>true</mGpuAIEnable><mSupportHotplug>1</mSupportHotplug>
    <mUseYieldThreadDetect>true</mUseYieldThreadDetect><mSuppCpuBoundDetect>1</mSuppCpuBoundDetect>
    <mSupportVipThread>1</mSupportVipThread>
  </featureCfg>
  <globalCfg><mDefaultCpuDomain>1</mDefaultCpuDomain><mGpuTargetLoad>85</mGpuTargetLoad>
    <mDefultMaxBindcoreNum>3</mDefultMaxBindcoreNum></globalCfg>
  <stringCfg><mPerfCtlPath>/dev/qx_perf_ctrl</mPerfCtlPath>
    <mUclampFreqPerfCode>0x40CE0000,1</mUclampFreqPerfCode></stringCfg>
  <chipCfg><mEnumEsStr>ES</mEnumEsStr><mDdr4MaxFreq>2133</mDdr4MaxFreq></chipCfg>
  <listCfg><mGpuFreqs>150 265 848</mGpuFreqs></listCfg>
</GameSched>)");
    LogCapture log;
    mParser.ParseGameSchedCommPara();
    // Has to follow the parse, because it derives mGpuMaxFreq from mGpuFreqs; here the list 150
    // 265 848 gives 848.
    mParser.ProcessOtherPara();
    EXPECT_EQ(log.Count("para mGpuRunLoadRate is not find!"), 1u);
    EXPECT_EQ(log.Count("para mGpuTopFreqs is not find!"), 1u);
    EXPECT_TRUE(Platform::mGpuAIEnable);
    EXPECT_TRUE(Platform::mSupportHotplug);
    EXPECT_TRUE(Platform::mSupportYieldThreadDetect);
    EXPECT_EQ(Platform::mSupportCpuBoundDetect, 1);
    EXPECT_EQ(Platform::mSupportVipThread, 1);
    EXPECT_EQ(Platform::mDefaultCpuDomain, 1);
    EXPECT_EQ(Platform::mGpuTargetLoad, 85);
    EXPECT_EQ(Platform::mDefultMaxBindcoreNum, 3);
    EXPECT_EQ(Platform::mGpuRunLoadRate, 96);  // absent: initial value
    EXPECT_EQ(Platform::mPerfCtlPath, "/dev/qx_perf_ctrl");
    EXPECT_EQ(Platform::mUclampFreqPerfCode, "0x40CE0000,1");
    EXPECT_EQ(ParseXml::mEnumEsStr, "ES");
    EXPECT_EQ(ParseXml::mDdr4MaxFreq, 2133);
    EXPECT_EQ(Platform::mGpuFreqs, (std::vector<int32_t>{150, 265, 848}));
    EXPECT_EQ(Platform::mGpuMaxFreq, 848);
}

// Covers three situations for a key: usable text, an element without text, and no element at all.
// The last two leave the caller's variable alone and log different messages, so a caller can
// preset a default and pass its address.
TEST_F(PlatformXmlTest, ScalarParsersReadOrReportEachKindOfText)
{
    const tinyxml2::XMLElement* root = Root(R"(<s>
<b1>true</b1><b2>0</b2><b3>yes</b3><b4/><b5> true</b5>
<i1>42</i1><i2>12abc</i2><i3>abc</i3><i4/><i5>-7</i5><i6>99999999999</i6>
<h1>0x1f</h1><h2>ff</h2><h3>zz</h3><h4>0x1ffffffff</h4>
<s1>/dev/x</s1><s2/>
<v1>1 2 x 3</v1><v2/><v3>
  10
  20
</v3>
</s>)");
    LogCapture log;

    // Only the whole text counts. "yes" starts from true to show it is not taken as false, and "
    // true" starts from false to show that the leading space prevents a match.
    struct BoolCase {
        const char* key;
        bool before;
        bool after;
        const char* message;
    } bools[] = {
        {"b1", false, true, nullptr},
        {"b2", true, false, nullptr},
        {"b3", true, true, "b3 value is null!"},
        {"b4", true, true, "b4 value is null!"},
        {"b5", false, false, "b5 value is null!"},
        {"missing", true, true, "para missing is not find!"},
    };
    for (const BoolCase& c : bools) {
        log.Clear();
        bool v = c.before;
        mParser.ParseBoolPara(root, c.key, &v);
        EXPECT_EQ(v, c.after) << c.key;
        EXPECT_EQ(log.Messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
            << c.key;
    }

    // Reading follows the leading number: "12abc" gives 12, and "abc" gives 0 without a message,
    // overwriting the preset 5. 99999999999 does not fit in 32 bits and is limited to INT32_MAX
    // instead of wrapping.
    struct IntCase {
        const char* key;
        int32_t after;
        const char* message;
    } ints[] = {
        {"i1", 42, nullptr},         {"i2", 12, nullptr},         {"i3", 0, nullptr},
        {"i4", 5, "i4 value is null!"}, {"i5", -7, nullptr},      {"i6", INT32_MAX, nullptr},
        {"nope", 5, "para nope is not find!"},
    };
    for (const IntCase& c : ints) {
        log.Clear();
        int32_t v = 5;
        mParser.ParseIntPara(root, c.key, &v);
        EXPECT_EQ(v, c.after) << c.key;
        EXPECT_EQ(log.Messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
            << c.key;
    }

    // The 0x prefix is optional, so "ff" gives 0xff. Text without hex digits gives 0, and
    // 0x1ffffffff, which needs 33 bits, is limited to UINT32_MAX.
    struct HexCase {
        const char* key;
        uint32_t after;
    } hexes[] = {{"h1", 0x1f}, {"h2", 0xff}, {"h3", 0}, {"h4", UINT32_MAX}};
    for (const HexCase& c : hexes) {
        uint32_t v = 5;
        mParser.ParseHexUintPara(root, c.key, &v);
        EXPECT_EQ(v, c.after) << c.key;
    }

    log.Clear();
    std::string s = "keep";
    mParser.ParseStringPara(root, "s2", &s);
    EXPECT_EQ(s, "keep");
    mParser.ParseStringPara(root, "s1", &s);
    EXPECT_EQ(s, "/dev/x");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"s2 value is null!"});

    log.Clear();
    // Starts with one element to show that the parser adds to the list and does not clear it. A
    // caller that wants a fresh list has to empty it first, as is done before "v3".
    std::vector<int32_t> list{7};
    mParser.ParseVecIntPara(root, "v1", &list);
    EXPECT_EQ(list, (std::vector<int32_t>{7, 1, 2}));  // appends, stops at "x"
    list.clear();
    // Line breaks and indentation separate numbers just as a single space does.
    mParser.ParseVecIntPara(root, "v3", &list);
    EXPECT_EQ(list, (std::vector<int32_t>{10, 20}));
    // Neither an empty nor a missing element disturbs the list. The message for empty text names
    // the function and not the key, unlike those of the scalar parsers.
    mParser.ParseVecIntPara(root, "v2", &list);
    mParser.ParseVecIntPara(root, "v9", &list);
    EXPECT_EQ(list, (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"ParseVecInt value is null!", "para v9 is not find!"}));
}

// The last whitespace-separated token of the file is searched for the two markers. For "QX8475
// ES1" that token is "ES1", which contains "ES" and gives 0; "QX8475 CS2" gives 2; "QX8475 CS1"
// contains neither and gives 1. The second marker is decided last, so "ESCS2" ends as 2.
TEST_F(PlatformXmlTest, ChipTypeFollowsTheTwoMarkers)
{
    struct Case {
        const char* es;
        const char* cs2;
        const char* file;  // nullptr: no file
        int32_t type;
    } cases[] = {
        {"", "", "anything", 2},            // empty markers match every token
        {"ES", "CS2", "QX8475 CS1", 1},
        {"ES", "CS2", "QX8475 ES1", 0},
        {"ES", "CS2", "QX8475 CS2", 2},
        {"ES", "CS2", "ESCS2", 2},          // both: the second wins
        {"ES", "CS2", "CS2 ES1\n", 0},      // only the last token counts
        {"ES", "", "x", 2},
        {"ES", "CS2", "", 1},               // no token
        {"", "CS2", "", 0},
        {"", "", nullptr, 1},               // unreadable: unchanged
    };
    for (const Case& c : cases) {
        Platform::mChipType = 1;
        // Clears the file of the previous case; otherwise the case without a file would read the
        // old content.
        mRoot.Remove("/sys/chip");
        if (c.file != nullptr) {
            Write("/sys/chip", c.file);
        }
        ParseXml::mChipTypePath = "/sys/chip";
        ParseXml::mEnumEsStr = c.es;
        ParseXml::mEnumCs2Str = c.cs2;
        mParser.GetChipType();
        EXPECT_EQ(Platform::mChipType, c.type) << c.es << "|" << c.cs2 << "|" << (c.file ? c.file : "none");
    }
}

// The DDR probe reads numbers until the text stops being numeric and compares the last one read
// with mDdr4MaxFreq. "2133\n3200\n" ends at 3200, above 2133, so the type is 1; "3200 2133" ends
// at 2133, which is not above the limit, so it stays 0. In "4000 x 1000" reading stops at "x",
// leaving 4000 and type 1.
TEST_F(PlatformXmlTest, DdrTypeAndChipLevelProbes)
{
    struct DdrCase {
        const char* file;
        int32_t type;
    } ddrs[] = {{"2133\n3200\n", 1}, {"3200 2133", 0}, {"2133", 0}, {"4000 x 1000", 1}, {"", 0}};
    ParseXml::mDdr4MaxFreq = 2133;
    ParseXml::mDdrTypePath = "/sys/ddr_type";
    for (const DdrCase& c : ddrs) {
        Platform::mDdrType = 0;
        Write("/sys/ddr_type", c.file);
        mParser.GetDdrType();
        EXPECT_EQ(Platform::mDdrType, c.type) << c.file;
    }

    // The level becomes 1 when the property value contains the marker, so "chip_low_bin" matches
    // "low". An unset property leaves the level at 0 whatever the marker is.
    struct LevelCase {
        const char* marker;
        const char* value;  // empty: property unset
        int32_t level;
    } levels[] = {{"low", "", 0}, {"low", "chip_low_bin", 1}, {"low", "high", 0}, {"", "x", 1}, {"", "", 0}};
    // Despite its name this holds a property name, not a file path, which is why the cases set a
    // property and write no file.
    ParseXml::mChipLevelPath = "ro.test.chip_level";
    for (const LevelCase& c : levels) {
        Platform::mChipLevel = 0;
        ParseXml::mEnumLevelLowStr = c.marker;
        platform::testing::SetProperty("ro.test.chip_level", c.value);
        mParser.GetChipLevel();
        EXPECT_EQ(Platform::mChipLevel, c.level) << c.marker << "|" << c.value;
    }
}

// The probes are consulted in the order DDR type, chip type, chip level, and the first hit
// decides. The first case meets all three conditions and still gets the ddr5 path. The three
// special files are not written here, so their paths are chosen from the probe results alone,
// without a check that the file exists.
TEST_F(PlatformXmlTest, PlatformFileChoiceFirstMatchWins)
{
    // Needed for the last case only: the general platform file is also looked for under /vendor,
    // so the /odm copy has to exist for its path to be returned.
    Write(kPlatformPath, "<p/>");
    struct Case {
        int32_t ddr, chip, level;
        const char* path;
    } cases[] = {
        {1, 2, 1, "/vendor/etc/gamesched_platform_ddr5_config.xml"},
        {0, 2, 1, "/vendor/etc/gamesched_platform_cs2_config.xml"},
        {0, 0, 1, "/vendor/etc/gamesched_platform_low_config.xml"},
        {0, 1, 0, kPlatformPath},
    };
    for (const Case& c : cases) {
        Platform::mDdrType = c.ddr;
        Platform::mChipType = c.chip;
        Platform::mChipLevel = c.level;
        EXPECT_EQ(mParser.GetPlatformParaXmlPath(), c.path);
    }
}

// Runs the whole chain: the common file names the probe files, the probes give chip type 2 and DDR
// type 1, and DDR wins. The cs2 file holds no domains, so finding two of them shows that the ddr5
// file was the one read.
TEST_F(PlatformXmlTest, DdrProbeSelectsTheDdr5FilesEvenOnACs2Chip)
{
    Write(kCommPath, R"(<c><chipCfg><mChipTypePath>/sys/chip</mChipTypePath><mDdrTypePath>/sys/ddr</mDdrTypePath>
  <mEnumEsStr>ES</mEnumEsStr><mEnumCs2Str>CS2</mEnumCs2Str><mDdr4MaxFreq>2133</mDdr4MaxFreq></chipCfg></c>)");
    Write("/sys/chip", "CS2");
    Write("/sys/ddr", "2133\n3200\n");
    Write("/vendor/etc/gamesched_platform_ddr5_config.xml", kTwoDomainPlatform);
    Write("/vendor/etc/gamesched_platform_cs2_config.xml", "<p/>");
    Write("/vendor/etc/runtime_fomula_ddr5.txt", "1\n0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,\n");
    LogCapture log;
    ParseXml().LoadXml();
    EXPECT_EQ(log.Count("LoadFile error, path:/vendor/etc/gamesched_platform_ddr5_config.xml, error code:3"), 0u);
    EXPECT_EQ(Platform::mChipType, 2);
    EXPECT_EQ(Platform::mDdrType, 1);
    EXPECT_EQ(Platform::mCpuDomains.size(), 2u);
    // The row in the formula file has 18 numbers. Its last one, 16, lands in coef[15], so two
    // numbers precede the sixteen coefficients.
    ASSERT_EQ(Platform::mRuntimeCalc.size(), 2u);
    EXPECT_EQ(Platform::mRuntimeCalc[1].numOfCalcs, 1);
    EXPECT_DOUBLE_EQ(Platform::mRuntimeCalc[1].calcs[0].coef[15], 16.0);
    EXPECT_EQ(Platform::mMaxProfileCombinations, 1);
    // mParser did not do the loading, but the probe results are static, so it picks the same ddr5
    // variants.
    EXPECT_EQ(mParser.GetRuntimeFomulaPath(), "/vendor/etc/runtime_fomula_ddr5.txt");
    EXPECT_EQ(mParser.GetPoweFomulaPath(), "/vendor/etc/power_fomula_ddr5.txt");
}

// para_size is an upper limit, not a promise. The CPU list announces 3 items and has 2: both are
// kept and the third lookup logs one message and ends the walk. The enormous PMU count ends the
// same way, with one message instead of one per absent item. A list without para_size is skipped
// with its own message, while counts of 0 and -4 are skipped without a nodeName message.
TEST_F(PlatformXmlTest, ListWalkStopsAtTheLastItemPresent)
{
    Write(kPlatformPath, R"(<p>
  <cpu_domain_list para_size="3">
    <mCpuDomains><numOfCpus>1</numOfCpus><cpuIds>0</cpuIds></mCpuDomains>
    <mCpuDomains><numOfCpus>1</numOfCpus><cpuIds>1</cpuIds></mCpuDomains>
  </cpu_domain_list>
  <pmu_event_list para_size="99999999999">
    <mPmuEvents><rawId>0x1</rawId><name>inst</name><normalizeCoef>1000</normalizeCoef>
      <predictorCreateFunc>nullptr</predictorCreateFunc></mPmuEvents>
    <other><rawId>0x3</rawId><name>miss</name><normalizeCoef>100</normalizeCoef>
      <predictorCreateFunc>nullptr</predictorCreateFunc></other>
  </pmu_event_list>
  <counter_events_list><mCounterEvents><rawId>6</rawId></mCounterEvents></counter_events_list>
  <ddr_info_list para_size="0"><mDdrInfo><ddrFreq>1</ddrFreq></mDdrInfo></ddr_info_list>
  <low_limit_freqs_list para_size="-4"><mLowLimitFreqs><gpuFreq>1</gpuFreq></mLowLimitFreqs></low_limit_freqs_list>
  <boost_combs_list para_size="1"><wrong>1 2 3</wrong></boost_combs_list>
</p>)");
    LogCapture log;
    mParser.ParseGameSchedPlatformPara();
    ASSERT_EQ(Platform::mCpuDomains.size(), 2u);
    EXPECT_EQ(Platform::mCpuDomains[1].cpuIds, std::vector<int32_t>{1});
    ASSERT_EQ(Platform::mPmuEvents.size(), 2u);  // the second item's name does not matter
    EXPECT_EQ(Platform::mPmuEvents[1].rawId, 3u);
    EXPECT_EQ(Platform::mPmuEvents[1].normalizeCoef, 100);
    EXPECT_TRUE(Platform::mCounterEvents.empty());
    EXPECT_TRUE(Platform::mDdrInfo.ddrFreq.empty());
    EXPECT_TRUE(Platform::mLowLimitFreqs.gpuFreq.empty());
    // The first item is looked up by name, so a wrongly named one yields nothing. Later items are
    // taken as siblings, which is why the PMU element called "other" was accepted.
    EXPECT_TRUE(Platform::mBoostCombs.empty());
    EXPECT_EQ(log.Count("Failed to read nodeName mCpuDomains!"), 1u);
    EXPECT_EQ(log.Count("Failed to read nodeName mPmuEvents!"), 1u);
    EXPECT_EQ(log.Count("Failed to read struct counter_events_list size!"), 1u);
    EXPECT_EQ(log.Count("Failed to read nodeName boost_combs!"), 1u);
    EXPECT_EQ(log.Count("struct thermal_combs_list is not find!"), 1u);
    // The three are mCpuDomains, mPmuEvents and boost_combs.
    EXPECT_EQ(CountPrefix(log, "Failed to read nodeName "), 3u);  // none for counts below 1
}

// ParseCpuDomain appends one entry per call, even for an item without any content, so positions in
// the vector follow the items in the document.
TEST_F(PlatformXmlTest, CpuDomainItemReadsEveryFieldOrItsZeroValue)
{
    const tinyxml2::XMLElement* root = Root(R"(<l>
<mCpuDomains><numOfCpus>3</numOfCpus><cpuMask>0x70</cpuMask><cpuIds>4 5 6</cpuIds><numOfFreqs>2</numOfFreqs>
  <freqs>633600 2745600</freqs><scalingGovernor>schedutil</scalingGovernor><cpuType>armv9_cortex_a710</cpuType></mCpuDomains>
<mCpuDomains></mCpuDomains>
<mCpuDomains><numOfCpus>4</numOfCpus><cpuIds>0 1</cpuIds><numOfFreqs>9</numOfFreqs><freqs>1 2 3</freqs></mCpuDomains>
</l>)");
    std::vector<CpuDomainDescript> domains;
    const tinyxml2::XMLElement* item = root->FirstChildElement();
    mParser.ParseCpuDomain(item, &domains);
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].numOfCpus, 3);
    EXPECT_EQ(domains[0].cpuMask, 0x70u);
    EXPECT_EQ(domains[0].cpuIds, (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(domains[0].numOfFreqs, 2);
    EXPECT_EQ(domains[0].freqs, (std::vector<int32_t>{633600, 2745600}));
    EXPECT_EQ(domains[0].scalingGovernor, "schedutil");
    EXPECT_EQ(domains[0].cpuType, "armv9_cortex_a710");

    LogCapture log;
    item = item->NextSiblingElement();
    mParser.ParseCpuDomain(item, &domains);
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[1].numOfCpus, 0);
    EXPECT_EQ(domains[1].cpuMask, 0u);
    EXPECT_TRUE(domains[1].cpuIds.empty());
    EXPECT_TRUE(domains[1].freqs.empty());
    EXPECT_TRUE(domains[1].cpuType.empty());
    // One message for each of the seven fields of a domain, since the item is empty.
    EXPECT_EQ(CountPrefix(log, "para "), 7u);

    // Counts beyond their lists would send readers past the end.
    log.Clear();
    mParser.ParseCpuDomain(item->NextSiblingElement(), &domains);
    // The counts are lowered to the lengths of the lists: 4 CPUs with ids "0 1" become 2, and 9
    // frequencies with "1 2 3" become 3. Each correction logs a warning, giving the two counted
    // below.
    EXPECT_EQ(domains[2].numOfCpus, 2);
    EXPECT_EQ(domains[2].numOfFreqs, 3);
    size_t warnings = 0;
    for (const LogLine& l : log.Lines()) {
        warnings += l.prio == LOG_PRIO_WARN ? 1 : 0;
    }
    EXPECT_EQ(warnings, 2u);
}

// The text must equal a known factory name. A trailing space is enough to fail, and a failed
// lookup leaves the target pointer as it was. The word "nullptr" is itself an accepted name that
// stores a null pointer without a message.
TEST_F(PlatformXmlTest, PredictorFactoryNamesMatchExactly)
{
    const tinyxml2::XMLElement* root = Root(R"(<l>
<e><predictorCreateFunc>CreatRLPredictor</predictorCreateFunc></e>
<e><predictorCreateFunc>CreatMeanValuePredictor</predictorCreateFunc></e>
<e><predictorCreateFunc>nullptr</predictorCreateFunc></e>
<e><predictorCreateFunc>CreatRLPredictor </predictorCreateFunc></e>
<e><predictorCreateFunc>CreatSomething</predictorCreateFunc></e>
<e><predictorCreateFunc/></e>
<e/>
</l>)");
    // A marker that is only compared and must never be called. Starting from it separates "null
    // was stored" from "nothing was stored", which a null start value could not do.
    const PredictorCreateFunc sentinel = reinterpret_cast<PredictorCreateFunc>(1);
    // The cases pair up with the <e> items by position, so the two lists must keep the same order
    // and length.
    struct Case {
        PredictorCreateFunc expected;
        std::vector<std::string> messages;
    } cases[] = {
        {&CreatRLPredictor, {}},
        {&CreatMeanValuePredictor, {}},
        {nullptr, {}},
        {sentinel, {"Incorrect predicCreateFuncMap string"}},
        {sentinel, {"Incorrect predicCreateFuncMap string"}},
        {sentinel, {"predictorCreateFunc value is null!", "Incorrect predicCreateFuncMap string"}},
        {sentinel, {"para predictorCreateFunc is not find!", "Incorrect predicCreateFuncMap string"}},
    };
    const tinyxml2::XMLElement* item = root->FirstChildElement();
    for (const Case& c : cases) {
        ASSERT_NE(item, nullptr);
        LogCapture log;
        PredictorCreateFunc f = sentinel;
        mParser.ParsePredicCreateFunc(item, "predictorCreateFunc", &f);
        EXPECT_EQ(f, c.expected);
        EXPECT_EQ(log.Messages(), c.messages);
        item = item->NextSiblingElement();
    }
}

// Unlike domains and events, these items fill a single member, so the last item wins. It replaces
// the member as a whole: the second item has no ddrBwsLowThre, and the result is an empty list,
// not the 7 8 9 of the first item.
TEST_F(PlatformXmlTest, DdrAndLowLimitItemsReplaceTheirMember)
{
    Write(kPlatformPath, R"(<p>
  <ddr_info_list para_size="2">
    <mDdrInfo><ddrFreq>1 2 3</ddrFreq><ddrBws>4 5 6</ddrBws><ddrBwsLowThre>7 8 9</ddrBwsLowThre></mDdrInfo>
    <mDdrInfo><ddrFreq>10 20</ddrFreq><ddrBws>30 40</ddrBws></mDdrInfo>
  </ddr_info_list>
  <low_limit_freqs_list para_size="1">
    <mLowLimitFreqs><lpCpuFreq>307200 1017600 1459200</lpCpuFreq><pfCpuFreq>633600</pfCpuFreq>
      <gpuFreq>150 265 400</gpuFreq></mLowLimitFreqs>
  </low_limit_freqs_list>
</p>)");
    LogCapture log;
    mParser.ParseGameSchedPlatformPara();
    EXPECT_EQ(Platform::mDdrInfo.ddrFreq, (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(Platform::mDdrInfo.ddrBws, (std::vector<int32_t>{30, 40}));
    EXPECT_TRUE(Platform::mDdrInfo.ddrBwsLowThre.empty());
    EXPECT_EQ(log.Count("para ddrBwsLowThre is not find!"), 1u);
    EXPECT_EQ(Platform::mLowLimitFreqs.lpCpuFreq, (std::vector<int32_t>{307200, 1017600, 1459200}));
    EXPECT_EQ(Platform::mLowLimitFreqs.pfCpuFreq, (std::vector<int32_t>{633600}));
    EXPECT_EQ(Platform::mLowLimitFreqs.gpuFreq, (std::vector<int32_t>{150, 265, 400}));
}

// Three numbers are required and a fourth is optional; without it topDomainFreq is 0. Numbers
// after the fourth are ignored, so "2 3187200 3196000 5 6" keeps 5. A shorter item is skipped with
// a message quoting its text, and the walk goes on, so three of the six items survive.
TEST_F(PlatformXmlTest, BoostCombinationsTakeThreeOrFourNumbers)
{
    Write(kPlatformPath, R"(<p>
  <boost_combs_list para_size="6">
    <boost_combs>1 1800000 2092000</boost_combs>
    <boost_combs>1 2745600 2736000 2822400</boost_combs>
    <boost_combs>2 3187200 3196000 5 6</boost_combs>
    <boost_combs>1 1800000</boost_combs>
    <boost_combs>one two three</boost_combs>
    <boost_combs/>
  </boost_combs_list>
  <thermal_combs_list para_size="1"><boost_combs>2 1996800 2092000</boost_combs></thermal_combs_list>
</p>)");
    LogCapture log;
    mParser.ParseGameSchedPlatformPara();
    ASSERT_EQ(Platform::mBoostCombs.size(), 3u);
    const BoostComb& a = Platform::mBoostCombs[0];
    EXPECT_EQ((std::vector<int32_t>{a.domainId, a.cpuFreq, a.dramFreq, a.topDomainFreq}),
              (std::vector<int32_t>{1, 1800000, 2092000, 0}));
    EXPECT_EQ(Platform::mBoostCombs[1].topDomainFreq, 2822400);
    const BoostComb& c = Platform::mBoostCombs[2];
    EXPECT_EQ((std::vector<int32_t>{c.domainId, c.cpuFreq, c.dramFreq, c.topDomainFreq}),
              (std::vector<int32_t>{2, 3187200, 3196000, 5}));
    // The thermal list has its own outer element, but its items are also called boost_combs.
    ASSERT_EQ(Platform::mThermalCombs.size(), 1u);
    EXPECT_EQ(Platform::mThermalCombs[0].cpuFreq, 1996800);
    EXPECT_EQ(log.Count("boost combination needs 3 numbers, skipped: 1 1800000"), 1u);
    EXPECT_EQ(log.Count("boost combination needs 3 numbers, skipped: one two three"), 1u);
    EXPECT_EQ(log.Count("ParseVecInt value is null!"), 1u);
}

// A single CPU counts as the one big core in the last domain, as in 4, 3, 1, but not in the first,
// as in 1, 2. Empty lists are valid input and give false and 0.
TEST_F(PlatformXmlTest, DerivedMembers)
{
    struct Case {
        std::vector<int32_t> cpusPerDomain;
        std::vector<int32_t> gpuFreqs;
        bool oneBig;
        int32_t gpuMax;
    } cases[] = {
        {{4, 3, 1}, {150, 848}, true, 848},
        {{4, 4}, {}, false, 0},
        {{1, 2}, {500}, false, 500},
        {{}, {}, false, 0},
    };
    for (const Case& c : cases) {
        // The domains are appended, so without the reset those of the previous case would still be
        // in the list.
        platform_config::testing::ResetPlatform();
        for (int32_t n : c.cpusPerDomain) {
            CpuDomainDescript d;
            d.numOfCpus = n;
            Platform::mCpuDomains.push_back(d);
        }
        Platform::mGpuFreqs = c.gpuFreqs;
        mParser.ProcessOtherPara();
        EXPECT_EQ(Platform::mIsOneBigCoreCpuArc, c.oneBig);
        EXPECT_EQ(Platform::mGpuMaxFreq, c.gpuMax);
    }
}

// Fixes the text of the report. Short names are padded so that the equals signs line up:
// mGpuTargetLoad has 14 characters and 9 spaces follow it. Combination lines print three numbers
// only, so the fourth value, 2822400, does not appear.
TEST_F(PlatformXmlTest, ReportLinesKeepTheirLayout)
{
    LogCapture log;
    Platform::mGpuAIEnable = true;
    Platform::mCpuDomains.push_back(CpuDomainDescript{});
    BaseEventDescrpit ev;
    ev.rawId = 0x1f;
    ev.name = "inst";
    ev.normalizeCoef = 1000;
    Platform::mPmuEvents.push_back(ev);
    Platform::mBoostCombs.push_back({1, 1800000, 2092000, 2822400});
    Platform::mThermalCombs.push_back({2, 1996800, 2092000, 0});
    Platform::mMaxProfileCombinations = 7;
    mParser.PrintParseResult();
    EXPECT_TRUE(log.Has("ParseXmlResult--Platform::mGpuAIEnable           = 1"));
    EXPECT_TRUE(log.Has("ParseXmlResult--Platform::mGpuTargetLoad" + std::string(9, ' ') + "= 90"));
    EXPECT_TRUE(log.Has("ParseXmlResult--mPmuEvents rawId = 0x1f name = inst normalizeCoef = 1000"));
    EXPECT_TRUE(log.Has("ParseXmlResult--mBoostCombs = 1 1800000 2092000"));
    EXPECT_TRUE(log.Has("ParseXmlResult--mThermalCombs = 2 1996800 2092000"));
    EXPECT_TRUE(log.Has("ParseXmlResult--Platform::mMaxProfileCombinations = 7"));
    for (const LogLine& l : log.Lines()) {
        EXPECT_EQ(l.prio, LOG_PRIO_INFO) << l.msg;
    }

    // Nothing is formatted below info level.
    ScopedLogLevel quiet(1);
    log.Clear();
    mParser.PrintParseResult();
    EXPECT_TRUE(log.Lines().empty());
}

// A list too long for one line is cut between numbers, since a number cut in the middle would read
// as a different value. Every number is followed by a space, including the last.
TEST_F(PlatformXmlTest, PrintVecIntKeepsWholeNumbersWithin511Characters)
{
    LogCapture log;
    mParser.PrintVecInt("L", {1, 22, -3});
    mParser.PrintVecInt("E", {});
    std::vector<int32_t> many(200, 1234567);  // 8 characters each
    mParser.PrintVecInt("M", many);
    ASSERT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(log.Lines()[0].msg, "L = 1 22 -3 ");
    EXPECT_EQ(log.Lines()[1].msg, "E = ");
    const std::string m = log.Lines()[2].msg;
    // Drops the four characters of "M = " so that only the numbers are measured.
    const std::string body = m.substr(4);
    EXPECT_EQ(body.size(), 63u * 8u);  // 63 numbers fit in 511 characters, a 64th would not
    EXPECT_EQ(body.substr(body.size() - 8), "1234567 ");
}

// Eight threads race for the first call to Instance. They must get the same object, and the report
// line must appear once, which shows that the files were loaded once.
TEST_F(PlatformXmlTest, InstanceLoadsOnceForConcurrentCallersAndSetsTheNames)
{
    Write(kCommPath, "<c><globalCfg><mGpuTargetLoad>77</mGpuTargetLoad></globalCfg></c>");
    Write(kPlatformPath, kTwoDomainPlatform);
    LogCapture log;
    std::vector<std::thread> threads;
    std::vector<Platform*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own slot of a vector that is not resized, so no lock is needed.
        // The vector is read only after the joins below.
        threads.emplace_back([&seen, i] { seen[i] = &Platform::Instance(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (Platform* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
    EXPECT_EQ(log.Count("ParseXmlResult--Platform::mGpuTargetLoad" + std::string(9, ' ') + "= 77"), 1u);
    EXPECT_EQ(Platform::mGpuTargetLoad, 77);
    EXPECT_EQ(Platform::mCpuDomains.size(), 2u);
    // The names used while the model property is unset; with the property set, the reload further
    // down takes the model from it.
    EXPECT_EQ(Platform::mPlatform, "lahaina");
    EXPECT_EQ(Platform::mSocModel, "SM8475");

    // Later calls do not read the files again.
    Write(kCommPath, "<c><globalCfg><mGpuTargetLoad>55</mGpuTargetLoad></globalCfg></c>");
    Platform::Instance();
    EXPECT_EQ(Platform::mGpuTargetLoad, 77);

    // Set for the reload only and cleared right afterwards, because TearDown does not reset this
    // property.
    platform::testing::SetProperty("ro.soc.model", "SM8550");
    platform_config::testing::ReloadPlatform();
    platform::testing::SetProperty("ro.soc.model", "");
    // The explicit reload reads the rewritten common file, which the plain call to Instance above
    // did not.
    EXPECT_EQ(Platform::mGpuTargetLoad, 55);
    EXPECT_EQ(Platform::mSocModel, "SM8550");
}

}  // namespace
