/*
 * Runs queued frame costs through a simulated GPU clock and keeps the totals the kernel's GPU
 * queries read. Submit adds cycle counts to a queue, and AdvanceTo picks a frequency from the
 * devfreq files, turns the elapsed time into a cycle budget and drains the queue with it. That
 * step also feeds the window, busy and dump totals, which QueryActivity and DumpCounters hand out
 * and reset. The kernel calls those queries under its own lock and they then take mMutex, so no
 * method here may call the kernel while holding mMutex.
 */
#include "emu/virtual_gpu.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "emu/emulated_kernel.h"

namespace emu {

namespace {

constexpr int64_t kHzPerMhz = 1000000;

// A devfreq file's frequency in Hz, or -1 when it holds no number.
int64_t ReadHz(const std::string& text)
{
    if (text.empty()) {
        return -1;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 10);
    // Text after the number is accepted, so "800000000" followed by a newline still reads as
    // 800000000. errno is cleared first because strtoll sets it on overflow but does not reset it.
    if (errno != 0 || end == text.c_str() || v < 0) {
        return -1;
    }
    return static_cast<int64_t>(v);
}

}  // namespace

VirtualGpu::VirtualGpu(EmulatedKernel& kernel, const Config& config)
    : mKernel(kernel), mConfig(config), mFreqsMhz(kernel.Soc().gpuFreqsMhz), mDefaultMhz(0), mFreqMhz(0)
{
    int mhz = config.defaultMhz;
    if (mhz <= 0) {
        const int64_t hz = ReadHz(kernel.FileContent(config.devfreqDir + "/cur_freq"));
        // Hz are rounded up to whole MHz before the table lookup: 800000001 Hz becomes 801, so an
        // 800 MHz entry, which is too slow, is not picked.
        mhz = hz > 0 ? CeilOpp((hz + kHzPerMhz - 1) / kHzPerMhz) : 0;
    }
    mDefaultMhz = mhz > 0 ? mhz : (mFreqsMhz.empty() ? 0 : mFreqsMhz.front());
    mFreqMhz = mDefaultMhz;
    const int blocks = config.dumpBlocks;
    kernel.WithModel([blocks](PerfCtlModel& m) { m.gpuBufferBlocks = blocks; });
    // Attaching comes last because the kernel may query this object from here on, and the
    // frequency must be set by then.
    kernel.AttachGpu(this);
}

VirtualGpu::~VirtualGpu()
{
    mKernel.AttachGpu(nullptr);
}

void VirtualGpu::Submit(uint64_t cycles)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (cycles == 0) {
        ++mSignaled;  // nothing to draw: the fence signals at once
        return;
    }
    mQueue.push_back(cycles);
}

void VirtualGpu::SetDefaultMhz(int mhz)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The running frequency stays as it is until the next AdvanceTo reads this default.
    mDefaultMhz = mhz > 0 ? mhz : (mFreqsMhz.empty() ? 0 : mFreqsMhz.front());
}

int VirtualGpu::CeilOpp(int64_t mhz) const
{
    // The first match is the lowest fitting entry only if the table is ascending. A request above
    // the top gets the last entry.
    for (int f : mFreqsMhz) {
        if (f >= mhz) {
            return f;
        }
    }
    return mFreqsMhz.empty() ? 0 : mFreqsMhz.back();
}

int VirtualGpu::ChooseMhz(bool user) const
{
    int mhz;
    {
        // The lock covers just this copy and is released before the kernel's files are read.
        std::lock_guard<std::mutex> lock(mMutex);
        mhz = mDefaultMhz;
    }
    const std::string& dir = mConfig.devfreqDir;
    if (user) {
        const int64_t hz = ReadHz(mKernel.FileContent(dir + "/userspace/set_freq"));
        if (hz > 0) {
            mhz = CeilOpp((hz + kHzPerMhz - 1) / kHzPerMhz);
        }
    }
    const int64_t minHz = ReadHz(mKernel.FileContent(dir + "/min_freq"));
    const int64_t maxHz = ReadHz(mKernel.FileContent(dir + "/max_freq"));
    if (minHz > 0 && static_cast<int64_t>(mhz) * kHzPerMhz < minHz) {
        mhz = CeilOpp((minHz + kHzPerMhz - 1) / kHzPerMhz);
    }
    // The upper limit is applied after the lower one, so it wins if they conflict. With entries
    // 200, 400 and 600 and a limit of 500000000 Hz the result is 400; if all entries exceed the
    // limit, the first is used.
    if (maxHz > 0 && static_cast<int64_t>(mhz) * kHzPerMhz > maxHz) {
        int floor = mFreqsMhz.empty() ? mhz : mFreqsMhz.front();
        for (int f : mFreqsMhz) {
            if (static_cast<int64_t>(f) * kHzPerMhz <= maxHz) {
                floor = f;
            }
        }
        mhz = floor;
    }
    return mhz;
}

void VirtualGpu::AdvanceTo(int64_t nowUs)
{
    // The kernel's lock is taken here before this GPU's own, never inside it.
    const bool user = mKernel.DeviceState().feMask != 0;
    const int mhz = ChooseMhz(user);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFreqMhz = mhz;
        mUserControlled = user;
        if (nowUs > mNowUs) {
            const uint64_t dtUs = static_cast<uint64_t>(nowUs - mNowUs);
            // One MHz is one cycle per microsecond: 500 MHz over 1000 us gives 500000 cycles.
            // Queued frames of 300000 and 400000 then finish the first and leave 200000 of the
            // second for the next call.
            const uint64_t capacity = static_cast<uint64_t>(mhz > 0 ? mhz : 0) * dtUs;
            uint64_t used = 0;
            while (used < capacity && !mQueue.empty()) {
                const uint64_t take = std::min(mQueue.front(), capacity - used);
                mQueue.front() -= take;
                used += take;
                if (mQueue.front() == 0) {
                    mQueue.pop_front();
                    ++mSignaled;
                }
            }
            mActiveCycles += used;
            mCyclesSinceDump += used;
            mWindowNs += dtUs * 1000;
            if (mhz > 0) {
                // At 500 MHz, 300000 used cycles count as 600000 ns busy. At 0 MHz nothing can
                // run, and the guard avoids a division by zero.
                mBusyNs += used * 1000 / static_cast<uint64_t>(mhz);
            }
            mNowUs = nowUs;
        }
    }
    const std::string curPath = mConfig.devfreqDir + "/cur_freq";
    const std::string cur = std::to_string(static_cast<int64_t>(mhz) * kHzPerMhz);
    if (mKernel.FileExists(curPath) && mKernel.FileContent(curPath) != cur) {
        mKernel.SetMeasurement(curPath, cur);
    }
}

int64_t VirtualGpu::NowUs() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mNowUs;
}

int VirtualGpu::FrequencyMhz() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFreqMhz;
}

uint64_t VirtualGpu::Signaled() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mSignaled;
}

size_t VirtualGpu::PendingFrames() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mQueue.size();
}

uint64_t VirtualGpu::ActiveCycles() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mActiveCycles;
}

bool VirtualGpu::UserControlled() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUserControlled;
}

void VirtualGpu::QueryActivity(int32_t& freqMhz, uint64_t& windowNs, uint64_t& busyNs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    freqMhz = mFreqMhz;
    windowNs = mWindowNs;
    busyNs = mBusyNs;
    mWindowNs = 0;
    mBusyNs = 0;
}

bool VirtualGpu::SignaledSeqNo(int pid, uint64_t& seqNo)
{
    // Another process gets false and its seqNo is left untouched.
    if (pid != mConfig.pid) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    seqNo = mSignaled;
    return true;
}

void VirtualGpu::DumpCounters(Bytes& dump)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The hardware counter is 32 bits wide and wraps.
    PutField(dump, mConfig.activeWord * 4, 4, static_cast<uint32_t>(mCyclesSinceDump));
    mCyclesSinceDump = 0;
}

}  // namespace emu
