// The per-frame CSV dump: a measurement-only layout for dump-only mode and a
// full decision layout while profiling. Rows go to a buffered stream; write
// errors are not reported back to the frame.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "core/dump_file.h"
#include "core/game_scheduler_impl.h"
#include "platform/sched_log.h"

namespace {

// Column names are kept as the tools that read these files know them.
const char kDumpOnlyHead[] =
    "timestamp(ns),frame interval(us),bandwidth,running time(us),waiting time(us),limit freq cpu cluster0,"
    "limit freq cpu cluster1,limit freq cpu cluster2,limit freq gpu,soc temp,board temp,gpu power,clusert0 power,"
    "cluster1 power,cluster2 power,real ddr freq,ddr memlatency";
// The order must stay in step with the values DumpFrame prints. There are 45 fixed columns, and
// each PMU event adds three more: two events make rows of 51 fields.
const char kProfilingHead[] =
    "timestamp(ns),frame interval(us),running time(us),pred running time(us),waiting time(us),"
    "limit freq cpu cluster0,limit freq cpu cluster1,limit freq cpu cluster2,limit freq gpu,soc temp, board temp,"
    "gpu power,clusert0 power,cluster1 power,cluster2 power,target fps,fps,margin(us),allowed time(us),cpu domain,"
    "boost cpu domain,profile index,boost profile index,cpu freq,ddr freq,boost cpu freq,bandwidth,"
    "last pred bandwidth,ddr memlatency,boost ddr freq,real ddr freq,gpu choose,gpu boosted count,gpu top freq,"
    "gpu runtime(us),boost runtime(us),gpu top cycles,signaled seqno,boost seqno,boosted count,key thread count,"
    "binded thread count,renderTid,TrackTid,PredError";

// No power figure is measured; the columns stay for the layout's sake.
constexpr int kPower = 0;

// A vector shorter than the event list yields 0 for the missing entries, so a row keeps its number
// of columns.
template <typename T>
T At(const std::vector<T>& v, size_t i)
{
    return i < v.size() ? v[i] : T{};
}

}  // namespace

// Returns an open stream that the caller must close, or null after logging the reason.
FILE* GameSchedulerImpl::CreateDumpFile()
{
    char name[DumpFile::kNameSize];
    switch (DumpFile::MakeName(NowNs(), name)) {
        case DumpFile::NameError::LocalTime:
            GS_LOGE(LOG_MOD_CORE, "Get localtime failed!\n");
            return nullptr;
        case DumpFile::NameError::Format:
            GS_LOGE(LOG_MOD_CORE, "Get dump file name failed!");
            return nullptr;
        case DumpFile::NameError::None:
            break;
    }
    FILE* file = DumpFile::CreateNew(name);
    if (file == nullptr) {
        // Read at once, because logging may change errno.
        const int err = errno;
        GS_LOGE(LOG_MOD_CORE, "Open dump file failed!, errno=%d (%s) \n", err, strerror(err));
    }
    return file;
}

void GameSchedulerImpl::BeginDump(bool dumpOnly)
{
    if (mDumpFile != nullptr) {
        fclose(mDumpFile);
        mDumpFile = nullptr;
    }
    if (dumpOnly) {
        {
            std::lock_guard<std::mutex> lock(mCoreMutex);
            mProfilingActive = false;
        }
        mState = STATE_TRAINING;
    }
    GS_LOGI(LOG_MOD_CORE, "begin dump at cpuDomain %d, tracked tid = %d", mCpuDomain, mTrackedTid);
    // The name is taken on the clock of the mode in force until now.
    mDumpFile = CreateDumpFile();
    if (mDumpFile != nullptr) {
        WriteTableHead(dumpOnly);
    }
    if (!dumpOnly && mDumpOnly) {
        // Dump-only rows would not match the profiling header: that mode ends,
        // training goes on, and the new file gets the rows of profiling.
        mDumpOnly = false;
        GS_LOGI(LOG_MOD_CORE, "Dump-only mode ends for the profiling dump");
    }
}

// For a dump-only run this also sets mDumpOnly, which StopDump later uses to decide whether mState
// has to change. The fixed head has no line end, because the event columns are appended to the
// same line.
void GameSchedulerImpl::WriteTableHead(bool dumpOnly)
{
    if (mDumpFile == nullptr) {
        return;
    }
    if (dumpOnly) {
        mDumpOnly = true;
        fputs(kDumpOnlyHead, mDumpFile);
        for (const BaseEventDescrpit& e : Platform::mPmuEvents) {
            fprintf(mDumpFile, ",%s", e.name.c_str());
        }
    } else {
        fputs(kProfilingHead, mDumpFile);
        // An event named x adds the columns x, last pred x and para delta x, matching the three
        // values DumpFrame writes per event.
        for (const BaseEventDescrpit& e : Platform::mPmuEvents) {
            const char* n = e.name.c_str();
            fprintf(mDumpFile, ",%s,last pred %s,para delta %s", n, n, n);
        }
    }
    fputc('\n', mDumpFile);
}

// Ending a dump-only run also sets mState to STATE_STOPPED; ending a dump made while profiling
// leaves the state as it is. A second call finds nothing to do.
void GameSchedulerImpl::StopDump()
{
    if (mDumpOnly) {
        mDumpOnly = false;
        mState = STATE_STOPPED;
    }
    if (mDumpFile != nullptr) {
        fclose(mDumpFile);
        mDumpFile = nullptr;
    }
}

// Samples once and then copies the readings, so one row is filled from one sample. Without a
// collector mThermalStats keeps its earlier values.
void GameSchedulerImpl::GetIpaStatData()
{
    if (mThermalCollector) {
        mThermalCollector->Sample();
        for (size_t i = 0; i < mThermalStats.size(); ++i) {
            mThermalStats[i] = static_cast<int>(mThermalCollector->GetData(static_cast<int>(i)));
        }
    }
    GS_LOGD(LOG_MOD_CORE, "GetIpaStatData");
}

// Appends one row. dumpOnly must match the layout given to WriteTableHead, or values and column
// names no longer line up.
void GameSchedulerImpl::DumpFrame(bool dumpOnly)
{
    GS_LOGD(LOG_MOD_CORE, "---- DumpFrame ----");
    // Returning here spares frames the thermal sampling while no dump is open.
    if (mDumpFile == nullptr) {
        return;
    }
    GetIpaStatData();
    // Entries 0 to 2 are the CPU cluster limits, 3 the GPU limit, 4 and 5 the SoC and board
    // temperatures, so mThermalStats needs at least six.
    const auto& limits = mThermalStats;
    const size_t events = Platform::mPmuEvents.size();
    if (dumpOnly) {
        fprintf(mDumpFile, "%" PRId64 ",%d,%" PRId64 ",%d,%d,%u,%u,%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", mFrameTimeUs,
                mFrameLenUs, mDdrBandwidth, mRunningUs, mWaitingUs, static_cast<unsigned>(limits[0]),
                static_cast<unsigned>(limits[1]), static_cast<unsigned>(limits[2]), static_cast<unsigned>(limits[3]),
                limits[4], limits[5], kPower, kPower, kPower, kPower, mDdrRealFreq, mDdrBandwidthReading);
        for (size_t j = 0; j < events; ++j) {
            fprintf(mDumpFile, ",%" PRId64, At(mPmuCounts, j));
        }
        fputc('\n', mDumpFile);
        return;
    }
    const int bound = mThreadDetector ? mThreadDetector->GetRelatedKeyThreadNum() : 0;
    // mFpsX10 fills the fps column undivided, so 598 there stands for 59.8 fps.
    fprintf(mDumpFile,
            "%" PRId64 ",%d,%d,%d,%d,%u,%u,%u,%u,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%" PRId64
            ",%" PRId64 ",%d,%d,%d,%d,%d,%d,%d,%d,%" PRId64 ",%" PRId64 ",%" PRId64 ",%d,%d,%d,%d,%d,%f",
            mFrameTimeUs, mFrameLenUs, mRunningUs, mProfileConfig.predRunUs, mWaitingUs,
            static_cast<unsigned>(limits[0]), static_cast<unsigned>(limits[1]), static_cast<unsigned>(limits[2]),
            static_cast<unsigned>(limits[3]), limits[4], limits[5], kPower, kPower, kPower, kPower, mTargetFps,
            mFpsX10, mMarginUs, mAllowedTimeUs, mProfileConfig.cpuDomain, mBoostConfig.cpuDomain,
            mProfileConfig.profileIndex, mBoostConfig.profileIndex, mProfileConfig.cpuFreq, mProfileConfig.ddrFreq,
            mBoostConfig.cpuFreq, mDdrBandwidth, mPredBandwidth, mDdrBandwidthReading, mBoostConfig.ddrFreq,
            mDdrRealFreq, mGpuData.gpuChoose, mGpuBoostedCount, mGpuData.topFreq, mGpuData.runUs, mGpuBoostData.runUs,
            mGpuData.topCycles, mGpuData.signaledSeqNo, mGpuBoostData.signaledSeqNo, mBoostedCount, mKeyThreadCount,
            bound, mRenderTid, mTrackedTid, mPredError);
    // UpdatePareDelta can size mParaDelta one entry longer than the event list; the loop stops at
    // the event count, so that last entry is not written.
    for (size_t j = 0; j < events; ++j) {
        fprintf(mDumpFile, ",%" PRId64 ",%" PRId64 ",%f", At(mPmuCounts, j), At(mPmuPrevPredictions, j),
                At(mParaDelta, j));
    }
    fputc('\n', mDumpFile);
}
