/*
 * Checks that TextMaps::Lookup reads a text by integer key from the shared global maps without
 * changing them, and that the result stays valid after the map changes. The maps outlive a test,
 * so both tests erase the keys they put in.
 */
#include "config/text_maps.h"

#include <gtest/gtest.h>

namespace {

TEST(TextMapsTest, LookupGivesTheTextOrEmptyAndNeverAddsAKey)
{
    struct Case {
        std::map<int, std::string>* map;
        const char* name;
    } cases[] = {
        {&targetLoad, "targetLoad"},       {&perfLockResource, "perfLockResource"},
        {&memoryParamResource, "memoryParamResource"}, {&cpuMaxFreqLimit, "cpuMaxFreqLimit"},
        {&threadName, "threadName"},       {&unlimitFrequency, "unlimitFrequency"},
        {&taskSchedAttr, "taskSchedAttr"},
    };
    for (const Case& c : cases) {
        // The maps may already hold entries, so sizes are compared with this count. A lookup built
        // on operator[] would insert 4 and -1 and give before + 4.
        const size_t before = c.map->size();
        (*c.map)[3] = "0x41000000,1,0x41004000,2";
        (*c.map)[0] = "";
        EXPECT_EQ("0x41000000,1,0x41004000,2", TextMaps::Lookup(*c.map, 3)) << c.name;
        EXPECT_EQ("", TextMaps::Lookup(*c.map, 0)) << c.name;
        EXPECT_EQ("", TextMaps::Lookup(*c.map, 4)) << c.name;
        EXPECT_EQ("", TextMaps::Lookup(*c.map, -1)) << c.name;
        EXPECT_EQ(before + 2, c.map->size()) << c.name;  // the absent keys were not inserted
        c.map->erase(3);
        c.map->erase(0);
    }
}

TEST(TextMapsTest, LookupReturnsACopyThatOutlivesAChange)
{
    threadName[9] = "RenderThread:0xf0|GameThread:0x0f";
    std::string text = TextMaps::Lookup(threadName, 9);
    threadName[9] = "other";
    threadName.erase(9);
    EXPECT_EQ("RenderThread:0xf0|GameThread:0x0f", text);
}

}  // namespace
