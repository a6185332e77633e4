#pragma once
// Text helpers the tool's parts share.
#include <cstddef>
#include <string>
#include <vector>

#include "runtime/bytes.h"

namespace zorvo::host {

// "3B 8F 80": uppercase hex, one blank between bytes.
std::string HexText(ByteView bytes);

// Names of a multi-string ("a\0b\0\0"), read within `size` bytes; none from null.
std::vector<std::string> SplitMultiString(const char* names, size_t size);

}  // namespace zorvo::host
