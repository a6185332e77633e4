#pragma once
// How entry points reach the card object and the PKCS#15 structure of a context.
#include <cstdint>
#include "card/response_status.h"
#include "minidriver/context.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

struct AppletInfo;

// loadObjects mask of GetPKCS15: which PKCS#15 directory files must be loaded.
namespace load {
inline constexpr uint32_t kTokenInfo = 0x01;
inline constexpr uint32_t kOdf = 0x02;
inline constexpr uint32_t kCertificates = 0x04;  // CDF and trusted CDF
inline constexpr uint32_t kAodf = 0x08;
inline constexpr uint32_t kPrkdf = 0x10;
inline constexpr uint32_t kDodf = 0x20;
inline constexpr uint32_t kSkdf = 0x40;
inline constexpr uint32_t kAll = 0x7F;
inline constexpr uint32_t kAtAcquire = kAodf | kDodf | kSkdf;  // 0x68
}  // namespace load

// The structure and card one call works with. Its destructor gives the structure back the
// card it had before (none after a top-level call), so that no structure keeps a card
// object across calls and a nested entry-point call does not detach its caller's card.
class PKCS15CardConnection {
 public:
  PKCS15CardConnection() = default;
  virtual ~PKCS15CardConnection();
  PKCS15CardConnection(const PKCS15CardConnection&) = delete;
  PKCS15CardConnection& operator=(const PKCS15CardConnection&) = delete;

  void Set(PKCS15* p15, ZorvoCard* card);
  // Detaches and forgets both.
  void Clear();
  PKCS15* Structure() const { return p15_; }
  ZorvoCard* Card() const { return card_; }

 private:
  PKCS15* p15_ = nullptr;
  ZorvoCard* card_ = nullptr;
  ZorvoCard* previousCard_ = nullptr;
};

// The context's card object, made on first use and attached to this record's PC/SC
// handles and cache callbacks; each call starts a new call on the card (what the card
// told an earlier call is asked again). Null without a context or when it cannot be made.
ZorvoCard* GetCard(CARD_DATA* cardData);

// The context's PKCS#15 structure with at least the directories in `loadObjects`
// loaded (reloaded when the applet's change counter moved). Null when it cannot be
// loaded; the connection then holds nothing.
PKCS15* GetPKCS15(ZorvoContext* context, ZorvoCard* card, PKCS15CardConnection& connection,
                  uint32_t loadObjects);

// Stores the applet's current change counter in the context, so that the structure a
// caller changed on the card is not loaded again. The container map and the challenge
// length are then taken from the structure again at their next use.
bool UpdateP15ChangeCounter(ZorvoContext* context, ZorvoCard* card);

// Rebuilds the context's container map unless it already is what a rebuild would give
// (built from the structure as loaded, not rewritten since). False when it cannot be
// built (no structure, no applet information); the map then stays as it was.
bool EnsureContainerMap(ZorvoContext* context, ZorvoCard* card);

// What CardAcquireContext asks of the card.
ResponseStatus ReadAppletInfo(ZorvoCard* card, AppletInfo& out);
bool CardSupportsEcKeyLength(ZorvoCard* card, uint32_t bits);

// Destroy objects a context owns (null is fine).
void DestroyCard(ZorvoCard* card);
void DestroyPKCS15(PKCS15* p15);

}  // namespace zorvo
