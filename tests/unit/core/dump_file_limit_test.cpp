// A dump's size limit comes from a property in kilobytes: whatever the number,
// the limit is that many kilobytes or more, never a product that wrapped round.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/dump_file.h"
#include "emulated_kernel_env.h"
#include "platform/properties.h"

namespace {

struct LimitCase {
    const char* kb;       // the property's text
    size_t rowsKept;      // of kRows rows of kRowBytes
};

constexpr size_t kRows = 40;
constexpr size_t kRowBytes = 100;

TEST(DumpFileLimitTest, TheSizeLimitIsThePropertysKilobytes)
{
    const LimitCase cases[] = {
        {"1", 10},                     // 1024 bytes: the whole rows that fit
        {"2", 20},
        {"18014398509481984", kRows},  // 2^54 kB: 2^64 bytes, which would wrap to none
        {"36028797018963969", kRows},  // 2^55 + 1 kB: would wrap to 1 kB
        {"9223372036854775807", kRows},
        {"", kRows},                   // unset: the default
    };
    const std::string row = std::string(kRowBytes - 1, 'x') + "\n";
    for (const LimitCase& c : cases) {
        EmulatedKernelEnv env;
        platform::testing::SetProperty(DumpFile::kMaxKbProperty, c.kb);
        const std::string path = std::string(DumpFile::kDir) + "limit.csv";
        FILE* f = DumpFile::CreateNew(path);
        ASSERT_NE(nullptr, f) << c.kb;
        for (size_t i = 0; i < kRows; ++i) {
            fputs(row.c_str(), f);
            fflush(f);
        }
        fclose(f);
        platform::testing::SetProperty(DumpFile::kMaxKbProperty, "");
        EXPECT_EQ(c.rowsKept * kRowBytes, env.Kernel().FileContent(path).size()) << c.kb;
    }
}

}  // namespace
