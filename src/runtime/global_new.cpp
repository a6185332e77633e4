// The library's replacement operator new/delete: every block comes from the calling
// host's pfnCspAlloc and goes back through pfnCspFree (runtime/host_memory.h).
// Linked only into the shared library, whose link keeps these symbols private, so the
// host process and the unit tests keep their own heap.
#include <cstddef>
#include <cstdint>
#include <new>

#include "runtime/host_memory.h"

namespace {

using zorvo::AllocationKind;

// Over-aligned blocks: the host's block is larger by the alignment, and the word just
// before the aligned address remembers where the host's block starts.
void* AlignedNew(std::size_t size, std::size_t alignment, AllocationKind kind) {
  // Alignment is raised to at least pointer alignment so that the word below the result, which
  // stores the host block start, is itself aligned.
  if (alignment < alignof(void*)) alignment = alignof(void*);
  // At worst the aligned address lies alignment-1 bytes past the first word after the host block
  // start. Example on 64-bit: raw 0x1008 with alignment 64 gives start 0x1010 and aligned 0x1040,
  // and raw is stored at 0x1038; this uses 56 of the 71 extra bytes.
  std::size_t extra = alignment - 1 + sizeof(void*);
  // Checks that size + extra cannot wrap before the host allocator is asked.
  if (size > SIZE_MAX - extra) throw std::bad_alloc();
  void* raw = zorvo::HostNew(size + extra, kind);
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds start up to the next multiple of alignment; the mask works because std::align_val_t
  // values are powers of two.
  std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void AlignedDelete(void* p, AllocationKind kind) {
  if (p == nullptr) return;
  // HostDelete frees by address alone, with whichever allocator pair is current, so kind only
  // travels along.
  zorvo::HostDelete(static_cast<void**>(p)[-1], kind);
}

}  // namespace

void* operator new(std::size_t size) { return zorvo::HostNew(size, AllocationKind::kSingle); }
void* operator new[](std::size_t size) { return zorvo::HostNew(size, AllocationKind::kArray); }

// The nothrow forms turn the std::bad_alloc thrown by HostNew, for a missing allocator or a null
// block, into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zorvo::HostNew(size, AllocationKind::kSingle);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zorvo::HostNew(size, AllocationKind::kArray);
  } catch (...) {
    return nullptr;
  }
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return AlignedNew(size, static_cast<std::size_t>(alignment), AllocationKind::kSingle);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AlignedNew(size, static_cast<std::size_t>(alignment), AllocationKind::kArray);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AlignedNew(size, static_cast<std::size_t>(alignment), AllocationKind::kSingle);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AlignedNew(size, static_cast<std::size_t>(alignment), AllocationKind::kArray);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { zorvo::HostDelete(p, AllocationKind::kSingle); }
void operator delete[](void* p) noexcept { zorvo::HostDelete(p, AllocationKind::kArray); }
// Sized deletes drop the size, because the host free function takes only the address.
void operator delete(void* p, std::size_t) noexcept { zorvo::HostDelete(p, AllocationKind::kSingle); }
void operator delete[](void* p, std::size_t) noexcept { zorvo::HostDelete(p, AllocationKind::kArray); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  zorvo::HostDelete(p, AllocationKind::kSingle);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  zorvo::HostDelete(p, AllocationKind::kArray);
}

// Aligned deletes read the host block start from the word before p, so they accept only pointers
// from the aligned news above.
void operator delete(void* p, std::align_val_t) noexcept { AlignedDelete(p, AllocationKind::kSingle); }
void operator delete[](void* p, std::align_val_t) noexcept { AlignedDelete(p, AllocationKind::kArray); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  AlignedDelete(p, AllocationKind::kSingle);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  AlignedDelete(p, AllocationKind::kArray);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  AlignedDelete(p, AllocationKind::kSingle);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  AlignedDelete(p, AllocationKind::kArray);
}
