// The configuration file stands in for the registry key: one Name=Value a line.
// Names compare without regard to case (as registry value names do); blanks around
// name and value and a trailing CR are dropped; lines starting with '#' or ';', lines
// without '=' and lines holding NUL bytes are ignored. When a name occurs twice the
// last line wins. Read with C stdio into fixed buffers: no heap of ours at load time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/config_source.h"

namespace zorvo::platform {
namespace {

constexpr const char* kDefaultPath = "/etc/zorvodrv/zorvodrv.conf";
// Longer than any name plus the longest value that fits, so an overflowing line is
// always a value that does not fit.
constexpr size_t kLineCapacity = 2 * kConfigReadBuffer;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct LineScan {
  const char* name;
  char* buffer;
  size_t size;
  ConfigRead result = ConfigRead::kMissing;

  // One whole line (without its '\n'); `overflowed` when it was longer than the buffer.
  void Line(const char* line, size_t length, bool overflowed, bool hasNul) {
    if (hasNul) return;
    size_t start = 0;
    while (start < length && IsBlank(line[start])) ++start;
    if (start == length || line[start] == '#' || line[start] == ';') return;
    const void* eq = std::memchr(line + start, '=', length - start);
    if (eq == nullptr) return;
    size_t nameEnd = static_cast<size_t>(static_cast<const char*>(eq) - line);
    size_t valueStart = nameEnd + 1;
    while (nameEnd > start && IsBlank(line[nameEnd - 1])) --nameEnd;
    size_t nameLength = nameEnd - start;
    if (nameLength != std::strlen(name) || strncasecmp(line + start, name, nameLength) != 0) {
      return;
    }
    if (overflowed) {
      buffer[0] = '\0';
      result = ConfigRead::kTooLong;
      return;
    }
    size_t valueEnd = length;
    while (valueStart < valueEnd && IsBlank(line[valueStart])) ++valueStart;
    while (valueEnd > valueStart && IsBlank(line[valueEnd - 1])) --valueEnd;
    size_t valueLength = valueEnd - valueStart;
    if (valueLength >= size) {
      buffer[0] = '\0';
      result = ConfigRead::kTooLong;
      return;
    }
    std::memcpy(buffer, line + valueStart, valueLength);
    buffer[valueLength] = '\0';
    result = ConfigRead::kFound;
  }
};

}  // namespace

ConfigRead ReadConfigValue(const char* name, char* buffer, size_t size) {
  if (name == nullptr || buffer == nullptr || size == 0) return ConfigRead::kMissing;
  buffer[0] = '\0';
  const char* path = std::getenv("ZORVODRV_CONFIG");
  if (path == nullptr || path[0] == '\0') path = kDefaultPath;
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return ConfigRead::kMissing;

  LineScan scan{name, buffer, size};
  char line[kLineCapacity];
  size_t length = 0;
  bool overflowed = false;
  bool hasNul = false;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        scan.Line(line, length, overflowed, hasNul);
        length = 0;
        overflowed = hasNul = false;
      } else if (c == '\0') {
        hasNul = true;
      } else if (length < kLineCapacity) {
        line[length++] = c;
      } else {
        overflowed = true;
      }
    }
  }
  // A read error leaves what was read so far; a half-read file is no worse than a
  // half-written one. The last line may lack its '\n'.
  if (length > 0 || overflowed) scan.Line(line, length, overflowed, hasNul);
  std::fclose(file);
  if (scan.result != ConfigRead::kFound) buffer[0] = '\0';
  return scan.result;
}

}  // namespace zorvo::platform
