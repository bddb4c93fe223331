// A failure that repeats on every frame is written the first time, then once
// in every hundred with its count, and a success starts the count again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/log_repeats.h"

namespace {

TEST(RepeatedFailures, FirstThenEveryHundredthWithItsCountEachLineApart)
{
    platform::RepeatedFailures<2> f;
    std::vector<uint32_t> written;
    for (int i = 0; i < 250; ++i) {
        if (uint32_t n = f.Next(0)) {
            written.push_back(n);
        }
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{1, 100, 200}));
    EXPECT_EQ(f.Next(1), 1u);   // another line keeps a count of its own
    EXPECT_EQ(f.Next(0), 0u);   // 251st
    f.Clear();
    EXPECT_EQ(f.Next(0), 1u);
    EXPECT_EQ(f.Next(1), 1u);
}

TEST(RepeatedFailures, TheMacroWritesTheCountAfterTheFirstAndNothingWhenOff)
{
    platform::RepeatedFailures<1> f;
    ScopedLogLevel errors(0);
    LogCapture log;
    for (int i = 0; i < 100; ++i) {
        GS_LOG_REPEATED(f.Next(0), LOG_MOD_CORE, LOG_PRIO_ERROR, "SetCpuCtlUclamp max %d fail", 40);
    }
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"SetCpuCtlUclamp max 40 fail", "SetCpuCtlUclamp max 40 fail (100 in a row)"}));
    // Below the line's level nothing is written, but the repeats still count.
    log.Clear();
    GS_LOG_REPEATED(f.Next(0), LOG_MOD_CORE, LOG_PRIO_INFO, "%s", "off");
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
