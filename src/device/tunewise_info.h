// A performance-request interface this platform does not offer: every
// operation only says so in the log.
#pragma once

class TunewiseInfo {
public:
    TunewiseInfo() = default;
    ~TunewiseInfo();
    TunewiseInfo(const TunewiseInfo&) = delete;
    TunewiseInfo& operator=(const TunewiseInfo&) = delete;

    int Request(int level);
    void Release();
    bool IsInEffect();
};
