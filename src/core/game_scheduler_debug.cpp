// The debug console: developer commands such as "setpara:5:100". Commands are
// outside text: tokens only ever reach a log line as "%s" arguments, and
// numbers are read leniently (anything that is not a number reads as 0).
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/dump_file.h"
#include "core/game_scheduler_impl.h"
#include "platform/sched_log.h"

namespace {

// Argument values of dumpcsv: dumpcsv:1 records measurements only, dumpcsv:2 the full layout, and
// dumpcsv:0 closes the file.
constexpr int kDumpModeStop = 0;
constexpr int kDumpModeDumpOnly = 1;
constexpr int kDumpModeProfiling = 2;
constexpr size_t kLogWithModuleTokens = 3;

const char kFpsInfoPath[] = "/data/vendor/perflog/fps_info.csv";
const char kFpsInfoHead[] = "GameScheduler,Parameters,,,\n";
const char kRLDumpHead[] =
    "targetFps,rlfps,frameLenUs,rtUtil,mainUtil,htUtil,goldUtil,primeUtil,goldMaxUtil,primeMaxUtil,goldFreq,"
    "primeFreq,goldFmax,primeFmax\n";

// Leading blanks, a sign and decimal digits, like atoll; out-of-range values
// saturate instead of being undefined.
int64_t ArgInt64(const std::vector<std::string>& tokens, size_t i)
{
    if (i >= tokens.size()) {
        return 0;
    }
    // strtoll sets errno to ERANGE when it saturates; restoring the old value hides that from the
    // callers.
    const int saved = errno;
    const long long v = strtoll(tokens[i].c_str(), nullptr, 10);
    errno = saved;
    return static_cast<int64_t>(v);
}

// Clamps instead of cutting off the upper bits: 3000000000 becomes 2147483647, where a plain cast
// would typically give -1294967296.
int ArgInt(const std::vector<std::string>& tokens, size_t i)
{
    const int64_t v = ArgInt64(tokens, i);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

}  // namespace

// The number is the least count of arguments, without the command word. Further tokens are passed
// on, which is how log takes its optional module. Each handler gets the whole token list, so its
// first argument is at index 1.
const GameSchedulerImpl::DebugCommand GameSchedulerImpl::kDebugCommands[] = {
    {"setpara", 2, &GameSchedulerImpl::SetPara},
    {"getpara", 1, &GameSchedulerImpl::GetPara},
    {"resetpara", 1, &GameSchedulerImpl::ResetPara},
    {"setgpumode", 1, &GameSchedulerImpl::SetGpuMode},
    {"dumpcsv", 1, &GameSchedulerImpl::SetDumpMode},
    {"reset", 1, &GameSchedulerImpl::DebugReset},
    {"log", 1, &GameSchedulerImpl::SetLogInf},
    {"chthrd", 1, &GameSchedulerImpl::CmdChangeRenderTid},
    {"voteddr", 1, &GameSchedulerImpl::SetDdrLockMethod},
    {"event", 2, &GameSchedulerImpl::DebugEvent},
    {"debugfpsinfo", 2, &GameSchedulerImpl::DebugFpsInfo},
    {"dumpdata", 1, &GameSchedulerImpl::SetRLDumpMode},
};

// Splits at colons and skips empty fields, so setpara::5:100 gives setpara, 5 and 100. An argument
// cannot be left blank: the ones after it move one place to the left.
void GameSchedulerImpl::ParseInputStr(const std::string& cmd, std::vector<std::string>& tokens)
{
    size_t pos = 0;
    while (pos < cmd.size()) {
        const size_t start = cmd.find_first_not_of(':', pos);
        if (start == std::string::npos) {
            break;
        }
        size_t end = cmd.find(':', start);
        if (end == std::string::npos) {
            end = cmd.size();
        }
        tokens.push_back(cmd.substr(start, end - start));
        // Stays on the colon; the next search skips it with any further ones. A token has at least
        // one character, so each round moves forward.
        pos = end;
    }
}

void GameSchedulerImpl::Debug(const std::string& cmd)
{
    if (cmd.empty()) {
        GS_LOGE(LOG_MOD_CORE, "Debug str is empty!\n");
        return;
    }
    std::vector<std::string> tokens;
    ParseInputStr(cmd, tokens);
    // Input made of colons alone is not empty but has no tokens, and tokens[0] is read below.
    if (tokens.empty()) {
        GS_LOGE(LOG_MOD_CORE, "Incorrect debug input!");
        return;
    }
    GS_LOGI(LOG_MOD_CORE, "Debug command = %s", tokens[0].c_str());
    for (const DebugCommand& c : kDebugCommands) {
        if (tokens[0] != c.word) {
            continue;
        }
        // The extra 1 is the command word: setpara needs 2 arguments, so setpara:5 with its 2
        // tokens is below 3 and is refused.
        if (tokens.size() < c.args + 1) {
            GS_LOGE(LOG_MOD_CORE, "Incorrect input");
            return;
        }
        (this->*c.handler)(tokens);
        return;
    }
    GS_LOGE(LOG_MOD_CORE, "Incorrect debug command");
}

void GameSchedulerImpl::SetPara(const std::vector<std::string>& tokens)
{
    const int index = ArgInt(tokens, 1);
    const int64_t value = ArgInt64(tokens, 2);
    mTunable.SetParameter(index, value);
    GS_LOGD(LOG_MOD_CORE, "Setpara: index = %d, value = %ld", index, static_cast<long>(value));
}

void GameSchedulerImpl::GetPara(const std::vector<std::string>& tokens)
{
    const int index = ArgInt(tokens, 1);
    const int64_t value = mTunable.GetParameter(index);
    GS_LOGI(LOG_MOD_CORE, "Getpara: index = %d, getParameter = %ld", index, static_cast<long>(value));
}

void GameSchedulerImpl::ResetPara(const std::vector<std::string>& tokens)
{
    mTunable.ResetParameter(ArgInt(tokens, 1));
}

void GameSchedulerImpl::SetGpuMode(const std::vector<std::string>& tokens)
{
    const int mode = ArgInt(tokens, 1);
    GS_LOGD(LOG_MOD_CORE, "SetGpuMode: gpuMode = %d", mode);
    mGpuProfiler.SetGpuMode(mode);
}

void GameSchedulerImpl::SetDumpMode(const std::vector<std::string>& tokens)
{
    const int mode = ArgInt(tokens, 1);
    GS_LOGD(LOG_MOD_CORE, "Dumpcsv: mode = %d", mode);
    switch (mode) {
        case kDumpModeProfiling:
            BeginDump(false);
            break;
        case kDumpModeDumpOnly:
            BeginDump(true);
            break;
        case kDumpModeStop:
            StopDump();
            break;
        default:
            GS_LOGE(LOG_MOD_CORE, "Error dump mode = %d", mode);
            break;
    }
}

void GameSchedulerImpl::DebugReset(const std::vector<std::string>& tokens)
{
    const int domain = ArgInt(tokens, 1);
    mCpuDomain = domain;
    mProfileConfig.cpuDomain = domain;
    mBoostConfig.cpuDomain = domain;
    mBoostedCount = 0;
    CommonReset();
    mState = STATE_STOPPED;
    {
        // Otherwise the frame monitor would go on boosting the settings just cleared.
        std::lock_guard<std::mutex> lock(mCoreMutex);
        // Debug calls arriving through GameScheduler already hold its mutex, so mCoreMutex nests
        // inside it; taking the two in the opposite order elsewhere could deadlock.
        mProfilingActive = false;
    }
    GS_LOGE(LOG_MOD_CORE, "Pause Profiling, clear all settings, wait for dump on domain %d", domain);
}

void GameSchedulerImpl::SetLogInf(const std::vector<std::string>& tokens)
{
    const int level = ArgInt(tokens, 1);
    // Exactly three tokens, as in log:3:2, set level 3 for module 2 alone; with two, or with more
    // than three, the level goes to all modules.
    if (tokens.size() == kLogWithModuleTokens) {
        const int module = ArgInt(tokens, 2);
        SchedLog::SetLevel(level, module);
        GS_LOGD(LOG_MOD_CORE, "Log: set module = %x", static_cast<unsigned>(module));
    } else {
        SchedLog::SetAllModuleLevel(level);
    }
}

void GameSchedulerImpl::CmdChangeRenderTid(const std::vector<std::string>& tokens)
{
    const int tid = ArgInt(tokens, 1);
    GS_LOGD(LOG_MOD_CORE, "ChangeRenderTid: renderTid = %d", tid);
    // Text that is not a number becomes tid 0, which ChangeRenderTid turns down.
    ChangeRenderTid(tid);
}

void GameSchedulerImpl::SetDdrLockMethod(const std::vector<std::string>& tokens)
{
    const bool vote = ArgInt(tokens, 1) != 0;
    GS_LOGD(LOG_MOD_CORE, "Use ddr vote = %d", vote ? 1 : 0);
    mDeviceController.SetDdrLockMethod(vote);
}

void GameSchedulerImpl::DebugEvent(const std::vector<std::string>& tokens)
{
    const int frames = ArgInt(tokens, 1);
    GameSchedInterface::TouchEventData data{ArgInt(tokens, 2)};
    // event:3:7 arms the touch event for 3 frames with 7 as its data. HandleEvent replaces the
    // slot's frame count, so a second command does not add to the first.
    HandleEvent(GameSchedInterface::EVENT_ID_TOUCH, frames, data);
}

void GameSchedulerImpl::DebugFpsInfo(const std::vector<std::string>& tokens)
{
    const int mode = ArgInt(tokens, 1);
    const int fps = ArgInt(tokens, 2);
    if (mode != 0) {
        mUserFpsSet = true;
        SetTargetFps(fps);
        return;
    }
    GS_LOGI(LOG_MOD_CORE, "Dump Fps Info");
    GS_LOGI(LOG_MOD_CORE, "FPS: %d, User Setting FPS: %d", mTargetFps, mUserFps);
    FILE* file = DumpFile::Replace(kFpsInfoPath);
    if (file == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "Fail to create file %s", kFpsInfoPath);
        return;
    }
    std::ostringstream table;
    mTunable.ToCsv(table);
    fputs(kFpsInfoHead, file);
    const std::string text = table.str();
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

void GameSchedulerImpl::SetRLDumpMode(const std::vector<std::string>& tokens)
{
    const bool on = ArgInt(tokens, 1) != 0;
    mProfiler.SetRLDumpMode(on);
    // An open file is closed whichever way the switch goes, so turning the dump on twice starts a
    // second file. The pointer is cleared because CreateDumpFile is not reached when the dump is
    // turned off.
    if (mRLDumpFile != nullptr) {
        fclose(mRLDumpFile);
        mRLDumpFile = nullptr;
    }
    if (!on) {
        return;
    }
    mRLDumpFile = CreateDumpFile();
    if (mRLDumpFile != nullptr) {
        fputs(kRLDumpHead, mRLDumpFile);
    }
}
