/*
 * Connects the process-wide emulated vendor services to a kernel and reports what they still hold;
 * without loaded services both results are empty.
 */
#include "phone/vendor_libraries.h"

#include "vendor_services.h"

namespace sim {

std::string RegisterVendorServices(emu::EmulatedKernel& kernel)
{
    emu::VendorServices& services = emu::VendorServices::Instance();
    if (!services.Loaded()) {
        return std::string();
    }
    // Clears what an earlier run left in the shared instance before this kernel uses it.
    services.Reset();
    services.RegisterWith(kernel);
    return emu::VendorServices::kPerfLockPath;
}

std::vector<std::string> VendorServiceChanges()
{
    emu::VendorServices& services = emu::VendorServices::Instance();
    return services.Loaded() ? services.Changes() : std::vector<std::string>();
}

}  // namespace sim
