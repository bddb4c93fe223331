// Client of the maker's performance-event service library
// (libvantorperf_client.so), resolved at run time so that the scheduler loads
// on a system without it; then every call fails with -1.
#pragma once

class FluxaClient {
public:
    static constexpr const char* kLibraryName = "libvantorperf_client.so";

    FluxaClient();
    ~FluxaClient();
    FluxaClient(const FluxaClient&) = delete;
    FluxaClient& operator=(const FluxaClient&) = delete;

    bool Available() const { return mEvent != nullptr && mSetConfig != nullptr; }

    // Switches a numbered event: values[0] 0 on, -1 off. 0 on success.
    int fluxaEvent(int id, const char* data, int count, int* values) const;
    // Sets count configuration values of a type (3: per-cluster frequency limits). 0 on success.
    int fluxaSetConfig(int type, int count, const int* ids, const int* values) const;

private:
    using EventFunc = int (*)(int id, const char* data, int count, int* values);
    using SetConfigFunc = int (*)(int type, int count, const int* ids, const int* values);

    EventFunc mEvent = nullptr;
    SetConfigFunc mSetConfig = nullptr;
    void* mLibHandle = nullptr;
};
