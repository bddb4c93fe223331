#include "config/text_maps.h"

// Constructed empty at load, destroyed at unload; nothing in the library writes them.
std::map<int, std::string> targetLoad;
std::map<int, std::string> perfLockResource;
std::map<int, std::string> memoryParamResource;
std::map<int, std::string> cpuMaxFreqLimit;
std::map<int, std::string> threadName;
std::map<int, std::string> unlimitFrequency;
std::map<int, std::string> taskSchedAttr;

std::string TextMaps::Lookup(const Map& map, int key)
{
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}
