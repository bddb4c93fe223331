// The emulated kernel's description of the phone, taken from the SoC model:
// the kernel files then list the same CPUs, tables and capacities that the
// simulator's energy model runs.
#pragma once

#include "emu/soc_description.h"
#include "model/soc_model.h"

namespace sim {

emu::SocDescription KernelDescription(const SocModel& soc);

}  // namespace sim
