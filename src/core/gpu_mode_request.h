// The console's road to the GPU profiler's mode switch. GpuProfiler has no
// SetGpuMode yet; once it has, RequestGpuMode forwards to it and this file
// pair can go, the console calling GpuProfiler::SetGpuMode directly.
#pragma once

class GpuProfiler;

// 0 or less stops GPU profiling, anything else restarts it; the result is the
// profiler's. Without the switch nothing changes and the result is -1.
int RequestGpuMode(GpuProfiler& profiler, int mode);
