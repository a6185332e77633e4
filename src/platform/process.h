#pragma once
// Thread, process and clock facts for log lines. No heap.
#include <cstddef>
#include <cstdint>

namespace zorvo::platform {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// Path of the host executable, truncated to fit; empty when unknown.
inline constexpr size_t kExecutablePathSize = 261;
void ExecutablePath(char (&path)[kExecutablePathSize]);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime CurrentLocalTime();

}  // namespace zorvo::platform
