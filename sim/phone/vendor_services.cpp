/*
 * Registers nothing and returns an empty path, meaning no vendor libraries.
 */
#include "phone/vendor_services.h"

namespace sim {

std::string RegisterVendorServices(emu::EmulatedKernel& kernel)
{
    (void)kernel;
    return std::string();
}

}  // namespace sim
