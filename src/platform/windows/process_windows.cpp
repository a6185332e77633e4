/*
 * Thin Win32 wrappers that report the thread and process ids, this executable's path and the local
 * wall-clock time.
 */
#include <windows.h>

#include "platform/process.h"

namespace zorvo::platform {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

void ExecutablePath(char (&path)[kExecutablePathSize]) {
  DWORD n = GetModuleFileNameA(nullptr, path, kExecutablePathSize);
  // When the path is cut short, n equals the buffer size, so the last byte is forced to NUL.
  path[n < kExecutablePathSize ? n : kExecutablePathSize - 1] = '\0';
}

LocalTime CurrentLocalTime() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace zorvo::platform
