/*
 * Has the GPU driver dump its hardware counters into a buffer owned here and copies the configured
 * words out of it. Initialize asks the driver for the dump size, allocates the buffer and hands
 * over its address, so it has to succeed before UpdateData can deliver real counts. UpdateData
 * then requests a dump and picks one 32-bit word per entry of Platform::mCounterEvents, which the
 * getters return without touching the device.
 */
#include "collect/gpu_counter_collector.h"

#include <cerrno>
#include <cstring>

#include "config/platform.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

// The value list gets its length here, so Platform::mCounterEvents must be loaded before
// construction; events added later are not reported.
GpuCounterCollector::GpuCounterCollector(DeviceController& device)
    : mCounterValues(Platform::mCounterEvents.size(), 0), mDeviceController(device)
{
}

GpuCounterCollector::~GpuCounterCollector() = default;

long GpuCounterCollector::GetData(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mCounterValues.size()) {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid parameter, get gpu couner failed!");
        return 0;
    }
    return mCounterValues[static_cast<size_t>(index)];
}

const std::vector<long>& GpuCounterCollector::GetAllData() const
{
    return mCounterValues;
}

int GpuCounterCollector::Initialize()
{
    // A repeated call keeps the existing buffer and just repeats the setup request with the same
    // address.
    if (!mDumpBuffer) {
        int blocks = 0;
        if (mDeviceController.GetGpuBufferSize(blocks) != 0) {
            // errno is saved first because the logging call may change it.
            const int err = errno;
            GS_LOGE(LOG_MOD_DEVICE, "GetGpuBufferSize fail, errno = %d(%s)", err, strerror(err));
            return -1;
        }
        if (blocks <= 0) {
            GS_LOGE(LOG_MOD_DEVICE, "Get gpu buffer block size fail");
            return -1;
        }
        if (blocks > MAX_BLOCKS) {
            GS_LOGE(LOG_MOD_DEVICE, "Gpu buffer block size %d beyond %d, refused", blocks, MAX_BLOCKS);
            return -1;
        }
        // One block is 256 / 4 = 64 words, so 10 blocks give 640 words. The trailing parentheses
        // on the allocation zero the buffer.
        mDumpWords = static_cast<size_t>(blocks) * (BLOCK_BYTES / sizeof(uint32_t));
        mDumpBuffer.reset(new uint32_t[mDumpWords]());
        GS_LOGI(LOG_MOD_DEVICE, "Gpu buffer block size: %d", blocks);
    }
    IoctlDevice::GpuCounterSetup setup{};
    setup.dumpBuffer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mDumpBuffer.get()));
    setup.feMask = 2;
    setup.shaderMask = 0xff;
    setup.tilerMask = 0;
    setup.mmuL2Mask = 0;
    return mDeviceController.GpuCounterInit(setup) == 0 ? 0 : -1;
}

void GpuCounterCollector::Clear()
{
    mDumpBuffer.reset();
    mDumpWords = 0;
}

int GpuCounterCollector::UpdateData()
{
    GS_TRACE_SCOPE("GpuCollectorUpdate");
    // On failure the values of the previous update stay in place.
    if (mDeviceController.GetGpuCounterData() != 0) {
        return -1;
    }
    for (size_t i = 0; i < Platform::mCounterEvents.size() && i < mCounterValues.size(); ++i) {
        const size_t word = Platform::mCounterEvents[i].rawId;
        // A configured word beyond the driver's dump reads as 0.
        mCounterValues[i] = mDumpBuffer && word < mDumpWords ? static_cast<long>(mDumpBuffer[word]) : 0;
    }
    return 0;
}
