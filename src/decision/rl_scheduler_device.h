// The two vendor-service calls the RL agent's memory boost makes. The device
// controller provides both under these names; RLSchedulerDeviceOf forwards
// to any object that has them.
#pragma once

class RLSchedulerDevice {
public:
    virtual ~RLSchedulerDevice() = default;
    // Takes the memory-parameter performance lock (slot 2).
    virtual void SetMemParameter() = 0;
    // With (nullptr, 0, false, 2): releases the lock held in slot 2.
    virtual void SetPerfLock(int* list, int count, bool enable, int slot) = 0;
};

template <typename Device>
class RLSchedulerDeviceOf : public RLSchedulerDevice {
public:
    explicit RLSchedulerDeviceOf(Device& device) : mDevice(device) {}
    void SetMemParameter() override { mDevice.SetMemParameter(); }
    void SetPerfLock(int* list, int count, bool enable, int slot) override
    {
        mDevice.SetPerfLock(list, count, enable, slot);
    }

private:
    Device& mDevice;
};
