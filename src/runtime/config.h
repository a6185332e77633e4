#pragma once
// Process-wide settings, read once when the library is loaded (Windows registry key
// "SOFTWARE\Halvern\ZorvoDrv"; on Linux a Name=Value file, see README).
// No heap memory: the configuration is read before any host allocator is known.
#include <cstdint>

namespace zorvo {

struct Config {
  char logFile[261] = {};            // printf-style name template; empty: no log file
  uint32_t logLevel = 0;             // 0: logging off; bits add output (LogBits)
  int32_t cacheMode = 0;             // 2, 3, 4 change caching (see users)
  bool useFileCache = true;          // disk cache on
  bool readOnly = false;             // card presented read-only
  bool autoCleanup = false;          // free leaked contexts and memory at unload
  bool msrootsCompatibilityMode = false;
  uint32_t pinChallengeLength = 16;  // 16, or 8
  bool forceExternalPins = false;
  uint32_t maxRsaKeyLength = 0;      // 0: card's own upper bound
  bool avoidDoubleDigestInfo = true;
};

// The configuration in force. Fixed after load.
const Config& GetConfig();

// Reads the configuration from its platform source into the process-wide settings.
// Called at load; tests call it again after pointing ZORVODRV_CONFIG elsewhere.
void LoadConfig();

// Sets one value by name with the parsing rules of the configuration source
// (unknown names are ignored). Exposed for the config file reader and tests.
void ApplyConfigValue(Config& config, const char* name, const char* text);

// Test hook: replace the configuration in force.
void SetConfigForTesting(const Config& config);

}  // namespace zorvo
