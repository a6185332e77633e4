#pragma once
// All heap memory of the library comes from the host's allocator callbacks. The call
// frame publishes the calling host's pfnCspAlloc/pfnCspFree to the calling thread; a
// thread that published nothing uses the last pair any thread published (fallback).
#include <cstddef>
#include "zorvodrv/cardmod.h"

namespace zorvo {

enum class AllocationKind : uint32_t { kSingle = 0, kArray = 1 };

// Publish `alloc`/`free_fn` for this thread and as the process fallback.
void PublishHostAllocator(PFN_CSP_ALLOC alloc, PFN_CSP_FREE free_fn);
// Store the fallback pair only (CardDeleteContext does this, without touching thread slots).
void SetFallbackAllocator(PFN_CSP_ALLOC alloc, PFN_CSP_FREE free_fn);
PFN_CSP_FREE FallbackFree();

// operator new/delete of the library: host allocator, tracked while attached.
// HostNew throws std::bad_alloc when no allocator is known or it returns null.
void* HostNew(size_t size, AllocationKind kind);
void HostDelete(void* pointer, AllocationKind kind);

// Process lifecycle. The minidriver's DllMain (Windows) or load/unload hooks (Linux)
// call these in order; between the two detach halves it frees the contexts the host
// left behind (when auto-cleanup is on).
void RuntimeProcessAttach(void* moduleHandle);  // locks, slots, tracking table, configuration
void RuntimeThreadAttach();                     // the new thread's slots start empty
void RuntimeProcessDetachBegin();               // log lines, thread slots released
void RuntimeProcessDetachEnd();                 // locks, detached flag, final memory cleanup
bool RuntimeAttached();                         // attached and detach not yet begun
void* ModuleHandle();
size_t TrackedAllocationCount();                // live tracked blocks, for tests

}  // namespace zorvo
