#pragma once
// The log file: one line per call, each opened, appended and closed, with the prefix
// "[d.m.yyyy hh:mm:ss:mmmm][tid]". Nothing is written when LogLevel is 0 or LogFile is empty.
#include <cstddef>
#include <cstdint>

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

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A wide (UTF-16) message, written without formatting.
void LogWide(const char16_t* message);
// Title, then "Size = %d ,value = OK|NULL", then 14 bytes a line with offsets and characters.
void LogHexDump(const char* title, const void* data, size_t length);

}  // namespace zorvo
