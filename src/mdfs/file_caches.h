#pragma once
// The two caches under the card object's whole-file reads and writes: the host's file
// cache (pfnCspCacheLookupFile / pfnCspCacheAddFile) and our own cache file per card
// (SmartCardCache). Every entry carries the applet change counter it was read under
// and is served only while the card still reports that counter.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "card/zorvo_card.h"
#include "runtime/bytes.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

// Host cache entry name of a card path: its file identifier (last two bytes) as four
// lower-case hex digits ("acc0"). Empty for a path shorter than two bytes.
std::u16string HostCacheName(ByteView path);

// Host cache look-up. The entry is the counter (2 bytes, little-endian) and the file;
// anything else (short block, other counter, oversized block) is a miss. The block
// the host hands back is released with `hostFree`.
bool ReadFromCache(const HostCacheCallbacks& host, PFN_CSP_FREE hostFree, ByteView path,
                   const AppletInfo& applet, Bytes& out);
// Host cache store; true when the host took the entry.
bool WriteToCache(const HostCacheCallbacks& host, ByteView path, const AppletInfo& applet,
                  ByteView data);

// Our own cache file of one card, named by the card's serial ("<20 hex>.cache"):
// DER SEQUENCE of SEQUENCE { OCTET STRING path, INTEGER counter (2 bytes),
// OCTET STRING content }. Loaded once, changed in memory, written back when destroyed
// (or by SaveCacheFile). A file that is missing, garbled, or not trusted by the
// platform (another user could have written it) starts an empty cache that replaces it.
class SmartCardCache {
 public:
  explicit SmartCardCache(const AppletInfo& applet);
  virtual ~SmartCardCache();
  SmartCardCache(const SmartCardCache&) = delete;
  SmartCardCache& operator=(const SmartCardCache&) = delete;

  // The entry stored under exactly `path`, when it carries applet.changeCounter.
  bool ReadCache(const AppletInfo& applet, ByteView path, Bytes& out) const;
  // Adds or replaces the entry of exactly `path`.
  bool UpdateCache(const AppletInfo& applet, ByteView path, ByteView data);
  // Writes the file when something changed since it was loaded or written.
  bool SaveCacheFile();

  // The card this cache belongs to (same serial).
  bool SameCard(const AppletInfo& applet) const;
  size_t EntryCount() const { return entries_.size(); }
  static std::string FileName(const AppletInfo& applet);

 private:
  struct Entry {
    Bytes path;
    uint16_t counter = 0;
    Bytes data;
  };
  bool Parse(ByteView der);
  Bytes Encode() const;

  AppletInfo applet_;
  std::vector<Entry> entries_;
  bool hasSerial_ = false;
  bool dirty_ = false;
};

// The card layer's cache seam filled with both caches.
class FileCaches : public CardFileCache {
 public:
  FileCaches() = default;
  ~FileCaches() override;

  bool Active(const HostCacheCallbacks& host) const override;
  bool Lookup(ByteView path, const AppletInfo& applet, const HostCacheCallbacks& host,
              Bytes& out) override;
  void Store(ByteView path, const AppletInfo& applet, const HostCacheCallbacks& host,
             ByteView data) override;

  // The host's free function for blocks its cache hands back.
  void SetHostFree(PFN_CSP_FREE hostFree) { hostFree_ = hostFree; }
  // The disk cache in use (null before the first cached access or when it is off).
  SmartCardCache* DiskCache() const { return disk_.get(); }

 private:
  // The disk cache of the card `applet` describes: a cache of another card is
  // saved and dropped first.
  SmartCardCache* DiskFor(const AppletInfo& applet);

  PFN_CSP_FREE hostFree_ = nullptr;
  std::unique_ptr<SmartCardCache> disk_;
};

// Gives the card its FileCaches (once) and takes the record's host free function.
void InstallFileCaches(ZorvoCard& card, const CARD_DATA& cardData);

}  // namespace zorvo
