#pragma once
// Small helpers for the entry points' log lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include "zorvodrv/cardmod.h"

namespace zorvo {

// An address as a %zx argument (data or function pointer).
template <typename T>
inline size_t AddressOf(T* pointer) {
  return static_cast<size_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A host wide string as narrow text for a log line: at most `limit` characters are
// read, non-ASCII characters become '?', null gives "(null)".
std::string WideForLog(const WCHAR* text, size_t limit = 256);

}  // namespace zorvo
