#pragma once
// The Zorvo applet's command set on top of SmartCard: file system, applet
// information, PIN commands, command chaining. Every command returns a
// ResponseStatus (PIN commands a PinResult); nothing here throws except bad_alloc.
#include <cstdint>
#include <memory>
#include <vector>
#include "card/file_info.h"
#include "card/smart_card.h"
#include "runtime/bytes.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

// Length argument of SelectAndReadFile meaning "the whole file".
inline constexpr uint32_t kWholeFile = 0xFFFFFFFFu;
// READ/UPDATE BINARY address 15 bits: nothing is read or written at or past this.
inline constexpr uint32_t kFileAddressLimit = 0x8000;
// Largest size CREATE FILE accepts.
inline constexpr uint32_t kMaxCreateFileSize = 0x7FFF;
// Data bytes per READ/UPDATE BINARY and per chained command.
inline constexpr uint32_t kPieceSize = 240;

inline constexpr uint8_t kSelectByFid = 0x00;
inline constexpr uint8_t kSelectByPath = 0x08;

// Decoded answer of GET DATA 01 A0 (exactly 20 bytes).
struct AppletInfo {
  char marker[3] = {'m', 'a', 'i'};  // set on creation, never read from the card
  char text[6] = {};                 // bytes 0-4, up to the first zero byte
  uint8_t versionMajor = 0;          // byte 5
  uint8_t versionMinor = 0;          // byte 6
  uint8_t versionBuild = 0;          // byte 7
  uint8_t serial[10] = {};           // bytes 8-17
  uint16_t changeCounter = 0;        // bytes 18-19, big-endian
};
bool ParseAppletInfo(ByteView answer, AppletInfo& out);

// Decoded answer of GET DATA 01 AA (at least 11 bytes).
struct CardCapabilities {
  uint8_t byte0 = 0;
  uint16_t w1 = 0;  // feature mask; bit 3: EC keys
  uint16_t w2 = 0;  // largest RSA key, bits
  uint16_t w3 = 0;
  uint16_t w4 = 0;
  uint16_t w5 = 0;  // largest EC key, bits
};
bool ParseCapabilities(ByteView answer, CardCapabilities& out);

// The host's file cache callbacks as taken from CARD_DATA.
struct HostCacheCallbacks {
  PFN_CSP_CACHE_ADD_FILE add = nullptr;
  PFN_CSP_CACHE_LOOKUP_FILE lookup = nullptr;
  void* context = nullptr;
};

// Where whole-file reads and writes look for and leave copies (the host cache and
// the disk cache). The card calls it only for whole, freely readable files and only
// when the call and the card object allow caching; entries are keyed by the path the
// caller asked for and stamped with the applet's change counter.
class CardFileCache {
 public:
  virtual ~CardFileCache() = default;
  // Worth reading the applet information for a look-up at all?
  virtual bool Active(const HostCacheCallbacks& host) const = 0;
  virtual bool Lookup(ByteView path, const AppletInfo& applet, const HostCacheCallbacks& host,
                      Bytes& out) = 0;
  virtual void Store(ByteView path, const AppletInfo& applet, const HostCacheCallbacks& host,
                     ByteView data) = 0;
};

class ZorvoCard : public SmartCard {
 public:
  ZorvoCard(SCARDCONTEXT context, SCARDHANDLE card, PFN_CSP_CACHE_ADD_FILE cacheAddFile,
            PFN_CSP_CACHE_LOOKUP_FILE cacheLookupFile, void* cacheContext);
  ~ZorvoCard() override;

  bool Connect(const char* readerName, uint32_t shareMode, uint32_t preferredProtocols) override;
  // Any exchange makes the kept applet information stale.
  bool Transmit(const Apdu& apdu, ApduResponse& response) override;
  void Detach() override;
  // Takes the record's handles and cache callbacks over; false when other handles
  // are held already (the caller then detaches and attaches again).
  virtual bool Attach(const CARD_DATA* cardData);
  // GET CHALLENGE 00 84 01 P2 00: data and a zero byte into `buffer`.
  virtual bool GetChallengeP1(uint8_t p2, uint8_t* buffer, uint32_t bufferSize);

  // GET DATA
  ResponseStatus GetAppletInfo(AppletInfo& out);
  ResponseStatus GetCapabilities(CardCapabilities& out);
  ResponseStatus GetPinInfo(uint8_t reference, uint8_t (&out)[8]);
  ResponseStatus GetSecurityStatus(uint16_t& out);
  // Children of the DF at `path` (empty: the current DF); A1 when `flag`, else A3.
  ResponseStatus ListFiles(ByteView path, bool flag, std::vector<FileInfo>& out);
  ResponseStatus ListFilesOfDf(const uint8_t* fid, bool flag, std::vector<FileInfo>& out);

  // Files. `bytes` is a 2-byte FID (mode 00) or a path from the MF (mode 08); empty
  // bytes with mode 00 select the MF.
  ResponseStatus SelectFile(ByteView bytes, uint8_t mode, FileInfo* out);
  // Deletes the current file, or the file `fid` (2 bytes) after selecting it.
  ResponseStatus DeleteFile(const uint8_t* fid);
  // sa: 3 security attribute bytes; dfName: zero-terminated, up to 16 bytes, or null.
  ResponseStatus CreateDirectory(const uint8_t* fid, const uint8_t* securityAttributes,
                                 const char* dfName, uint8_t proprietaryByte);
  ResponseStatus CreateFile(const uint8_t* fid, uint32_t size, const uint8_t* securityAttributes,
                            uint8_t proprietaryByte);
  // fileType 11, 19, 22 or 29.
  ResponseStatus CreateKeyFile(uint8_t fileType, const uint8_t* fid, uint16_t keyBits,
                               const uint8_t* securityAttributes);

  // Reads `length` bytes of the current file from offset 0 (0: the whole file).
  ResponseStatus ReadFile(Bytes& out, uint32_t length, bool noCache = false);
  // Selects `path` (when not empty) with `mode`, then reads; kWholeFile or 0 read
  // the whole file.
  ResponseStatus SelectAndReadFile(Bytes& out, uint32_t length, ByteView path, uint8_t mode,
                                   bool noCache = false);
  // Writes `data` into the current file at `offset`.
  ResponseStatus UpdateFile(uint32_t offset, ByteView data, bool noCache = false);

  // PIN commands; `tries` (may be null) receives the tries left after 63Cx.
  // An empty PIN asks for the verified state only.
  PinResult VerifyPin(uint8_t reference, ByteView pin, uint32_t* tries);
  PinResult ChangePin(uint8_t reference, ByteView oldValue, ByteView newValue, uint32_t* tries);
  PinResult UnblockPin(uint8_t reference, ByteView puk, ByteView newValue, uint32_t* tries);
  ResponseStatus ResetSecurityStatus(uint8_t reference);
  // `length` 1 to 256 random bytes bound to PIN reference `reference` (not 0).
  ResponseStatus GetChallenge(uint8_t reference, uint32_t length, Bytes& out);

  // Sends `data` through `apdu` (INS, P1, P2, Le and flags are the caller's) in
  // chained pieces and collects the answer with GET RESPONSE.
  ResponseStatus ChainedTransmit(Apdu& apdu, ByteView data, Bytes& out);

  bool IsVersionAtLeast35();
  bool SupportsEcKeyLength(uint32_t bits);

  // --- one entry-point call ---
  // Starts a call: its first use of the applet information goes to the card, and no
  // selection made before counts. Until the first call starts, nothing is reused.
  void BeginCall();
  // The applet information as the card stands now: the copy read earlier in this call
  // while every command since left the card unchanged (SELECT, READ BINARY, GET DATA,
  // GET RESPONSE) and every exchange worked; otherwise GET DATA 01 A0.
  ResponseStatus CurrentAppletInfo(AppletInfo& out);
  // Success when the file at `path` (from the MF) exists. Known without a command when
  // it was selected under the serial and change counter the card reports in this call,
  // or when the caches hold it under that counter, since no file goes away without the
  // counter moving; otherwise a SELECT by path finds out. With `fillCaches`, a file the
  // card was asked about and the caches may keep is read into them, so that the next
  // context finds it there. Callers must not rely on what is selected afterwards.
  ResponseStatus ConfirmFile(ByteView path, bool fillCaches = false);
  // The whole file that a whole-file read of `path` would take from the caches, without
  // selecting anything (the caller selects only on a miss). Within a call only, where
  // the counter is read once; false on a miss or where caching is off.
  bool ReadFromCaches(ByteView path, Bytes& out);

  // On-card key operations, defined in key_operations.cpp. A key is named by the
  // 2-byte FID of its key file; outLength holds the capacity of `out` on entry and
  // the length written on return (unchanged on failure).
  ResponseStatus SignData(const uint8_t* fid, uint8_t keyFileType, ByteView data, uint8_t* out,
                          uint32_t& outLength, uint32_t hashAlg, bool padPkcs1, uint32_t options);
  ResponseStatus DecryptData(const uint8_t* fid, ByteView cryptogram, uint8_t* out,
                             uint32_t& outLength);
  ResponseStatus EcdhAgreement(const uint8_t* fid, ByteView point, uint8_t* out,
                               uint32_t& outLength);
  ResponseStatus LoadKeyComponent(uint8_t component, ByteView data, uint32_t keyBits);
  ResponseStatus LoadEcKeyComponent(uint8_t component, ByteView data);
  ResponseStatus GenerateEcKey(Bytes& publicKey);

  // Caches.
  void SetFileCache(std::unique_ptr<CardFileCache> cache);
  CardFileCache* FileCache() const { return fileCache_.get(); }
  HostCacheCallbacks HostCache() const { return host_; }
  // While set, reads and updates neither consult nor fill any cache.
  void SetDiskCacheBypass(bool bypass) { diskCacheBypass_ = bypass; }
  bool DiskCacheBypass() const { return diskCacheBypass_; }

  // Memory of the last SELECT (never compared with the card). The path is empty when
  // the last selection failed or a file was created or deleted since.
  ByteView CurrentPath() const { return ByteView(currentPath_.data(), currentPath_.size()); }
  uint32_t CurrentFileSize() const { return currentFileSize_; }
  const uint8_t* CurrentSecurityAttributes() const { return currentSecurityAttributes_; }
  const AppletInfo& LastAppletInfo() const { return lastAppletInfo_; }
  uint32_t AppletInfoTick() const { return appletInfoTick_; }

 protected:
  // Status of a finished exchange: the failure status when Transmit failed, else the
  // mapped status word.
  ResponseStatus CommandStatus(bool transmitted, const ApduResponse& response) const;
  // GET DATA 00 CA 01 p2 Le 00.
  ResponseStatus GetData(uint8_t p2, ApduResponse& response, bool& transmitted);
  ResponseStatus SendCreate(const uint8_t* fcp, uint8_t length);
  PinResult SendPinCommand(Apdu& apdu, uint32_t* tries);
  ResponseStatus ReadPieces(Bytes& out, uint32_t length, bool& complete);
  ResponseStatus ReadCurrent(Bytes& out, uint32_t length, bool noCache, bool cacheChecked,
                             const AppletInfo* applet, ByteView cachePath);
  bool CachingAllowed(bool noCache) const;
  void ForgetSelection();
  // Forgets what the current call knew of the card (applet copy, selections).
  void ForgetCallState();
  // `path` (or a file below it) was found under `applet`'s serial and change counter.
  bool Confirmed(ByteView path, const AppletInfo& applet) const;
  // Notes `path` and the DFs on it as existing.
  void NoteConfirmed(ByteView path);

  HostCacheCallbacks host_;
  Bytes currentPath_;
  uint8_t currentSecurityAttributes_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t currentFileSize_ = 0;
  std::unique_ptr<CardFileCache> fileCache_;
  AppletInfo lastAppletInfo_;
  uint32_t appletInfoTick_ = 0;
  bool diskCacheBypass_ = false;

  // Reuse within one entry-point call (see BeginCall).
  bool inCalls_ = false;
  bool callAppletValid_ = false;
  AppletInfo callApplet_;
  // The last command was this successful SELECT by path in the current call.
  bool lastSelectValid_ = false;
  Bytes lastSelectPath_;
  FileInfo lastSelectInfo_;
  // Paths known to exist (without a leading 3F 00), valid while the card shows this
  // serial and counter.
  std::vector<Bytes> confirmedPaths_;
  uint8_t confirmedSerial_[10] = {};
  uint16_t confirmedCounter_ = 0;
};

}  // namespace zorvo
