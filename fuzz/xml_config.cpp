// The platform description as the first Platform::Instance() loads it: the
// common and the platform XML files, the chip probing inputs they name and
// the runtime and power formula files, all in a private device root.
//
// Input: up to seven parts separated by the line "@@@@": common XML, platform
// XML, chip-type file, DDR-type file, chip-level property, runtime formula
// file, power formula file. A part that is not there is a file that does not
// exist. The platform and formula parts are seen at every path the chip
// probing can choose. Whatever the files hold, the loaded description must
// be consistent: counts never above the lists they count, one formula group
// per CPU domain with as many rows as its count says, and the derived
// members following from what was read.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "formula_groups.h"
#include "fuzz_support.h"
#include "platform/properties.h"
#include "platform/sched_log.h"

namespace {

const char kSep[] = "\n@@@@\n";
const char kChipTypeFile[] = "/sys/devices/soc0/chip_type";
const char kDdrTypeFile[] = "/sys/kernel/ddr_stat/max_freq_mhz";
const char kChipLevelProperty[] = "ro.boot.chip_level";

const char* const kCommonPaths[] = {"/odm/etc/xml/gamesched_comm_config.xml"};
const char* const kPlatformPaths[] = {
    "/odm/etc/xml/gamesched_platform_config.xml", "/vendor/etc/gamesched_platform_ddr5_config.xml",
    "/vendor/etc/gamesched_platform_cs2_config.xml", "/vendor/etc/gamesched_platform_low_config.xml"};
const char* const kRuntimePaths[] = {"/odm/etc/xml/runtime_fomula.txt", "/vendor/etc/runtime_fomula_ddr5.txt",
                                     "/vendor/etc/runtime_fomula_cs2.txt", "/vendor/etc/runtime_fomula_low.txt"};
const char* const kPowerPaths[] = {"/odm/etc/xml/power_fomula.txt", "/vendor/etc/power_fomula_ddr5.txt",
                                   "/vendor/etc/power_fomula_cs2.txt", "/vendor/etc/power_fomula_low.txt"};

// The first path holds the part (or nothing); the others link to it, so that
// whichever file the chip probing chooses reads the same bytes.
template <size_t N>
void Place(const fuzz::FuzzRoot& root, const char* const (&paths)[N], bool present, const std::string& text)
{
    static std::set<std::string> linked;
    if (linked.insert(paths[0]).second) {
        for (size_t i = 1; i < N; ++i) {
            root.Write(paths[i], "");
            root.Remove(paths[i]);
            std::error_code ec;
            std::filesystem::create_symlink(root.Host(paths[0]), root.Host(paths[i]), ec);
        }
    }
    if (present) {
        root.Write(paths[0], text);
    } else {
        root.Remove(paths[0]);
    }
}

void CheckPlatform()
{
    const auto& domains = Platform::mCpuDomains;
    for (const CpuDomainDescript& d : domains) {
        FUZZ_CHECK(d.numOfCpus <= static_cast<int32_t>(d.cpuIds.size()));
        FUZZ_CHECK(d.numOfFreqs <= static_cast<int32_t>(d.freqs.size()));
    }
    fuzz::CheckFormulaGroups(Platform::mRuntimeCalc, domains.size());
    fuzz::CheckFormulaGroups(Platform::mPowerCalc, domains.size());
    int32_t most = 0;
    for (const CalculatorGroup& g : Platform::mRuntimeCalc) {
        most = std::max(most, g.numOfCalcs);
    }
    FUZZ_CHECK(Platform::mMaxProfileCombinations == most);
    FUZZ_CHECK(Platform::mGpuMaxFreq == (Platform::mGpuFreqs.empty() ? 0 : Platform::mGpuFreqs.back()));
    FUZZ_CHECK(Platform::mIsOneBigCoreCpuArc == (!domains.empty() && domains.back().numOfCpus == 1));
    FUZZ_CHECK(Platform::mChipType == 0 || Platform::mChipType == 1 || Platform::mChipType == 2);
    FUZZ_CHECK(Platform::mChipLevel == 0 || Platform::mChipLevel == 1);
    FUZZ_CHECK(Platform::mDdrType == 0 || Platform::mDdrType == 1);
    for (const BaseEventDescrpit& e : Platform::mPmuEvents) {
        FUZZ_CHECK(e.name.size() < (1u << 20));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::FuzzRoot& root = fuzz::BeginFileInput("xml");

    fuzz::Input in(data, size);
    std::vector<std::string> parts;
    while (!in.Empty() && parts.size() < 7) {
        parts.push_back(in.Until(kSep));
    }
    auto part = [&parts](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    auto has = [&parts](size_t i) { return i < parts.size(); };

    Place(root, kCommonPaths, has(0), part(0));
    Place(root, kPlatformPaths, has(1), part(1));
    const char* const chipType[] = {kChipTypeFile};
    const char* const ddrType[] = {kDdrTypeFile};
    Place(root, chipType, has(2), part(2));
    Place(root, ddrType, has(3), part(3));
    platform::testing::SetProperty(kChipLevelProperty, part(4));
    Place(root, kRuntimePaths, has(5), part(5));
    Place(root, kPowerPaths, has(6), part(6));

    platform_config::testing::ReloadPlatform();
    CheckPlatform();
    if (fuzz::Verbose()) {
        fprintf(stderr, "domains %zu, runtime rows of the last %d, chip type %d level %d ddr %d, boosts %zu\n",
                Platform::mCpuDomains.size(),
                Platform::mRuntimeCalc.empty() ? -1 : Platform::mRuntimeCalc.back().numOfCalcs, Platform::mChipType,
                Platform::mChipLevel, Platform::mDdrType, Platform::mBoostCombs.size());
    }
    return 0;
}
