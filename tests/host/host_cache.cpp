/*
 * Implements the host file cache callbacks that CARD_DATA hands to the library. Each static
 * callback recovers the HostFileCache from the context pointer and checks the tag and buffers. It
 * then works on the tag-keyed map under the mutex, counting adds, lookups, hits and deletes.
 * LookupFile gives the library a copy in a block from the tracking host allocator, to be freed
 * through pfnCspFree. The inspection methods let tests read the map directly, and SharedCache
 * supplies one process-wide instance.
 */
#include <cstring>

#include "host/test_host.h"

namespace zorvo::testhost {

namespace {

// Tags are short names; a missing terminator stops here instead of running on.
constexpr size_t kMaxTagLength = 1024;

// Copies a zero-terminated wide tag into out, returning false for null or when no terminator
// appears within kMaxTagLength units. A tag whose first unit is zero succeeds with an empty name.
bool ReadTag(LPWSTR tag, std::u16string& out) {
  if (tag == nullptr) return false;
  out.clear();
  for (size_t i = 0; i < kMaxTagLength; ++i) {
    if (tag[i] == 0) return true;
    out.push_back(static_cast<char16_t>(tag[i]));
  }
  return false;
}

}  // namespace

DWORD WINAPI HostFileCache::AddFile(PVOID cacheContext, LPWSTR tag, DWORD, PBYTE data,
                                    DWORD size) {
  auto* cache = static_cast<HostFileCache*>(cacheContext);
  std::u16string name;
  // Null data is accepted only together with size 0, which stores an empty entry.
  if (cache == nullptr || !ReadTag(tag, name) || (data == nullptr && size != 0)) {
    return SCARD_E_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(cache->mutex_);
  ++cache->adds_;
  // Adding an existing tag replaces its previous bytes.
  cache->entries_[name] = Bytes(data, data + size);
  return SCARD_S_SUCCESS;
}

DWORD WINAPI HostFileCache::LookupFile(PVOID cacheContext, LPWSTR tag, DWORD, PBYTE* data,
                                       PDWORD size) {
  auto* cache = static_cast<HostFileCache*>(cacheContext);
  std::u16string name;
  if (cache == nullptr || !ReadTag(tag, name) || data == nullptr || size == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(cache->mutex_);
  // lookups_ counts every call that passes validation and hits_ only successful ones, so misses
  // and allocation failures show as lookups minus hits.
  ++cache->lookups_;
  auto it = cache->entries_.find(name);
  if (it == cache->entries_.end()) return SCARD_W_CACHE_ITEM_NOT_FOUND;
  // Allocate turns size 0 into a 1-byte malloc, so an empty entry still yields a non-null block
  // with size 0, unless an injected failure makes it null.
  auto* copy = static_cast<PBYTE>(HostAlloc(it->second.size()));
  if (copy == nullptr) return SCARD_E_NO_MEMORY;
  if (!it->second.empty()) std::memcpy(copy, it->second.data(), it->second.size());
  *data = copy;
  *size = static_cast<DWORD>(it->second.size());
  ++cache->hits_;
  return SCARD_S_SUCCESS;
}

DWORD WINAPI HostFileCache::DeleteFile(PVOID cacheContext, LPWSTR tag, DWORD) {
  auto* cache = static_cast<HostFileCache*>(cacheContext);
  std::u16string name;
  if (cache == nullptr || !ReadTag(tag, name)) return SCARD_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(cache->mutex_);
  ++cache->deletes_;
  // deletes_ counts misses as well as removals.
  return cache->entries_.erase(name) != 0 ? SCARD_S_SUCCESS : SCARD_W_CACHE_ITEM_NOT_FOUND;
}

bool HostFileCache::Contains(const std::u16string& tag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(tag) != 0;
}

Bytes HostFileCache::Entry(const std::u16string& tag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(tag);
  return it == entries_.end() ? Bytes() : it->second;
}

std::vector<std::u16string> HostFileCache::Tags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::u16string> tags;
  for (const auto& entry : entries_) tags.push_back(entry.first);
  return tags;
}

void HostFileCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  // The counters are reset along with the entries, so a test's counts start from zero.
  adds_ = lookups_ = hits_ = deletes_ = 0;
}

HostFileCache& SharedCache() {
  // Created on first use and never destroyed, so it stays usable while the process exits.
  static auto* cache = new HostFileCache();
  return *cache;
}

}  // namespace zorvo::testhost
