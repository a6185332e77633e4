/*
 * Supplies the thread id, process id, executable path and local wall-clock time used in log lines,
 * straight from Linux system calls, with no heap use.
 */
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/process.h"

namespace zorvo::platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void ExecutablePath(char (&path)[kExecutablePathSize]) {
  // readlink does not terminate the path, so one byte is kept for the '\0'; on failure (-1) or an
  // empty result the path becomes empty.
  ssize_t n = ::readlink("/proc/self/exe", path, kExecutablePathSize - 1);
  path[n > 0 ? static_cast<size_t>(n) : 0] = '\0';
}

LocalTime CurrentLocalTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  // struct tm counts years from 1900 and months from 0; milliseconds come from nanoseconds, so
  // 123456789 ns gives 123.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1,  local.tm_mday,
                   local.tm_hour,        local.tm_min,      local.tm_sec,
                   static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace zorvo::platform
