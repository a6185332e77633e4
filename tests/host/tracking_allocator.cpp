/*
 * Host allocator for tests. Each block is malloc'd, filled with 0xA5 and registered in live_ with
 * its size and a sequence number. Release wipes a block with 0xDD, frees it and remembers the
 * address in released_, which tells double frees apart from foreign ones. Bad frees and reallocs
 * are recorded for TakeErrors instead of reaching the C library, and a skip/fail pair of counters
 * injects null returns. One mutex guards all state, and the free functions route the CARD_DATA
 * callbacks to the single instance.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/test_host.h"

namespace zorvo::testhost {

namespace {
std::string Describe(const char* what, const void* block) {
  char line[96];
  std::snprintf(line, sizeof(line), "%s %p", what, block);
  return line;
}
}  // namespace

TrackingAllocator& TrackingAllocator::Instance() {
  // Never destroyed: the library may free blocks while the process exits.
  static auto* instance = new TrackingAllocator();
  return *instance;
}

void* TrackingAllocator::Allocate(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The skip counter drains first; for example, FailAllocations(2, 1) lets calls 1 and 2 succeed,
  // makes call 3 return null, and lets later calls succeed. Failed calls do not advance
  // allocations_.
  if (failSkip_ > 0) {
    --failSkip_;
  } else if (failCount_ > 0) {
    --failCount_;
    return nullptr;
  }
  // At least one byte is requested, so a zero-size request still gets a distinct live block; the
  // memset then writes nothing.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0xA5, size);
  live_[block] = Block{size, allocations_++};
  // An address that malloc hands out again is live once more, so it is dropped from released_.
  released_.erase(block);
  return block;
}

void* TrackingAllocator::Reallocate(void* block, size_t size) {
  // A null block acts as a plain allocation, as with realloc.
  if (block == nullptr) return Allocate(size);
  size_t oldSize = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    if (it == live_.end()) {
      errors_.push_back(Describe("realloc of a block the host never gave out:", block));
      return nullptr;
    }
    oldSize = it->second.size;
  }
  // The lock is released before this point because Allocate and Release take the same
  // non-recursive mutex. The result is always a new block, even when shrinking.
  void* grown = Allocate(size);
  // On failure the original block stays live and remains the caller's.
  if (grown == nullptr) return nullptr;
  // Copies the smaller of the two sizes, so growing from 4 to 64 bytes leaves bytes 4 to 63 at
  // 0xA5.
  std::memcpy(grown, block, oldSize < size ? oldSize : size);
  Release(block);
  return grown;
}

void TrackingAllocator::Release(void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(block);
  if (it == live_.end()) {
    // Not passed on to free(): that would take the test process down with it.
    errors_.push_back(Describe(released_.count(block) != 0 ? "double free of" : "foreign free of",
                               block));
    return;
  }
  // The contents are overwritten before the memory goes back to malloc.
  std::memset(block, 0xDD, it->second.size);
  live_.erase(it);
  released_.insert(block);
  ++releases_;
  std::free(block);
}

bool TrackingAllocator::Owns(const void* block) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.count(block) != 0;
}

size_t TrackingAllocator::LiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

uint64_t TrackingAllocator::AllocationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_;
}

uint64_t TrackingAllocator::ReleaseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return releases_;
}

size_t TrackingAllocator::LiveSince(uint64_t mark) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  // Counts by sequence, so live blocks made before the mark are ignored; with mark 10 and live
  // sequences 8 and 12, the result is 1.
  for (const auto& entry : live_) count += entry.second.sequence >= mark ? 1 : 0;
  return count;
}

std::vector<std::string> TrackingAllocator::TakeErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> errors;
  // Swapping empties errors_, so each error is returned only once.
  errors.swap(errors_);
  return errors;
}

// Replaces any pending setting rather than adding to it.
void TrackingAllocator::FailAllocations(uint64_t skip, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failSkip_ = skip;
  failCount_ = count;
}

void TrackingAllocator::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frees directly, without the 0xDD wipe. The addresses go into released_, so a later free of one
  // of them by the library is reported as a double free.
  for (const auto& entry : live_) {
    released_.insert(entry.first);
    std::free(const_cast<void*>(entry.first));
    ++releases_;
  }
  live_.clear();
}

// The callbacks carry no context, so all three go through the single Instance().
LPVOID WINAPI HostAlloc(SIZE_T size) { return TrackingAllocator::Instance().Allocate(size); }

LPVOID WINAPI HostReAlloc(LPVOID block, SIZE_T size) {
  return TrackingAllocator::Instance().Reallocate(block, size);
}

void WINAPI HostFree(LPVOID block) { TrackingAllocator::Instance().Release(block); }

}  // namespace zorvo::testhost
