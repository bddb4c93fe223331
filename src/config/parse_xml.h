// Loads the platform description: the common XML file, the platform XML file
// chosen by probing the chip, and the runtime and power formula files. Used
// once per process by Platform::Instance().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/platform.h"

namespace tinyxml2 {
class XMLElement;
}

class ParseXml {
public:
    // Chip probing inputs from the common file's chipCfg section.
    static std::string mChipTypePath;
    static std::string mChipLevelPath;   // a property name, despite the key
    static std::string mDdrTypePath;
    static std::string mEnumEsStr;
    static std::string mEnumCs2Str;
    static std::string mEnumLevelLowStr;
    static int32_t mDdr4MaxFreq;

    // Table rows call the typed parsers below through these.
    using ParaParser = void (*)(const ParseXml& self, const tinyxml2::XMLElement* parent, const char* key,
                                void* target);
    using ItemParser = void (*)(const ParseXml& self, const tinyxml2::XMLElement* item, void* target);

    struct XmlParaEntry {
        const char* section;
        const char* key;
        ParaParser parser;
        void* target;
    };

    struct XmlListEntry {
        const char* list;
        const char* item;
        ItemParser parser;
        void* target;
    };

    static constexpr int COMM_PARA_NUM = 54;
    static constexpr int PLATFORM_LIST_NUM = 7;
    // Row counts above this (or below 0) end the reading of a formula file; a
    // real table has one row per CPU and DDR step pair, a few hundred at most.
    static constexpr int MAX_FOMULA_ROWS = 4096;

    ParseXml();

    // Common pass, platform pass, derived members, formula files, report.
    void LoadXml();

    void ParseGameSchedCommPara();
    void ParseGameSchedPlatformPara();
    // Our own section, ownCfg, with the defaults of our tunables: optional,
    // so a file without it (or without one of its keys) logs nothing.
    void ParseOwnConfig(const tinyxml2::XMLElement& root) const;
    // ownCfg/tunableDefaults: an element per tunable, named as the table names it.
    void ParseOwnTunableDefaults(const tinyxml2::XMLElement& ownSection) const;

    std::string GetCommParaXmlPath() const;
    std::string GetPlatformParaXmlPath() const;

    void GetChipType() const;
    void GetDdrType() const;
    void GetChipLevel() const;

    // Scalar parsers: look up the child named key under parent.
    void ParseBoolPara(const tinyxml2::XMLElement* parent, const char* key, bool* target) const;
    void ParseIntPara(const tinyxml2::XMLElement* parent, const char* key, int32_t* target) const;
    void ParseStringPara(const tinyxml2::XMLElement* parent, const char* key, std::string* target) const;
    void ParseVecIntPara(const tinyxml2::XMLElement* parent, const char* key, std::vector<int32_t>* target) const;
    void ParseHexUintPara(const tinyxml2::XMLElement* parent, const char* key, uint32_t* target) const;
    void ParsePredicCreateFunc(const tinyxml2::XMLElement* parent, const char* key,
                               PredictorCreateFunc* target) const;
    // Appends the whitespace-separated integers of the element's own text.
    void ParseVecInt(const tinyxml2::XMLElement* element, std::vector<int32_t>* target) const;

    // List-item parsers.
    void ParseCpuDomain(const tinyxml2::XMLElement* item, std::vector<CpuDomainDescript>* target) const;
    void ParseBaseEvent(const tinyxml2::XMLElement* item, std::vector<BaseEventDescrpit>* target) const;
    void ParseDdrInfo(const tinyxml2::XMLElement* item, DdrInfo* target) const;
    void ParseLowLimitFreq(const tinyxml2::XMLElement* item, LowLimitFreqs* target) const;
    void ParseBoostComb(const tinyxml2::XMLElement* item, std::vector<BoostComb>* target) const;

    void ProcessOtherPara() const;

    // Formula files.
    void ParseFomulaConfig() const;
    std::string GetRuntimeFomulaPath() const;
    std::string GetPoweFomulaPath() const;
    void ParseFomula(const std::string& path, std::vector<CalculatorGroup>& groups) const;

    void PrintParseResult() const;
    void PrintGlobalConfig() const;
    void PrintVecInt(const std::string& label, const std::vector<int32_t>& list) const;
    void PrintFomula() const;

    const std::vector<XmlParaEntry>& CommParaTable() const { return mCommParaTable; }
    const std::vector<XmlListEntry>& PlatformListTable() const { return mPlatformListTable; }

    // Puts the chip probing inputs back to their initial values.
    static void ResetChipInputs();

private:
    void BuildTables();

    std::vector<XmlParaEntry> mCommParaTable;
    std::vector<XmlListEntry> mPlatformListTable;
};
