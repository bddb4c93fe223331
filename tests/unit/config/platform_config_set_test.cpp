/*
 * Loads the project's configuration directory once for the whole suite and checks the resulting
 * Platform values, partly against fixed numbers and partly against each other. The suite set-up
 * redirects the root path, reloads Platform and keeps the messages logged meanwhile; the tests
 * then read this shared state without changing it. The cross-checks tie the tables together: boost
 * combinations must name existing frequency steps, and the formula rows must cover each CPU and
 * DDR step pair in a fixed order. A change to one table therefore often calls for changes in
 * others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "log_capture.h"
#include "platform/root_path.h"

namespace {

// Loads the shipped configuration set through the real lookup, as the
// simulator does with GAMESCHED_ROOT pointing at config/.
class ConfigSetTest : public ::testing::Test {
protected:
    // Order matters here: the old root is saved before it is replaced, and the log capture must be
    // live before the reload. The messages are copied out because the capture is deleted right
    // after, so that it does not also catch what the tests log later.
    static void SetUpTestSuite()
    {
        sSavedRoot = new std::string(platform::RootPath());
        platform::testing::SetRoot(std::string(GS_SOURCE_DIR) + "/config");
        sLog = new LogCapture;
        platform_config::testing::ReloadPlatform();
        sMessages = new std::vector<std::string>(sLog->Messages());
        delete sLog;
        sLog = nullptr;
    }

    // Restores the root and resets Platform, so that suites running later in the same process do
    // not see this configuration.
    static void TearDownTestSuite()
    {
        platform::testing::SetRoot(*sSavedRoot);
        platform_config::testing::ResetPlatform();
        delete sSavedRoot;
        delete sMessages;
    }

    static bool Logged(const std::string& msg)
    {
        // Compares whole messages, so the padding in an expected line counts: a changed column
        // width in the report breaks the test.
        return std::find(sMessages->begin(), sMessages->end(), msg) != sMessages->end();
    }

    // Static because the load happens once per suite, outside any fixture object. sLog is set
    // during the load and null afterwards, so tests use sMessages.
    static std::string* sSavedRoot;
    static LogCapture* sLog;
    static std::vector<std::string>* sMessages;
};

std::string* ConfigSetTest::sSavedRoot = nullptr;
LogCapture* ConfigSetTest::sLog = nullptr;
std::vector<std::string>* ConfigSetTest::sMessages = nullptr;

// Returns the first matching position or -1. The tests use it both to ask whether a frequency is a
// configured step and to get the step index that the formula rows refer to.
int IndexOf(const std::vector<int32_t>& list, int32_t v)
{
    auto it = std::find(list.begin(), list.end(), v);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TEST_F(ConfigSetTest, LoadsCleanlyAndReports)
{
    // The search is case-sensitive and looks inside each message, so one harmless new message
    // containing "failed" or "error" would make this test fail.
    for (const std::string& m : *sMessages) {
        EXPECT_EQ(m.find("not find"), std::string::npos) << m;
        EXPECT_EQ(m.find("failed"), std::string::npos) << m;
        EXPECT_EQ(m.find("error"), std::string::npos) << m;
        EXPECT_EQ(m.find("Incorrect"), std::string::npos) << m;
    }
    EXPECT_TRUE(Logged("ParseXmlResult--Platform::mGpuAIEnable           = 1"));
    // The largest runtime group sets this number: the top domain has 22 CPU steps and there are 9
    // DDR steps, so 22 * 9 = 198.
    EXPECT_TRUE(Logged("ParseXmlResult--Platform::mMaxProfileCombinations = 198"));
    EXPECT_TRUE(Logged("ParseXmlResult--mBoostCombs = 1 1209600 1017000"));
    // With chip type 1, level 0 and DDR type 0 the formula lookup takes the default runtime and
    // power files, not one of the variants.
    EXPECT_EQ(Platform::mChipType, 1);
    EXPECT_EQ(Platform::mChipLevel, 0);
    EXPECT_EQ(Platform::mDdrType, 0);
    EXPECT_EQ(Platform::mPlatform, "lahaina");
    EXPECT_EQ(Platform::mSocModel, "SM8475");
}

TEST_F(ConfigSetTest, CommonMembersAreTheDocumentedOnes)
{
    EXPECT_TRUE(Platform::mGpuAIEnable);
    EXPECT_TRUE(Platform::mSupportHotplug);
    EXPECT_FALSE(Platform::mSupportGpuHotplug);
    EXPECT_TRUE(Platform::mSupportOnlineLearning);
    EXPECT_TRUE(Platform::mSupportYieldThreadDetect);
    // These switches are integers, unlike the booleans above, so the test asks for exactly 1 and
    // not merely for a non-zero value.
    for (int32_t v : {Platform::mSupportRealTime, Platform::mSupportCpuBoundDetect, Platform::mUseRtg,
                      Platform::mSupportAbnFrameDetect, Platform::mSupportVipThread, Platform::mFavorLittleEnable}) {
        EXPECT_EQ(v, 1);
    }
    EXPECT_EQ(Platform::mDefaultCpuDomain, 1);
    EXPECT_EQ(Platform::mGpuTargetLoad, 85);
    EXPECT_EQ(Platform::mGpuRunLoadRate, 96);
    EXPECT_EQ(Platform::mGpuFullLoad, 100);
    EXPECT_EQ(Platform::mGpuWindowSize, 5);
    EXPECT_EQ(Platform::mClusterPowerThres, 80);
    EXPECT_EQ(Platform::mClusterProfileThres, 70);
    EXPECT_EQ(Platform::mSgdProfileThres, 60);
    EXPECT_EQ(Platform::mDefultMaxBindcoreNum, 3);
    EXPECT_EQ(Platform::mBoostGpuFreqMargin, 50);

    EXPECT_EQ(Platform::mPerfCtlPath, "/dev/qx_perf_ctrl");
    EXPECT_EQ(Platform::mGpuDevPath, "/dev/mali0");
    EXPECT_EQ(Platform::mCpuCtlUclampMax, "/dev/cpuctl/top-app/cpu.uclamp.max");
    EXPECT_EQ(Platform::mGpuUserFreqPath, "/sys/class/devfreq/13000000.mali/userspace/set_freq");
    EXPECT_EQ(Platform::mDdrCurFreqPath, "/sys/class/devfreq/ddrfreq/cur_freq");
    EXPECT_EQ(Platform::mUclampFreqPerfCode, "0x40CE0000,1");
    // Every path of the device table is configured and absolute.
    for (const std::string* p :
         {&Platform::mDdrUpthreshMinPath, &Platform::mDdrUpthreshMaxPath, &Platform::mDdrMaxFreqPath,
          &Platform::mDdrMinFreqPath, &Platform::mDdrLatencyMinPath, &Platform::mDdrLatencyMaxPath,
          &Platform::mDdrGetBandwidthPath, &Platform::mDdrGetCpuFluxPath, &Platform::mDdrGetGpuFluxPath,
          &Platform::mCpuCtlUclampMin, &Platform::mCpuCtlUclampMax, &Platform::mCpuCtlTasks,
          &Platform::mCpuSetCgroupProcs, &Platform::mCpuCtlCgroupProcs, &Platform::mCpuResetCgroupProcs,
          &Platform::mCpuSetTasks, &Platform::mCpuSetCpus, &Platform::mGpuCurFreqPath, &Platform::mGpuUserFreqPath,
          &Platform::mBoostLimitPath, &Platform::mDdrCurFreqPath}) {
        // An empty path ends the test here, while a relative one is reported by the next check and
        // the loop goes on.
        ASSERT_FALSE(p->empty());
        EXPECT_EQ((*p)[0], '/') << *p;
    }
    EXPECT_EQ(ParseXml::mChipTypePath, "/sys/devices/soc0/chip_type");
    EXPECT_EQ(ParseXml::mChipLevelPath, "ro.boot.chip_level");
    EXPECT_EQ(ParseXml::mDdr4MaxFreq, 3200);
    EXPECT_EQ(Platform::mGpuFreqs, (std::vector<int32_t>{150, 265, 350, 400, 500, 600, 700, 800, 848}));
    // The top list is the tail of the full list, its last three steps, and the maximum below is
    // the last step. A new top frequency has to be entered in all three places.
    EXPECT_EQ(Platform::mGpuTopFreqs, (std::vector<int32_t>{700, 800, 848}));
    EXPECT_EQ(Platform::mGpuMaxFreq, 848);
}

TEST_F(ConfigSetTest, CpuDomainsDescribeFourThreeOneCpus)
{
    ASSERT_EQ(Platform::mCpuDomains.size(), 3u);
    const std::vector<std::vector<int32_t>> cpus = {{0, 1, 2, 3}, {4, 5, 6}, {7}};
    const std::vector<int32_t> steps = {16, 20, 22};
    // Bit n stands for CPU n: CPUs 4, 5 and 6 give 0x10 + 0x20 + 0x40 = 0x70, and CPU 7 gives
    // 0x80.
    const std::vector<uint32_t> masks = {0x0f, 0x70, 0x80};
    for (size_t d = 0; d < 3; ++d) {
        const CpuDomainDescript& dom = Platform::mCpuDomains[d];
        EXPECT_EQ(dom.cpuIds, cpus[d]);
        EXPECT_EQ(dom.numOfCpus, static_cast<int32_t>(cpus[d].size()));
        EXPECT_EQ(dom.cpuMask, masks[d]);
        EXPECT_EQ(dom.numOfFreqs, steps[d]);
        ASSERT_EQ(dom.freqs.size(), static_cast<size_t>(steps[d]));
        // is_sorted accepts equal neighbours, and the next check rules them out. Together they
        // make the steps strictly ascending, so back() is the maximum and each frequency has one
        // index.
        EXPECT_TRUE(std::is_sorted(dom.freqs.begin(), dom.freqs.end()));
        EXPECT_EQ(std::adjacent_find(dom.freqs.begin(), dom.freqs.end()), dom.freqs.end());
        EXPECT_EQ(dom.scalingGovernor, "schedutil");
        EXPECT_FALSE(dom.cpuType.empty());
    }
    EXPECT_EQ(Platform::mCpuDomains[0].freqs.back(), 2016000);
    EXPECT_EQ(Platform::mCpuDomains[1].freqs.back(), 2745600);
    EXPECT_EQ(Platform::mCpuDomains[2].freqs.back(), 3187200);
    EXPECT_TRUE(Platform::mIsOneBigCoreCpuArc);
}

TEST_F(ConfigSetTest, EventsAndTablesAreComplete)
{
    ASSERT_EQ(Platform::mPmuEvents.size(), 4u);
    EXPECT_EQ(Platform::mPmuEvents[0].name, "instructions");
    EXPECT_EQ(Platform::mPmuEvents[0].rawId, 1u);
    EXPECT_EQ(Platform::mPmuEvents[0].predictorCreateFunc, &CreatRLPredictor);
    EXPECT_EQ(Platform::mPmuEvents[1].predictorCreateFunc, &CreatMeanValuePredictor);
    EXPECT_EQ(Platform::mPmuEvents[2].predictorCreateFunc, &CreatMeanValuePredictor);
    // A null creation function is a valid setting for an event, so code that calls it has to allow
    // for that.
    EXPECT_EQ(Platform::mPmuEvents[3].predictorCreateFunc, nullptr);
    for (const BaseEventDescrpit& e : Platform::mPmuEvents) {
        EXPECT_GT(e.normalizeCoef, 0) << e.name;
    }
    ASSERT_EQ(Platform::mCounterEvents.size(), 3u);
    EXPECT_EQ(Platform::mCounterEvents[0].rawId, 6u);
    EXPECT_EQ(Platform::mCounterEvents[2].rawId, 0x12u);

    const DdrInfo& ddr = Platform::mDdrInfo;
    // The three DDR tables are parallel: entry i of each belongs to the same frequency step. They
    // must grow together, and the low threshold of a step stays strictly below its bandwidth.
    ASSERT_EQ(ddr.ddrFreq.size(), 9u);
    EXPECT_EQ(ddr.ddrBws.size(), 9u);
    EXPECT_EQ(ddr.ddrBwsLowThre.size(), 9u);
    EXPECT_TRUE(std::is_sorted(ddr.ddrFreq.begin(), ddr.ddrFreq.end()));
    EXPECT_TRUE(std::is_sorted(ddr.ddrBws.begin(), ddr.ddrBws.end()));
    for (size_t i = 0; i < ddr.ddrBws.size(); ++i) {
        EXPECT_LT(ddr.ddrBwsLowThre[i], ddr.ddrBws[i]);
    }

    // Three levels each, the range of the lower-limit tunables; level 0 is no floor.
    const LowLimitFreqs& low = Platform::mLowLimitFreqs;
    ASSERT_EQ(low.lpCpuFreq.size(), 3u);
    ASSERT_EQ(low.pfCpuFreq.size(), 3u);
    ASSERT_EQ(low.gpuFreq.size(), 3u);
    // Level 0 equals the lowest step of its domain, which is why it limits nothing. The low-power
    // list belongs to domain 0 and the performance list to domain 1.
    EXPECT_EQ(low.lpCpuFreq[0], Platform::mCpuDomains[0].freqs[0]);
    EXPECT_EQ(low.pfCpuFreq[0], Platform::mCpuDomains[1].freqs[0]);
    EXPECT_EQ(low.gpuFreq[0], Platform::mGpuFreqs[0]);
    for (int32_t f : low.lpCpuFreq) {
        EXPECT_GE(IndexOf(Platform::mCpuDomains[0].freqs, f), 0) << f;
    }
    for (int32_t f : low.gpuFreq) {
        EXPECT_GE(IndexOf(Platform::mGpuFreqs, f), 0) << f;
    }
}

TEST_F(ConfigSetTest, CombinationsAreOrderedStepsWithRuntimeRows)
{
    ASSERT_EQ(Platform::mBoostCombs.size(), 11u);
    ASSERT_EQ(Platform::mThermalCombs.size(), 4u);
    for (const std::vector<BoostComb>* list : {&Platform::mBoostCombs, &Platform::mThermalCombs}) {
        for (size_t i = 0; i < list->size(); ++i) {
            const BoostComb& c = (*list)[i];
            // Domain 0 is excluded because it has no formula rows. Both bounds are ASSERTs since
            // the id is used as an index right below.
            ASSERT_GE(c.domainId, 1);
            ASSERT_LT(c.domainId, 3);
            const std::vector<int32_t>& freqs = Platform::mCpuDomains[c.domainId].freqs;
            const int cpuIdx = IndexOf(freqs, c.cpuFreq);
            const int ddrIdx = IndexOf(Platform::mDdrInfo.ddrFreq, c.dramFreq);
            EXPECT_GE(cpuIdx, 0) << c.cpuFreq;
            EXPECT_GE(ddrIdx, 0) << c.dramFreq;
            // Zero means that the combination sets no frequency for the top domain. Any other
            // value must be one of that domain's steps.
            if (c.topDomainFreq != 0) {
                EXPECT_GE(IndexOf(Platform::mCpuDomains.back().freqs, c.topDomainFreq), 0);
            }
            if (i > 0) {
                const BoostComb& p = (*list)[i - 1];
                // Ordered by domain first and by CPU frequency within a domain, strictly. A step
                // into domain 2 may therefore start at a lower frequency than the last one of
                // domain 1, but two entries with the same domain and CPU frequency are refused,
                // even if their DDR frequencies differ.
                EXPECT_TRUE(p.domainId < c.domainId || (p.domainId == c.domainId && p.cpuFreq < c.cpuFreq));
            }
            // The profiler finds the row of every combination after a boost.
            const CalculatorGroup& g = Platform::mRuntimeCalc[c.domainId];
            // Rows are matched by step indices, not by frequencies. If a frequency is not a step
            // its index is -1, no row matches, and this check fails along with the one above.
            bool found = false;
            for (const Calculator& calc : g.calcs) {
                found = found || (calc.cpuFreqIdx == cpuIdx && calc.ddrFreqIdx == ddrIdx);
            }
            EXPECT_TRUE(found) << c.domainId << " " << c.cpuFreq << " " << c.dramFreq;
        }
    }
    // The last boost combination reaches the highest step of the top domain, 3187200.
    EXPECT_EQ(Platform::mBoostCombs.back().cpuFreq, Platform::mCpuDomains.back().freqs.back());
}

TEST_F(ConfigSetTest, FormulaRowsCoverEveryStepPairWithUsableCoefficients)
{
    const size_t events = Platform::mPmuEvents.size();
    const size_t ddrSteps = Platform::mDdrInfo.ddrFreq.size();
    ASSERT_EQ(Platform::mRuntimeCalc.size(), 3u);
    ASSERT_EQ(Platform::mPowerCalc.size(), 3u);
    EXPECT_EQ(Platform::mRuntimeCalc[0].numOfCalcs, 0);
    EXPECT_EQ(Platform::mPowerCalc[0].numOfCalcs, 0);
    EXPECT_EQ(Platform::mMaxProfileCombinations, 198);
    for (size_t d = 1; d < 3; ++d) {
        // One row per pair of steps: 20 * 9 = 180 for domain 1 and 22 * 9 = 198 for domain 2.
        const size_t rows = Platform::mCpuDomains[d].freqs.size() * ddrSteps;
        const CalculatorGroup& rt = Platform::mRuntimeCalc[d];
        const CalculatorGroup& pw = Platform::mPowerCalc[d];
        ASSERT_EQ(rt.calcs.size(), rows);
        ASSERT_EQ(pw.calcs.size(), rows);
        EXPECT_EQ(rt.numOfCalcs, static_cast<int32_t>(rows));
        for (size_t k = 0; k < rows; ++k) {
            const Calculator& c = rt.calcs[k];
            // The DDR index runs fastest. With 9 DDR steps, row 25 is CPU step 25 / 9 = 2 and DDR
            // step 25 % 9 = 7. The comparisons after the loop rely on this order: the first and
            // last rows are the slowest and fastest pairs, and rows 0 and 8 share the lowest CPU
            // step at the two ends of the DDR range.
            EXPECT_EQ(c.cpuFreqIdx, static_cast<int32_t>(k / ddrSteps));
            EXPECT_EQ(c.ddrFreqIdx, static_cast<int32_t>(k % ddrSteps));
            EXPECT_EQ(pw.calcs[k].cpuFreqIdx, c.cpuFreqIdx);
            EXPECT_EQ(pw.calcs[k].ddrFreqIdx, c.ddrFreqIdx);
            // Weights and the constant must be positive for online learning;
            // the count divisor of instructions must be 1 for the domain ratio.
            for (size_t i = 0; i <= events; ++i) {
                // The bound is inclusive: with 4 events the loop checks coefficients 0 to 4, one
                // more than there are events.
                EXPECT_GT(c.coef[i], 0.0) << d << " " << k << " " << i;
            }
            // The divisors start at coefficient 8, one per event, so 4 events use 8 to 11. The
            // lower half holds the weights and the constant, which caps the number of events this
            // layout can carry.
            for (size_t j = 0; j < events; ++j) {
                EXPECT_DOUBLE_EQ(c.coef[8 + j], 1.0);
            }
            // In the power rows only coefficient 0 is checked; it must be positive and, as
            // compared below, higher in the last row than in the first.
            EXPECT_GT(pw.calcs[k].coef[0], 0.0);
        }
        // Faster CPU steps cost less time per instruction and more power.
        EXPECT_GT(rt.calcs.front().coef[0], rt.calcs.back().coef[0]);
        EXPECT_LT(pw.calcs.front().coef[0], pw.calcs.back().coef[0]);
        // Faster DDR hides more of a cache miss.
        EXPECT_GT(rt.calcs[0].coef[1], rt.calcs[ddrSteps - 1].coef[1]);
    }
}

}  // namespace
