// The maker's customisation lookup: finds a configuration file on the vendor
// partitions by its name relative to their etc directories.
#pragma once

#include <cstddef>

namespace platform {

// The only file type this library asks for.
extern const int CUST_TYPE_CONFIG;

// Size of the scratch buffer callers hand to get_one_cfg_file.
constexpr size_t CUST_PATH_BUF_SIZE = 128;

// Writes into buf (CUST_PATH_BUF_SIZE bytes) the device path of the first
// existing regular file among /odm/etc/<relative>, /vendor/etc/<relative> and
// /system/etc/<relative>, checked through the root mapping, and returns buf.
// Returns nullptr (buf left empty) when none exists, when the type is not
// CUST_TYPE_CONFIG or when the path does not fit the buffer.
char* get_one_cfg_file(const char* relative, int type, char* buf);

}  // namespace platform
