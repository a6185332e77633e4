#include "minidriver/card_services.h"

#include <new>
#include "card/zorvo_card.h"
#include "mdfs/file_caches.h"
#include "mdfs/md_files.h"
#include "pkcs15/card_file.h"
#include "pkcs15/pkcs15.h"
#include "runtime/log.h"

namespace zorvo {

namespace {

// The file system layer (mdfs): the container map is rebuilt whenever keys or
// certificates are loaded.
bool RegenerateContainerMap(ZorvoContext* context, ZorvoCard* card) {
  ContainerMapImage image{context->containerMap, &context->containerMapSize,
                          &context->cacheFreshness};
  return GenerateContainerMapFile(context->p15, card, image);
}

// The challenge length kept in the card's "priv_data" object.
bool ReadChallengeLength(PKCS15* p15, uint32_t& length) {
  return p15 != nullptr && GetChallengeLength(*p15, length);
}

}  // namespace

PKCS15CardConnection::~PKCS15CardConnection() { Clear(); }

void PKCS15CardConnection::Set(PKCS15* p15, ZorvoCard* card) {
  Clear();
  p15_ = p15;
  card_ = card;
  if (p15_ != nullptr) {
    // A nested call finds the structure attached already: remember that card.
    previousCard_ = p15_->Card();
    p15_->BeginUse();
    p15_->SetCard(card);
  }
}

void PKCS15CardConnection::Clear() {
  if (p15_ != nullptr) {
    p15_->SetCard(previousCard_);
    p15_->EndUse();
  }
  p15_ = nullptr;
  card_ = nullptr;
  previousCard_ = nullptr;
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
  const bool appletRead = card->GetAppletInfo(applet) == ResponseStatus::Success;
  if (appletRead) {
    Log("Change counter in context: %x", static_cast<unsigned>(context->changeCounter));
    reload = applet.changeCounter != context->changeCounter;
  }
  PKCS15* p15 = context->p15;
  // An outer call of this context still works with the structure's objects: they are
  // neither dropped nor destroyed under it. The reload waits for the next call, which
  // still sees the old counter in the context.
  const bool busy = p15 != nullptr && p15->InUse();
  const bool resetNow = reload && !busy;
  if (appletRead && !(reload && busy)) context->changeCounter = applet.changeCounter;

  bool createFailed = false;
  if (p15 != nullptr) {
    connection.Set(p15, card);
    if (resetNow) p15->Reset();
    if ((p15->ObjectLoadState() & loadObjects) != loadObjects || resetNow) {
      const ResponseStatus selected =
          card->SelectFile(ByteView(kPkcs15Df, 2), kSelectByPath, nullptr);
      if (selected != ResponseStatus::Success) {
        Log("Failed to select p15 DF, respStatus: %d, last pcsc error: %x",
            static_cast<int>(selected), static_cast<unsigned>(card->LastError()));
      }
      if (!p15->ParsePKCS15(loadObjects)) {
        Log("ParsePKCS15 failed");
        connection.Clear();
        if (!busy) {
          context->p15 = nullptr;
          delete p15;
        }
        p15 = nullptr;
      }
    }
  } else {
    try {
      p15 = new PKCS15();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    context->p15 = p15;
    connection.Set(p15, card);
    if (p15->ParsePKCS15(loadObjects)) {
      Log("ParsePKCS15 OK");
    } else {
      Log("ParsePKCS15 failed");
      connection.Clear();
      context->p15 = nullptr;
      delete p15;
      p15 = nullptr;
      createFailed = true;
    }
  }

  if (!createFailed && (loadObjects & (load::kCertificates | load::kPrkdf)) != 0 &&
      !RegenerateContainerMap(context, card)) {
    Log("Error generating container map file");
  }
  if (p15 != nullptr) {
    Log("P15 private key count: %d", static_cast<int>(p15->PrivateKeys().size()));
    uint32_t length = 0;
    if (ReadChallengeLength(p15, length)) {
      context->challengeLength = length;
      Log("C/R challenge length read from priv_data object: %d", static_cast<int>(length));
    }
  }
  return p15;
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

void DestroyPKCS15(PKCS15* p15) { delete p15; }

}  // namespace zorvo
