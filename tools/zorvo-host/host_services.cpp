/*
 * Supplies the host side of CARD_DATA: a counting allocator, a name-keyed file cache with its
 * three callbacks, the dlopen loader for the minidriver, and the CARD_DATA record wired to them.
 * CardRecord points pfnCspAlloc/ReAlloc/Free at the counting allocator and the cache callbacks at
 * one FileCache, so every block the library takes through the host moves g_live, including the
 * copies Lookup hands out. Session compares that count before and after a context to see what the
 * library kept. ExplainResult turns result codes into printable text.
 */
#include "host_services.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorvo::host {

namespace {

// Blocks handed out and not yet freed; atomic so that concurrent callbacks cannot lose an update.
std::atomic<size_t> g_live{0};
// Total successful allocations since start; never decremented.
std::atomic<size_t> g_allocations{0};

LPVOID WINAPI Alloc(SIZE_T size) {
  // A zero-size request still gets a one-byte block, so a successful call never returns null and
  // Free can balance it.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    ++g_live;
    ++g_allocations;
  }
  return block;
}

LPVOID WINAPI ReAlloc(LPVOID block, SIZE_T size) {
  if (block == nullptr) return Alloc(size);
  // Resizing leaves the counts unchanged because the new block replaces the old one; a null block
  // goes through Alloc so that it is counted.
  return std::realloc(block, size == 0 ? 1 : size);
}

void WINAPI Free(LPVOID block) {
  if (block == nullptr) return;
  // Every non-null block passed here counts as returned, so the live count only means something
  // when the library frees blocks it got from this allocator.
  --g_live;
  std::free(block);
}

// Copies a null-terminated UTF-16 tag into out, reading at most 256 units; a tag with no
// terminator in that span is refused, and an empty tag is accepted as an empty key.
bool ReadTag(LPWSTR tag, std::u16string& out) {
  if (tag == nullptr) return false;
  for (size_t i = 0; i < 256; ++i) {
    if (tag[i] == 0) return true;
    out.push_back(static_cast<char16_t>(tag[i]));
  }
  return false;
}

}  // namespace

size_t LiveHostBlocks() { return g_live.load(); }
size_t HostAllocations() { return g_allocations.load(); }

DWORD WINAPI FileCache::Add(PVOID cache, LPWSTR tag, DWORD, PBYTE data, DWORD size) {
  std::u16string name;
  if (cache == nullptr || !ReadTag(tag, name) || (data == nullptr && size != 0)) {
    return SCARD_E_INVALID_PARAMETER;
  }
  // An entry with the same name is replaced. data may be null only when size is 0, which stores an
  // empty entry. Flags are ignored.
  static_cast<FileCache*>(cache)->entries_[name].assign(data, data + size);
  return SCARD_S_SUCCESS;
}

DWORD WINAPI FileCache::Lookup(PVOID cache, LPWSTR tag, DWORD, PBYTE* data, PDWORD size) {
  std::u16string name;
  if (cache == nullptr || !ReadTag(tag, name) || data == nullptr || size == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  auto& entries = static_cast<FileCache*>(cache)->entries_;
  auto it = entries.find(name);
  if (it == entries.end()) return SCARD_W_CACHE_ITEM_NOT_FOUND;
  // The copy comes from the counting allocator, so the caller releases it with Free; an empty
  // entry still yields a one-byte block with size 0.
  auto* copy = static_cast<PBYTE>(Alloc(it->second.size()));
  if (copy == nullptr) return SCARD_E_NO_MEMORY;
  if (!it->second.empty()) std::memcpy(copy, it->second.data(), it->second.size());
  *data = copy;
  *size = static_cast<DWORD>(it->second.size());
  return SCARD_S_SUCCESS;
}

DWORD WINAPI FileCache::Delete(PVOID cache, LPWSTR tag, DWORD) {
  std::u16string name;
  if (cache == nullptr || !ReadTag(tag, name)) return SCARD_E_INVALID_PARAMETER;
  // For a map, erase returns the number of entries removed, which is 0 or 1.
  return static_cast<FileCache*>(cache)->entries_.erase(name) != 0
             ? SCARD_S_SUCCESS
             : SCARD_W_CACHE_ITEM_NOT_FOUND;
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Library::Load(const std::string& path, std::string& error) {
  path_ = path;
  // RTLD_NOW resolves all of the library's symbols now, so an unresolved dependency fails here
  // rather than at the first call; RTLD_LOCAL keeps its symbols out of later lookups by other
  // libraries.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error = "cannot load " + path + ": " + (text != nullptr ? text : "unknown error");
    return false;
  }
  // Only CardAcquireContext is looked up here; the entry points the session calls later are read
  // from CARD_DATA after acquiring.
  acquire_ = reinterpret_cast<PFN_CARD_ACQUIRE_CONTEXT>(dlsym(handle_, "CardAcquireContext"));
  if (acquire_ == nullptr) {
    error = path + " does not export CardAcquireContext";
    return false;
  }
  return true;
}

CardRecord::CardRecord(DWORD version, const std::vector<uint8_t>& atr,
                       const std::u16string& cardName, SCARDCONTEXT context, SCARDHANDLE card,
                       FileCache& cache)
    : atr_(atr), cardName_(cardName) {
  // Zeroing first leaves every field the host does not set as null, including the entry points the
  // library fills in.
  std::memset(static_cast<void*>(&data_), 0, sizeof data_);
  data_.dwVersion = version;
  // This points into the object's own copies of the ATR and name, so the record is valid only
  // while it stays at one address; Session holds it through a unique_ptr.
  data_.pbAtr = atr_.data();
  data_.cbAtr = static_cast<DWORD>(atr_.size());
  data_.pwszCardName = cardName_.data();
  data_.pfnCspAlloc = Alloc;
  data_.pfnCspReAlloc = ReAlloc;
  data_.pfnCspFree = Free;
  data_.pfnCspCacheAddFile = FileCache::Add;
  data_.pfnCspCacheLookupFile = FileCache::Lookup;
  data_.pfnCspCacheDeleteFile = FileCache::Delete;
  // The cache is referenced, not owned, so it must outlive this record.
  data_.pvCacheContext = &cache;
  data_.hSCardCtx = context;
  data_.hScard = card;
}

std::string ExplainResult(DWORD result) {
  struct Text {
    DWORD code;
    const char* name;
    const char* meaning;
  };
  static const Text kTexts[] = {
      {SCARD_S_SUCCESS, "SCARD_S_SUCCESS", "success"},
      {SCARD_E_UNKNOWN_CARD, "SCARD_E_UNKNOWN_CARD", "the library does not know this card (ATR)"},
      {SCARD_E_INVALID_PARAMETER, "SCARD_E_INVALID_PARAMETER", "the host's record was refused"},
      {SCARD_E_INVALID_HANDLE, "SCARD_E_INVALID_HANDLE", "no card handle"},
      {SCARD_E_UNEXPECTED, "SCARD_E_UNEXPECTED", "the card did not answer as expected"},
      {SCARD_E_NO_MEMORY, "SCARD_E_NO_MEMORY", "out of memory"},
      {SCARD_E_UNSUPPORTED_FEATURE, "SCARD_E_UNSUPPORTED_FEATURE", "not supported"},
      {SCARD_W_REMOVED_CARD, "SCARD_W_REMOVED_CARD", "the card was removed"},
      {SCARD_W_WRONG_CHV, "SCARD_W_WRONG_CHV", "wrong PIN"},
      {SCARD_W_CHV_BLOCKED, "SCARD_W_CHV_BLOCKED", "PIN blocked"},
      {SCARD_W_SECURITY_VIOLATION, "SCARD_W_SECURITY_VIOLATION", "access denied"},
      {SCARD_E_FILE_NOT_FOUND, "SCARD_E_FILE_NOT_FOUND", "file not found"},
      {SCARD_E_DIR_NOT_FOUND, "SCARD_E_DIR_NOT_FOUND", "directory not found"},
      {SCARD_F_INTERNAL_ERROR, "SCARD_F_INTERNAL_ERROR", "internal error in the library"},
      {SCARD_E_INSUFFICIENT_BUFFER, "SCARD_E_INSUFFICIENT_BUFFER", "buffer too small"},
      {SCARD_E_NO_KEY_CONTAINER, "SCARD_E_NO_KEY_CONTAINER", "no such key container"},
      {SCARD_E_COMM_DATA_LOST, "SCARD_E_COMM_DATA_LOST", "the file could not be read"},
      {SCARD_W_CANCELLED_BY_USER, "SCARD_W_CANCELLED_BY_USER", "cancelled by the user"},
      {ERROR_REVISION_MISMATCH, "ERROR_REVISION_MISMATCH",
       "the interface version is not supported"},
      {SCARD_F_UNKNOWN_ERROR, "SCARD_F_UNKNOWN_ERROR", "the card gave an unexpected answer"},
      {SCARD_E_WRITE_TOO_MANY, "SCARD_E_WRITE_TOO_MANY", "too much data for the file"},
      {SCARD_E_NO_SMARTCARD, "SCARD_E_NO_SMARTCARD", "no card in the reader"},
      {SCARD_E_SHARING_VIOLATION, "SCARD_E_SHARING_VIOLATION", "the card is in use elsewhere"},
      {SCARD_E_READER_UNAVAILABLE, "SCARD_E_READER_UNAVAILABLE", "the reader is not available"},
      {SCARD_E_NO_ACCESS, "SCARD_E_NO_ACCESS", "access denied"},
      {SCARD_E_INVALID_VALUE, "SCARD_E_INVALID_VALUE", "a value was refused"},
      {SCARD_W_UNPOWERED_CARD, "SCARD_W_UNPOWERED_CARD", "the card is not powered"},
      {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS", "the file exists"},
      {ERROR_DIR_NOT_EMPTY, "ERROR_DIR_NOT_EMPTY", "the directory is not empty"},
      {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "buffer too small"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
  // A linear scan where the earlier entry wins when two share a code. Result 0 gives
  // "SCARD_S_SUCCESS (0x00000000): success"; an unlisted code gives only the hex and ": error".
  for (const Text& text : kTexts) {
    if (text.code == result) return std::string(text.name) + " (" + hex + "): " + text.meaning;
  }
  return std::string(hex) + ": error";
}

}  // namespace zorvo::host
