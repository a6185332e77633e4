#pragma once
// The test host: plays the operating system's crypto provider for tests. It fills
// CARD_DATA the way a host does, hands the library a tracking allocator and a host
// file cache, and drives either the layers linked into the test or the built shared
// object loaded with dlopen.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "zorvodrv/cardmod.h"

namespace zorvo::testhost {

using Bytes = std::vector<uint8_t>;

// The host allocator behind pfnCspAlloc/pfnCspReAlloc/pfnCspFree. Process-wide,
// because the callbacks carry no context. It counts blocks, fills new blocks with
// 0xA5 (so that "zeroed" is something the library must do), and records double frees
// and frees of blocks it never handed out instead of passing them on.
class TrackingAllocator {
 public:
  static TrackingAllocator& Instance();

  void* Allocate(size_t size);
  void* Reallocate(void* block, size_t size);
  void Release(void* block);

  bool Owns(const void* block) const;
  size_t LiveCount() const;
  // Allocations so far; a mark for LiveSince.
  uint64_t AllocationCount() const;
  uint64_t ReleaseCount() const;
  // Blocks made after `mark` that are still live.
  size_t LiveSince(uint64_t mark) const;
  // Double and foreign frees since the last call, as readable lines.
  std::vector<std::string> TakeErrors();

  // The next `skip` allocations succeed, then `count` fail (return null).
  void FailAllocations(uint64_t skip, uint64_t count);

  // Frees every live block (for the end of a test that leaked on purpose).
  void ReleaseAll();

 private:
  TrackingAllocator() = default;
  struct Block {
    size_t size;
    uint64_t sequence;
  };
  mutable std::mutex mutex_;
  std::unordered_map<const void*, Block> live_;
  std::unordered_set<const void*> released_;
  std::vector<std::string> errors_;
  uint64_t allocations_ = 0;
  uint64_t releases_ = 0;
  uint64_t failSkip_ = 0;
  uint64_t failCount_ = 0;
};

LPVOID WINAPI HostAlloc(SIZE_T size);
LPVOID WINAPI HostReAlloc(LPVOID block, SIZE_T size);
void WINAPI HostFree(LPVOID block);

// Blocks the library still holds from the host, and host allocator errors, over the
// life of the scope.
class AllocationScope {
 public:
  AllocationScope() : mark_(TrackingAllocator::Instance().AllocationCount()) {}
  size_t Leaked() const { return TrackingAllocator::Instance().LiveSince(mark_); }
  uint64_t Allocations() const { return TrackingAllocator::Instance().AllocationCount() - mark_; }

 private:
  uint64_t mark_;
};

// The host's name-keyed file cache (pfnCspCacheAddFile/LookupFile/DeleteFile). It
// belongs to the host, not to a context, so entries survive CardDeleteContext.
class HostFileCache {
 public:
  void* Context() { return this; }
  static DWORD WINAPI AddFile(PVOID cacheContext, LPWSTR tag, DWORD flags, PBYTE data,
                              DWORD size);
  static DWORD WINAPI LookupFile(PVOID cacheContext, LPWSTR tag, DWORD flags, PBYTE* data,
                                 PDWORD size);
  static DWORD WINAPI DeleteFile(PVOID cacheContext, LPWSTR tag, DWORD flags);

  bool Contains(const std::u16string& tag) const;
  Bytes Entry(const std::u16string& tag) const;
  std::vector<std::u16string> Tags() const;
  void Clear();
  size_t adds() const { return adds_; }
  size_t lookups() const { return lookups_; }
  size_t hits() const { return hits_; }
  size_t deletes() const { return deletes_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, Bytes> entries_;
  size_t adds_ = 0, lookups_ = 0, hits_ = 0, deletes_ = 0;
};

// The shared cache of the test process (as one host process has one).
HostFileCache& SharedCache();

// An ATR the library accepts ("Zorvo" at offsets 9-13).
Bytes ZorvoAtr();

struct HostOptions {
  DWORD version = CARD_DATA_CURRENT_VERSION;
  Bytes atr = ZorvoAtr();
  std::u16string cardName = u"Zorvo Card";
  SCARDCONTEXT context = 0x5C0;
  SCARDHANDLE card = 0x5C1;
  HostFileCache* cache = nullptr;  // null: SharedCache()
  // Host padding services; null until a test brings its own.
  PFN_CSP_PAD_DATA padData = nullptr;
  PFN_CSP_UNPAD_DATA unpadData = nullptr;
  PFN_CSP_GET_DH_AGREEMENT getDhAgreement = nullptr;
};

// One CARD_DATA as the host fills it before CardAcquireContext: the host part set,
// everything from pvVendorSpecific on zero, except the host-owned later slots.
class HostRecord {
 public:
  explicit HostRecord(HostOptions options = {});
  HostRecord(const HostRecord&) = delete;
  HostRecord& operator=(const HostRecord&) = delete;

  CARD_DATA* get() { return &data_; }
  CARD_DATA* operator->() { return &data_; }
  CARD_DATA& operator*() { return data_; }
  const HostOptions& options() const { return options_; }
  HostFileCache& cache() { return *cache_; }

 private:
  HostOptions options_;
  HostFileCache* cache_;
  std::u16string cardName_;
  Bytes atr_;
  CARD_DATA data_;
};

// Where CardAcquireContext comes from: the layers linked into the test program, or
// the shared object opened with dlopen (and closed again, which runs its unload).
class MinidriverLibrary {
 public:
  explicit MinidriverLibrary(PFN_CARD_ACQUIRE_CONTEXT linked) : acquire_(linked) {}
  ~MinidriverLibrary();
  MinidriverLibrary(const MinidriverLibrary&) = delete;
  MinidriverLibrary& operator=(const MinidriverLibrary&) = delete;

  // Null with `error` set when the library cannot be loaded or lacks the export.
  static std::unique_ptr<MinidriverLibrary> Open(const std::string& path, std::string& error);

  DWORD Acquire(CARD_DATA* cardData, DWORD flags = 0) const { return acquire_(cardData, flags); }
  PFN_CARD_ACQUIRE_CONTEXT acquire() const { return acquire_; }
  bool loaded() const { return handle_ != nullptr; }
  // dlclose now; false when dlclose failed.
  bool Close();

 private:
  PFN_CARD_ACQUIRE_CONTEXT acquire_ = nullptr;
  void* handle_ = nullptr;
};

// Deletes the context through the record's own pfnCardDeleteContext (the way a host
// ends one); SCARD_S_SUCCESS when there was nothing to delete.
DWORD DeleteContext(CARD_DATA* cardData);

}  // namespace zorvo::testhost
