#include "runtime/host_memory.h"

#include <atomic>
#include <cinttypes>
#include <mutex>
#include <new>

#include "platform/process.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zorvo {
namespace {

// One record per live block from operator new/new[]; address 0 marks a free record.
// The tag the records once carried is never set here, so it is not stored.
struct Record {
  uintptr_t address;
  AllocationKind kind;
};
constexpr size_t kTableSize = 2048;

// Guards the fallback pair (writes) and every access to the table.
std::mutex g_allocatorLock;
Record g_table[kTableSize];
size_t g_tableEnd = 0;  // records at and after this index are free

std::atomic<PFN_CSP_ALLOC> g_fallbackAlloc{nullptr};
std::atomic<PFN_CSP_FREE> g_fallbackFree{nullptr};

// The calling thread's pair, valid only while the slots exist (attach to detach).
thread_local PFN_CSP_ALLOC t_alloc = nullptr;
thread_local PFN_CSP_FREE t_free = nullptr;
std::atomic<bool> g_slotsPresent{false};

std::atomic<bool> g_attached{false};
std::atomic<bool> g_detachBegun{false};
std::atomic<bool> g_detached{false};
std::atomic<uint32_t> g_allocationCounter{0};
std::atomic<void*> g_module{nullptr};

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
template <typename F>
uintptr_t FunctionAddress(F f) {
  return reinterpret_cast<uintptr_t>(f);
}

bool Tracking() { return g_attached.load() && !g_detached.load(); }

void Track(void* p, AllocationKind kind) {
  std::lock_guard<std::mutex> lock(g_allocatorLock);
  for (size_t i = 0; i < kTableSize; ++i) {
    if (g_table[i].address == 0) {
      g_table[i] = Record{Address(p), kind};
      if (i >= g_tableEnd) g_tableEnd = i + 1;
      return;
    }
  }
  // Table full: the block lives on untracked.
}

void Untrack(void* p) {
  std::lock_guard<std::mutex> lock(g_allocatorLock);
  // Looked up by address alone: a block released with the other form of delete must
  // still leave the table, or the final cleanup would free it a second time.
  for (size_t i = 0; i < g_tableEnd; ++i) {
    if (g_table[i].address == Address(p)) {
      g_table[i].address = 0;
      while (g_tableEnd > 0 && g_table[g_tableEnd - 1].address == 0) --g_tableEnd;
      return;
    }
  }
}

}  // namespace

void PublishHostAllocator(PFN_CSP_ALLOC alloc, PFN_CSP_FREE free_fn) {
  {
    std::lock_guard<std::mutex> lock(g_allocatorLock);
    g_fallbackFree.store(free_fn);
    g_fallbackAlloc.store(alloc);
  }
  if (g_slotsPresent.load()) {
    t_alloc = alloc;
    t_free = free_fn;
  }
}

void SetFallbackAllocator(PFN_CSP_ALLOC alloc, PFN_CSP_FREE free_fn) {
  std::lock_guard<std::mutex> lock(g_allocatorLock);
  g_fallbackFree.store(free_fn);
  g_fallbackAlloc.store(alloc);
}

PFN_CSP_FREE FallbackFree() { return g_fallbackFree.load(); }

void* HostNew(size_t size, AllocationKind kind) {
  PFN_CSP_ALLOC alloc = g_slotsPresent.load() ? t_alloc : nullptr;
  if (alloc == nullptr) alloc = g_fallbackAlloc.load();
  if (alloc == nullptr) throw std::bad_alloc();
  // Every new must give a distinct block, also for size 0.
  void* p = alloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  if (Tracking()) Track(p, kind);
  if (LogLevelHas(kLogAllocations)) {
    uint32_t id = g_allocationCounter.fetch_add(1);
    if (kind == AllocationKind::kArray) {
      Log("**** new [] allocated %zx bytes with PFN_CSP_ALLOC. pfnCspAlloc = %" PRIxPTR
          ", allocated address = %" PRIxPTR ", id=%u, tag =  ****",
          size, FunctionAddress(alloc), Address(p), id);
    } else {
      Log("**** new allocated %zx bytes with PFN_CSP_ALLOC. pfnCspAlloc = %" PRIxPTR
          ", address = %" PRIxPTR ", id = %u, tag =  ****",
          size, FunctionAddress(alloc), Address(p), id);
    }
  }
  return p;
}

void HostDelete(void* pointer, AllocationKind /*kind*/) {
  PFN_CSP_FREE free_fn = g_slotsPresent.load() ? t_free : nullptr;
  if (free_fn == nullptr) free_fn = g_fallbackFree.load();
  if (LogLevelHas(kLogAllocations)) {
    Log("**** Deallocating memory with PFN_CSP_FREE from a c++ object, pfnCspFree = %" PRIxPTR
        ", address = %" PRIxPTR " ****",
        FunctionAddress(free_fn), Address(pointer));
  }
  if (free_fn == nullptr || pointer == nullptr) return;
  // Leave the table first, so that a block the host hands out again at once cannot
  // meet its own stale record.
  if (!g_detached.load()) Untrack(pointer);
  free_fn(pointer);
}

void RuntimeProcessAttach(void* moduleHandle) {
  g_module.store(moduleHandle);
  g_attached.store(true);
  g_detachBegun.store(false);
  g_detached.store(false);
  {
    std::lock_guard<std::mutex> lock(g_allocatorLock);
    for (Record& record : g_table) record = Record{0, AllocationKind::kSingle};
    g_tableEnd = 0;
    g_fallbackAlloc.store(nullptr);
    g_fallbackFree.store(nullptr);
  }
  g_slotsPresent.store(true);
  g_allocationCounter.store(0);
  LoadConfig();  // auto-cleanup stays off unless configured
  Log(" -------- DllMain DLL_PROCESS_ATTACH --------");
  char path[platform::kExecutablePathSize];
  platform::ExecutablePath(path);
  Log("Hosting process: %s, %d", path, static_cast<int>(platform::CurrentProcessId()));
  t_alloc = nullptr;
  t_free = nullptr;
}

void RuntimeThreadAttach() {
  t_alloc = nullptr;
  t_free = nullptr;
}

void RuntimeProcessDetachBegin() {
  Log(" -------- DllMain DLL_PROCESS_DETACH --------");
  Log("PFN_CSP_FREE = %" PRIxPTR, FunctionAddress(g_fallbackFree.load()));
  // From here on every thread allocates and frees through the fallback pair.
  g_slotsPresent.store(false);
  g_detachBegun.store(true);
}

void RuntimeProcessDetachEnd() {
  g_detached.store(true);
  if (!GetConfig().autoCleanup) {
    Log("-------- DllMain DLL_PROCESS_DETACH done --------");
    g_module.store(nullptr);
    return;
  }
  Log("Begin final memory cleanup.");
  for (size_t i = 0; i < kTableSize; ++i) {
    Record record;
    {
      std::lock_guard<std::mutex> lock(g_allocatorLock);
      record = g_table[i];
      g_table[i].address = 0;
    }
    if (record.address == 0) continue;
    Log("MEMORY NOT FREED BEFORE DLLMAIN: %" PRIxPTR, record.address);
    HostDelete(reinterpret_cast<void*>(record.address), record.kind);
  }
  {
    std::lock_guard<std::mutex> lock(g_allocatorLock);
    g_tableEnd = 0;
  }
  Log("Final memory cleanup done!");
  Log("-------- DllMain DLL_PROCESS_DETACH done --------");
  g_module.store(nullptr);
}

bool RuntimeAttached() { return g_attached.load() && !g_detachBegun.load(); }

void* ModuleHandle() { return g_module.load(); }

size_t TrackedAllocationCount() {
  std::lock_guard<std::mutex> lock(g_allocatorLock);
  size_t count = 0;
  for (size_t i = 0; i < g_tableEnd; ++i) count += g_table[i].address != 0 ? 1 : 0;
  return count;
}

}  // namespace zorvo
