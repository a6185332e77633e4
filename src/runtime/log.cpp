// Log output goes through C stdio and fixed buffers only: operator new logs its own
// allocations, so nothing here may allocate through it.
#include "runtime/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "platform/file_append.h"
#include "platform/process.h"
#include "runtime/config.h"

namespace zorvo {
namespace {

constexpr size_t kFileNameSize = 512;
constexpr size_t kWideMessageBytes = 1024;
// This is the number of bytes on each hex dump line, and the offset column advances by it, so the
// second line of a dump starts at 000E.
constexpr size_t kDumpBytesPerLine = 14;
constexpr const char* kDumpIndent = "                                  ";  // 34 blanks

// Digits of `value` in `base`, right to left into the end of `digits`; returns the count.
size_t Digits(uint32_t value, uint32_t base, bool upper, char (&digits)[16]) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  size_t n = 0;
  // The do-while gives zero one digit "0". Example: 0x1A2B in base 16, lowercase, fills the last
  // four slots with "1a2b" and returns 4.
  do {
    digits[sizeof digits - 1 - n++] = set[value % base];
    value /= base;
  } while (value != 0);
  return n;
}

// One log entry: opens the file and writes the prefix; the destructor ends the line,
// flushes and closes. A file that cannot be opened drops the entry.
class Entry {
 public:
  // Each entry opens the file anew and expands the name template with the current thread id, so a
  // LogFile with a conversion gives each thread its own file.
  Entry() {
    if (!LogEnabled()) return;
    uint32_t threadId = platform::CurrentThreadId();
    char name[kFileNameSize];
    FormatLogFileName(GetConfig().logFile, threadId, name, sizeof name);
    file_ = platform::OpenAppend(name);
    if (file_ == nullptr) return;
    // One buffer for the whole entry, so a line reaches the file in a single write
    // and lines of several threads and processes interleave whole.
    std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
    platform::LocalTime t = platform::CurrentLocalTime();
    std::fprintf(file_, "[%d.%d.%04d %02d:%02d:%02d:%04d][%06d]", t.day, t.month, t.year, t.hour,
                 t.minute, t.second, t.millisecond, static_cast<int>(threadId));
  }
  ~Entry() {
    if (file_ == nullptr) return;
    std::fputc('\n', file_);
    std::fflush(file_);
    std::fclose(file_);
  }
  // A copy would close the same FILE a second time.
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
  char buffer_[8192];
};

}  // namespace

bool LogEnabled() {
  const Config& config = GetConfig();
  return config.logLevel != 0 && config.logFile[0] != '\0';
}

// Every requested bit must be set. Example: with LogLevel 0x84, LogLevelHas(0x80) is true but
// LogLevelHas(0x82) is false.
bool LogLevelHas(uint32_t bits) { return LogEnabled() && (GetConfig().logLevel & bits) == bits; }

size_t FormatLogFileName(const char* nameTemplate, uint32_t threadId, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = 0;
  auto put = [&](char c) {
    // One byte is kept for the terminating NUL. Longer names are cut without notice, and the
    // return value is the cut length.
    if (n + 1 < size) out[n++] = c;
  };
  bool substituted = false;
  const char* p = nameTemplate != nullptr ? nameTemplate : "";
  while (*p != '\0') {
    if (*p != '%') {
      put(*p++);
      continue;
    }
    if (p[1] == '%') {
      put('%');
      p += 2;
      continue;
    }
    if (!substituted) {
      const char* q = p + 1;
      bool left = false;
      bool zero = false;
      // With both '-' and '0', left alignment wins: the padding then goes after the digits as
      // blanks.
      for (; *q == '-' || *q == '0'; ++q) (*q == '-' ? left : zero) = true;
      size_t width = 0;
      int widthDigits = 0;
      // At most four digits are read. A fourth digit fails the check below, so a width of 1000 or
      // more leaves the whole conversion as plain text.
      for (; *q >= '0' && *q <= '9' && widthDigits < 4; ++q, ++widthDigits) {
        width = width * 10 + static_cast<size_t>(*q - '0');
      }
      if (widthDigits <= 3 && *q != '\0' && std::strchr("diuxX", *q) != nullptr) {
        char digits[16];
        bool negative = false;
        uint32_t magnitude = threadId;
        size_t count;
        if (*q == 'd' || *q == 'i') {
          int32_t value = static_cast<int32_t>(threadId);
          negative = value < 0;
          // 0u - threadId gives the magnitude without signed overflow, also for INT32_MIN.
          // Example: id 0xFFFFFFFF with %d gives "-1".
          magnitude = negative ? 0u - threadId : threadId;
          count = Digits(magnitude, 10, false, digits);
        } else {
          count = Digits(magnitude, *q == 'u' ? 10u : 16u, *q == 'X', digits);
        }
        size_t length = count + (negative ? 1 : 0);
        size_t pad = width > length ? width - length : 0;
        // Example: "log_%05d.txt" with id 42 gives "log_00042.txt", and "%-5x" with id 42 gives
        // "2a   ".
        if (!left && !zero) for (size_t i = 0; i < pad; ++i) put(' ');
        if (negative) put('-');
        if (!left && zero) for (size_t i = 0; i < pad; ++i) put('0');
        for (size_t i = sizeof digits - count; i < sizeof digits; ++i) put(digits[i]);
        if (left) for (size_t i = 0; i < pad; ++i) put(' ');
        // Only the first conversion is replaced; later ones fall through to the plain copy below.
        substituted = true;
        p = q + 1;
        continue;
      }
    }
    put(*p++);  // any other '%' is a plain character of the name
  }
  out[n] = '\0';
  return n;
}

void Log(const char* format, ...) {
  // Checked before the Entry exists, so a null format writes nothing at all.
  if (format == nullptr) return;
  Entry entry;
  if (entry.file() == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(entry.file(), format, args);
  va_end(args);
}

void LogWide(const char16_t* message) {
  Entry entry;
  // The Entry is opened first, so a null message still leaves a line that holds only the prefix.
  if (entry.file() == nullptr || message == nullptr) return;
  size_t length = 0;
  while (message[length] != 0) ++length;
  char narrow[kWideMessageBytes];
  // The converted text is bounded by the 1024-byte narrow buffer, and n is the byte count
  // WideToNarrow reports.
  size_t n = platform::WideToNarrow(message, length, narrow, sizeof narrow);
  std::fwrite(narrow, 1, n, entry.file());
}

void LogHexDump(const char* title, const void* data, size_t length) {
  Entry entry;
  std::FILE* f = entry.file();
  if (f == nullptr) return;
  std::fputs(title != nullptr ? title : "", f);
  std::fprintf(f, "Size = %d ,value = %s", static_cast<int>(length), data != nullptr ? "OK" : "NULL");
  // With null data the entry ends after the header. With data but length 0 it ends after the
  // indent and the blank offset column.
  if (data == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::fputs("\n", f);
  std::fputs(kDumpIndent, f);
  // The "0000: " offset appears only when at least one full line exists; a shorter dump gets
  // blanks of the same width.
  std::fputs(length >= kDumpBytesPerLine ? "0000: " : "      ", f);
  for (size_t start = 0; start < length; start += kDumpBytesPerLine) {
    if (start > 0) std::fprintf(f, "\n%s%04X: ", kDumpIndent, static_cast<unsigned>(start));
    size_t count = length - start < kDumpBytesPerLine ? length - start : kDumpBytesPerLine;
    for (size_t i = 0; i < count; ++i) std::fprintf(f, "%02X ", bytes[start + i]);
    // A short last line is padded with three blanks per missing byte so that the " | " column
    // lines up. Example: 20 bytes give one full line, then "000E: " with 6 bytes and 8 paddings.
    for (size_t i = count; i < kDumpBytesPerLine; ++i) std::fputs("   ", f);
    std::fputs(" | ", f);
    for (size_t i = 0; i < count; ++i) {
      unsigned char c = bytes[start + i];
      // Bytes outside printable ASCII 0x20..0x7E are shown as '.'.
      std::fputc(c >= 0x20 && c <= 0x7E ? c : '.', f);
    }
  }
}

}  // namespace zorvo
