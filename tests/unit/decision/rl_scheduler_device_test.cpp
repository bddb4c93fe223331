// The RL agent's memory boost through a real device controller on the
// emulated kernel and vendor services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../device/device_controller_fixture.h"
#include "decision/rl_scheduler.h"
#include "freq_info_test_tables.h"

namespace {

class RLSchedulerDeviceTest : public dctest::DeviceControllerTest {};

TEST_F(RLSchedulerDeviceTest, MemoryBoostHoldsTheMemoryParameterLockUntilTheLoadFalls)
{
    const std::vector<uint8_t> table = freq_info_test::SmallBlockBytes({0, 1, 2}, 0);
    K().SetFile("/odm/etc/xml/freq_info.bin", std::string(table.begin(), table.end()));
    SetParam(E_IDX_MEMPARA, 9);
    memoryParamResource[9] = "0x41C00000,0x1";
    SetParam(E_IDX_RL_MEMBOOST_FRAME, 1);
    SetParam(E_IDX_RL_MEMBOOST_LOAD_PCT, 85);

    RLScheduler rl(mTunable, Dc(), 3);
    auto decide = [&rl](int32_t heavy) {
        std::vector<int32_t> out;
        EXPECT_EQ(rl.FreqIndexGet({150, 0, heavy, 0, 0, 0, 0}, 5, 16666, 16666, out), 0);
        return out;
    };
    // The table is read through the emulated kernel's root.
    EXPECT_EQ(decide(3000), (std::vector<int32_t>{3, 13, 23}));
    auto held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].values, (std::vector<int>{0x41C00000, 1}));

    decide(1000);
    EXPECT_EQ(Vendor().HeldLocks().size(), 1u);
    decide(1000);  // the second low frame in a row with a count of 1
    EXPECT_TRUE(Vendor().HeldLocks().empty());
    EXPECT_FALSE(rl.IsMemBoosted());
}

}  // namespace
