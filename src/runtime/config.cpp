/*
 * Keeps the process-wide configuration. LoadConfig reads each known value name through the
 * platform config source and applies it onto a default Config with ApplyConfigValue, then replaces
 * the global in a single assignment; GetConfig returns a reference to that global. Absent values
 * keep their defaults, and a value too long to read is applied as empty text.
 */
#include "runtime/config.h"

#include <climits>
#include <cstring>

#include "platform/config_source.h"

namespace zorvo {
namespace {

Config g_config;

// A leading decimal integer: optional blanks and sign, digits up to the first
// non-digit; no digits gives 0. Out-of-range values saturate rather than wrap.
int32_t ParseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  // Consumes the sign and records whether it was minus.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Saturating at INT32_MAX + 1 lets "-2147483648" parse exactly. "99999999999" gives INT32_MAX,
    // and "-99999999999" gives INT32_MIN.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// ASCII case-insensitive full-string equality; the final check fails when one name is longer.
bool NameIs(const char* name, const char* expected) {
  for (; *name != '\0' && *expected != '\0'; ++name, ++expected) {
    char a = *name >= 'A' && *name <= 'Z' ? static_cast<char>(*name - 'A' + 'a') : *name;
    char b = *expected >= 'A' && *expected <= 'Z' ? static_cast<char>(*expected - 'A' + 'a')
                                                   : *expected;
    if (a != b) return false;
  }
  return *name == *expected;
}

// Read order matters only for the log; it is the documented one.
constexpr const char* kValueNames[] = {
    "LogFile",      "LogLevel",           "CacheMode",         "UseFileCache",
    "ReadOnly",     "DisableAutoCleanup", "MsrootsCompatibilityMode",
    "PinChallengeLength", "ForceExternalPins", "MaxRSAKeyLength", "AvoidDoubleDigestInfo"};

}  // namespace

const Config& GetConfig() { return g_config; }

void SetConfigForTesting(const Config& config) { g_config = config; }

void ApplyConfigValue(Config& config, const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return;
  if (NameIs(name, "LogFile")) {
    size_t length = std::strlen(text);
    // Text that does not fit with its NUL is stored as an empty path.
    if (length >= sizeof config.logFile) length = 0;  // does not fit: reads as empty
    std::memcpy(config.logFile, text, length);
    config.logFile[length] = '\0';
    return;
  }
  // Every other value is read into 255 bytes; a longer one reads as empty.
  char value[255];
  size_t length = std::strlen(text);
  if (length >= sizeof value) length = 0;
  std::memcpy(value, text, length);
  value[length] = '\0';

  if (NameIs(name, "LogLevel")) {
    // Negative text wraps through the cast: "-1" gives 0xFFFFFFFF.
    config.logLevel = static_cast<uint32_t>(ParseDecimal(value));
  } else if (NameIs(name, "CacheMode")) {
    config.cacheMode = ParseDecimal(value);
  } else if (NameIs(name, "UseFileCache")) {
    // Only 0 or 1 change the setting; other numbers keep the current value.
    int32_t n = ParseDecimal(value);
    if (n == 1) config.useFileCache = true;
    if (n == 0) config.useFileCache = false;
  } else if (NameIs(name, "ReadOnly")) {
    // Only the first character counts: "10" is true, while " 1" and "" are false.
    config.readOnly = value[0] == '1';
  } else if (NameIs(name, "DisableAutoCleanup")) {
    // Only 0 sets autoCleanup; any other value leaves it as it was.
    if (ParseDecimal(value) == 0) config.autoCleanup = true;
  } else if (NameIs(name, "MsrootsCompatibilityMode")) {
    if (ParseDecimal(value) == 1) config.msrootsCompatibilityMode = true;
  } else if (NameIs(name, "PinChallengeLength")) {
    if (ParseDecimal(value) == 8) config.pinChallengeLength = 8;
  } else if (NameIs(name, "ForceExternalPins")) {
    if (ParseDecimal(value) == 1) config.forceExternalPins = true;
  } else if (NameIs(name, "MaxRSAKeyLength")) {
    int32_t n = ParseDecimal(value);
    if (n > 0) config.maxRsaKeyLength = static_cast<uint32_t>(n);
  } else if (NameIs(name, "AvoidDoubleDigestInfo")) {
    // Any text not starting with '0' sets it, including the empty text applied for overlong
    // values.
    config.avoidDoubleDigestInfo = value[0] != '0';
  }
}

void LoadConfig() {
  Config config;
  char buffer[platform::kConfigReadBuffer];
  for (const char* name : kValueNames) {
    switch (platform::ReadConfigValue(name, buffer, sizeof buffer)) {
      case platform::ConfigRead::kMissing:
        break;
      case platform::ConfigRead::kFound:
        ApplyConfigValue(config, name, buffer);
        break;
      case platform::ConfigRead::kTooLong:
        ApplyConfigValue(config, name, "");
        break;
    }
  }
  // Values are applied to a local first, so the global changes only once every value has been
  // applied.
  g_config = config;
}

}  // namespace zorvo
