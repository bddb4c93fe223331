// The big-core coupled limit is taken back by the frequency reset whatever
// the number of CPU domains, also where the per-domain limits have no ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_controller_fixture.h"

namespace {

using namespace dctest;

class BigLimitResetTest : public DeviceControllerTest {
protected:
    // The kernel's domains, the last one repeated up to n.
    void UseDomains(size_t n)
    {
        while (Platform::mCpuDomains.size() < n) {
            Platform::mCpuDomains.push_back(Platform::mCpuDomains.back());
        }
        Platform::mCpuDomains.resize(n);
    }
};

TEST_F(BigLimitResetTest, NoCoupledLimitOutlivesTheReset)
{
    // 3 domains have ids for every domain; 1 and 5 have none.
    for (size_t domains : {1u, 3u, 5u}) {
        SCOPED_TRACE("domains " + std::to_string(domains));
        Platform::mSocModel = "SM8550";
        UseDomains(domains);
        Make();
        Dc().BigCpuFreqLimit(940800);
        ASSERT_EQ(Vendor().Limit(7), 1363200);
        Vendor().Reset();
        Dc().FluxaFreqReset();
        EXPECT_EQ(Vendor().Limit(7), 0);
        EXPECT_EQ(ConfigCalls().size(), 1u) << "one configuration takes it back";
        EXPECT_EQ(Vendor().Changes(), std::vector<std::string>{});
        Destroy();
        Vendor().Reset();
    }
}

TEST_F(BigLimitResetTest, WithoutACoupledLimitTheResetSendsNothingExtra)
{
    UseDomains(5);
    Make();
    Vendor().Reset();
    Dc().FluxaFreqReset();
    EXPECT_TRUE(ConfigCalls().empty());
    // Once taken back it is not taken back again.
    Platform::mSocModel = "SM8550";
    Make();
    Dc().BigCpuFreqLimit(940800);
    Dc().FluxaFreqReset();
    Vendor().Reset();
    Dc().FluxaFreqReset();
    EXPECT_TRUE(ConfigCalls().empty());
}

}  // namespace
