// The element parsers of the XML loader: scalar values under a parent
// element, and the items of the platform file's lists.
#include <tinyxml2.h>

#include <cstring>

#include "config/parse_xml.h"
#include "config/parse_xml_text.h"
#include "platform/sched_log.h"

using tinyxml2::XMLElement;

namespace {

// A null parent is handled like a missing child: both are logged with the key and give nullptr, so
// the callers below need one check only and can pass on the result of an earlier failed search.
const XMLElement* FindPara(const XMLElement* parent, const char* key)
{
    const XMLElement* child = parent != nullptr ? parent->FirstChildElement(key) : nullptr;
    if (child == nullptr) {
        GS_LOGI(LOG_MOD_CORE, "para %s is not find!", key);
    }
    return child;
}

// The text of the child named key, or nullptr after the matching message.
const char* FindParaText(const XMLElement* parent, const char* key)
{
    const XMLElement* child = FindPara(parent, key);
    if (child == nullptr) {
        return nullptr;
    }
    const char* text = child->GetText();
    if (text == nullptr) {
        GS_LOGI(LOG_MOD_CORE, "%s value is null!", key);
    }
    return text;
}

// A count larger than its list would send every reader past the list's end.
void ClampCount(int32_t* count, size_t listSize, const char* countName, const char* listName)
{
    // With numOfCpus 4 and three cpuIds the count becomes 3. A count below the list size stays as
    // read, so a file may list more entries than it uses.
    if (*count > static_cast<int32_t>(listSize)) {
        GS_LOGW(LOG_MOD_CORE, "%s %d is more than the %zu entries of %s", countName, *count, listSize, listName);
        *count = static_cast<int32_t>(listSize);
    }
}

}  // namespace

// The target is written only after a successful conversion, so the value it held before the call
// survives a missing element or unusable text.
void ParseXml::ParseBoolPara(const XMLElement* parent, const char* key, bool* target) const
{
    const XMLElement* child = FindPara(parent, key);
    if (child == nullptr) {
        return;
    }
    bool value = false;
    // Missing text and text that tinyxml2 cannot read as a boolean both end here, with the same
    // message.
    if (child->QueryBoolText(&value) != tinyxml2::XML_SUCCESS) {
        GS_LOGI(LOG_MOD_CORE, "%s value is null!", key);
        return;
    }
    *target = value;
}

// A missing or empty element keeps the old value, but text that is present and not a number
// overwrites it with 0, because ToInt returns 0 for it.
void ParseXml::ParseIntPara(const XMLElement* parent, const char* key, int32_t* target) const
{
    const char* text = FindParaText(parent, key);
    if (text != nullptr) {
        *target = xml_text::ToInt(text);
    }
}

void ParseXml::ParseStringPara(const XMLElement* parent, const char* key, std::string* target) const
{
    const char* text = FindParaText(parent, key);
    if (text != nullptr) {
        *target = text;
    }
}

// The text is read as base 16 with or without a prefix, so both "f0" and "0xf0" store 240.
void ParseXml::ParseHexUintPara(const XMLElement* parent, const char* key, uint32_t* target) const
{
    const char* text = FindParaText(parent, key);
    if (text != nullptr) {
        *target = xml_text::ToHexUint(text);
    }
}

void ParseXml::ParseVecIntPara(const XMLElement* parent, const char* key, std::vector<int32_t>* target) const
{
    const XMLElement* child = FindPara(parent, key);
    if (child != nullptr) {
        ParseVecInt(child, target);
    }
}

// Numbers are added behind those already in target, so {1} with the text "2 3" becomes {1, 2, 3}.
// ParseBoostComb calls this directly because its numbers stand in the item itself, not in a named
// child.
void ParseXml::ParseVecInt(const XMLElement* element, std::vector<int32_t>* target) const
{
    const char* text = element != nullptr ? element->GetText() : nullptr;
    if (text == nullptr) {
        GS_LOGI(LOG_MOD_CORE, "ParseVecInt value is null!");
        return;
    }
    xml_text::AppendInts(text, target);
}

void ParseXml::ParsePredicCreateFunc(const XMLElement* parent, const char* key, PredictorCreateFunc* target) const
{
    const char* text = FindParaText(parent, key);
    // The name is tested before the lookup, and the lookup's result is then stored without a
    // further check.
    if (text != nullptr && IsPredictorFactoryName(text)) {
        *target = LookupPredictorFactory(text);
        return;
    }
    // A missing element, an empty one and an unknown name all arrive here with the target
    // unchanged. For ParseBaseEvent that means a null function, so the event is kept but not
    // predicted.
    GS_LOGI(LOG_MOD_CORE, "Incorrect predicCreateFuncMap string");
}

void ParseXml::ParseCpuDomain(const XMLElement* item, std::vector<CpuDomainDescript>* target) const
{
    CpuDomainDescript domain;
    ParseIntPara(item, "numOfCpus", &domain.numOfCpus);
    ParseHexUintPara(item, "cpuMask", &domain.cpuMask);
    ParseVecIntPara(item, "cpuIds", &domain.cpuIds);
    ParseIntPara(item, "numOfFreqs", &domain.numOfFreqs);
    ParseVecIntPara(item, "freqs", &domain.freqs);
    ParseStringPara(item, "scalingGovernor", &domain.scalingGovernor);
    ParseStringPara(item, "cpuType", &domain.cpuType);
    // Both clamps have to follow the list parsing: run earlier, they would compare with empty
    // lists and cut every positive count to 0.
    ClampCount(&domain.numOfCpus, domain.cpuIds.size(), "numOfCpus", "cpuIds");
    ClampCount(&domain.numOfFreqs, domain.freqs.size(), "numOfFreqs", "freqs");
    target->push_back(std::move(domain));
}

void ParseXml::ParseBaseEvent(const XMLElement* item, std::vector<BaseEventDescrpit>* target) const
{
    BaseEventDescrpit event;
    ParseHexUintPara(item, "rawId", &event.rawId);
    ParseStringPara(item, "name", &event.name);
    ParseIntPara(item, "normalizeCoef", &event.normalizeCoef);
    ParsePredicCreateFunc(item, "predictorCreateFunc", &event.predictorCreateFunc);
    target->push_back(std::move(event));
}

void ParseXml::ParseDdrInfo(const XMLElement* item, DdrInfo* target) const
{
    // Filling a fresh object and moving it over the target replaces all three lists, whereas
    // parsing straight into the target would append to old ones.
    DdrInfo info;
    ParseVecIntPara(item, "ddrFreq", &info.ddrFreq);
    ParseVecIntPara(item, "ddrBws", &info.ddrBws);
    ParseVecIntPara(item, "ddrBwsLowThre", &info.ddrBwsLowThre);
    *target = std::move(info);
}

void ParseXml::ParseLowLimitFreq(const XMLElement* item, LowLimitFreqs* target) const
{
    LowLimitFreqs freqs;
    ParseVecIntPara(item, "lpCpuFreq", &freqs.lpCpuFreq);
    ParseVecIntPara(item, "pfCpuFreq", &freqs.pfCpuFreq);
    ParseVecIntPara(item, "gpuFreq", &freqs.gpuFreq);
    *target = std::move(freqs);
}

void ParseXml::ParseBoostComb(const XMLElement* item, std::vector<BoostComb>* target) const
{
    std::vector<int32_t> values;
    ParseVecInt(item, &values);
    if (values.size() < 3) {
        // A step without a domain, CPU and DDR frequency cannot be applied.
        const char* text = item->GetText();
        GS_LOGI(LOG_MOD_CORE, "boost combination needs 3 numbers, skipped: %s", text != nullptr ? text : "");
        return;
    }
    BoostComb comb;
    comb.domainId = values[0];
    comb.cpuFreq = values[1];
    comb.dramFreq = values[2];
    // The fourth number is optional: "2 1800 3000" gives a topDomainFreq of 0. Numbers after the
    // fourth are ignored.
    comb.topDomainFreq = values.size() > 3 ? values[3] : 0;
    target->push_back(comb);
}
