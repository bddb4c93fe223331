// Number conversions for configuration text. They never overflow: values out
// of range are clamped (single numbers) or end the list (lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xml_text {

// The decimal integer at the start of text, as atoi reads it (leading blanks,
// a sign, digits); text that is not a number gives 0. Out of range: clamped.
int32_t ToInt(const char* text);

// The hexadecimal number at the start of text, a 0x prefix accepted; text that
// is not a number gives 0. Above the 32-bit range: clamped.
uint32_t ToHexUint(const char* text);

// Appends the whitespace-separated decimal integers of text, stopping at the
// first one that does not read as a 32-bit integer (as formatted stream input
// does). Returns the number appended.
size_t AppendInts(const char* text, std::vector<int32_t>* out);

}  // namespace xml_text
