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

constexpr uint32_t kContainerMapInputs = load::kCertificates | load::kPrkdf;

// FNV-1a over the map image and its size: tells a map rewritten since it was built.
uint32_t ContainerMapDigest(const ZorvoContext& context) {
  uint32_t hash = 2166136261u;
  auto add = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
  for (uint8_t byte : context.containerMap) add(byte);
  for (int shift = 0; shift < 32; shift += 8) add(static_cast<uint8_t>(context.containerMapSize >> shift));
  return hash;
}

// A rebuild would give what the map holds: built from the structure as loaded, not
// rewritten since, with every key's public material and freshness words a rebuild
// leaves alone (it seeds those that are 0).
bool ContainerMapCurrent(const ZorvoContext& context) {
  return context.containerMapCurrent != 0 && context.p15 != nullptr &&
         context.containerMapDigest == ContainerMapDigest(context) &&
         context.cacheFreshness.wContainersFreshness != 0 &&
         context.cacheFreshness.wFilesFreshness != 0 && KeysHavePublicMaterial(*context.p15);
}

// The structure was made, reset, dropped or gained directories: what came from it
// is taken again at the next use.
void NoteStructureChange(ZorvoContext* context, uint32_t before, uint32_t after) {
  if (((before ^ after) & kContainerMapInputs) != 0) context->containerMapCurrent = 0;
  if (((before ^ after) & load::kDodf) != 0) context->parametersRead = 0;
}

void ForgetDerivedState(ZorvoContext* context) {
  context->containerMapCurrent = 0;
  context->parametersRead = 0;
}

// The challenge length kept in the card's "priv_data" object; read once per loaded
// structure unless the card failed to hand the object over.
void ReadChallengeLength(ZorvoContext* context, PKCS15& p15) {
  if (context->parametersRead != 0) return;
  uint32_t length = 0;
  bool settled = true;
  if (GetChallengeLength(p15, length, &settled)) {
    context->challengeLength = length;
    Log("C/R challenge length read from priv_data object: %d", static_cast<int>(length));
  }
  context->parametersRead = settled ? 1 : 0;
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
    context->card->BeginCall();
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
  card->BeginCall();
  return card;
}

bool EnsureContainerMap(ZorvoContext* context, ZorvoCard* card) {
  if (context == nullptr) return false;
  if (ContainerMapCurrent(*context)) return true;
  context->containerMapCurrent = 0;
  ContainerMapImage image{context->containerMap, &context->containerMapSize,
                          &context->cacheFreshness};
  if (!GenerateContainerMapFile(context->p15, card, image)) return false;
  context->containerMapCurrent = 1;
  context->containerMapDigest = ContainerMapDigest(*context);
  return true;
}

PKCS15* GetPKCS15(ZorvoContext* context, ZorvoCard* card, PKCS15CardConnection& connection,
                  uint32_t loadObjects) {
  Log("GetPKCS15 IN - loadObjects: %x", static_cast<unsigned>(loadObjects));
  connection.Clear();
  if (context == nullptr || card == nullptr) return nullptr;
  bool reload = true;
  AppletInfo applet;
  // The change-counter check of the call (read once per call, see ZorvoCard::BeginCall).
  const bool appletRead = card->CurrentAppletInfo(applet) == ResponseStatus::Success;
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
    if (resetNow) {
      p15->Reset();
      ForgetDerivedState(context);
    }
    const uint32_t before = p15->ObjectLoadState();
    if ((before & loadObjects) != loadObjects || resetNow) {
      // The parse selects DF 50 15 itself, and only when a file must come from the card.
      const bool parsed = p15->ParsePKCS15(loadObjects);
      const ResponseStatus selected = p15->DirectorySelectStatus();
      if (selected != ResponseStatus::Success) {
        Log("Failed to select p15 DF, respStatus: %d, last pcsc error: %x",
            static_cast<int>(selected), static_cast<unsigned>(card->LastError()));
      }
      NoteStructureChange(context, before, p15->ObjectLoadState());
      if (!parsed) {
        Log("ParsePKCS15 failed");
        connection.Clear();
        if (!busy) {
          context->p15 = nullptr;
          delete p15;
          ForgetDerivedState(context);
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
    ForgetDerivedState(context);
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

  // The map follows the keys and certificates: rebuilt when they were (re)loaded.
  if (!createFailed && (loadObjects & kContainerMapInputs) != 0 &&
      !EnsureContainerMap(context, card)) {
    Log("Error generating container map file");
  }
  if (p15 != nullptr) {
    Log("P15 private key count: %d", static_cast<int>(p15->PrivateKeys().size()));
    ReadChallengeLength(context, *p15);
  }
  return p15;
}

bool UpdateP15ChangeCounter(ZorvoContext* context, ZorvoCard* card) {
  if (context == nullptr || card == nullptr) return false;
  // The caller changed the card and keeps the structure it changed: what was derived
  // from the structure is taken again.
  ForgetDerivedState(context);
  AppletInfo applet;
  if (card->CurrentAppletInfo(applet) != ResponseStatus::Success) {
    Log("UpdateP15ChangeCounter - failed to get applet info.");
    return false;
  }
  context->changeCounter = applet.changeCounter;
  return true;
}

ResponseStatus ReadAppletInfo(ZorvoCard* card, AppletInfo& out) {
  if (card == nullptr) return ResponseStatus::TransmitFailed;
  return card->CurrentAppletInfo(out);
}

bool CardSupportsEcKeyLength(ZorvoCard* card, uint32_t bits) {
  return card != nullptr && card->SupportsEcKeyLength(bits);
}

void DestroyCard(ZorvoCard* card) { delete card; }

void DestroyPKCS15(PKCS15* p15) { delete p15; }

}  // namespace zorvo
