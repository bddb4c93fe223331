/*
 * Fills the static members of Platform from XML files by walking two tables that pair an XML name
 * with a typed parser and a target address. The common file comes first, since it supplies the
 * paths and patterns used to probe the chip, and the probe results select the platform file.
 * Values derived from both files, the formula files and a report follow. A file, section or list
 * that cannot be found is logged and skipped, leaving its targets as they were.
 */
#include "config/parse_xml.h"

#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "config/parse_xml_text.h"
#include "config/tunable.h"
#include "platform/cust_lookup.h"
#include "platform/file_contents.h"
#include "platform/properties.h"
#include "platform/sched_log.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// These are targets of the chipCfg rows in the common table. They are filled while that table is
// walked and then read by GetChipType, GetDdrType and GetChipLevel.
std::string ParseXml::mChipTypePath;
std::string ParseXml::mChipLevelPath;
std::string ParseXml::mDdrTypePath;
std::string ParseXml::mEnumEsStr;
std::string ParseXml::mEnumCs2Str;
std::string ParseXml::mEnumLevelLowStr;
int32_t ParseXml::mDdr4MaxFreq = 0;

namespace {

// The two relative names are resolved through CustLookup, while the absolute paths below them are
// opened as they stand.
const char kCommXmlName[] = "xml/gamesched_comm_config.xml";
const char kPlatformXmlName[] = "xml/gamesched_platform_config.xml";
const char kPlatformDdr5Xml[] = "/vendor/etc/gamesched_platform_ddr5_config.xml";
const char kPlatformCs2Xml[] = "/vendor/etc/gamesched_platform_cs2_config.xml";
const char kPlatformLowXml[] = "/vendor/etc/gamesched_platform_low_config.xml";

// Adapts a typed member parser to the uniform ParaParser signature. The member pointer is a
// template argument, so each instantiation is a plain function that a table row can store. The
// cast from void* is unchecked: T must be the exact type of the row's target, or the parser writes
// through a wrong pointer.
template <typename T, void (ParseXml::*F)(const XMLElement*, const char*, T*) const>
void CallPara(const ParseXml& self, const XMLElement* parent, const char* key, void* target)
{
    (self.*F)(parent, key, static_cast<T*>(target));
}

// The same adapter for list items, where the parser gets the item element itself instead of a
// parent and a key.
template <typename T, void (ParseXml::*F)(const XMLElement*, T*) const>
void CallItem(const ParseXml& self, const XMLElement* item, void* target)
{
    (self.*F)(item, static_cast<T*>(target));
}

constexpr ParseXml::ParaParser kBool = &CallPara<bool, &ParseXml::ParseBoolPara>;
constexpr ParseXml::ParaParser kInt = &CallPara<int32_t, &ParseXml::ParseIntPara>;
constexpr ParseXml::ParaParser kString = &CallPara<std::string, &ParseXml::ParseStringPara>;
constexpr ParseXml::ParaParser kVecInt = &CallPara<std::vector<int32_t>, &ParseXml::ParseVecIntPara>;

// Loads path (a device path; empty when the lookup found nothing) into doc.
// Returns false after logging when the file cannot be used.
bool LoadDocument(const std::string& path, XMLDocument& doc)
{
    // Preset so that an empty path and a file that cannot be opened both end in the same "not
    // found" error below.
    tinyxml2::XMLError err = tinyxml2::XML_ERROR_FILE_NOT_FOUND;
    if (!path.empty()) {
        std::string text;
        switch (platform::ReadFileContents(path, text)) {
            case platform::FileRead::Ok:
                err = doc.Parse(text.data(), text.size());
                break;
            case platform::FileRead::CannotOpen:
                break;
            case platform::FileRead::CannotRead:
                err = tinyxml2::XML_ERROR_FILE_READ_ERROR;
                break;
        }
    }
    if (err != tinyxml2::XML_SUCCESS) {
        GS_LOGE(LOG_MOD_CORE, "LoadFile error, path:%s, error code:%d", path.c_str(), static_cast<int>(err));
        return false;
    }
    return true;
}

std::string CustLookup(const char* relative)
{
    char buf[platform::CUST_PATH_BUF_SIZE] = {};
    // The result is copied into a string before buf goes out of scope, so callers do not depend on
    // the local buffer.
    const char* found = platform::get_one_cfg_file(relative, platform::CUST_TYPE_CONFIG, buf);
    return found != nullptr ? std::string(found) : std::string();
}

}  // namespace

ParseXml::ParseXml()
{
    BuildTables();
}

void ParseXml::BuildTables()
{
    // The section and key strings must match the XML spelling, which differs from the member name
    // in places: mUseYieldThreadDetect fills mSupportYieldThreadDetect, and mSuppCpuBoundDetect
    // fills mSupportCpuBoundDetect. When adding a row, choose the parser by the type of the
    // target, because the compiler cannot check that pairing once the address has become a void*.
    mCommParaTable = {
        {"featureCfg", "mGpuAIEnable", kBool, &Platform::mGpuAIEnable},
        {"featureCfg", "mSupportHotplug", kBool, &Platform::mSupportHotplug},
        {"featureCfg", "mSupportGpuHotplug", kBool, &Platform::mSupportGpuHotplug},
        {"featureCfg", "mSupportOnlineLearning", kBool, &Platform::mSupportOnlineLearning},
        {"featureCfg", "mUseYieldThreadDetect", kBool, &Platform::mSupportYieldThreadDetect},
        {"featureCfg", "mSupportRealTime", kInt, &Platform::mSupportRealTime},
        {"featureCfg", "mSuppCpuBoundDetect", kInt, &Platform::mSupportCpuBoundDetect},
        {"featureCfg", "mUseRtg", kInt, &Platform::mUseRtg},
        {"featureCfg", "mSupportAbnFrameDetect", kInt, &Platform::mSupportAbnFrameDetect},
        {"featureCfg", "mSupportVipThread", kInt, &Platform::mSupportVipThread},
        {"featureCfg", "mFavorLittleEnable", kInt, &Platform::mFavorLittleEnable},

        {"globalCfg", "mDefaultCpuDomain", kInt, &Platform::mDefaultCpuDomain},
        {"globalCfg", "mGpuTargetLoad", kInt, &Platform::mGpuTargetLoad},
        {"globalCfg", "mGpuRunLoadRate", kInt, &Platform::mGpuRunLoadRate},
        {"globalCfg", "mGpuFullLoad", kInt, &Platform::mGpuFullLoad},
        {"globalCfg", "mGpuWindowSize", kInt, &Platform::mGpuWindowSize},
        {"globalCfg", "mClusterPowerThres", kInt, &Platform::mClusterPowerThres},
        {"globalCfg", "mClusterProfileThres", kInt, &Platform::mClusterProfileThres},
        {"globalCfg", "mSgdProfileThres", kInt, &Platform::mSgdProfileThres},
        {"globalCfg", "mDefultMaxBindcoreNum", kInt, &Platform::mDefultMaxBindcoreNum},
        {"globalCfg", "mBoostGpuFreqMargin", kInt, &Platform::mBoostGpuFreqMargin},

        {"stringCfg", "mDdrUpthreshMinPath", kString, &Platform::mDdrUpthreshMinPath},
        {"stringCfg", "mDdrUpthreshMaxPath", kString, &Platform::mDdrUpthreshMaxPath},
        {"stringCfg", "mDdrMaxFreqPath", kString, &Platform::mDdrMaxFreqPath},
        {"stringCfg", "mDdrMinFreqPath", kString, &Platform::mDdrMinFreqPath},
        {"stringCfg", "mDdrLatencyMinPath", kString, &Platform::mDdrLatencyMinPath},
        {"stringCfg", "mDdrLatencyMaxPath", kString, &Platform::mDdrLatencyMaxPath},
        {"stringCfg", "mDdrGetBandwidthPath", kString, &Platform::mDdrGetBandwidthPath},
        {"stringCfg", "mDdrGetCpuFluxPath", kString, &Platform::mDdrGetCpuFluxPath},
        {"stringCfg", "mDdrGetGpuFluxPath", kString, &Platform::mDdrGetGpuFluxPath},
        {"stringCfg", "mCpuCtlUclampMin", kString, &Platform::mCpuCtlUclampMin},
        {"stringCfg", "mCpuCtlUclampMax", kString, &Platform::mCpuCtlUclampMax},
        {"stringCfg", "mCpuCtlTasks", kString, &Platform::mCpuCtlTasks},
        {"stringCfg", "mCpuSetCgroupProcs", kString, &Platform::mCpuSetCgroupProcs},
        {"stringCfg", "mCpuCtlCgroupProcs", kString, &Platform::mCpuCtlCgroupProcs},
        {"stringCfg", "mCpuResetCgroupProcs", kString, &Platform::mCpuResetCgroupProcs},
        {"stringCfg", "mCpuSetTasks", kString, &Platform::mCpuSetTasks},
        {"stringCfg", "mCpuSetCpus", kString, &Platform::mCpuSetCpus},
        {"stringCfg", "mGpuCurFreqPath", kString, &Platform::mGpuCurFreqPath},
        {"stringCfg", "mGpuUserFreqPath", kString, &Platform::mGpuUserFreqPath},
        {"stringCfg", "mBoostLimitPath", kString, &Platform::mBoostLimitPath},
        {"stringCfg", "mDdrCurFreqPath", kString, &Platform::mDdrCurFreqPath},
        {"stringCfg", "mPerfCtlPath", kString, &Platform::mPerfCtlPath},
        {"stringCfg", "mGpuDevPath", kString, &Platform::mGpuDevPath},
        {"stringCfg", "mUclampFreqPerfCode", kString, &Platform::mUclampFreqPerfCode},

        {"chipCfg", "mChipTypePath", kString, &ParseXml::mChipTypePath},
        {"chipCfg", "mChipLevelPath", kString, &ParseXml::mChipLevelPath},
        {"chipCfg", "mDdrTypePath", kString, &ParseXml::mDdrTypePath},
        {"chipCfg", "mEnumEsStr", kString, &ParseXml::mEnumEsStr},
        {"chipCfg", "mEnumCs2Str", kString, &ParseXml::mEnumCs2Str},
        {"chipCfg", "mEnumLevelLowStr", kString, &ParseXml::mEnumLevelLowStr},
        {"chipCfg", "mDdr4MaxFreq", kInt, &ParseXml::mDdr4MaxFreq},

        {"listCfg", "mGpuFreqs", kVecInt, &Platform::mGpuFreqs},
        {"listCfg", "mGpuTopFreqs", kVecInt, &Platform::mGpuTopFreqs},
    };

    // Here the target is the whole container or struct, and the parser is called on it once per
    // item. Boost and thermal combinations share the item name and the parser; the list name and
    // the target tell them apart.
    mPlatformListTable = {
        {"cpu_domain_list", "mCpuDomains", &CallItem<std::vector<CpuDomainDescript>, &ParseXml::ParseCpuDomain>,
         &Platform::mCpuDomains},
        {"pmu_event_list", "mPmuEvents", &CallItem<std::vector<BaseEventDescrpit>, &ParseXml::ParseBaseEvent>,
         &Platform::mPmuEvents},
        {"counter_events_list", "mCounterEvents",
         &CallItem<std::vector<BaseEventDescrpit>, &ParseXml::ParseBaseEvent>, &Platform::mCounterEvents},
        {"ddr_info_list", "mDdrInfo", &CallItem<DdrInfo, &ParseXml::ParseDdrInfo>, &Platform::mDdrInfo},
        {"low_limit_freqs_list", "mLowLimitFreqs", &CallItem<LowLimitFreqs, &ParseXml::ParseLowLimitFreq>,
         &Platform::mLowLimitFreqs},
        {"boost_combs_list", "boost_combs", &CallItem<std::vector<BoostComb>, &ParseXml::ParseBoostComb>,
         &Platform::mBoostCombs},
        {"thermal_combs_list", "boost_combs", &CallItem<std::vector<BoostComb>, &ParseXml::ParseBoostComb>,
         &Platform::mThermalCombs},
    };
}

// The order matters. The common pass sets the chip and DDR kind that choose the platform file, and
// ProcessOtherPara needs the GPU frequencies from the first pass and the CPU domains from the
// second.
void ParseXml::LoadXml()
{
    ParseGameSchedCommPara();
    ParseGameSchedPlatformPara();
    ProcessOtherPara();
    ParseFomulaConfig();
    PrintParseResult();
}

std::string ParseXml::GetCommParaXmlPath() const
{
    return CustLookup(kCommXmlName);
}

std::string ParseXml::GetPlatformParaXmlPath() const
{
    // The first match wins, so the DDR type outranks the chip type and the chip type outranks the
    // level. With mDdrType 1 and mChipType 2 the DDR5 file is taken. When none applies, the path
    // comes from the lookup and may be empty, which LoadDocument reports as an error.
    if (Platform::mDdrType == 1) {
        return kPlatformDdr5Xml;
    }
    if (Platform::mChipType == 2) {
        return kPlatformCs2Xml;
    }
    if (Platform::mChipLevel == 1) {
        return kPlatformLowXml;
    }
    return CustLookup(kPlatformXmlName);
}

void ParseXml::ParseGameSchedCommPara()
{
    // Whitespace in element text is kept as written in the file instead of being collapsed.
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadDocument(GetCommParaXmlPath(), doc)) {
        return;
    }
    const XMLElement* root = doc.RootElement();
    if (root == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "Failed to read root node!");
        return;
    }
    // The section is looked up anew for each row, so a missing section is logged once per row that
    // names it, and the remaining rows are still handled.
    for (const XmlParaEntry& row : mCommParaTable) {
        const XMLElement* section = root->FirstChildElement(row.section);
        if (section == nullptr) {
            GS_LOGI(LOG_MOD_CORE, "nade %s is not find!", row.section);
            continue;
        }
        row.parser(*this, section, row.key, row.target);
    }
    ParseOwnConfig(*root);
    // The probes have to follow the table walk, which has just read their paths and patterns. An
    // early return above skips them, and the platform file is then chosen from the values Platform
    // already holds.
    GetChipType();
    GetDdrType();
    GetChipLevel();
}

void ParseXml::ParseOwnConfig(const XMLElement& root) const
{
    const XMLElement* section = root.FirstChildElement("ownCfg");
    if (section == nullptr) {
        return;
    }
    // Kept apart from the common table because these keys are optional, while a missing section
    // there is logged.
    const std::pair<const char*, int32_t*> keys[] = {
        {"mUclampCapPct", &Platform::mOwnUclampCapPct},
        {"mDdrCeilingEnable", &Platform::mOwnDdrCeilingEnable},
        {"mDdrCeilingDownFrames", &Platform::mOwnDdrCeilingDownFrames},
        {"mDdrCeilingMinIdx", &Platform::mOwnDdrCeilingMinIdx},
        {"mDdrCeilingCpuPct", &Platform::mOwnDdrCeilingCpuPct},
        {"mCapLateBoostPct", &Platform::mOwnCapLateBoostPct},
        {"mCapUtilFloorPct", &Platform::mOwnCapUtilFloorPct},
    };
    for (const auto& key : keys) {
        // Checking for the child first leaves the member at its current value when the key is
        // absent, without calling ParseIntPara.
        if (section->FirstChildElement(key.first) != nullptr) {
            ParseIntPara(section, key.first, key.second);
        }
    }
    ParseOwnTunableDefaults(*section);
}

void ParseXml::ParseOwnTunableDefaults(const XMLElement& ownSection) const
{
    const XMLElement* list = ownSection.FirstChildElement("tunableDefaults");
    if (list == nullptr) {
        return;
    }
    // A tunableDefaults element replaces the earlier list as a whole, so an empty one leaves no
    // defaults. Without the element the function has already returned and the list is untouched.
    Platform::mOwnTunableDefaults.clear();
    for (const XMLElement* e = list->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const int index = Tunable::IndexOf(e->Name());
        int64_t value = 0;
        // The unknown name is ruled out first because the range check below uses index to fetch
        // the tunable's row. Both bounds are inclusive: with a range of 0 to 100, 100 is stored
        // and 101 is logged and dropped. A rejected element does not stop the loop, and a tunable
        // listed twice is appended twice, in file order.
        if (index < 0) {
            GS_LOGE(LOG_MOD_CORE, "tunableDefaults: no tunable %s", e->Name());
        } else if (e->QueryInt64Text(&value) != tinyxml2::XML_SUCCESS) {
            GS_LOGE(LOG_MOD_CORE, "tunableDefaults: %s is not a number", e->Name());
        } else if (value < Tunable::Row(index)->minValue || value > Tunable::Row(index)->maxValue) {
            GS_LOGE(LOG_MOD_CORE, "tunableDefaults: %s %lld is outside [%lld, %lld]", e->Name(),
                    static_cast<long long>(value), static_cast<long long>(Tunable::Row(index)->minValue),
                    static_cast<long long>(Tunable::Row(index)->maxValue));
        } else {
            Platform::mOwnTunableDefaults.emplace_back(index, value);
        }
    }
}

void ParseXml::ParseGameSchedPlatformPara()
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadDocument(GetPlatformParaXmlPath(), doc)) {
        return;
    }
    const XMLElement* root = doc.RootElement();
    if (root == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "Failed to read root node!");
        return;
    }
    for (const XmlListEntry& row : mPlatformListTable) {
        const XMLElement* list = root->FirstChildElement(row.list);
        if (list == nullptr) {
            GS_LOGI(LOG_MOD_CORE, "struct %s is not find!", row.list);
            continue;
        }
        // The para_size attribute is required: without it the list is skipped even if it has
        // items.
        const char* sizeText = list->Attribute("para_size");
        if (sizeText == nullptr) {
            GS_LOGI(LOG_MOD_CORE, "Failed to read struct %s size!\n", row.list);
            continue;
        }
        // The walk ends at the last item present, so a huge count costs nothing.
        const int32_t count = xml_text::ToInt(sizeText);
        const XMLElement* item = list->FirstChildElement(row.item);
        // Reading stops at para_size or at the last element, whichever comes first. A size of 3
        // with 5 items parses 3; a size of 3 with 2 items parses 2, logs and leaves the loop. Zero
        // or a negative size parses nothing.
        for (int32_t i = 0; i < count; ++i) {
            if (item == nullptr) {
                GS_LOGI(LOG_MOD_CORE, "Failed to read nodeName %s!\n", row.item);
                break;
            }
            row.parser(*this, item, row.target);
            // The item name is used just to find the first item. Its following siblings are taken
            // whatever they are called, so a list must not mix in other elements after it.
            item = item->NextSiblingElement();
        }
    }
}

void ParseXml::GetChipType() const
{
    std::string text;
    // An unreadable file leaves the chip type as it was.
    if (platform::ReadFileContents(mChipTypePath, text) != platform::FileRead::Ok) {
        return;
    }
    std::istringstream in(text);
    std::string token;
    std::string last;
    // Keeps the last whitespace-separated word of the file, so the text "a b c" is judged by "c"
    // alone.
    while (in >> token) {
        last = token;
    }
    // An empty pattern counts as a match. Both tests run and the later one overrides, so a word
    // matching both patterns ends as type 2, and a word matching neither leaves the type
    // unchanged.
    if (mEnumEsStr.empty() || last.find(mEnumEsStr) != std::string::npos) {
        Platform::mChipType = 0;
    }
    if (mEnumCs2Str.empty() || last.find(mEnumCs2Str) != std::string::npos) {
        Platform::mChipType = 2;
    }
}

void ParseXml::GetDdrType() const
{
    std::string text;
    if (platform::ReadFileContents(mDdrTypePath, text) != platform::FileRead::Ok) {
        return;
    }
    std::istringstream in(text);
    int value = 0;
    int last = 0;
    // Extraction stops at the first thing that is not an int, so "1000 2000 x 3000" yields 2000.
    // Text without a leading number yields 0.
    while (in >> value) {
        last = value;
    }
    // The last frequency listed stands for the memory's top speed, so the file is expected in
    // ascending order. With mDdr4MaxFreq at 2000, a last value of 2000 leaves the type alone and
    // 2001 sets it to 1.
    if (last > mDdr4MaxFreq) {
        Platform::mDdrType = 1;
    }
}

void ParseXml::GetChipLevel() const
{
    // Read as a system property, not as a file like the other two probes.
    const std::string level = platform::GetProperty(mChipLevelPath, "");
    // An empty property value matches nothing, even when the pattern is empty; a non-empty value
    // with an empty pattern does match.
    if (!level.empty() && (mEnumLevelLowStr.empty() || level.find(mEnumLevelLowStr) != std::string::npos)) {
        Platform::mChipLevel = 1;
    }
}

void ParseXml::ProcessOtherPara() const
{
    // Looks at the last domain in file order, so the biggest cores must be listed last. The
    // emptiness checks here protect back(), which is undefined on an empty vector.
    if (!Platform::mCpuDomains.empty() && Platform::mCpuDomains.back().numOfCpus == 1) {
        Platform::mIsOneBigCoreCpuArc = true;
    }
    if (!Platform::mGpuFreqs.empty()) {
        // Takes the last entry without searching for the largest, so mGpuFreqs has to be in
        // ascending order.
        Platform::mGpuMaxFreq = Platform::mGpuFreqs.back();
    }
}

// Resets the probe inputs alone; the chip type, DDR type and level already stored in Platform
// stay.
void ParseXml::ResetChipInputs()
{
    mChipTypePath.clear();
    mChipLevelPath.clear();
    mDdrTypePath.clear();
    mEnumEsStr.clear();
    mEnumCs2Str.clear();
    mEnumLevelLowStr.clear();
    mDdr4MaxFreq = 0;
}
