/*
 * Keeps up to kMaxContexts live context pointers in one fixed table, guarded by one mutex, so that
 * process detach can still free contexts the host never released. A context is added to the first
 * empty slot and removed by clearing every slot that holds it. FreeListedContexts walks the table
 * under the same lock, destroys each context's PKCS#15 structure, frees the block with the host's
 * free function and empties the slot. ReleaseContextObjects never touches the table: it tears down
 * what a context owns and leaves the block and its list entry in place.
 */
#include <mutex>

#include "minidriver/card_services.h"
#include "minidriver/context.h"
#include "minidriver/log_format.h"
#include "runtime/log.h"

namespace zorvo {
namespace {

// One lock for every operation on g_contextList, including the whole detach walk in
// FreeListedContexts.
std::mutex g_contextListLock;
ZorvoContext* g_contextList[kMaxContexts] = {};

}  // namespace

bool AddToContextList(ZorvoContext* context, const CARD_DATA* cardData) {
  std::lock_guard<std::mutex> lock(g_contextListLock);
  for (ZorvoContext*& slot : g_contextList) {
    if (slot == nullptr) {
      slot = context;
      Log("Adding context to context list: %zx", AddressOf(cardData));
      return true;
    }
  }
  return false;
}

void RemoveFromContextList(const ZorvoContext* context) {
  std::lock_guard<std::mutex> lock(g_contextListLock);
  for (ZorvoContext*& slot : g_contextList) {
    // Every matching slot is cleared, so a context added twice leaves no entry behind.
    if (slot == context) slot = nullptr;
  }
}

void ResetContextList() {
  std::lock_guard<std::mutex> lock(g_contextListLock);
  for (ZorvoContext*& slot : g_contextList) slot = nullptr;
}

size_t ContextListCount() {
  std::lock_guard<std::mutex> lock(g_contextListLock);
  size_t count = 0;
  for (const ZorvoContext* slot : g_contextList) count += slot != nullptr ? 1 : 0;
  return count;
}

void ReleaseContextObjects(ZorvoContext* context, bool destroyCard) {
  if (context == nullptr) return;
  // The field is cleared before DestroyPKCS15 runs, so the context never points at a structure
  // that is being destroyed.
  PKCS15* p15 = context->p15;
  context->p15 = nullptr;
  DestroyPKCS15(p15);
  if (destroyCard) {
    ZorvoCard* card = context->card;
    context->card = nullptr;
    DestroyCard(card);
  }
  for (SecretAgreement*& agreement : context->dhAgreements) {
    // Deleting a null slot does nothing, so empty agreement slots need no separate check.
    delete agreement;
    agreement = nullptr;
  }
}

void FreeListedContexts(PFN_CSP_FREE freeFn) {
  std::lock_guard<std::mutex> lock(g_contextListLock);
  for (size_t index = 0; index < kMaxContexts; ++index) {
    ZorvoContext* context = g_contextList[index];
    if (context == nullptr) continue;
    Log("g_contextList: index = %zu, value=%zx", index, AddressOf(context));
    Log("Freeing context %zx", AddressOf(context));
    // The card object and the agreements are left to the final memory cleanup,
    // which releases every block still tracked.
    PKCS15* p15 = context->p15;
    context->p15 = nullptr;
    DestroyPKCS15(p15);
    // The slot is emptied even when freeFn is null; the block itself is then not freed here.
    if (freeFn != nullptr) freeFn(context);
    g_contextList[index] = nullptr;
  }
}

}  // namespace zorvo
