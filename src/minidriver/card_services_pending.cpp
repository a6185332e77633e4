// Stand-in while the card layer is not in the build: no card object can be made, so
// CardAcquireContext stops at step 19 with SCARD_E_UNEXPECTED. Removed when
// src/card builds (card_services.cpp takes over).
#include "card/zorvo_card.h"
#include "minidriver/card_services.h"

namespace zorvo {

PKCS15CardConnection::~PKCS15CardConnection() { Clear(); }
void PKCS15CardConnection::Set(PKCS15* p15, ZorvoCard* card) {
  p15_ = p15;
  card_ = card;
}
void PKCS15CardConnection::Clear() {
  p15_ = nullptr;
  card_ = nullptr;
}
ZorvoCard* GetCard(CARD_DATA*) { return nullptr; }
PKCS15* GetPKCS15(ZorvoContext*, ZorvoCard*, PKCS15CardConnection& connection, uint32_t) {
  connection.Clear();
  return nullptr;
}
bool UpdateP15ChangeCounter(ZorvoContext*, ZorvoCard*) { return false; }
ResponseStatus ReadAppletInfo(ZorvoCard*, AppletInfo&) { return ResponseStatus::TransmitFailed; }
bool CardSupportsEcKeyLength(ZorvoCard*, uint32_t) { return false; }
void DestroyCard(ZorvoCard*) {}
void DestroyPKCS15(PKCS15*) {}

}  // namespace zorvo
