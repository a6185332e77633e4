#include "minidriver/card_services.h"

#include <new>
#include "card/zorvo_card.h"
#include "mdfs/file_caches.h"
#include "runtime/log.h"

namespace zorvo {

// The PKCS#15 structure is not part of the build yet. When the pkcs15 layer lands,
// these pieces plug in here:
//   - PKCS15CardConnection: detach the card from the structure (PKCS15 card = none);
//   - GetPKCS15 steps 3-7: select DF 50 15 by path, PKCS15::Parse(loadObjects) or
//     Reset on a moved change counter, GenerateContainerMapFile (mdfs) when the mask
//     has 0x14, "P15 private key count: %d", GetChallengeLength from "priv_data" (mdfs);
//   - DestroyPKCS15: delete the structure.
// Until then GetPKCS15 reads the change counter and answers "no structure".

PKCS15CardConnection::~PKCS15CardConnection() { Clear(); }

void PKCS15CardConnection::Set(PKCS15* p15, ZorvoCard* card) {
  Clear();
  p15_ = p15;
  card_ = card;
}

void PKCS15CardConnection::Clear() {
  // TODO(pkcs15): p15_->SetCard(nullptr) once the structure holds a card.
  p15_ = nullptr;
  card_ = nullptr;
}

ZorvoCard* GetCard(CARD_DATA* cardData) {
  ZorvoContext* context = ContextOf(cardData);
  if (context == nullptr) return nullptr;
  if (context->card != nullptr) {
    if (!context->card->Attach(cardData)) {
      context->card->Detach();
      context->card->Attach(cardData);
    }
    InstallFileCaches(*context->card, *cardData);
    return context->card;
  }
  ZorvoCard* card = nullptr;
  try {
    card = new ZorvoCard(cardData->hSCardCtx, cardData->hScard, cardData->pfnCspCacheAddFile,
                         cardData->pfnCspCacheLookupFile, cardData->pvCacheContext);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  context->card = card;
  InstallFileCaches(*card, *cardData);
  return card;
}

PKCS15* GetPKCS15(ZorvoContext* context, ZorvoCard* card, PKCS15CardConnection& connection,
                  uint32_t loadObjects) {
  Log("GetPKCS15 IN - loadObjects: %x", static_cast<unsigned>(loadObjects));
  connection.Clear();
  if (context == nullptr || card == nullptr) return nullptr;
  bool reload = true;
  AppletInfo applet;
  if (card->GetAppletInfo(applet) == ResponseStatus::Success) {
    Log("Change counter in context: %x", static_cast<unsigned>(context->changeCounter));
    reload = applet.changeCounter != context->changeCounter;
    context->changeCounter = applet.changeCounter;
  }
  (void)reload;  // TODO(pkcs15): Reset the structure when set.
  return context->p15;
}

bool UpdateP15ChangeCounter(ZorvoContext* context, ZorvoCard* card) {
  if (context == nullptr || card == nullptr) return false;
  AppletInfo applet;
  if (card->GetAppletInfo(applet) != ResponseStatus::Success) {
    Log("UpdateP15ChangeCounter - failed to get applet info.");
    return false;
  }
  context->changeCounter = applet.changeCounter;
  return true;
}

ResponseStatus ReadAppletInfo(ZorvoCard* card, AppletInfo& out) {
  if (card == nullptr) return ResponseStatus::TransmitFailed;
  return card->GetAppletInfo(out);
}

bool CardSupportsEcKeyLength(ZorvoCard* card, uint32_t bits) {
  return card != nullptr && card->SupportsEcKeyLength(bits);
}

void DestroyCard(ZorvoCard* card) { delete card; }

void DestroyPKCS15(PKCS15* p15) {
  // TODO(pkcs15): delete p15. No structure is made before the layer exists.
  (void)p15;
}

}  // namespace zorvo
