#pragma once
// The per-card context that lives in CARD_DATA.pvVendorSpecific, and the process-wide
// list of live contexts that process detach walks when auto-cleanup is on.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include "runtime/bytes.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

class ZorvoCard;
class PKCS15;

inline constexpr size_t kMaxContainers = 10;
inline constexpr size_t kContainerMapBytes = kMaxContainers * sizeof(CONTAINER_MAP_RECORD);
inline constexpr size_t kMaxAgreements = 256;
inline constexpr size_t kPinContextStringBytes = 512;
inline constexpr size_t kMaxContexts = 1024;

// One ECDH agreement handed to the host (CardConstructDHAgreement); owned by its slot
// of ZorvoContext::dhAgreements and made with the library's operator new.
struct SecretAgreement {
  Bytes publicKey;  // the host's ECC public blob, as given
  uint8_t containerIndex = 0;
  uint8_t agreementIndex = 0;
};

struct AppletVersion {
  uint8_t major;
  uint8_t minor;
  uint8_t build;
};

// One block from the host's pfnCspAlloc, zeroed, freed with pfnCspFree: it must stay
// trivial (no constructors, no members that own memory by themselves).
struct ZorvoContext {
  PKCS15* p15;                              // loaded lazily by GetPKCS15; owned
  CARD_CACHE_FILE_FORMAT cacheFreshness;    // image of "cardcf"
  uint8_t containerMap[kContainerMapBytes]; // image of "cmapfile"
  ZorvoCard* card;                          // owned; made by GetCard
  uint32_t containerMapSize;                // valid bytes in containerMap
  SecretAgreement* dhAgreements[kMaxAgreements];
  uint8_t cardCacheFileRead;                // cacheFreshness holds the card's cardcf
  uint16_t changeCounter;                   // applet change counter seen last
  uint32_t parentWindow;                    // "Parent Window" property
  uint8_t pendingChallenge;                 // PIN reference of an open challenge; 0: none
  AppletVersion appletVersion;
  WCHAR pinContextString[kPinContextStringBytes / sizeof(WCHAR)];
  uint8_t externalPins;                     // PINs typed into our own dialog
  uint8_t contextNonce[8];
  uint32_t challengeLength;                 // challenge-response challenge size
  // What was derived from the structure as loaded; the structure changes only with a
  // reload or an adopted change counter (UpdateP15ChangeCounter), which clear these.
  uint8_t containerMapCurrent;              // containerMap was built from it
  uint32_t containerMapDigest;              // of containerMap as built, to see rewrites
  uint8_t parametersRead;                   // challengeLength was taken from its priv_data
};
static_assert(std::is_trivial_v<ZorvoContext>, "ZorvoContext is a raw host block");
static_assert(sizeof(ZorvoContext::pinContextString) == kPinContextStringBytes);

// The context of a CARD_DATA, or null.
inline ZorvoContext* ContextOf(const CARD_DATA* cardData) {
  return cardData == nullptr ? nullptr : static_cast<ZorvoContext*>(cardData->pvVendorSpecific);
}

// g_contextList. Each call takes the context-list lock.
// Puts `context` into the first free slot; false when all kMaxContexts are taken.
bool AddToContextList(ZorvoContext* context, const CARD_DATA* cardData);
// Clears every slot holding `context`.
void RemoveFromContextList(const ZorvoContext* context);
// Empties the list (process attach).
void ResetContextList();
// Number of contexts in the list (tests).
size_t ContextListCount();

// Destroys what the context owns (PKCS#15 structure, card object, agreements) and
// clears those fields; the block itself stays. `destroyCard` false leaves the card.
void ReleaseContextObjects(ZorvoContext* context, bool destroyCard);

// Process detach: frees every context still in the list with `freeFn` (the last
// allocator any thread published), after destroying its PKCS#15 structure.
void FreeListedContexts(PFN_CSP_FREE freeFn);

}  // namespace zorvo
