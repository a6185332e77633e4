// CardAcquireContext, the library's one export, and CardDeleteContext.
#include <cstring>
#include <ctime>
#include <new>

#include "card/zorvo_card.h"
#include "minidriver/acquire.h"
#include "minidriver/call_frame.h"
#include "minidriver/card_services.h"
#include "minidriver/context.h"
#include "minidriver/entry_points.h"
#include "minidriver/log_format.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "runtime/config.h"
#include "runtime/host_memory.h"
#include "runtime/log.h"

namespace zorvo {

// Accepts the ATR when a marker sits at a fixed offset for its length, compared without the
// marker's terminating zero. For a 14-byte ATR, offset 9 covers bytes 9-13 (the last five) and
// offset 8 covers bytes 8-12. A 10-byte ATR is checked at bytes 4-8 only. Other lengths below 14
// pass only when they are 11 or 16.
bool IsZorvoAtr(const BYTE* atr, DWORD length) {
  if (atr == nullptr) return false;
  auto at = [&](DWORD offset, const char* marker, size_t markerLength) {
    // The bound test runs before memcmp, so the comparison never reads past `length`.
    return offset + markerLength <= length && std::memcmp(atr + offset, marker, markerLength) == 0;
  };
  if (length >= 14 && (at(9, "Zorvo", 5) || at(8, "Zorvo", 5))) return true;
  if (length == 10 && at(4, "Zorvo", 5)) return true;
  // For 11 bytes the six-byte marker is bytes 4-9 and byte 10 is the last; for 16 bytes it is
  // bytes 9-14 and byte 15 is the last.
  if (length == 11 || length == 16) {
    // The six bytes before the last ATR byte.
    if (at(length - 7, "Pelkor", 6) || at(length - 7, "Vindar", 6)) return true;
  }
  return false;
}

// Each block is gated on `version`, so fields beyond a smaller record's version are never written.
// A version-4 record gets only the base set. Version 5 adds three null DH slots. The Ex, property
// and key entry points come only with versions 6 and 7. The caller passes the already lowered
// version.
void WriteEntryPoints(CARD_DATA* cardData, DWORD version) {
  cardData->pfnCardDeleteContext = CardDeleteContext;
  cardData->pfnCardQueryCapabilities = CardQueryCapabilities;
  cardData->pfnCardDeleteContainer = CardDeleteContainer;
  cardData->pfnCardCreateContainer = CardCreateContainer;
  cardData->pfnCardGetContainerInfo = CardGetContainerInfo;
  cardData->pfnCardAuthenticatePin = CardAuthenticatePin;
  cardData->pfnCardGetChallenge = CardGetChallenge;
  cardData->pfnCardAuthenticateChallenge = CardAuthenticateChallenge;
  cardData->pfnCardUnblockPin = CardUnblockPin;
  cardData->pfnCardChangeAuthenticator = CardChangeAuthenticator;
  cardData->pfnCardDeauthenticate = CardDeauthenticate;
  cardData->pfnCardCreateDirectory = CardCreateDirectory;
  cardData->pfnCardDeleteDirectory = CardDeleteDirectory;
  cardData->pvUnused3 = nullptr;
  cardData->pvUnused4 = nullptr;
  cardData->pfnCardCreateFile = CardCreateFile;
  cardData->pfnCardReadFile = CardReadFile;
  cardData->pfnCardWriteFile = CardWriteFile;
  cardData->pfnCardDeleteFile = CardDeleteFile;
  cardData->pfnCardEnumFiles = CardEnumFiles;
  cardData->pfnCardGetFileInfo = CardGetFileInfo;
  cardData->pfnCardQueryFreeSpace = CardQueryFreeSpace;
  cardData->pfnCardQueryKeySizes = CardQueryKeySizes;
  cardData->pfnCardSignData = CardSignData;
  cardData->pfnCardRSADecrypt = CardRSADecrypt;
  if (version >= CARD_DATA_VERSION_FIVE) {
    // Set only for cards with 256-bit EC keys, once the card is known.
    cardData->pfnCardConstructDHAgreement = nullptr;
    cardData->pfnCardDeriveKey = nullptr;
    cardData->pfnCardDestroyDHAgreement = nullptr;
  }
  if (version >= CARD_DATA_VERSION_SIX) {
    cardData->pfnCardGetChallengeEx = CardGetChallengeEx;
    cardData->pfnCardAuthenticateEx = CardAuthenticateEx;
    cardData->pfnCardChangeAuthenticatorEx = CardChangeAuthenticatorEx;
    cardData->pfnCardDeauthenticateEx = CardDeauthenticateEx;
    cardData->pfnCardGetContainerProperty = CardGetContainerProperty;
    cardData->pfnCardSetContainerProperty = CardSetContainerProperty;
    cardData->pfnCardGetProperty = CardGetProperty;
    cardData->pfnCardSetProperty = CardSetProperty;
  }
  if (version >= CARD_DATA_VERSION_SEVEN) {
    cardData->pfnMDImportSessionKey = MDImportSessionKey;
    cardData->pfnMDEncryptData = MDEncryptData;
    cardData->pfnCardImportSessionKey = CardImportSessionKey;
    cardData->pfnCardGetSharedKeyHandle = CardGetSharedKeyHandle;
    cardData->pfnCardGetAlgorithmProperty = CardGetAlgorithmProperty;
    cardData->pfnCardGetKeyProperty = CardGetKeyProperty;
    cardData->pfnCardSetKeyProperty = CardSetKeyProperty;
    cardData->pfnCardDestroyKey = CardDestroyKey;
    cardData->pfnCardProcessEncryptedData = CardProcessEncryptedData;
    cardData->pfnCardCreateContainerEx = CardCreateContainerEx;
  }
}

// AcquireContext calls this after WriteEntryPoints has nulled these slots, and only under the same
// version-five gate that WriteEntryPoints uses for them.
void SetDhEntryPoints(CARD_DATA* cardData) {
  cardData->pfnCardConstructDHAgreement = CardConstructDHAgreement;
  cardData->pfnCardDeriveKey = CardDeriveKey;
  cardData->pfnCardDestroyDHAgreement = CardDestroyDHAgreement;
}

namespace {

// Function pointers do not convert implicitly to const void*, so the allocator and cache callbacks
// go through the PresentFn template while Present takes object pointers.
const char* Present(const void* pointer) { return pointer != nullptr ? "OK" : "NULL"; }
template <typename F>
const char* PresentFn(F function) {
  return function != nullptr ? "OK" : "NULL";
}

// The 0-32767 generator the cache counters of CacheMode 3 come from. Kept to this
// library so that the host's own rand() sequence is left alone.
class CounterGenerator {
 public:
  explicit CounterGenerator(uint32_t seed) : state_(seed) {}
  // A 32-bit linear congruential step that wraps modulo 2^32 and returns bits 16-30 of the new
  // state. With seed 0 the state becomes 2531011 and Next returns 2531011 >> 16 = 38.
  uint16_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<uint16_t>((state_ >> 16) & 0x7FFFu);
  }

 private:
  uint32_t state_;
};

// Clears the whole context before any field is set, so everything not assigned below starts as
// zero bytes. The freshness counters start at 1 unless CacheMode 3 is configured.
void InitializeContext(ZorvoContext* context) {
  std::memset(static_cast<void*>(context), 0, sizeof(ZorvoContext));
  const Config& config = GetConfig();
  context->cacheFreshness.bVersion = CARD_CACHE_FILE_CURRENT_VERSION;
  context->cacheFreshness.bPinsFreshness = 0;
  context->cacheFreshness.wContainersFreshness = 1;
  context->cacheFreshness.wFilesFreshness = 1;
  // In CacheMode 3 the counters depend on the acquisition time in seconds. Because `% 32767` maps
  // 32767 to 0, a counter can start at 0, and ContainerMapCurrent treats a zero counter as not
  // current.
  if (config.cacheMode == 3) {
    CounterGenerator generator(static_cast<uint32_t>(std::time(nullptr)));
    context->cacheFreshness.wContainersFreshness = static_cast<WORD>(generator.Next() % 32767);
    context->cacheFreshness.wFilesFreshness = static_cast<WORD>(generator.Next() % 32767);
  }
  context->externalPins = config.forceExternalPins ? 1 : 0;
  // A failed nonce read is only logged; acquisition goes on with the nonce bytes as the memset
  // left them.
  if (!platform::RandomBytes(context->contextNonce, sizeof(context->contextNonce))) {
    Log("CardAcquireContext - random context nonce not available");
  }
  // This is only the configured default; ReadChallengeLength may replace it later with the length
  // stored on the card.
  context->challengeLength = config.pinChallengeLength;
}

// Undoes a context whose acquisition failed after it was stored.
void DiscardNewContext(CARD_DATA* cardData, ZorvoContext* context) {
  // The context leaves the cleanup list before its objects are released and its memory is freed,
  // and pvVendorSpecific is cleared before pfnCspFree, so neither the list nor the record is left
  // pointing at freed memory.
  RemoveFromContextList(context);
  ReleaseContextObjects(context, true);
  cardData->pvVendorSpecific = nullptr;
  cardData->pfnCspFree(context);
}

// Checks follow the numbered steps and return on the first failure. Nothing is allocated before
// step 14, so a failure up to that point changes the record at most by lowering dwVersion.
// `created` is set as soon as the context is stored, so AcquireContextGuarded can undo any later
// failure.
DWORD AcquireContext(CARD_DATA* cardData, DWORD flags, ZorvoContext*& created) {
  // Steps 2-4: allocator, entry line, ATR dump.
  if (LogLevelHas(kLogAllocations)) {
    Log("pfnCspAlloc: %zx, pfnCspFree: %zx,", AddressOf(cardData->pfnCspAlloc),
        AddressOf(cardData->pfnCspFree));
  }
  // A record without an allocator is refused at step 7; publishing its nulls would
  // take the fallback allocator from every other thread first.
  if (cardData->pfnCspAlloc != nullptr && cardData->pfnCspFree != nullptr) {
    PublishHostAllocator(cardData->pfnCspAlloc, cardData->pfnCspFree);
  }
  if (LogEnabled()) {
    Log("+ CardAcquireContext() Minidriver version :%s, CardData version %u, ATR len = %u, "
        "Card name = %s",
        kMinidriverVersion, static_cast<unsigned>(cardData->dwVersion),
        static_cast<unsigned>(cardData->cbAtr), WideForLog(cardData->pwszCardName).c_str());
    char path[platform::kExecutablePathSize];
    platform::ExecutablePath(path);
    Log("Calling process: %s", path);
    // The dump is bounded by kMaxAtrLength because the real length check only runs at step 9.
    if (cardData->cbAtr <= kMaxAtrLength) LogHexDump("- ATR: ", cardData->pbAtr, cardData->cbAtr);
  }

  // Step 5: interface version.
  if (cardData->dwVersion < kMinCardDataVersion) return ERROR_REVISION_MISMATCH;
  // Read-only mode needs version six or later, so a version-4 or version-5 host is refused with
  // the same code as one below version four.
  if (GetConfig().readOnly && cardData->dwVersion < kMinReadOnlyCardDataVersion) {
    return ERROR_REVISION_MISMATCH;
  }
  // A host offering a version newer than this library knows has dwVersion lowered in place, which
  // tells the host which version was filled in; every later version gate uses the lowered value.
  if (cardData->dwVersion > kMaxCardDataVersion) cardData->dwVersion = kMaxCardDataVersion;
  const DWORD version = cardData->dwVersion;
  Log("Selected card data version: %u, ", static_cast<unsigned>(version));

  // Steps 6-13: flags, callbacks, ATR, card name, handle.
  if (flags != 0) return SCARD_E_INVALID_PARAMETER;
  // pfnCspReAlloc is required here as well, although BeginCall later checks only alloc and free.
  if (cardData->pfnCspAlloc == nullptr || cardData->pfnCspFree == nullptr ||
      cardData->pfnCspReAlloc == nullptr) {
    Log("One or more of the memory allocator functions was NULL");
    return SCARD_E_INVALID_PARAMETER;
  }
  if (cardData->pbAtr == nullptr || cardData->cbAtr == 0) {
    Log("- CardAcquireContext(pCardData->pbAtr == NULL) = SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  // IsZorvoAtr relies on this range having been checked; an ATR of 1 or 33 bytes stops here with
  // SCARD_E_INVALID_PARAMETER.
  if (cardData->cbAtr > kMaxAtrLength || cardData->cbAtr < kMinAtrLength) {
    Log("- CardAcquireContext(pCardData->cbAtr: invalid length) = SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  if (!IsZorvoAtr(cardData->pbAtr, cardData->cbAtr)) {
    Log("- CardAcquireContext(pCard) = SCARD_E_UNKNOWN_CARD");
    return SCARD_E_UNKNOWN_CARD;
  }
  // The checks stop at the first failure, so a record with both an unknown ATR and a null card
  // name reports SCARD_E_UNKNOWN_CARD.
  if (cardData->pwszCardName == nullptr) {
    Log("- CardAcquireContext(pCardData->pwszCardName == NULL) = SCARD_E_INVALID_PARAMETER");
    return SCARD_E_INVALID_PARAMETER;
  }
  if (cardData->hScard == 0) {
    Log("hScard = 0 ,SCARD_E_INVALID_HANDLE");
    return SCARD_E_INVALID_HANDLE;
  }
  Log(" pCardData->pfnCspAlloc == %s, pCardData->pfnCspReAlloc == %s,  pCardData->pfnCspFree == "
      "%s, pCardData->pfnCspCacheAddFile == %s, pCardData->pfnCspCacheLookupFile == %s",
      PresentFn(cardData->pfnCspAlloc), PresentFn(cardData->pfnCspReAlloc),
      PresentFn(cardData->pfnCspFree), PresentFn(cardData->pfnCspCacheAddFile),
      PresentFn(cardData->pfnCspCacheLookupFile));
  Log("- pCardData->pvVendorSpecific == %s) ", Present(cardData->pvVendorSpecific));

  // Steps 14-18: a new context every time; one already in pvVendorSpecific is the
  // host's business.
  auto* context = static_cast<ZorvoContext*>(cardData->pfnCspAlloc(sizeof(ZorvoContext)));
  // The context comes from the host's allocator, so CardDeleteContext and DiscardNewContext both
  // release it with pfnCspFree.
  if (context == nullptr) {
    Log("- CardAcquireContext() context allocation failed, SCARD_E_NO_MEMORY");
    return SCARD_E_NO_MEMORY;
  }
  InitializeContext(context);
  // The context is stored and reported through `created` before anything else can fail, so every
  // return below this point is undone by AcquireContextGuarded.
  cardData->pvVendorSpecific = context;
  created = context;
  WriteEntryPoints(cardData, version);
  // A full list only loses cleanup tracking; the acquisition goes on and the host still receives
  // the context.
  if (!AddToContextList(context, cardData)) {
    Log("MAX_CONTEXTS exceeded, cannot store context pointer for cleanup");
  }

  // Steps 19-22: the card.
  ZorvoCard* card = GetCard(cardData);
  // GetCard returns null when the card object cannot be allocated or the record has no context.
  if (card == nullptr) {
    Log("- CardAcquireContext() no card object, SCARD_E_UNEXPECTED");
    return SCARD_E_UNEXPECTED;
  }
  // The DH slots depend on the card's EC support, so they can only be filled once the card object
  // exists.
  if (version >= CARD_DATA_VERSION_FIVE && CardSupportsEcKeyLength(card, 256)) {
    SetDhEntryPoints(cardData);
  }
  AppletInfo applet;
  const ResponseStatus status = ReadAppletInfo(card, applet);
  // A failed applet read fails the whole acquisition, and the context stored above is discarded by
  // the caller.
  if (status != ResponseStatus::Success) {
    Log("- CardAcquireContext - GetAppletInfo failed with response status %u, resp. "
        "SCARD_E_UNEXCPECTED",
        static_cast<unsigned>(status));
    return SCARD_E_UNEXPECTED;
  }
  context->appletVersion = AppletVersion{applet.versionMajor, applet.versionMinor,
                                         applet.versionBuild};
  // Applets older than 3.5 get no CardDeauthenticate: 3.4 and 2.9 lose it, while 3.5 and 4.0 keep
  // the pointer written by WriteEntryPoints.
  if (applet.versionMajor < 3 || (applet.versionMajor == 3 && applet.versionMinor < 5)) {
    cardData->pfnCardDeauthenticate = nullptr;
  }

  // Step 23: a card whose PKCS#15 structure cannot be read is still acquired.
  {
    // The connection lives only for this block, so its destructor restores the structure's
    // previous card and ends its use before success is returned. The result of GetPKCS15 is not
    // checked.
    PKCS15CardConnection connection;
    GetPKCS15(context, card, connection, load::kAtAcquire);
  }
  Log("- CardAcquireContext() RESULT = SCARD_S_SUCCESS");
  return SCARD_S_SUCCESS;
}

}  // namespace

// Failures before step 14 leave `created` null and need no undo; any later failure, whether
// returned or thrown, discards the context. std::bad_alloc maps to SCARD_E_NO_MEMORY and any other
// exception to SCARD_E_UNEXPECTED, so no exception leaves the export.
DWORD AcquireContextGuarded(CARD_DATA* cardData, DWORD flags) noexcept {
  ZorvoContext* created = nullptr;
  DWORD result = SCARD_E_UNEXPECTED;
  try {
    result = AcquireContext(cardData, flags, created);
  } catch (const std::bad_alloc&) {
    Log("- CardAcquireContext() out of memory, SCARD_E_NO_MEMORY");
    result = SCARD_E_NO_MEMORY;
  } catch (...) {
    Log("- CardAcquireContext() stopped by an exception, SCARD_E_UNEXPECTED");
    result = SCARD_E_UNEXPECTED;
  }
  // A failed acquisition leaves nothing behind: no context in the record or the list.
  if (result != SCARD_S_SUCCESS && created != nullptr) {
    try {
      DiscardNewContext(cardData, created);
    } catch (...) {
      // If the undo itself throws, the record at least no longer points at the context.
      cardData->pvVendorSpecific = nullptr;
    }
  }
  return result;
}

// The host allocator is published before any other step. A record whose pvVendorSpecific is null
// returns success at once, so a second call after a successful delete also returns success.
DWORD WINAPI CardDeleteContext(PCARD_DATA pCardData) {
  if (pCardData == nullptr) return SCARD_E_INVALID_PARAMETER;
  try {
    // Destructors below free through operator delete: make it use this host's free.
    if (pCardData->pfnCspAlloc != nullptr && pCardData->pfnCspFree != nullptr) {
      PublishHostAllocator(pCardData->pfnCspAlloc, pCardData->pfnCspFree);
    }
    auto* context = static_cast<ZorvoContext*>(pCardData->pvVendorSpecific);
    if (context == nullptr) return SCARD_S_SUCCESS;
    // Without a free callback the context stays both in the record and in the cleanup list, and
    // the call fails.
    if (pCardData->pfnCspFree == nullptr) return SCARD_E_INVALID_PARAMETER;
    RemoveFromContextList(context);
    // After process detach began, the final memory cleanup owns what is left.
    if (RuntimeAttached()) ReleaseContextObjects(context, true);
    // The context memory itself is freed whether or not its objects were released above.
    pCardData->pfnCspFree(context);
    pCardData->pvVendorSpecific = nullptr;
    return SCARD_S_SUCCESS;
  } catch (...) {
    return SCARD_E_UNEXPECTED;
  }
}

}  // namespace zorvo

// The null check stays here because AcquireContextGuarded dereferences the record without checking
// it.
extern "C" ZORVO_EXPORT DWORD WINAPI CardAcquireContext(PCARD_DATA pCardData, DWORD dwFlags) {
  if (pCardData == nullptr) return SCARD_E_INVALID_PARAMETER;
  return zorvo::AcquireContextGuarded(pCardData, dwFlags);
}
