// The pcsc-lite API, answered in-process for simulated readers and forwarded to the
// system's libpcsclite for everything else. All handles the program sees are ours;
// a real context or card handle sits behind one of ours when a real reader is used.
#include "sim/pcsc_router.h"

#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// C linkage with default visibility lets the program's PC/SC calls bind to the definitions in this
// module.
#define ZORVO_PCSC_EXPORT extern "C" __attribute__((visibility("default")))

// These are the protocol control structures that pcsc-lite callers reference. Transmit copies the
// T=1 one into the receive PCI.
ZORVO_PCSC_EXPORT const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
ZORVO_PCSC_EXPORT const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
ZORVO_PCSC_EXPORT const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

namespace zorvo::sim {
namespace {

constexpr DWORD kAutoAllocate = SCARD_AUTOALLOCATE;
// This is the name of the pseudo reader that pcsc-lite uses to report reader changes.
// GetStatusChange treats it specially when the real service is unavailable.
constexpr const char* kPnpNotification = "\\\\?PnP?\\Notification";

// The table holds one pointer for each pcsc-lite function that forwarded handles need, resolved
// from the system library.
struct RealPcsc {
  decltype(&::SCardEstablishContext) establishContext = nullptr;
  decltype(&::SCardReleaseContext) releaseContext = nullptr;
  decltype(&::SCardConnect) connect = nullptr;
  decltype(&::SCardReconnect) reconnect = nullptr;
  decltype(&::SCardDisconnect) disconnect = nullptr;
  decltype(&::SCardBeginTransaction) beginTransaction = nullptr;
  decltype(&::SCardEndTransaction) endTransaction = nullptr;
  decltype(&::SCardStatus) status = nullptr;
  decltype(&::SCardGetStatusChange) getStatusChange = nullptr;
  decltype(&::SCardControl) control = nullptr;
  decltype(&::SCardTransmit) transmit = nullptr;
  decltype(&::SCardListReaders) listReaders = nullptr;
  decltype(&::SCardFreeMemory) freeMemory = nullptr;
  decltype(&::SCardCancel) cancel = nullptr;
  decltype(&::SCardGetAttrib) getAttrib = nullptr;
  decltype(&::SCardSetAttrib) setAttrib = nullptr;
  decltype(&::pcsc_stringify_error) stringifyError = nullptr;
};

template <typename F>
bool Bind(void* library, const char* name, F& out) {
  // The pointer is stored even when lookup fails, and the return value tells whether it was found.
  void* symbol = dlsym(library, name);
  out = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

const RealPcsc* LoadRealPcsc() {
  // A function-local static makes the library load once, on first use, and thread-safe. A failure
  // is remembered too, so later calls do not retry.
  static const RealPcsc* loaded = []() -> const RealPcsc* {
    // RTLD_LOCAL keeps the system library's SCard symbols out of global lookup, so they do not
    // compete with the functions exported here.
    void* library = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto* real = new RealPcsc;  // lives as long as the process
    // All 17 symbols must resolve. A single missing one disables forwarding entirely.
    bool ok = Bind(library, "SCardEstablishContext", real->establishContext) &&
              Bind(library, "SCardReleaseContext", real->releaseContext) &&
              Bind(library, "SCardConnect", real->connect) &&
              Bind(library, "SCardReconnect", real->reconnect) &&
              Bind(library, "SCardDisconnect", real->disconnect) &&
              Bind(library, "SCardBeginTransaction", real->beginTransaction) &&
              Bind(library, "SCardEndTransaction", real->endTransaction) &&
              Bind(library, "SCardStatus", real->status) &&
              Bind(library, "SCardGetStatusChange", real->getStatusChange) &&
              Bind(library, "SCardControl", real->control) &&
              Bind(library, "SCardTransmit", real->transmit) &&
              Bind(library, "SCardListReaders", real->listReaders) &&
              Bind(library, "SCardFreeMemory", real->freeMemory) &&
              Bind(library, "SCardCancel", real->cancel) &&
              Bind(library, "SCardGetAttrib", real->getAttrib) &&
              Bind(library, "SCardSetAttrib", real->setAttrib) &&
              Bind(library, "pcsc_stringify_error", real->stringifyError);
    if (!ok) {
      delete real;
      return nullptr;
    }
    return real;
  }();
  return loaded;
}

// transactionOwner is the handle of ours that holds the transaction on this reader, and is empty
// when none does.
struct Reader {
  std::shared_ptr<SimCard> card;
  std::optional<SCARDHANDLE> transactionOwner;
};

// real is meaningful only when hasReal is set. cancelled is set by SCardCancel and polled by the
// simulated wait in SCardGetStatusChange.
struct Context {
  DWORD scope = SCARD_SCOPE_SYSTEM;
  SCARDCONTEXT real = 0;
  bool hasReal = false;
  bool cancelled = false;
};

// insertions and resets copy the simulated card's counters at connect or reconnect time. A later
// mismatch tells SimulatedHandleState that the card was removed or reset.
struct Card {
  SCARDCONTEXT context = 0;
  bool simulated = true;
  std::string reader;    // simulated
  SCARDHANDLE real = 0;  // forwarded
  DWORD shareMode = SCARD_SHARE_SHARED;
  DWORD protocol = SCARD_PROTOCOL_T1;
  uint64_t insertions = 0;
  uint64_t resets = 0;
};

// One mutex guards every map and the allocation set. Context and card handles come from the same
// nextHandle counter, so the two kinds get distinct values.
struct Router {
  std::mutex mutex;
  std::condition_variable released;  // a transaction ended or a handle went away
  std::map<std::string, Reader, std::less<>> readers;
  std::map<SCARDCONTEXT, Context> contexts;
  std::map<SCARDHANDLE, Card> cards;
  std::set<void*> allocations;
  LONG nextHandle = 0x5A10001;
  bool forwarding = true;

  // Turning forwarding off hides the real library from new calls without unloading it. Calls that
  // use LoadRealPcsc directly still reach it.
  const RealPcsc* Real() { return forwarding ? LoadRealPcsc() : nullptr; }
};

Router& R() {
  static Router* router = new Router;  // never destroyed: calls may come during exit
  return *router;
}

// Copies an answer out under PC/SC's buffer rules: no buffer asks for the size,
// SCARD_AUTOALLOCATE hands out a block for SCardFreeMemory.
LONG CopyOut(Router& r, const void* source, size_t size, void* buffer, LPDWORD length) {
  // With no length pointer there is nothing to report, so this is accepted only when no buffer is
  // given either.
  if (length == nullptr) return buffer == nullptr ? SCARD_S_SUCCESS : SCARD_E_INVALID_PARAMETER;
  if (buffer == nullptr) {
    *length = size;
    return SCARD_S_SUCCESS;
  }
  // In auto-allocate mode buffer actually points to a pointer. The block is recorded in
  // allocations so SCardFreeMemory can tell it from the system's blocks. A zero size gets a 1-byte
  // block.
  if (*length == kAutoAllocate) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return SCARD_E_NO_MEMORY;
    if (size > 0) std::memcpy(block, source, size);
    r.allocations.insert(block);
    *static_cast<void**>(buffer) = block;
    *length = size;
    return SCARD_S_SUCCESS;
  }
  // When the buffer is too small, the needed size is reported and nothing is copied.
  if (*length < size) {
    *length = size;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  if (size > 0) std::memcpy(buffer, source, size);
  *length = size;
  return SCARD_S_SUCCESS;
}

// State of a simulated card as seen through one handle.
LONG SimulatedHandleState(const Card& card, const Reader& reader) {
  // Removal is checked first, so a card that was both removed and reset reports removed. A changed
  // insertion count means the card was taken out in between, even if a card is present now.
  if (!reader.card->Present() || reader.card->InsertionCount() != card.insertions) {
    return SCARD_W_REMOVED_CARD;
  }
  if (reader.card->ResetCount() != card.resets) return SCARD_W_RESET_CARD;
  return SCARD_S_SUCCESS;
}

// The real context behind one of ours, established on first need.
LONG RealContext(Router& r, SCARDCONTEXT context, SCARDCONTEXT& out, const RealPcsc*& real) {
  // The caller must not hold r.mutex: the lock is taken here, and the real context is set up
  // outside it.
  real = r.Real();
  if (real == nullptr) return SCARD_E_NO_SERVICE;
  DWORD scope = 0;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.contexts.find(context);
    if (it == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
    if (it->second.hasReal) {
      out = it->second.real;
      return SCARD_S_SUCCESS;
    }
    scope = it->second.scope;
  }
  // The lock is released while the real context is set up, so afterwards the context must be
  // looked up again. It may have been released, or filled by another thread, in the meantime.
  SCARDCONTEXT fresh = 0;
  LONG rc = real->establishContext(scope, nullptr, nullptr, &fresh);
  if (rc != SCARD_S_SUCCESS) return rc;
  std::lock_guard lock(r.mutex);
  auto it = r.contexts.find(context);
  if (it == r.contexts.end()) {
    real->releaseContext(fresh);
    return SCARD_E_INVALID_HANDLE;
  }
  if (it->second.hasReal) {  // another thread was quicker
    real->releaseContext(fresh);
  } else {
    it->second.real = fresh;
    it->second.hasReal = true;
  }
  out = it->second.real;
  return SCARD_S_SUCCESS;
}

// Looks a card handle up; for forwarded handles gives the real one.
enum class Kind { Invalid, Simulated, Forwarded };
// Only the real handle is copied out under the lock. Callers then make the forwarded call
// unlocked, so a slow real reader does not block the simulated readers.
Kind Lookup(Router& r, SCARDHANDLE handle, SCARDHANDLE& real) {
  std::lock_guard lock(r.mutex);
  auto it = r.cards.find(handle);
  if (it == r.cards.end()) return Kind::Invalid;
  real = it->second.real;
  return it->second.simulated ? Kind::Simulated : Kind::Forwarded;
}

// With r.mutex held: a simulated handle and its reader, or why there are none (the
// handle unknown, the reader removed); with `usable`, also a card removed or reset since
// the handle was connected.
LONG FindSimulated(Router& r, SCARDHANDLE handle, bool usable, Card*& card, Reader*& reader) {
  // An unknown handle and a removed reader give different codes, so a caller can tell that the
  // handle is valid but its reader is gone.
  auto found = r.cards.find(handle);
  if (found == r.cards.end()) return SCARD_E_INVALID_HANDLE;
  auto readerIt = r.readers.find(found->second.reader);
  if (readerIt == r.readers.end()) return SCARD_E_READER_UNAVAILABLE;
  card = &found->second;
  reader = &readerIt->second;
  return usable ? SimulatedHandleState(*card, *reader) : SCARD_S_SUCCESS;
}

}  // namespace

std::string AddSimulatedReader(std::shared_ptr<SimCard> card, std::string name) {
  Router& r = R();
  std::lock_guard lock(r.mutex);
  // A null card or a name already in use gives an empty string, and nothing is added.
  if (!card) return {};
  if (name.empty()) {
    // An empty name picks the first free numbered name. E.g. with 0 and 1 taken, the reader gets
    // number 2.
    for (int i = 0;; ++i) {
      std::string candidate = "Zorvo Simulated Reader " + std::to_string(i);
      if (r.readers.count(candidate) == 0) {
        name = candidate;
        break;
      }
    }
  }
  if (r.readers.count(name) != 0) return {};
  r.readers[name] = Reader{std::move(card), std::nullopt};
  return name;
}

bool RemoveSimulatedReader(std::string_view name) {
  Router& r = R();
  std::lock_guard lock(r.mutex);
  auto it = r.readers.find(name);
  if (it == r.readers.end()) return false;
  // Every handle on the removed reader is erased, so later calls on it get an invalid handle
  // error. The notify wakes transaction waiters, who then find their handle gone.
  for (auto card = r.cards.begin(); card != r.cards.end();) {
    card = card->second.simulated && card->second.reader == name ? r.cards.erase(card) : ++card;
  }
  r.readers.erase(it);
  r.released.notify_all();
  return true;
}

void RemoveAllSimulatedReaders() {
  // The names are copied first, and each removal takes the lock on its own.
  for (const std::string& name : SimulatedReaders()) RemoveSimulatedReader(name);
}

std::shared_ptr<SimCard> SimulatedCard(std::string_view name) {
  Router& r = R();
  std::lock_guard lock(r.mutex);
  auto it = r.readers.find(name);
  return it == r.readers.end() ? nullptr : it->second.card;
}

std::vector<std::string> SimulatedReaders() {
  Router& r = R();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& [name, reader] : r.readers) names.push_back(name);
  return names;
}

void SetPcscForwarding(bool on) {
  Router& r = R();
  std::lock_guard lock(r.mutex);
  // The flag is read by Router::Real on each call, so the change applies to later calls.
  r.forwarding = on;
}

}  // namespace zorvo::sim

using namespace zorvo::sim;
using zorvo::Bytes;
using zorvo::ByteView;

// ------------------------------------------------------------------- contexts

ZORVO_PCSC_EXPORT LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID,
                                             LPSCARDCONTEXT phContext) {
  if (phContext == nullptr) return SCARD_E_INVALID_PARAMETER;
  // Scopes above SCARD_SCOPE_GLOBAL are refused.
  if (dwScope > SCARD_SCOPE_GLOBAL) return SCARD_E_INVALID_VALUE;
  Router& r = R();
  std::lock_guard lock(r.mutex);
  SCARDCONTEXT handle = r.nextHandle++;
  // No real context is created here. RealContext establishes one on first need, with this scope.
  r.contexts[handle] = Context{dwScope, 0, false, false};
  *phContext = handle;
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardReleaseContext(SCARDCONTEXT hContext) {
  Router& r = R();
  Context context;
  std::vector<SCARDHANDLE> realCards;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.contexts.find(hContext);
    if (it == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
    // The entry is copied so that the real calls can run after the lock is dropped.
    context = it->second;
    r.contexts.erase(it);
    for (auto card = r.cards.begin(); card != r.cards.end();) {
      if (card->second.context != hContext) {
        ++card;
        continue;
      }
      if (!card->second.simulated) realCards.push_back(card->second.real);
      // Any transaction held by a removed handle is released, and waiters are woken below.
      for (auto& [name, reader] : r.readers) {
        if (reader.transactionOwner == card->first) reader.transactionOwner.reset();
      }
      card = r.cards.erase(card);
    }
    r.released.notify_all();
  }
  // Forwarded cards are disconnected with SCARD_LEAVE_CARD and then the real context is released,
  // all outside the lock.
  if (context.hasReal) {
    if (const RealPcsc* real = LoadRealPcsc()) {
      for (SCARDHANDLE card : realCards) real->disconnect(card, SCARD_LEAVE_CARD);
      real->releaseContext(context.real);
    }
  }
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardIsValidContext(SCARDCONTEXT hContext) {
  Router& r = R();
  std::lock_guard lock(r.mutex);
  return r.contexts.count(hContext) != 0 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

ZORVO_PCSC_EXPORT LONG SCardCancel(SCARDCONTEXT hContext) {
  Router& r = R();
  SCARDCONTEXT real = 0;
  bool hasReal = false;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.contexts.find(hContext);
    if (it == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
    // A simulated wait sees the flag at its next 10 ms poll, while a real wait is cancelled
    // directly through pcsc-lite.
    it->second.cancelled = true;
    real = it->second.real;
    hasReal = it->second.hasReal;
  }
  if (hasReal) {
    if (const RealPcsc* pcsc = LoadRealPcsc()) pcsc->cancel(real);
  }
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders,
                                        LPDWORD pcchReaders) {
  Router& r = R();
  if (pcchReaders == nullptr) return SCARD_E_INVALID_PARAMETER;
  std::string list;
  {
    std::lock_guard lock(r.mutex);
    if (r.contexts.count(hContext) == 0) return SCARD_E_INVALID_HANDLE;
    for (const auto& [name, reader] : r.readers) {
      list += name;
      list.push_back('\0');
    }
  }
  SCARDCONTEXT realContext = 0;
  const RealPcsc* real = nullptr;
  // Real readers are listed after the simulated ones. If the real service cannot be reached, only
  // the simulated names are listed, without an error.
  if (r.Real() != nullptr && RealContext(r, hContext, realContext, real) == SCARD_S_SUCCESS) {
    char* names = nullptr;
    DWORD length = kAutoAllocate;
    if (real->listReaders(realContext, nullptr, reinterpret_cast<LPSTR>(&names), &length) ==
            SCARD_S_SUCCESS &&
        names != nullptr) {
      // A multi-string: names each ended by a zero, one more zero at the end.
      for (const char* p = names; p < names + length && *p != '\0'; p += std::strlen(p) + 1) {
        list += p;
        list.push_back('\0');
      }
      real->freeMemory(realContext, names);
    }
  }
  // With no names at all the call fails. Otherwise the final extra zero ends the multi-string,
  // e.g. "A\0B\0" becomes "A\0B\0\0".
  if (list.empty()) return SCARD_E_NO_READERS_AVAILABLE;
  list.push_back('\0');
  // The lock is held for CopyOut because auto-allocate adds to allocations.
  std::lock_guard lock(r.mutex);
  return CopyOut(r, list.data(), list.size(), mszReaders, pcchReaders);
}

ZORVO_PCSC_EXPORT LONG SCardListReaderGroups(SCARDCONTEXT hContext, LPSTR mszGroups,
                                             LPDWORD pcchGroups) {
  Router& r = R();
  // The literal's explicit zero plus its implicit one form a one-entry multi-string, and sizeof
  // counts both zeros.
  static const char kGroups[] = "SCard$DefaultReaders\0";
  std::lock_guard lock(r.mutex);
  if (r.contexts.count(hContext) == 0) return SCARD_E_INVALID_HANDLE;
  if (pcchGroups == nullptr) return SCARD_E_INVALID_PARAMETER;
  return CopyOut(r, kGroups, sizeof kGroups, mszGroups, pcchGroups);
}

ZORVO_PCSC_EXPORT LONG SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) {
  Router& r = R();
  SCARDCONTEXT realContext = 0;
  bool hasReal = false;
  {
    std::lock_guard lock(r.mutex);
    auto context = r.contexts.find(hContext);
    if (context == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
    // Blocks handed out by CopyOut are freed here. Any other pointer goes to the system's
    // SCardFreeMemory with the real context.
    auto it = r.allocations.find(const_cast<void*>(pvMem));
    if (it != r.allocations.end()) {
      r.allocations.erase(it);
      std::free(const_cast<void*>(pvMem));
      return SCARD_S_SUCCESS;
    }
    realContext = context->second.real;
    hasReal = context->second.hasReal;
  }
  // Not ours: a block the system's pcsc-lite handed out through a forwarded call.
  const RealPcsc* real = LoadRealPcsc();
  if (!hasReal || real == nullptr) return SCARD_E_INVALID_PARAMETER;
  return real->freeMemory(realContext, pvMem);
}

ZORVO_PCSC_EXPORT LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout,
                                            SCARD_READERSTATE* rgReaderStates, DWORD cReaders) {
  Router& r = R();
  if (cReaders > 0 && rgReaderStates == nullptr) return SCARD_E_INVALID_PARAMETER;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.contexts.find(hContext);
    if (it == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
    // A cancel that came before this call is cleared, so only a cancel during the wait ends it.
    it->second.cancelled = false;
  }
  // Readers that are not ours go to the system's pcsc-lite.
  std::vector<DWORD> forwarded;
  for (DWORD i = 0; i < cReaders; ++i) {
    // A null reader name is refused before any entry is written.
    if (rgReaderStates[i].szReader == nullptr) return SCARD_E_INVALID_VALUE;
    // Every name without a simulated reader is forwarded, including the PnP pseudo reader.
    if (SimulatedCard(rgReaderStates[i].szReader) == nullptr) forwarded.push_back(i);
  }
  SCARDCONTEXT realContext = 0;
  const RealPcsc* real = nullptr;
  bool realOk = !forwarded.empty() && RealContext(r, hContext, realContext, real) == SCARD_S_SUCCESS;
  // When every entry is forwarded, the whole call passes through with the caller's timeout.
  if (realOk && forwarded.size() == cReaders) {
    return real->getStatusChange(realContext, dwTimeout, rgReaderStates, cReaders);
  }

  // In the mixed or all-simulated case the loop polls every 10 ms, asking the real service with a
  // zero timeout on each round.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
  for (;;) {
    bool changed = false;
    for (DWORD i = 0; i < cReaders; ++i) {
      SCARD_READERSTATE& state = rgReaderStates[i];
      if (std::find(forwarded.begin(), forwarded.end(), i) != forwarded.end()) continue;
      std::shared_ptr<SimCard> card = SimulatedCard(state.szReader);
      if (card == nullptr) {  // removed meanwhile
        state.dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED | SCARD_STATE_IGNORE;
        changed = true;
        continue;
      }
      DWORD event = SCARD_STATE_EMPTY;
      // cbAtr is reset on each round, so an empty reader reports no ATR.
      state.cbAtr = 0;
      if (card->Present()) {
        event = SCARD_STATE_PRESENT;
        Bytes atr = card->Atr();
        // The ATR is cut to MAX_ATR_SIZE to fit rgbAtr.
        state.cbAtr = std::min<DWORD>(atr.size(), MAX_ATR_SIZE);
        std::memcpy(state.rgbAtr, atr.data(), state.cbAtr);
        std::lock_guard lock(r.mutex);
        // Any open handle marks the reader in use, and an exclusive one marks it exclusive.
        for (const auto& [handle, c] : r.cards) {
          if (c.simulated && c.reader == state.szReader) {
            event |= c.shareMode == SCARD_SHARE_EXCLUSIVE ? SCARD_STATE_EXCLUSIVE : SCARD_STATE_INUSE;
          }
        }
      }
      // Only the watched bits of the caller's known state are compared. E.g. the caller knew
      // PRESENT and the reader is now PRESENT|INUSE, so it is reported changed. UNAWARE always
      // reports a change.
      DWORD known = state.dwCurrentState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
      constexpr DWORD kWatched = SCARD_STATE_EMPTY | SCARD_STATE_PRESENT | SCARD_STATE_EXCLUSIVE |
                                 SCARD_STATE_INUSE | SCARD_STATE_UNKNOWN;
      if ((known & kWatched) != event || state.dwCurrentState == SCARD_STATE_UNAWARE) {
        event |= SCARD_STATE_CHANGED;
        changed = true;
      }
      state.dwEventState = event;
    }
    for (DWORD i : forwarded) {
      SCARD_READERSTATE& state = rgReaderStates[i];
      // Without the real service each forwarded entry is marked unknown and ignored. The PnP
      // pseudo reader alone does not count as a change, so a wait on it plus simulated readers
      // keeps waiting.
      if (!realOk) {
        state.dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED | SCARD_STATE_IGNORE;
        changed = changed || std::strcmp(state.szReader, kPnpNotification) != 0;
        continue;
      }
      // A copy is queried so that a failed query leaves the caller's entry untouched.
      SCARD_READERSTATE copy = state;
      LONG rc = real->getStatusChange(realContext, 0, &copy, 1);
      if (rc == SCARD_S_SUCCESS) {
        state = copy;
        changed = changed || (copy.dwEventState & SCARD_STATE_CHANGED) != 0;
      }
    }
    // Every entry has been written before the call returns.
    if (changed) return SCARD_S_SUCCESS;
    {
      std::lock_guard lock(r.mutex);
      auto it = r.contexts.find(hContext);
      if (it == r.contexts.end()) return SCARD_E_INVALID_HANDLE;
      // A cancel is used up once it is reported.
      if (it->second.cancelled) {
        it->second.cancelled = false;
        return SCARD_E_CANCELLED;
      }
    }
    // INFINITE never times out, while a timeout of 0 returns after a single round.
    if (dwTimeout != INFINITE && std::chrono::steady_clock::now() >= deadline) return SCARD_E_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ------------------------------------------------------------------- cards

ZORVO_PCSC_EXPORT LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                                    DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                                    LPDWORD pdwActiveProtocol) {
  Router& r = R();
  if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  // Share modes outside exclusive to direct are refused.
  if (dwShareMode < SCARD_SHARE_EXCLUSIVE || dwShareMode > SCARD_SHARE_DIRECT) {
    return SCARD_E_INVALID_VALUE;
  }
  {
    std::lock_guard lock(r.mutex);
    if (r.contexts.count(hContext) == 0) return SCARD_E_INVALID_HANDLE;
    // A simulated reader name is served here before any real reader of the same name.
    auto reader = r.readers.find(std::string_view(szReader));
    if (reader != r.readers.end()) {
      SimCard& sim = *reader->second.card;
      bool direct = dwShareMode == SCARD_SHARE_DIRECT;
      // Direct mode connects even without a card present.
      if (!direct && !sim.Present()) return SCARD_E_NO_SMARTCARD;
      for (const auto& [handle, card] : r.cards) {
        // An exclusive request conflicts with any open handle on the reader, and a shared one only
        // with an exclusive handle.
        if (card.simulated && card.reader == szReader &&
            (dwShareMode == SCARD_SHARE_EXCLUSIVE || card.shareMode == SCARD_SHARE_EXCLUSIVE)) {
          return SCARD_E_SHARING_VIOLATION;
        }
      }
      DWORD protocol = SCARD_PROTOCOL_T1;  // the card speaks T=1 only
      // Direct mode without T=1 gets an undefined protocol, which Transmit later refuses.
      if (!direct && (dwPreferredProtocols & SCARD_PROTOCOL_T1) == 0) return SCARD_E_PROTO_MISMATCH;
      if (direct && (dwPreferredProtocols & SCARD_PROTOCOL_T1) == 0) protocol = SCARD_PROTOCOL_UNDEFINED;
      SCARDHANDLE handle = r.nextHandle++;
      // The card's insertion and reset counters are copied into the handle at this point.
      r.cards[handle] = Card{hContext, true, szReader, 0, dwShareMode, protocol,
                             sim.InsertionCount(), sim.ResetCount()};
      *phCard = handle;
      *pdwActiveProtocol = protocol;
      return SCARD_S_SUCCESS;
    }
  }
  SCARDCONTEXT realContext = 0;
  const RealPcsc* real = nullptr;
  LONG rc = RealContext(r, hContext, realContext, real);
  // A missing real service is reported as an unknown reader, because the name matched no simulated
  // reader either.
  if (rc != SCARD_S_SUCCESS) return rc == SCARD_E_NO_SERVICE ? SCARD_E_UNKNOWN_READER : rc;
  SCARDHANDLE realCard = 0;
  rc = real->connect(realContext, szReader, dwShareMode, dwPreferredProtocols, &realCard,
                     pdwActiveProtocol);
  if (rc != SCARD_S_SUCCESS) return rc;
  std::lock_guard lock(r.mutex);
  SCARDHANDLE handle = r.nextHandle++;
  // The real handle is wrapped in a fresh handle of ours.
  r.cards[handle] = Card{hContext, false, {}, realCard, dwShareMode, *pdwActiveProtocol, 0, 0};
  *phCard = handle;
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode,
                                      DWORD dwPreferredProtocols, DWORD dwInitialization,
                                      LPDWORD pdwActiveProtocol) {
  Router& r = R();
  if (pdwActiveProtocol == nullptr) return SCARD_E_INVALID_PARAMETER;
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) {
    return LoadRealPcsc()->reconnect(real, dwShareMode, dwPreferredProtocols, dwInitialization,
                                     pdwActiveProtocol);
  }
  std::lock_guard lock(r.mutex);
  Card* found = nullptr;
  Reader* connected = nullptr;
  // usable is false, so a handle whose card was removed or reset can still reconnect. Only a card
  // present now is required.
  if (LONG rc = FindSimulated(r, hCard, false, found, connected); rc != SCARD_S_SUCCESS) return rc;
  Card& card = *found;
  Reader& reader = *connected;
  if (!reader.card->Present()) return SCARD_E_NO_SMARTCARD;
  if (dwShareMode != SCARD_SHARE_DIRECT && (dwPreferredProtocols & SCARD_PROTOCOL_T1) == 0) {
    return SCARD_E_PROTO_MISMATCH;
  }
  // A reset here invalidates other handles on the reader. This handle then copies the new counters
  // below, so it stays valid.
  if (dwInitialization == SCARD_RESET_CARD || dwInitialization == SCARD_UNPOWER_CARD) {
    reader.card->Reset();
  }
  // The counters are copied even without a reset, so a handle that saw a reset or removal warning
  // becomes usable again.
  card.insertions = reader.card->InsertionCount();
  card.resets = reader.card->ResetCount();
  // The share mode is updated, but the protocol stays the one chosen at connect.
  card.shareMode = dwShareMode;
  *pdwActiveProtocol = card.protocol;
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) {
    // Our handle is erased even when the real disconnect fails, and the real error is still
    // returned.
    LONG rc = LoadRealPcsc()->disconnect(real, dwDisposition);
    std::lock_guard lock(r.mutex);
    r.cards.erase(hCard);
    return rc;
  }
  std::lock_guard lock(r.mutex);
  auto found = r.cards.find(hCard);
  if (found == r.cards.end()) return SCARD_E_INVALID_HANDLE;
  // The entry is copied before erasing, because it is used after the erase.
  Card card = found->second;
  r.cards.erase(found);
  auto reader = r.readers.find(card.reader);
  if (reader != r.readers.end()) {
    if (reader->second.transactionOwner == hCard) reader->second.transactionOwner.reset();
    SimCard& sim = *reader->second.card;
    // The card is reset only if it is present.
    if ((dwDisposition == SCARD_RESET_CARD || dwDisposition == SCARD_UNPOWER_CARD) && sim.Present()) {
      sim.Reset();
    }
  }
  // Transaction waiters are woken, since this handle may have held the reader.
  r.released.notify_all();
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardBeginTransaction(SCARDHANDLE hCard) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) return LoadRealPcsc()->beginTransaction(real);
  std::unique_lock lock(r.mutex);
  for (;;) {
    Card* card = nullptr;
    Reader* reader = nullptr;
    if (LONG rc = FindSimulated(r, hCard, true, card, reader); rc != SCARD_S_SUCCESS) return rc;
    // The owner may begin again and succeed. After each wake-up FindSimulated checks again, so a
    // waiter can leave with a removed, reset or invalid handle error.
    if (!reader->transactionOwner || *reader->transactionOwner == hCard) {
      reader->transactionOwner = hCard;
      return SCARD_S_SUCCESS;
    }
    // wait releases the mutex while blocked and takes it again before returning.
    r.released.wait(lock);  // another handle holds the card
  }
}

ZORVO_PCSC_EXPORT LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) return LoadRealPcsc()->endTransaction(real, dwDisposition);
  std::lock_guard lock(r.mutex);
  Card* card = nullptr;
  Reader* reader = nullptr;
  if (LONG rc = FindSimulated(r, hCard, false, card, reader); rc != SCARD_S_SUCCESS) return rc;
  // Only the owning handle may end the transaction.
  if (reader->transactionOwner != hCard) return SCARD_E_NOT_TRANSACTED;
  reader->transactionOwner.reset();
  if (dwDisposition == SCARD_RESET_CARD || dwDisposition == SCARD_UNPOWER_CARD) {
    reader->card->Reset();
    card->resets = reader->card->ResetCount();  // the resetting handle stays valid
  }
  r.released.notify_all();
  return SCARD_S_SUCCESS;
}

ZORVO_PCSC_EXPORT LONG SCardStatus(SCARDHANDLE hCard, LPSTR mszReaderName, LPDWORD pcchReaderLen,
                                   LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr,
                                   LPDWORD pcbAtrLen) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) {
    return LoadRealPcsc()->status(real, mszReaderName, pcchReaderLen, pdwState, pdwProtocol, pbAtr,
                                  pcbAtrLen);
  }
  std::lock_guard lock(r.mutex);
  Card* card = nullptr;
  Reader* reader = nullptr;
  if (LONG rc = FindSimulated(r, hCard, true, card, reader); rc != SCARD_S_SUCCESS) return rc;
  // The reader name is given as a multi-string with a double zero at the end.
  std::string name = card->reader;
  name.push_back('\0');
  name.push_back('\0');
  Bytes atr = reader->card->Atr();
  // The name is copied first. If that fails, the ATR buffer is left untouched.
  LONG rc = CopyOut(r, name.data(), name.size(), mszReaderName, pcchReaderLen);
  if (rc != SCARD_S_SUCCESS) return rc;
  rc = CopyOut(r, atr.data(), atr.size(), pbAtr, pcbAtrLen);
  if (rc != SCARD_S_SUCCESS) return rc;
  // The state is reported as present, powered and specific. FindSimulated has already ruled out a
  // removed or reset card.
  if (pdwState != nullptr) *pdwState = SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC;
  if (pdwProtocol != nullptr) *pdwProtocol = card->protocol;
  return SCARD_S_SUCCESS;
}

namespace zorvo::sim {
namespace {

// g_observerMutex guards both callbacks. Callers copy the shared_ptr under the lock and invoke it
// afterwards, so a callback can replace either one without deadlock.
std::mutex g_observerMutex;
std::shared_ptr<const TransmitObserver> g_observer;
std::shared_ptr<const AnswerFilter> g_answerFilter;

LONG Transmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
              DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
              LPDWORD pcbRecvLength) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) {
    return LoadRealPcsc()->transmit(real, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci,
                                    pbRecvBuffer, pcbRecvLength);
  }
  // Fewer than 4 bytes cannot hold a command header and are refused.
  if (pbSendBuffer == nullptr || pbRecvBuffer == nullptr || pcbRecvLength == nullptr ||
      pioSendPci == nullptr || cbSendLength < 4) {
    return SCARD_E_INVALID_PARAMETER;
  }
  std::shared_ptr<SimCard> sim;
  {
    std::lock_guard lock(r.mutex);
    Card* card = nullptr;
    Reader* reader = nullptr;
    if (LONG rc = FindSimulated(r, hCard, true, card, reader); rc != SCARD_S_SUCCESS) return rc;
    // A transaction held by another handle fails the call at once rather than waiting.
    if (reader->transactionOwner && *reader->transactionOwner != hCard) {
      return SCARD_E_SHARING_VIOLATION;
    }
    if (card->protocol != SCARD_PROTOCOL_T1 || pioSendPci->dwProtocol != SCARD_PROTOCOL_T1) {
      return SCARD_E_PROTO_MISMATCH;
    }
    sim = reader->card;
  }
  // Process runs without the router lock, so other handles can make calls while the card works.
  Bytes answer = sim->Process(ByteView(pbSendBuffer, cbSendLength));
  std::shared_ptr<const AnswerFilter> filter;
  {
    std::lock_guard lock(g_observerMutex);
    filter = g_answerFilter;
  }
  // The filter may rewrite the answer before the length checks.
  if (filter) (*filter)(ByteView(pbSendBuffer, cbSendLength), answer);
  if (answer.empty()) return SCARD_W_REMOVED_CARD;  // gone while we asked
  // When the buffer is too small, the needed size is reported and nothing is copied.
  if (*pcbRecvLength < answer.size()) {
    *pcbRecvLength = answer.size();
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  std::memcpy(pbRecvBuffer, answer.data(), answer.size());
  *pcbRecvLength = answer.size();
  if (pioRecvPci != nullptr) *pioRecvPci = g_rgSCardT1Pci;
  return SCARD_S_SUCCESS;
}

}  // namespace

void SetAnswerFilter(AnswerFilter filter) {
  std::lock_guard lock(g_observerMutex);
  // An empty function clears the filter.
  g_answerFilter = filter ? std::make_shared<const AnswerFilter>(std::move(filter)) : nullptr;
}

void SetTransmitObserver(TransmitObserver observer) {
  std::lock_guard lock(g_observerMutex);
  g_observer = observer ? std::make_shared<const TransmitObserver>(std::move(observer)) : nullptr;
}

}  // namespace zorvo::sim

ZORVO_PCSC_EXPORT LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci,
                                     LPCBYTE pbSendBuffer, DWORD cbSendLength,
                                     SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                                     LPDWORD pcbRecvLength) {
  using namespace zorvo::sim;
  // The observer sees every call, including failures. It is given an answer only when the call
  // succeeds.
  const LONG result = Transmit(hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci,
                               pbRecvBuffer, pcbRecvLength);
  std::shared_ptr<const TransmitObserver> observer;
  {
    std::lock_guard lock(g_observerMutex);
    observer = g_observer;
  }
  if (observer && pbSendBuffer != nullptr) {
    zorvo::ByteView answer;
    if (result == SCARD_S_SUCCESS && pbRecvBuffer != nullptr && pcbRecvLength != nullptr) {
      answer = zorvo::ByteView(pbRecvBuffer, *pcbRecvLength);
    }
    (*observer)(zorvo::ByteView(pbSendBuffer, cbSendLength), answer, result);
  }
  return result;
}

ZORVO_PCSC_EXPORT LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID pbSendBuffer,
                                    DWORD cbSendLength, LPVOID pbRecvBuffer, DWORD cbRecvLength,
                                    LPDWORD lpBytesReturned) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) {
    return LoadRealPcsc()->control(real, dwControlCode, pbSendBuffer, cbSendLength, pbRecvBuffer,
                                   cbRecvLength, lpBytesReturned);
  }
  // Simulated readers support no control codes.
  if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
  return SCARD_E_UNSUPPORTED_FEATURE;
}

ZORVO_PCSC_EXPORT LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr,
                                      LPDWORD pcbAttrLen) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) return LoadRealPcsc()->getAttrib(real, dwAttrId, pbAttr, pcbAttrLen);
  if (pcbAttrLen == nullptr) return SCARD_E_INVALID_PARAMETER;
  std::lock_guard lock(r.mutex);
  Card* found = nullptr;
  Reader* reader = nullptr;
  if (LONG rc = FindSimulated(r, hCard, true, found, reader); rc != SCARD_S_SUCCESS) return rc;
  const Card& card = *found;
  Bytes value;
  switch (dwAttrId) {
    case SCARD_ATTR_ATR_STRING:
      value = reader->card->Atr();
      break;
    case SCARD_ATTR_DEVICE_FRIENDLY_NAME:
    case SCARD_ATTR_DEVICE_SYSTEM_NAME:
      value.assign(card.reader.begin(), card.reader.end());
      value.push_back(0);
      break;
    case SCARD_ATTR_VENDOR_NAME: {
      static const char kVendor[] = "Zorvo";
      // The copy includes the terminating zero.
      value.assign(kVendor, kVendor + sizeof kVendor);
      break;
    }
    case SCARD_ATTR_CURRENT_PROTOCOL_TYPE: {
      // The DWORD's bytes are copied in host order.
      DWORD protocol = card.protocol;
      value.resize(sizeof protocol);
      std::memcpy(value.data(), &protocol, sizeof protocol);
      break;
    }
    default:
      return SCARD_E_UNSUPPORTED_FEATURE;
  }
  return CopyOut(r, value.data(), value.size(), pbAttr, pcbAttrLen);
}

ZORVO_PCSC_EXPORT LONG SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPCBYTE pbAttr,
                                      DWORD cbAttrLen) {
  Router& r = R();
  SCARDHANDLE real = 0;
  Kind kind = Lookup(r, hCard, real);
  if (kind == Kind::Invalid) return SCARD_E_INVALID_HANDLE;
  if (kind == Kind::Forwarded) return LoadRealPcsc()->setAttrib(real, dwAttrId, pbAttr, cbAttrLen);
  // Simulated readers accept no attributes.
  return SCARD_E_UNSUPPORTED_FEATURE;
}

ZORVO_PCSC_EXPORT const char* pcsc_stringify_error(const LONG pcscError) {
  // The real library's text is returned when it is available. Otherwise the text goes into a
  // thread-local buffer that stays valid until the next call on the same thread.
  if (const RealPcsc* real = LoadRealPcsc()) return real->stringifyError(pcscError);
  thread_local char text[48];
  std::snprintf(text, sizeof text, "PC/SC error 0x%08lX", static_cast<unsigned long>(pcscError));
  return text;
}
