// The vendor service libraries of the virtual phone (the perf-lock library
// and the performance-event client), as the emulated kernel serves them to
// the library's dlopen.
#pragma once

#include <string>

#include "emu/emulated_kernel.h"

namespace sim {

// Registers the emulated vendor libraries with the kernel and returns the
// path for the property ro.vendor.extension_library; empty when this build
// has no emulated vendor libraries, which is the same as their absence.
std::string RegisterVendorServices(emu::EmulatedKernel& kernel);

}  // namespace sim
