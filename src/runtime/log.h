#pragma once
// The log file: one line per call, each opened, appended and closed, with the prefix
// "[d.m.yyyy hh:mm:ss:mmmm][tid]". Nothing is written when LogLevel is 0 or LogFile is empty.
#include <cstddef>
#include <cstdint>

// mingw's printf family follows the GNU format rules (__USE_MINGW_ANSI_STDIO), not msvcrt's.
#if defined(__MINGW32__)
#define ZORVO_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ZORVO_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace zorvo {

enum LogBits : uint32_t {
  kLogAllocations = 0x80,  // allocator lines in every entry point, new/delete lines
  kLogAttach = 0x10,       // card object attach lines
  kLogCache = 0x08,        // host cache and disk cache lines
  kLogDumpFiles = 0x04,    // hex dumps of file contents
  kLogDumpData = 0x02,     // hex dumps of other returned data
};

// True when lines are written at all.
bool LogEnabled();
// True when logging is on and `bits` are set in LogLevel.
bool LogLevelHas(uint32_t bits);

// Pointers are logged as "%" PRIxPTR with reinterpret_cast<uintptr_t>(p).
void Log(const char* format, ...) ZORVO_PRINTF_FORMAT(1, 2);
// A wide (UTF-16) message, written without formatting.
void LogWide(const char16_t* message);
// Title, then "Size = %d ,value = OK|NULL", then 14 bytes a line with offsets and characters.
void LogHexDump(const char* title, const void* data, size_t length);

// The log file name for a thread: LogFile is a template that receives only the thread id.
// The first conversion of the form %[-0][width](d|i|u|x|X) is replaced by the thread id
// (width up to three digits); "%%" gives "%"; every other '%' is copied as it stands.
// Writes at most size-1 characters and a NUL; returns the length written.
size_t FormatLogFileName(const char* nameTemplate, uint32_t threadId, char* out, size_t size);

}  // namespace zorvo
