// The device's own log, trace-marker and property calls. Built for Android
// only (__ANDROID__); the PC layers beside them (sched_log, trace, properties)
// hand their work to these on the device and keep their stand-ins elsewhere.
#pragma once

#ifdef __ANDROID__

#include <cstdint>
#include <string>

namespace platform {
namespace android {

// One formatted line through liblog, at the logcat priority of a SchedLogPrio.
void LogWrite(int prio, const char* tag, const char* msg);

// The enabled trace tags and the graphics-tag markers of the platform's atrace.
uint64_t TraceTags();
void TraceBegin(const char* name);
void TraceEnd();
void TraceInt(const char* name, int64_t value);

// A system property; false when it is unset or empty.
bool GetSystemProperty(const std::string& key, std::string& value);

}  // namespace android
}  // namespace platform

#endif  // __ANDROID__
