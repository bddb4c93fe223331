#include "config/parse_xml.h"

std::string ParseXml::mChipTypePath;
std::string ParseXml::mChipLevelPath;
std::string ParseXml::mDdrTypePath;
std::string ParseXml::mEnumEsStr;
std::string ParseXml::mEnumCs2Str;
std::string ParseXml::mEnumLevelLowStr;
int32_t ParseXml::mDdr4MaxFreq = 0;

ParseXml::ParseXml() = default;

void ParseXml::LoadXml() {}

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
