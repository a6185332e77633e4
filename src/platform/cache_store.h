#pragma once
// Files of the disk cache: one file per card in a folder that only the user (or the
// system's administrators) can write. Linux: $ZORVODRV_CACHE_DIR, else
// /var/cache/halvern/zorvodrv/. Windows: "Halvern\Zorvodrv\" in the common application
// data folder. Whatever these files hold is untrusted input to the caller all the same.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvo::platform {

// Larger cache files are not read at all.
inline constexpr size_t kMaxCacheFileSize = size_t{1} << 20;

enum class CacheFileRead {
  kLoaded,     // the whole file is in `out`
  kMissing,    // no such file, or no cache folder
  kUntrusted,  // not a plain file, writable by other users, owned by another user,
               // too large, or unreadable
};

// `name` is a bare file name (no separators).
CacheFileRead ReadCacheFile(const char* name, std::vector<uint8_t>& out);

// Replaces the file with `size` bytes: written to a temporary file in the same folder
// and renamed into place, so a reader sees the old or the new file, never half of one.
// The folder is created private to the user when missing. False when anything fails.
bool WriteCacheFile(const char* name, const uint8_t* data, size_t size);

}  // namespace zorvo::platform
