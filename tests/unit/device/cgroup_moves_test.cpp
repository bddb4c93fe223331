// The group a thread's cgroup file names is outside text that becomes part of
// a path the library opens: only plain paths of the right controller count.
#include <gtest/gtest.h>

#include <string>

#include "device/cgroup_moves.h"

namespace {

using H = CgroupMoves::Hierarchy;

struct GroupCase {
    const char* text;
    H hierarchy;
    const char* dir;  // empty: none
};

TEST(CgroupMovesTest, GroupDirTakesOnlyAPlainPathOfItsController)
{
    const GroupCase cases[] = {
        {"4:cpuset:/top-app\n3:cpu:/foreground\n", H::Cpuset, "/dev/cpuset/top-app"},
        {"4:cpuset:/top-app\n3:cpu:/foreground\n", H::CpuCtl, "/dev/cpuctl/foreground"},
        {"4:cpuset:/\n", H::Cpuset, "/dev/cpuset"},
        {"3:cpu,cpuacct:/top-app\n", H::CpuCtl, "/dev/cpuctl/top-app"},
        {"3:cpuacct:/top-app\n", H::CpuCtl, ""},
        {"3:cpuset2:/top-app\n", H::Cpuset, ""},
        {"4:cpuset:/../../etc\n", H::Cpuset, ""},
        {"4:cpuset:top-app\n", H::Cpuset, ""},
        {"4:cpuset:/top app\n", H::Cpuset, ""},
        {"4:cpuset:/top-app%s\n", H::Cpuset, ""},
        {"0::/unified\n", H::Cpuset, ""},
        {"cpuset /top-app\n", H::Cpuset, ""},
        {"", H::Cpuset, ""},
    };
    for (const GroupCase& c : cases) {
        EXPECT_EQ(c.dir, CgroupMoves::GroupDir(c.text, c.hierarchy)) << c.text;
    }
    EXPECT_EQ("", CgroupMoves::GroupDir("4:cpuset:/" + std::string(200, 'a') + "\n", H::Cpuset));
}

}  // namespace
