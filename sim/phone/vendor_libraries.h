// The vendor service libraries of the virtual phone (the perf-lock library
// and the performance-event client), as the emulated kernel serves them to
// the library's dlopen.
#pragma once

#include <string>
#include <vector>

#include "emu/emulated_kernel.h"

namespace sim {

// Registers the emulated vendor libraries with the kernel and returns the
// path for the property ro.vendor.extension_library; empty when the emulated
// libraries could not be loaded, which is the same as their absence.
std::string RegisterVendorServices(emu::EmulatedKernel& kernel);
// What the vendor services still hold (locks, events, limits), one line each.
std::vector<std::string> VendorServiceChanges();

}  // namespace sim
