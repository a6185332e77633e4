/*
 * Builds the host side of CARD_DATA that tests pass to CardAcquireContext, and finds that entry
 * point. HostRecord keeps its own copies of the ATR and card name so the pointers stored in
 * CARD_DATA stay valid for the record's life. It wires in the tracking allocator and file cache
 * callbacks and leaves every other field zero. MinidriverLibrary wraps either a linked
 * CardAcquireContext or one found through dlopen and dlsym, and Close unloads it at most once.
 */
#include <dlfcn.h>

#include <cstring>

#include "host/test_host.h"

namespace zorvo::testhost {

Bytes ZorvoAtr() {
  // TS, T0 (TA1-TD1, 10 historical bytes), TA1 TB1 TC1 TD1 (T=1), TD2 (TA3 TB3),
  // TA3 TB3, the historical bytes "Zorvo" 02 02 08 00 00, and TCK.
  const char* marker = "Zorvo";
  Bytes atr = {0x3B, 0xFA, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45};
  atr.insert(atr.end(), marker, marker + 5);
  atr.insert(atr.end(), {0x02, 0x02, 0x08, 0x00, 0x00});
  uint8_t check = 0;
  // TCK is the XOR of every byte from T0 on, skipping TS at index 0, so T0 through TCK together
  // XOR to zero.
  for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  atr.push_back(check);
  return atr;
}

// Members are initialized in declaration order with options_ first, so the later initializers read
// the already moved-in options_ rather than the moved-from parameter.
HostRecord::HostRecord(HostOptions options)
    : options_(std::move(options)),
      cache_(options_.cache != nullptr ? options_.cache : &SharedCache()),
      cardName_(options_.cardName),
      atr_(options_.atr) {
  // Zeroing the whole struct first leaves every field the host does not set, including the slots
  // the library fills, as null or zero.
  std::memset(static_cast<void*>(&data_), 0, sizeof(data_));
  data_.dwVersion = options_.version;
  data_.pbAtr = atr_.empty() ? nullptr : atr_.data();
  data_.cbAtr = static_cast<DWORD>(atr_.size());
  // The pointer refers to the record's own string, which lives as long as the record; copying is
  // deleted, so no copy can keep a pointer into another record's storage.
  data_.pwszCardName = cardName_.data();
  data_.pfnCspAlloc = HostAlloc;
  data_.pfnCspReAlloc = HostReAlloc;
  data_.pfnCspFree = HostFree;
  data_.pfnCspCacheAddFile = HostFileCache::AddFile;
  data_.pfnCspCacheLookupFile = HostFileCache::LookupFile;
  data_.pfnCspCacheDeleteFile = HostFileCache::DeleteFile;
  data_.pvCacheContext = cache_->Context();
  data_.pfnCspPadData = options_.padData;
  data_.hSCardCtx = options_.context;
  data_.hScard = options_.card;
  data_.pfnCspGetDHAgreement = options_.getDhAgreement;
  data_.pfnCspUnpadData = options_.unpadData;
}

MinidriverLibrary::~MinidriverLibrary() { Close(); }

std::unique_ptr<MinidriverLibrary> MinidriverLibrary::Open(const std::string& path,
                                                           std::string& error) {
  // RTLD_NOW resolves every symbol at load time, so unresolved imports fail here, and RTLD_LOCAL
  // keeps the library's symbols out of the global scope.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "dlopen failed";
    return nullptr;
  }
  void* symbol = dlsym(handle, "CardAcquireContext");
  if (symbol == nullptr) {
    error = "CardAcquireContext is not exported by " + path;
    dlclose(handle);
    return nullptr;
  }
  auto library = std::make_unique<MinidriverLibrary>(
      reinterpret_cast<PFN_CARD_ACQUIRE_CONTEXT>(symbol));
  // The handle is set after construction because the constructor takes only the function pointer;
  // a wrapped linked function keeps handle_ null.
  library->handle_ = handle;
  return library;
}

bool MinidriverLibrary::Close() {
  if (handle_ == nullptr) return true;
  void* handle = handle_;
  // Both members are cleared before dlclose, so a later Close or the destructor returns true
  // without closing again.
  handle_ = nullptr;
  acquire_ = nullptr;
  return dlclose(handle) == 0;
}

DWORD DeleteContext(CARD_DATA* cardData) {
  // A record whose context was never acquired still has this slot zeroed by HostRecord, so there
  // is nothing to delete.
  if (cardData->pfnCardDeleteContext == nullptr) return SCARD_S_SUCCESS;
  return cardData->pfnCardDeleteContext(cardData);
}

}  // namespace zorvo::testhost
