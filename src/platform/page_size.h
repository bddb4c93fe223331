// The size of one memory page of this system, in bytes.
#pragma once

#include <cstddef>

namespace platform {

size_t PageSize();

}  // namespace platform
