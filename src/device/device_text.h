// Number conversions of kernel-file and configuration text for the device
// controller: atoi and sscanf behaviour, without undefined results when a
// value is out of range (it is clamped instead).
#pragma once

#include <cstdint>

namespace devtext {

// atoi: leading white space, an optional sign, decimal digits; 0 when there is
// no number. Clamped to the int range.
int Atoi(const char* text);

// Scans one decimal integer from *text, as sscanf("%ld") / ("%d") would, and
// advances *text past it. 1 when a value was converted, 0 when the text does
// not start with a number, -1 when nothing but white space is left.
int ScanInt64(const char** text, int64_t& value);
int ScanInt(const char** text, int& value);

}  // namespace devtext
