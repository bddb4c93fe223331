// Every unit test starts on the guard table: a test that does not pick an
// emulated kernel still never changes the scheduling of a thread of this
// machine (the frame monitor, for one, asks for a real-time policy).
#include <gtest/gtest.h>

#include "emu/guard_table.h"
#include "game_sched_backend.h"

namespace {

class GuardTableListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { GameSchedInstallSysCallTable(emu::GuardTable()); }
    void OnTestEnd(const ::testing::TestInfo&) override { GameSchedInstallSysCallTable(emu::GuardTable()); }
};

const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new GuardTableListener());
    return true;
}();

}  // namespace
