// The load report: every value the XML and formula files gave, at info level.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/parse_xml.h"
#include "platform/sched_log.h"

namespace {

// The name is padded to 32 columns so that short names line up. A longer one is printed in full
// and pushes its value to the right, as the 35 characters of Platform::mSupportYieldThreadDetect
// do.
void PrintInt(const char* name, int32_t value)
{
    GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--%-32s = %d", name, value);
}

// Same layout as PrintInt, for text. An empty value leaves nothing after the equals sign, which is
// how an unset path shows in the report.
void PrintString(const char* name, const std::string& value)
{
    GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--%-32s = %s", name, value.c_str());
}

}  // namespace

// Joins the list into one line in a fixed buffer and logs it behind the label. No prefix is added
// here, so callers that want the ParseXmlResult-- mark put it in the label. An empty list logs the
// label with nothing after the equals sign; 300000 and 400000 give "300000 400000 " with the
// trailing blank kept.
void ParseXml::PrintVecInt(const std::string& label, const std::vector<int32_t>& list) const
{
    // Tested before the formatting, so that a disabled level costs no snprintf per value.
    if (!SchedLog::IsOn(LOG_MOD_CORE, LOG_PRIO_INFO)) {
        return;
    }
    char text[512] = {};
    size_t used = 0;
    for (int32_t v : list) {
        // The longest int32_t is -2147483648: 11 characters, with the blank and the terminator 13,
        // so 16 bytes hold any value.
        char number[16];
        int n = snprintf(number, sizeof(number), "%d ", v);
        // Only whole numbers go in; the line stops where the next would not fit.
        if (n <= 0 || used + static_cast<size_t>(n) >= sizeof(text)) {
            // The >= keeps one byte back for the terminator, so used never passes 511. With
            // 7-digit frequencies each value takes 8 characters: 63 of them fill 504 bytes, the
            // 64th would reach 512, and it is dropped together with everything after it.
            break;
        }
        // Copies without snprintf's terminator, so that the next number continues the same string.
        memcpy(text + used, number, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
    }
    text[used] = '\0';
    GS_LOGI(LOG_MOD_CORE, "%s = %s", label.c_str(), text);
}

// Logs the single-valued settings and the two GPU frequency lists. The names are literals typed
// beside each member, so renaming a member means changing its literal too.
void ParseXml::PrintGlobalConfig() const
{
    // The first five switches are bool and convert to 0 or 1 here; the others are int32_t and can
    // show other numbers.
    PrintInt("Platform::mGpuAIEnable", Platform::mGpuAIEnable);
    PrintInt("Platform::mSupportHotplug", Platform::mSupportHotplug);
    PrintInt("Platform::mSupportGpuHotplug", Platform::mSupportGpuHotplug);
    PrintInt("Platform::mSupportOnlineLearning", Platform::mSupportOnlineLearning);
    PrintInt("Platform::mSupportYieldThreadDetect", Platform::mSupportYieldThreadDetect);
    PrintInt("Platform::mSupportRealTime", Platform::mSupportRealTime);
    PrintInt("Platform::mSupportCpuBoundDetect", Platform::mSupportCpuBoundDetect);
    PrintInt("Platform::mUseRtg", Platform::mUseRtg);
    PrintInt("Platform::mSupportAbnFrameDetect", Platform::mSupportAbnFrameDetect);
    PrintInt("Platform::mSupportVipThread", Platform::mSupportVipThread);
    PrintInt("Platform::mFavorLittleEnable", Platform::mFavorLittleEnable);

    // A value shown here need not come from the XML: the load, run-load and full-load numbers
    // start at 90, 96 and 100 in platform.cpp and stay so when nothing sets them.
    PrintInt("Platform::mDefaultCpuDomain", Platform::mDefaultCpuDomain);
    PrintInt("Platform::mGpuTargetLoad", Platform::mGpuTargetLoad);
    PrintInt("Platform::mGpuRunLoadRate", Platform::mGpuRunLoadRate);
    PrintInt("Platform::mGpuFullLoad", Platform::mGpuFullLoad);
    PrintInt("Platform::mGpuWindowSize", Platform::mGpuWindowSize);
    PrintInt("Platform::mClusterPowerThres", Platform::mClusterPowerThres);
    PrintInt("Platform::mClusterProfileThres", Platform::mClusterProfileThres);
    PrintInt("Platform::mSgdProfileThres", Platform::mSgdProfileThres);
    PrintInt("Platform::mDefultMaxBindcoreNum", Platform::mDefultMaxBindcoreNum);
    PrintInt("Platform::mBoostGpuFreqMargin", Platform::mBoostGpuFreqMargin);

    PrintString("Platform::mDdrUpthreshMinPath", Platform::mDdrUpthreshMinPath);
    PrintString("Platform::mDdrUpthreshMaxPath", Platform::mDdrUpthreshMaxPath);
    PrintString("Platform::mDdrMaxFreqPath", Platform::mDdrMaxFreqPath);
    PrintString("Platform::mDdrMinFreqPath", Platform::mDdrMinFreqPath);
    PrintString("Platform::mDdrLatencyMinPath", Platform::mDdrLatencyMinPath);
    PrintString("Platform::mDdrLatencyMaxPath", Platform::mDdrLatencyMaxPath);
    PrintString("Platform::mDdrGetBandwidthPath", Platform::mDdrGetBandwidthPath);
    PrintString("Platform::mDdrGetCpuFluxPath", Platform::mDdrGetCpuFluxPath);
    PrintString("Platform::mDdrGetGpuFluxPath", Platform::mDdrGetGpuFluxPath);
    PrintString("Platform::mCpuCtlUclampMin", Platform::mCpuCtlUclampMin);
    PrintString("Platform::mCpuCtlUclampMax", Platform::mCpuCtlUclampMax);
    PrintString("Platform::mCpuCtlTasks", Platform::mCpuCtlTasks);
    PrintString("Platform::mCpuSetCgroupProcs", Platform::mCpuSetCgroupProcs);
    PrintString("Platform::mCpuCtlCgroupProcs", Platform::mCpuCtlCgroupProcs);
    PrintString("Platform::mCpuResetCgroupProcs", Platform::mCpuResetCgroupProcs);
    PrintString("Platform::mCpuSetTasks", Platform::mCpuSetTasks);
    PrintString("Platform::mCpuSetCpus", Platform::mCpuSetCpus);
    PrintString("Platform::mGpuCurFreqPath", Platform::mGpuCurFreqPath);
    PrintString("Platform::mGpuUserFreqPath", Platform::mGpuUserFreqPath);
    PrintString("Platform::mBoostLimitPath", Platform::mBoostLimitPath);
    PrintString("Platform::mDdrCurFreqPath", Platform::mDdrCurFreqPath);
    PrintString("Platform::mPerfCtlPath", Platform::mPerfCtlPath);
    PrintString("Platform::mGpuDevPath", Platform::mGpuDevPath);
    PrintString("Platform::mUclampFreqPerfCode", Platform::mUclampFreqPerfCode);

    // These belong to the parser rather than to Platform, so clearing the Platform members alone
    // does not reset them.
    PrintString("ParseXml::mChipTypePath", mChipTypePath);
    PrintString("ParseXml::mChipLevelPath", mChipLevelPath);
    PrintString("ParseXml::mDdrTypePath", mDdrTypePath);
    PrintString("ParseXml::mEnumEsStr", mEnumEsStr);
    PrintString("ParseXml::mEnumCs2Str", mEnumCs2Str);
    PrintString("ParseXml::mEnumLevelLowStr", mEnumLevelLowStr);
    PrintInt("ParseXml::mDdr4MaxFreq", mDdr4MaxFreq);

    // These three choose the formula files. mDdrType 1 is tested first, then mChipType 2, then
    // mChipLevel 1, so a device with mDdrType 1 and mChipLevel 1 reads the ddr5 files, not the low
    // ones.
    PrintInt("Platform::mChipType", Platform::mChipType);
    PrintInt("Platform::mChipLevel", Platform::mChipLevel);
    PrintInt("Platform::mDdrType", Platform::mDdrType);
    PrintInt("Platform::mIsOneBigCoreCpuArc", Platform::mIsOneBigCoreCpuArc);
    PrintInt("Platform::mGpuMaxFreq", Platform::mGpuMaxFreq);

    PrintVecInt("ParseXmlResult--Platform::mGpuFreqs", Platform::mGpuFreqs);
    PrintVecInt("ParseXmlResult--Platform::mGpuTopFreqs", Platform::mGpuTopFreqs);
}

// Writes the whole report from the static members, so it has to run after they are filled. It
// changes nothing and takes no lock.
void ParseXml::PrintParseResult() const
{
    // Leaves before the loops below, which would otherwise build label strings for every domain
    // just to discard them.
    if (!SchedLog::IsOn(LOG_MOD_CORE, LOG_PRIO_INFO)) {
        return;
    }
    PrintGlobalConfig();

    for (size_t i = 0; i < Platform::mCpuDomains.size(); ++i) {
        const CpuDomainDescript& d = Platform::mCpuDomains[i];
        // The counts are stored apart from the lists, so each is logged next to its list, where a
        // difference between the two can be seen.
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mCpuDomains[%zu].numOfCpus = %d", i, d.numOfCpus);
        // Hexadecimal because it is a bit set: CPUs 4, 5 and 6 give 0x70.
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mCpuDomains[%zu].cpuMask = 0x%x", i, d.cpuMask);
        // PrintVecInt takes a finished label, not a format, so the index is joined in by hand.
        PrintVecInt("ParseXmlResult--mCpuDomains[" + std::to_string(i) + "].cpuIds", d.cpuIds);
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mCpuDomains[%zu].numOfFreqs = %d", i, d.numOfFreqs);
        PrintVecInt("ParseXmlResult--mCpuDomains[" + std::to_string(i) + "].freqs", d.freqs);
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mCpuDomains[%zu].scalingGovernor = %s", i,
                d.scalingGovernor.c_str());
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mCpuDomains[%zu].cpuType = %s", i, d.cpuType.c_str());
    }
    // The raw number is in hexadecimal. The predictor factory of an event is not part of the line.
    for (const BaseEventDescrpit& e : Platform::mPmuEvents) {
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mPmuEvents rawId = 0x%x name = %s normalizeCoef = %d", e.rawId,
                e.name.c_str(), e.normalizeCoef);
    }
    for (const BaseEventDescrpit& e : Platform::mCounterEvents) {
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mCounterEvents rawId = 0x%x name = %s normalizeCoef = %d", e.rawId,
                e.name.c_str(), e.normalizeCoef);
    }
    PrintVecInt("ParseXmlResult--mDdrInfo.ddrFreq", Platform::mDdrInfo.ddrFreq);
    PrintVecInt("ParseXmlResult--mDdrInfo.ddrBws", Platform::mDdrInfo.ddrBws);
    PrintVecInt("ParseXmlResult--mDdrInfo.ddrBwsLowThre", Platform::mDdrInfo.ddrBwsLowThre);
    PrintVecInt("ParseXmlResult--mLowLimitFreqs.lpCpuFreq", Platform::mLowLimitFreqs.lpCpuFreq);
    PrintVecInt("ParseXmlResult--mLowLimitFreqs.pfCpuFreq", Platform::mLowLimitFreqs.pfCpuFreq);
    PrintVecInt("ParseXmlResult--mLowLimitFreqs.gpuFreq", Platform::mLowLimitFreqs.gpuFreq);
    // The three numbers are domainId, cpuFreq and dramFreq, in that order; topDomainFreq is not
    // logged.
    for (const BoostComb& c : Platform::mBoostCombs) {
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mBoostCombs = %d %d %d", c.domainId, c.cpuFreq, c.dramFreq);
    }
    for (const BoostComb& c : Platform::mThermalCombs) {
        GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--mThermalCombs = %d %d %d", c.domainId, c.cpuFreq, c.dramFreq);
    }
    // ParseFomulaConfig raises this to the largest numOfCalcs among the runtime groups: groups of
    // 12 and 30 rows give 30. The power groups have no part in it.
    GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--Platform::mMaxProfileCombinations = %d",
            Platform::mMaxProfileCombinations);
    PrintFomula();
}

// Each group's size at info level; its rows, hundreds of lines on a real
// device, only at debug level.
void ParseXml::PrintFomula() const
{
    // Runs to the longer of the two tables, so each access below first checks the index against
    // its own table. The loop starts at 1 because ParseFomula fills no group 0; with one domain or
    // none, nothing is logged.
    const size_t domains = std::max(Platform::mRuntimeCalc.size(), Platform::mPowerCalc.size());
    for (size_t i = 1; i < domains; ++i) {
        if (i < Platform::mRuntimeCalc.size()) {
            const CalculatorGroup& g = Platform::mRuntimeCalc[i];
            GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--runtimeFomula numOfCalcs = %d ", g.numOfCalcs);
            // Equal to the row count even when the file ended early, since ParseFomula resizes the
            // group before it reads the rows. Rows it did not reach keep their initial values, so
            // only the debug lines show how far the reading got.
            GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--runtimeFomula size = %d ", static_cast<int>(g.calcs.size()));
            for (const Calculator& c : g.calcs) {
                // Two indices and 16 coefficients: the format needs exactly 2 %d and 16 %lf, in
                // step with the arguments, and a change to the number of coefficients must be made
                // in both tables' lines.
                GS_LOGD(LOG_MOD_CORE,
                        "Result--mRuntimeCalc = %d %d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf "
                        "%lf\n",
                        c.cpuFreqIdx, c.ddrFreqIdx, c.coef[0], c.coef[1], c.coef[2], c.coef[3], c.coef[4],
                        c.coef[5], c.coef[6], c.coef[7], c.coef[8], c.coef[9], c.coef[10], c.coef[11],
                        c.coef[12], c.coef[13], c.coef[14], c.coef[15]);
            }
        }
        // Same layout for the power table; the pwFomula label tells its lines from the runtime
        // ones.
        if (i < Platform::mPowerCalc.size()) {
            const CalculatorGroup& g = Platform::mPowerCalc[i];
            GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--pwFomula numOfCalcs = %d ", g.numOfCalcs);
            GS_LOGI(LOG_MOD_CORE, "ParseXmlResult--pwFomula size = %d ", static_cast<int>(g.calcs.size()));
            for (const Calculator& c : g.calcs) {
                GS_LOGD(LOG_MOD_CORE,
                        "Result--mPowerCalc = %d %d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf "
                        "%lf\n",
                        c.cpuFreqIdx, c.ddrFreqIdx, c.coef[0], c.coef[1], c.coef[2], c.coef[3], c.coef[4],
                        c.coef[5], c.coef[6], c.coef[7], c.coef[8], c.coef[9], c.coef[10], c.coef[11],
                        c.coef[12], c.coef[13], c.coef[14], c.coef[15]);
            }
        }
    }
}
