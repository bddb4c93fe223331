// The measured phone's configuration set (config/sm8350), loaded through the
// real lookup as the simulator does with GAMESCHED_ROOT pointing at it: it
// loads cleanly and describes the phone of its SoC file, table for table,
// with formula rows whose speed and power are the SoC file's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "log_capture.h"
#include "model/soc_model.h"
#include "platform/root_path.h"

namespace {

// The platform is loaded once for the suite because the tests only read it, while the SoC file is
// read again for each test.
class MeasuredConfigSet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Taken before the root changes, so that the tear-down can put it back for suites that run
        // later in the same process.
        sSavedRoot = new std::string(platform::RootPath());
        platform::testing::SetRoot(std::string(GS_SOURCE_DIR) + "/config/sm8350");
        // The capture has to be in place before the reload. It ends with this function, so its
        // lines are copied out for LoadsCleanly.
        LogCapture log;
        platform_config::testing::ReloadPlatform();
        sMessages = new std::vector<std::string>(log.Messages());
    }

    static void TearDownTestSuite()
    {
        platform::testing::SetRoot(*sSavedRoot);
        platform_config::testing::ResetPlatform();
        delete sSavedRoot;
        delete sMessages;
    }

    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so the tests can use mSoc
        // without checking the load again.
        ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/sm8350/soc/sm8350_energy_model.txt", mSoc, error))
            << error;
    }

    static std::string* sSavedRoot;
    static std::vector<std::string>* sMessages;
    sim::SocModel mSoc;
};

std::string* MeasuredConfigSet::sSavedRoot = nullptr;
std::vector<std::string>* MeasuredConfigSet::sMessages = nullptr;

// Returns the position of the exact value or -1, so a result of 0 or more means that the frequency
// is one of the listed steps.
int IndexOf(const std::vector<int32_t>& list, int32_t v)
{
    auto it = std::find(list.begin(), list.end(), v);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TEST_F(MeasuredConfigSet, LoadsCleanly)
{
    // Without this check an empty log would pass the loop below with nothing looked at.
    ASSERT_FALSE(sMessages->empty());
    for (const std::string& m : *sMessages) {
        // These are case-sensitive parts of a message; "failed", for one, catches "Parse fomula
        // failed!!!".
        for (const char* bad : {"not find", "failed", "error", "Incorrect", "skipped"}) {
            EXPECT_EQ(m.find(bad), std::string::npos) << m;
        }
    }
    EXPECT_EQ(Platform::mMaxProfileCombinations, 171);  // 19 big steps x 9 DDR steps
}

TEST_F(MeasuredConfigSet, DescribesThePhoneOfItsSocFile)
{
    // The size checks are fatal because the loops after them index both sides with one counter.
    ASSERT_EQ(Platform::mCpuDomains.size(), mSoc.domains.size());
    for (size_t d = 0; d < mSoc.domains.size(); ++d) {
        const CpuDomainDescript& dom = Platform::mCpuDomains[d];
        const sim::CpuDomainModel& m = mSoc.domains[d];
        EXPECT_EQ(dom.cpuIds, m.cpus) << d;
        EXPECT_EQ(dom.cpuType, m.pmu) << d;
        ASSERT_EQ(dom.freqs.size(), m.ps.size()) << d;
        for (size_t i = 0; i < m.ps.size(); ++i) {
            EXPECT_EQ(dom.freqs[i], m.ps[i].freqKhz) << d << "/" << i;
        }
        EXPECT_TRUE(m.idle.enabled) << d;
    }
    ASSERT_EQ(Platform::mDdrInfo.ddrFreq.size(), mSoc.ddr.ps.size());
    for (size_t i = 0; i < mSoc.ddr.ps.size(); ++i) {
        EXPECT_EQ(Platform::mDdrInfo.ddrFreq[i], mSoc.ddr.ps[i].freqKhz);
    }
    ASSERT_EQ(Platform::mGpuFreqs.size(), mSoc.gpu.ps.size());
    for (size_t i = 0; i < mSoc.gpu.ps.size(); ++i) {
        // The platform lists GPU steps in MHz and the SoC file in kHz, so 500 here matches 500000
        // there.
        EXPECT_EQ(Platform::mGpuFreqs[i] * 1000LL, mSoc.gpu.ps[i].freqKhz);
    }
}

TEST_F(MeasuredConfigSet, FormulaRowsCarryTheSocFilesSpeedAndPower)
{
    const size_t ddrSteps = Platform::mDdrInfo.ddrFreq.size();
    ASSERT_EQ(Platform::mRuntimeCalc.size(), 3u);
    ASSERT_EQ(Platform::mPowerCalc.size(), 3u);
    // Formula blocks begin at domain 1, so domain 0 has no rows and the loop skips it.
    EXPECT_EQ(Platform::mRuntimeCalc[0].numOfCalcs, 0);
    for (size_t d = 1; d < 3; ++d) {
        // The first runtime coefficient follows from this model's IPC. At an IPC of 2 and 1000000
        // kHz, 1000 instructions take 500 cycles, which is 1000 / (2 * 1000000) = 0.0005 ms.
        const sim::CpuDomainModel& m = mSoc.domains[d];
        const CalculatorGroup& rt = Platform::mRuntimeCalc[d];
        const CalculatorGroup& pw = Platform::mPowerCalc[d];
        ASSERT_EQ(rt.calcs.size(), m.ps.size() * ddrSteps) << d;
        ASSERT_EQ(pw.calcs.size(), rt.calcs.size()) << d;
        for (size_t k = 0; k < rt.calcs.size(); ++k) {
            // Rows go through all DDR steps of one CPU step before the next. With 9 DDR steps, row
            // 21 is CPU step 21 / 9 = 2 and DDR step 21 % 9 = 3.
            const sim::PerfState& s = m.ps[k / ddrSteps];
            EXPECT_EQ(rt.calcs[k].cpuFreqIdx, static_cast<int32_t>(k / ddrSteps));
            EXPECT_EQ(rt.calcs[k].ddrFreqIdx, static_cast<int32_t>(k % ddrSteps));
            // ms per 1000 instructions at the SoC file's IPC and frequency.
            EXPECT_NEAR(rt.calcs[k].coef[0], 1000.0 / (m.ipc * static_cast<double>(s.freqKhz)), 1e-8) << d << " " << k;
            // One busy CPU and the domain's static power, mW.
            EXPECT_NEAR(pw.calcs[k].coef[0], static_cast<double>(s.powerUw) / 1000.0, 1e-6) << d << " " << k;
            // The SoC file gives microwatts, so 100000 there is 100 here. The cast comes before
            // the division to keep the fraction.
            EXPECT_NEAR(pw.calcs[k].coef[1], static_cast<double>(s.staticUw) / 1000.0, 1e-6) << d << " " << k;
            // Memory power depends on the DDR step alone, so the same values come round again for
            // each CPU step.
            EXPECT_NEAR(pw.calcs[k].coef[2], static_cast<double>(mSoc.ddr.ps[k % ddrSteps].powerUw) / 1000.0, 1e-6);
        }
    }
}

TEST_F(MeasuredConfigSet, LaddersAndLimitsAreStepsWithRows)
{
    ASSERT_FALSE(Platform::mBoostCombs.empty());
    ASSERT_FALSE(Platform::mThermalCombs.empty());
    for (const std::vector<BoostComb>* list : {&Platform::mBoostCombs, &Platform::mThermalCombs}) {
        for (size_t i = 0; i < list->size(); ++i) {
            const BoostComb& c = (*list)[i];
            // Domain 0 has no formula rows, so an entry may name only domain 1 or 2. The checks
            // are fatal because the id is used as an index next.
            ASSERT_GE(c.domainId, 1);
            ASSERT_LT(c.domainId, 3);
            EXPECT_GE(IndexOf(Platform::mCpuDomains[static_cast<size_t>(c.domainId)].freqs, c.cpuFreq), 0) << c.cpuFreq;
            EXPECT_GE(IndexOf(Platform::mDdrInfo.ddrFreq, c.dramFreq), 0) << c.dramFreq;
            // Zero is accepted without a lookup; any other value must be a step of the last
            // domain.
            if (c.topDomainFreq != 0) {
                EXPECT_GE(IndexOf(Platform::mCpuDomains.back().freqs, c.topDomainFreq), 0) << c.topDomainFreq;
            }
            if (i > 0) {
                const BoostComb& p = (*list)[i - 1];
                // Entries rise strictly by domain and then by CPU frequency, so no pair of the two
                // occurs twice. A lower frequency may follow a higher one only where the domain
                // goes up.
                EXPECT_TRUE(p.domainId < c.domainId || (p.domainId == c.domainId && p.cpuFreq < c.cpuFreq)) << i;
            }
        }
    }
    // Given that order, the last boost entry is the highest, and it has to reach the top step of
    // the last domain.
    EXPECT_EQ(Platform::mBoostCombs.back().cpuFreq, Platform::mCpuDomains.back().freqs.back());
    const LowLimitFreqs& low = Platform::mLowLimitFreqs;
    ASSERT_EQ(low.lpCpuFreq.size(), 3u);
    ASSERT_EQ(low.pfCpuFreq.size(), 3u);
    // The index into these lists is not a domain: the lp entries are all steps of domain 0 and the
    // pf entries all steps of domain 1. Both lists start at their domain's first step.
    EXPECT_EQ(low.lpCpuFreq[0], Platform::mCpuDomains[0].freqs[0]);
    EXPECT_EQ(low.pfCpuFreq[0], Platform::mCpuDomains[1].freqs[0]);
    for (int32_t f : low.lpCpuFreq) {
        EXPECT_GE(IndexOf(Platform::mCpuDomains[0].freqs, f), 0) << f;
    }
    for (int32_t f : low.pfCpuFreq) {
        EXPECT_GE(IndexOf(Platform::mCpuDomains[1].freqs, f), 0) << f;
    }
}

}  // namespace
