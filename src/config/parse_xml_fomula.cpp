// The runtime and power formula files: per CPU domain from 1 on, a row count
// and that many rows of two frequency indices and 16 coefficients.
#include <algorithm>
#include <cstdio>

#include "config/parse_xml.h"
#include "platform/cust_lookup.h"
#include "platform/file_contents.h"
#include "platform/sched_log.h"

namespace {

std::string CustLookupFomula(const char* relative)
{
    char buf[platform::CUST_PATH_BUF_SIZE] = {};
    const char* found = platform::get_one_cfg_file(relative, platform::CUST_TYPE_CONFIG, buf);
    return found != nullptr ? std::string(found) : std::string();
}

// Reads one row; returns fscanf's result (EOF when the input is exhausted
// before the first number).
int ReadRow(FILE* f, Calculator& c)
{
    double* k = c.coef.data();
    return fscanf(f,
                  "%d, %d, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf, %lf,\n",
                  &c.cpuFreqIdx, &c.ddrFreqIdx, &k[0], &k[1], &k[2], &k[3], &k[4], &k[5], &k[6], &k[7], &k[8],
                  &k[9], &k[10], &k[11], &k[12], &k[13], &k[14], &k[15]);
}

}  // namespace

std::string ParseXml::GetRuntimeFomulaPath() const
{
    if (Platform::mDdrType == 1) {
        return "/vendor/etc/runtime_fomula_ddr5.txt";
    }
    if (Platform::mChipType == 2) {
        return "/vendor/etc/runtime_fomula_cs2.txt";
    }
    if (Platform::mChipLevel == 1) {
        return "/vendor/etc/runtime_fomula_low.txt";
    }
    return CustLookupFomula("xml/runtime_fomula.txt");
}

std::string ParseXml::GetPoweFomulaPath() const
{
    if (Platform::mDdrType == 1) {
        return "/vendor/etc/power_fomula_ddr5.txt";
    }
    if (Platform::mChipType == 2) {
        return "/vendor/etc/power_fomula_cs2.txt";
    }
    if (Platform::mChipLevel == 1) {
        return "/vendor/etc/power_fomula_low.txt";
    }
    return CustLookupFomula("xml/power_fomula.txt");
}

void ParseXml::ParseFomulaConfig() const
{
    const size_t domains = Platform::mCpuDomains.size();

    std::vector<CalculatorGroup> runtime(domains);
    ParseFomula(GetRuntimeFomulaPath(), runtime);
    Platform::mRuntimeCalc = std::move(runtime);

    std::vector<CalculatorGroup> power(domains);
    ParseFomula(GetPoweFomulaPath(), power);
    Platform::mPowerCalc = std::move(power);

    for (const CalculatorGroup& g : Platform::mRuntimeCalc) {
        Platform::mMaxProfileCombinations = std::max(Platform::mMaxProfileCombinations, g.numOfCalcs);
    }
}

void ParseXml::ParseFomula(const std::string& path, std::vector<CalculatorGroup>& groups) const
{
    // Read through the system-call table, then scanned from memory.
    std::string text;
    FILE* f = nullptr;
    if (!path.empty() && platform::ReadFileContents(path, text) == platform::FileRead::Ok) {
        f = fmemopen(&text[0], text.size(), "r");
    }
    if (f == nullptr) {
        GS_LOGI(LOG_MOD_CORE, "Open fomula file failed!!");
        return;
    }
    GS_LOGD(LOG_MOD_CORE, "Open %s file succ!!", path.c_str());
    if (groups.size() < 2) {
        fclose(f);
        return;
    }
    // A matching failure is not reported: it leaves the offending text in the
    // stream, so every later read matches nothing and fields keep their values.
    for (size_t i = 1; i < groups.size(); ++i) {
        CalculatorGroup& group = groups[i];
        int count = group.numOfCalcs;
        if (fscanf(f, "%d\n", &count) == EOF) {
            GS_LOGI(LOG_MOD_CORE, "Parse fomula failed!!! no domain %d", static_cast<int>(i));
            break;
        }
        if (count < 0 || count > MAX_FOMULA_ROWS) {
            // Its rows cannot be told from the next block's, so nothing after it is trusted.
            GS_LOGI(LOG_MOD_CORE, "Parse fomula failed!!! domain %d row count %d", static_cast<int>(i), count);
            break;
        }
        group.numOfCalcs = count;
        group.calcs.resize(static_cast<size_t>(count));
        bool exhausted = false;
        for (Calculator& calc : group.calcs) {
            if (ReadRow(f, calc) == EOF) {
                GS_LOGI(LOG_MOD_CORE, "Parse fomula failed!!!");
                exhausted = true;
                break;
            }
        }
        if (exhausted) {
            break;
        }
    }
    fclose(f);
}
