// A source of measurements sampled once per frame. The latest sample is kept
// as a small vector of 64-bit values that callers read by index.
//
// Owner protocol: before sampling, an owner whose collector is not yet
// initialised calls Initialize(); a non-zero result skips the sample (a
// failure), 0 makes the owner set mInitialized. Then UpdateData(), then
// GetData(i). Clear() releases what Initialize() acquired; the owner then
// clears mInitialized. Sample() performs the first two steps.
#pragma once

#include <vector>

class Collector {
public:
    Collector() = default;
    virtual ~Collector();

    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    virtual long GetData(int index) const = 0;
    virtual const std::vector<long>& GetAllData() const = 0;
    virtual void Clear();
    virtual int UpdateData() = 0;
    virtual int Initialize();

    // Initialises on first use, then takes one sample: 0, or -1 when either step failed.
    int Sample();

    bool mInitialized = false;
};
