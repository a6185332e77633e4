/*
 * Wraps one card connection and turns file, PIN and GET DATA operations into APDUs, which go
 * through Transmit and the SmartCard base. Inside a call opened by BeginCall, the applet info read
 * with GET DATA A0 (serial and change counter) is kept in callApplet_. Transmit drops it as soon
 * as a command outside the read-only set is sent. Paths that a successful SELECT or a cache hit
 * shows to exist are listed under that serial and counter, so ConfirmFile and SelectAndReadFile
 * can answer without the card. Whole-file reads and writes of freely readable files fill the file
 * cache, keyed by path and applet info. Connect, Attach, Detach and any failed exchange drop the
 * per-call state.
 */
#include "card/zorvo_card.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "runtime/log.h"
#include "runtime/strings.h"

namespace zorvo {

namespace {

// A card that keeps answering 61xx must not keep us collecting forever.
constexpr int kMaxGetResponseRounds = 256;
// Paths kept as known to exist; more are simply selected again.
constexpr size_t kMaxConfirmedPaths = 64;

// Counts 9000 and any 61xx (more data waiting) as success; ChainedTransmit follows 61xx with GET
// RESPONSE, while other callers use whatever data came with it.
bool IsOk(const ApduResponse& response) {
  return (response.SW1 == 0x90 && response.SW2 == 0x00) || response.SW1 == 0x61;
}

// Strict form that rejects 61xx; GetChallengeP1 uses it.
bool Is9000(const ApduResponse& response) { return response.SW1 == 0x90 && response.SW2 == 0x00; }

// Commands that read and never change the card's content: the change counter read
// before them still holds after them.
bool LeavesCardUnchanged(const Apdu& apdu) {
  // A raw APDU counts as changing the card whatever its INS byte holds.
  if (apdu.raw) return false;
  // Every other instruction, including writes, creates, deletes and PIN commands, falls to
  // default, so Transmit drops the counter read in the call.
  switch (apdu.INS) {
    case 0xA4:  // SELECT
    case 0xB0:  // READ BINARY
    case 0xCA:  // GET DATA
    case 0xC0:  // GET RESPONSE
      return true;
    default:
      return false;
  }
}

bool SamePath(ByteView a, ByteView b) {
  // Byte-for-byte equality of length and content; two empty views compare equal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// A path from the MF names the same file with or without the MF's own 3F 00 in front.
ByteView WithoutMf(ByteView path) {
  // For example 3F 00 50 15 becomes 50 15, and a bare 3F 00 becomes empty, which Confirmed and
  // NoteConfirmed both refuse.
  if (path.size() >= 2 && path[0] == 0x3F && path[1] == 0x00) return path.subspan(2);
  return path;
}

uint32_t TickCount() {
  // Milliseconds of the steady clock cut to 32 bits, so the tick wraps after about 49.7 days; a
  // raw value of zero is moved to 1.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const uint32_t tick = static_cast<uint32_t>(static_cast<uint64_t>(ms));
  return tick == 0 ? 1 : tick;  // 0 means "not read"
}

// Used only to format log output; the value is cut to the width of unsigned.
unsigned AsHex(const void* pointer) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}
unsigned AsHex(uintptr_t value) { return static_cast<unsigned>(value); }
template <typename Function>
unsigned FunctionAsHex(Function function) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(function));
}

// Only INS, P1 and P2 are set; CLA, Lc, Le, data and expectResponse keep the Apdu defaults for
// callers to fill.
Apdu MakeApdu(uint8_t ins, uint8_t p1, uint8_t p2) {
  Apdu apdu;
  apdu.INS = ins;
  apdu.P1 = p1;
  apdu.P2 = p2;
  return apdu;
}

// PIN bytes padded with zero bytes to `paddedLength` when shorter.
void AppendPin(Apdu& apdu, ByteView value, size_t paddedLength) {
  // Appends at the current Lc, so two calls put the values one after the other. A 6-byte PIN
  // padded to 8 writes 6 bytes and 2 zeros, raising Lc by 8. A 32-byte value with paddedLength 0
  // goes in unpadded. Callers bound the lengths so the total fits in data.
  const size_t length = std::max(value.size(), paddedLength);
  if (!value.empty()) std::memcpy(apdu.data + apdu.Lc, value.data(), value.size());
  std::memset(apdu.data + apdu.Lc + value.size(), 0, length - value.size());
  apdu.Lc = static_cast<uint8_t>(apdu.Lc + length);
}

}  // namespace

// Needs exactly 20 bytes. Bytes 0-4 are text that stops at the first zero, bytes 5-7 are the
// major, minor and build version, the serial starts at byte 8, and bytes 18-19 hold the big-endian
// change counter (01 2C gives 300). On failure out is left untouched.
bool ParseAppletInfo(ByteView answer, AppletInfo& out) {
  if (answer.size() != 20) return false;
  AppletInfo info;
  for (size_t i = 0; i < 5 && answer[i] != 0; ++i) info.text[i] = static_cast<char>(answer[i]);
  info.versionMajor = answer[5];
  info.versionMinor = answer[6];
  info.versionBuild = answer[7];
  std::memcpy(info.serial, answer.data() + 8, sizeof info.serial);
  info.changeCounter = static_cast<uint16_t>((answer[18] << 8) | answer[19]);
  out = info;
  return true;
}

// At least 11 bytes: one byte and then five 16-bit words, read in order by ByteReader. Bytes
// beyond these are ignored, and on failure out is left untouched.
bool ParseCapabilities(ByteView answer, CardCapabilities& out) {
  ByteReader reader(answer);
  CardCapabilities caps;
  if (answer.size() < 11 || !reader.ReadU8(caps.byte0) || !reader.ReadU16(caps.w1) ||
      !reader.ReadU16(caps.w2) || !reader.ReadU16(caps.w3) || !reader.ReadU16(caps.w4) ||
      !reader.ReadU16(caps.w5)) {
    return false;
  }
  out = caps;
  return true;
}

// The host cache callbacks and their context are kept in host_ and handed to every fileCache_
// lookup and store.
ZorvoCard::ZorvoCard(SCARDCONTEXT context, SCARDHANDLE card, PFN_CSP_CACHE_ADD_FILE cacheAddFile,
                     PFN_CSP_CACHE_LOOKUP_FILE cacheLookupFile, void* cacheContext)
    : SmartCard(context, card) {
  host_.add = cacheAddFile;
  host_.lookup = cacheLookupFile;
  host_.context = cacheContext;
}

ZorvoCard::~ZorvoCard() = default;

// A new connection may reach another card, so the remembered applet info and the per-call state
// are cleared before connecting.
bool ZorvoCard::Connect(const char* readerName, uint32_t shareMode, uint32_t preferredProtocols) {
  lastAppletInfo_ = AppletInfo{};
  appletInfoTick_ = 0;
  ForgetCallState();
  return SmartCard::Connect(readerName, shareMode, preferredProtocols);
}

// Every exchange may change the current file, so the last-SELECT memo and lastAppletInfo_ are
// cleared before sending, and they stay cleared if the send fails. The counter read in the call
// survives only the read-only commands.
bool ZorvoCard::Transmit(const Apdu& apdu, ApduResponse& response) {
  lastAppletInfo_ = AppletInfo{};
  lastSelectValid_ = false;
  if (!LeavesCardUnchanged(apdu)) callAppletValid_ = false;
  const bool transmitted = SmartCard::Transmit(apdu, response);
  // A failed exchange may be a reset or another card in the reader.
  if (!transmitted) ForgetCallState();
  return transmitted;
}

// The callbacks are cleared first, so nothing reaches the host cache after detaching.
void ZorvoCard::Detach() {
  host_ = HostCacheCallbacks{};
  SmartCard::Detach();
  appletInfoTick_ = 0;
  ForgetCallState();
}

// confirmedSerial_ and confirmedCounter_ are kept, but with the path list empty Confirmed finds
// nothing until NoteConfirmed refills it.
void ZorvoCard::ForgetCallState() {
  callAppletValid_ = false;
  lastSelectValid_ = false;
  confirmedPaths_.clear();
}

// Starts a call: the first CurrentAppletInfo after this asks the card again, and a SELECT memo
// from before is no longer reused.
void ZorvoCard::BeginCall() {
  inCalls_ = true;
  callAppletValid_ = false;
  lastSelectValid_ = false;
}

ResponseStatus ZorvoCard::CurrentAppletInfo(AppletInfo& out) {
  // Reuses the counter read earlier in this call while no changing command has gone out since;
  // otherwise GET DATA A0 reads it again and refreshes callApplet_.
  if (inCalls_ && callAppletValid_) {
    out = callApplet_;
    return ResponseStatus::Success;
  }
  return GetAppletInfo(out);
}

bool ZorvoCard::Confirmed(ByteView path, const AppletInfo& applet) const {
  // A listed path counts only under the exact serial and counter the list was built for; any
  // change on the card moves the counter and so hides the whole list.
  if (applet.changeCounter != confirmedCounter_ ||
      std::memcmp(applet.serial, confirmedSerial_, sizeof confirmedSerial_) != 0) {
    return false;
  }
  const ByteView wanted = WithoutMf(path);
  // An empty path or a bare MF path is never confirmed.
  if (wanted.empty()) return false;
  return std::any_of(confirmedPaths_.begin(), confirmedPaths_.end(),
                     [&](const Bytes& known) { return SamePath(known, wanted); });
}

void ZorvoCard::NoteConfirmed(ByteView path) {
  // Only under a counter read in this call that no command since can have moved.
  if (!inCalls_ || !callAppletValid_) return;
  // A new serial or counter starts the list again under those values.
  if (callApplet_.changeCounter != confirmedCounter_ ||
      std::memcmp(callApplet_.serial, confirmedSerial_, sizeof confirmedSerial_) != 0) {
    confirmedPaths_.clear();
    std::memcpy(confirmedSerial_, callApplet_.serial, sizeof confirmedSerial_);
    confirmedCounter_ = callApplet_.changeCounter;
  }
  const ByteView full = WithoutMf(path);
  if (full.empty()) return;
  auto note = [&](ByteView known) {
    // Skips duplicates and stops at kMaxConfirmedPaths entries; paths beyond the cap are simply
    // selected on the card each time.
    if (confirmedPaths_.size() < kMaxConfirmedPaths && !Confirmed(known, callApplet_)) {
      confirmedPaths_.emplace_back(known.begin(), known.end());
    }
  };
  // The DFs a file lies in exist as long as the file does.
  if (full.size() % 2 == 0) {
    for (size_t length = 2; length < full.size(); length += 2) note(full.first(length));
  }
  note(full);
}

// Answers whether the file at path exists. It checks the confirmed list first, then the file
// cache, and otherwise sends a SELECT by path; outside a call it goes straight to the SELECT.
ResponseStatus ZorvoCard::ConfirmFile(ByteView path, bool fillCaches) {
  // The path is copied because the SELECT rewrites currentPath_, which the caller's view may point
  // into.
  const Bytes wanted(path.begin(), path.end());
  AppletInfo applet;
  const bool haveApplet = inCalls_ && CurrentAppletInfo(applet) == ResponseStatus::Success;
  const bool caching = haveApplet && CachingAllowed(false);
  if (haveApplet) {
    if (Confirmed(wanted, applet)) return ResponseStatus::Success;
    // A file the caches hold under this counter was there when it was stored and has not
    // gone since. Where they cannot vouch for it, the card is asked.
    Bytes cached;
    if (caching && fileCache_->Lookup(wanted, applet, host_, cached)) {
      NoteConfirmed(wanted);
      return ResponseStatus::Success;
    }
  }
  const ResponseStatus status = SelectFile(wanted, kSelectByPath, nullptr);
  // A zero high nibble in the first security attribute byte is the condition this class uses
  // everywhere for caching file content.
  const bool freelyReadable = (currentSecurityAttributes_[0] & 0xF0) == 0;
  // SELECT and READ BINARY leave the counter read before them standing, so the cache is filled
  // under that same applet info. Passing cacheChecked true skips a second lookup.
  if (status == ResponseStatus::Success && fillCaches && caching && freelyReadable &&
      currentFileSize_ > 0 && currentFileSize_ <= kFileAddressLimit) {
    // Whatever the read gives, the SELECT has answered the question.
    Bytes content;
    (void)ReadCurrent(content, kWholeFile, false, true, &applet, wanted);
  }
  return status;
}

bool ZorvoCard::ReadFromCaches(ByteView path, Bytes& out) {
  // Looks only in the cache, but CurrentAppletInfo may still send GET DATA A0 to get the counter
  // the entry must match.
  if (!inCalls_ || path.empty() || !CachingAllowed(false)) return false;
  AppletInfo applet;
  if (CurrentAppletInfo(applet) != ResponseStatus::Success) return false;
  const Bytes key(path.begin(), path.end());
  return fileCache_->Lookup(key, applet, host_, out);
}

bool ZorvoCard::Attach(const CARD_DATA* cardData) {
  // Compares the new handles and callbacks with the current ones. Identical values succeed with no
  // change, a ZorvoCard already bound to other handles refuses, and an unbound one adopts the new
  // values.
  const bool logAttach = LogLevelHas(kLogAttach);
  if (logAttach) {
    Log("ZorvoCard::Attach()");
    Log("old values: _context = %x, _cardHandle = %x, _pfnCspCacheAddFile = %x, "
        "_pfnCspCacheLookupFile = %x, _cacheContext = %x",
        AsHex(hContext_), AsHex(hCard_), FunctionAsHex(host_.add), FunctionAsHex(host_.lookup),
        AsHex(host_.context));
  }
  if (cardData == nullptr) return false;
  if (logAttach) {
    Log("new values: pCardData->hsCardCtx = %x, pCardData->hSCard = %x, "
        "pCardData->pfnCspCacheAddFile = %x, pCardData->pfnCspCacheLookupFile = %x, "
        "pCardData->pvCacheContext = %x",
        AsHex(cardData->hSCardCtx), AsHex(cardData->hScard),
        FunctionAsHex(cardData->pfnCspCacheAddFile),
        FunctionAsHex(cardData->pfnCspCacheLookupFile), AsHex(cardData->pvCacheContext));
  }
  if (hContext_ == cardData->hSCardCtx && hCard_ == cardData->hScard &&
      host_.add == cardData->pfnCspCacheAddFile &&
      host_.lookup == cardData->pfnCspCacheLookupFile &&
      host_.context == cardData->pvCacheContext) {
    return true;
  }
  // Rebinding happens only when both handles are zero.
  if (hContext_ != 0 || hCard_ != 0) return false;
  ForgetCallState();
  // The old per-call state is dropped before the new handles are installed, since they may reach
  // another card.
  SetHandles(cardData->hSCardCtx, cardData->hScard);
  host_.add = cardData->pfnCspCacheAddFile;
  host_.lookup = cardData->pfnCspCacheLookupFile;
  host_.context = cardData->pvCacheContext;
  appletInfoTick_ = 0;
  return true;
}

ResponseStatus ZorvoCard::CommandStatus(bool transmitted, const ApduResponse& response) const {
  // A failed exchange maps to FailedExchangeStatus whatever the response buffer holds.
  return transmitted ? ToResponseStatus(response) : FailedExchangeStatus();
}

ResponseStatus ZorvoCard::GetData(uint8_t p2, ApduResponse& response, bool& transmitted) {
  // GET DATA with P1 01. P2 picks the object: A0 applet info, AA capabilities, AC security status,
  // B0 to BF PIN info, A1 or A3 file listings.
  Apdu apdu = MakeApdu(0xCA, 0x01, p2);
  apdu.expectResponse = true;
  transmitted = Transmit(apdu, response);
  return CommandStatus(transmitted, response);
}

// The GET DATA here is read-only, so Transmit keeps callAppletValid_ but clears lastAppletInfo_,
// which is set again below together with its tick.
ResponseStatus ZorvoCard::GetAppletInfo(AppletInfo& out) {
  ApduResponse response;
  bool transmitted = false;
  const ResponseStatus status = GetData(0xA0, response, transmitted);
  AppletInfo info;
  if (status != ResponseStatus::Success ||
      !ParseAppletInfo(ByteView(response.data, response.dataLength), info)) {
    // A failed or malformed answer leaves no counter for the call, so the next CurrentAppletInfo
    // asks again.
    callAppletValid_ = false;
    return status != ResponseStatus::Success ? status : ResponseStatus::DataInvalid;
  }
  Log("GetAppletInfo: change counter = %x", static_cast<unsigned>(info.changeCounter));
  out = info;
  lastAppletInfo_ = info;
  appletInfoTick_ = TickCount();
  callApplet_ = info;
  // Outside a call the reading is not kept for reuse, so CurrentAppletInfo reads the card every
  // time.
  callAppletValid_ = inCalls_;
  return ResponseStatus::Success;
}

ResponseStatus ZorvoCard::GetCapabilities(CardCapabilities& out) {
  ApduResponse response;
  bool transmitted = false;
  const ResponseStatus status = GetData(0xAA, response, transmitted);
  if (status != ResponseStatus::Success) return status;
  if (!ParseCapabilities(ByteView(response.data, response.dataLength), out)) {
    return ResponseStatus::DataInvalid;
  }
  return ResponseStatus::Success;
}

// Reference 0 to 15 maps to P2 B0 to BF; reference 3 sends B3. A longer answer is cut to 8 bytes,
// a shorter one leaves the rest zero, and out is zeroed even on failure.
ResponseStatus ZorvoCard::GetPinInfo(uint8_t reference, uint8_t (&out)[8]) {
  std::memset(out, 0, sizeof out);
  if (reference > 15) return ResponseStatus::InvalidParameter;
  ApduResponse response;
  bool transmitted = false;
  const ResponseStatus status = GetData(static_cast<uint8_t>(0xB0 + reference), response,
                                        transmitted);
  if (status != ResponseStatus::Success) return status;
  std::memcpy(out, response.data, std::min<size_t>(response.dataLength, sizeof out));
  return ResponseStatus::Success;
}

ResponseStatus ZorvoCard::GetSecurityStatus(uint16_t& out) {
  out = 0;
  ApduResponse response;
  bool transmitted = false;
  const ResponseStatus status = GetData(0xAC, response, transmitted);
  if (status != ResponseStatus::Success) return status;
  if (response.dataLength != 2) return ResponseStatus::DataInvalid;
  // Two bytes read big-endian: 01 80 gives 0x0180.
  out = static_cast<uint16_t>((response.data[0] << 8) | response.data[1]);
  return ResponseStatus::Success;
}

// With a path, selects that DF, asks GET DATA A1 or A3 (by flag) for its list of 2-byte FIDs, then
// selects each child by FID to fill its FileInfo. Without a path it lists the current DF and gives
// only the FIDs.
ResponseStatus ZorvoCard::ListFiles(ByteView path, bool flag, std::vector<FileInfo>& out) {
  out.clear();
  const bool withPath = !path.empty();
  // The caller's path may point into our own memory of the last selection.
  const Bytes dfPath(path.begin(), path.end());
  if (withPath) {
    const ResponseStatus status = SelectFile(dfPath, kSelectByPath, nullptr);
    if (status != ResponseStatus::Success) return status;
  }
  ApduResponse response;
  bool transmitted = false;
  const ResponseStatus status = GetData(flag ? 0xA1 : 0xA3, response, transmitted);
  if (!transmitted) return status;
  // On a non-OK answer the status from CommandStatus is returned with out left empty.
  if (!IsOk(response)) return status;
  const Bytes listing(response.data, response.data + response.dataLength);
  // Walks FID pairs; a trailing odd byte is ignored.
  for (size_t i = 0; i + 1 < listing.size(); i += 2) {
    const uint8_t fid[2] = {listing[i], listing[i + 1]};
    FileInfo info;
    if (withPath) {
      FileInfo selected;
      // A child whose SELECT fails is still listed, with a default FileInfo and only its FID set.
      if (SelectFile(ByteView(fid, 2), kSelectByFid, &selected) == ResponseStatus::Success) {
        info = selected;
      }
    }
    info.fid[0] = fid[0];
    info.fid[1] = fid[1];
    out.push_back(info);
    if (withPath && info.fileType == kFileTypeDf) {
      // Selecting a child DF moved us into it; go back before the next child.
      const ResponseStatus back = SelectFile(dfPath, kSelectByPath, nullptr);
      if (back != ResponseStatus::Success) return back;
    }
  }
  return ResponseStatus::Success;
}

// The two bytes at fid are used as a path and selected by path before listing.
ResponseStatus ZorvoCard::ListFilesOfDf(const uint8_t* fid, bool flag, std::vector<FileInfo>& out) {
  if (fid == nullptr) return ResponseStatus::InvalidParameter;
  return ListFiles(ByteView(fid, 2), flag, out);
}

void ZorvoCard::ForgetSelection() {
  currentPath_.clear();
  // 0xFF attributes fail the freely-readable test, so nothing is cached until a new SELECT
  // succeeds; a size of zero makes a whole-file read return empty.
  std::memset(currentSecurityAttributes_, 0xFF, sizeof currentSecurityAttributes_);
  currentFileSize_ = 0;
}

ResponseStatus ZorvoCard::SelectFile(ByteView bytes, uint8_t mode, FileInfo* out) {
  // Only a FID selection may be empty, and the bytes must fit in one APDU.
  if ((bytes.empty() && mode != kSelectByFid) || bytes.size() > sizeof(Apdu::data)) {
    return ResponseStatus::InvalidParameter;
  }
  // The memo is set only for path selections inside a call and is cleared by every Transmit, so it
  // holds only while no command has followed that SELECT.
  if (mode == kSelectByPath && lastSelectValid_ && SamePath(bytes, lastSelectPath_)) {
    // The card answered this very SELECT to the last command of this call: it stands.
    const FileInfo info = lastSelectInfo_;
    currentPath_ = lastSelectPath_;
    std::memcpy(currentSecurityAttributes_, info.securityAttributes, sizeof info.securityAttributes);
    currentFileSize_ = info.size;
    if (out != nullptr) *out = info;
    return ResponseStatus::Success;
  }
  Apdu apdu = MakeApdu(0xA4, mode, 0x00);
  apdu.Lc = static_cast<uint8_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(apdu.data, bytes.data(), bytes.size());
  // The path is set and the attributes made 0xFF before sending, so a failure part way leaves
  // nothing that looks readable.
  currentPath_.assign(bytes.begin(), bytes.end());
  std::memset(currentSecurityAttributes_, 0xFF, sizeof currentSecurityAttributes_);
  ApduResponse response;
  const bool transmitted = Transmit(apdu, response);
  ResponseStatus status = CommandStatus(transmitted, response);
  FileInfo info;
  if (status == ResponseStatus::Success &&
      !ParseFci(ByteView(response.data, response.dataLength), info)) {
    status = ResponseStatus::DataInvalid;
  }
  if (status != ResponseStatus::Success) {
    // Whatever is selected now, it is not known to be `bytes`.
    ForgetSelection();
    return status;
  }
  std::memcpy(currentSecurityAttributes_, info.securityAttributes, sizeof info.securityAttributes);
  currentFileSize_ = info.size;
  if (out != nullptr) *out = info;
  // FID selections depend on the current DF and are never memoized or confirmed. NoteConfirmed
  // still needs a counter read earlier in the call, which a SELECT does not invalidate.
  if (mode == kSelectByPath && inCalls_) {
    lastSelectValid_ = true;
    lastSelectPath_ = currentPath_;
    lastSelectInfo_ = info;
    NoteConfirmed(currentPath_);
  }
  return ResponseStatus::Success;
}

ResponseStatus ZorvoCard::DeleteFile(const uint8_t* fid) {
  // With a FID the file is first selected by FID; with null the currently selected file is
  // deleted.
  if (fid != nullptr) {
    const ResponseStatus status = SelectFile(ByteView(fid, 2), kSelectByFid, nullptr);
    if (status != ResponseStatus::Success) return status;
  }
  Apdu apdu = MakeApdu(0xE4, 0x00, 0x00);
  ApduResponse response;
  const ResponseStatus status = CommandStatus(Transmit(apdu, response), response);
  if (status == ResponseStatus::Success) ForgetSelection();  // the parent is current now
  return status;
}

// CREATE FILE with the FCP as data; length must fit Apdu::data, and the callers here pass 25 to 43
// bytes.
ResponseStatus ZorvoCard::SendCreate(const uint8_t* fcp, uint8_t length) {
  Apdu apdu = MakeApdu(0xE0, 0x00, 0x00);
  apdu.Lc = length;
  std::memcpy(apdu.data, fcp, length);
  ApduResponse response;
  const ResponseStatus status = CommandStatus(Transmit(apdu, response), response);
  // The new file is current now, under a path we do not know.
  if (status == ResponseStatus::Success) ForgetSelection();
  return status;
}

ResponseStatus ZorvoCard::CreateDirectory(const uint8_t* fid, const uint8_t* securityAttributes,
                                          const char* dfName, uint8_t proprietaryByte) {
  if (fid == nullptr || securityAttributes == nullptr) return ResponseStatus::InvalidParameter;
  // strnlen looks at no more than 17 characters, so any name of 17 or more is rejected by the
  // check below.
  const size_t nameLength = dfName == nullptr ? 0 : strnlen(dfName, 17);
  if (nameLength > 16) return ResponseStatus::InvalidParameter;
  const uint8_t* sa = securityAttributes;
  // The 62 template holds 23 bytes after its two-byte header, hence 0x17. A DF name adds tag 84, a
  // length byte and the name, so a 5-character name gives a length byte of 30 and 32 bytes in all.
  uint8_t fcp[27 + 16] = {
      0x62, static_cast<uint8_t>(nameLength == 0 ? 0x17 : 25 + nameLength),
      0x81, 0x02, 0x00, 0x00,
      0x82, 0x01, 0x38,
      0x83, 0x02, fid[0], fid[1],
      0x86, 0x03, sa[0], sa[1], sa[2],
      0x85, 0x02, 0x00, proprietaryByte,
      0x8A, 0x01, 0x00};
  size_t length = 25;
  if (nameLength != 0) {
    fcp[length++] = 0x84;
    fcp[length++] = static_cast<uint8_t>(nameLength);
    std::memcpy(fcp + length, dfName, nameLength);
    length += nameLength;
  }
  return SendCreate(fcp, static_cast<uint8_t>(length));
}

ResponseStatus ZorvoCard::CreateFile(const uint8_t* fid, uint32_t size,
                                     const uint8_t* securityAttributes, uint8_t proprietaryByte) {
  // The size goes big-endian under tag 80, so 1000 is sent as 03 E8; kMaxCreateFileSize caps it.
  if (fid == nullptr || securityAttributes == nullptr || size > kMaxCreateFileSize) {
    return ResponseStatus::InvalidParameter;
  }
  const uint8_t* sa = securityAttributes;
  const uint8_t fcp[25] = {0x62, 0x17,
                           0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                           0x82, 0x01, 0x01,
                           0x83, 0x02, fid[0], fid[1],
                           0x86, 0x03, sa[0], sa[1], sa[2],
                           0x85, 0x02, 0x00, proprietaryByte,
                           0x8A, 0x01, 0x00};
  return SendCreate(fcp, sizeof fcp);
}

ResponseStatus ZorvoCard::CreateKeyFile(uint8_t fileType, const uint8_t* fid, uint16_t keyBits,
                                        const uint8_t* securityAttributes) {
  // Only the four key file types are accepted; the type becomes the descriptor byte under tag 82.
  const bool knownType = fileType == kFileTypeRsaKey || fileType == kFileTypeSecretKey ||
                         fileType == kFileTypeEcKey || fileType == kFileTypeSecretKey2;
  if (!knownType || fid == nullptr || securityAttributes == nullptr) {
    return ResponseStatus::InvalidParameter;
  }
  const uint8_t* sa = securityAttributes;
  // Key bits go big-endian under tag 81, so 2048 is sent as 08 00; the byte under tag 85 is fixed
  // here instead of taken from the caller.
  const uint8_t fcp[25] = {0x62, 0x17,
                           0x81, 0x02, static_cast<uint8_t>(keyBits >> 8),
                           static_cast<uint8_t>(keyBits),
                           0x82, 0x01, fileType,
                           0x83, 0x02, fid[0], fid[1],
                           0x86, 0x03, sa[0], sa[1], sa[2],
                           0x85, 0x02, 0x00, 0x20,
                           0x8A, 0x01, 0x00};
  return SendCreate(fcp, sizeof fcp);
}

bool ZorvoCard::CachingAllowed(bool noCache) const {
  // All four must hold: the caller did not opt out, no bypass is set, a cache is installed, and it
  // reports itself active for these host callbacks.
  return !noCache && !diskCacheBypass_ && fileCache_ != nullptr && fileCache_->Active(host_);
}

// READ BINARY in kPieceSize chunks. The offset goes in P1 (7 bits) and P2, so 0x0123 is sent as P1
// 01, P2 23. complete is true only when every byte up to length arrived.
ResponseStatus ZorvoCard::ReadPieces(Bytes& out, uint32_t length, bool& complete) {
  complete = false;
  out.assign(length, 0);
  uint32_t offset = 0;
  while (offset < length) {
    const uint32_t piece = std::min(kPieceSize, length - offset);
    Apdu apdu = MakeApdu(0xB0, static_cast<uint8_t>((offset >> 8) & 0x7F),
                         static_cast<uint8_t>(offset & 0xFF));
    apdu.Le = static_cast<uint8_t>(piece);
    apdu.expectResponse = true;
    ApduResponse response;
    if (!Transmit(apdu, response)) {
      out.clear();
      return FailedExchangeStatus();
    }
    // The answer's data is used as given even with a 61xx status.
    if (!IsOk(response)) {
      out.clear();
      return ToResponseStatus(response);
    }
    const uint32_t received = response.dataLength;
    const bool lastPiece = offset + piece == length;
    // Every piece lands at its own offset: more than asked would overrun the output,
    // less in the middle would leave a hole the next piece cannot fill.
    if (received == 0 || received > piece || (received < piece && !lastPiece)) {
      Log("ZorvoCard::ReadFile - READ BINARY at %u answered %u bytes for %u", offset, received,
          piece);
      out.clear();
      return ResponseStatus::DataInvalid;
    }
    std::memcpy(out.data() + offset, response.data, received);
    // A short last piece truncates out and returns with complete false, so ReadCurrent does not
    // cache the shorter content.
    if (received < piece) {
      out.resize(offset + received);  // the file ended before `length`
      return ResponseStatus::Success;
    }
    offset += piece;
  }
  complete = true;
  return ResponseStatus::Success;
}

ResponseStatus ZorvoCard::ReadCurrent(Bytes& out, uint32_t length, bool noCache, bool cacheChecked,
                                      const AppletInfo* applet, ByteView cachePath) {
  // A length of 0 or kWholeFile reads currentFileSize_ bytes, and a length equal to the size also
  // counts as whole. Only whole reads with a path are cached.
  const bool wholeAsked = length == 0 || length == kWholeFile;
  const bool whole = wholeAsked || length == currentFileSize_;
  const uint32_t toRead = wholeAsked ? currentFileSize_ : length;
  if (toRead > kFileAddressLimit) return ResponseStatus::InvalidParameter;
  if (toRead == 0) {
    out.clear();
    return ResponseStatus::Success;
  }
  // The path is copied: selecting and reading may change what it points into.
  const Bytes path(cachePath.begin(), cachePath.end());
  AppletInfo current;
  bool haveApplet = false;
  const bool cacheable = whole && !path.empty() && CachingAllowed(noCache);
  if (cacheable) {
    // When the caller has already looked in the cache, its applet info is reused; with none given,
    // this read neither looks up nor stores.
    if (cacheChecked) {
      if (applet != nullptr) {
        current = *applet;
        haveApplet = true;
      }
    } else if (CurrentAppletInfo(current) == ResponseStatus::Success) {
      haveApplet = true;
      Bytes cached;
      if (fileCache_->Lookup(path, current, host_, cached)) {
        out = std::move(cached);
        return ResponseStatus::Success;
      }
    }
  }
  bool complete = false;
  const ResponseStatus status = ReadPieces(out, toRead, complete);
  if (status != ResponseStatus::Success) return status;
  const bool freelyReadable = (currentSecurityAttributes_[0] & 0xF0) == 0;
  // The counter was read before the READ BINARY commands, which leave it standing, so the content
  // is stored under it.
  if (cacheable && haveApplet && complete && freelyReadable) {
    fileCache_->Store(path, current, host_, out);
  }
  return ResponseStatus::Success;
}

ResponseStatus ZorvoCard::ReadFile(Bytes& out, uint32_t length, bool noCache) {
  Log("ZorvoCard::ReadFile offset: %d, length: %d", 0, static_cast<int>(length));
  // CurrentPath() is the path of the last SELECT, or empty after ForgetSelection, in which case
  // nothing is cached.
  return ReadCurrent(out, length, noCache, false, nullptr, CurrentPath());
}

ResponseStatus ZorvoCard::SelectAndReadFile(Bytes& out, uint32_t length, ByteView path,
                                            uint8_t mode, bool noCache) {
  Log("ZorvoCard::ReadFile offset: %d, length: %d", 0, static_cast<int>(length));
  // With no path the current file is read, but the kWholeFile marker is refused here; length 0
  // still reads the whole current file.
  if (path.empty()) {
    if (length == kWholeFile) return ResponseStatus::InvalidParameter;
    return ReadCurrent(out, length, noCache, false, nullptr, CurrentPath());
  }
  const Bytes requested(path.begin(), path.end());
  // A whole-file read is looked up under the requested path before selecting, which
  // saves the SELECT as well; other lengths are compared with the size after it.
  const bool wholeAsked = length == 0 || length == kWholeFile;
  bool cacheChecked = false;
  AppletInfo applet;
  bool haveApplet = false;
  if (wholeAsked && CachingAllowed(noCache)) {
    cacheChecked = true;
    if (CurrentAppletInfo(applet) == ResponseStatus::Success) {
      haveApplet = true;
      Bytes cached;
      if (fileCache_->Lookup(requested, applet, host_, cached)) {
        // Held under the current counter: the file is there without asking the card.
        if (mode == kSelectByPath) NoteConfirmed(requested);
        out = std::move(cached);
        return ResponseStatus::Success;
      }
    }
  }
  const ResponseStatus status = SelectFile(requested, mode, nullptr);
  if (status != ResponseStatus::Success) return status;
  // If the counter read failed, cacheChecked stays true with no applet, so ReadCurrent skips both
  // the lookup and the store.
  return ReadCurrent(out, length, noCache, cacheChecked, haveApplet ? &applet : nullptr,
                     requested);
}

ResponseStatus ZorvoCard::UpdateFile(uint32_t offset, ByteView data, bool noCache) {
  Log("+ ZorvoCard::UpdateFile(): Length %d", static_cast<int>(data.size()));
  if (data.empty()) return ResponseStatus::Success;  // nothing to write, nothing sent
  if (offset > kFileAddressLimit || data.size() > kFileAddressLimit - offset) {
    return ResponseStatus::InvalidParameter;  // 15-bit offsets would wrap to the file start
  }
  // From the end toward the start, so that a growing file grows once.
  size_t remaining = data.size();
  while (remaining > 0) {
    const size_t piece = std::min<size_t>(kPieceSize, remaining);
    const size_t start = remaining - piece;
    const uint32_t position = offset + static_cast<uint32_t>(start);
    // UPDATE BINARY with the same 15-bit offset split as READ BINARY.
    Apdu apdu = MakeApdu(0xD6, static_cast<uint8_t>((position >> 8) & 0x7F),
                         static_cast<uint8_t>(position & 0xFF));
    apdu.Lc = static_cast<uint8_t>(piece);
    std::memcpy(apdu.data, data.data() + start, piece);
    ApduResponse response;
    const bool transmitted = Transmit(apdu, response);
    // The buffer is wiped after each send, since file content may be secret.
    SecureWipe(apdu.data, sizeof apdu.data);
    if (!transmitted) return FailedExchangeStatus();
    if (!IsOk(response)) return ToResponseStatus(response);
    remaining = start;
  }
  AppletInfo applet;
  // The writes cleared the call's counter, so GET DATA A0 is always sent first. The cache then
  // takes the data only when the write started at 0 and covered at least the size from the last
  // SELECT of a freely readable file.
  if (GetAppletInfo(applet) == ResponseStatus::Success && offset == 0 &&
      data.size() >= currentFileSize_ && !currentPath_.empty() &&
      (currentSecurityAttributes_[0] & 0xF0) == 0 && CachingAllowed(noCache)) {
    const Bytes path = currentPath_;
    fileCache_->Store(path, applet, host_, data);
  }
  Log("- ZorvoCard::UpdateFile() OK");
  return ResponseStatus::Success;
}

PinResult ZorvoCard::SendPinCommand(Apdu& apdu, uint32_t* tries) {
  ApduResponse response;
  const bool transmitted = Transmit(apdu, response);
  SecureWipe(apdu.data, sizeof apdu.data);
  // A failed exchange is split into card removal and other transmit failures using the last error
  // code.
  if (!transmitted) {
    return LastError() == SCARD_W_REMOVED_CARD ? PinResult::CardRemoved
                                               : PinResult::TransmitFailed;
  }
  const uint16_t sw = static_cast<uint16_t>((response.SW1 << 8) | response.SW2);
  if (sw == 0x9000) return PinResult::Success;
  if (sw == 0x6985) return PinResult::ConditionsNotSatisfied;
  if (sw == 0x6983) return PinResult::Blocked;
  // 63Cx is a wrong PIN with x tries left: 63 C2 sets tries to 2 when tries is given.
  if (response.SW1 == 0x63 && (response.SW2 & 0xF0) == 0xC0) {
    if (tries != nullptr) *tries = response.SW2 & 0x0Fu;
    return PinResult::WrongPin;
  }
  return PinResult::UnknownStatus;
}

PinResult ZorvoCard::VerifyPin(uint8_t reference, ByteView pin, uint32_t* tries) {
  const size_t length = pin.size();
  // 4 to 8 bytes are a PIN (padded to 8); multiples of 16 a challenge response.
  const bool pinLength = length >= 4 && length <= 8;
  const bool responseLength = length > 8 && length % 16 == 0 && length <= kPieceSize;
  // An empty value sends VERIFY with no data; a 63Cx answer still reports the tries.
  if (length != 0 && !pinLength && !responseLength) return PinResult::InvalidParameter;
  Apdu apdu = MakeApdu(0x20, 0x00, reference);
  if (length != 0) AppendPin(apdu, pin, pinLength ? 8 : 0);
  return SendPinCommand(apdu, tries);
}

PinResult ZorvoCard::ChangePin(uint8_t reference, ByteView oldValue, ByteView newValue,
                               uint32_t* tries) {
  const size_t oldLength = oldValue.size();
  const size_t newLength = newValue.size();
  // The old value may be empty or 4 to 16 bytes, and the new one 4 to 24. Each is padded to at
  // least 8, so 6 and 6 send 16 bytes and 16 and 24 send 40.
  if ((oldLength != 0 && (oldLength < 4 || oldLength > 16)) || newLength < 4 || newLength > 24) {
    return PinResult::InvalidParameter;
  }
  Apdu apdu = MakeApdu(0x24, 0x00, reference);
  if (oldLength != 0) AppendPin(apdu, oldValue, 8);
  AppendPin(apdu, newValue, 8);
  return SendPinCommand(apdu, tries);
}

PinResult ZorvoCard::UnblockPin(uint8_t reference, ByteView puk, ByteView newValue,
                                uint32_t* tries) {
  const size_t pukLength = puk.size();
  const size_t newLength = newValue.size();
  // The PUK may be empty or 4 to 8 bytes; the new value must be 4 to 8 bytes or exactly 24.
  if ((pukLength != 0 && (pukLength < 4 || pukLength > 8)) ||
      !((newLength >= 4 && newLength <= 8) || newLength == 24)) {
    return PinResult::InvalidParameter;
  }
  Apdu apdu = MakeApdu(0x2C, 0x00, reference);
  if (pukLength != 0) AppendPin(apdu, puk, 8);
  AppendPin(apdu, newValue, 8);
  return SendPinCommand(apdu, tries);
}

ResponseStatus ZorvoCard::ResetSecurityStatus(uint8_t reference) {
  // INS 2E with the reference in P2 and no data.
  Apdu apdu = MakeApdu(0x2E, 0x00, reference);
  apdu.expectResponse = true;
  ApduResponse response;
  return CommandStatus(Transmit(apdu, response), response);
}

ResponseStatus ZorvoCard::GetChallenge(uint8_t reference, uint32_t length, Bytes& out) {
  if (reference == 0 || length == 0 || length > kMaxResponseData) {
    return ResponseStatus::InvalidParameter;
  }
  Apdu apdu = MakeApdu(0x84, 0x02, reference);
  // length is at most kMaxResponseData, and its low byte goes in Le.
  apdu.Le = static_cast<uint8_t>(length & 0xFF);  // 256 goes as 00
  apdu.expectResponse = true;
  ApduResponse response;
  const ResponseStatus status = CommandStatus(Transmit(apdu, response), response);
  if (status != ResponseStatus::Success) return status;
  // A challenge shorter than asked would weaken the response computed over it.
  if (response.dataLength != length) return ResponseStatus::DataInvalid;
  out.assign(response.data, response.data + response.dataLength);
  return ResponseStatus::Success;
}

// GET CHALLENGE with P1 01. Fails without an exchange when there is no card handle. It needs
// exactly 9000 and room for the answer plus a trailing zero byte.
bool ZorvoCard::GetChallengeP1(uint8_t p2, uint8_t* buffer, uint32_t bufferSize) {
  if (CardHandle() == 0) return false;
  Apdu apdu = MakeApdu(0x84, 0x01, p2);
  apdu.expectResponse = true;
  ApduResponse response;
  if (!Transmit(apdu, response) || !Is9000(response)) return false;
  if (buffer == nullptr || bufferSize < response.dataLength + 1) return false;
  std::memcpy(buffer, response.data, response.dataLength);
  buffer[response.dataLength] = 0;
  return true;
}

// Sends data in kPieceSize pieces with CLA 10 on all but the last, which gets CLA 00. Empty data
// still sends one command with Lc 0. Sending stops at the first non-OK status, and the answer is
// then gathered through GET RESPONSE.
ResponseStatus ZorvoCard::ChainedTransmit(Apdu& apdu, ByteView data, Bytes& out) {
  out.clear();
  ApduResponse response;
  size_t sent = 0;
  do {
    const size_t piece = std::min<size_t>(kPieceSize, data.size() - sent);
    const bool last = sent + piece == data.size();
    apdu.CLA = last ? 0x00 : 0x10;
    apdu.Lc = static_cast<uint8_t>(piece);
    if (piece != 0) std::memcpy(apdu.data, data.data() + sent, piece);
    const bool transmitted = Transmit(apdu, response);
    SecureWipe(apdu.data, sizeof apdu.data);
    if (!transmitted) return FailedExchangeStatus();
    sent += piece;
    if (!IsOk(response)) {
      Log("- ZorvoCard::ChainedTransmit() failed: %s",
          DescribeStatus(response.SW1, response.SW2).c_str());
      break;
    }
  } while (sent < data.size());

  // Each 61xx appends its data and asks GET RESPONSE for SW2 more bytes. The loop ends on 9000
  // (after appending any data), on a non-OK status, or after 256 GET RESPONSEs.
  for (int rounds = 0; IsOk(response); ++rounds) {
    const bool moreData = response.SW1 == 0x61;
    if (response.dataLength == 0 && !moreData) break;
    out.insert(out.end(), response.data, response.data + response.dataLength);
    if (!moreData) break;
    if (rounds == kMaxGetResponseRounds) {
      Log("- ZorvoCard::ChainedTransmit() failed: no end of the answer");
      return ResponseStatus::DataInvalid;
    }
    // The caller's apdu is overwritten with a bare GET RESPONSE: CLA, P1 and P2 are zero.
    apdu = Apdu{};
    apdu.INS = 0xC0;
    apdu.Le = response.SW2;
    apdu.expectResponse = true;
    if (!Transmit(apdu, response)) return FailedExchangeStatus();
    if (!IsOk(response)) {
      Log("- ZorvoCard::ChainedTransmit() GET RESPONSE failed: %s",
          DescribeStatus(response.SW1, response.SW2).c_str());
    }
  }
  // The loop leaves only on 9000 or a non-OK status, so the status comes from the last answer
  // received.
  const ResponseStatus status = ToResponseStatus(response);
  if (status != ResponseStatus::Success) {
    Log("- ZorvoCard::ChainedTransmit() failed, ResponseStatus = %d", static_cast<int>(status));
  }
  return status;
}

bool ZorvoCard::IsVersionAtLeast35() {
  AppletInfo info;
  if (CurrentAppletInfo(info) != ResponseStatus::Success) return false;
  // 3.4 gives false, while 3.5 and 4.0 give true; a failed counter read gives false.
  return info.versionMajor > 3 || (info.versionMajor == 3 && info.versionMinor >= 5);
}

bool ZorvoCard::SupportsEcKeyLength(uint32_t bits) {
  // Only 256, 384 and 521 bits are considered, and nothing below 3.5. On 3.x, 256 needs 3.6 or
  // later and the others need exactly 3.7 build 2. Above major 3, 256 is always accepted and the
  // others need bit 0x08 in w1 and w5 at least the bit count: w5 of 384 allows 384 but not 521.
  if (bits != 256 && bits != 384 && bits != 521) return false;
  AppletInfo info;
  if (CurrentAppletInfo(info) != ResponseStatus::Success) return false;
  const uint8_t major = info.versionMajor;
  const uint8_t minor = info.versionMinor;
  if (major < 3 || (major == 3 && minor < 5)) return false;
  const bool p256 = bits == 256 && (major > 3 || minor >= 6);
  if (major == 3) {
    if (bits == 256) return p256;
    return minor == 7 && info.versionBuild == 2;
  }
  CardCapabilities caps;
  if (GetCapabilities(caps) != ResponseStatus::Success || (caps.w1 & 0x08) == 0) return p256;
  return p256 || caps.w5 >= bits;
}

// Replaces the cache; a null one turns caching off through CachingAllowed.
void ZorvoCard::SetFileCache(std::unique_ptr<CardFileCache> cache) { fileCache_ = std::move(cache); }

}  // namespace zorvo
