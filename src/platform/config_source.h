#pragma once
// Where the configuration comes from: the registry key on Windows, a Name=Value text
// file on Linux. Read at load time, before any host allocator is known, so no heap.
#include <cstddef>

namespace zorvo::platform {

// Size of the buffer a value is read into; a longer value "does not fit".
inline constexpr size_t kConfigReadBuffer = 2048;

enum class ConfigRead {
  kMissing,  // no source, or no such value: the default stays
  kFound,    // `buffer` holds the value, NUL-terminated
  kTooLong,  // the value does not fit `size`; `buffer` is the empty string
};

// Reads value `name` (compared without regard to case) into `buffer`.
ConfigRead ReadConfigValue(const char* name, char* buffer, size_t size);

}  // namespace zorvo::platform
