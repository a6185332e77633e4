/*
 * Keeps whole card files in two caches, each keyed by path and stamped with the applet's change
 * counter. The host's cache is reached through callbacks; an entry there is a 2-byte little-endian
 * counter followed by the data, tagged by the path's last two bytes. The per-card disk cache is a
 * DER list of path, counter and data, stored in a file named after the serial. FileCaches serves
 * the card: Lookup tries the host first and then the disk, while Store writes to both. It holds
 * one SmartCardCache and swaps it when the serial changes. A cacheMode of kCacheModeOff disables
 * every path.
 */
#include "mdfs/file_caches.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "asn1/element.h"
#include "platform/cache_store.h"
#include "runtime/config.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"
#include "runtime/strings.h"

namespace zorvo {
namespace {

constexpr int32_t kCacheModeOff = 4;

// For log output only; on 64-bit pointers the upper bits are dropped.
unsigned AsHex(const void* pointer) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

bool CachesOff() { return GetConfig().cacheMode == kCacheModeOff; }

// Uses only the last two bytes of the path, so files with the same FID under different DFs share
// one host entry. Example: path 3F 00 50 15 C0 00 gives "c000". Callers ensure at least 2 bytes.
std::string NarrowName(ByteView path) {
  std::string name = ToHexString(path.data() + path.size() - 2, 2);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool SerialEmpty(const uint8_t (&serial)[10]) {
  return std::all_of(std::begin(serial), std::end(serial), [](uint8_t b) { return b == 0; });
}

// The host's wide-character tag: four hex digits and a terminator.
struct WideTag {
  WCHAR text[5];
  // NarrowName always yields four characters, so text[4] stays zero as the terminator.
  explicit WideTag(const std::string& narrow) : text{} {
    for (size_t i = 0; i < 4 && i < narrow.size(); ++i) text[i] = static_cast<WCHAR>(narrow[i]);
  }
};

bool SamePath(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::u16string HostCacheName(ByteView path) {
  if (path.size() < 2) return {};
  const std::string narrow = NarrowName(path);
  return std::u16string(narrow.begin(), narrow.end());
}

bool ReadFromCache(const HostCacheCallbacks& host, PFN_CSP_FREE hostFree, ByteView path,
                   const AppletInfo& applet, Bytes& out) {
  if (CachesOff() || host.lookup == nullptr || path.size() < 2) return false;
  // A looked-up block belongs to the host, so without some free function the lookup is not
  // attempted.
  if (hostFree == nullptr) hostFree = FallbackFree();
  if (hostFree == nullptr) return false;  // a block we could not give back
  const std::string name = NarrowName(path);
  WideTag wide(name);
  if (LogLevelHas(kLogCache)) {
    Log("ReadFromCache fid=%s, cache context = %x", name.c_str(), AsHex(host.context));
  }
  PBYTE block = nullptr;
  DWORD size = 0;
  const DWORD result = host.lookup(host.context, wide.text, 0, &block, &size);
  if (result != 0) {
    Log("_pfnCspCacheLookupFile FAILED, retval = %x", static_cast<unsigned>(result));
    return false;
  }
  Log("_pfnCspCacheLookupFile OK, retval = %x", static_cast<unsigned>(result));
  // A successful lookup that hands back no block counts as a miss.
  if (block == nullptr) return false;
  bool hit = false;
  // A file never exceeds the card's 15-bit address range; a larger entry is not ours.
  if (size >= 2 && size - 2 <= kFileAddressLimit) {
    const uint16_t stored = static_cast<uint16_t>(block[0] | (block[1] << 8));
    Log("change counter in cache: %x", static_cast<unsigned>(stored));
    // A counter mismatch is a miss, yet the block is still freed below.
    if (stored == applet.changeCounter) {
      out.assign(block + 2, block + size);
      hit = true;
    }
  }
  hostFree(block);
  if (hit) Log("ZorvoCard::ReadFromCache - File loaded from cache: %s", name.c_str());
  return hit;
}

bool WriteToCache(const HostCacheCallbacks& host, ByteView path, const AppletInfo& applet,
                  ByteView data) {
  if (CachesOff() || host.add == nullptr || path.size() < 2) return false;
  // Files above 0x8000 bytes are never stored, matching the read-side limit.
  if (data.size() > kFileAddressLimit) return false;
  const std::string name = NarrowName(path);
  WideTag wide(name);
  Log("WriteToCache fid=%s", name.c_str());
  Bytes block(data.size() + 2);
  // The counter goes in little-endian, the same order ReadFromCache decodes.
  block[0] = static_cast<uint8_t>(applet.changeCounter & 0xFF);
  block[1] = static_cast<uint8_t>(applet.changeCounter >> 8);
  if (!data.empty()) std::memcpy(block.data() + 2, data.data(), data.size());
  const DWORD result =
      host.add(host.context, wide.text, 0, block.data(), static_cast<DWORD>(block.size()));
  if (result == 0) {
    Log("ZorvoCard::WriteToCache - File added to cache: %s, pbData: %x, size: %d, cache "
        "context = %x, result = %x",
        name.c_str(), AsHex(block.data()), static_cast<int>(block.size()), AsHex(host.context),
        static_cast<unsigned>(result));
  } else {
    Log("ZorvoCard::WriteToCache failed - fid: %s, pbData: %x, size: %d, cache context = %x, "
        "result = %x",
        name.c_str(), AsHex(block.data()), static_cast<int>(block.size()), AsHex(host.context),
        static_cast<unsigned>(result));
  }
  return result == 0;
}

// --- SmartCardCache ---

std::string SmartCardCache::FileName(const AppletInfo& applet) {
  // The serial as 20 hex digits plus ".cache", one file per card.
  return ToHexString(applet.serial, sizeof applet.serial) + ".cache";
}

SmartCardCache::SmartCardCache(const AppletInfo& applet) : applet_(applet) {
  Log("SmartCardCache::SmartCardCache IN");
  // A serial of only zero bytes reads no file and, through hasSerial_, blocks every later update
  // and save.
  hasSerial_ = !SerialEmpty(applet_.serial);
  if (hasSerial_) {
    std::vector<uint8_t> content;
    const std::string name = FileName(applet_);
    switch (platform::ReadCacheFile(name.c_str(), content)) {
      case platform::CacheFileRead::kLoaded:
        // An empty file leaves the cache empty and not dirty, so nothing is rewritten.
        if (content.empty()) break;
        if (Parse(content)) {
          if (LogLevelHas(kLogCache)) Log("SmartCardCache::SmartCardCache - Cache file loaded ok");
        } else {
          Log("SmartCardCache::SmartCardCache - failed to parse cache file, it could be corrupted");
          entries_.clear();
          // Marked dirty so that the destructor overwrites the unreadable file.
          dirty_ = true;  // replace it with a sound one
        }
        break;
      case platform::CacheFileRead::kUntrusted:
        Log("SmartCardCache::SmartCardCache - cache file is not trusted, starting an empty cache");
        dirty_ = true;
        break;
      case platform::CacheFileRead::kMissing:
        break;
    }
  }
  Log("SmartCardCache::SmartCardCache OUT");
}

SmartCardCache::~SmartCardCache() {
  Log("SmartCardCache::~SmartCardCache IN");
  if (std::memcmp(applet_.marker, "mai", 3) != 0) Log("Appletinfo sanity check failed!");
  try {
    // Destruction is the point where changes reach disk, and a destructor must not let an
    // exception out.
    SaveCacheFile();
  } catch (...) {
    // Out of memory while encoding: the cache is only lost, nothing else.
  }
  Log("SmartCardCache::~SmartCardCache OUT");
}

// Entries are built locally, so on failure entries_ keeps its earlier content. The counter is read
// big-endian here, unlike the host block.
bool SmartCardCache::Parse(ByteView der) {
  // Strict: one root SEQUENCE filling the file; every entry exactly
  // { OCTET STRING path, INTEGER of 2 bytes, OCTET STRING data }; no path twice.
  Asn1::DerReader file(der);
  Asn1::DerReader root;
  if (!file.ReadNested(Asn1::kIdSequence, root) || !file.Empty()) return false;
  std::vector<Entry> entries;
  while (!root.Empty()) {
    Asn1::DerReader item;
    ByteView path, counter, data;
    if (!root.ReadNested(Asn1::kIdSequence, item) ||
        !item.ReadTagged(Asn1::kIdOctetString, path) ||
        !item.ReadTagged(Asn1::kIdInteger, counter) ||
        !item.ReadTagged(Asn1::kIdOctetString, data) || !item.Empty() || counter.size() != 2 ||
        path.empty() || data.size() > kFileAddressLimit) {
      return false;
    }
    for (const Entry& seen : entries) {
      if (SamePath(seen.path, path)) return false;
    }
    Entry entry;
    entry.path.assign(path.begin(), path.end());
    entry.counter = static_cast<uint16_t>((counter[0] << 8) | counter[1]);
    entry.data.assign(data.begin(), data.end());
    entries.push_back(std::move(entry));
  }
  entries_ = std::move(entries);
  return true;
}

Bytes SmartCardCache::Encode() const {
  Asn1::DerWriter writer;
  writer.Begin(Asn1::kIdSequence);
  for (const Entry& entry : entries_) {
    const uint8_t counter[2] = {static_cast<uint8_t>(entry.counter >> 8),
                                static_cast<uint8_t>(entry.counter & 0xFF)};
    writer.Begin(Asn1::kIdSequence);
    writer.Add(Asn1::kIdOctetString, entry.path);
    writer.Add(Asn1::kIdInteger, ByteView(counter, 2));
    writer.Add(Asn1::kIdOctetString, entry.data);
    writer.End();
  }
  writer.End();
  Bytes out;
  // A failed encoding yields empty bytes, which SaveCacheFile treats as a failed save.
  if (!writer.Finish(out)) out.clear();
  return out;
}

// Cards are told apart by serial alone.
bool SmartCardCache::SameCard(const AppletInfo& applet) const {
  return std::memcmp(applet_.serial, applet.serial, sizeof applet.serial) == 0;
}

bool SmartCardCache::ReadCache(const AppletInfo& applet, ByteView path, Bytes& out) const {
  if (CachesOff() || !SameCard(applet)) return false;
  if (LogLevelHas(kLogCache)) Log("SmartCardCache::ReadCache IN");
  for (const Entry& entry : entries_) {
    if (!SamePath(entry.path, path)) continue;
    // Paths are unique, so a stale counter on the matching entry ends the search as a miss.
    if (entry.counter != applet.changeCounter) return false;
    out = entry.data;
    if (LogLevelHas(kLogCache)) {
      Log("SmartCardCache::ReadCache - File loaded from minidriver's own file cache. Change "
          "counter in cache file/card: %x/%x",
          static_cast<unsigned>(entry.counter), static_cast<unsigned>(applet.changeCounter));
    }
    return true;
  }
  return false;
}

// Replaces the entry for `path` or appends one. Either way the change reaches disk only when
// SaveCacheFile runs, at the latest in the destructor.
bool SmartCardCache::UpdateCache(const AppletInfo& applet, ByteView path, ByteView data) {
  if (CachesOff() || !hasSerial_ || path.empty() || !SameCard(applet)) return false;
  if (data.size() > kFileAddressLimit) return false;
  for (Entry& entry : entries_) {
    if (!SamePath(entry.path, path)) continue;
    entry.counter = applet.changeCounter;
    entry.data.assign(data.begin(), data.end());
    dirty_ = true;
    return true;
  }
  Entry entry;
  entry.path.assign(path.begin(), path.end());
  entry.counter = applet.changeCounter;
  entry.data.assign(data.begin(), data.end());
  entries_.push_back(std::move(entry));
  dirty_ = true;
  return true;
}

bool SmartCardCache::SaveCacheFile() {
  // Nothing to write counts as success. On failure dirty_ stays set, so a later call retries.
  if (!hasSerial_ || !dirty_) return true;
  const Bytes der = Encode();
  const std::string name = FileName(applet_);
  const bool ok = !der.empty() && platform::WriteCacheFile(name.c_str(), der.data(), der.size());
  if (LogLevelHas(kLogCache)) Log(ok ? "SaveCacheFile OK" : "SaveCacheFile failed");
  if (ok) dirty_ = false;
  return ok;
}

// --- FileCaches ---

FileCaches::~FileCaches() = default;

bool FileCaches::Active(const HostCacheCallbacks& host) const {
  if (CachesOff()) return false;
  // Host callbacks alone are enough to make caching worthwhile, even when the disk cache is off.
  return host.lookup != nullptr || host.add != nullptr || GetConfig().useFileCache;
}

// Returns null when the disk cache is configured off or the serial has only zero bytes.
SmartCardCache* FileCaches::DiskFor(const AppletInfo& applet) {
  if (!GetConfig().useFileCache || SerialEmpty(applet.serial)) return nullptr;
  // Resetting destroys the old card's cache, whose destructor saves it before the new one loads.
  if (disk_ != nullptr && !disk_->SameCard(applet)) disk_.reset();  // saves the old card's
  if (disk_ == nullptr) disk_ = std::make_unique<SmartCardCache>(applet);
  return disk_.get();
}

bool FileCaches::Lookup(ByteView path, const AppletInfo& applet, const HostCacheCallbacks& host,
                        Bytes& out) {
  if (CachesOff()) return false;
  // DiskFor runs before the host lookup, so the disk object follows the current card even on a
  // host hit.
  SmartCardCache* disk = DiskFor(applet);
  if (ReadFromCache(host, hostFree_, path, applet, out)) return true;
  return disk != nullptr && disk->ReadCache(applet, path, out);
}

void FileCaches::Store(ByteView path, const AppletInfo& applet, const HostCacheCallbacks& host,
                       ByteView data) {
  if (CachesOff()) return;
  // A failed host write does not stop the disk update.
  WriteToCache(host, path, applet, data);
  if (SmartCardCache* disk = DiskFor(applet)) disk->UpdateCache(applet, path, data);
}

// An existing FileCaches is reused and keeps its disk cache; any other cache type is replaced. The
// host's free function is refreshed on every call.
void InstallFileCaches(ZorvoCard& card, const CARD_DATA& cardData) {
  auto* caches = dynamic_cast<FileCaches*>(card.FileCache());
  if (caches == nullptr) {
    auto made = std::make_unique<FileCaches>();
    caches = made.get();
    card.SetFileCache(std::move(made));
  }
  caches->SetHostFree(cardData.pfnCspFree);
}

}  // namespace zorvo
