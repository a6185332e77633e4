#include <windows.h>

#include <cstring>

#include "platform/config_source.h"

namespace zorvo::platform {

ConfigRead ReadConfigValue(const char* name, char* buffer, size_t size) {
  if (name == nullptr || buffer == nullptr || size == 0) return ConfigRead::kMissing;
  buffer[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern\\ZorvoDrv", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return ConfigRead::kMissing;
  }
  char raw[kConfigReadBuffer];
  DWORD type = 0;
  DWORD length = sizeof raw;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &length);
  RegCloseKey(key);
  if (status == ERROR_MORE_DATA) return ConfigRead::kTooLong;
  // Only text values count; anything else is treated as absent.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return ConfigRead::kMissing;
  }
  // The stored text need not be NUL-terminated: a full buffer without one does not fit.
  size_t textLength = strnlen(raw, length);
  if (textLength >= sizeof raw || textLength >= size) return ConfigRead::kTooLong;
  std::memcpy(buffer, raw, textLength);
  buffer[textLength] = '\0';
  return ConfigRead::kFound;
}

}  // namespace zorvo::platform
